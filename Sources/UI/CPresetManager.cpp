/*
 * Runs a window that lists audio presets and banks and lets the user add, rename, sort, delete,
 * load, save and activate them. Session and factory names arrive through an audio interface
 * client, user banks from a stored item, and refreshLists() turns both into rows, buttons and
 * question texts. Beside the selected rows it keeps a choice, the identities of the user bank and
 * preset meant, because other windows can move or delete items in the same store; actions such as
 * delete, replace and rename look that choice up again before they change anything. Content held
 * on the audio side is asked for with a tagged pending request, and onPresetData() or onBankData()
 * finishes the job when the reply comes. init() has to run before initChilds(), which registers
 * with the client, the store and a timer, and deinit() takes those registrations back.
 */
#include "UI/CPresetManager.h"


#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CAttrMap.h"
#include "Core/CByteArray.h"
#include "Core/CClassDescriptor.h"
#include "Core/CError.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/CMainLoop.h"
#include "UI/CFileDialog.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/ViewHelpers.h"

namespace zel {

namespace {

// The item count of a list: an empty list shows its "no items" paragraph, which is none.
int32_t itemCount(const CTextView* list)
{
    // A null list counts as empty, so callers can pass bankList in a window that has none.
    if (list == nullptr || list->hasNoItems())
        return 0;
    // The layout is updated before the count is read, so that text set since the last update is
    // counted too.
    list->getEditor()->updateLayout();
    return list->getEditor()->getParagraphCount();
}

// Gives -1 for a null or empty list, so that a selection left on the "no items" paragraph is not
// taken for a row.
int32_t selectedOf(const CTextView* list)
{
    return itemCount(list) > 0 ? list->getEditor()->selectedParagraph : -1;
}

// The index is checked against itemCount(), so the -1 of selectedOf(), a null list and the "no
// items" paragraph give an empty string.
CString paragraphText(const CTextView* list, int32_t index)
{
    if (index < 0 || index >= itemCount(list))
        return CString();
    return list->getEditor()->getParagraph(index).text;
}

// The rows of a list are written to the value list its "text-source" attribute names, not to the
// view itself. Null comes back when the attribute is empty or names something that is no
// CValueList.
CValueList* textSourceOf(CTextView* list)
{
    const CString& path = list->getAttrString("text-source");
    return path.isEmpty() ? nullptr : dynamic_cast<CValueList*>(list->findObject(path));
}

// A copy of the bank's presets with an empty preset at index (clamped), which it returns.
CAudioPreset* insertPreset(CAudioPresetBank& bank, int32_t index)
{
    // With 3 presets, an index of 7 becomes 3 and appends, and an index of -2 becomes 0 and
    // inserts in front.
    const int32_t count = bank.getPresetCount();
    if (index < 0)
        index = 0;
    if (index > count)
        index = count;
    CPtrArray<CAudioPreset> presets;
    // Makes count + 1 slots and leaves the one at index blank. With 3 presets and index 1, slots 0
    // to 3 take source 0, nothing, source 1 and source 2, because the slots after the gap read one
    // place back.
    for (int32_t i = 0; i <= count; ++i) {
        CAudioPreset* copy = presets.addNew();
        if (i == index)
            continue;
        const CAudioPreset* source = bank.getPreset(i < index ? i : i - 1);
        copy->setName(source->getName());
        copy->copyEntries(source->getEntries());
        // The identity goes along with the content, so that a choice made before the insert still
        // finds its preset.
        copy->setIdentity(source->getIdentity());
    }
    // The pointer handed out is fetched from the bank after assign(), not from the local array,
    // which ends with this function.
    bank.assign(presets);
    return bank.getPreset(index);
}

// The file a dialog's answer names: its folder ("path", ending with "/") and "filename"; false
// when it names none.
bool answeredPath(const CAttrMap* params, CString& path)
{
    // Null params count as an answer without a file. A path of "/a/" and a filename of "b.cbf"
    // give "/a/b.cbf"; nothing is put between them, and path keeps its old value when the result
    // is false.
    const CString filename = params != nullptr ? params->getText(CString("filename")) : CString();
    if (filename.isEmpty())
        return false;
    path = CString::concat(params->getText(CString("path")), filename);
    return true;
}

// Swaps the content of the presets to keep into a new array, so until assign() runs the bank's own
// presets hold the blank content of the new ones. Of 3 presets, index 1 leaves the old 0 and 2; an
// index outside the bank removes none.
void removePreset(CAudioPresetBank& bank, int32_t index)
{
    CPtrArray<CAudioPreset> presets;
    for (int32_t i = 0; i < bank.getPresetCount(); ++i) {
        if (i == index)
            continue;
        presets.addNew();
        presets[presets.getCount() - 1]->swapContent(*bank.getPreset(i));
    }
    bank.assign(presets);
}

} // namespace


// The listener knows its window from the start but gets its notifier in initChilds(), once the
// store item is known.
CPresetManager::CPresetManager() : listListener(this)
{
}

// Cuts the ties through which outside objects could still reach this one: the timer holds this as
// its user pointer, and the listener hangs on the store. After a deinit() the timer step returns
// at once, as checkTimer is 0 by then.
CPresetManager::~CPresetManager()
{
    stopCheckTimer();
    listListener.setNotifier(nullptr, 0);
    interfaceClient.reset();
}

void CPresetManager::declareAttributes(CClassDescriptor* d)
{
    // The draggable window declares nothing of its own.
    CFrame::declareAttributes(d);
    // Entries made with ZEL_EVENT_PARAMS have a handler that takes the event's attribute map, the
    // others one without arguments. init() and initChilds() pass some of these event names to
    // listenObject() as plain text, so a name changed here must be changed there too.
    static const CSchemaEntry schema[] = {
        ZEL_EVENT_PARAMS(CPresetManager, "bank-add", onBankAdd),
        ZEL_EVENT(CPresetManager, "bank-can-rename", onBankCanRename),
        ZEL_EVENT(CPresetManager, "bank-delete", onBankDelete),
        ZEL_EVENT(CPresetManager, "bank-load", onBankLoad),
        ZEL_EVENT(CPresetManager, "bank-rename", onBankRename),
        ZEL_EVENT(CPresetManager, "bank-save", onBankSave),
        ZEL_EVENT(CPresetManager, "bank-sort", onBankSort),
        ZEL_EVENT_PARAMS(CPresetManager, "perform-bank-load", onPerformBankLoad),
        ZEL_EVENT_PARAMS(CPresetManager, "perform-bank-save", onPerformBankSave),
        ZEL_EVENT_PARAMS(CPresetManager, "perform-preset-load", onPerformPresetLoad),
        ZEL_EVENT_PARAMS(CPresetManager, "perform-preset-save", onPerformPresetSave),
        ZEL_EVENT(CPresetManager, "preset-activate", onPresetActivate),
        ZEL_EVENT_PARAMS(CPresetManager, "preset-add", onPresetAdd),
        ZEL_EVENT(CPresetManager, "preset-can-rename", onPresetCanRename),
        ZEL_EVENT(CPresetManager, "preset-delete", onPresetDelete),
        ZEL_EVENT(CPresetManager, "preset-load", onPresetLoad),
        ZEL_EVENT_PARAMS(CPresetManager, "preset-rename", onPresetRename),
        ZEL_EVENT(CPresetManager, "preset-replace", onPresetReplace),
        ZEL_EVENT(CPresetManager, "preset-save", onPresetSave),
        ZEL_EVENT(CPresetManager, "preset-set-default", onPresetSetDefault),
        ZEL_EVENT(CPresetManager, "preset-update", onPresetUpdate),
        ZEL_EVENT(CPresetManager, "shared-banks-update", onSharedBanksUpdate),
    };
    d->declare(schema);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

CError* CPresetManager::init()
{
    // A null CError* means success. A failure passed on gets this object's full name added, so
    // that the final message shows the way it came.
    if (CError* e = CWinDrag::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The routing flags are copied into members here, and fillUserBankTitles() uses those copies
    // at each refresh instead of the attributes.
    checkRouting = getAttrBool("is-check-routing-compatibility");
    midSide = getAttrBool("is-mid-side");
    sidechain = getAttrBool("is-sidechain");
    interfaceClient.init(this, CString::emptyString, CString::emptyString, this, CString("interface-client"));
    interfaceClient.setRequired(true);
    if (CError* e = findObjectByAttr(groupSelector, CString("group-selector"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    globalData = getAttrBool("is-global-data");
    const CString self = getFullName();
    // The window listens to itself: the file dialog answers with an event on this object, and the
    // "perform-" handler bound to it does the reading or writing.
    listenObject(self, CString("on-bank-load"), CString("perform-bank-load"));
    listenObject(self, CString("on-bank-save"), CString("perform-bank-save"));
    listenObject(self, CString("on-preset-load"), CString("perform-preset-load"));
    listenObject(self, CString("on-preset-save"), CString("perform-preset-save"));
    return nullptr;
}

CError* CPresetManager::initChilds()
{
    if (CError* e = CWinDrag::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The attribute holds a path without its leading dot, which is added here. A path that finds
    // no text view gives null.
    auto listAt = [this](const char* attr) {
        return dynamic_cast<CTextView*>(findObject(CString::concatFromCStr(".", getAttrString(attr))));
    };
    bankList = listAt("bank-list-path");
    presetList = listAt("preset-list-path");
    // A missing bank list is allowed and puts the window into a simpler mode, in which it works on
    // user bank 0 and shows no session or factory rows. Without a preset list there is nothing to
    // show, so that is an error.
    if (presetList == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CPresetManager_initChilds_NoPresetList No preset list view found.");

    const CString presetPath = presetList->getFullName();
    listenObject(presetPath, CString("selected-paragraph-changed"), CString("preset-update"));
    listenObject(presetPath, CString("paragraph-dbl-clicked"), CString("preset-activate"));
    // A finished edit and one whose row vanished while the box was open both run the rename
    // handler, so the typed name can still reach the chosen preset.
    listenObject(presetPath, CString("paragraph-text-changed"), CString("preset-rename"));
    listenObject(presetPath, CString("paragraph-edit-dropped"), CString("preset-rename"));
    if (bankList != nullptr) {
        const CString bankPath = bankList->getFullName();
        // A new bank row runs the same update as a new preset row, since the preset titles depend
        // on the bank selected.
        listenObject(bankPath, CString("selected-paragraph-changed"), CString("preset-update"));
        listenObject(bankPath, CString("paragraph-text-changed"), CString("bank-rename"));
        listenObject(bankPath, CString("paragraph-edit-dropped"), CString("bank-rename"));
    }

    struct ButtonPlace {
        Button button;
        const char* row;
        const char* name;
    };
    // Ties a slot in buttons[] to the attribute with the path of its button row and to its name in
    // that row. With a row path of "row", the button "add" is looked up as ".row.add".
    static const ButtonPlace places[] = {
        {bankAdd, "bank-buttons-path", "add"},          {bankDelete, "bank-buttons-path", "delete"},
        {bankLoad, "bank-buttons-path", "load"},        {bankSave, "bank-buttons-path", "save"},
        {presetAdd, "preset-buttons-path", "add"},      {presetDelete, "preset-buttons-path", "delete"},
        {presetReplace, "preset-buttons-path", "replace"}, {presetLoad, "preset-buttons-path", "load"},
        {presetSave, "preset-buttons-path", "save"},    {presetActivate, "preset-buttons-path", "activate"},
        {presetSetDefault, "preset-buttons-path", "set-default"},
    };
    for (const ButtonPlace& place : places) {
        CString path = CString::concatFromCStr(".", getAttrString(place.row));
        path = CString::concat(CString::concat(path, "."), place.name);
        // A button the layout lacks stays null, and updateButtonStates() and nameQuestions() skip
        // it.
        buttons[place.button] = dynamic_cast<CView*>(findObject(path));
    }

    const CString registry = getAttrString("param-registry");
    if (!registry.isEmpty()) {
        // An id of 0 after the call is turned into -1, the value that client(), refreshLists() and
        // deinit() test for "not registered".
        if (CAudioInterfaceClient* c = interfaceClient.resolve()) {
            c->addRegistryListener(registry, this, registryListenerId);
            if (registryListenerId == 0)
                registryListenerId = -1;
        }
    }
    userBanks.setItem(globalData, getAttrString("store-name"));
    // Without a store name there is no item to watch, so neither the listener nor the timer is
    // started, and loadBanks() returns at once.
    if (!userBanks.getItemName().isEmpty()) {
        listListener.setNotifier(getStore(), CAppData::keyOf(userBanks.getItemName()));
        // Windows of other processes store the same item and send no notice.
        if (CMainLoop* loop = CMainLoop::getMain())
            if (loop->addTimer(kCheckIntervalNs, &CPresetManager::onCheckTimer, this, checkTimer) != 0)
                checkTimer = 0;
    }
    // A failed load is printed and not returned, so the window still opens.
    if (CError* e = loadBanks(true))
        printErrorsAndRelease(e);
    // Edits a closed window kept are stored now, or by the check timer once the lock is free.
    stores.open();
    // loadBanks() refreshes the lists as well, but it returns early without an item name or after
    // a failed load, and in those cases the lists are filled here.
    if (CError* e = refreshLists())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (bankList != nullptr) {
        if (CError* e = restoreSelection())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

void CPresetManager::deinit()
{
    // A close waits a moment at most for a lock another program holds: what cannot be stored
    // then is kept.
    const CAppData::CClosingScope closing;
    // The selection is saved first, while the lists and the choice still stand. Both lists are
    // needed because saveSelection() reads both editors.
    if (bankList != nullptr && presetList != nullptr)
        saveSelection();
    // The notices and the timer end before the stores are closed and the base class is taken down,
    // so that neither starts a refresh in a window that is half gone.
    listListener.setNotifier(nullptr, 0);
    stopCheckTimer();
    stores.close();
    if (registryListenerId != -1) {
        if (CAudioInterfaceClient* c = interfaceClient.resolve())
            c->removeRegistryListener(registryListenerId);
        registryListenerId = -1;
    }
    CWinDrag::deinit();
}

// A checkTimer of 0 stands for no timer, whether it was not started, failed to start or was
// removed before, so deinit() and the destructor can both call this.
void CPresetManager::stopCheckTimer()
{
    if (checkTimer == 0)
        return;
    if (CMainLoop* loop = CMainLoop::getMain())
        loop->removeTimer(checkTimer);
    checkTimer = 0;
}

// Null covers both a window that is not registered and a client that cannot be resolved now, so
// one test before a send is enough to know that registryListenerId can be used.
CAudioInterfaceClient* CPresetManager::client()
{
    return registryListenerId == -1 ? nullptr : interfaceClient.resolve();
}

// The object's address marks its writes to the store. It differs from that of other windows alive
// in this process, but says nothing in another process or once this window is gone.
uint64_t CPresetManager::senderId() const
{
    return uint64_t(reinterpret_cast<uintptr_t>(this));
}

// Picks the store of the default preset. The selection and the chosen items go to the local store
// whatever this returns.
CAppData* CPresetManager::getStore() const
{
    return globalData ? CAppGlobals::getAppDataGlobal() : CAppGlobals::getAppDataLocal();
}

// Without a selector the index is -1. Cast to uint32_t for a request it becomes 0xFFFFFFFF, the
// value the requests for listed presets pass outright.
int32_t CPresetManager::groupIndex()
{
    return groupSelector != nullptr ? groupSelector->getGroupIndex() : -1;
}

// A result of -1 means either no bank list or no row selected, so callers test bankList as well
// where the difference matters.
int32_t CPresetManager::getSelectedBank() const
{
    return bankList != nullptr ? selectedOf(bankList) : -1;
}

int32_t CPresetManager::getSelectedPreset() const
{
    return selectedOf(presetList);
}

// Turns the selected row into an index into the user banks. The session and the factory ROM take
// rows 0 and 1, so row 2 gives bank 0, while row 1 or no row gives a negative k and therefore -1.
// Without a bank list the answer is 0, provided that bank exists.
int32_t CPresetManager::selectedUserBank() const
{
    const int32_t k = bankList != nullptr ? getSelectedBank() - kFirstUserBank : 0;
    return k >= 0 && k < userBanks.getCount() ? k : -1;
}

// Counts requests still waiting for their reply. The reply handlers take an entry out before they
// work on it, so a job that then fails is no longer counted.
int32_t CPresetManager::getPendingRequestCount() const noexcept
{
    int32_t n = 0;
    for (auto it = pendingRequests.begin(); it != pendingRequests.end(); ++it)
        ++n;
    return n;
}

// The counter value is both the key in the map and the tag that comes back with the reply. The
// entry is reset because findOrInsert() may return an existing one. The reference points at the
// entry in the map, so it must not be used after the entry is removed.
CPresetManager::PendingRequest& CPresetManager::newRequest()
{
    ++requestCounter;
    PendingRequest& request = pendingRequests.findOrInsert(uint32_t(requestCounter))->value;
    request = PendingRequest{};
    request.id = uint32_t(requestCounter);
    return request;
}

// A null list is accepted, so that callers can pass bankList untested.
void CPresetManager::selectAndShow(CTextView* list, int32_t index)
{
    if (list == nullptr)
        return;
    list->selectParagraph(index);
    list->scrollToParagraph(index);
}

// Drops everything up to the first colon: "id:Lead" gives "Lead", "id:A:B" gives "A:B", "id:"
// gives an empty text, and a name without a colon comes back whole.
CString CPresetManager::getDisplayName(const CString& name)
{
    for (int32_t i = 0; i < name.length(); ++i)
        if (name.charAt(i) == ':')
            return name.mid(i + 1);
    return name;
}

// ---------------------------------------------------------------------------------------------
// Refresh

void CPresetManager::fillUserBankTitles(int32_t k, CPtrArray<CString>& titles)
{
    // An index without a bank adds no titles, which leaves the preset list empty.
    const CAudioPresetBank* bank = userBanks.getBank(k);
    if (bank == nullptr)
        return;
    // A preset that fails the routing check is marked but keeps its row, because row numbers serve
    // as preset indexes elsewhere. Leaving one out would make the rows after it stand for the
    // wrong presets.
    for (const CAudioPreset* preset : bank->getPresets()) {
        CString title = getDisplayName(preset->getName());
        if (checkRouting && !CAudioPreset::checkIOParams(preset->getEntries(), midSide, sidechain))
            title = CString::concatFromCStr("[N/A](n/a) ", title);
        titles.add(title);
    }
}

// Works in a fixed order: bank names, the row of the chosen bank, the titles of that bank, the row
// of the chosen preset, the buttons, the question texts and last the name boxes waiting to open.
// Later steps read the rows that earlier ones set, so a step moved up would show or act on the old
// bank.
CError* CPresetManager::refreshLists()
{
    if (presetList == nullptr)
        return nullptr;
    CValueList* presetValues = textSourceOf(presetList);
    if (presetValues == nullptr)
        return nullptr;
    // The mark of the current program is taken off before the rows change, and comes back further
    // down if that program is among the new rows.
    presetList->getEditor()->setActiveParagraph(-1);
    CPtrArray<CString> titles;
    bool markCurrent = false;
    CValueList* bankValues = bankList != nullptr ? textSourceOf(bankList) : nullptr;
    if (bankValues != nullptr) {
        CPtrArray<CString> banks;
        // The two fixed names come first, so user bank k stands in row k + 2, and kFirstUserBank
        // has to match that.
        banks.addCStr("Session Bank");
        banks.addCStr("Factory ROM");
        for (const CAudioPresetBank* bank : userBanks.getBanks())
            banks.add(bank->getName());
        if (CError* e = bankValues->setValues(banks))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = bankList->notifySelectedParagraph(false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // The rows decide when the user has just selected one, when an action here set
        // choiceFromRows, or when nothing is chosen and nothing chosen was lost. Otherwise the
        // choice decides: if another window moved the chosen bank from row 3 to row 4, row 4 gets
        // selected.
        const bool takeRows = choosing || choiceFromRows || (choice.bank.isNone() && !choiceGone);
        if (!takeRows && !followChosenBank()) {
            // No row is the chosen bank: none is selected, so that no action takes another for it.
            choiceGone = true;
            bankList->selectParagraph(-1);
        }
        // Read after followChosenBank(), which may have moved the selection.
        const int32_t selected = getSelectedBank();
        if (selected >= kFirstUserBank) {
            fillUserBankTitles(selected - kFirstUserBank, titles);
        } else if (registryListenerId != -1 && selected >= 0) {
            // These titles come from the last name lists the registry sent. The current program is
            // an index into the session's list, so the factory rows get no mark.
            const bool factory = selected == kFactoryRom;
            for (const CString* name : factory ? factoryNames : programNames)
                titles.add(getDisplayName(*name));
            markCurrent = !factory;
        }
    } else {
        fillUserBankTitles(0, titles);
    }
    if (CError* e = presetValues->setValues(titles))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = presetList->notifySelectedParagraph(false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // An index of -1, or one past the rows just set, marks none.
    if (markCurrent && currentProgram >= 0 && currentProgram < titles.getCount())
        presetList->getEditor()->setActiveParagraph(currentProgram);
    // The row restoreSelection() asked for waits here until there are titles, since session and
    // factory names may come in later through onRegistryUpdate(). It gets one try: with 5 titles,
    // a pending row 7 is dropped.
    if (pendingPresetSelection >= 0 && !titles.isEmpty()) {
        if (pendingPresetSelection < titles.getCount())
            selectAndShow(presetList, pendingPresetSelection);
        pendingPresetSelection = -1;
    }
    // Asks the question of takeRows again, since choiceGone may have changed above, and adds a
    // case: a bank chosen without a preset takes the preset row selected now. choiceFromRows is
    // cleared at this point and not earlier, so that it covers the bank step and the preset step
    // of one refresh.
    if (choosing || choiceFromRows || (choice.bank.isNone() && !choiceGone) ||
        (choice.preset.isNone() && !choiceGone)) {
        takeChoiceFromRows();
        choiceFromRows = false;
    } else {
        followChosenPreset();
    }
    if (CError* e = updateButtonStates())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    nameQuestions();
    // The box can open now that the new row is in the list. The flag is cleared first, so that a
    // failure here does not make the next refresh ask for the box again.
    if (bankEditPending) {
        bankEditPending = false;
        if (bankList != nullptr) {
            if (CError* e = bankList->beginParagraphEdit(-1, true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    if (presetEditPending) {
        presetEditPending = false;
        if (CError* e = presetList->beginParagraphEdit(-1, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CPresetManager::onPresetUpdate()
{
    // Run by the lists when the user selects a row: the selected rows become the choice.
    choosing = true;
    // The flag is taken back before the error is looked at; left set after a failure, it would
    // make later refreshes take whatever row is selected as the user's choice.
    CError* e = refreshLists();
    choosing = false;
    if (e != nullptr)
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The choice

CPresetManager::Choice CPresetManager::choiceAt(int32_t k, int32_t p) const
{
    // The identities find the items again later, and the names are kept for the message shown when
    // they are gone. A bad k gives an empty choice, a bad p one that holds a bank alone.
    Choice c;
    const CAudioPresetBank* bank = userBanks.getBank(k);
    if (bank == nullptr)
        return c;
    c.bank = bank->getIdentity();
    c.bankName = bank->getName();
    if (p >= 0 && p < bank->getPresetCount()) {
        c.preset = bank->getPreset(p)->getIdentity();
        c.presetName = bank->getPreset(p)->getName();
    }
    return c;
}

// True when what was chosen still exists: the bank, and the preset too if one was chosen. The
// preset is looked for in its own bank alone. When just the preset is gone, k is still set, which
// lets followChosenBank() keep the bank selected.
bool CPresetManager::findChoice(const Choice& c, int32_t& k, int32_t& p) const
{
    k = c.bank.isNone() ? -1 : userBanks.findBank(c.bank);
    p = -1;
    if (k < 0)
        return false;
    if (c.preset.isNone())
        return true;
    const CAudioPresetBank* bank = userBanks.getBank(k);
    for (int32_t i = 0; i < bank->getPresetCount(); ++i)
        if (bank->getPreset(i)->getIdentity() == c.preset)
            p = i;
    return p >= 0;
}

void CPresetManager::takeChoiceFromRows()
{
    // Items this window made and has not stored yet are chosen by the identities they will keep.
    userBanks.identifyNewItems();
    // On a session or factory row k is -1 and the choice becomes empty; actions on those rows go
    // by row number instead.
    const int32_t k = selectedUserBank();
    const int32_t p = k >= 0 ? getSelectedPreset() : -1;
    choice = choiceAt(k, p);
    // An empty choice taken from the rows counts as nothing chosen, not as something lost.
    choiceGone = false;
}

// Goes by k and not by the result of findChoice(), since a lost preset must not unselect its bank.
// Bank 1 belongs in row 3; if that row is selected already it is left alone, without another
// scroll.
bool CPresetManager::followChosenBank()
{
    int32_t k = -1, p = -1;
    findChoice(choice, k, p);
    if (k < 0)
        return false;
    if (bankList != nullptr && getSelectedBank() != k + kFirstUserBank)
        selectAndShow(bankList, k + kFirstUserBank);
    return true;
}

void CPresetManager::followChosenPreset()
{
    int32_t k = -1, p = -1;
    // The preset must also lie in the bank whose titles are on show, or p would point at a row of
    // another bank.
    const bool found = findChoice(choice, k, p) && k == selectedUserBank();
    choiceGone = !found && !choice.preset.isNone();
    if (found && p >= 0) {
        if (getSelectedPreset() != p)
            selectAndShow(presetList, p);
        return;
    }
    // A row that is not the chosen preset is no choice of the user's: none is selected, so that
    // no action takes another preset for it.
    if (choiceGone)
        presetList->selectParagraph(-1);
}

// Actions on a user preset pass through here to get its present indexes. False without a message
// means that nothing was chosen, and k and p are then untouched; a choice that no longer exists is
// reported to the user.
bool CPresetManager::chosenPreset(const Choice& c, int32_t& k, int32_t& p)
{
    if (c.preset.isNone())
        return false;
    if (findChoice(c, k, p))
        return true;
    CError* e = ZEL_ADD_ERROR(nullptr, getFullName(),
                              "@zelstr_CPresetManager_chosenPreset_Gone The preset '%1' of bank '%2' was deleted "
                              "in another window; nothing was done.",
                              braceFreeName(getDisplayName(c.presetName)), braceFreeName(c.bankName));
    showError(e, CString(), true);
    return false;
}

// Does for the bank what chosenPreset() does for a preset. k is negative whenever the result is
// false, so a caller's earlier value does not survive.
bool CPresetManager::chosenBank(int32_t& k)
{
    k = -1;
    if (choice.bank.isNone())
        return false;
    k = userBanks.findBank(choice.bank);
    if (k >= 0)
        return true;
    CError* e = ZEL_ADD_ERROR(nullptr, getFullName(),
                              "@zelstr_CPresetManager_chosenBank_Gone The bank '%1' was deleted in another window; "
                              "nothing was done.",
                              braceFreeName(choice.bankName));
    showError(e, CString(), true);
    return false;
}

void CPresetManager::nameQuestions()
{
    // For the preset Lead in the bank Live the subjects are "Lead" in Live and "Live". On a
    // session or factory row the bank subject stays empty, and the question for deleting a bank
    // shows its own text alone.
    CString presetSubject, bankSubject;
    const CString bank = paragraphText(bankList, getSelectedBank());
    if (getSelectedBank() >= kFirstUserBank)
        bankSubject = CString::concat(CString::concatFromCStr("\"", braceFreeName(bank)), "\"");
    const int32_t preset = getSelectedPreset();
    if (preset >= 0) {
        presetSubject = CString::concat(CString::concatFromCStr("\"", braceFreeName(paragraphText(presetList, preset))), "\"");
        if (!bank.isEmpty())
            presetSubject = CString::concat(CString::concat(presetSubject, " in "), braceFreeName(bank));
    }
    for (const Button b : {bankDelete, presetDelete, presetReplace, presetSetDefault}) {
        const CString& subject = b == bankDelete ? bankSubject : presetSubject;
        // The question is found through its button: the child command that toggles a popup names a
        // parameter object, and the child of that object meant for "title-message" holds the text.
        CObject* params = nullptr;
        if (buttons[b] != nullptr)
            for (CObject* command : buttons[b]->children)
                if (command->getAttrString("run-event") == "popup-toggle")
                    params = command->findObject(command->getAttrString("run-event-params"));
        if (params == nullptr)
            continue;
        for (CObject* data : params->children) {
            if (data->getAttrString("attr") != "title-message")
                continue;
            // The question's own text first, then the preset it acts on on a line of its own.
            if (questionTexts[b].isEmpty())
                questionTexts[b] = data->getAttrString("value");
            // The text is built from the copy kept at the first pass. Built from the attribute,
            // which already holds the last subject, it would grow by a "[BR]" line at each
            // refresh.
            const CString& own = questionTexts[b];
            const CString text = subject.isEmpty() ? own : CString::concat(CString::concat(own, "[BR]"), subject);
            printAndDrop(data->setAttr(CString("value"), text, false));
        }
    }
}

CError* CPresetManager::updateButtonStates()
{
    const int32_t selected = getSelectedBank();
    const bool hasBanks = bankList != nullptr;
    // The three flags stand for a user bank, the factory ROM and the session. Without a bank list
    // the window counts as showing a user bank.
    const bool u = hasBanks ? selected >= kFirstUserBank : true;
    const bool f = hasBanks && selected == kFactoryRom;
    const bool s = hasBanks ? selected >= 0 && selected <= kSessionBank : false;
    const int32_t count = itemCount(presetList);
    const int32_t preset = getSelectedPreset();
    const bool p = count > 0 && preset >= 0;
    // Only the current program can take a file; without a bank list the rule stands as well.
    const bool notCurrent = (s || !hasBanks) && preset != presetList->getEditor()->getActiveParagraph();
    // The order must match the Button values that index buttons[], or a state lands on the wrong
    // button. As an example for preset load: in the session with program 2 active, row 4 sets
    // notCurrent and disables the button, while row 2 leaves it enabled; a user bank with a bank
    // list leaves it enabled too.
    const bool disabled[buttonCount] = {
        false,                                            // bank add
        !u,                                               // bank delete
        false,                                            // bank load
        false,                                            // bank save
        !u,                                               // preset add
        !(u && p),                                        // preset delete
        !(u && p),                                        // preset replace
        ((f || !p) && !u) || notCurrent,                  // preset load
        !p,                                               // preset save
        !p,                                               // preset activate
        !p,                                               // preset set-default
    };
    for (int32_t i = 0; i < buttonCount; ++i) {
        if (buttons[i] == nullptr)
            continue;
        // A failure is printed and the loop goes on, so that the remaining buttons still get their
        // state.
        if (CError* e = buttons[i]->setDisabled(disabled[i]))
            printErrorsAndRelease(e);
    }
    // Sorting is offered from two presets on, and not for session or factory rows. The result goes
    // into an attribute of this window, not to a button of the array above.
    const bool hideSort = count < 2 || (hasBanks && selected < kFirstUserBank);
    if (CError* e = setAttrInt(CString("is-sort-button-hidden"), hideSort ? 1 : 0, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Registry

void CPresetManager::onRegistryListening()
{
}

// Replaces one of the two name lists and redraws. The registry's id is kept with either kind of
// update, because new presets get it as their name prefix and requestCurrentState() does nothing
// while it is empty. currentIndex counts only when the session's list is sent.
void CPresetManager::onRegistryUpdate(bool factoryList, const CString& registryId, const CPtrArray<CString>& names,
                                      int32_t currentIndex)
{
    presetId = registryId;
    if (!factoryList) {
        programNames.clear();
        programNames.appendCopies(names);
        currentProgram = currentIndex;
    } else {
        factoryNames.clear();
        factoryNames.appendCopies(names);
    }
    if (CError* e = refreshLists())
        printErrorsAndRelease(e);
}

CError* CPresetManager::onPresetData(uint32_t requestTag, const CAudioPreset& preset)
{
    // A reply whose tag is unknown is ignored without an error.
    auto* node = pendingRequests.find(requestTag);
    if (node == nullptr)
        return nullptr;
    // The request is copied and its entry removed before the work starts, so that the copy
    // outlives the entry and a second reply with the same tag does nothing.
    const PendingRequest request = node->value;
    pendingRequests.removeKey(requestTag);

    // isFromState marks a reply that is to be stored in a user bank. Without it the preset goes to
    // a file or becomes the default.
    if (request.isFromState == 0) {
        if (request.isPresetFile != 0) {
            if (CError* e = writePresetFile(request.path, preset))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        } else if (request.isDefaultPreset != 0) {
            writeDefaultPreset(preset);
        }
        return nullptr;
    }

    // An insert goes by the row selected now, not the one selected when the request was sent. A
    // replace finds its target again by identity, and stops with a message when it is gone.
    int32_t chosenBank = request.bankIndex;
    int32_t p = getSelectedPreset();
    if (request.isReplace != 0 && !chosenPreset(request.target, chosenBank, p))
        return nullptr;
    CAudioPresetBank* bank = userBanks.getBank(chosenBank);
    if (bank == nullptr)
        return nullptr;
    // The preset is inserted at the selected row, written over the target, or appended when
    // neither fits. With 4 presets and row 1 selected, an insert gets index 1 and moves the old
    // one to 2, while an append gets index 4.
    const bool inBank = p >= 0 && p < bank->getPresetCount();
    bool replace = false;
    CAudioPreset* target = nullptr;
    if (request.isInsert != 0 && inBank) {
        target = insertPreset(*bank, p);
    } else if (request.isReplace != 0 && inBank) {
        target = bank->getPreset(p);
        replace = true;
    } else {
        p = bank->getPresetCount();
        target = insertPreset(*bank, p);
    }
    // A replaced preset keeps its own title, a new one takes the title that came with the reply,
    // or "defpresetname" if that is empty. The present presetId goes in front: with "syn",
    // "old:Lead" becomes "syn:Lead".
    CString name = replace ? getDisplayName(target->getName()) : getDisplayName(preset.getName());
    if (name.isEmpty())
        name = getAttrString("defpresetname");
    target->setName(preset.getName());
    // A replaced preset still holds its old entries, which have to go before the new ones are
    // copied in. Its identity is not touched here, so the choice goes on finding it.
    target->clearEntries();
    target->copyEntries(preset.getEntries());
    target->setName(CString::concat(CString::concat(presetId, ":"), name));
    if (replace) {
        if (CError* e = saveBanks())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    // The user names the preset next: a failure is told once the name box has closed, as for a
    // new bank, since an error window opened now would take the keys typed for the name.
    const bool stored = stores.saveTellingLater();
    presetList->selectParagraph(p);
    presetList->scrollToParagraph(p);
    // The next refresh takes the new row as the choice and then opens the name box on it.
    choiceFromRows = true;
    presetEditPending = true;
    // No notice of the store follows a failed save: the name box opens from here.
    if (!stored) {
        if (CError* e = refreshLists())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CPresetManager::onBankData(uint32_t requestTag, const CAudioPresetBank& bank)
{
    auto* node = pendingRequests.find(requestTag);
    if (node == nullptr)
        return nullptr;
    const PendingRequest request = node->value;
    pendingRequests.removeKey(requestTag);
    // Whole banks are requested just for saving to a file, so there is no other way to use the
    // reply.
    if (request.isBankFile != 0) {
        if (CError* e = writeBankFile(request.path, bank))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// User banks

CError* CPresetManager::loadBanks(bool reload)
{
    if (userBanks.getItemName().isEmpty())
        return nullptr;
    // The row is read before the load, since followSelectedBank() needs the position the bank had
    // in the former list.
    const int32_t selected = getSelectedBank();
    // A stored item that does not read whole leaves the banks and the lists as they were.
    if (CError* e = userBanks.load(reload))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    followSelectedBank(selected);
    if (CError* e = refreshLists())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CPresetManager::followSelectedBank(int32_t selected)
{
    if (bankList == nullptr || selected < kFirstUserBank)
        return;
    // A bank that has moved is followed to its new place. A negative answer, or the same place as
    // before, leaves the selection alone.
    const int32_t now = userBanks.movedIndex(selected - kFirstUserBank);
    if (now >= 0 && now + kFirstUserBank != selected) {
        // The rows are filled again before the new one is selected: a bank moved from row 3 to row
        // 6 may have no row 6 in the old list.
        if (CError* e = refreshLists())
            printErrorsAndRelease(e);
        selectAndShow(bankList, now + kFirstUserBank);
    }
}

CError* CPresetManager::onSharedBanksCheck()
{
    // Loads again only when the stored item or a pending copy has changed, so that repeated calls
    // leave the lists and the selection in peace. A failed load is printed and the next call can
    // try again.
    CAppData* store = userBanks.getStore();
    // A pending copy another window kept (or a save stored) changes what the lists show too.
    if (store == nullptr || (!store->hasItemChanged(userBanks.getItemName()) && !userBanks.havePendingCopiesChanged()))
        return nullptr;
    if (CError* e = loadBanks(true))
        printErrorsAndRelease(e);
    return nullptr;
}

void CPresetManager::onCheckTimer(CMainLoop::TimerId, void* user)
{
    // Timers run on the thread of the window's tree.
    static_cast<CPresetManager*>(user)->stores.look();
}

// True from the moment a name is asked for until its box has closed: the flags cover the wait for
// the next refresh, the pending state the wait for the box, and the box name the time it is open.
bool CPresetManager::isNaming() const
{
    // The box opens some turns after it is asked for, and closes to open again on another row.
    auto naming = [](const CTextView* list) {
        return list != nullptr && (list->isEditBoxPending() || !list->getEditBoxName().isEmpty());
    };
    return bankEditPending || presetEditPending || naming(bankList) || naming(presetList);
}

CError* CPresetManager::onSharedBanksUpdate()
{
    if (CError* e = loadBanks(false))
        printErrorsAndRelease(e);
    return nullptr;
}

CError* CPresetManager::onBankAdd(CAttrMap* params)
{
    if (bankList == nullptr)
        return nullptr;
    const bool insert = params != nullptr && params->getBool(CString("is-insert"));
    // The result is a row, counted with the two fixed ones, hence the subtraction before
    // movedIndex() and the addition after it.
    const int32_t added = userBanks.addBank(getSelectedBank(), insert, getAttrString("defbankname"));
    // The user names the bank next: a store that fails is told once the name box has closed,
    // since an error window opened now would take the keys typed for the name. The bank stays
    // in the list under the name it is given, and goes with the next store that succeeds.
    const bool failed = !stores.saveTellingLater();
    // Banks of other windows may have come in before it; a failed store brought none.
    const int32_t now = !failed ? userBanks.movedIndex(added - kFirstUserBank) : -1;
    // If the bank went into row 3, which is index 1, and the save brought in a bank ahead of it,
    // movedIndex() gives 2 and row 4 is selected. After a failed save, or without an answer, the
    // row from addBank() stands.
    const int32_t paragraph = now >= 0 ? now + kFirstUserBank : added;
    selectAndShow(bankList, paragraph);
    choiceFromRows = true;
    bankEditPending = true;
    if (failed) {
        if (CError* e = refreshLists())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CPresetManager::onBankCanRename()
{
    // The session and factory rows have fixed names, so the name box opens for user banks alone.
    if (bankList == nullptr || getSelectedBank() < kFirstUserBank)
        return nullptr;
    if (CError* e = bankList->beginParagraphEdit(-1, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CPresetManager::onBankRename()
{
    if (bankList == nullptr)
        return nullptr;
    // The name box opens on the chosen bank: the name goes to it, and to none when it is gone,
    // which the user is told, the rows showing the stored names again.
    const int32_t selected = getSelectedBank();
    // k starts from the row, but with a choice chosenBank() overwrites it with that bank's present
    // index, so the name follows a bank that moved while the user was typing.
    int32_t k = selected - kFirstUserBank;
    if (!choice.bank.isNone() && !chosenBank(k)) {
        if (CError* e = refreshLists())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    // A box whose row went with another window's edit: the list holds its text; without a chosen
    // bank it names none.
    CString text = paragraphText(bankList, selected);
    if (bankList->getDroppedEdit(text) && choice.bank.isNone())
        return nullptr;
    if (!userBanks.renameBank(k + kFirstUserBank, text))
        return nullptr;
    // This store tries again and tells its own failure.
    stores.dropHeldFailure();
    // The choice is the same bank and preset, under the new name.
    int32_t bankNow = -1, presetNow = -1;
    // Renewed because the message of chosenBank() quotes the name kept in the choice.
    if (findChoice(choice, bankNow, presetNow))
        choice = choiceAt(bankNow, presetNow);
    if (CError* e = saveBanks())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CPresetManager::onBankDelete()
{
    int32_t k = -1;
    // The order of the tests matters: chosenBank() has to fill k before deleteBank() uses it. When
    // the chosen bank is gone, the user has been told by then.
    if (bankList == nullptr || !chosenBank(k) || !userBanks.deleteBank(k + kFirstUserBank))
        return nullptr;
    // The row goes on to the bank after it, which the next refresh takes as the choice.
    if (getSelectedBank() != k + kFirstUserBank && k < userBanks.getCount())
        selectAndShow(bankList, k + kFirstUserBank);
    // Without this the next refresh would look for the deleted bank, not find it and leave no row
    // selected.
    choiceFromRows = true;
    // Answered in its question: an error window opened from the answer would keep the question
    // open, so a failure is told once it has closed.
    stores.saveTellingLater();
    return nullptr;
}

CError* CPresetManager::onBankSort()
{
    // Goes by the selected row, not by the choice. Without a bank list index 0 stands in, so
    // sortBank() gets kFirstUserBank. Nothing is saved when it returns false.
    const int32_t k = bankList != nullptr ? getSelectedBank() - kFirstUserBank : 0;
    if (!userBanks.sortBank(k + kFirstUserBank))
        return nullptr;
    if (CError* e = saveBanks())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Presets

CError* CPresetManager::onPresetActivate()
{
    CAudioInterfaceClient* c = client();
    if (c == nullptr)
        return nullptr;
    // Session and factory presets are known to the audio side and are named by their number. A
    // user preset exists only in the banks here, so its content is sent.
    const int32_t bank = getSelectedBank();
    const int32_t preset = getSelectedPreset();
    if (bankList != nullptr && bank == kFactoryRom) {
        if (preset >= 0)
            c->sendActivateFactoryPreset(registryListenerId, uint32_t(preset));
        return nullptr;
    }
    if (bankList != nullptr && bank >= 0 && bank < kFirstUserBank) {
        if (preset >= 0)
            c->sendSetCurrentProgram(registryListenerId, uint32_t(preset));
        return nullptr;
    }
    // This point is also reached with no bank row selected, so that a chosen bank deleted
    // elsewhere is reported instead of the click doing nothing.
    int32_t k = -1, p = -1;
    if (!chosenPreset(choice, k, p))
        return nullptr;
    c->sendActivatePreset(registryListenerId, *userBanks.getBank(k)->getPreset(p), groupIndex());
    return nullptr;
}

CError* CPresetManager::onPresetAdd(CAttrMap* params)
{
    // This just sends the request; the preset enters the bank in onPresetData(), when the reply
    // comes.
    requestCurrentState(params != nullptr && params->getBool(CString("is-insert")), false);
    return nullptr;
}

CError* CPresetManager::onPresetReplace()
{
    requestCurrentState(false, true);
    return nullptr;
}

void CPresetManager::requestCurrentState(bool insert, bool replace)
{
    CAudioInterfaceClient* c = client();
    if (c == nullptr || presetId.isEmpty())
        return;
    // An update answers for the chosen preset (said when it is gone, its bank with it), which no
    // row shows then.
    int32_t chosenBankNow = -1, chosenNow = -1;
    if (replace && !chosenPreset(choice, chosenBankNow, chosenNow))
        return;
    if (bankList != nullptr && getSelectedBank() < kFirstUserBank)
        return;
    // A window without a bank list has no way to add a bank by hand, since onBankAdd() returns at
    // once there, so the first one is made when a preset needs it.
    if (userBanks.getCount() == 0)
        userBanks.insertBank(0);
    const int32_t k = selectedUserBank();
    if (k < 0)
        return;
    PendingRequest& request = newRequest();
    request.isFromState = 1;
    request.bankIndex = k;
    request.isInsert = insert ? 1 : 0;
    request.isReplace = replace ? 1 : 0;
    if (replace) {
        // What the user asked to update, wherever another window moves it before the reply.
        int32_t p = -1;
        if (!chosenPreset(choice, request.bankIndex, p)) {
            // The entry is taken out again because the request is not sent, and no reply would
            // ever remove it.
            pendingRequests.removeKey(request.id);
            return;
        }
        request.target = choice;
    }
    // The index is -1 because no listed preset is meant but the current state, for the group that
    // groupIndex() gives.
    c->sendRequestPreset(registryListenerId, request.id, false, -1, uint32_t(groupIndex()));
}

CError* CPresetManager::onPresetCanRename()
{
    // Factory names are fixed. Session presets, unlike the session's own row in the bank list, can
    // be renamed, and onPresetRename() passes the name to the client.
    if (bankList != nullptr && getSelectedBank() == kFactoryRom)
        return nullptr;
    if (CError* e = presetList->beginParagraphEdit(-1, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CPresetManager::onPresetRename(CAttrMap* params)
{
    // Stays -1 when the event has no index or one that is not a number, and is then handled like a
    // row that is gone.
    int32_t index = -1;
    if (params != nullptr) {
        if (CAttrValue* v = params->find(CString("paragraph-index")))
            index = v->asText().parseInt(-1);
    }
    const int32_t bank = getSelectedBank();
    if (bankList != nullptr && bank == kFactoryRom)
        return nullptr;
    // The name box opens on the chosen preset: when another window deleted it meanwhile, the
    // name goes to none, whatever row the box is over now (another preset's, or none), the row
    // shows the stored name again, and the user is told.
    int32_t chosenBank = -1, chosen = -1;
    // The choice counts for user banks, for a window without a bank list and when no bank row is
    // selected, but not for session rows, which are named by number. chosen stays -1 when the
    // choice was not consulted or is empty.
    if (!choice.preset.isNone() && (bankList == nullptr || bank < 0 || bank >= kFirstUserBank) &&
        !chosenPreset(choice, chosenBank, chosen)) {
        if (CError* e = refreshLists())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    // A box whose row went with another window's edit gives its text with the event.
    const bool rowGone = index < 0 || index >= itemCount(presetList);
    // The event's own text comes first, because the row at that index may by now show another
    // preset's title.
    const CString text = params != nullptr && params->find(CString("text")) != nullptr ? params->getText(CString("text"))
                                                                                      : paragraphText(presetList, index);
    // The edited paragraph names the preset; a row the list does not hold names none, unless the
    // box was opened on the chosen preset, which still is.
    if (rowGone && chosen < 0)
        return nullptr;
    // Session presets belong to the audio side: the client is asked to rename by row number, and
    // nothing is stored here.
    if (!rowGone && bankList != nullptr && bank < kFirstUserBank) {
        if (CAudioInterfaceClient* c = client())
            c->sendRenamePreset(registryListenerId, uint32_t(index), text);
        return nullptr;
    }
    CAudioPresetBank* user = userBanks.getBank(selectedUserBank());
    // Without a chosen preset the row itself must exist in the selected bank, which may by now
    // hold fewer presets than the list shows.
    if (chosen < 0 && (user == nullptr || index >= user->getPresetCount()))
        return nullptr;
    // The name goes to the chosen preset wherever another window moved it while the user typed.
    const bool renamesChoice = chosen >= 0;
    CAudioPreset* preset = renamesChoice ? userBanks.getBank(chosenBank)->getPreset(chosen) : user->getPreset(index);
    CString before, after;
    // The part before the colon is kept and just the title changes: "syn:Lead" given the text
    // "Pad" becomes "syn:Pad".
    CString::splitAtColon(preset->getName(), before, after);
    preset->setName(CString::concat(CString::concat(before, ":"), text));
    if (renamesChoice)
        choice = choiceAt(chosenBank, chosen);
    // This store tries again and tells its own failure.
    stores.dropHeldFailure();
    if (CError* e = saveBanks())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CPresetManager::onPresetDelete()
{
    // A chosen bank gone leaves no bank selected: the chosen preset is told gone below.
    if (bankList != nullptr && getSelectedBank() >= 0 && getSelectedBank() < kFirstUserBank)
        return nullptr;
    int32_t k = -1, preset = -1;
    if (!chosenPreset(choice, k, preset))
        return nullptr;
    // The indexes hold for the banks as they are at this moment, so nothing may load them again
    // between the lookup above and this line.
    removePreset(*userBanks.getBank(k), preset);
    // The row goes on to the preset after it, which the next refresh takes as the choice.
    if (bankList != nullptr && getSelectedBank() != k + kFirstUserBank)
        selectAndShow(bankList, k + kFirstUserBank);
    presetList->selectParagraph(preset);
    choiceFromRows = true;
    // Answered in its question, as a bank's delete.
    stores.saveTellingLater();
    if (bankList != nullptr) {
        if (CError* e = bankList->notifySelectedParagraph(true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CPresetManager::onPresetSetDefault()
{
    const int32_t preset = getSelectedPreset();
    const int32_t bank = getSelectedBank();
    // The content of a session or factory preset has to be fetched, so the request is marked
    // isDefaultPreset and onPresetData() stores it when it comes. A user preset is at hand and is
    // written straight away below.
    if (bankList != nullptr && bank >= 0 && bank < kFirstUserBank) {
        if (preset < 0)
            return nullptr;
        CAudioInterfaceClient* c = client();
        if (c == nullptr)
            return nullptr;
        PendingRequest& request = newRequest();
        request.isDefaultPreset = 1;
        c->sendRequestPreset(registryListenerId, request.id, bank == kFactoryRom, preset, 0xFFFFFFFFu);
        return nullptr;
    }
    int32_t k = -1, p = -1;
    if (!chosenPreset(choice, k, p))
        return nullptr;
    writeDefaultPreset(*userBanks.getBank(k)->getPreset(p));
    return nullptr;
}

void CPresetManager::writeDefaultPreset(const CAudioPreset& preset)
{
    CWriteSeqBuffer buffer;
    if (CError* e = preset.write(&buffer)) {
        // Half a preset would load as another preset in every new instance: nothing is stored.
        printErrorsAndRelease(e);
        return;
    }
    CByteArray bytes;
    buffer.copyTo(bytes);
    // A failed write is shown to the user from here, because this method returns nothing and its
    // callers go on to report success.
    if (CAppData* store = getStore()) {
        if (CError* e = store->saveData(CString(defaultPresetItem), bytes, senderId(), CAudioPreset::containerId))
            showError(e, CString(), true);
    }
}

// ---------------------------------------------------------------------------------------------
// Files

CError* CPresetManager::openFileDialog(CPresetFiles::Kind kind, bool save, CTextView* titleSource)
{
    // A save proposes the selected row's title as the file name, a load proposes none. Nothing is
    // read or written yet: the dialog's answer arrives later as one of the events init() listens
    // for.
    const CString title = save ? paragraphText(titleSource, selectedOf(titleSource)) : CString();
    const CFileDialogParams request = CPresetFiles::makeRequest(kind, save, getAttrString("filename-prefix"), title);
    if (CError* e = CFileDialog::open(this, request))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CPresetManager::onBankLoad()
{
    return openFileDialog(CPresetFiles::Kind::bank, false, nullptr);
}

CError* CPresetManager::onBankSave()
{
    // Without a bank list the proposed title is empty, since paragraphText() accepts a null list.
    return openFileDialog(CPresetFiles::Kind::bank, true, bankList);
}

CError* CPresetManager::onPresetLoad()
{
    return openFileDialog(CPresetFiles::Kind::preset, false, nullptr);
}

CError* CPresetManager::onPresetSave()
{
    return openFileDialog(CPresetFiles::Kind::preset, true, presetList);
}

CError* CPresetManager::runFailureTrigger(const char* trigger, CError* error)
{
    CAttrMap params;
    // With an error its text becomes the "title-message" of the popup, less its trailing line
    // breaks, so "a\n\n" shows as "a". Without one the command runs with no parameters. The error
    // is handed over here, and the callers do not use it afterwards.
    if (error != nullptr) {
        CString text;
        takeErrorText(error, text, false);
        while (!text.isEmpty() && text.charAt(text.length() - 1) == '\n')
            text = text.mid(0, text.length() - 1);
        params.setText(CString("title-message"), text);
    }
    if (CError* e = runCommand(CString(trigger), error != nullptr ? &params : nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CPresetManager::onPerformBankLoad(CAttrMap* params)
{
    if (CFileDialog::tellIfChooserMissing(this, params))
        return nullptr;
    CString path;
    if (!answeredPath(params, path))
        return nullptr;
    // Without a bank list the file is placed as if the first user bank were selected.
    const int32_t selected = bankList != nullptr ? getSelectedBank() : kFirstUserBank;
    // Tells two failures apart: if it is still -1 the file was refused and the fixed message of
    // "error-bank-load" is run, while a row means that the file was read but the banks could not
    // be saved.
    int32_t paragraph = -1;
    if (CError* e = CPresetFiles::addBankFromFile(userBanks, selected, path, presetId,
                                                  getAttrString("preset-id-compat"),
                                                  senderId(), paragraph)) {
        if (paragraph < 0) {
            // A refused file changed nothing; the user is told it cannot be used.
            releaseError(e);
            return runFailureTrigger("error-bank-load");
        }
        // Read, but not stored: the banks are the stored ones again.
        stores.tellFailure(e);
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* notice = userBanks.takeSetAsideNotice())
        showError(notice, CString(), true);
    // bankList may be null here, which selectAndShow() allows.
    selectAndShow(bankList, paragraph);
    choiceFromRows = true;
    return nullptr;
}

CError* CPresetManager::onPerformPresetLoad(CAttrMap* params)
{
    if (CFileDialog::tellIfChooserMissing(this, params))
        return nullptr;
    CString path;
    if (!answeredPath(params, path))
        return nullptr;
    const CString compat = getAttrString("preset-id-compat");
    const int32_t bank = getSelectedBank();
    // Outside the user banks the file is read into a local preset that is activated and not
    // stored. It is read before the row is tested, so a bad file is reported on the factory row
    // too, though only the session row sends it on.
    if (bankList != nullptr && bank < kFirstUserBank) {
        CAudioPreset loaded;
        if (CError* e = CPresetFiles::readPresetFile(path, presetId, compat, loaded)) {
            releaseError(e);
            return runFailureTrigger("error-preset-load");
        }
        CAudioInterfaceClient* c = client();
        if (bank != kSessionBank || c == nullptr)
            return nullptr;
        // A refusal by the client gets a message of its own, apart from that for a file that could
        // not be read.
        if (!c->sendActivatePreset(registryListenerId, loaded, -1))
            return runFailureTrigger("error-preset-type");
        return nullptr;
    }
    const int32_t k = bankList != nullptr ? bank - kFirstUserBank : 0;
    // Plays the part that paragraph plays for banks: after a failure, -1 means that nothing was
    // added and any other value that the save failed.
    int32_t index = -1;
    if (CError* e = CPresetFiles::addPresetFromFile(userBanks, k, getSelectedPreset(), path, presetId, compat,
                                                    senderId(), index)) {
        if (index < 0) {
            releaseError(e);
            return runFailureTrigger("error-preset-load");
        }
        stores.tellFailure(e);
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* notice = userBanks.takeSetAsideNotice())
        showError(notice, CString(), true);
    // A call that succeeds can leave -1 as well, when k is no user bank or the selection lies
    // beyond its presets; the rows then stay as they are.
    if (index >= 0) {
        selectAndShow(presetList, index);
        choiceFromRows = true;
    }
    return nullptr;
}

CError* CPresetManager::onPerformBankSave(CAttrMap* params)
{
    if (CFileDialog::tellIfChooserMissing(this, params))
        return nullptr;
    CString path;
    if (!answeredPath(params, path))
        return nullptr;
    const int32_t bank = getSelectedBank();
    // A user bank is at hand and written now. A session or factory bank must be fetched first, so
    // the path travels in the request and onBankData() writes the file when the reply comes.
    if (bankList == nullptr || bank >= kFirstUserBank) {
        const CAudioPresetBank* user = userBanks.getBank(selectedUserBank());
        if (user == nullptr)
            return nullptr;
        if (CError* e = writeBankFile(path, *user))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    CAudioInterfaceClient* c = client();
    if (c == nullptr)
        return nullptr;
    PendingRequest& request = newRequest();
    request.isBankFile = 1;
    request.path = path;
    c->sendRequestBank(registryListenerId, request.id, bank == kFactoryRom);
    return nullptr;
}

CError* CPresetManager::onPerformPresetSave(CAttrMap* params)
{
    if (CFileDialog::tellIfChooserMissing(this, params))
        return nullptr;
    const int32_t preset = getSelectedPreset();
    CString path;
    // The row is read when the dialog answers, so it is the preset selected at that time that is
    // saved.
    if (!answeredPath(params, path) || preset < 0)
        return nullptr;
    const int32_t bank = getSelectedBank();
    if (bankList != nullptr && bank < kFirstUserBank) {
        CAudioInterfaceClient* c = client();
        if (c == nullptr)
            return nullptr;
        // The path is kept with the request, as the dialog's answer is no longer there when
        // onPresetData() gets the content and writes the file.
        PendingRequest& request = newRequest();
        request.isPresetFile = 1;
        request.path = path;
        c->sendRequestPreset(registryListenerId, request.id, bank == kFactoryRom, preset, 0xFFFFFFFFu);
        return nullptr;
    }
    const CAudioPresetBank* user = userBanks.getBank(selectedUserBank());
    // Goes by row and not by the choice, so the row is tested against the number of presets the
    // bank holds now.
    if (user == nullptr || preset >= user->getPresetCount())
        return nullptr;
    if (CError* e = writePresetFile(path, *user->getPreset(preset)))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// A failed write becomes the "error-bank-save" popup with the reason as its text. The value
// returned tells how running that popup went, so null does not mean that the file was written.
CError* CPresetManager::writeBankFile(const CString& path, const CAudioPresetBank& bank)
{
    if (CError* e = CPresetFiles::writeBankFile(path, bank))
        return runFailureTrigger("error-bank-save", e);
    return nullptr;
}

CError* CPresetManager::writePresetFile(const CString& path, const CAudioPreset& preset)
{
    // The item for the remembered folder is left at its default, that of the preset dialogs. As
    // with banks, null does not mean that the file was written.
    if (CError* e = CPresetFiles::writePresetFile(path, preset))
        return runFailureTrigger("error-preset-save", e);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Selection

void CPresetManager::saveSelection()
{
    // Stores both rows as numbers with a space between them, such as "3 5". They come straight
    // from the editors, without the test for an empty list in selectedOf(), so restoreSelection()
    // has to check them.
    const CString text = CString::concat(CString::concat(CString::fromInt(bankList->getEditor()->selectedParagraph), " "),
                                         CString::fromInt(presetList->getEditor()->selectedParagraph));
    printAndDrop(saveAppDataString(CAppGlobals::getAppDataLocal(), CString(selectionItem), text, senderId()));
    // The chosen items themselves, for the next window to find wherever other windows move them;
    // with the rows they were on, so that a selection stored without them is not taken for theirs.
    CString items = CString::concat(text, "|");
    // A full text reads like "3 5|B P", with the identities of bank and preset in the places of B
    // and P. With nothing chosen, or the choice gone, it ends at the bar.
    if (!choice.bank.isNone() && !choiceGone) {
        items = CString::concat(items, choice.bank.toText());
        if (!choice.preset.isNone())
            items = CString::concat(CString::concat(items, " "), choice.preset.toText());
    }
    printAndDrop(saveAppDataString(CAppGlobals::getAppDataLocal(), CString(choiceItem), items, senderId()));
}

CError* CPresetManager::restoreSelection()
{
    const CString text = loadAppDataString(CAppGlobals::getAppDataLocal(), CString(selectionItem), CString());
    if (text.isEmpty())
        return nullptr;
    CPtrArray<CString> parts;
    text.split(parts, ' ', false, true);
    if (parts.getCount() != 2)
        return nullptr;
    bool bankOk = false;
    bool presetOk = false;
    int32_t bank = parts[0]->parseInt(-1, &bankOk);
    int32_t preset = parts[1]->parseInt(-1, &presetOk);
    // Anything but two numbers with a bank row that exists now leaves the selection as it is. The
    // preset row is just tested for being negative, since its titles are not set yet;
    // refreshLists() checks the upper end.
    if (!bankOk || !presetOk || bank < 0 || bank >= itemCount(bankList) || preset < 0)
        return nullptr;
    // The items chosen when these rows were stored, where they are now.
    const CString items = loadAppDataString(CAppGlobals::getAppDataLocal(), CString(choiceItem), CString());
    CPtrArray<CString> sides;
    items.split(sides, '|', false, false);
    // The identities are used only if the rows stored with them equal the rows read above. "3 5"
    // goes with "3 5|...", but a later "2 0" does not, and then the plain rows are taken.
    if (sides.getCount() == 2 && *sides[0] == text) {
        CPtrArray<CString> ids;
        sides[1]->split(ids, ' ', false, true);
        Choice stored;
        int32_t k = -1, p = -1;
        // If the bank stored at row 3 is now at index 2, row 4 is selected. A bank stored without
        // a preset selects preset row 0. An identity that does not parse, or an item that is gone,
        // leaves the stored rows in force.
        if (ids.getCount() >= 1 && CAudioItemIdentity::fromText(*ids[0], stored.bank) &&
            (ids.getCount() < 2 || CAudioItemIdentity::fromText(*ids[1], stored.preset)) && findChoice(stored, k, p)) {
            bank = k + kFirstUserBank;
            preset = p >= 0 ? p : 0;
        }
    }
    selectAndShow(bankList, bank);
    // The preset row cannot be selected yet, since the refresh below is what fills in the titles
    // of the bank just selected. choiceFromRows then makes the restored rows the choice.
    pendingPresetSelection = preset;
    choiceFromRows = true;
    if (CError* e = refreshLists())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
