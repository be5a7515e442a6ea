#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace zel {

class CFFTPlan;
class CSampleBlockSource;

// One spectrum buffer of a stage: a kernel partition, an accumulator or the running output.
struct CSpectrumNode {
    CSpectrumNode* next;
    uint32_t filled; // nonzero once an accumulator holds a sum
    double* buffer;  // 2B samples from the stage's sample source
};

// A singly linked list of nodes with both ends, so accumulators rotate in constant time.
struct CSpectrumList {
    CSpectrumNode* head = nullptr;
    CSpectrumNode* tail = nullptr;

    void pushBack(CSpectrumNode* node) noexcept;
    void pushFront(CSpectrumNode* node) noexcept;
    CSpectrumNode* popFront() noexcept;
};

// One stage of a partitioned convolution: convolves its input with one segment of a kernel,
// cut into P partitions of B = 2^order taps, by overlap-save with FFTs of 2B points. Its
// output lags its input by B samples. Stages of growing B add up to a long convolution (see
// CFFTConvolverBank).
//
// On its first call the stage behaves as if the input had been equal to its first sample
// forever, so a filter that starts mid-signal begins without a transient.
//
// Set-up and destruction take buffers and an FFT plan (and may lock the plan pool); process
// only works in them, so it allocates nothing and takes no lock. One thread at a time.
class CFFTConvolver : public CCheckedObject {
public:
    using CEmit = void (*)(const double* source, double* destination, int32_t count);

    CFFTConvolver() noexcept = default;
    CFFTConvolver(const CFFTConvolver&) = delete;
    CFFTConvolver& operator=(const CFFTConvolver&) = delete;
    // Gives every buffer back to the source and the plan back to the pool.
    ~CFFTConvolver();

    // Takes P = partitionCount partitions of B = 2^order taps from taps (tapCount of them
    // left; missing ones are zeros) and returns the number used. A first stage writes the
    // output, the others add to it. order must lie within 4..14. A stage set up before keeps
    // its buffers where they are large enough. A reserved plan is handed over: the stage uses
    // it when it is of the FFT order the stage needs (order + 1) and it has none yet, so that a
    // set-up where nothing may be allocated makes no plan; otherwise it goes back to the pool.
    // spectra, when given, holds the partition spectra transformPartitions made of the same taps
    // for the same order and count: the stage copies them instead of transforming, and ends up
    // exactly as if it had transformed them itself.
    int32_t init(CSampleBlockSource* source, int32_t order, int32_t partitionCount, const double* taps,
                 int32_t tapCount, bool firstStage, CFFTPlan* reserved = nullptr, const double* spectra = nullptr);

    // The spectra init would make of P = partitionCount partitions of B = 2^order taps, one after
    // the other in spectra (P times 2B values), with a plan of order + 1, so that they can be
    // made where transforming costs nothing and handed to init. Returns the number of taps used.
    static int32_t transformPartitions(const CFFTPlan& plan, int32_t order, int32_t partitionCount, const double* taps,
                                       int32_t tapCount, double* spectra) noexcept;
    // Partitions transformed by init or transformPartitions so far, on any thread: lets a caller
    // see where a set-up did its transforms.
    static int64_t getTransformedPartitionCount() noexcept;

    // Convolves frames input samples into the output (written or added to, see init). Any
    // number of frames per call gives the same output.
    void process(const double* input, double* output, int32_t frames) noexcept;

    // Restarts the stage as if x0 had always been its input.
    void prime(double x0) noexcept;
    // The next process call primes the stage with its first sample.
    void reset() noexcept { needsPrime = true; }

    int32_t getBlockFrames() const noexcept { return blockFrames; }
    int32_t getPartitionCount() const noexcept { return partitionCount; }

    static void emitCopy(const double* source, double* destination, int32_t count) noexcept;
    static void emitAdd(const double* source, double* destination, int32_t count) noexcept;

private:
    // One partition of n taps (n may be below B, or none) into a spectrum of 2B values.
    static void transformPartition(const CFFTPlan& plan, int32_t B, const double* taps, int32_t n,
                                   double* spectrum) noexcept;
    CSpectrumNode* takeNode() noexcept;
    void accumulate() noexcept;
    void completeBlock() noexcept;
    void releaseAll() noexcept;

    bool needsPrime = false;
    CSampleBlockSource* blockPool = nullptr;
    int32_t order = 0;
    int32_t blockFrames = 0;
    int32_t partitionCount = 0;
    CFFTPlan* plan = nullptr;
    double primeDC = 0;
    double primeOut = 0;
    double kernelDC = 0; // sum of bin 0 of every partition spectrum
    double* history = nullptr;   // the running block's input, by position
    double* fftBuffer = nullptr; // running block in [0, B), previous block in [B, 2B)
    int32_t historyCapacity = 0;
    int32_t fftCapacity = 0;
    CSpectrumNode* current = nullptr; // output whose first B samples are emitted now
    int32_t framesLeft = 0;
    bool primePending = false;
    CSpectrumList accumulators; // node j: the spectrum of the output block j blocks ahead
    CSpectrumList partitions;   // the kernel partition spectra, in kernel order
    CSpectrumList freeNodes;
    CEmit emit = &emitCopy;
};

} // namespace zel
