/*
 * Lets a process definition supply solo bypass filters, a new one for each call.
 */
#pragma once

#include "Audio/ParamFilters/CAudioParamFilterBypassGroupSolo.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"

namespace zel {

class CAudioParamFilterBypassGroupSoloDef : public CAudioParamFilterDef {
public:
    CAudioParamFilter* createFilter() const override { return new CAudioParamFilterBypassGroupSolo; }
};

} // namespace zel
