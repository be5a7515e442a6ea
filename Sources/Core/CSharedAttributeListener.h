#pragma once

#include "Core/CAppDataListener.h"

namespace zel {

class CSharedAttribute;

// Hears the saves of a shared attribute's item, on the saving thread, and only posts: the
// owner's tree is touched on its own thread when the posted "update" arrives.
class CSharedAttributeListener : public CAppDataListener<CSharedAttribute> {
public:
    using CAppDataListener<CSharedAttribute>::CAppDataListener;

    void onUpdate(const void* record) override;
};

} // namespace zel
