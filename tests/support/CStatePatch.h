#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"

namespace zel::test {

// An instance's saved state (the 'aprs' container of its current preset) with the stored
// values of some parameters replaced, so that a host can reach settings it has no host
// parameter for (oversampling, linear phase) the way a saved project would bring them.
// Each key names a parameter as the preset does ("oversampling"); its entry must exist, and
// gets one value for every group. Empty, with error set, when the state does not decode or a
// key has no entry.
inline std::vector<uint8_t> patchState(const std::vector<uint8_t>& state,
                                       const std::vector<std::pair<std::string, double>>& values,
                                       std::string& error)
{
    auto fail = [&error](CError* e, const std::string& what) {
        error = what;
        if (e != nullptr)
            releaseError(e);
        return std::vector<uint8_t>();
    };
    CMemoryReader reader(state.data(), int32_t(state.size()));
    CByteArray payload;
    if (CError* e = reader.readCompressedData(payload, CAudioPreset::containerId))
        return fail(e, "the state is no preset container");
    CMemoryReader presetReader(payload.getData(), payload.getSize());
    CAudioPreset preset;
    if (CError* e = preset.read(&presetReader))
        return fail(e, "the state holds no preset");
    for (const auto& [key, value] : values) {
        const CByteArray* old = preset.findEntry(CString(key.c_str()));
        if (old == nullptr)
            return fail(nullptr, "the state has no entry " + key);
        // An entry is its definition's name, then the values; the name is kept.
        CMemoryReader entryReader(old->getData(), old->getSize());
        CString definition;
        if (CError* e = entryReader.readString(definition))
            return fail(e, "the entry " + key + " does not decode");
        CAudioParamStorage storage;
        const auto parse = [](void*, const CString& token, int32_t, double* out) {
            const CByteArray utf8 = token.toUtf8();
            char* end = nullptr;
            *out = std::strtod(reinterpret_cast<const char*>(utf8.getData()), &end);
            return end != reinterpret_cast<const char*>(utf8.getData()) && *end == '\0';
        };
        CWriteSeqBuffer buffer;
        CError* e = storage.parseDefValuesWith(CString(std::to_string(value).c_str()), 1, CAudioParamInfo::kDataFloat,
                                               true, true, parse, nullptr);
        if (e == nullptr)
            e = buffer.writeString(definition);
        if (e == nullptr)
            e = storage.save(&buffer, -1);
        if (e != nullptr)
            return fail(e, "the entry " + key + " cannot be written");
        buffer.copyTo(*preset.findOrInsertEntry(CString(key.c_str())));
    }
    CWriteSeqBuffer presetBuffer;
    CByteArray presetBytes;
    if (CError* e = preset.write(&presetBuffer))
        return fail(e, "the preset cannot be written");
    presetBuffer.copyTo(presetBytes);
    CWriteSeqBuffer container;
    if (CError* e = container.writeCompressedData(presetBytes, CAudioPreset::containerId))
        return fail(e, "the container cannot be written");
    CByteArray out;
    container.copyTo(out);
    return std::vector<uint8_t>(out.getData(), out.getData() + out.getSize());
}

} // namespace zel::test
