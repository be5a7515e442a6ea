#pragma once

#include "Core/CCheckedObject.h"

namespace zel {

// Base of the per-instance caches a kernel context owns; the context deletes them through this
// destructor when the instance goes away.
class CDCDAWContextWorkspace : public CCheckedObject {
public:
    CDCDAWContextWorkspace() noexcept = default;
    CDCDAWContextWorkspace(const CDCDAWContextWorkspace&) = delete;
    CDCDAWContextWorkspace& operator=(const CDCDAWContextWorkspace&) = delete;
    virtual ~CDCDAWContextWorkspace() = default;
};

} // namespace zel
