#include "Audio/Processes/CFIRPreparation.h"

namespace zel {

CFIRPreparation::~CFIRPreparation() = default;

} // namespace zel
