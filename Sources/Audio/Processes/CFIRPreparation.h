#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CAudioBlockPool;
class CAudioFilterGen;
class CFFTPlan;

// One FIR design, asked for by a filter module on the processing thread and made on the main
// thread (CFIRWorkshop): the design takes long and its taps come from the system, neither of
// which the processing thread may do. The module sets up its convolution from the taps at the
// start of a block (from its own block pool and pooled FFT plans) and retires the record.
//
// Ownership moves by `state`: the module gives the record up with abandon(), the workshop with
// finish(); whichever of the two comes second frees it (through CFIRWorkshop::retire when the
// processing thread is the one).
class CFIRPreparation : public CCheckedObject {
public:
    static constexpr int32_t kQueued = 0;
    static constexpr int32_t kReady = 1;
    static constexpr int32_t kAbandoned = 2;

    CFIRPreparation() noexcept = default;
    ~CFIRPreparation();
    CFIRPreparation(const CFIRPreparation&) = delete;
    CFIRPreparation& operator=(const CFIRPreparation&) = delete;

    // --- What the module asks for (written before submission, read-only afterwards) ---

    // One generator, rate and value row (valueCount values) per designed element.
    CArray<CAudioFilterGen*> gens;
    CArray<double> rates;
    CArray<double> values;
    int32_t valueCount = 0;
    CArray<double> points; // the points list, empty without one
    bool hasPoints = false;
    CTreeMap<CString, int32_t> positions;
    // How the module will convolve the taps: its channels, the first block size of their
    // convolution and the taps it runs in direct form ahead of it.
    int32_t channelCount = 0;
    int32_t partition = 0;
    int32_t directTaps = 0;
    // The pool the convolution takes its buffers from (not owned; only named in the blocks made
    // for it, never reached from here).
    CAudioBlockPool* pool = nullptr;

    // --- What the workshop made (valid once the state is kReady) ---

    // The taps of the one FIR stage of the design; empty when it gave none or several.
    CArray<double> taps;
    int32_t firStageCount = 0;
    // The latency the design itself adds (the convolution's partition comes on top).
    int32_t designLatency = 0;
    // The FFT plans of the convolution, made here so that the processing thread makes none:
    // plansPerChannel for each of channelCount channels, in the order of the bank's stages.
    // The module's banks take them over; whatever is left goes back to the pool with the record.
    CArray<CFFTPlan*> plans;
    int32_t plansPerChannel = 0;
    // The partition spectra of those banks' stages, in their order (CFFTConvolverBank::
    // transformKernel): every channel convolves the same taps, so one set serves them all, and
    // the banks copy it instead of transforming on the processing thread. Empty without plans.
    // Made for the taps from directTaps on (spectraTaps of them) with the first block partition.
    CArray<double> spectra;
    int32_t spectraTaps = 0;
    // Free blocks of `pool` for the buffers those banks take (CFFTConvolverBank::forEachBuffer),
    // every channel's: the module links them into its pool as it sets the banks up, so that a
    // filter set up in a section that is new (another factor) takes none of the blocks the
    // playing graph was stocked with. Those it does not link go with the record.
    CArray<double*> blocks;

    // The workshop's queue and retire list link.
    CFIRPreparation* next = nullptr;

    // The module's side: whether the workshop has finished (acquire).
    bool isReady() const noexcept { return state.load(std::memory_order_acquire) == kReady; }
    // The module lets go before or after the workshop finished; answers whether the record is
    // now the module's to retire (the workshop had finished), else the workshop frees it.
    bool abandon() noexcept { return state.exchange(kAbandoned, std::memory_order_acq_rel) == kReady; }
    // The workshop's side after making the banks: false when the module had let go already (the
    // record is then the workshop's to free).
    bool finish() noexcept { return state.exchange(kReady, std::memory_order_acq_rel) != kAbandoned; }
    bool isAbandoned() const noexcept { return state.load(std::memory_order_acquire) == kAbandoned; }

private:
    std::atomic<int32_t> state{kQueued};
};

} // namespace zel
