/*
 * Turns stored preset banks and the registry's name lists into rows, and a chosen row back into a
 * command for the audio interface client. Banks come in through onSharedBanksUpdate and names
 * through onRegistryUpdate; both replace the members that getItemTitles reads and then notify the
 * viewers. getItemTitles, getItemListId and presetOfRow share one row layout and must change
 * together. init reads the flags that initChilds needs for its registrations, and deinit takes
 * those back. While rowsHeld is set, bank reloads are only noted in rowsStale.
 */
#include "UI/CDynListPresets.h"

#include "Audio/CAudioPreset.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CAttrMap.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "UI/CUserBanks.h"
#include "UI/CView.h"
#include "UI/ViewHelpers.h"

namespace zel {

namespace {

int32_t intParam(CAttrMap* params, const char* name, int32_t fallback)
{
    // An event may come without parameters; then, as with text that does not parse, the caller's
    // fallback stands.
    if (params == nullptr)
        return fallback;
    bool ok = false;
    const int32_t v = params->getText(CString(name)).parseInt(fallback, &ok);
    return ok ? v : fallback;
}


// The preset of that identity in the banks; null when none has it.
const CAudioPreset* presetWithIdentity(const CPtrArray<CAudioPresetBank>& banks, const CAudioItemIdentity& id)
{
    // Banks are searched in order and the first match wins. The result is reached through the
    // given banks, so use it only while that list is alive.
    for (const CAudioPresetBank* bank : banks)
        for (int32_t i = 0; i < bank->getPresetCount(); ++i)
            if (bank->getPreset(i)->getIdentity() == id)
                return bank->getPreset(i);
    return nullptr;
}

} // namespace

// Both listeners get this object now but are attached to a store only in initChilds, once the item
// names are known.
CDynListPresets::CDynListPresets() : bankListener(this), userBankListener(this)
{
}

CDynListPresets::~CDynListPresets()
{
    // Repeats what deinit does, so that neither listener stays attached if the object goes without
    // a deinit.
    bankListener.setNotifier(nullptr, 0);
    userBankListener.setNotifier(nullptr, 0);
    interfaceClient.reset();
}

void CDynListPresets::declareAttributes(CClassDescriptor* d)
{
    CObject::declareAttributes(d);
    // Only "activate-preset" is declared with parameters, because its handler must know which row
    // was chosen.
    static const CSchemaEntry schema[] = {
        ZEL_EVENT_PARAMS(CDynListPresets, "activate-preset", onActivatePreset),
        ZEL_EVENT(CDynListPresets, "shared-banks-update", onSharedBanksUpdate),
        ZEL_EVENT(CDynListPresets, "hold-rows", onHoldRows),
        ZEL_EVENT(CDynListPresets, "release-rows", onReleaseRows),
    };
    d->declare(schema);
}

CError* CDynListPresets::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    interfaceClient.init(this, CString::emptyString, CString::emptyString, this, CString("interface-client"));
    interfaceClient.setRequired(true);
    // The flags are copied once, so later attribute changes have no effect. initChilds relies on
    // globalData and showBanks being set by now.
    checkRouting = getAttrBool("is-check-routing-compatibility");
    globalData = getAttrBool("is-global-data");
    midSide = getAttrBool("is-mid-side");
    sidechain = getAttrBool("is-sidechain");
    showBanks = getAttrBool("is-show-banks");
    return nullptr;
}

CAppData* CDynListPresets::getStore() const
{
    // The listeners and the bank reads all get their store here, so what is watched is also what
    // is read. readBanks and loadBanks allow for a null store.
    return globalData ? CAppGlobals::getAppDataGlobal() : CAppGlobals::getAppDataLocal();
}

CError* CDynListPresets::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const CString registry = getAttrString("param-registry");
    if (!registry.isEmpty()) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve()) {
            client->addRegistryListener(registry, this, registryListenerId);
            // An id of 0 becomes -1, the one value that deinit and onActivatePreset take as "not
            // registered".
            if (registryListenerId == 0)
                registryListenerId = -1;
        }
    }
    storeName = getAttrString("store-name");
    if (!storeName.isEmpty())
        bankListener.setNotifier(getStore(), CAppData::keyOf(storeName));
    // With banks shown there is no user part: userStoreName stays empty, loadBanks returns at once
    // for it and userBanks stays empty.
    if (!showBanks) {
        userStoreName = getAttrString("store-name-user");
        if (!userStoreName.isEmpty())
            userBankListener.setNotifier(getStore(), CAppData::keyOf(userStoreName));
    }
    // The first load takes the same way as a later update. A bank item that fails to read is
    // printed there and does not stop the initialisation.
    if (CError* e = onSharedBanksUpdate())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CDynListPresets::deinit()
{
    bankListener.setNotifier(nullptr, 0);
    userBankListener.setNotifier(nullptr, 0);
    if (registryListenerId != -1) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->removeRegistryListener(registryListenerId);
        // Resetting the id keeps a second deinit from removing the listener again, and makes
        // onActivatePreset do nothing from here on.
        registryListenerId = -1;
    }
    CObject::deinit();
}

void CDynListPresets::onRegistryListening()
{
}

void CDynListPresets::onRegistryUpdate(bool factoryList, const CString&, const CPtrArray<CString>& names,
                                       int32_t currentIndex)
{
    // Each call brings one of the two lists whole, so the old names are dropped and not merged.
    CPtrArray<CString>& target = factoryList ? factoryNames : programNames;
    target.clear();
    for (const CString* name : names)
        target.add(*name);
    // The index counts only with the program list; a factory update leaves the selected program as
    // it was.
    if (!factoryList)
        currentProgram = currentIndex;
    // The callback has no return value to pass an error on, so the error is printed and released
    // here.
    if (CError* e = notifyDynamicListUpdated()) {
        printErrors(e);
        releaseError(e);
    }
}

int32_t CDynListPresets::getSelectedItem(int32_t listId)
{
    // Only the program list has a selected row; the other lists answer -1.
    return showBanks && listId == 1 ? currentProgram : -1;
}

int32_t CDynListPresets::getItemListId(int32_t listId, int32_t index)
{
    // Asking with -1 gives the top list, 0. With banks shown, row i of list 0 leads to list i + 1:
    // row 0, "Session Bank", opens list 1, and row 2, the first shared bank, opens list 3. Other
    // rows open nothing and give -1.
    if (listId == -1)
        return 0;
    if (showBanks && listId == 0 && index >= 0)
        return index + 1;
    return -1;
}

CString CDynListPresets::makePresetTitle(const CString& name)
{
    // Only the first colon splits: "12:Lead: Bright" gives "Lead: Bright", and a name without a
    // colon comes back whole.
    const int32_t colon = name.find(CString(":"), 0);
    return colon < 0 ? name : name.mid(colon + 1);
}

void CDynListPresets::appendPresetTitles(const CAudioPresetBank* bank, int32_t listId, int32_t firstIndex,
                                         CPtrArray<CString>& titles)
{
    for (int32_t i = 0; i < bank->getPresetCount(); ++i) {
        const CAudioPreset* preset = bank->getPreset(i);
        CString title = makePresetTitle(preset->getName());
        if (checkRouting && !CAudioPreset::checkIOParams(preset->getEntries(), midSide, sidechain)) {
            // An unsuitable preset keeps its row and is only labelled and marked. Leaving it out
            // would shift the rows after it against the preset numbers presetOfRow counts with.
            title = CString::concat(CString("(n/a) "), title);
            itemState(listId, firstIndex + i).isMarked = true;
        }
        titles.add(title);
    }
}

void CDynListPresets::getItemTitles(int32_t listId, CPtrArray<CString>& titles)
{
    if (!showBanks) {
        if (listId != 0 || sharedBanks.getCount() == 0)
            return;
        appendPresetTitles(sharedBanks[0], 0, 0, titles);
        if (!userStoreName.isEmpty() && userBanks.getCount() > 0 && userBanks[0]->getPresetCount() > 0) {
            // The separator takes a row of its own. With 5 shared presets it is row 5 and the
            // first user preset row 6, which presetOfRow turns back with index - count - 1. This
            // counts on titles being empty on entry.
            const int32_t first = titles.getCount() + 1;
            titles.addCStr(kPresetListSeparator);
            appendPresetTitles(userBanks[0], 0, first, titles);
        }
        return;
    }
    if (listId == 0) {
        // These two rows must stay first and in this order, since getItemListId finds the list by
        // row position alone.
        titles.addCStr("Session Bank");
        titles.addCStr("Factory ROM");
        for (const CAudioPresetBank* bank : sharedBanks)
            titles.add(bank->getName());
    } else if (listId == 1) {
        // The registry names programs and factory presets by its id, a colon and the name the
        // user gave; the lists show the name as the banks' lists do.
        for (const CString* name : programNames)
            titles.add(makePresetTitle(*name));
    } else if (listId == 2) {
        for (const CString* name : factoryNames)
            titles.add(makePresetTitle(*name));
    } else if (listId >= 3 && listId - 3 < sharedBanks.getCount()) {
        // List 3 is shared bank 0, so the list id less 3 is the bank's place; presetOfRow uses the
        // same offset.
        appendPresetTitles(sharedBanks[listId - 3], listId, 0, titles);
    } else {
        // An id outside the known lists gives one marked row with a message instead of an empty
        // list.
        titles.add(CString::concat(CString("Invalid list identifier "), CString::fromInt(listId, 0, 10)));
        itemState(listId, 0).isMarked = true;
    }
}

const CAudioPreset* CDynListPresets::presetOfRow(int32_t listId, int32_t index, bool& user, CString& bankName) const
{
    user = false;
    if (showBanks) {
        // k is negative for lists 0 to 2, whose rows stand for banks, programs or factory presets,
        // so they give null.
        const int32_t k = listId - 3;
        if (k < 0 || k >= sharedBanks.getCount() || index < 0 || index >= sharedBanks[k]->getPresetCount())
            return nullptr;
        bankName = sharedBanks[k]->getName();
        return sharedBanks[k]->getPreset(index);
    }
    if (listId != 0 || sharedBanks.getCount() == 0)
        return nullptr;
    const int32_t count = sharedBanks[0]->getPresetCount();
    if (index >= 0 && index < count) {
        bankName = sharedBanks[0]->getName();
        return sharedBanks[0]->getPreset(index);
    }
    // A row equal to count is the separator and matches neither range, so it ends in null.
    if (index > count && userBanks.getCount() > 0 && index - count - 1 < userBanks[0]->getPresetCount()) {
        user = true;
        bankName = userBanks[0]->getName();
        return userBanks[0]->getPreset(index - count - 1);
    }
    return nullptr;
}

CError* CDynListPresets::getItemEventParams(int32_t listId, int32_t index, CAttrMap* params)
{
    if (CError* e = CDynListObject::getItemEventParams(listId, index, params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    bool user = false;
    CString bankName;
    const CAudioPreset* preset = params != nullptr ? presetOfRow(listId, index, user, bankName) : nullptr;
    // A row without a preset, or one whose preset has no identity, adds no "selected-" parameters;
    // onActivatePreset then works from the row itself.
    if (preset == nullptr || preset->getIdentity().isNone())
        return nullptr;
    // Tells onActivatePreset which of the two stored items to read again, as it searches only that
    // one.
    params->setText(CString("selected-list"), CString(user ? "preset-list-user" : "preset-list"));
    params->setText(CString("selected-identity"), preset->getIdentity().toText());
    params->setText(CString("selected-name"), makePresetTitle(preset->getName()));
    params->setText(CString("selected-bank"), bankName);
    return nullptr;
}

CError* CDynListPresets::onActivatePreset(CAttrMap* params)
{
    if (registryListenerId == -1)
        return nullptr;
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (client == nullptr)
        return nullptr;
    const int32_t index = intParam(params, "index", 0);
    // The flat form has just list 0, so a "list-id" in the parameters is ignored there.
    const int32_t list = showBanks ? intParam(params, "list-id", 0) : 0;
    if (showBanks && list == 1) {
        client->sendSetCurrentProgram(registryListenerId, uint32_t(index));
        return nullptr;
    }
    if (showBanks && list == 2) {
        client->sendActivateFactoryPreset(registryListenerId, uint32_t(index));
        return nullptr;
    }
    // The row's preset by its identity: from the choice, else from the rows as shown.
    bool user = false;
    CString name, bankName;
    // This points into the banks as shown. readBanks below fills a separate list, so the pointer
    // stays good through this call.
    const CAudioPreset* row = presetOfRow(list, index, user, bankName);
    CAudioItemIdentity id;
    // An identity sent with the choice goes before the row at that index, which may hold another
    // preset after a reload. The list, name and bank are then taken from the parameters too, so
    // that all four belong together.
    if (params != nullptr && CAudioItemIdentity::fromText(params->getText(CString("selected-identity")), id)) {
        user = params->getText(CString("selected-list")) == "preset-list-user";
        name = params->getText(CString("selected-name"));
        bankName = params->getText(CString("selected-bank"));
    } else if (row != nullptr) {
        id = row->getIdentity();
        name = makePresetTitle(row->getName());
    }
    // Without an identity the preset cannot be found again in the stored banks, so the row's own
    // preset is sent as shown.
    if (id.isNone()) {
        // -1: every channel group.
        if (row != nullptr)
            client->sendActivatePreset(registryListenerId, *row, -1);
        return nullptr;
    }
    // The banks as stored now, wherever other windows or processes moved the preset: the place
    // the row had may be another preset's by now.
    CPtrArray<CAudioPresetBank> stored;
    if (CError* e = readBanks(user ? userStoreName : storeName, stored)) {
        printErrors(e);
        releaseError(e);
    }
    const CAudioPreset* preset = presetWithIdentity(stored, id);
    if (preset == nullptr) {
        CError* e = ZEL_ADD_ERROR(nullptr, getFullName(),
                                  "@zelstr_CDynListPresets_onActivatePreset_Gone The preset '%1' of bank '%2' was "
                                  "deleted in another window; nothing was done.",
                                  braceFreeName(name), braceFreeName(bankName));
        // A view as parent is handed the error to show; otherwise it must be printed and released
        // here.
        if (auto* view = dynamic_cast<CView*>(parent))
            view->showError(e, CString(), true);
        else {
            printErrors(e);
            releaseError(e);
        }
        return nullptr;
    }
    // Sends the stored preset and not the row's, as its content may have changed since the rows
    // were built.
    client->sendActivatePreset(registryListenerId, *preset, -1);
    return nullptr;
}

CError* CDynListPresets::onHoldRows()
{
    // Rows shown now are what the banks hold now.
    if (CError* e = reloadIfStale())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Set after the reload: with the flag already up, onSharedBanksUpdate would only put the read
    // off again.
    rowsHeld = true;
    return nullptr;
}

CError* CDynListPresets::onReleaseRows()
{
    // Must be cleared before the reload, which is otherwise put off once more.
    rowsHeld = false;
    if (CError* e = reloadIfStale())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CDynListPresets::reloadIfStale()
{
    if (!rowsStale)
        return nullptr;
    // Cleared before the call because onSharedBanksUpdate sets it again while rows are held;
    // clearing it afterwards would lose that update.
    rowsStale = false;
    return onSharedBanksUpdate();
}

CError* CDynListPresets::onSharedBanksUpdate()
{
    // An open popup's rows stay the presets it opened on: read once it closes.
    if (rowsHeld) {
        // Several updates during one hold end in this one flag, so the items are read once on
        // release.
        rowsStale = true;
        return nullptr;
    }
    // The two items load independently: an error in one is printed and the other is still read.
    // Each successful load sends its own notice.
    if (CError* e = loadBanks(storeName, sharedBanks)) {
        printErrors(e);
        releaseError(e);
    }
    if (CError* e = loadBanks(userStoreName, userBanks)) {
        printErrors(e);
        releaseError(e);
    }
    return nullptr;
}

CError* CDynListPresets::readBanks(const CString& itemName, CPtrArray<CAudioPresetBank>& read)
{
    CAppData* store = getStore();
    // Emptied before the early return, so a missing name or store leaves the caller with no banks
    // from an earlier read.
    read.clear();
    if (itemName.isEmpty() || store == nullptr)
        return nullptr;
    bool stored = false;
    if (CError* e = CUserBanks::readStored(*store, itemName, true, read, stored))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CDynListPresets::loadBanks(const CString& itemName, CPtrArray<CAudioPresetBank>& target)
{
    CAppData* store = getStore();
    if (itemName.isEmpty() || store == nullptr)
        return nullptr;
    // Swapped in only when whole: a partly read list would show banks the item does not hold.
    CPtrArray<CAudioPresetBank> read;
    bool stored = false;
    if (CError* e = CUserBanks::readStored(*store, itemName, false, read, stored))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // An absent item keeps the banks shown so far and sends no notice.
    if (!stored)
        return nullptr;
    // The old banks go here, along with any preset pointer taken from them. The notice follows the
    // swap, so viewers that rebuild at once read the new banks.
    target = std::move(read);
    if (CError* e = notifyDynamicListUpdated())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
