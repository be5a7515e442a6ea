#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/CFileLock.h"
#include "Platform/CFileStamp.h"


namespace zel {

class CError;

// The record a store announces after every successful save of an item.
struct CAppDataUpdate {
    uint64_t sender; // by convention the saving object
    uint64_t itemId;
};

// One cached item: the container identifier it was read or written with and its bytes.
struct CAppDataItem {
    uint32_t containerId = 0;
    CByteArray data;
};

// A change of an item that could not be stored, kept in a file of its own beside the item.
struct CAppDataPending {
    CString file;
    CByteArray data;
};

// A store of named application data items shared by every instance in the process. Each item
// is one file (folder + item name) holding a zlib container whose identifier says what the
// item holds; items never saved come from the embedded resource prefix + item name. Every item
// read or written is cached, and every successful save is announced to the item's listeners
// (CUpdateNotifier, update id = item id) after the store's lock is released.
//
// Several processes of one user (hosts that run plug-ins apart, two hosts) share the files.
// Every save takes an advisory lock on the item's folder, so that saves of all processes take
// turns; an item that several of them change piecemeal is changed with updateData, which applies
// the change to what is stored now, never to what this process read before. Files are replaced
// by a rename, so that a reader never sees half a file.
//
// Where the files live is decided on first use: in "<vendor> Settings" beside the plug-in
// bundle when that folder exists (then the user's folder is read as a fallback), otherwise in
// the user's settings folder; the store's data path follows in both.
//
// Item names reach the file system, so names that are empty or contain "/", "\", "..", NUL or
// a control character are refused: loads give nothing and report it on the console, saves
// return it as their error.
class CAppData : public CUpdateNotifier {
public:
    // The most an item or a pending copy may inflate to. The largest items are user bank lists:
    // a preset weighs 1 to 2 kB, the factory bank of 9 presets 15 kB, so this holds tens of
    // thousands of presets. Whatever claims more is damage or a planted file, refused from its
    // container's header before anything is inflated: it reads as unreadable. A save or a copy
    // of more is refused before anything is written, so that whatever is stored reads back.
    static constexpr int32_t kMaxItemBytes = 64 << 20;
    // A size as the user is told it: megabytes of 2^20 bytes with one decimal, rounded up, so
    // that a size past kMaxItemBytes never reads as the bound itself.
    static CString megabytes(int64_t bytes);

    ~CAppData() override;

    // The key is a pointer to the item name, as given by keyOf; the item's id, assigned on
    // first use of the name (1, 2, 3, ...); 0 for a refused name.
    uint64_t getUpdateId(uint64_t key) override;
    static uint64_t keyOf(const CString& name) noexcept
    {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&name));
    }

    // The item's bytes when a container with containerId can be had, else empty. Without
    // reload a cached item is returned as cached (empty when cached under another identifier);
    // otherwise the first source that opens is read: the primary folder, the user's folder
    // when the primary one is beside the bundle, the bundle's product folder, the embedded
    // default. When reloading fails, the cached bytes are the answer.
    void loadData(const CString& name, CByteArray& out, uint32_t containerId, bool reload);
    // The same; sourceUnreadable tells whether a file or resource was found that could not be
    // read (what came back is then the cached copy, if any).
    void loadData(const CString& name, CByteArray& out, uint32_t containerId, bool reload, bool& sourceUnreadable);

    // Writes the bytes to a temporary file beside the item's file, flushes it and renames it
    // over the item's file (through a symbolic link to the file the link names, which keeps the
    // link), caches them, then announces {sender, item id}. Only a regular file, or none, is
    // replaced: an item that is (or leads to) a folder, a device or a pipe is not saved, nor
    // bytes past kMaxItemBytes, which no read would take. A save
    // that fails returns an error naming the folder and the reason, keeps the old file byte for
    // byte and the cache as they were, leaves no temporary file and announces nothing. A folder
    // that is missing is made at each save until that succeeds; while it cannot be, each save
    // returns why. A folder lock that another process keeps beyond the store's lock patience
    // fails the save with that reason. Each save removes the temporary files that saves of
    // processes no longer running left in the folder (CSafeWrite::removeStaleTemporaries).
    CError* saveData(const CString& name, const CByteArray& bytes, uint64_t sender, uint32_t containerId);

    // Receives the item as stored now (empty when nothing is) and whether a source was found
    // that could not be read; leaves in bytes what is to be stored, or returns an error, which
    // ends the update with nothing stored.
    using CItemChange = std::function<CError*(CByteArray& bytes, bool unreadable)>;
    // Reads the item again from its sources (never from the cache) while holding the folder
    // lock, lets change turn it into the new content and saves that as saveData does before
    // the lock goes, so that what other processes stored in the meantime is kept. change runs
    // under the store's locks: it may use this store (keepAside), not another store of the
    // same folder.
    // With patience given, the folder lock is waited for as that says instead of the store's
    // (a limit of 0 tries it once: a save tried again on a timer never stops the UI thread).
    CError* updateData(const CString& name, uint32_t containerId, uint64_t sender, const CItemChange& change,
                       const CLockPatience* patience = nullptr);

    // Whether the item's file in the primary folder is another than the one this store last
    // read or wrote: another process saved it (or moved it away, or made it) since.
    bool hasItemChanged(const CString& name);

    static bool isValidItemName(const CString& name);

    // While one lives on a thread (the outermost of nested ones), the saves of every store on
    // that thread share one short wait for folder locks, kClosingWaitNanoseconds in all, in place
    // of each waiting the store's patience: a close (of a window, of the editor) that stores
    // several items waits for another program that holds the lock a moment only, as a save of
    // another process does, and never long for one that keeps it. Saves on other threads keep
    // their patience.
    class CClosingScope {
    public:
        CClosingScope() noexcept;
        ~CClosingScope();
        CClosingScope(const CClosingScope&) = delete;
        CClosingScope& operator=(const CClosingScope&) = delete;
        static bool isActive() noexcept;
        // How many are nested on this thread: 1 in a close of its own, more inside a larger one.
        static int depth() noexcept;
    };
    static constexpr int64_t kClosingWaitNanoseconds = 250'000'000;

    // Pending copies: what a caller could not store (the folder lock held by another program at
    // a close) kept beside the item, for a later update to apply. Each copy is a file of its own,
    // name + "-pending-" + 16 hex digits, written without the folder lock through an exclusive
    // temporary and renamed into place under a name no other writer takes, so that two processes
    // never write over each other's copy; only an update that has stored what a copy held
    // removes it, under the lock. The bytes are the caller's, in a container of containerId;
    // past kMaxItemBytes they are refused, as a save's are.
    // pendingFile receives the file's name.
    CError* savePending(const CString& name, const CByteArray& bytes, uint32_t containerId, CString* pendingFile = nullptr);
    // The item's pending copies that read, oldest first. One that does not read is renamed
    // aside (file + "-unreadable"), where no update takes it for a copy again; setAside, when
    // given, receives the names it was kept as.
    void readPending(const CString& name, uint32_t containerId, std::vector<CAppDataPending>& out,
                     std::vector<CString>* setAside = nullptr);
    // The item's pending copies as they are now (name and file stamp, oldest first): equal
    // answers mean that the copies hold what they held, without reading them.
    std::vector<std::pair<CString, CFileStamp>> pendingStamps(const CString& name);
    // Whether the item has pending copies (read or not).
    bool hasPending(const CString& name);
    // The file names of the item's pending copies, oldest first (read or not).
    std::vector<CString> pendingCopies(const CString& name);
    // Inside the change of an updateData: what the copy held is part of what the update stores;
    // the copy is removed once that is stored (and kept when the update fails).
    void takePending(const CString& file);

    // Spare copies: pending copies the settings folder could not take (its disk full), written
    // as they would have been there, in the spare folder (the user's state folder, often on
    // another disk), so that they outlive the process. spareFile receives the file's path.
    CError* saveSpare(const CString& name, const CByteArray& bytes, uint32_t containerId, CString* spareFile = nullptr);
    // Writes the item's spare copies beside the item as pending copies, each removed once it is
    // there; one that does not read is renamed aside (file + "-unreadable"). True when spare
    // copies still wait (no room yet).
    bool moveSpare(const CString& name, uint32_t containerId);
    // Whether the item has spare copies (read or not).
    bool hasSpare(const CString& name);

    // Whether the item has a file of its own in the primary folder (readable or not).
    bool hasItemFile(const CString& name);
    // Renames the item's file in the primary folder to the first free name of name + suffix,
    // name + suffix + "-2", name + suffix + "-3", ..., so that a save cannot replace what could
    // not be read. False (nothing moved) without a file or when the rename fails; asideName
    // receives the name taken.
    bool keepAside(const CString& name, const CString& suffix, CString& asideName);

    // The folder this store takes for the bundle folder in place of the system's
    // (CSystem::getBundleFolder); only before the store's first use.
    void setBundleFolder(const CString& folder);

    // How long a save waits for the folder lock another process holds (a few seconds unless
    // set); tests pass their own pause.
    void setLockPatience(const CLockPatience& patience);

    const CString& getDataPath() const noexcept { return dataPath; }
    const CString& getProductPath() const noexcept { return productPath; }
    const CString& getResourcePrefix() const noexcept { return resourcePrefix; }
    // The folders as decided on first use (empty before).
    CString getPrimaryFolder();
    CString getPreferencesFallbackFolder();
    CString getBundleProductFolder();
    // Where spare copies are kept; empty without one (no state folder, or the same folder).
    CString getSpareFolder();

protected:
    // The text with "/" appended: one level of the settings' folder path.
    static CString withSlash(const CString& text) { return CString::concat(text, "/"); }
    CAppData(const CString& dataPath, const CString& productPath, const char* resourcePrefix);

private:
    // Decides the folders once; false when there is no folder to write to.
    bool initFolders();
    // Makes the folder (the primary or the spare one) when it is missing; the error says why it
    // cannot be. Lock held.
    CError* prepareFolder(const CString& folder, const CString& name);
    // Saves given bytes, or what change makes of the stored item, under the folder lock.
    CError* store(const CString& name, uint32_t containerId, uint64_t sender, const CItemChange* change,
                  const CByteArray* given, const CLockPatience* patience);
    // Reads the first source that opens (see loadData) without the cache; false when none
    // opens. Records the primary file's stamp. Lock held.
    bool readSources(const CString& name, uint64_t id, CByteArray& out, uint32_t containerId, bool& sourceUnreadable);
    // The primary folder's file of the item as it is now. Lock held.
    CFileStamp stampOf(const CString& name) const;
    // Assigns the next id to a new name. Lock held.
    uint64_t itemIdOf(const CString& name);
    // Writes the container through a temporary file in the folder. Lock held.
    CError* writeItemFile(const CString& folder, const CString& name, const CByteArray& bytes, uint32_t containerId);
    // Writes a pending copy in the folder under a name no file has. Lock held.
    CError* writePending(const CString& folder, const CString& name, const CByteArray& bytes, uint32_t containerId,
                         CString* pendingFile);
    // The item's pending copies' file names in the folder, oldest first. Lock held.
    std::vector<CString> pendingFiles(const CString& folder, const CString& name);
    // The pending copies of an item in one of the folders (a member, read once the folders are
    // set up), under the store's lock.
    std::vector<CString> copiesIn(const CString& folder, const CString& name);

    CString dataPath;
    CString productPath;
    CString resourcePrefix;
    CString primaryFolder;
    CString preferencesFallbackFolder;
    CString bundleProductFolder;
    CString spareFolder;
    CString bundleFolderOverride;
    bool hasBundleFolderOverride = false;
    bool foldersInitialised = false;
    CLockPatience lockPatience;

    // Guards every field of the store; never held while notifying.
    std::recursive_mutex storeLock;
    uint64_t lastItemId = 0;
    CTreeMap<CString, uint64_t> itemIds;
    CTreeMap<uint64_t, CAppDataItem> cache;
    // By item id: the primary file as this store last read or wrote it.
    CTreeMap<uint64_t, CFileStamp> stamps;
    // The pending copies the running update took in.
    std::vector<CString> takenPending;
};

} // namespace zel
