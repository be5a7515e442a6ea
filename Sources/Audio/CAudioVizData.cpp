#include "Audio/CAudioVizData.h"

#include "Audio/CAudioVizDataInfo.h"
#include "Audio/CAudioVizDataMeter.h"
#include "Audio/CAudioVizDataSpectrum.h"
#include "Audio/CAudioVizDataVScope.h"
#include "Core/CError.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/MessageValues.h"

namespace zel {

CAudioVizData::~CAudioVizData() = default;

void CAudioVizData::copyBaseFrom(const CAudioVizData& source) noexcept
{
    channel = source.channel;
    group = source.group;
    band = source.band;
    time = source.time;
    slot = source.slot;
}

CError* CAudioVizData::write(COutputStream* stream) const
{
    CError* error = msg::writeU32(stream, channel);
    if (error == nullptr)
        error = msg::writeU32(stream, group);
    if (error == nullptr)
        error = msg::writeU32(stream, band);
    if (error == nullptr)
        error = msg::writeF64(stream, time);
    if (error == nullptr)
        error = msg::writeI32(stream, slot);
    return error != nullptr ? ZEL_PASS_ERROR(error) : nullptr;
}

CError* CAudioVizData::read(CInputStream* stream)
{
    if (CError* error = msg::readU32(stream, channel))
        return ZEL_PASS_ERROR(error);
    if (CError* error = msg::readU32(stream, group))
        return ZEL_PASS_ERROR(error);
    if (CError* error = msg::readU32(stream, band))
        return ZEL_PASS_ERROR(error);
    if (CError* error = msg::readF64(stream, time))
        return ZEL_PASS_ERROR(error);
    if (CError* error = msg::readI32(stream, slot))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CAudioVizData* CAudioVizData::makeOfType(uint32_t recordType)
{
    switch (recordType) {
    case typeMeter:
        return new CAudioVizDataMeter;
    case typeInfo:
        return new CAudioVizDataInfo;
    case typeSpectrum:
        return new CAudioVizDataSpectrum;
    case typeScope:
        return new CAudioVizDataVScope;
    default:
        return nullptr;
    }
}

CError* CAudioVizData::create(CInputStream* stream, CAudioVizData*& holder)
{
    uint32_t recordType = 0;
    uint32_t size = 0;
    if (CError* error = msg::readU32(stream, recordType))
        return ZEL_PASS_ERROR(error);
    if (CError* error = msg::readU32(stream, size))
        return ZEL_PASS_ERROR(error);
    CAudioVizData* made = makeOfType(recordType);
    if (made == nullptr) {
        // A type without a class: its body is passed over by its size.
        if (size > uint32_t(INT32_MAX) || stream->exceedsBytesLeft(size))
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CAudioVizData_create_InvalidSize Unsupported file or file read error.");
        if (CError* error = stream->skip(int32_t(size)))
            return ZEL_PASS_ERROR(error);
        delete holder;
        holder = nullptr;
        return nullptr;
    }
    // The body is read by its own layout; the size field is not compared with it.
    if (CError* error = made->read(stream)) {
        delete made;
        return ZEL_PASS_ERROR(error);
    }
    delete holder;
    holder = made;
    return nullptr;
}

CAudioVizData* CAudioVizData::clone(const CAudioVizData* source)
{
    CAudioVizData* copy = nullptr;
    switch (source->type) {
    case typeMeter: {
        auto* c = new CAudioVizDataMeter;
        const auto* s = static_cast<const CAudioVizDataMeter*>(source);
        c->level = s->level;
        c->peak = s->peak;
        copy = c;
        break;
    }
    case typeInfo: {
        auto* c = new CAudioVizDataInfo;
        const auto* s = static_cast<const CAudioVizDataInfo*>(source);
        c->text = s->text;
        c->value = s->value;
        copy = c;
        break;
    }
    case typeSpectrum: {
        auto* c = new CAudioVizDataSpectrum;
        const auto* s = static_cast<const CAudioVizDataSpectrum*>(source);
        c->values = s->values;
        c->param1 = s->param1;
        c->param2 = s->param2;
        c->param3 = s->param3;
        c->param4 = s->param4;
        c->param5 = s->param5;
        copy = c;
        break;
    }
    case typeScope: {
        auto* c = new CAudioVizDataVScope;
        const auto* s = static_cast<const CAudioVizDataVScope*>(source);
        c->data = s->data;
        c->sizes = s->sizes;
        c->rebuildViews(false);
        copy = c;
        break;
    }
    default:
        copy = new CAudioVizData(typeBare);
        break;
    }
    copy->copyBaseFrom(*source);
    return copy;
}

CError* CAudioVizData::writeFrame(COutputStream* stream, const CAudioVizData* record)
{
    CWriteSeqBuffer body;
    if (CError* error = record->write(&body))
        return ZEL_PASS_ERROR(error);
    CError* error = msg::writeU32(stream, record->type);
    if (error == nullptr)
        error = msg::writeU32(stream, uint32_t(body.getSize()));
    if (error == nullptr)
        error = body.writeTo(stream);
    return error != nullptr ? ZEL_PASS_ERROR(error) : nullptr;
}

} // namespace zel
