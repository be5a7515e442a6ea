/*
 * Scans the source's groups for one that is switched on and writes the resulting bypass flag
 * through the normal update path.
 */
#include "Audio/ParamFilters/CAudioParamFilterBypassGroupSolo.h"

#include "Audio/ParamFilters/CAudioParamFilterRecord.h"

namespace zel {

void CAudioParamFilterBypassGroupSolo::transfer(CAudioParamFilterEntry* src, CAudioParamFilterEntry* dst,
                                                const CAudioParamUpdate& record,
                                                const CAudioParamUpdateContext& context)
{
    double bypass = 1.0;
    const CAudioParamStorage& values = *src[0].values;
    for (int32_t g = 0; g < values.getGroupCount(); ++g) {
        // An empty group counts as off. First values 0, 0.7, 0 stop the scan at the second group
        // and give 0.
        if (values.getElementCount(g) > 0 && values.getValues(g)[0] >= 0.5) {
            bypass = 0.0;
            break;
        }
    }
    const CAudioParamUpdate r = CAudioParamFilterRecord::make(dst[0], record, 0, 1, &bypass);
    dst[0].param->applyUpdate(r, &dst[0].lock, context);
}

} // namespace zel
