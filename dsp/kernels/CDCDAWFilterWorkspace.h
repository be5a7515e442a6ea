#pragma once

#include <cstdint>

#include "Core/CTreeMap.h"
#include "dsp/kernels/CDCDAWContextWorkspace.h"
#include "dsp/kernels/CDCDAWKernelSet.h"

namespace zel {

class CDCDAWKernelContext;

// The per-instance cache of filter kernel sets, keyed by filter kind (1..8 half-band orders,
// 11..15 biquad output forms). Entries are never removed and tree nodes never move, so stages
// keep the address of their set for as long as the instance lives.
class CDCDAWFilterWorkspace : public CDCDAWContextWorkspace {
public:
    static constexpr uint32_t filterWorkspaceId = 65535;

    explicit CDCDAWFilterWorkspace(CDCDAWKernelContext* owner) noexcept : context(owner) {}

    // The workspace of the context, created on first use.
    static CDCDAWFilterWorkspace* get(CDCDAWKernelContext* context);

    // The entry of key, or null.
    CDCDAWKernelSet* findKernelSet(int32_t key) const noexcept;
    // The entry of key; a new entry is zeroed for the caller to fill.
    CDCDAWKernelSet* findOrAddKernelSet(int32_t key);

    CTreeMap<int32_t, CDCDAWKernelSet> kernelSets;
    CDCDAWKernelContext* context; // not owned
};

} // namespace zel
