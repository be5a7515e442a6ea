/*
 * Supplies do-nothing defaults for the optional callbacks, so a subclass overrides just those it
 * needs; the two data handlers return null, meaning no error.
 */
#include "Audio/CParamInterfaceRegistryListener.h"

namespace zel {

CParamInterfaceRegistryListener::~CParamInterfaceRegistryListener() = default;

void CParamInterfaceRegistryListener::onRegistryUpdate(bool, const CString&, const CPtrArray<CString>&, int32_t) {}

CError* CParamInterfaceRegistryListener::onPresetData(uint32_t, const CAudioPreset&)
{
    return nullptr;
}

CError* CParamInterfaceRegistryListener::onBankData(uint32_t, const CAudioPresetBank&)
{
    return nullptr;
}

} // namespace zel
