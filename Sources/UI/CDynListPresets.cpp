#include "UI/CDynListPresets.h"

#include "Audio/CAudioPreset.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CAttrMap.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "UI/CUserBanks.h"
#include "UI/ViewHelpers.h"

namespace zel {

namespace {

int32_t intParam(CAttrMap* params, const char* name, int32_t fallback)
{
    if (params == nullptr)
        return fallback;
    bool ok = false;
    const int32_t v = params->getText(CString(name)).parseInt(fallback, &ok);
    return ok ? v : fallback;
}

} // namespace

CDynListPresets::CDynListPresets() : bankListener(this), userBankListener(this)
{
}

CDynListPresets::~CDynListPresets()
{
    bankListener.setNotifier(nullptr, 0);
    userBankListener.setNotifier(nullptr, 0);
    interfaceClient.reset();
}

void CDynListPresets::declareAttributes(CClassDescriptor* d)
{
    CObject::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT_PARAMS(CDynListPresets, "activate-preset", onActivatePreset),
        ZEL_EVENT(CDynListPresets, "shared-banks-update", onSharedBanksUpdate),
    };
    d->declare(schema);
}

CError* CDynListPresets::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    interfaceClient.init(this, CString::emptyString, CString::emptyString, this, CString("interface-client"));
    interfaceClient.setRequired(true);
    checkRouting = getAttrBool("is-check-routing-compatibility");
    globalData = getAttrBool("is-global-data");
    midSide = getAttrBool("is-mid-side");
    sidechain = getAttrBool("is-sidechain");
    showBanks = getAttrBool("is-show-banks");
    return nullptr;
}

CAppData* CDynListPresets::getStore() const
{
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
            if (registryListenerId == 0)
                registryListenerId = -1;
        }
    }
    storeName = getAttrString("store-name");
    if (!storeName.isEmpty())
        bankListener.setNotifier(getStore(), CAppData::keyOf(storeName));
    if (!showBanks) {
        userStoreName = getAttrString("store-name-user");
        if (!userStoreName.isEmpty())
            userBankListener.setNotifier(getStore(), CAppData::keyOf(userStoreName));
    }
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
    CPtrArray<CString>& target = factoryList ? factoryNames : programNames;
    target.clear();
    for (const CString* name : names)
        target.add(*name);
    if (!factoryList)
        currentProgram = currentIndex;
    if (CError* e = notifyDynamicListUpdated()) {
        printErrors(e);
        releaseError(e);
    }
}

int32_t CDynListPresets::getSelectedItem(int32_t listId)
{
    return showBanks && listId == 1 ? currentProgram : -1;
}

int32_t CDynListPresets::getItemListId(int32_t listId, int32_t index)
{
    if (listId == -1)
        return 0;
    if (showBanks && listId == 0 && index >= 0)
        return index + 1;
    return -1;
}

CString CDynListPresets::makePresetTitle(const CString& name)
{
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
            const int32_t first = titles.getCount() + 1;
            titles.addCStr(kPresetListSeparator);
            appendPresetTitles(userBanks[0], 0, first, titles);
        }
        return;
    }
    if (listId == 0) {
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
        appendPresetTitles(sharedBanks[listId - 3], listId, 0, titles);
    } else {
        titles.add(CString::concat(CString("Invalid list identifier "), CString::fromInt(listId, 0, 10)));
        itemState(listId, 0).isMarked = true;
    }
}

CError* CDynListPresets::onActivatePreset(CAttrMap* params)
{
    if (registryListenerId == -1)
        return nullptr;
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (client == nullptr)
        return nullptr;
    const int32_t index = intParam(params, "index", 0);
    const CAudioPreset* preset = nullptr;
    if (showBanks) {
        const int32_t list = intParam(params, "list-id", 0);
        if (list == 1) {
            client->sendSetCurrentProgram(registryListenerId, uint32_t(index));
            return nullptr;
        }
        if (list == 2) {
            client->sendActivateFactoryPreset(registryListenerId, uint32_t(index));
            return nullptr;
        }
        const int32_t k = list - 3;
        if (k >= 0 && k < sharedBanks.getCount())
            preset = index >= 0 && index < sharedBanks[k]->getPresetCount() ? sharedBanks[k]->getPreset(index) : nullptr;
    } else if (sharedBanks.getCount() > 0) {
        const int32_t count = sharedBanks[0]->getPresetCount();
        if (index >= 0 && index < count)
            preset = sharedBanks[0]->getPreset(index);
        else if (index > count && userBanks.getCount() > 0 && index - count - 1 < userBanks[0]->getPresetCount())
            preset = userBanks[0]->getPreset(index - count - 1);
    }
    // -1: every channel group.
    if (preset != nullptr)
        client->sendActivatePreset(registryListenerId, *preset, -1);
    return nullptr;
}

CError* CDynListPresets::onSharedBanksUpdate()
{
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

CError* CDynListPresets::loadBanks(const CString& itemName, CPtrArray<CAudioPresetBank>& target)
{
    CAppData* store = getStore();
    if (itemName.isEmpty() || store == nullptr)
        return nullptr;
    CByteArray bytes;
    store->loadData(itemName, bytes, CAudioPresetBank::listContainerId, false);
    if (bytes.getSize() <= 0)
        return nullptr;
    // Swapped in only when whole: a partly read list would show banks the item does not hold.
    CPtrArray<CAudioPresetBank> read;
    if (CError* e = CUserBanks::readList(bytes, read))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    target = std::move(read);
    if (CError* e = notifyDynamicListUpdated())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
