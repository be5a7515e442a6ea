#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "UI/CFileDialog.h"

namespace zel {

class CAudioPreset;
class CAudioPresetBank;
class CByteArray;
class CError;
class CUserBanks;

// The bank files ("cbf", an 'abnk' container holding one bank stream) and preset files ("cpf",
// an 'aprs' container holding one preset stream) of the preset manager: the dialog requests
// that ask for them, reading them with the preset id check, and writing them.
//
// A read that fails in any way (file, container, stream, a foreign preset id) leaves the
// caller's bank or preset untouched. A write goes to a temporary file in the target's folder,
// which replaces the target only once it is complete, flushed and closed, and the folder is
// synced after the rename; a failed write leaves the target and its folder as they were. A
// target that is a symbolic link is written through: the file it names is replaced, the link
// stays. Only a regular file, or nothing, is replaced (CSafeWrite): a target that is, or leads
// to, a folder, a device or a pipe is refused with nothing written.
class CPresetFiles {
public:
    enum class Kind { bank, preset };

    static const char* extensionOf(Kind kind) noexcept { return kind == Kind::bank ? "cbf" : "cpf"; }
    static const char* descriptionOf(Kind kind) noexcept
    {
        return kind == Kind::bank ? "Compressed bank files" : "Compressed preset files";
    }

    // The item that remembers the folder of the kind's dialogs ("defpath-bank", "defpath-preset").
    static const char* defpathItemOf(Kind kind) noexcept
    {
        return kind == Kind::bank ? "defpath-bank" : "defpath-preset";
    }

    // The dialog request of "bank-load" and "preset-load" (save false) or "bank-save" and
    // "preset-save" (save true): the file type's filter, the answer event ("on-bank-load",
    // "on-bank-save", "on-preset-load", "on-preset-save"), the remembered folder
    // ("defpath-bank", "defpath-preset") and in save mode the proposed name prefix + title.
    static CFileDialogParams makeRequest(Kind kind, bool save, const CString& prefix, const CString& title);

    // The preset id rule for loaded presets: the part of the name before its first colon must
    // be presetId, or compatId when that is not empty, in which case the name takes presetId
    // instead. False (name unchanged) for any other name.
    static bool acceptPresetName(CAudioPreset& preset, const CString& presetId, const CString& compatId);

    // Reads a bank file; every preset must pass the id rule. On success bank becomes the file's
    // bank (names already renamed); on failure "Unsupported file or file read error." and bank
    // is unchanged.
    static CError* readBankFile(const CString& path, const CString& presetId, const CString& compatId,
                                CAudioPresetBank& bank);
    // The same for a preset file.
    static CError* readPresetFile(const CString& path, const CString& presetId, const CString& compatId,
                                  CAudioPreset& preset);

    // Writes the bank or preset into a file at path. A bank or preset that does not serialise
    // whole, or past the size its read takes (maxFileBytes), writes nothing. Failures give
    // "File write error." followed by the path and the reason. A file written is where the
    // kind's next dialog opens (CFileDialog::rememberSavedFile); a folder that refused it is not.
    static CError* writeBankFile(const CString& path, const CAudioPresetBank& bank);
    // defpathItem: the item of the dialog that named the file (another kind's, a colour file's).
    static CError* writePresetFile(const CString& path, const CAudioPreset& preset,
                                   const CString& defpathItem = CString(defpathItemOf(Kind::preset)));

    // "perform-bank-load" on the user banks: reads the bank file and inserts it after the
    // selected user bank (first while "Session Bank" or "Factory ROM" is selected), then saves
    // the banks. paragraph receives the new bank's paragraph. A refused file changes nothing.
    static CError* addBankFromFile(CUserBanks& banks, int32_t selectedBank, const CString& path,
                                   const CString& presetId, const CString& compatId, uint64_t sender,
                                   int32_t& paragraph);
    // "perform-preset-load" into user bank k: reads the preset file and inserts it after the
    // selected preset (first when none is), then saves the banks; index receives its position,
    // -1 when k is no user bank or the selection lies beyond its presets (nothing stored).
    static CError* addPresetFromFile(CUserBanks& banks, int32_t k, int32_t selectedPreset, const CString& path,
                                     const CString& presetId, const CString& compatId, uint64_t sender,
                                     int32_t& index);

    // Writes bytes as one zlib container with containerId into a file at path, through a
    // temporary file in the same folder.
    static CError* writeFile(const CString& path, const CByteArray& bytes, uint32_t containerId);
};

} // namespace zel
