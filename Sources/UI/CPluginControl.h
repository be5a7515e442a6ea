#pragma once

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CParamInterfaceRegistryListener.h"
#include "Core/CAppDataListener.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace zel {

class CAudioPreset;
class CPluginControl;

// Hears saves of the application data item "default-preset"; posts "default-preset-update" to
// its owner, so the reload never runs inside the save that notified it.
class CPluginControlDefPresetListener : public CAppDataListener<CPluginControl> {
public:
    using CAppDataListener<CPluginControl>::CAppDataListener;
    void onUpdate(const void* record) override;
};

// The editor's whole-plug-in commands (tag "ui:plugin-control", "ui.plugin-control" in the
// product): A/B exchange, copy into the other A/B state and reset, each one message to the
// registry named by "param-registry". It also hands the user's default preset (application
// data "default-preset") to that registry when the editor opens and after every save of it.
// Main thread only; the store's notice only posts an event.
class CPluginControl : public CObject, public CParamInterfaceRegistryListener {
public:
    CPluginControl();
    ~CPluginControl() override;

    CError* init() override;
    CError* initChilds() override;
    void deinit() override;

    // ---- virtual operations, in slot order
    void onRegistryListening() override;
    virtual CError* onAB();
    virtual CError* onCopy();
    virtual CError* onReset();
    virtual CError* onDefaultPresetUpdate();

    static void declareAttributes(CClassDescriptor* descriptor);

    // Reads "default-preset"; a missing or unreadable item keeps what was read before.
    void loadDefaultPreset();

    int32_t getRegistryListenerId() const noexcept { return registryListenerId; }
    bool hasDefaultPreset() const noexcept { return hasDefault; }
    const CAudioPreset* getDefaultPreset() const noexcept { return defaultPreset; }

    static constexpr const char* defaultPresetItem = "default-preset";

private:
    int32_t registryListenerId = -1;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    CPluginControlDefPresetListener defPresetListener;
    CAudioPreset* defaultPreset; // owned
    bool hasDefault = false;
    // The item name the listener was attached under (the store keys it by this string).
    CString defPresetItemName;
};

} // namespace zel
