#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

// The parameter values a filter module hands to a generator: the names it knows, each with its
// position in `values`.
struct CAudioFilterGenParams {
    const CTreeMap<CString, int32_t>* nameIndex = nullptr;
    int32_t valueCount = 0;
    const double* values = nullptr;
    const double* points = nullptr; // element data of array parameters, or null

    // The value of a name; false when the name is unknown or its position is outside `values`.
    bool getValue(const char* name, double& out) const noexcept
    {
        if (nameIndex == nullptr)
            return false;
        const auto* node = nameIndex->find(name);
        if (node == nullptr || node->value < 0 || node->value >= valueCount)
            return false;
        out = values[node->value];
        return true;
    }
};

} // namespace zel
