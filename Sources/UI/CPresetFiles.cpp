#include "UI/CPresetFiles.h"

#include <cerrno>
#include <string>

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CFileWriter.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/CSafeWrite.h"
#include "UI/CUserBanks.h"

namespace zel {

namespace {

CError* readError()
{
    return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                         "@zelstr_CPresetFiles_read_Unsupported Unsupported file or file read error.");
}

// The user is told which file and why, in the system's words where the system refused.
CError* writeError(const CString& path, const std::string& reason)
{
    return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                         "@zelstr_CPresetFiles_writeFile_WriteError File write error. '%1' could not be written: %2.",
                         path, CString(reason.c_str()));
}

// A file that no read would take (readBankFile, readPresetFile) is not written.
CError* tooLargeError(const CString& path, const char* what, int64_t bytes, int32_t bound)
{
    // The UTF-8 form ends in a NUL, which is no part of the text.
    const CByteArray text = CAppData::megabytes(bytes).toUtf8();
    const std::string size(reinterpret_cast<const char*>(text.getData()));
    return writeError(path, std::string("the ") + what + " would take " + size + " MB, more than the " +
                                std::to_string(bound >> 20) + " MB a " + what + " file may hold");
}

std::string nativeOf(const CString& path)
{
    // The native form ends in a NUL, which is no part of the path.
    const CByteArray native = CSystem::toNativePath(path);
    return std::string(reinterpret_cast<const char*>(native.getData()));
}

} // namespace

CFileDialogParams CPresetFiles::makeRequest(Kind kind, bool save, const CString& prefix, const CString& title)
{
    CFileDialogParams request;
    request.mode = save ? 1 : 0;
    if (save)
        request.defaultName = CString::concat(prefix, title);
    request.filters.findOrInsert(CString(extensionOf(kind)))->value = CString(descriptionOf(kind));
    const bool bank = kind == Kind::bank;
    request.eventName = save ? (bank ? "on-bank-save" : "on-preset-save") : (bank ? "on-bank-load" : "on-preset-load");
    request.defpathItem = defpathItemOf(kind);
    return request;
}

bool CPresetFiles::acceptPresetName(CAudioPreset& preset, const CString& presetId, const CString& compatId)
{
    CString before, after;
    CString::splitAtColon(preset.getName(), before, after);
    if (!compatId.isEmpty() && before == compatId) {
        preset.setName(CString::concat(CString::concat(presetId, ":"), after));
        return true;
    }
    return before == presetId;
}

CError* CPresetFiles::readBankFile(const CString& path, const CString& presetId, const CString& compatId,
                                   CAudioPresetBank& bank)
{
    CAudioPresetBank loaded;
    if (CError* e = loaded.loadFile(path)) {
        // The reason stays unprinted: the user is told the file cannot be used.
        releaseError(e);
        return readError();
    }
    for (CAudioPreset* preset : loaded.getPresets())
        if (!acceptPresetName(*preset, presetId, compatId))
            return readError();
    bank.setName(loaded.getName());
    bank.assign(loaded.getPresets());
    return nullptr;
}

CError* CPresetFiles::readPresetFile(const CString& path, const CString& presetId, const CString& compatId,
                                     CAudioPreset& preset)
{
    CAudioPreset loaded;
    if (CError* e = loaded.loadFile(path)) {
        releaseError(e);
        return readError();
    }
    if (!acceptPresetName(loaded, presetId, compatId))
        return readError();
    preset.swapContent(loaded);
    return nullptr;
}

CError* CPresetFiles::writeBankFile(const CString& path, const CAudioPresetBank& bank)
{
    CWriteSeqBuffer buffer;
    if (CError* e = bank.write(&buffer)) {
        // Half a bank in a file would read back as another bank: nothing is written.
        releaseError(e);
        return writeError(path, "the bank does not fit the file format");
    }
    CByteArray bytes;
    buffer.copyTo(bytes);
    if (bytes.getSize() > CAudioPresetBank::maxFileBytes)
        return tooLargeError(path, "bank", bytes.getSize(), CAudioPresetBank::maxFileBytes);
    if (CError* e = writeFile(path, bytes, CAudioPresetBank::containerId))
        return ZEL_PASS_ERROR(e);
    CFileDialog::rememberSavedFile(CString(defpathItemOf(Kind::bank)), path);
    return nullptr;
}

CError* CPresetFiles::writePresetFile(const CString& path, const CAudioPreset& preset, const CString& defpathItem)
{
    CWriteSeqBuffer buffer;
    if (CError* e = preset.write(&buffer)) {
        releaseError(e);
        return writeError(path, "the preset does not fit the file format");
    }
    CByteArray bytes;
    buffer.copyTo(bytes);
    if (bytes.getSize() > CAudioPreset::maxFileBytes)
        return tooLargeError(path, "preset", bytes.getSize(), CAudioPreset::maxFileBytes);
    if (CError* e = writeFile(path, bytes, CAudioPreset::containerId))
        return ZEL_PASS_ERROR(e);
    CFileDialog::rememberSavedFile(defpathItem, path);
    return nullptr;
}

CError* CPresetFiles::addBankFromFile(CUserBanks& banks, int32_t selectedBank, const CString& path,
                                      const CString& presetId, const CString& compatId, uint64_t sender,
                                      int32_t& paragraph)
{
    int32_t k = selectedBank - 2;
    if (k < 0)
        k = -1;
    if (k > banks.getCount() - 1)
        k = banks.getCount() - 1;
    CAudioPresetBank loaded;
    if (CError* e = readBankFile(path, presetId, compatId, loaded))
        return ZEL_PASS_ERROR(e);
    CAudioPresetBank* bank = banks.insertBank(k + 1);
    bank->setName(loaded.getName());
    bank->assign(loaded.getPresets());
    // New items of the banks, whatever identities the file holds (it may be one of their own,
    // saved before): the store gives them their own.
    for (CAudioPreset* preset : bank->getPresets())
        preset->setIdentity({});
    paragraph = k + 3;
    if (CError* e = banks.save(sender))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CPresetFiles::addPresetFromFile(CUserBanks& banks, int32_t k, int32_t selectedPreset, const CString& path,
                                        const CString& presetId, const CString& compatId, uint64_t sender,
                                        int32_t& index)
{
    index = -1;
    CAudioPreset loaded;
    if (CError* e = readPresetFile(path, presetId, compatId, loaded))
        return ZEL_PASS_ERROR(e);
    CAudioPresetBank* bank = banks.getBank(k);
    if (bank == nullptr || selectedPreset >= bank->getPresetCount())
        return nullptr;
    const int32_t at = selectedPreset < 0 ? 0 : selectedPreset + 1;
    CPtrArray<CAudioPreset> presets;
    for (int32_t i = 0; i <= bank->getPresetCount(); ++i) {
        const CAudioPreset& source = i == at ? loaded : *bank->getPreset(i < at ? i : i - 1);
        CAudioPreset* copy = presets.addNew();
        copy->setName(source.getName());
        copy->copyEntries(source.getEntries());
        // The loaded preset is a new item (the store gives it an identity); the others stay themselves.
        if (i != at)
            copy->setIdentity(source.getIdentity());
    }
    bank->assign(presets);
    index = at;
    if (CError* e = banks.save(sender))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CPresetFiles::writeFile(const CString& givenPath, const CByteArray& bytes, uint32_t containerId)
{
    if (givenPath.isEmpty())
        return writeError(givenPath, "no file name was given");
    // Only a regular file, or nothing, is replaced: through symbolic links to the file they
    // name, never a device, a pipe or a folder.
    CSafeWrite::Plan plan = CSafeWrite::plan(nativeOf(givenPath), false);
    if (plan.kind != CSafeWrite::Kind::replace)
        return writeError(givenPath, CSafeWrite::reasonOf(plan.error));
    // A temporary no one else made: nothing put at its name is written through.
    const int fd = CSafeWrite::createTemporary(plan);
    if (fd < 0)
        return writeError(givenPath, CSafeWrite::reasonOf(errno));
    CString temporary;
    temporary.assignUtf8Bytes(plan.temporary.data(), int32_t(plan.temporary.size()));
    CFileWriter writer;
    CError* error = writer.adopt(fd, temporary);
    if (error != nullptr) {
        releaseError(error);
        CSafeWrite::discard(plan);
        return writeError(givenPath, CSafeWrite::reasonOf(writer.getSystemError() != 0 ? writer.getSystemError() : EIO));
    }
    error = writer.writeCompressedData(bytes, containerId);
    if (error == nullptr)
        error = writer.flush();
    // A close that fails may have lost data: the file is not taken.
    if (error == nullptr)
        error = writer.close();
    if (error != nullptr) {
        releaseError(error);
        const int reason = writer.getSystemError() != 0 ? writer.getSystemError() : EIO;
        if (writer.isOpen()) {
            if (CError* closeError = writer.close())
                releaseError(closeError);
        }
        CSafeWrite::discard(plan);
        return writeError(givenPath, CSafeWrite::reasonOf(reason));
    }
    // A folder that could not be synced leaves the file in place, its durability in doubt.
    if (const int reason = CSafeWrite::replace(plan, true); reason != 0)
        return writeError(givenPath, CSafeWrite::reasonOf(reason));
    return nullptr;
}

} // namespace zel
