/*
 * Keeps a list of program names and the current index as the registry listener last received them,
 * and shows the current name in a readout. init binds the client and the readout, initChilds
 * registers the listener, and deinit removes it. Stepping and renaming only send requests under
 * the listener's id; the kept index changes only in onRegistryUpdate, which then refreshes the
 * readout.
 */
#include "UI/Controls/CInstancePresetSelector.h"

#include "Core/CError.h"
#include "UI/CDynListPresets.h"

namespace zel {

CInstancePresetSelector::CInstancePresetSelector() = default;

CInstancePresetSelector::~CInstancePresetSelector()
{
    presetNameReadout.reset();
    interfaceClient.reset();
}

void CInstancePresetSelector::declareAttributes(CClassDescriptor* d)
{
    CView::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CInstancePresetSelector, "next-preset", onNextPreset),
        ZEL_EVENT(CInstancePresetSelector, "prev-preset", onPrevPreset),
        ZEL_EVENT(CInstancePresetSelector, "text-changed", onTextChanged),
    };
    d->declare(schema);
}

CError* CInstancePresetSelector::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    interfaceClient.init(this, CString::emptyString, CString::emptyString, this, CString("interface-client"));
    interfaceClient.setRequired(true);
    presetNameReadout.init(this, CString::emptyString, CString::emptyString, this, CString("preset-name-readout"));
    presetNameReadout.setRequired(true);
    presetNameReadout.listen(CString("text-changed"), CString("text-changed"));
    return nullptr;
}

CError* CInstancePresetSelector::initChilds()
{
    if (CError* e = CView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Without a registry name no listener is added, the id stays -1, and the step and rename
    // handlers do nothing.
    const CString registry = getAttrString("param-registry");
    if (!registry.isEmpty()) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve()) {
            client->addRegistryListener(registry, this, registryListenerId);
            // An id of 0 is turned into -1, so that the other methods have one value to test for
            // "not registered".
            if (registryListenerId == 0)
                registryListenerId = -1;
        }
    }
    return nullptr;
}

void CInstancePresetSelector::deinit()
{
    // The listener is removed before the base class is torn down, and the id is reset so that a
    // second call does not remove it again.
    if (registryListenerId != -1) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->removeRegistryListener(registryListenerId);
        registryListenerId = -1;
    }
    CView::deinit();
}

// Nothing to do at this point: the names and the index come with onRegistryUpdate.
void CInstancePresetSelector::onRegistryListening()
{
}

void CInstancePresetSelector::onRegistryUpdate(bool factoryList, const CString&, const CPtrArray<CString>& names,
                                               int32_t currentIndex)
{
    // Updates for the factory list are ignored; taking them would replace the names that the
    // current index refers to.
    if (factoryList)
        return;
    programNames.clear();
    for (const CString* name : names)
        programNames.add(*name);
    currentProgram = currentIndex;
    // This callback returns nothing, so an error cannot be passed on; it is printed and released
    // here.
    if (CError* e = updateReadout()) {
        printErrors(e);
        releaseError(e);
    }
}

CError* CInstancePresetSelector::updateReadout()
{
    // An index outside the list leaves the title empty, which clears the readout and brings back
    // the plain hint.
    CString title;
    if (currentProgram >= 0 && currentProgram < programNames.getCount())
        title = CDynListPresets::makePresetTitle(*programNames[currentProgram]);
    CReadOut* readout = presetNameReadout.resolve();
    if (readout == nullptr)
        return nullptr;
    if (CError* e = readout->setAttr(CString("title"), title, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // A name too long for the field is cut there; its hint names it whole: the document's hint
    // less its full stop, then the name ("Current preset name: De-click Acoustic Guitar.").
    if (!isNameHintKept) {
        // Kept once, before the first name is added; reading it again on a later update would
        // append the new name to the previous one.
        nameHint = readout->getAttrString("hint");
        isNameHintKept = true;
    }
    CString hint = nameHint;
    if (!title.isEmpty()) {
        if (hint.length() > 0 && hint.charAt(hint.length() - 1) == '.')
            hint = hint.mid(0, hint.length() - 1);
        // An empty document hint gets no colon, so the result is just the name and a full stop.
        hint = CString::concat(CString::concat(hint, hint.isEmpty() ? "" : ": "), title);
        hint = CString::concat(hint, ".");
    }
    if (CError* e = readout->setAttr(CString("hint"), hint, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CInstancePresetSelector::onNextPreset()
{
    const int32_t count = programNames.getCount();
    if (registryListenerId == -1 || count == 0)
        return nullptr;
    // With five programs, -1 (none) leads to 0, and 4 leads to 5, which wraps to 0. An index below
    // -1 goes to the last program, 4.
    int32_t next = currentProgram < -1 ? count - 1 : currentProgram + 1;
    if (next >= count)
        next = 0;
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        client->sendSetCurrentProgram(registryListenerId, uint32_t(next));
    return nullptr;
}

CError* CInstancePresetSelector::onPrevPreset()
{
    const int32_t count = programNames.getCount();
    if (registryListenerId == -1 || count == 0)
        return nullptr;
    // With five programs, 0 and negative values count as 5 and so lead to 4, the last one; 3 leads
    // to 2. An index above the count, such as 7, goes to 0.
    const int32_t c = currentProgram <= 0 ? count : currentProgram;
    const int32_t previous = c <= count ? c - 1 : 0;
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        client->sendSetCurrentProgram(registryListenerId, uint32_t(previous));
    return nullptr;
}

CError* CInstancePresetSelector::onTextChanged()
{
    CReadOut* readout = presetNameReadout.resolve();
    CAudioInterfaceClient* client = interfaceClient.resolve();
    // Renaming needs a registered listener and a current program; a negative index has no entry to
    // rename.
    if (readout == nullptr || client == nullptr || registryListenerId == -1 || currentProgram < 0)
        return nullptr;
    // The kept name list is not touched here; it follows with the next registry update.
    client->sendRenamePreset(registryListenerId, uint32_t(currentProgram), readout->getAttrString("title"));
    return nullptr;
}

} // namespace zel
