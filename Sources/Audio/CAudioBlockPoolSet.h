#pragma once

#include <cstdint>

#include "Audio/CAudioBlockLedger.h"
#include "Audio/CAudioBlockPool.h"
#include "Core/CArray.h"
#include "dsp/kernels/CDCDAWKernel.h"
#include "dsp/kernels/CDCDAWKernelContext.h"

namespace zel {

// The block pools of one plug-in instance, which is also the instance's filter kernel context.
// The plug-in core makes it before the process trees and destroys it after them, so every
// holder has released its blocks by then.
class CAudioBlockPoolSet : public CDCDAWKernelContext {
public:
    CAudioBlockPoolSet() noexcept = default;
    ~CAudioBlockPoolSet() override;

    // The pool of an index (>= 0), made on first use; null for a negative index.
    CAudioBlockPool* getPool(int32_t index);

    // Attaches a debug ledger to every pool, present and future (null detaches). At
    // destruction the ledger receives the number of blocks still held.
    void setLedger(CAudioBlockLedger* newLedger) noexcept;
    CAudioBlockLedger* getLedger() const noexcept { return ledger; }

    // Runs a kernel on work blocks: each of the kernel's blockCount blocks is held for the call
    // through a recycled invocation record. Init and update kernels take (state, coefficients),
    // count = coefficients and scalar = sample rate; process kernels (output, state, input)
    // and count = frames.
    void runKernel(const CDCDAWKernel* kernel, int32_t count, double scalar, double* const* blocks) noexcept;

    // The census and reservation of every pool (see CAudioBlockPool).
    void beginCensus() noexcept;
    void endCensus() noexcept;
    void reserveScaled(int32_t scale) noexcept;

    CArray<CAudioBlockPool*> pools; // owned; null where an index was never asked for

private:
    CAudioBlockLedger* ledger = nullptr;
    uint8_t isCensusRunning = 0; // pools made meanwhile join the census
};

} // namespace zel
