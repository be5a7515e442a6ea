#pragma once

#include "Core/CAppDataListener.h"
#include "Core/CObject.h"

namespace zel {

// Hears saves of a shared bank item and posts "shared-banks-update" to its owner, so that the
// reload never runs inside the save (of any window or instance) that notified it.
class CSharedBanksListener : public CAppDataListener<CObject> {
public:
    using CAppDataListener<CObject>::CAppDataListener;
    void onUpdate(const void* record) override;
};

} // namespace zel
