/*
 * Keeps two lists of preset rows, shared and user, built from stored banks, and turns a chosen
 * row, a step or a file into an activation sent through the audio client. Banks flow through
 * loadBanks into rebuildTitles, which fills the titles and identities that the popup and the
 * stepping read. Popup choices and steps meet in onPopupResult, so both resolve a preset the same
 * way. Saving has two halves, joined by a request id: one asks for the state, the other writes the
 * file when it arrives. init must run before initChilds, which needs the client reference and the
 * store choice.
 */
#include "UI/Controls/CQuickPresetSelector.h"

#include <cstdio>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CAttrMap.h"
#include "Core/CByteArray.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CSystem.h"
#include "UI/CDynListPresets.h"
#include "UI/CFileDialog.h"
#include "UI/CParamBridge.h"
#include "UI/CPresetFiles.h"
#include "UI/CUIParam.h"
#include "UI/CUserBanks.h"
#include "UI/ViewHelpers.h"

namespace zel {

// The listeners only learn their owner here. They are attached to a store in initChilds, once the
// item names are known.
CQuickPresetSelector::CQuickPresetSelector() : sharedListListener(this), userListListener(this)
{
}

CQuickPresetSelector::~CQuickPresetSelector()
{
    // Repeats the detaching done in deinit, so that no notifier is left pointing at a destroyed
    // button if deinit did not run.
    sharedListListener.setNotifier(nullptr, 0);
    userListListener.setNotifier(nullptr, 0);
    interfaceClient.reset();
}

void CQuickPresetSelector::declareAttributes(CClassDescriptor* d)
{
    CButton::declareAttributes(d);
    // The "perform-" names are the targets of the links made in init; renaming one here without
    // changing it there cuts the file dialog's answer off from its handler.
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CQuickPresetSelector, "forced-title", attrForcedTitle),
        ZEL_ATTR(CQuickPresetSelector, "forced-title-filter", attrForcedTitleFilter),
        ZEL_EVENT(CQuickPresetSelector, "load-preset", onLoadPreset),
        ZEL_EVENT_PARAMS(CQuickPresetSelector, "perform-load-preset", onPerformLoadPreset),
        ZEL_EVENT_PARAMS(CQuickPresetSelector, "perform-save-preset", onPerformSavePreset),
        ZEL_EVENT(CQuickPresetSelector, "save-preset", onSavePreset),
        ZEL_EVENT(CQuickPresetSelector, "shared-banks-update", onSharedBanksUpdate),
    };
    d->declare(schema);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

CError* CQuickPresetSelector::init()
{
    if (CError* e = CButton::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    interfaceClient.init(this, CString::emptyString, CString::emptyString, this, CString("interface-client"));
    interfaceClient.setRequired(true);
    allowAbsent = true;
    // This id is how the title parameter is found again: getTitleParam looks the parameter up by
    // it, and onUIParamUpdate compares it with the slot that changed.
    titleParamId = registerUIParam(CString(".ui-param-title"), true);
    globalData = getAttrBool("is-global-data");
    const CString self = getFullName();
    // The button listens to itself: openDialog gives the dialog one of these two event names, and
    // the link passes the dialog's answer on to the matching "perform-" handler. The names must
    // stay the same in both places.
    listenObject(self, CString("on-load-preset"), CString("perform-load-preset"));
    listenObject(self, CString("on-save-preset"), CString("perform-save-preset"));
    return nullptr;
}

CAppData* CQuickPresetSelector::getStore() const
{
    // The listeners and the reads both go through this choice, so a change notice and the banks
    // read after it concern the same store.
    return globalData ? CAppGlobals::getAppDataGlobal() : CAppGlobals::getAppDataLocal();
}

CError* CQuickPresetSelector::initChilds()
{
    if (CError* e = CButton::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const CString registry = getAttrString("param-registry");
    if (!registry.isEmpty()) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve()) {
            // The id received here accompanies each later activation and state request. An id of 0
            // is turned into -1, because -1 is the one value the other methods test for "not
            // registered".
            client->addRegistryListener(registry, this, registryListenerId);
            if (registryListenerId == 0)
                registryListenerId = -1;
        }
    }
    sharedItem = getAttrString("store-name");
    userItem = getAttrString("store-name-user");
    // Attached before the first read below, so that a change made after that read still brings a
    // notice.
    if (!sharedItem.isEmpty())
        sharedListListener.setNotifier(getStore(), CAppData::keyOf(sharedItem));
    if (!userItem.isEmpty())
        userListListener.setNotifier(getStore(), CAppData::keyOf(userItem));
    // Errors are printed and released instead of returned: an unreadable item leaves its own list
    // empty, but the other list is still loaded and the button still comes up.
    for (bool user : {false, true}) {
        if (CError* e = loadBanks(user, true)) {
            printErrors(e);
            releaseError(e);
        }
    }
    return nullptr;
}

void CQuickPresetSelector::deinit()
{
    sharedListListener.setNotifier(nullptr, 0);
    userListListener.setNotifier(nullptr, 0);
    // The test makes a second call harmless. The id goes back to -1 even if the client no longer
    // resolves, so that a late popup result stops early instead of sending under an old id.
    if (registryListenerId != -1) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->removeRegistryListener(registryListenerId);
        registryListenerId = -1;
    }
    CButton::deinit();
}

void CQuickPresetSelector::onRegistryListening()
{
}

// ---------------------------------------------------------------------------------------------
// The two lists

CError* CQuickPresetSelector::loadBanks(bool user, bool freshRead)
{
    const CString itemName = getAttrString(user ? "store-name-user" : "store-name");
    CAppData* store = getStore();
    // A list without an item name is simply not used, which counts as success.
    if (itemName.isEmpty() || store == nullptr)
        return nullptr;
    // Swapped in only when whole: titles and banks must agree, or a choice would activate a
    // preset other than the one shown.
    CPtrArray<CAudioPresetBank> read;
    // Stays false when the store has no such item; the banks and rows then remain as they were,
    // just as after a failed read.
    bool stored = false;
    if (CError* e = CUserBanks::readStored(*store, itemName, freshRead, read, stored))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (!stored)
        return nullptr;
    (user ? userBanks : sharedBanks) = std::move(read);
    if (CError* e = rebuildTitles(user))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CQuickPresetSelector::rebuildTitles(bool user)
{
    // By now loadBanks has already replaced the banks, so only the rows lag behind. Row positions
    // and bank positions may therefore differ until releaseRows runs, which is why a choice is
    // looked up by identity.
    if (rowsHeld) {
        rowsStale = true;
        return nullptr;
    }
    CPtrArray<CString>& titles = user ? userTitles : sharedTitles;
    std::vector<CAudioItemIdentity>& ids = user ? userRowIds : sharedRowIds;
    const CPtrArray<CAudioPresetBank>& banks = user ? userBanks : sharedBanks;
    // Titles and identities are refilled in one loop, so position i means the same preset in both.
    // getItemEventParams and selectNextItem index the one by a position found in the other, so a
    // title added without its identity would shift all later rows.
    titles.clear();
    ids.clear();
    (user ? userBankName : sharedBankName) = banks.getCount() > 0 ? banks[0]->getName() : CString();
    if (banks.getCount() > 0) {
        for (int32_t i = 0; i < banks[0]->getPresetCount(); ++i) {
            titles.add(CDynListPresets::makePresetTitle(banks[0]->getPreset(i)->getName()));
            ids.push_back(banks[0]->getPreset(i)->getIdentity());
        }
    }
    // Sent for an empty result too, so that the rows of a bank that has gone do not stay on
    // display.
    if (CError* e = sendEvent(CString("dynamic-list-updated"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CQuickPresetSelector::onSharedBanksUpdate()
{
    // One list failing does not keep the other from being read; the error is printed and the old
    // rows of that list stay.
    for (bool user : {false, true}) {
        if (CError* e = loadBanks(user, false)) {
            printErrors(e);
            releaseError(e);
        }
    }
    return nullptr;
}

void CQuickPresetSelector::getItemTitles(int32_t listId, CPtrArray<CString>& titles)
{
    if (listId != 0)
        return;
    for (const CString* t : sharedTitles)
        titles.add(*t);
    // The separator takes up a row of its own, and getItemEventParams has to subtract it. It is
    // added only when user rows follow.
    if (userTitles.getCount() > 0) {
        titles.addCStr(kPresetListSeparator);
        for (const CString* t : userTitles)
            titles.add(*t);
    }
}

CError* CQuickPresetSelector::getItemEventParams(int32_t listId, int32_t index, CAttrMap* params)
{
    if (params == nullptr)
        return nullptr;
    // Cleared before the checks, so a refused index leaves no values of an earlier row behind.
    params->clear();
    if (listId != 0 || index < 0)
        return nullptr;
    const int32_t shared = sharedTitles.getCount();
    const bool isUser = index >= shared;
    // The extra 1 is the separator. With 3 shared rows, index 2 is shared row 2, index 4 is user
    // row 0, and index 3, the separator itself, becomes row -1.
    const int32_t row = isUser ? index - shared - 1 : index;
    params->setText(CString("selected-list"), CString(isUser ? "preset-list-user" : "preset-list"));
    params->setText(CString("selected-index"), CString::fromInt(row));
    const std::vector<CAudioItemIdentity>& ids = isUser ? userRowIds : sharedRowIds;
    // Row -1 and rows without an identity get no "selected-identity"; onPopupResult then falls
    // back on "selected-index", where -1 is refused.
    if (row >= 0 && size_t(row) < ids.size() && !ids[size_t(row)].isNone()) {
        params->setText(CString("selected-identity"), ids[size_t(row)].toText());
        params->setText(CString("selected-name"), *(isUser ? userTitles : sharedTitles)[row]);
        params->setText(CString("selected-bank"), isUser ? userBankName : sharedBankName);
    }
    return nullptr;
}

CError* CQuickPresetSelector::onPopupToggle(CAttrMap* params)
{
    if (CError* e = CButton::onPopupToggle(params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (isLocalPopupOpen != 0) {
        // From here until releaseRows, rebuildTitles only marks the rows as stale.
        rowsHeld = true;
        return nullptr;
    }
    return releaseRows();
}

CError* CQuickPresetSelector::onPopupClosed()
{
    if (CError* e = CButton::onPopupClosed())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return releaseRows();
}

CError* CQuickPresetSelector::releaseRows()
{
    // Has to be cleared before the rebuild, or rebuildTitles would set rowsStale again and return
    // without doing anything. Both lists are rebuilt, because the flag does not tell which one
    // changed.
    rowsHeld = false;
    if (rowsStale) {
        rowsStale = false;
        for (bool user : {false, true})
            if (CError* e = rebuildTitles(user))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Choosing and stepping

CUIParam* CQuickPresetSelector::getTitleParam() const
{
    // The id is -1 until init has registered the parameter, so callers must be ready for null.
    return titleParamId >= 0 ? getSlotUIParam(titleParamId) : nullptr;
}

// Finds the preset by identity if the parameters carry one, otherwise by its index in the first
// bank of the list, and sends it to the registry. Steps arrive here as well, through the
// "popup-result" event. Bad or missing parameters end the call without an error.
CError* CQuickPresetSelector::onPopupResult(CAttrMap* params)
{
    if (CError* e = CButton::onPopupResult(params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CUIParam* title = getTitleParam();
    if (title == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CQuickPresetSelector_onPopupResult_NoParam No 'title' parameter.");
    const bool user = params != nullptr && params->getText(CString("selected-list")) == "preset-list-user";
    const CPtrArray<CAudioPresetBank>& banks = user ? userBanks : sharedBanks;
    // Without a registration there is no id to send under, so the choice is dropped quietly.
    if (registryListenerId == -1)
        return nullptr;
    const CAudioPreset* preset = nullptr;
    CAudioItemIdentity id;
    if (params != nullptr && CAudioItemIdentity::fromText(params->getText(CString("selected-identity")), id)) {
        // The row's preset wherever it is now, as stored now: other processes send no notice of
        // their edits, and the place the row had may be another preset's by now.
        if (CError* e = loadBanks(user, true)) {
            // A failed read is not the end of the choice: loadBanks has left the previous banks in
            // place, and the search below runs on those.
            printErrors(e);
            releaseError(e);
        }
        // The pointer leads into the banks, which loadBanks replaces, so it may only be taken
        // after the read above.
        preset = findPreset(user, id);
        if (preset == nullptr) {
            CError* e = ZEL_ADD_ERROR(nullptr, getFullName(),
                                      "@zelstr_CQuickPresetSelector_onPopupResult_Gone The preset '%1' of bank '%2' was "
                                      "deleted in another window; nothing was done.",
                                      braceFreeName(params->getText(CString("selected-name"))),
                                      braceFreeName(params->getText(CString("selected-bank"))));
            // The user has been told by this message, so the caller gets success and does not
            // report the same thing again.
            showError(e, CString(), true);
            return nullptr;
        }
    } else {
        // A missing or non-numeric index becomes -1 and is caught by the range check, as is the
        // separator's row.
        bool ok = false;
        const int32_t index =
            params != nullptr ? params->getText(CString("selected-index")).parseInt(-1, &ok) : -1;
        if (banks.getCount() == 0 || index < 0 || index >= banks[0]->getPresetCount())
            return nullptr;
        preset = banks[0]->getPreset(index);
    }
    // The preset normally goes to the title parameter's own group. With an active parameter on a
    // single-group bridge it goes to every group, written as -1.
    int32_t group = title->getGroup();
    if (title->checkActive() && title->getBridge() != nullptr && title->getBridge()->isSingleGroup())
        group = -1;
    // Remembered only when the client accepted the preset, since selectNextItem takes it for the
    // one in use.
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        if (client->sendActivatePreset(registryListenerId, *preset, group))
            lastActivated = preset->getIdentity();
    return nullptr;
}

const CAudioPreset* CQuickPresetSelector::findPreset(bool user, const CAudioItemIdentity& id) const
{
    // Searches all banks of the list, not just the first one shown, so a preset moved to another
    // bank while the popup was open is still found.
    for (const CAudioPresetBank* bank : user ? userBanks : sharedBanks)
        for (int32_t i = 0; i < bank->getPresetCount(); ++i)
            if (bank->getPreset(i)->getIdentity() == id)
                return bank->getPreset(i);
    return nullptr;
}

// Joins both lists into one ring, finds the current row, moves by step and hands the new row to
// the popup's own handler, so that a step and a choice take the same path.
CError* CQuickPresetSelector::selectNextItem(int32_t step, bool combineChanges)
{
    // The separator is left out here, so a step cannot land on it and user rows begin right at the
    // number of shared rows.
    CPtrArray<CString> rows;
    std::vector<CAudioItemIdentity> ids;
    for (const CString* t : sharedTitles)
        rows.add(*t);
    for (const CString* t : userTitles)
        rows.add(*t);
    ids.insert(ids.end(), sharedRowIds.begin(), sharedRowIds.end());
    ids.insert(ids.end(), userRowIds.begin(), userRowIds.end());
    CUIParam* title = getTitleParam();
    if (title == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CQuickPresetSelector_selectNextItem_NoParam No 'title' parameter.");
    CString text;
    title->getValueText(0, text, 0, -1, 0);
    const int32_t count = rows.getCount();
    // From the preset this button activated while the caption names it (a place remembered
    // would be another preset's once another window inserts or deletes one above it), else from
    // the first row of the caption's name.
    stepIndex = -1;
    // Both identity and caption must match. If the caption has changed since, the remembered
    // preset is no longer the one in use and the search by name takes over.
    if (!lastActivated.isNone())
        for (int32_t i = 0; i < count && stepIndex < 0; ++i)
            if (size_t(i) < ids.size() && ids[size_t(i)] == lastActivated && *rows[i] == text)
                stepIndex = i;
    for (int32_t i = 0; i < count && stepIndex < 0; ++i)
        if (*rows[i] == text)
            stepIndex = i;
    // A caption that matches no row counts as row 0, so a step of 1 leads to row 1 and a step of
    // -1 to the last row.
    if (stepIndex < 0)
        stepIndex = 0;
    // Passing an end lands on the opposite end row, however large the step. With 3 shared and 2
    // user rows, 4 plus 1 gives 5 and wraps to 0; 0 minus 1 wraps to 4, which is sent as user row
    // 1.
    stepIndex += step;
    if (stepIndex < 0)
        stepIndex = count - 1;
    else if (stepIndex >= count)
        stepIndex = 0;
    const int32_t shared = sharedTitles.getCount();
    CAttrMap params;
    params.setInt(CString("index"), stepIndex);
    params.setInt(CString("combine-changes"), combineChanges ? 1 : 0);
    const bool user = stepIndex >= shared;
    params.setText(CString("selected-list"), CString(user ? "preset-list-user" : "preset-list"));
    params.setText(CString("selected-index"), CString::fromInt(user ? stepIndex - shared : stepIndex));
    // The same keys as in getItemEventParams, so that onPopupResult cannot tell a step from a
    // choice and also looks up the preset by identity.
    if (stepIndex >= 0 && size_t(stepIndex) < ids.size() && !ids[size_t(stepIndex)].isNone()) {
        params.setText(CString("selected-identity"), ids[size_t(stepIndex)].toText());
        params.setText(CString("selected-name"), *rows[stepIndex]);
        params.setText(CString("selected-bank"), user ? userBankName : sharedBankName);
    }
    return runEvent(CString("popup-result"), &params);
}

// ---------------------------------------------------------------------------------------------
// The caption

CError* CQuickPresetSelector::updateTitle()
{
    // The forced text is shown when there is no title parameter, or when it is not empty and the
    // parameter's text matches the filter. In the other cases the parameter's text is shown.
    const CString forced = getAttrString("forced-title");
    const CString filter = getAttrString("forced-title-filter");
    CUIParam* title = getTitleParam();
    CString shown = forced;
    if (title != nullptr) {
        CString text;
        title->getValueText(0, text, 0, -1, 0);
        if (forced.isEmpty() || !wildcardMatch(text, filter))
            shown = text;
    }
    if (CError* e = setAttr(CString("title"), shown, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// The passed value is not needed, as updateTitle reads both attributes itself; the same holds for
// the filter below.
CError* CQuickPresetSelector::attrForcedTitle(CAttrValue*)
{
    return updateTitle();
}

CError* CQuickPresetSelector::attrForcedTitleFilter(CAttrValue*)
{
    return updateTitle();
}

CError* CQuickPresetSelector::onUIParamUpdate(const CUIParamUpdateInfo& info, CUIParam* param, int32_t slotId)
{
    if (CError* e = CButton::onUIParamUpdate(info, param, slotId))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Other slots may change without touching the caption, so only the title parameter's slot
    // leads to an update.
    if (slotId == titleParamId)
        if (CError* e = updateTitle())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Preset files

CError* CQuickPresetSelector::openDialog(bool save)
{
    CFileDialogParams request;
    request.mode = save ? 1 : 0;
    // The filter map is keyed by file extension and holds the description as its value.
    request.filters.findOrInsert(getAttrString("preset-file-ext"))->value = getAttrString("preset-file-descr");
    // Opening the dialog does not deliver the file name; it comes later with this event, which
    // init has linked to the "perform-" handlers.
    request.eventName = CString(save ? "on-save-preset" : "on-load-preset");
    request.defpathItem = getAttrString("preset-file-defpath");
    // The suggested name is the parameter's text, even while the caption shows the forced title.
    if (save)
        if (CUIParam* title = getTitleParam())
            title->getValueText(0, request.defaultName, 0, -1, 0);
    if (CError* e = CFileDialog::open(this, request))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CQuickPresetSelector::onLoadPreset()
{
    return openDialog(false);
}

CError* CQuickPresetSelector::onSavePreset()
{
    return openDialog(true);
}

CError* CQuickPresetSelector::onPerformLoadPreset(CAttrMap* params)
{
    if (CFileDialog::tellIfChooserMissing(this, params))
        return nullptr;
    // Null parameters give an empty name and return here, so the code below may use params without
    // another check. The save handler relies on the same step.
    const CString filename = params != nullptr ? params->getText(CString("filename")) : CString::emptyString;
    if (filename.isEmpty())
        return nullptr;
    const CString path = CString::concat(params->getText(CString("path")), filename);
    CAudioPreset preset;
    if (CError* e = preset.loadFile(path))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // lastActivated is left as it is, since a preset read from a file stands for no row. The next
    // step goes by the caption.
    CAudioInterfaceClient* client = interfaceClient.resolve();
    // -1: every channel group.
    if (client == nullptr || !client->sendActivatePreset(registryListenerId, preset, -1)) {
        // A missing client and a refused preset are treated alike: a console line, and success for
        // the caller. Only a file that cannot be read is returned as an error.
        const CString name = getFullName();
        if (name.isEmpty()) {
            consolePrint("Error loading preset", true);
        } else {
            // Held in a variable because the pointer passed to snprintf leads into its buffer. A
            // very long name is cut to fit the line, which stays terminated.
            const CByteArray bytes = name.toUtf8();
            char line[1280];
            std::snprintf(line, sizeof line, "%s // %s", "Error loading preset",
                          reinterpret_cast<const char*>(bytes.getData()));
            consolePrint(line, true);
        }
    }
    return nullptr;
}

CError* CQuickPresetSelector::onPerformSavePreset(CAttrMap* params)
{
    if (CFileDialog::tellIfChooserMissing(this, params))
        return nullptr;
    const CString filename = params != nullptr ? params->getText(CString("filename")) : CString::emptyString;
    if (filename.isEmpty())
        return nullptr;
    const uint32_t requestId = requestCounter++;
    // Recorded before the request is sent, so that onPresetData finds the entry even if the answer
    // comes during the call. The id is the only link between the answer and the chosen path.
    PendingRequest& request = pendingRequests.findOrInsert(requestId)->value;
    request.requestId = requestId;
    request.path = CString::concat(params->getText(CString("path")), filename);
    request.isSave = true;
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        client->sendRequestPreset(registryListenerId, requestId, false, -1, CAudioParamRegistry::kAll);
    return nullptr;
}

CError* CQuickPresetSelector::onPresetData(uint32_t requestId, const CAudioPreset& preset)
{
    // Answers whose id is not in the map were not asked for here, or have already been dealt with,
    // and are ignored.
    auto* node = pendingRequests.find(requestId);
    if (node == nullptr)
        return nullptr;
    if (!node->value.isSave) {
        pendingRequests.erase(node);
        return nullptr;
    }
    const CString path = node->value.path;
    // Written through a temporary file, so a failed write keeps what the file held.
    CError* e = CPresetFiles::writePresetFile(path, preset, getAttrString("preset-file-defpath"));
    if (e != nullptr)
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Removed once the file is written, so a repeated answer with this id does not write it again.
    pendingRequests.erase(node);
    return nullptr;
}

} // namespace zel
