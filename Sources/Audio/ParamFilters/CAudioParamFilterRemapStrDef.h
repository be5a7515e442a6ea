/*
 * Makes a new text-remapping filter per call, whose init must fill the text list before transfer
 * indexes it.
 */
#pragma once

#include "Audio/ParamFilters/CAudioParamFilterRemapStr.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"

namespace zel {

class CAudioParamFilterRemapStrDef : public CAudioParamFilterDef {
public:
    CAudioParamFilter* createFilter() const override { return new CAudioParamFilterRemapStr; }
};

} // namespace zel
