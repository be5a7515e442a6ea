/*
 * Decides whether a bypass state holds by reading one parameter value, or two when the definition
 * names a second parameter, and testing each against a range or a target. Both must pass, and the
 * definition may invert the outcome.
 */
#include "Audio/CAudioBypassState.h"

#include <cmath>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioProcessBypassStateDef.h"

namespace zel {

bool CAudioBypassState::readValue(const CAudioParamStorage* block, uint32_t group, uint32_t element,
                                  double& value) noexcept
{
    if (block == nullptr || !block->isFormatValid())
        return false;
    // The mask drops the top bit so the cast never yields a negative index: 0x80000002 reads as 2.
    const int32_t g = block->isSingleGroup() ? 0 : int32_t(group & 0x7FFFFFFF);
    const int32_t e = block->isSingleElement() ? 0 : int32_t(element & 0x7FFFFFFF);
    value = CAudioParam::readValue(*block, g, e, 0);
    return true;
}

bool CAudioBypassState::isActive(uint32_t elementIndex) const noexcept
{
    double x = 0.0;
    // The result is ignored: a block without values leaves 0.0, which is then tested like a read
    // value.
    readValue(paramValue, groupIndex, elementIndex, x);
    const CBypassRange& range = def->range;
    const double tolerance = 0.1;
    bool condition;
    if (def->andParam.isEmpty()) {
        condition = range.valid != 0 ? range.contains(x) : std::fabs(x - def->value) <= tolerance;
    } else {
        double y = 0.0;
        readValue(andParamValue, groupIndex, elementIndex, y);
        // Each side is tested by its own rule, so a range on one side only still counts.
        const CBypassRange& andRange = def->andRange;
        const bool first = range.valid != 0 ? range.contains(x) : std::fabs(x - def->value) <= tolerance;
        const bool second = andRange.valid != 0 ? andRange.contains(y) : std::fabs(y - def->andValue) <= tolerance;
        condition = first && second;
    }
    return def->isInverted != 0 ? !condition : condition;
}

} // namespace zel
