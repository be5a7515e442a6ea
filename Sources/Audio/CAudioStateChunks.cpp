#include "Audio/CAudioStateChunks.h"

#include <climits>
#include <cmath>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioParamStorage.h"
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

CError* damaged(CError* cause, const CString& paramName)
{
    return ZEL_ADD_ERROR(cause, paramName,
                         "@zelstr_CAudioStateChunks_checkEntries_DamagedEntry Unsupported file or file read error.");
}

// Reads every entry that applying the preset would load into the instance aside, exactly as
// the parameter would read it, and refuses non-finite numbers. The registry stops at the first
// entry that fails and keeps what it applied before it; checked up front, a damaged entry
// refuses the whole state and the instance stays as it was.
CError* checkEntries(CAudioParamRegistry* registry, const CAudioPreset& preset)
{
    CAudioParamCollector* collector = registry->getCollector();
    if (collector == nullptr)
        return nullptr;
    for (const auto& entry : preset.getEntries()) {
        CString fullName = registry->getHierarchy();
        fullName.append(entry.key);
        const CAudioParam* param = collector->findExistingParam(fullName);
        const CAudioParamInfo* info = param != nullptr ? param->getInfo() : nullptr;
        // Loaded are the parameters with a definition that take part in a full state.
        if (info == nullptr
            || !(info->storable != 0 || info->persistent != 0 || (registry->isGlobalStorable() && info->global != 0)))
            continue;
        CMemoryReader reader(entry.value.getData(), entry.value.getSize());
        CString savedName;
        if (CError* error = reader.readString(savedName))
            return damaged(error, fullName);
        // The load itself refuses more groups than the parameter can have.
        CAudioParamStorage values;
        values.setFormat(info->elementSize, info->dataType, info->singleGroup != 0, info->singleElement != 0);
        int32_t nonFinite = 0;
        if (CError* error = values.load(&reader, &nonFinite))
            return damaged(error, fullName);
        if (nonFinite > 0)
            return damaged(nullptr, fullName);
    }
    return nullptr;
}

void putProgramPlace(CAudioPreset& preset, int32_t place)
{
    const uint32_t p = uint32_t(place);
    const uint8_t little[4] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
    preset.findOrInsertEntry(CString(CAudioStateChunks::kProgramEntry))->assign(little, 4);
}

// The place of the program a state was saved from, taken out of its preset; -1 when the preset
// does not say (a state of an earlier version, a preset chunk).
int32_t takeProgramPlace(CAudioPreset& preset)
{
    const CString key(CAudioStateChunks::kProgramEntry);
    const CByteArray* entry = preset.findEntry(key);
    if (entry == nullptr)
        return -1;
    int32_t place = -1;
    if (entry->getSize() == 4) {
        const uint8_t* b = entry->getData();
        const uint32_t value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        if (value <= uint32_t(INT32_MAX))
            place = int32_t(value);
    }
    CAudioPreset without;
    without.setName(preset.getName());
    for (const auto& node : preset.getEntries())
        if (CString::compare(node.key, key) != 0)
            *without.findOrInsertEntry(node.key) = node.value;
    preset.swapContent(without);
    return place;
}

// changed, when given, tells whether any live value changed: the values the preset applied, or
// the program it switched to.
CError* applyPayload(CAudioParamRegistry* registry, const CByteArray& payload, bool preset, bool toItsProgram,
                     bool* changed)
{
    CMemoryReader reader(payload.getData(), payload.getSize());
    if (preset) {
        CAudioPreset check;
        if (CError* error = check.read(&reader))
            return ZEL_PASS_ERROR(error);
        if (CError* error = checkEntries(registry, check))
            return ZEL_PASS_ERROR(error);
        const int32_t place = takeProgramPlace(check);
        // A state holds its program's preset under the program's name: restored, it is that
        // program again (the host's program parameter with it), at the place it was saved
        // from, else where a program of that name exists; otherwise it replaces the current
        // one.
        const int32_t programBefore = registry->getCurrentProgram();
        if (toItsProgram && registry->isPresetCompatible(check)) {
            if (place < 0 || !registry->switchToProgramAt(place, registry))
                registry->switchToProgramNamed(check.getName(), registry);
        }
        const bool switched = registry->getCurrentProgram() != programBefore;
        CError* error = registry->activatePreset(check, true, CAudioParamRegistry::kAll, changed);
        if (changed != nullptr && switched)
            *changed = true;
        return error;
    }
    CAudioPresetBank check;
    if (CError* error = check.read(&reader))
        return ZEL_PASS_ERROR(error);
    for (int32_t i = 0; i < check.getPresetCount(); ++i)
        if (CError* error = checkEntries(registry, *check.getPreset(i)))
            return ZEL_PASS_ERROR(error);
    CMemoryReader again(payload.getData(), payload.getSize());
    return registry->activateBank(&again, true, changed);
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
    if (registry->isMaster()) {
        // The program's place goes with it: its name alone finds no program that was renamed.
        CAudioPreset state;
        CMemoryReader reader(bytes.getData(), bytes.getSize());
        if (CError* error = state.read(&reader))
            return ZEL_PASS_ERROR(error);
        putProgramPlace(state, registry->getCurrentProgram());
        CWriteSeqBuffer again;
        if (CError* error = state.write(&again))
            return ZEL_PASS_ERROR(error);
        again.copyTo(bytes);
    }
    if (CError* error = stream->writeCompressedData(bytes, CAudioPreset::containerId))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CAudioStateChunks::loadState(CAudioParamRegistry* registry, CInputStream* stream, bool* changed)
{
    CByteArray payload;
    if (CError* error = stream->readCompressedData(payload, CAudioPreset::containerId, kMaxStateSize))
        return ZEL_PASS_ERROR(error);
    if (CError* error = applyPayload(registry, payload, true, true, changed))
        return ZEL_PASS_ERROR(error);
    // The host's state is where the user's undo starts: an entry for the load, or one made
    // before it, would take back values the project never had.
    if (CAudioParamUndo* undo = registry->getUndo())
        undo->clearHistory();
    // Nor is the other A/B state the project's: the loaded state is A, the next switch makes B
    // from it.
    registry->restartComparison();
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
                                    bool withHeader, bool* changed)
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
    if (CError* error = applyPayload(registry, payload, preset, false, changed))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
