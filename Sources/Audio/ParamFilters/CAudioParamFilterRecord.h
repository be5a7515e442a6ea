#pragma once

#include <cmath>
#include <cstdint>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"

namespace zel {

// The reads and writes the filter classes share.
class CAudioParamFilterRecord {
public:
    // The value at (group, element), the all-groups number reading group 0.
    static double valueAt(const CAudioParamFilterEntry& entry, int32_t group, int32_t element)
    {
        if (group == CAudioParamUpdate::allGroups)
            group = 0;
        return CAudioParam::readValue(*entry.values, group, element, 0);
    }

    // A truncating record from element 0 in the destination's format, from the same sender.
    static CAudioParamUpdate make(const CAudioParamFilterEntry& destination, const CAudioParamUpdate& received,
                                  int32_t group, int32_t count, const double* values)
    {
        CAudioParamUpdate r;
        r.group = group;
        r.firstElement = 0;
        r.elementCount = count;
        r.truncate = true;
        r.sender = received.sender;
        if (destination.info != nullptr) {
            r.elementSize = destination.info->elementSize;
            r.dataType = destination.info->dataType;
            r.singleGroup = destination.info->singleGroup != 0;
            r.singleElement = destination.info->singleElement != 0;
        } else {
            // Values given a format without information (written directly) keep theirs.
            r.elementSize = destination.values->getElementSize();
            r.dataType = destination.values->getDataType();
            r.singleGroup = destination.values->isSingleGroup();
            r.singleElement = destination.values->isSingleElement();
        }
        r.values = count > 0 ? values : nullptr;
        return r;
    }

    // Rounds half away from zero; NaN stays NaN, so every comparison with it fails.
    static double rounded(double v) { return std::round(v); }
};

} // namespace zel
