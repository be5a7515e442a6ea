#include "Core/CAppData.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Platform/CFileLock.h"
#include "Platform/CSafeWrite.h"

namespace zel {

namespace {

// A temporary of a writer that no longer runs is removed only once it is this old, so that a
// writer in another process namespace sharing the folder, whose number this process cannot see,
// is not taken for gone while it writes.
constexpr int64_t kStaleTemporarySeconds = 10 * 60;

constexpr const char* kPendingInfix = "-pending-";
constexpr int32_t kPendingDigits = 16;

thread_local int closingDepth = 0;
// What is left of the wait the saves of the outermost closing scope share.
thread_local int64_t closingWaitLeft = 0;

int64_t monotonicNanoseconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A number for a pending copy's name: random where the system gives randomness, else the time
// and the process, mixed.
uint64_t pendingNumber()
{
    uint64_t n = 0;
    try {
        std::random_device source;
        n = uint64_t(source()) << 32 | source();
    } catch (...) {
        timespec t{};
        ::clock_gettime(CLOCK_REALTIME, &t);
        n = uint64_t(t.tv_sec) * 1'000'000'007ull ^ uint64_t(t.tv_nsec) << 20 ^ uint64_t(::getpid());
    }
    return n;
}

bool isControl(uint32_t c) noexcept
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The name as a console line can show it: control characters as \xNN.
CString printableName(const CString& name)
{
    static const char digits[] = "0123456789ABCDEF";
    CString out;
    for (int32_t i = 0; i < name.length(); ++i) {
        const uint32_t c = name.charAt(i);
        if (isControl(c)) {
            const char escaped[] = {'\\', 'x', digits[(c >> 4) & 15], digits[c & 15], 0};
            out.append(CString(escaped));
        } else {
            out.append(name.mid(i, 1));
        }
    }
    return out;
}

// A write of an item under a name no item may have (a path, a hidden file) is refused.
CError* invalidSaveName(const CString& name)
{
    return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                         "@zelstr_CAppData_saveData_InvalidItemName Invalid application data item name \"%1\".",
                         printableName(name));
}

// A refused name has nowhere to go as an error: the operations return nothing.
void reportRefusedName(CError* error)
{
    reportFatalError(error);
}

// The texts one after the other.
template <class... T>
CString joined(const CString& first, const T&... rest)
{
    CString out(first);
    (out.append(CString(rest)), ...);
    return out;
}

// The system's words for an error number, as a user reads them.
CString reasonOf(int error)
{
    char buffer[256];
    return CString(strerror_r(error, buffer, sizeof buffer));
}

CError* saveError(const CString& name, const CString& folder, const CString& reason)
{
    return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                         "@zelstr_CAppData_saveData_SaveError Unable to save \"%1\" in the folder '%2': %3.",
                         name, folder, reason);
}

// Bytes a read would refuse (readSources, readPending) are never written.
CError* refuseOversized(const CString& name, const CString& folder, const CByteArray& bytes)
{
    if (bytes.getSize() <= CAppData::kMaxItemBytes)
        return nullptr;
    return saveError(name, folder,
                     joined("it would take ", CAppData::megabytes(bytes.getSize()), " MB, more than the ",
                            CString::fromInt(CAppData::kMaxItemBytes >> 20), " MB a settings item may hold"));
}

} // namespace

CString CAppData::megabytes(int64_t bytes)
{
    const int64_t tenths = (std::max<int64_t>(bytes, 0) * 10 + (1 << 20) - 1) >> 20;
    return joined(CString::fromInt64(tenths / 10), ".", CString::fromInt64(tenths % 10));
}

CAppData::CAppData(const CString& dataPath, const CString& productPath, const char* resourcePrefix)
    : dataPath(dataPath), productPath(productPath), resourcePrefix(resourcePrefix)
{
}

CAppData::~CAppData()
{
    // Before the name map goes: a listener attaching now must not reach getUpdateId.
    leaveRegistry();
}

bool CAppData::isValidItemName(const CString& name)
{
    const int32_t length = name.length();
    if (length == 0)
        return false;
    for (int32_t i = 0; i < length; ++i) {
        const uint32_t c = name.charAt(i);
        if (isControl(c) || c == '/' || c == '\\')
            return false;
        if (c == '.' && i + 1 < length && name.charAt(i + 1) == '.')
            return false;
    }
    return true;
}

CAppData::CClosingScope::CClosingScope() noexcept
{
    if (closingDepth++ == 0)
        closingWaitLeft = kClosingWaitNanoseconds;
}

CAppData::CClosingScope::~CClosingScope()
{
    --closingDepth;
}

bool CAppData::CClosingScope::isActive() noexcept
{
    return closingDepth > 0;
}

int CAppData::CClosingScope::depth() noexcept
{
    return closingDepth;
}

void CAppData::setBundleFolder(const CString& folder)
{
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    bundleFolderOverride = folder;
    if (!folder.isEmpty() && folder.charAt(folder.length() - 1) != '/')
        bundleFolderOverride.appendChar('/');
    hasBundleFolderOverride = true;
}

void CAppData::setLockPatience(const CLockPatience& patience)
{
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    lockPatience = patience;
}

CString CAppData::getPrimaryFolder()
{
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    return primaryFolder;
}

CString CAppData::getPreferencesFallbackFolder()
{
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    return preferencesFallbackFolder;
}

CString CAppData::getBundleProductFolder()
{
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    return bundleProductFolder;
}

CString CAppData::getSpareFolder()
{
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    initFolders();
    return spareFolder;
}

bool CAppData::initFolders()
{
    if (foldersInitialised)
        return !primaryFolder.isEmpty();
    foldersInitialised = true;

    const CString bundleFolder = hasBundleFolderOverride ? bundleFolderOverride : CSystem::getBundleFolder();
    if (!bundleFolder.isEmpty()) {
        if (!productPath.isEmpty()) {
            bundleProductFolder = joined(bundleFolder, productPath);
            if (!CSystem::folderExists(bundleProductFolder))
                bundleProductFolder = CString();
        }
        // "<vendor> Settings" beside the bundle makes the stores portable.
        const int32_t slash = dataPath.find(CString("/"));
        if (slash >= 0) {
            primaryFolder = joined(bundleFolder, dataPath.mid(0, slash), " Settings");
            if (CSystem::folderExists(primaryFolder))
                primaryFolder.append(dataPath.mid(slash));
            else
                primaryFolder = CString();
        }
    }

    const CString preferences = CSystem::getUserPreferencesFolder();
    if (primaryFolder.isEmpty()) {
        if (preferences.isEmpty())
            return false;
        primaryFolder = joined(preferences, dataPath);
    } else if (!preferences.isEmpty()) {
        preferencesFallbackFolder = joined(preferences, dataPath);
    }
    const CString state = CSystem::getUserStateFolder();
    if (!state.isEmpty() && joined(state, dataPath) != primaryFolder)
        spareFolder = joined(state, dataPath);
    return true;
}

uint64_t CAppData::itemIdOf(const CString& name)
{
    bool isNew = false;
    CTreeMap<CString, uint64_t>::Node* node = itemIds.findOrInsert(name, &isNew);
    if (isNew)
        node->value = ++lastItemId;
    return node->value;
}

uint64_t CAppData::getUpdateId(uint64_t key)
{
    const CString* name = reinterpret_cast<const CString*>(static_cast<uintptr_t>(key));
    if (name == nullptr || !isValidItemName(*name)) {
        reportRefusedName(ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                        "@zelstr_CAppData_getUpdateId_InvalidItemName Invalid application data item name \"%1\".",
                                        name != nullptr ? printableName(*name) : CString()));
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    return itemIdOf(*name);
}

void CAppData::loadData(const CString& name, CByteArray& out, uint32_t containerId, bool reload)
{
    bool sourceUnreadable = false;
    loadData(name, out, containerId, reload, sourceUnreadable);
}

void CAppData::loadData(const CString& name, CByteArray& out, uint32_t containerId, bool reload, bool& sourceUnreadable)
{
    sourceUnreadable = false;
    out.clear();
    if (!isValidItemName(name)) {
        reportRefusedName(ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                        "@zelstr_CAppData_loadData_InvalidItemName Invalid application data item name \"%1\".",
                                        printableName(name)));
        return;
    }

    std::lock_guard<std::recursive_mutex> guard(storeLock);
    initFolders();
    const uint64_t id = itemIdOf(name);
    CTreeMap<uint64_t, CAppDataItem>::Node* cached = cache.find(id);
    if (cached != nullptr && !reload) {
        if (cached->value.containerId == containerId)
            out = cached->value.data;
        return;
    }

    // A reload that cannot read keeps what the process already has, in the format asked for.
    auto keepCached = [&] {
        out.clear();
        if (cached != nullptr && cached->value.containerId == containerId)
            out = cached->value.data;
    };

    if (!readSources(name, id, out, containerId, sourceUnreadable))
        keepCached();
    else if (sourceUnreadable)
        keepCached();
}

CFileStamp CAppData::stampOf(const CString& name) const
{
    if (primaryFolder.isEmpty())
        return CFileStamp();
    const CByteArray native = CSystem::toNativePath(joined(primaryFolder, name));
    return CFileStamp::of(reinterpret_cast<const char*>(native.getData()));
}

bool CAppData::readSources(const CString& name, uint64_t id, CByteArray& out, uint32_t containerId,
                           bool& sourceUnreadable)
{
    sourceUnreadable = false;
    out.clear();
    // Taken before the file is opened: a file replaced in between is then taken for changed
    // once more, never for the one read.
    stamps.findOrInsert(id)->value = stampOf(name);
    CFileReader file;
    CResourceReader resource;
    CInputStream* source = nullptr;
    for (const CString* folder : {&primaryFolder, &preferencesFallbackFolder, &bundleProductFolder}) {
        if (folder->isEmpty())
            continue;
        if (CError* error = file.open(joined(*folder, name), false)) {
            releaseError(error);
            continue;
        }
        source = &file;
        break;
    }
    if (source == nullptr) {
        if (CError* error = resource.open(joined(resourcePrefix, name)))
            releaseError(error);
        else
            source = &resource;
    }
    if (source == nullptr)
        return false;

    // A source that opened but cannot be read ends the search: it is what the user has.
    if (CError* error = source->readCompressedData(out, containerId, kMaxItemBytes)) {
        releaseError(error);
        sourceUnreadable = true;
        out.clear();
    } else {
        CAppDataItem& item = cache.findOrInsert(id)->value;
        item.containerId = containerId;
        item.data = out;
    }
    if (file.isOpen()) {
        if (CError* error = file.close())
            releaseError(error);
    }
    return true;
}

bool CAppData::hasItemChanged(const CString& name)
{
    if (!isValidItemName(name))
        return false;
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    initFolders();
    const uint64_t id = itemIdOf(name);
    const CTreeMap<uint64_t, CFileStamp>::Node* known = stamps.find(id);
    return !(stampOf(name) == (known != nullptr ? known->value : CFileStamp()));
}

CError* CAppData::saveData(const CString& name, const CByteArray& bytes, uint64_t sender, uint32_t containerId)
{
    return store(name, containerId, sender, nullptr, &bytes, nullptr);
}

CError* CAppData::updateData(const CString& name, uint32_t containerId, uint64_t sender, const CItemChange& change,
                             const CLockPatience* patience)
{
    return store(name, containerId, sender, &change, nullptr, patience);
}

CError* CAppData::prepareFolder(const CString& folder, const CString& name)
{
    if (folder.isEmpty())
        return saveError(name, dataPath, CString("no settings folder is known"));
    // Tried again at every save: the user may have mended what stood in the way.
    if (CSystem::folderExists(folder))
        return nullptr;
    errno = 0;
    const bool made = CSystem::makeFolders(folder);
    // A part of the path that exists but is no folder (a file in its place).
    const int reason = errno == EEXIST ? ENOTDIR : errno;
    // Another process may make the folder at the same moment.
    if (made || CSystem::folderExists(folder))
        return nullptr;
    return saveError(name, folder, reasonOf(reason != 0 ? reason : EIO));
}

CError* CAppData::store(const CString& name, uint32_t containerId, uint64_t sender, const CItemChange* change,
                        const CByteArray* given, const CLockPatience* givenPatience)
{
    if (!isValidItemName(name))
        return invalidSaveName(name);

    uint64_t id = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(storeLock);
        initFolders();
        if (CError* error = prepareFolder(primaryFolder, name))
            return error;
        // The lock every process takes on the folder: saves of one user's processes take turns.
        // A file system without locks (some network mounts) or a folder that cannot be opened
        // for reading leaves the save unlocked: it still reads what is stored right before it
        // writes, and the rename keeps readers safe; only two saves at the same instant can
        // then miss each other.
        // A holder that keeps it (stopped, hung) is waited for a bounded time only: this runs
        // on the host's UI thread, and the caller keeps what it meant to save for the next time.
        CFileLock folderLock;
        const CByteArray nativeFolder = CSystem::toNativePath(primaryFolder);
        const char* folderPath = reinterpret_cast<const char*>(nativeFolder.getData());
        const CLockPatience& chosen = givenPatience != nullptr ? *givenPatience : lockPatience;
        CLockPatience closing = chosen;
        int64_t paused = 0;
        const bool isClosing = CClosingScope::isActive();
        if (isClosing) {
            // The time waited is taken from what the close has left: by the steps of a pause
            // of the caller's, else on the monotonic clock.
            closing.limitNanoseconds = std::min(chosen.limitNanoseconds, std::max<int64_t>(closingWaitLeft, 0));
            if (chosen.pause)
                closing.pause = [&](int64_t step) {
                    paused += step;
                    chosen.pause(step);
                };
        }
        const CLockPatience& patience = isClosing ? closing : chosen;
        const int64_t lockStart = isClosing && !chosen.pause ? monotonicNanoseconds() : 0;
        const int locked = folderLock.lock(folderPath, patience);
        if (isClosing)
            closingWaitLeft -= chosen.pause ? paused : monotonicNanoseconds() - lockStart;
        if (locked == EWOULDBLOCK)
            return saveError(name, primaryFolder,
                             patience.limitNanoseconds < 1'000'000'000
                                 ? CString("another program holds its settings lock")
                                 : joined("another program has held its settings lock for more than ",
                                          CString::fromInt64((patience.limitNanoseconds + 999'999'999) / 1'000'000'000),
                                          " s"));
        // What saves killed inside their write left behind; only with the lock held, when no
        // writer of this folder that takes turns is inside its write.
        CSafeWrite::removeStaleTemporaries(folderPath, int64_t(::time(nullptr)), kStaleTemporarySeconds);
        id = itemIdOf(name);
        CByteArray changed;
        const CByteArray* bytes = given;
        takenPending.clear();
        if (change != nullptr) {
            bool unreadable = false;
            readSources(name, id, changed, containerId, unreadable);
            if (CError* error = (*change)(changed, unreadable)) {
                takenPending.clear();
                return error;
            }
            bytes = &changed;
        }
        CError* error = refuseOversized(name, primaryFolder, *bytes);
        if (error == nullptr)
            error = writeItemFile(primaryFolder, name, *bytes, containerId);
        if (error != nullptr) {
            takenPending.clear();
            return error;
        }
        // What the copies held is stored now: only then do they go.
        for (const CString& file : takenPending) {
            const CByteArray native = CSystem::toNativePath(joined(primaryFolder, file));
            ::unlink(reinterpret_cast<const char*>(native.getData()));
        }
        takenPending.clear();
        stamps.findOrInsert(id)->value = stampOf(name);
        CAppDataItem& item = cache.findOrInsert(id)->value;
        item.containerId = containerId;
        item.data = *bytes;
    }
    // Listeners may load items of this store from onUpdate, on this thread or through others.
    const CAppDataUpdate record{sender, id};
    notify(&record);
    return nullptr;
}

bool CAppData::hasItemFile(const CString& name)
{
    if (!isValidItemName(name))
        return false;
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    initFolders();
    return !primaryFolder.isEmpty() && CSystem::fileExists(joined(primaryFolder, name));
}

bool CAppData::keepAside(const CString& name, const CString& suffix, CString& asideName)
{
    if (!isValidItemName(name) || !isValidItemName(CString::concat(name, suffix)))
        return false;
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    initFolders();
    if (primaryFolder.isEmpty() || !CSystem::fileExists(joined(primaryFolder, name)))
        return false;
    CString candidate = CString::concat(name, suffix);
    for (int32_t n = 2; CSystem::fileExists(joined(primaryFolder, candidate)); ++n) {
        if (n > 1000)
            return false;
        candidate = joined(name, suffix, "-", CString::fromInt(n));
    }
    if (!CSystem::renameFile(joined(primaryFolder, name), joined(primaryFolder, candidate)))
        return false;
    // Whatever the process cached under the new name is no longer what its file holds.
    cache.removeKey(itemIdOf(candidate));
    asideName = candidate;
    return true;
}

CError* CAppData::savePending(const CString& name, const CByteArray& bytes, uint32_t containerId, CString* pendingFile)
{
    if (!isValidItemName(name))
        return invalidSaveName(name);
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    initFolders();
    if (CError* error = refuseOversized(name, primaryFolder, bytes))
        return error;
    if (CError* error = prepareFolder(primaryFolder, name))
        return error;
    // No lock: the copy is written where the lock is held by another.
    return writePending(primaryFolder, name, bytes, containerId, pendingFile);
}

CError* CAppData::writePending(const CString& folder, const CString& name, const CByteArray& bytes,
                               uint32_t containerId, CString* pendingFile)
{
    // A name no file has, of a random number: no two writers, of this process or another, ever
    // write the same copy.
    for (int attempt = 0; attempt < 64; ++attempt) {
        static const char digits[] = "0123456789abcdef";
        const uint64_t number = pendingNumber();
        char hex[kPendingDigits + 1];
        for (int i = 0; i < kPendingDigits; ++i)
            hex[i] = digits[(number >> (60 - 4 * i)) & 15];
        hex[kPendingDigits] = 0;
        const CString file = joined(name, kPendingInfix, hex);
        if (CSystem::fileExists(joined(folder, file)))
            continue;
        if (CError* error = writeItemFile(folder, file, bytes, containerId))
            return error;
        if (pendingFile != nullptr)
            *pendingFile = file;
        return nullptr;
    }
    return saveError(name, folder, reasonOf(EEXIST));
}

CError* CAppData::saveSpare(const CString& name, const CByteArray& bytes, uint32_t containerId, CString* spareFile)
{
    if (!isValidItemName(name))
        return invalidSaveName(name);
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    initFolders();
    if (spareFolder.isEmpty())
        return saveError(name, dataPath, CString("no folder for spare copies is known"));
    if (CError* error = refuseOversized(name, spareFolder, bytes))
        return error;
    if (CError* error = prepareFolder(spareFolder, name))
        return error;
    CString file;
    if (CError* error = writePending(spareFolder, name, bytes, containerId, &file))
        return error;
    if (spareFile != nullptr)
        *spareFile = joined(spareFolder, file);
    return nullptr;
}

bool CAppData::moveSpare(const CString& name, uint32_t containerId)
{
    if (!isValidItemName(name))
        return false;
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    initFolders();
    bool waiting = false;
    for (const CString& file : pendingFiles(spareFolder, name)) {
        const CString path = joined(spareFolder, file);
        CFileReader reader;
        CByteArray bytes;
        CError* error = reader.open(path, false);
        if (error == nullptr)
            error = reader.readCompressedData(bytes, containerId, kMaxItemBytes);
        if (reader.isOpen()) {
            if (CError* closeError = reader.close())
                releaseError(closeError);
        }
        if (error != nullptr) {
            releaseError(error);
            // Damaged: kept as it is, aside, where no move takes it again.
            if (CSystem::fileExists(path) && !CSystem::renameFile(path, joined(path, "-unreadable")))
                waiting = true;
            continue;
        }
        // Written beside the item first: the spare copy goes only once the pending one is there.
        if (CError* saved = savePending(name, bytes, containerId)) {
            releaseError(saved);
            waiting = true;
            continue;
        }
        const CByteArray native = CSystem::toNativePath(path);
        ::unlink(reinterpret_cast<const char*>(native.getData()));
    }
    return waiting;
}

bool CAppData::hasSpare(const CString& name)
{
    return !copiesIn(spareFolder, name).empty();
}

std::vector<CString> CAppData::pendingFiles(const CString& folder, const CString& name)
{
    std::vector<CString> files;
    if (folder.isEmpty())
        return files;
    const CByteArray nativeFolder = CSystem::toNativePath(folder);
    DIR* dir = ::opendir(reinterpret_cast<const char*>(nativeFolder.getData()));
    if (dir == nullptr)
        return files;
    const CByteArray nativeName = CSystem::toNativePath(joined(name, kPendingInfix));
    const std::string prefix(reinterpret_cast<const char*>(nativeName.getData()));
    std::vector<std::pair<std::pair<int64_t, int64_t>, std::string>> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName(entry->d_name);
        if (entryName.size() != prefix.size() + kPendingDigits || entryName.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (entryName.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos)
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        found.push_back({{int64_t(info.st_mtim.tv_sec), int64_t(info.st_mtim.tv_nsec)}, entryName});
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    for (const auto& f : found) {
        CString file;
        file.assignUtf8Bytes(f.second.data(), int32_t(f.second.size()));
        files.push_back(file);
    }
    return files;
}

bool CAppData::hasPending(const CString& name)
{
    return !pendingCopies(name).empty();
}

std::vector<CString> CAppData::pendingCopies(const CString& name)
{
    return copiesIn(primaryFolder, name);
}

std::vector<CString> CAppData::copiesIn(const CString& folder, const CString& name)
{
    if (!isValidItemName(name))
        return {};
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    initFolders();
    // Read after initFolders: the folder's name is set there.
    return pendingFiles(folder, name);
}

std::vector<std::pair<CString, CFileStamp>> CAppData::pendingStamps(const CString& name)
{
    std::vector<std::pair<CString, CFileStamp>> stamps;
    if (!isValidItemName(name))
        return stamps;
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    initFolders();
    for (const CString& file : pendingFiles(primaryFolder, name))
        stamps.emplace_back(file, stampOf(file));
    return stamps;
}

void CAppData::readPending(const CString& name, uint32_t containerId, std::vector<CAppDataPending>& out,
                           std::vector<CString>* setAside)
{
    out.clear();
    if (!isValidItemName(name))
        return;
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    initFolders();
    for (const CString& file : pendingFiles(primaryFolder, name)) {
        CFileReader reader;
        CAppDataPending pending;
        pending.file = file;
        CError* error = reader.open(joined(primaryFolder, file), false);
        if (error == nullptr)
            error = reader.readCompressedData(pending.data, containerId, kMaxItemBytes);
        if (reader.isOpen()) {
            if (CError* closeError = reader.close())
                releaseError(closeError);
        }
        if (error == nullptr) {
            out.push_back(std::move(pending));
            continue;
        }
        releaseError(error);
        // Gone meanwhile (stored by another), or damaged: a damaged copy is kept as it is, aside.
        if (CSystem::fileExists(joined(primaryFolder, file))) {
            CString aside;
            if (keepAside(file, CString("-unreadable"), aside) && setAside != nullptr)
                setAside->push_back(aside);
        }
    }
}

void CAppData::takePending(const CString& file)
{
    std::lock_guard<std::recursive_mutex> guard(storeLock);
    takenPending.push_back(file);
}

CError* CAppData::writeItemFile(const CString& folder, const CString& name, const CByteArray& bytes, uint32_t containerId)
{
    // The old file is replaced only by a complete, flushed new one: a failed write leaves it as
    // it was. An item the user made a symbolic link is written where the link leads; what is no
    // regular file there (a device, a pipe, a folder) is never replaced, and the save refused.
    const CByteArray native = CSystem::toNativePath(joined(folder, name));
    CSafeWrite::Plan plan = CSafeWrite::plan(reinterpret_cast<const char*>(native.getData()), false);
    CString target;
    target.assignUtf8Bytes(plan.target.data(), int32_t(plan.target.size()));
    int32_t slash = target.length() - 1;
    while (slash >= 0 && target.charAt(slash) != '/')
        --slash;
    const CString where = plan.target.empty() ? folder : target.mid(0, slash + 1);
    if (plan.kind != CSafeWrite::Kind::replace)
        return saveError(name, where, CString(CSafeWrite::reasonOf(plan.error).c_str()));
    // A temporary no one else made: nothing put at its name is written through.
    const int fd = CSafeWrite::createTemporary(plan);
    if (fd < 0)
        return saveError(name, where, reasonOf(errno));
    CString temporary;
    temporary.assignUtf8Bytes(plan.temporary.data(), int32_t(plan.temporary.size()));
    CFileWriter writer;
    CError* error = writer.adopt(fd, temporary);
    if (error == nullptr)
        error = writer.writeCompressedData(bytes, containerId);
    if (error == nullptr)
        error = writer.flush();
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
        return saveError(name, where, reasonOf(reason));
    }
    if (const int reason = CSafeWrite::replace(plan); reason != 0)
        return saveError(name, where, CString(CSafeWrite::reasonOf(reason).c_str()));
    return nullptr;
}

} // namespace zel
