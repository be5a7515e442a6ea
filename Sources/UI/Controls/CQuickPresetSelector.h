#pragma once

#include <cstdint>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPresetBank.h"
#include "Audio/CParamInterfaceRegistryListener.h"
#include "UI/CSharedBanksListener.h"
#include "Core/CPtrArray.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CDynList.h"
#include "UI/Controls/CButton.h"

namespace zel {

class CAppData;
class CQuickPresetSelector;


// A button whose caption names the current preset of one registry (its title UI parameter
// ".ui-param-title", or "forced-title" when that text matches "forced-title-filter") and whose
// popup lists the first bank of the shared item "store-name", a separator and the first bank of
// the user item "store-name-user" (tag "ui:quick-preset-selector"). A choice, or a step by the
// wheel or the extra buttons, activates the preset in the registry "param-registry". It loads a
// preset from a file and saves the registry's state to one ("load-preset", "save-preset"); a
// save asks the audio side for the state and writes the file when the answer comes.
//
// A bank item that does not read whole leaves the banks and titles as they were, so what is
// shown is always what a choice activates.
//
// Each row stands for a preset by its identity, not its place: while the popup is open its rows
// stay the presets it opened on, and a choice activates the row's preset wherever other windows
// or processes have moved it since; one they deleted activates nothing and the user is told.
// A step starts from the preset this button activated last when the caption still names it, so
// that it steps among same-named presets from the one in use.
class CQuickPresetSelector : public CButton, public CDynList, public CParamInterfaceRegistryListener {
public:
    // A save waiting for the registry's state.
    struct PendingRequest {
        uint32_t requestId = 0;
        CString path;
        bool isSave = false;
    };

    CQuickPresetSelector();
    ~CQuickPresetSelector() override;

    CError* init() override;
    CError* initChilds() override;
    void deinit() override;
    CError* onPopupClosed() override;
    CError* onPopupResult(CAttrMap* params) override;
    CError* onPopupToggle(CAttrMap* params) override;
    CError* onUIParamUpdate(const CUIParamUpdateInfo& info, CUIParam* param, int32_t slotId) override;
    CError* selectNextItem(int32_t step, bool combineChanges) override;

    // ---- virtual operations, in slot order
    CError* getItemEventParams(int32_t listId, int32_t index, CAttrMap* params) override;
    void onRegistryListening() override;
    CError* onPresetData(uint32_t requestId, const CAudioPreset& preset) override;
    virtual CError* attrForcedTitle(CAttrValue* value);
    virtual CError* attrForcedTitleFilter(CAttrValue* value);
    virtual CError* onLoadPreset();
    virtual CError* onPerformLoadPreset(CAttrMap* params);
    virtual CError* onPerformSavePreset(CAttrMap* params);
    virtual CError* onSavePreset();
    virtual CError* onSharedBanksUpdate();
    void getItemTitles(int32_t listId, CPtrArray<CString>& titles) override;

    static void declareAttributes(CClassDescriptor* descriptor);

    CError* loadBanks(bool user, bool freshRead);
    CError* rebuildTitles(bool user);
    CError* updateTitle();

    int32_t getRegistryListenerId() const noexcept { return registryListenerId; }
    int32_t getStepIndex() const noexcept { return stepIndex; }
    // The user banks as last read (a choice is resolved in them; the rows may be older).
    const CPtrArray<CAudioPresetBank>& getUserBanks() const noexcept { return userBanks; }
    const CTreeMap<uint32_t, PendingRequest>& getPendingRequests() const noexcept { return pendingRequests; }

    // The typed references as bound, for the class's contract to be checked.
    const CTarget<CAudioInterfaceClient*>& getInterfaceClientReference() const noexcept { return interfaceClient; }

private:
    CAppData* getStore() const;
    CUIParam* getTitleParam() const;
    // The popup is closed: the rows follow the banks again.
    CError* releaseRows();
    // The preset of that identity in the list's banks; null when none has it.
    const CAudioPreset* findPreset(bool user, const CAudioItemIdentity& id) const;
    CError* openDialog(bool save);

    CTreeMap<uint32_t, PendingRequest> pendingRequests;
    int32_t registryListenerId = -1;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool globalData = false;
    uint32_t requestCounter = 1;
    CPtrArray<CString> sharedTitles;
    CPtrArray<CString> userTitles;
    CPtrArray<CAudioPresetBank> sharedBanks;
    CPtrArray<CAudioPresetBank> userBanks;
    // The identities of the rows' presets and the name of the bank shown, beside the titles.
    std::vector<CAudioItemIdentity> sharedRowIds;
    std::vector<CAudioItemIdentity> userRowIds;
    CString sharedBankName;
    CString userBankName;
    // While the popup is open the rows stay as it opened on them; a change of the banks meanwhile
    // rebuilds them when it closes.
    bool rowsHeld = false;
    bool rowsStale = false;
    // The preset this button activated last.
    CAudioItemIdentity lastActivated;
    CSharedBanksListener sharedListListener;
    CSharedBanksListener userListListener;
    int32_t titleParamId = -1;
    int32_t stepIndex = -1;
    // The item names the listeners were attached under (the store keys them by these strings).
    CString sharedItem;
    CString userItem;
};

} // namespace zel
