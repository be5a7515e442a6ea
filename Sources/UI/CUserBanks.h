#pragma once

#include <cstdint>

#include "Audio/CAudioPresetBank.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

class CAppData;
class CByteArray;
class CError;

// The user banks of a preset manager window and the application data item that every window
// of the process shares for them: a container 'alst' holding a u32 bank count and that many
// bank streams. Bank k of the list is paragraph k + 2 of the window's bank list, after
// "Session Bank" and "Factory ROM".
//
// A stored item that does not read whole changes nothing in memory; while it is unreadable,
// the next save first moves it aside (item + "-unreadable", "-unreadable-2", ...), so that no
// edit ever writes over what the user had. A save that fails takes the banks back to what is
// stored, so that an edit the store refused never shows, nor reaches a later save.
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

    // Replaces the banks by the item's content when it reads whole. Nothing stored (no item,
    // no default, empty) changes nothing and succeeds; content that does not read whole
    // changes nothing and fails. With reload the item's file is read again.
    CError* load(bool reload);
    // Writes every bank into the item, sender announced to its listeners. A bank that does not
    // serialise ends the save with nothing stored. When the store fails (its error names the
    // folder and the reason), the banks become the stored ones again.
    CError* save(uint64_t sender);
    // What the last save moved aside, as a notice for the user naming the file it was kept as;
    // null when nothing was. Once: the notice is handed over.
    CError* takeSetAsideNotice();
    // Whether the last load found the item unreadable (and no save has moved it aside yet).
    bool isStoredItemUnreadable() const noexcept { return storedItemUnreadable; }

    // The bank list format.
    static CError* readList(const CByteArray& bytes, CPtrArray<CAudioPresetBank>& banks);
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

private:
    // The banks as the store holds them; none when it holds nothing that reads.
    void restoreStored(CAppData* store);

    CPtrArray<CAudioPresetBank> banks;
    CString setAsidePath;
    CString itemName;
    bool global = false;
    bool storedItemUnreadable = false;
};

} // namespace zel
