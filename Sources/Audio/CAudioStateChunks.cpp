#include "Audio/CAudioStateChunks.h"

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"

namespace zel {

namespace {

uint32_t containerIdOf(bool preset)
{
    return preset ? CAudioPreset::containerId : CAudioPresetBank::containerId;
}

CError* applyPayload(CAudioParamRegistry* registry, const CByteArray& payload, bool preset)
{
    CMemoryReader reader(payload.getData(), payload.getSize());
    return preset ? registry->activatePreset(&reader, true, CAudioParamRegistry::kAll)
                  : registry->activateBank(&reader, true);
}

} // namespace

CError* CAudioStateChunks::saveState(CAudioParamRegistry* registry, COutputStream* stream)
{
    // Captured in full before the host's stream sees a byte.
    CWriteSeqBuffer buffer;
    if (CError* error = registry->acquirePreset(false, -1, CAudioParamRegistry::kAll, &buffer))
        return ZEL_PASS_ERROR(error);
    CByteArray bytes;
    buffer.copyTo(bytes);
    if (CError* error = stream->writeCompressedData(bytes, CAudioPreset::containerId))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CAudioStateChunks::loadState(CAudioParamRegistry* registry, CInputStream* stream)
{
    CByteArray payload;
    if (CError* error = stream->readCompressedData(payload, CAudioPreset::containerId, kMaxStateSize))
        return ZEL_PASS_ERROR(error);
    if (CError* error = applyPayload(registry, payload, true))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CAudioStateChunks::getChunk(CAudioParamRegistry* registry, CByteArray& out, bool preset, bool withHeader)
{
    CWriteSeqBuffer buffer;
    CError* error = preset ? registry->acquirePreset(false, -1, CAudioParamRegistry::kAll, &buffer)
                           : registry->acquireBank(false, &buffer);
    if (error != nullptr)
        return ZEL_PASS_ERROR(error);
    CByteArray payload;
    buffer.copyTo(payload);
    if (withHeader) {
        const uint8_t zeros[kChunkHeaderSize] = {};
        if ((error = buffer.write(zeros, kChunkHeaderSize)) != nullptr)
            return ZEL_PASS_ERROR(error);
    }
    if ((error = buffer.writeCompressedData(payload, containerIdOf(preset))) != nullptr)
        return ZEL_PASS_ERROR(error);
    buffer.copyTo(out);
    return nullptr;
}

CError* CAudioStateChunks::setChunk(CAudioParamRegistry* registry, const void* bytes, int32_t count, bool preset,
                                    bool withHeader)
{
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    if (withHeader) {
        // A header alone (or less) holds no container: nothing to load is a failure, not success.
        if (data == nullptr || count <= kChunkHeaderSize)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CAudioWrapper_setChunk_ChunkTooShort Unsupported file or file read error.");
        data += kChunkHeaderSize;
        count -= kChunkHeaderSize;
    }
    if (data == nullptr || count < 1)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioWrapper_setChunk_ChunkTooShort Unsupported file or file read error.");
    CMemoryReader container(data, count);
    CByteArray payload;
    if (CError* error = container.readCompressedData(payload, containerIdOf(preset), kMaxStateSize))
        return ZEL_PASS_ERROR(error);
    if (CError* error = applyPayload(registry, payload, preset))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
