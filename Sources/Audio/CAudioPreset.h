#pragma once

#include <cstdint>

#include "Core/CByteArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CError;
class CInputStream;
class COutputStream;

// A named set of stored parameter blocks: per parameter its name below the registry and its
// saved values as opaque bytes. Guarded by the registry that owns it.
class CAudioPreset {
public:
    using Entries = CTreeMap<CString, CByteArray>;

    // Identifier of the preset container: 'aprs'.
    static constexpr uint32_t containerId = 0x73727061;
    // Largest preset stream a file may inflate to (a preset file is one bank's worth at most).
    static constexpr int32_t maxFileBytes = 64 << 20;

    CAudioPreset() noexcept = default;
    CAudioPreset(const CAudioPreset&) = delete;
    CAudioPreset& operator=(const CAudioPreset&) = delete;
    ~CAudioPreset();

    // The preset stream: name, u32 entry count, then key and block per entry in key order.
    CError* write(COutputStream* stream) const;
    // Replaces name and entries by those of a preset stream. A failed read changes nothing.
    CError* read(CInputStream* stream);
    // The 'aprs' container of the embedded resource of that name, else of the file at that
    // absolute path. The container must be the whole file, inflate to at most maxFileBytes and
    // hold exactly one preset stream; otherwise the preset is unchanged.
    CError* loadFile(const CString& name);

    void clearEntries() noexcept { entries.clear(); }
    // The block of the key, a new empty one when the key has none.
    CByteArray* findOrInsertEntry(const CString& key);
    // The block of the key, or null.
    const CByteArray* findEntry(const CString& key) const;
    // Becomes a deep copy of the given entries.
    void copyEntries(const Entries& other);
    // Exchanges name and entries with other.
    void swapContent(CAudioPreset& other) noexcept;

    // Whether a preset's routing fits the instance: a mid/side pairing needs midSideAllowed, a
    // sidechain routing other than the identity or a sidechain mute needs sidechainAllowed.
    static bool checkIOParams(const Entries& entries, bool midSideAllowed, bool sidechainAllowed);
    // Decodes an entry's stored form and tests group 0: mode 0 and 2, any value not 0; mode 1,
    // any value other than its element index. An entry that does not decode tests false.
    static bool testEntryValues(const CByteArray& entry, int32_t mode);

    const CString& getName() const noexcept { return name; }
    void setName(const CString& value) { name = value; }
    const Entries& getEntries() const noexcept { return entries; }
    int32_t getEntryCount() const noexcept { return entries.getCount(); }

private:
    CString name;
    Entries entries;
};

} // namespace zel
