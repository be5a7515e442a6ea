#include "UI/CPresetFiles.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CFileWriter.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CUserBanks.h"

namespace zel {

namespace {

CError* readError()
{
    return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                         "@zelstr_CPresetFiles_read_Unsupported Unsupported file or file read error.");
}

CError* writeError()
{
    return ZEL_ADD_ERROR(nullptr, CString::emptyString, "@zelstr_CPresetFiles_writeFile_WriteError File write error.");
}

// The permission bits the new file takes: the replaced file's, else those of a file the
// writer creates.
mode_t targetMode(const CString& path)
{
    struct stat info {};
    CByteArray native = CSystem::toNativePath(path);
    if (::stat(reinterpret_cast<const char*>(native.getData()), &info) == 0)
        return info.st_mode & 07777;
    return 0644;
}

std::string nativeOf(const CString& path)
{
    // The native form ends in a NUL, which is no part of the path.
    const CByteArray native = CSystem::toNativePath(path);
    return std::string(reinterpret_cast<const char*>(native.getData()));
}

// The rename is durable only once the folder's entry is: a crash right after the save could
// otherwise bring the old file back, or none.
bool syncFolder(const CString& folder)
{
    const std::string native = folder.isEmpty() ? std::string(".") : nativeOf(folder);
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const int result = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    // A file system that cannot sync a folder (EINVAL) keeps nothing there to sync.
    return result == 0 || e == EINVAL;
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
    request.defpathItem = bank ? "defpath-bank" : "defpath-preset";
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
        return writeError();
    }
    CByteArray bytes;
    buffer.copyTo(bytes);
    if (CError* e = writeFile(path, bytes, CAudioPresetBank::containerId))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CPresetFiles::writePresetFile(const CString& path, const CAudioPreset& preset)
{
    CWriteSeqBuffer buffer;
    if (CError* e = preset.write(&buffer)) {
        releaseError(e);
        return writeError();
    }
    CByteArray bytes;
    buffer.copyTo(bytes);
    if (CError* e = writeFile(path, bytes, CAudioPreset::containerId))
        return ZEL_PASS_ERROR(e);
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
    }
    bank->assign(presets);
    index = at;
    if (CError* e = banks.save(sender))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CPresetFiles::writeFile(const CString& givenPath, const CByteArray& bytes, uint32_t containerId)
{
    CString path;
    if (givenPath.isEmpty() || !CSystem::resolveLinks(givenPath, path))
        return writeError();
    // Hidden beside the target, so that the rename stays within one file system.
    int32_t slash = -1;
    for (int32_t i = path.length() - 1; i >= 0 && slash < 0; --i)
        if (path.charAt(i) == '/')
            slash = i;
    const CString folder = path.mid(0, slash + 1);
    const CString name = path.mid(slash + 1);
    const mode_t mode = targetMode(path);

    CFileWriter writer;
    CError* error = writer.openUnique(CString::concat(CString::concat(CString::concat(folder, "."), name), ".tmp-"));
    if (error != nullptr) {
        releaseError(error);
        return writeError();
    }
    const CString temporary = writer.getName();
    if (::fchmod(writer.getDescriptor(), mode) != 0)
        error = writeError();
    if (error == nullptr)
        error = writer.writeCompressedData(bytes, containerId);
    if (error == nullptr)
        error = writer.flush();
    // A close that fails may have lost data: the file is not taken.
    if (error == nullptr)
        error = writer.close();
    if (error == nullptr && !CSystem::renameFile(temporary, path))
        error = writeError();
    if (error == nullptr && !syncFolder(folder))
        // The file is in place; only its durability is in doubt, so it stays.
        return writeError();
    if (error != nullptr) {
        releaseError(error);
        if (writer.isOpen()) {
            if (CError* closeError = writer.close())
                releaseError(closeError);
        }
        CSystem::deleteFile(temporary);
        return writeError();
    }
    return nullptr;
}

} // namespace zel
