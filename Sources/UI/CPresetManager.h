#pragma once

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CParamInterfaceRegistryListener.h"
#include "UI/CSharedBanksListener.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "Platform/CMainLoop.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/CPresetFiles.h"
#include "UI/CPresetManagerStore.h"
#include "UI/CUserBanks.h"

namespace zel {

class CAppData;
class CAudioPreset;
class CAudioPresetBank;
class CByteArray;
class CParamGroupSelector;
class CPresetManager;
class CTextView;
class CValueList;
class CView;


// The preset and bank manager window (tag "ui:preset-manager"): a list of banks ("Session
// Bank", the host's programs; "Factory ROM", the read-only factory bank; then the user banks
// that every window of the process shares through one application data item) and a list of
// the selected bank's presets, with the buttons that add, insert, delete, rename, sort, load
// and save banks and presets, activate them and make one the default preset.
//
// The Session Bank and the Factory ROM live on the audio side: the window only shows their
// names and sends requests through the interface client; what needs their contents (adding the
// current state, saving them to a file, making one the default) finishes when the requested
// data arrive. Main thread only; the store's notice of a save only posts an event.
class CPresetManager : public CWinDrag, public CParamInterfaceRegistryListener {
public:
    // The user bank and preset the user chose: the items themselves, by the identities no other
    // window or process gives to another item, whatever names and places they take; with the
    // names they had, for a message when they are gone.
    struct Choice {
        // None: no user bank chosen (the Session Bank or the Factory ROM, or no bank at all).
        CAudioItemIdentity bank;
        // None: no preset of the bank chosen.
        CAudioItemIdentity preset;
        CString bankName;
        CString presetName;
    };

    // A request sent to the audio side, waiting for its reply.
    struct PendingRequest {
        uint32_t id = 0;
        uint8_t isPresetFile = 0;
        uint8_t isBankFile = 0;
        // The reply is the current state, to be added or to replace a user preset.
        uint8_t isFromState = 0;
        uint8_t isInsert = 0;
        uint8_t isReplace = 0;
        uint8_t isDefaultPreset = 0;
        // The file to write.
        CString path;
        // The user bank that receives a preset taken from the current state.
        int32_t bankIndex = 0;
        // The preset a replace overwrites, as the user chose it when asking.
        Choice target;
    };

    // Bank list paragraphs before the user banks.
    static constexpr int32_t kSessionBank = 0;
    static constexpr int32_t kFactoryRom = 1;
    static constexpr int32_t kFirstUserBank = 2;

    CPresetManager();
    ~CPresetManager() override;

    CError* init() override;
    CError* initChilds() override;
    void deinit() override;

    // ---- registry listener
    void onRegistryListening() override;
    void onRegistryUpdate(bool factoryList, const CString& registryId, const CPtrArray<CString>& names,
                          int32_t currentIndex) override;
    CError* onPresetData(uint32_t requestTag, const CAudioPreset& preset) override;
    CError* onBankData(uint32_t requestTag, const CAudioPresetBank& bank) override;

    // ---- virtual operations, one per event, in schema order
    virtual CError* onBankAdd(CAttrMap* params);
    virtual CError* onBankCanRename();
    virtual CError* onBankDelete();
    virtual CError* onBankLoad();
    virtual CError* onBankRename();
    virtual CError* onBankSave();
    virtual CError* onBankSort();
    virtual CError* onPerformBankLoad(CAttrMap* params);
    virtual CError* onPerformBankSave(CAttrMap* params);
    virtual CError* onPerformPresetLoad(CAttrMap* params);
    virtual CError* onPerformPresetSave(CAttrMap* params);
    virtual CError* onPresetActivate();
    virtual CError* onPresetAdd(CAttrMap* params);
    virtual CError* onPresetCanRename();
    virtual CError* onPresetDelete();
    virtual CError* onPresetLoad();
    virtual CError* onPresetRename(CAttrMap* params);
    virtual CError* onPresetReplace();
    virtual CError* onPresetSave();
    virtual CError* onPresetSetDefault();
    // Run by the lists when the user selects a bank or a preset: refreshes both lists and the
    // buttons, and the selected rows become the choice.
    virtual CError* onPresetUpdate();
    virtual CError* onSharedBanksUpdate();
    // Reloads the user banks when their file changed since this window read or wrote it (a
    // window of another process stored them); run by a timer while the window is open. Not an
    // event of the class: the templates have no use for it.
    virtual CError* onSharedBanksCheck();

    static void declareAttributes(CClassDescriptor* descriptor);

    // Replaces the user banks by the stored item when it reads whole, then refreshes. With
    // reload the item's file is read again.
    CError* loadBanks(bool reload);
    // Stores the user banks (CPresetManagerStore::save): a failure is returned, and told.
    CError* saveBanks() { return stores.save(true); }
    // Writes a bank or preset file; a failure runs "error-bank-save" or "error-preset-save"
    // with the message that names the file and the reason as "title-message".
    CError* writeBankFile(const CString& path, const CAudioPresetBank& bank);
    CError* writePresetFile(const CString& path, const CAudioPreset& preset);
    // Stores the preset as the item "default-preset".
    void writeDefaultPreset(const CAudioPreset& preset);
    void saveSelection();
    CError* restoreSelection();

    // The part of a preset name after its first colon; a name without a colon whole.
    static CString getDisplayName(const CString& name);

    // The selected bank list paragraph; -1 without a bank list.
    int32_t getSelectedBank() const;
    // The selected preset list paragraph; -1 when the list has no item.
    int32_t getSelectedPreset() const;
    const Choice& getChoice() const noexcept { return choice; }
    // Whether the chosen preset went with a change another window made.
    bool isChoiceGone() const noexcept { return choiceGone; }
    // Where the choice is in the user banks now (user bank k, preset p, -1 for none); false
    // when it is gone.
    bool findChoice(const Choice& c, int32_t& k, int32_t& p) const;
    int32_t getRegistryListenerId() const noexcept { return registryListenerId; }
    const CUserBanks& getUserBanks() const noexcept { return userBanks; }
    const CString& getPresetId() const noexcept { return presetId; }
    int32_t getPendingRequestCount() const noexcept;
    CTextView* getBankList() const noexcept { return bankList; }
    CTextView* getPresetList() const noexcept { return presetList; }
    // The typed reference as bound, for the class's contract to be checked.
    const CTarget<CAudioInterfaceClient*>& getInterfaceClientReference() const noexcept { return interfaceClient; }

    static constexpr const char* selectionItem = "preset-manager-selection";
    // The identities of the bank and preset chosen when the selection was stored.
    static constexpr const char* choiceItem = "preset-manager-choice";
    static constexpr const char* defaultPresetItem = "default-preset";
    // How often an open window looks at the file of the user banks.
    static constexpr uint64_t kCheckIntervalNs = 1000000000;

private:
    friend class CPresetManagerStore;
    enum Button {
        bankAdd, bankDelete, bankLoad, bankSave,
        presetAdd, presetDelete, presetReplace, presetLoad, presetSave, presetActivate, presetSetDefault,
        buttonCount
    };

    // Refreshes both lists and the buttons; the selection follows the chosen preset (or shows
    // none when it is gone).
    CError* refreshLists();
    CError* updateButtonStates();
    // The choice of user bank k and its preset p (-1: none).
    Choice choiceAt(int32_t k, int32_t p) const;
    void takeChoiceFromRows();
    // Selects the chosen bank's paragraph where the bank is now; false when it is gone.
    bool followChosenBank();
    // Selects the chosen preset's row, or no row when it is gone.
    void followChosenPreset();
    // The chosen user preset for an action: false when none is chosen, and when it is gone, in
    // which case the user is told and nothing is changed.
    bool chosenPreset(const Choice& c, int32_t& k, int32_t& p);
    // The chosen user bank for an action, the same way.
    bool chosenBank(int32_t& k);
    // The questions of the preset buttons name the preset they act on, Delete bank's the bank.
    void nameQuestions();
    // Selects where the user bank at the selected paragraph went with the last load or save.
    void followSelectedBank(int32_t selected);
    static void onCheckTimer(CMainLoop::TimerId timer, void* user);
    // Whether a new bank's or preset's name box is open or about to open.
    bool isNaming() const;
    void stopCheckTimer();
    // The titles of user bank k, marked unavailable where the routing check fails.
    void fillUserBankTitles(int32_t k, CPtrArray<CString>& titles);
    // The user bank an edit works on: the selected one, or user bank 0 without a bank list;
    // -1 when none is.
    int32_t selectedUserBank() const;
    PendingRequest& newRequest();
    // Asks the audio side for the current state, to be added to (or with replace, to overwrite
    // the selected preset of) the selected user bank when it arrives.
    void requestCurrentState(bool insert, bool replace);
    // Selects a paragraph and brings it into view.
    void selectAndShow(CTextView* list, int32_t index);
    // Runs a failure trigger: the window's view commands bound to it show the message; with an
    // error, its text goes with the trigger as "title-message" (a command that forwards it shows
    // it in place of its own) and the error is released.
    CError* runFailureTrigger(const char* trigger, CError* error = nullptr);
    CError* openFileDialog(CPresetFiles::Kind kind, bool save, CTextView* titleSource);
    CAudioInterfaceClient* client();
    CAppData* getStore() const;
    // The window as the sender of its application data saves.
    uint64_t senderId() const;
    // The group index of the window's group selector; -1 (all groups) without one.
    int32_t groupIndex();

    CTreeMap<uint32_t, PendingRequest> pendingRequests;
    CTextView* bankList = nullptr;
    CView* buttons[buttonCount] = {};
    int32_t registryListenerId = -1;
    int32_t currentProgram = -1;
    CPtrArray<CString> factoryNames;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool checkRouting = false;
    bool globalData = false;
    bool midSide = false;
    bool sidechain = false;
    int32_t requestCounter = -1;
    bool bankEditPending = false;
    bool presetEditPending = false;
    int32_t pendingPresetSelection = -1;
    CParamGroupSelector* groupSelector = nullptr;
    CString presetId;
    CTextView* presetList = nullptr;
    CUserBanks userBanks;
    // The store road: stores, refusals, pending copies and their messages.
    CPresetManagerStore stores{*this};
    CSharedBanksListener listListener;
    CPtrArray<CString> programNames;
    CMainLoop::TimerId checkTimer = 0;
    Choice choice;
    bool choiceGone = false;
    // A refresh run for a selection the user made: the rows are the choice.
    bool choosing = false;
    // Code selected the rows after an edit of this window: the next refresh takes them.
    bool choiceFromRows = false;
    // The questions' own texts, before a preset's name was added.
    CString questionTexts[buttonCount];
};

} // namespace zel
