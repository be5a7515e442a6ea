/*
 * Gives a processing module its identity, its position in time and its parameter values, all
 * worked out from where its terminal placed it. Binding connects a parameter's changed flag and
 * value block to the module; paramValue later looks up the module's own element in that block
 * through findValues. Without a terminal, binding registers no value block and there is no sound
 * position.
 */
#include "Audio/CAudioModule.h"

#include <cmath>
#include <cstdint>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/CModuleParamRef.h"
#include "Core/CSeedCounter.h"

namespace zel {

uint64_t CAudioModule::placementKey() const noexcept
{
    const uint64_t where = terminal != nullptr
                               ? hashMix64(terminal->nameKey, uint64_t(terminal->groupIndex) << 32 | terminal->elementIndex, 0)
                               : 0;
    // The cast to 32 bits matters for channelKey -1: widened with its sign, it would set the upper
    // half too and wipe out the group index.
    return hashMix64(where, uint64_t(groupIndex) << 32 | uint32_t(channelKey), elementIndex);
}

bool CAudioModule::soundFrame(int64_t& frame) const noexcept
{
    const void* context = terminal != nullptr && terminal->context != nullptr ? terminal->context[0] : nullptr;
    if (context == nullptr)
        return false;
    const auto* env = static_cast<const CAudioEnv*>(context);
    // A run outside the host's sub-blocks (the core's own runs before the first block) or at
    // the host's rate: host frames.
    frame = env->soundFrame();
    // A run longer than the sub-block is oversampled: with 64 host frames and a run of 256, host
    // frame 1000 becomes 4000. Multiplying first keeps ratios that are not whole, such as 96 to
    // 64, exact up to the final division.
    if (env->subBlockFrames > 0 && int64_t(frameCount) > env->subBlockFrames)
        frame = frame * int64_t(frameCount) / env->subBlockFrames;
    return true;
}

void CAudioModule::bindParam(int32_t index, CModuleParamRef& ref)
{
    if (index >= 0 && index < paramChanged.getCount())
        paramChanged[index] = &ref.changed;
    if (terminal != nullptr) {
        terminal->regModuleParam(index, &ref.valueBlock);
        ref.binding = terminal->recordBlock(index);
    }
}

const double* CAudioModule::findValues(const CAudioParamStorage* block) const noexcept
{
    if (block == nullptr || !block->isFormatValid())
        return nullptr;
    const int32_t size = block->getElementSize() > 0 ? block->getElementSize() : 1;
    const uint32_t g = block->isSingleGroup() ? 0u : groupIndex;
    const uint32_t e = block->isSingleElement() ? 0u : elementIndex;
    if (g < uint32_t(block->getGroupCount()) && e < uint32_t(block->getElementCount(int32_t(g)))) {
        const double* values = block->getValues(int32_t(g));
        if (values != nullptr)
            return values + size_t(e) * size_t(size);
    }
    const CArray<double>& defaults = block->getElementDefaults();
    // Counts whole elements only. With an element size of 2 and six default values there are three
    // defaults: element 2 starts at offset 4, while element 3 falls back to offset 0.
    const uint32_t defaultCount = uint32_t(defaults.getCount() / size);
    if (defaultCount == 0)
        return nullptr;
    return defaults.data() + size_t(e < defaultCount ? e : 0u) * size_t(size);
}

double CAudioModule::paramValue(const CModuleParamRef& ref, double fallback) const noexcept
{
    const double* v = findValues(ref.block());
    return v != nullptr ? *v : fallback;
}

int32_t CAudioModule::roundParam(double v) noexcept
{
    // NaN and values beyond the i32 range would make the conversion undefined.
    if (!(v == v))
        return 0;
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Infinities pass through floor and
    // are caught by the limits below.
    const double r = v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
    if (r >= 2147483647.0)
        return INT32_MAX;
    if (r <= -2147483648.0)
        return INT32_MIN;
    return int32_t(r);
}

} // namespace zel
