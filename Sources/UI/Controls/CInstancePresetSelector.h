#pragma once

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CParamInterfaceRegistryListener.h"
#include "Core/CPtrArray.h"
#include "Core/CTarget.h"
#include "UI/CView.h"
#include "UI/Controls/CReadOut.h"

namespace zel {

// The instance's program selector (tag "ui:instance-preset-selector"): the current program's
// name in the readout "preset-name-readout", "prev-preset" and "next-preset" stepping through
// the programs (wrapping), and an edit of the readout ("text-changed") renaming the current
// program. The shown name always comes from the registry's last update.
class CInstancePresetSelector : public CView, public CParamInterfaceRegistryListener {
public:
    CInstancePresetSelector();
    ~CInstancePresetSelector() override;

    CError* init() override;
    CError* initChilds() override;
    void deinit() override;

    // ---- virtual operations, in slot order
    void onRegistryListening() override;
    void onRegistryUpdate(bool factoryList, const CString& registryId, const CPtrArray<CString>& names,
                          int32_t currentIndex) override;
    virtual CError* onNextPreset();
    virtual CError* onPrevPreset();
    virtual CError* onTextChanged();

    static void declareAttributes(CClassDescriptor* descriptor);

    CError* updateReadout();

    int32_t getCurrentProgram() const noexcept { return currentProgram; }

private:
    int32_t registryListenerId = -1;
    int32_t currentProgram = -1;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    CTarget<CReadOut*> presetNameReadout;
    CPtrArray<CString> programNames;
    // The readout's hint as the document gives it, before a name was added to it.
    CString nameHint;
    bool isNameHintKept = false;
};

} // namespace zel
