#pragma once

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPresetBank.h"
#include "Audio/CParamInterfaceRegistryListener.h"
#include "UI/CSharedBanksListener.h"
#include "Core/CTarget.h"
#include "UI/CDynListObject.h"

namespace zel {

class CAppData;
class CDynListPresets;


// The dynamic list behind the preset popup (tag "ui:dynlist-presets"): the session bank and the
// factory bank of the registry named by "param-registry", and the user banks every instance
// shares in the application data item "store-name". List 0 holds "Session Bank", "Factory ROM"
// and the shared banks; list 1 the programs, list 2 the factory presets, list 3 + k the presets
// of shared bank k. Without "is-show-banks" one flat list 0 holds the first shared bank and,
// after a separator, the first bank of "store-name-user". "activate-preset" with "list-id" and
// "index" activates the chosen preset. A bank item that does not read whole changes nothing.
//
// A preset row stands for its preset by identity, not its place: the choice's parameters carry
// "selected-identity" (with "selected-name" and "selected-bank" for the message), and while the
// opener's popup is open ("hold-rows" until "release-rows") the banks the rows came from stay as
// they were. A choice reads the stored banks afresh (other processes send no notice) and
// activates the preset of that identity wherever it now is; one deleted meanwhile activates
// nothing and the user is told. Programs and factory presets are fixed and go by place.
class CDynListPresets : public CDynListObject, public CParamInterfaceRegistryListener {
public:
    CDynListPresets();
    ~CDynListPresets() override;

    CError* init() override;
    CError* initChilds() override;
    void deinit() override;

    // ---- virtual operations, in slot order
    void onRegistryListening() override;
    void onRegistryUpdate(bool factoryList, const CString& registryId, const CPtrArray<CString>& names,
                          int32_t currentIndex) override;
    int32_t getSelectedItem(int32_t listId) override;
    int32_t getItemListId(int32_t listId, int32_t index) override;
    virtual CError* onActivatePreset(CAttrMap* params);
    virtual CError* onSharedBanksUpdate();
    CError* onHoldRows();
    CError* onReleaseRows();
    CError* getItemEventParams(int32_t listId, int32_t index, CAttrMap* params) override;
    void getItemTitles(int32_t listId, CPtrArray<CString>& titles) override;

    static void declareAttributes(CClassDescriptor* descriptor);

    // Replaces the banks by the item's content when it reads whole; an empty or absent item
    // changes nothing.
    CError* loadBanks(const CString& itemName, CPtrArray<CAudioPresetBank>& target);
    // The item's banks as stored now, identities given; none when it is empty, absent or does
    // not read whole.
    CError* readBanks(const CString& itemName, CPtrArray<CAudioPresetBank>& read);
    // The text after the first ':' (the whole name without one).
    static CString makePresetTitle(const CString& name);

    const CPtrArray<CAudioPresetBank>& getSharedBanks() const noexcept { return sharedBanks; }
    bool areRowsHeld() const noexcept { return rowsHeld; }
    int32_t getRegistryListenerId() const noexcept { return registryListenerId; }

private:
    CAppData* getStore() const;
    // The presets' titles of a bank into titles, with the routing check's marks in listId.
    void appendPresetTitles(const CAudioPresetBank* bank, int32_t listId, int32_t firstIndex,
                            CPtrArray<CString>& titles);
    // The preset a row of the shown banks stands for (user: from the "store-name-user" item);
    // null for a row of no user preset.
    const CAudioPreset* presetOfRow(int32_t listId, int32_t index, bool& user, CString& bankName) const;
    // Reads both items when an update came while the rows were held.
    CError* reloadIfStale();

    int32_t registryListenerId = -1;
    int32_t currentProgram = -1;
    CPtrArray<CString> factoryNames;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool checkRouting = false;
    bool globalData = false;
    bool midSide = false;
    bool sidechain = false;
    bool showBanks = false;
    CPtrArray<CString> programNames;
    CPtrArray<CAudioPresetBank> sharedBanks;
    CPtrArray<CAudioPresetBank> userBanks;
    CSharedBanksListener bankListener;
    CSharedBanksListener userBankListener;
    CString storeName;
    CString userStoreName;
    bool rowsHeld = false;
    bool rowsStale = false;
};

} // namespace zel
