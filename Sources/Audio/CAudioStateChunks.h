#pragma once

#include <cstdint>

namespace zel {

class CAudioParamRegistry;
class CByteArray;
class CError;
class CInputStream;
class COutputStream;

// An instance's saved state and its preset and bank chunks: the registry's current program (or
// whole bank) as a preset (bank) stream inside a zlib container. Loading checks the whole
// container and the whole preset before anything is applied, so a refused state changes nothing.
//
// A state's preset also holds, under kProgramEntry, the place of the program it was saved from
// (a u32, little-endian): restored, the state becomes that program again, with its name, even
// where that program has another name (a renamed program). Only that program's name travels
// with the state; the other programs keep the instance's own.
class CAudioStateChunks {
public:
    // No stored state or chunk of this product comes near this; a larger stated size is damage.
    static constexpr int32_t kMaxStateSize = 64 * 1024 * 1024;
    // The optional chunk header: four u32 zeros.
    static constexpr int32_t kChunkHeaderSize = 16;
    // No parameter name starts with "#": a loader that does not know the entry finds no
    // parameter for it.
    static constexpr const char* kProgramEntry = "#program";

    // The loads' changed, when given, tells whether any live value changed.
    static CError* saveState(CAudioParamRegistry* registry, COutputStream* stream);
    static CError* loadState(CAudioParamRegistry* registry, CInputStream* stream, bool* changed = nullptr);

    static CError* getChunk(CAudioParamRegistry* registry, CByteArray& out, bool preset, bool withHeader);
    static CError* setChunk(CAudioParamRegistry* registry, const void* bytes, int32_t count, bool preset,
                            bool withHeader, bool* changed = nullptr);
};

} // namespace zel
