#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

class CAudioPreset;
class CAudioPresetBank;
class CError;

// What an editor object implements to follow one parameter registry through the interface
// client.
class CParamInterfaceRegistryListener : public CCheckedObject {
public:
    virtual ~CParamInterfaceRegistryListener();
    // Once, right after "listen-registry" went out for this subscriber.
    virtual void onRegistryListening() = 0;
    // The program list (factoryList false) or the factory bank's preset list.
    virtual void onRegistryUpdate(bool factoryList, const CString& registryId, const CPtrArray<CString>& names,
                                  int32_t currentIndex);
    virtual CError* onPresetData(uint32_t requestTag, const CAudioPreset& preset);
    virtual CError* onBankData(uint32_t requestTag, const CAudioPresetBank& bank);
};

} // namespace zel
