#pragma once

#include <cmath>
#include <cstdint>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamStorage.h"

namespace zel {

// How routing processes read their bound parameters on the audio thread.
class CProcessParamValue {
public:
    // False for a missing block and for one without a format, groups or defaults.
    static bool hasValues(const CAudioParamStorage* values) noexcept
    {
        return values != nullptr && values->isFormatValid()
               && (values->getGroupCount() > 0 || !values->getElementDefaults().isEmpty());
    }

    // The first value of (group, element): group 0 for a single-group parameter, element 0
    // for a single-element one, the element's default where the stored values end; fallback
    // when the block holds no values.
    static double read(const CAudioParamStorage* values, uint32_t group, uint32_t element, double fallback) noexcept
    {
        if (!hasValues(values))
            return fallback;
        const int32_t g = values->isSingleGroup() ? 0 : int32_t(group);
        const int32_t e = values->isSingleElement() ? 0 : int32_t(element);
        return CAudioParam::readValue(*values, g, e, 0);
    }

    // Integer settings: halves away from zero.
    static int32_t nearest(double v) noexcept
    {
        const double r = v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
        // NaN and values beyond the integer range are no setting of any process.
        if (!(r > -2147483648.0 && r < 2147483647.0))
            return 0;
        return int32_t(r);
    }
};

} // namespace zel
