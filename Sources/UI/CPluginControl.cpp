/*
 * Keeps a default preset read from the local store and passes it, like the A/B, copy and reset
 * commands, to the registry through the interface client. Two paths lead to the sending in
 * onRegistryListening: the client's callback after registration, and a save in the store, whose
 * posted event first reloads the preset. A registryListenerId of -1 means not registered, and
 * every send is skipped then. The store listener points back to this object, so it must be
 * detached before the object goes.
 */
#include "UI/CPluginControl.h"

#include "Audio/CAudioPreset.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CAttrMap.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"

namespace zel {

void CPluginControlDefPresetListener::onUpdate(const void*)
{
    CAttrMap params;
    owner->postListenerEvent(CString::emptyString, CString("default-preset-update"), &params);
}

CPluginControl::CPluginControl() : defPresetListener(this), defaultPreset(new CAudioPreset)
{
}

CPluginControl::~CPluginControl()
{
    defPresetListener.setNotifier(nullptr, 0);
    delete defaultPreset;
    interfaceClient.reset();
}

void CPluginControl::declareAttributes(CClassDescriptor* d)
{
    CObject::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CPluginControl, "on-ab", onAB),
        ZEL_EVENT(CPluginControl, "on-copy", onCopy),
        ZEL_EVENT(CPluginControl, "on-reset", onReset),
        ZEL_EVENT(CPluginControl, "default-preset-update", onDefaultPresetUpdate),
    };
    d->declare(schema);
}

CError* CPluginControl::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    interfaceClient.init(this, CString::emptyString, CString::emptyString, this, CString("interface-client"));
    interfaceClient.setRequired(true);
    delete defaultPreset;
    defaultPreset = new CAudioPreset;
    hasDefault = false;
    // Loaded before registering, because the client's callback sends nothing while hasDefault is
    // false.
    loadDefaultPreset();
    const CString registry = getAttrString("param-registry");
    if (!registry.isEmpty()) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve()) {
            // The client writes the id before it calls onRegistryListening, which sends the
            // default preset with it.
            client->addRegistryListener(registry, this, registryListenerId);
            // An id of 0 is turned into -1, the one value that the guards in this class test for.
            if (registryListenerId == 0)
                registryListenerId = -1;
        }
    }
    return nullptr;
}

CError* CPluginControl::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    defPresetItemName = CString(defaultPresetItem);
    defPresetListener.setNotifier(CAppGlobals::getAppDataLocal(), CAppData::keyOf(defPresetItemName));
    return nullptr;
}

// The notifier goes first, so that no save posts a further event during teardown. The id is
// cleared even when the client no longer resolves, so later commands send nothing and a second
// call removes nothing.
void CPluginControl::deinit()
{
    defPresetListener.setNotifier(nullptr, 0);
    if (registryListenerId != -1) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->removeRegistryListener(registryListenerId);
        registryListenerId = -1;
    }
    CObject::deinit();
}

void CPluginControl::loadDefaultPreset()
{
    CAppData* store = CAppGlobals::getAppDataLocal();
    if (store == nullptr)
        return;
    CByteArray bytes;
    store->loadData(CString(defaultPresetItem), bytes, CAudioPreset::containerId, false);
    if (bytes.getSize() <= 0)
        return;
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    // Read into a second object, so a read that fails halfway leaves the preset in use whole; the
    // pointers are exchanged only after success.
    auto* read = new CAudioPreset;
    if (CError* e = read->read(&reader)) {
        // An unreadable item is ignored: the default read before stays in use.
        releaseError(e);
        delete read;
        return;
    }
    delete defaultPreset;
    defaultPreset = read;
    hasDefault = true;
}

void CPluginControl::onRegistryListening()
{
    if (registryListenerId == -1 || !hasDefault)
        return;
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        client->sendSetDefaultPreset(registryListenerId, *defaultPreset);
}

// Having no registration or no client is no error: the command is dropped and the event succeeds.
// The copy and reset handlers do the same.
CError* CPluginControl::onAB()
{
    if (registryListenerId != -1)
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->sendExchangeShadowPreset(registryListenerId);
    return nullptr;
}

CError* CPluginControl::onCopy()
{
    if (registryListenerId != -1)
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->sendUpdateShadowPreset(registryListenerId);
    return nullptr;
}

// The message carries only the id: the preset itself travels separately, through
// onRegistryListening.
CError* CPluginControl::onReset()
{
    if (registryListenerId != -1)
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->sendActivateDefaultPreset(registryListenerId);
    return nullptr;
}

// When the reload finds nothing usable, a preset loaded earlier is sent again; with none loaded,
// nothing is sent.
CError* CPluginControl::onDefaultPresetUpdate()
{
    loadDefaultPreset();
    onRegistryListening();
    return nullptr;
}

} // namespace zel
