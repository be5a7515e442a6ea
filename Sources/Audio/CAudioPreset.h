#pragma once

#include <cstdint>

#include "Core/CByteArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CError;
class CInputStream;
class COutputStream;

// What tells one stored preset or bank from every other, whatever its name or place: 128 bits,
// random when the item is made (all zero: none given yet). Copies of one item share it.
struct CAudioItemIdentity {
    uint64_t high = 0;
    uint64_t low = 0;

    bool isNone() const noexcept { return high == 0 && low == 0; }
    bool operator==(const CAudioItemIdentity&) const noexcept = default;
    // A new identity from the system's random source.
    static CAudioItemIdentity random();
    // The identity that the bytes and the two numbers always give: items read from a stream
    // that stored none get the same one in every process that reads the same stream.
    static CAudioItemIdentity derived(const uint8_t* bytes, int64_t size, uint64_t first, uint64_t second);
    void store(uint8_t* out) const noexcept;
    static CAudioItemIdentity load(const uint8_t* in) noexcept;
    // As text: 32 lower-case hex digits, high half first (where a window keeps a choice in a
    // string or an event's parameters).
    CString toText() const;
    // The identity of such a text; false, with none, for any other text or one naming none.
    static bool fromText(const CString& text, CAudioItemIdentity& id);
};

// A named set of stored parameter blocks: per parameter its name below the registry and its
// saved values as opaque bytes. Guarded by the registry that owns it.
//
// The preset's identity (and, inside a bank stream, its bank's) is stored as an entry of its
// own (kIdentityEntry, kBankIdentityEntry: 16 bytes each), which readers that know no such
// parameter skip; in memory it is no entry, so that copying a preset's entries never copies it.
class CAudioPreset {
public:
    using Entries = CTreeMap<CString, CByteArray>;
    using Identity = CAudioItemIdentity;

    static constexpr const char* kIdentityEntry = "#identity";
    static constexpr const char* kBankIdentityEntry = "#bank-identity";

    // Identifier of the preset container: 'aprs'.
    static constexpr uint32_t containerId = 0x73727061;
    // Largest preset stream a file may inflate to (a preset file is one bank's worth at most).
    static constexpr int32_t maxFileBytes = 64 << 20;

    CAudioPreset() noexcept = default;
    CAudioPreset(const CAudioPreset&) = delete;
    CAudioPreset& operator=(const CAudioPreset&) = delete;
    ~CAudioPreset();

    // The preset stream: name, u32 entry count, then key and block per entry in key order; the
    // identity (when the preset has one) and the bank's (when given and not none) among them.
    CError* write(COutputStream* stream, const Identity* bank = nullptr) const;
    // Replaces name, entries and identity by those of a preset stream; the bank identity it
    // holds goes to bank when given (none when it holds none). An identity entry that is not
    // 16 bytes, or all zero, fails the read; with damagedIdentity given it is dropped instead
    // (the preset, or the bank, read without that identity) and damagedIdentity set, so that one
    // damaged identity costs no more than itself. A failed read changes nothing.
    CError* read(CInputStream* stream, Identity* bank = nullptr, bool* damagedIdentity = nullptr);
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
    // Exchanges name, entries and identity with other.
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
    const Identity& getIdentity() const noexcept { return identity; }
    void setIdentity(const Identity& value) noexcept { identity = value; }

private:
    CString name;
    Entries entries;
    Identity identity;
};

} // namespace zel
