#pragma once

#include <cstdint>

#include "Audio/CAudioPreset.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

class CError;
class CInputStream;
class COutputStream;

// A named, ordered list of presets (the programs of a registry, a bank file, the factory
// bank). Owns its presets; guarded by the registry that owns it.
//
// The bank's identity is stored with each of its presets (CAudioPreset::kBankIdentityEntry), the
// only place in the stream that readers without it skip; a bank without presets stores none.
class CAudioPresetBank {
public:
    // Identifier of the bank container: 'abnk'.
    static constexpr uint32_t containerId = 0x6b6e6261;
    // Identifier of a list of banks in application data: 'alst'.
    static constexpr uint32_t listContainerId = 0x74736c61;
    // Largest bank stream a file may inflate to. The factory bank is 20 KB and a bank of a
    // thousand presets well under a megabyte; a file claiming more is refused before anything
    // is inflated.
    static constexpr int32_t maxFileBytes = 64 << 20;

    CAudioPresetBank() noexcept = default;
    CAudioPresetBank(const CAudioPresetBank&) = delete;
    CAudioPresetBank& operator=(const CAudioPresetBank&) = delete;
    ~CAudioPresetBank();

    // The bank stream: name, u32 preset count, the preset streams in bank order, each with the
    // bank's identity.
    CError* write(COutputStream* stream) const;
    // Replaces name, identity and presets by those of a bank stream (the identity the first
    // preset that holds one gives); presets already at the first positions are reused. A
    // failed read changes nothing. With damagedIdentity given, a damaged identity is dropped
    // as CAudioPreset::read does.
    CError* read(CInputStream* stream, bool* damagedIdentity = nullptr);
    // The 'abnk' container of the embedded resource of that name, else of the file at that
    // absolute path. The container must be the whole file, inflate to at most maxFileBytes and
    // hold exactly one bank stream; otherwise the bank is unchanged.
    CError* loadFile(const CString& name);

    // Appends a preset without name and entries.
    CAudioPreset* addPreset();
    // Appends a copy of the preset's name, entries and identity (the same item, elsewhere).
    CAudioPreset* addPresetCopy(const CAudioPreset& preset);
    // Becomes a deep copy of the given presets, in order, identities kept.
    void assign(const CPtrArray<CAudioPreset>& other);
    // Appends empty presets or deletes presets from the end; a negative count empties.
    void setPresetCount(int32_t count);
    // Gives target this bank's name and identity and copies of its presets ordered by name, A to
    // Z lowered; this bank is unchanged.
    void sortPresets(CAudioPresetBank& target) const;

    const CString& getName() const noexcept { return name; }
    void setName(const CString& value) { name = value; }
    const CPtrArray<CAudioPreset>& getPresets() const noexcept { return presets; }
    int32_t getPresetCount() const noexcept { return presets.getCount(); }
    CAudioPreset* getPreset(int32_t i) const noexcept { return presets[i]; }
    const CAudioItemIdentity& getIdentity() const noexcept { return identity; }
    void setIdentity(const CAudioItemIdentity& value) noexcept { identity = value; }

private:
    CString name;
    CAudioItemIdentity identity;
    CPtrArray<CAudioPreset> presets;
};

} // namespace zel
