/*
 * Starts the ring on its inline storage and, on teardown, gives back every chunk and then pooled
 * storage.
 */
#include "Audio/CDSPModDelayBase.h"

#include <cstring>

#include "Audio/CAudioBlockPool.h"

namespace zel {

CDSPModDelayBase::CDSPModDelayBase() noexcept : ring(inlineRing)
{
    std::memset(inlineRing, 0, sizeof(inlineRing));
}

CDSPModDelayBase::~CDSPModDelayBase()
{
    dropRing();
}

void CDSPModDelayBase::emptyRing() noexcept
{
    for (int32_t i = 0; i < ringCount; ++i) {
        releaseSharedBlockRef(&ring[i]);
        ring[i] = nullptr;
    }
}

void CDSPModDelayBase::dropRing() noexcept
{
    // Runs first, because the chunk addresses are read from the storage freed below.
    emptyRing();
    if (ring != inlineRing) {
        freePoolBlock(ring);
        ring = inlineRing;
    }
}

} // namespace zel
