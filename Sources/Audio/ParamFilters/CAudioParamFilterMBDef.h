/*
 * Makes a new band-layout filter on the heap at each call, returned as a raw pointer.
 */
#pragma once

#include "Audio/ParamFilters/CAudioParamFilterMB.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"

namespace zel {

class CAudioParamFilterMBDef : public CAudioParamFilterDef {
public:
    CAudioParamFilter* createFilter() const override { return new CAudioParamFilterMB; }
};

} // namespace zel
