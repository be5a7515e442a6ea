#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CTreeMap.h"
#include "dsp/kernels/CDCDAWContextWorkspace.h"
#include "dsp/kernels/CDCDAWInvocation.h"

namespace zel {

// What the filter kernels need of a plug-in instance: recycled invocation records and the
// workspaces (caches keyed by id). The instance's block-pool set is this context; keeping the
// members here lets the DSP layer use them without knowing the audio graph.
//
// Used by one instance's audio thread only (and its set-up and teardown), so nothing locks.
class CDCDAWKernelContext : public CCheckedObject {
public:
    CDCDAWKernelContext() noexcept = default;
    CDCDAWKernelContext(const CDCDAWKernelContext&) = delete;
    CDCDAWKernelContext& operator=(const CDCDAWKernelContext&) = delete;
    virtual ~CDCDAWKernelContext();

    // A record from the free list, or a new zeroed one from the memory pools.
    CDCDAWInvocation* takeInvocation() noexcept;
    void returnInvocation(CDCDAWInvocation* invocation) noexcept;

    // Deletes every workspace (tree walked depth first), then frees every recycled record.
    // Safe to call twice; the destructor calls it.
    void releaseKernelMembers() noexcept;

    CDCDAWInvocation* invocationFreeList = nullptr;
    // Owned: deleted through their virtual destructor by releaseKernelMembers.
    CTreeMap<uint32_t, CDCDAWContextWorkspace*> workspaces;
};

} // namespace zel
