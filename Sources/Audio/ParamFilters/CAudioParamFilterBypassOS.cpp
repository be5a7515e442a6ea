/*
 * Derives one bypass flag from two rounded source values, using a small decision function that
 * needs no parameter objects.
 */
#include "Audio/ParamFilters/CAudioParamFilterBypassOS.h"

#include "Audio/ParamFilters/CAudioParamFilterRecord.h"

namespace zel {

double CAudioParamFilterBypassOS::bypassFor(double a, double b)
{
    // Choice 0 leaves the decision to b: only b = 0 bypasses. For other choices a negative b
    // forces 0, so a = 1 gives 1 with b = 0 but 0 with b = -1.
    if (a == 0.0)
        return b == 0.0 ? 1.0 : 0.0;
    if (b < 0.0)
        return 0.0;
    return a == 1.0 ? 1.0 : 0.0;
}

void CAudioParamFilterBypassOS::transfer(CAudioParamFilterEntry* src, CAudioParamFilterEntry* dst,
                                         const CAudioParamUpdate& record, const CAudioParamUpdateContext& context)
{
    // Both sources live in group 0; the parameters have no other group to follow.
    if (record.group > 0 && record.group != CAudioParamUpdate::allGroups)
        return;
    // Rounded first because bypassFor compares with exact equality.
    const double a = CAudioParamFilterRecord::rounded(CAudioParamFilterRecord::valueAt(src[0], 0, 0));
    const double b = CAudioParamFilterRecord::rounded(CAudioParamFilterRecord::valueAt(src[1], 0, 0));
    const double result = bypassFor(a, b);
    const CAudioParamUpdate r = CAudioParamFilterRecord::make(dst[0], record, record.group, 1, &result);
    dst[0].param->applyUpdate(r, &dst[0].lock, context);
}

} // namespace zel
