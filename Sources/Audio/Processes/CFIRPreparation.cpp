#include "Audio/Processes/CFIRPreparation.h"

#include "dsp/convolution/CFFTPlan.h"

namespace zel {

CFIRPreparation::~CFIRPreparation()
{
    for (CFFTPlan* plan : plans)
        CFFTPlan::release(plan);
}

} // namespace zel
