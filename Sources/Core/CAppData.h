#pragma once

#include <cstdint>
#include <mutex>

#include "Core/CByteArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateNotifier.h"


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

// A store of named application data items shared by every instance in the process. Each item
// is one file (folder + item name) holding a zlib container whose identifier says what the
// item holds; items never saved come from the embedded resource prefix + item name. Every item
// read or written is cached, and every successful save is announced to the item's listeners
// (CUpdateNotifier, update id = item id) after the store's lock is released.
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
    // link), caches them, then announces {sender, item id}. A save that fails returns an error
    // naming the folder and the reason, keeps the old file byte for byte and the cache as they
    // were, leaves no temporary file and announces nothing. A store whose folder cannot be
    // made never writes; each save returns why.
    CError* saveData(const CString& name, const CByteArray& bytes, uint64_t sender, uint32_t containerId);

    static bool isValidItemName(const CString& name);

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

    const CString& getDataPath() const noexcept { return dataPath; }
    const CString& getProductPath() const noexcept { return productPath; }
    const CString& getResourcePrefix() const noexcept { return resourcePrefix; }
    // The folders as decided on first use (empty before).
    CString getPrimaryFolder();
    CString getPreferencesFallbackFolder();
    CString getBundleProductFolder();

protected:
    // The text with "/" appended: one level of the settings' folder path.
    static CString withSlash(const CString& text) { return CString::concat(text, "/"); }
    CAppData(const CString& dataPath, const CString& productPath, const char* resourcePrefix);

private:
    // Decides the folders once; false when there is no folder to write to.
    bool initFolders();
    // Assigns the next id to a new name. Lock held.
    uint64_t itemIdOf(const CString& name);
    // Writes the container through a temporary file. Lock held.
    CError* writeItemFile(const CString& name, const CByteArray& bytes, uint32_t containerId);

    CString dataPath;
    CString productPath;
    CString resourcePrefix;
    CString primaryFolder;
    CString preferencesFallbackFolder;
    CString bundleProductFolder;
    CString bundleFolderOverride;
    bool hasBundleFolderOverride = false;
    bool foldersInitialised = false;
    bool folderCreationTried = false;
    bool folderUsable = false;
    // Why the folder could not be made (a system error number; 0: no folder is known at all).
    int folderError = 0;

    // Guards every field of the store; never held while notifying.
    std::recursive_mutex storeLock;
    uint64_t lastItemId = 0;
    CTreeMap<CString, uint64_t> itemIds;
    CTreeMap<uint64_t, CAppDataItem> cache;
};

} // namespace zel
