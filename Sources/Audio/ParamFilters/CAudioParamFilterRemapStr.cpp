#include "Audio/ParamFilters/CAudioParamFilterRemapStr.h"

#include <bit>

#include "Audio/CAudioParamCollector.h"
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
    if (followsPoints != 0 && !remapValuesMade.load(std::memory_order_relaxed)) {
        remapValues.setCapacity(remapTexts.getCount());
        for (const CString* text : remapTexts)
            remapValues.add(converter->textToValue(*info, 0, *text, nullptr));
        remapValuesMade.store(true, std::memory_order_release);
    }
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

void CAudioParamFilterRemapStr::queueHostPoint(CAudioParam*, const CAudioParamUpdate& record) noexcept
{
    // A host's point writes one element of a float parameter; anything else waits for the main
    // thread's transfer, as do points that come before the first transfer made the values.
    if (!remapValuesMade.load(std::memory_order_acquire) || record.elementCount != 1 || record.values == nullptr
        || record.elementSize != 1 || record.dataType != CAudioParamStorage::dataFloat)
        return;
    CAudioParam* destination = destinations[0];
    CAudioParamCollector* owner = destination->getCollector();
    const CAudioParamInfo* info = destination->getInfo();
    // The audio copy is the processing thread's own: read without a lock.
    const CAudioParamStorage& audio = destination->getAudioValues();
    if (owner == nullptr || info == nullptr || info->elementSize != 1 || info->dataType != CAudioParamStorage::dataFloat
        || !audio.isFormatValid())
        return;
    const int32_t g = record.group == CAudioParamUpdate::allGroups ? 0 : record.group;
    const int32_t element = record.firstElement;
    // Past the group's end the gap needs filling (memory): the main thread writes that one.
    if (element < 0 || element > audio.getElementCount(g))
        return;
    const double k = CAudioParamFilterRecord::rounded(record.values[0]);
    const double value = remapValues[(k >= 0.0 && k < double(remapValues.getCount())) ? int32_t(k) : 0];
    // As transfer writes it, from the point's sender.
    CAudioParamFilterEntry entry;
    entry.param = destination;
    entry.info = info;
    entry.values = &audio;
    CAudioParamUpdate r = CAudioParamFilterRecord::make(entry, record, g, 1, &value);
    r.firstElement = element;
    r.truncate = record.truncate;
    // A value the audio copy holds already is queued only over a write waiting there, which it
    // must follow; else nothing (a host resending a flat lane).
    uint64_t seen = 0;
    const bool held = element < audio.getElementCount(g)
                      && std::bit_cast<uint64_t>(value) == std::bit_cast<uint64_t>(CAudioParam::readValue(audio, g, element, 0));
    if (held)
        owner->queueAutomationOverPendingWrite(destination, r, seen);
    else
        owner->queueAutomation(destination, r);
}

} // namespace zel
