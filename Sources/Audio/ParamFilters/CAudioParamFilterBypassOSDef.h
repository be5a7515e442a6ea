/*
 * Lets a process definition supply oversampling bypass filters, a new one for each call.
 */
#pragma once

#include "Audio/ParamFilters/CAudioParamFilterBypassOS.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"

namespace zel {

class CAudioParamFilterBypassOSDef : public CAudioParamFilterDef {
public:
    CAudioParamFilter* createFilter() const override { return new CAudioParamFilterBypassOS; }
};

} // namespace zel
