#include "Audio/ParamFilters/CAudioParamFilterRemapStr.h"

#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/ParamFilters/CAudioParamFilterRecord.h"
#include "Core/CError.h"
#include "Core/CObject.h"

namespace zel {

CError* CAudioParamFilterRemapStr::init(CObject* def, CAudioParamCollector* owner,
                                        const CPtrArray<CString>& sourceNames,
                                        const CPtrArray<CString>& destinationNames)
{
    if (CError* e = CAudioParamFilter::init(def, owner, sourceNames, destinationNames))
        return ZEL_ADD_ERROR(e, def != nullptr ? def->getFullName() : CString::emptyString, CString::emptyString);
    remapTexts.clear();
    const CString text = def != nullptr ? def->getAttrString("remap-to") : CString::emptyString;
    // Empty parts stay: "0,,9" maps 1 to the empty text.
    if (!text.isEmpty())
        text.split(remapTexts, ',', false, true);
    if (remapTexts.isEmpty())
        remapTexts.addCStr("0");
    return nullptr;
}

void CAudioParamFilterRemapStr::transfer(CAudioParamFilterEntry* src, CAudioParamFilterEntry* dst,
                                         const CAudioParamUpdate& record, const CAudioParamUpdateContext& context)
{
    const CAudioParamInfo* info = dst[0].info;
    // Texts are read in the destination's units: without its converter there is nothing to read.
    if (info == nullptr || info->converters.isEmpty() || info->converters[0] == nullptr)
        return;
    const CAudioParamConverter* converter = info->converters[0];
    const int32_t g = record.group == CAudioParamUpdate::allGroups ? 0 : record.group;
    const double textCount = double(remapTexts.getCount());
    const int32_t total = record.elementCount > 0 ? record.elementCount : 0;
    double out[kChunk];
    int32_t done = 0;
    do {
        const int32_t n = total - done < kChunk ? total - done : kChunk;
        for (int32_t i = 0; i < n; ++i) {
            const double v = CAudioParamFilterRecord::valueAt(src[0], g, record.firstElement + done + i);
            const double k = CAudioParamFilterRecord::rounded(v);
            const int32_t index = (k >= 0.0 && k < textCount) ? int32_t(k) : 0;
            out[i] = converter->textToValue(*info, 0, *remapTexts[index], nullptr);
        }
        CAudioParamUpdate r = CAudioParamFilterRecord::make(dst[0], record, g, n, out);
        r.firstElement = record.firstElement + done;
        // Only the last piece may cut the group short.
        r.truncate = record.truncate && done + n == total;
        dst[0].param->applyUpdate(r, &dst[0].lock, context);
        done += n;
    } while (done < total);
}

} // namespace zel
