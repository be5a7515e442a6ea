/*
 * Stores the input latency in the audio environment when the input changes, with negative values
 * stored as 0.
 */
#include "Audio/Processes/CModOutput.h"

#include "Audio/CAudioEnv.h"

namespace zel {

void CModOutput::update()
{
    if (!inputChanged || context == nullptr)
        return;
    if (auto* env = static_cast<CAudioEnv*>(context[0]))
        env->latency.store(uint32_t(inputLatency > 0 ? inputLatency : 0), std::memory_order_relaxed);
}

} // namespace zel
