#pragma once

#include <cstdint>

#include "Audio/CAudioBlockSampleSource.h"
#include "Audio/CAudioModule.h"
#include "Audio/CModuleParamRef.h"
#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CAudioFilterGenArray;
class CAudioParamStorage;
class CFFTConvolverBank;
class CFIRHeadFilter;
class CFFTPlan;
class CFIRPreparation;

// Convolves each channel with the taps of the one FIR stage a generator designs. The taps run
// through partitioned FFT convolution, which delays them by the partition (2^"latency"); in
// zero-latency mode the first 64 taps run in direct form instead and the partition adds nothing.
// On the processing thread the design is made by the main thread (CFIRWorkshop); the channels
// pass through until it is there, and the convolution is set up at the start of the block that
// finds it.
class CModFilterFIRModule : public CAudioModule {
public:
    static constexpr int32_t kZeroLatencyHead = 64;
    // The partition sizes the convolution accepts: 2^4 .. 2^14.
    static constexpr int32_t kMinLatencyOrder = 4;
    static constexpr int32_t kMaxLatencyOrder = 14;

    CModFilterFIRModule() noexcept = default;
    ~CModFilterFIRModule() override;

    void init() override;
    void reset() override;
    void update() override;
    void process() override;
    void registerParams() override;
    // Everything init() does: it depends only on the definition.
    void prepare() override;

    // 2^order of a rounded "latency" value, the order clamped to 4..14.
    static int32_t partitionOf(int32_t order) noexcept;

    CModuleParamRef countParam;
    CModuleParamRef indexParam;
    CModuleParamRef latencyParam;
    CModuleParamRef fixsrParam;
    uint8_t needsInit = 1;
    uint8_t isZeroLatency = 0;
    CTreeMap<CString, int32_t> genParamPositions;
    CAudioFilterGenArray* genArray = nullptr; // shared tree; not owned
    CArray<const CAudioParamStorage*> genParams;
    uint8_t genParamsChanged = 0;
    CArray<CFFTConvolverBank*> convolverBanks; // by input channel; owned; null = none
    CArray<CFIRHeadFilter*> headFilters;       // by input channel; owned; null = none
    int32_t pointsSlot = -1;
    int32_t points2Slot = -1;
    int32_t points3Slot = -1;
    int32_t extraCount = 0;
    int32_t elementSizeSlot = -1;
    int32_t elementCountSlot = -1;
    int32_t elementCount2Slot = -1;
    int32_t elementCount3Slot = -1;

    // A design was asked of the main thread and is not set up yet: the input passes unfiltered.
    bool waitsForDesign() const noexcept { return pending != nullptr; }

private:
    // Makes the design the parameters ask for, or asks the workshop for it; returns whether the
    // design in place (or asked for) was kept, being the very one they ask for.
    bool rebuild();
    // The design in place and the one asked for go; the channels pass through.
    void dropDesign() noexcept;
    bool hasDesign() const noexcept;
    // Sets the channels up for the taps of a design (the partition's latency comes on top of the
    // design's own). The convolution takes the FFT plans the workshop reserved with the design,
    // when there is one.
    void installKernel(const double* kernel, int32_t taps, int32_t designLatency, CFIRPreparation* reserved = nullptr);
    // The first block size of the convolution: the partition the "latency" parameter names, or
    // the direct-form head's length in zero-latency mode.
    int32_t convolutionPartition() const noexcept;
    // At the start of a block: a design the workshop finished is set up.
    void adoptPrepared();
    // The blocks the workshop made with the design for the banks' buffers join the pool, as far
    // as its free ones fall short; the rest go with the record.
    void adoptReservedBlocks(CFIRPreparation& ready) noexcept;
    // At the start of a block that may design in place (an offline one): a design still waiting
    // for the workshop is made here instead.
    void designNow();
    // A design asked for and not yet set up is no longer wanted.
    void dropPending() noexcept;
    void destroyChannel(int32_t c) noexcept;
    // Sets the number of channel entries; entries beyond it are destroyed, new ones are null.
    void resizeChannels(int32_t count) noexcept;
    // One points pass (see rebuild): the element data of the parameter at slot joins the
    // points list handed to the generator.
    void appendPoints(int32_t slot, CArray<double>& values);
    // The first value of a parameter at element e of this module's group, or fallback.
    double valueAt(const CAudioParamStorage* block, uint32_t element, double fallback) const noexcept;

    // Where the convolvers take their buffers: the module's own block pool.
    CAudioBlockSampleSource sampleSource{nullptr};
    // The points data of the rebuild in progress.
    const double* pointsData = nullptr;
    int32_t pointsCount = 0; // values readable at pointsData
    int32_t pointsPass = 0;
    int32_t pointsTotal = 0; // elements so far
    CArray<double> pointsScratch;
    // What the design in place (or asked for) was made of: its channels, rate, partition
    // and every value the generators read. Empty without one.
    CArray<double> designKey;
    // The latency the design adds to its input's.
    int32_t designAddedLatency = 0;
    // The design asked of the workshop, until it is set up or no longer wanted.
    CFIRPreparation* pending = nullptr;
};

} // namespace zel
