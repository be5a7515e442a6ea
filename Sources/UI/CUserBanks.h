#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioPresetBank.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Platform/CFileStamp.h"

namespace zel {

class CAppData;
class CByteArray;
struct CLockPatience;
class CError;

// The user banks of a preset manager window and the application data item that every window
// of the process shares for them: a container 'alst' holding a u32 bank count and that many
// bank streams. Bank k of the list is paragraph k + 2 of the window's bank list, after
// "Session Bank" and "Factory ROM".
//
// Windows of other processes change the same item. The banks in memory are the stored ones as
// last read or written (the base) plus this window's edits since; a save applies those edits to
// the item as stored at that moment (CAppData::updateData, CListMerge: banks added, removed or
// changed; presets of one bank that both sides changed are merged the same way), so that no
// window writes over what another stored after it read.
//
// Every bank and preset carries an identity (CAudioItemIdentity) that the item keeps whatever
// is done to it and to the others, so that a window finds what the user chose by it: items of
// an item stored by an earlier version get theirs when first read, and keep them when stored.
//
// A stored item that does not read whole changes nothing in memory; the next save first moves
// it aside (item + "-unreadable", "-unreadable-2", ...), so that no edit ever writes over what
// the user had. A damaged identity is the one exception: the item reads without it (that bank
// or preset gets an identity anew), and the next save moves the file as it was aside the same
// way before it stores the banks whole again. A save that fails keeps the edits in memory: they go with the next save that
// succeeds.
class CUserBanks {
public:
    CUserBanks() = default;
    CUserBanks(const CUserBanks&) = delete;
    CUserBanks& operator=(const CUserBanks&) = delete;

    // The item: in the maker-wide store when global, else in the product's; an empty name
    // keeps the banks in memory only.
    void setItem(bool global, const CString& itemName);
    const CString& getItemName() const noexcept { return itemName; }
    // The store of the item; null without one.
    CAppData* getStore() const;

    // Takes the item's content when it reads whole: the banks become the stored ones, with the
    // edits of pending copies applied as the next save stores them, and this window's unsaved
    // edits applied to them. Nothing stored (no item, no default, empty)
    // changes nothing and succeeds; content that does not read whole changes nothing and
    // fails. With reload the item's file is read again.
    CError* load(bool reload);
    // Applies this window's edits to the item as stored now and stores the result, sender
    // announced to its listeners; the banks become what was stored. A bank that does not
    // serialise ends the save with nothing stored. When the store fails (its error names the
    // folder and the reason), the banks and the edits stay as they were, for the next save.
    // A list that would be stored past CAppData::kMaxItemBytes, which no read would take, is
    // refused so, saying its size and what to do.
    // With patience given, the settings lock is waited for as that says (see CAppData::updateData).
    CError* save(uint64_t sender, const CLockPatience* patience = nullptr);
    // Whether the banks hold edits that no save has stored yet.
    bool hasUnsavedEdits() const;
    // Keeps this window's edits that no save stored as a pending copy beside the item
    // (CAppData::savePending), without the settings lock: the banks as last read or written and
    // the banks now. Every save of any window, of any process, applies the pending copies to
    // what it stores, as if their window had saved then. pendingFile receives the copy's name.
    // Once kept, the edits are the copy's: the banks hold no unsaved edits, and show the copy's
    // as load does. Edits the last save refused as too large are not kept (every save would
    // refuse them again): the same refusal is returned. A copy past CAppData::kMaxItemBytes is
    // refused by the store.
    CError* keepPending(CString* pendingFile = nullptr);
    // Whether pending copies of the item wait to be stored.
    bool hasPendingCopies() const;
    // Whether the item's pending copies are others than the last load showed (or this window
    // kept since): another window kept one, or a save stored them.
    bool havePendingCopiesChanged() const;
    // Where user bank k of the list before the last load or save is now; -1 when it is gone or
    // changed (a window follows its selection with it).
    int32_t movedIndex(int32_t k) const noexcept
    {
        return k >= 0 && size_t(k) < moved.size() ? moved[size_t(k)] : -1;
    }
    // What the last save moved aside (the item, pending copies that did not read), as a notice
    // for the user naming the files it was kept as; null when nothing was. Once: the notice is
    // handed over.
    CError* takeSetAsideNotice();
    // Whether the last load found the item unreadable (and no save has moved it aside yet).
    bool isStoredItemUnreadable() const noexcept { return storedItemUnreadable; }
    // Whether the last load found a damaged identity in the item, read without it (and no save
    // has moved the item aside and stored it whole yet).
    bool isStoredItemDamaged() const noexcept { return storedItemDamaged; }

    // The bank list format. With damagedIdentity given, a damaged stored identity is dropped
    // (CAudioPresetBank::read) and damagedIdentity set: the list reads with everything else.
    static CError* readList(const CByteArray& bytes, CPtrArray<CAudioPresetBank>& banks, bool* damagedIdentity = nullptr);
    static CError* writeList(const CPtrArray<CAudioPresetBank>& banks, CByteArray& bytes);

    // Edits, by bank list paragraph (selected: the list's selected paragraph). Each returns
    // whether it changed something; the caller saves.
    // A new bank with the name: with insert, before the selected user bank (first while a
    // paragraph below 3 is selected), else last. Returns its paragraph.
    int32_t addBank(int32_t selected, bool insert, const CString& name);
    bool deleteBank(int32_t paragraph);
    bool renameBank(int32_t paragraph, const CString& name);
    // The bank's presets in ascending order of their lowered names.
    bool sortBank(int32_t paragraph);

    int32_t getCount() const noexcept { return banks.getCount(); }
    // User bank k, or null.
    CAudioPresetBank* getBank(int32_t k) const noexcept
    {
        return k >= 0 && k < banks.getCount() ? banks[k] : nullptr;
    }
    const CPtrArray<CAudioPresetBank>& getBanks() const noexcept { return banks; }
    // A new empty bank at index k (clamped to the list).
    CAudioPresetBank* insertBank(int32_t k);

    static constexpr const char* unreadableSuffix = "-unreadable";
    // The container of a pending copy: the base list's size (u32), the base list, the edited list.
    static constexpr uint32_t pendingContainerId = 0x70736c61;

    // Gives each bank and preset of the list that has no identity, or one an item before it
    // holds, an identity of its own: derived from the stored bytes it was read from when given
    // (every process that reads the same bytes gives the same), else random. A bank without
    // presets stores no identity, so each read gives it one from the bytes.
    static void giveIdentities(CPtrArray<CAudioPresetBank>& list, const CByteArray* stored);
    // The bank list stored in `store` under itemName (read again from its file when `fresh`),
    // whole or not at all, its items given identities, with the edits of pending copies applied
    // as the next save will store them; `stored` tells whether there is anything. An error is
    // the reader's, without the item's name. The copies are merged once for what is stored and
    // what they are: a reader after that takes the list that made (copies that do not read are
    // set aside by the first, and said on the console).
    static CError* readStored(CAppData& store, const CString& itemName, bool fresh,
                              CPtrArray<CAudioPresetBank>& read, bool& stored);
    // giveIdentities for the banks in memory: items made since the last store get theirs.
    void identifyNewItems() { giveIdentities(banks, nullptr); }
    // User bank k with that identity; -1 when none has it.
    int32_t findBank(const CAudioItemIdentity& id) const noexcept;

    // The bytes of each bank; false when one does not serialise.
    static bool bankStreams(const CPtrArray<CAudioPresetBank>& list, std::vector<std::string>& out);
    // One bank of two that changed the same base bank: the name as changed (ours first), the
    // presets merged. False when one of them does not read.
    static bool combineBanks(const std::string& base, const std::string& ours, const std::string& theirs,
                             std::string& merged);

private:
    static void copyList(const CPtrArray<CAudioPresetBank>& from, CPtrArray<CAudioPresetBank>& to);
    // Items of the list without an identity (read from a list that stored none for them, or a
    // bank without presets) take the one of the earlier list's item of the same name and place
    // among equal names, a preset within the bank of its own identity; one already taken stays
    // without. With emptyOnly, banks without presets alone, whose identity no stream holds: a
    // list just read from stored bytes keeps every other identity as the bytes give it
    // (giveIdentities), the same in every window and every save that reads them, so that what a
    // save finds stored is, item for item, what the window's lists showed of it.
    static void carryIdentities(CPtrArray<CAudioPresetBank>& list, const CPtrArray<CAudioPresetBank>& earlier,
                                bool emptyOnly = false);
    // Applies the item's pending copies to merged (streams in result); with take, for the
    // running update to store and remove. setAside receives where copies that do not read
    // went (their full paths).
    static void applyPending(CAppData& store, const CString& itemName, CPtrArray<CAudioPresetBank>& merged,
                             std::vector<std::string>& result, bool take, std::vector<CString>& setAside);
    // The refusal of banks that would take that many bytes stored: more than a read takes.
    static CError* tooLargeError(const CString& itemName, int64_t bytes);
    // The notice for the user that pending copies were kept aside, at those paths; null for none.
    static CError* pendingAsideNotice(const CString& itemName, const std::vector<CString>& paths);
    // The banks of the streams; false (out unchanged) when one does not read.
    static bool banksOf(const std::vector<std::string>& streams, CPtrArray<CAudioPresetBank>& out);

    CPtrArray<CAudioPresetBank> banks;
    // Takes the banks of the streams and notes where the banks before went.
    void takeBanks(CPtrArray<CAudioPresetBank>& next);

    // The banks as last read from or written to the item, and the same as banks (with the
    // identities of banks without presets, which their streams do not hold).
    std::vector<std::string> base;
    CPtrArray<CAudioPresetBank> baseBanks;
    // What the item itself held then, without the pending copies' edits, and the same as banks
    // with the identities given then: where the banks without presets of the next read of the
    // item take theirs from (never from the lists with the copies' edits, whose places differ).
    std::vector<std::string> storedBase;
    CPtrArray<CAudioPresetBank> storedBanks;
    // The pending copies the banks show.
    std::vector<CString> pendingSeen;
    std::vector<int> moved;
    CString setAsidePath;
    // Where the last save's pending copies that did not read went.
    std::vector<CString> pendingSetAside;
    CString itemName;
    bool global = false;
    bool storedItemUnreadable = false;
    bool storedItemDamaged = false;
    // What the last save set aside held a damaged identity, not unreadable banks.
    bool setAsideDamaged = false;
    // The size of the list the last save refused as too large to be read back; 0 when it was not.
    int64_t refusedSize = 0;
    // What that save stored beside: this window's edits (a hash of their streams) and the pending
    // copies as they were.
    uint64_t refusedEdits = 0;
    std::vector<std::pair<CString, CFileStamp>> refusedBeside;
};

} // namespace zel
