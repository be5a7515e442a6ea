/*
 * Does the streaming overlap-save arithmetic of one convolution stage. init turns taps into a list
 * of partition spectra and pairs each with an accumulator; process then files input into the
 * running block while emitting the output block finished earlier. When a block fills, its spectrum
 * is multiplied by each partition into the matching accumulator, the front accumulator is inverted
 * to become the next output, and a blank node joins the back. Nodes move between these roles
 * through a free list, which keeps process free of allocation. prime needs init to have run;
 * process does nothing until then.
 */
#include "dsp/convolution/CFFTConvolver.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "dsp/convolution/CFFTPlan.h"
#include "dsp/convolution/CSampleBlockSource.h"
#include "dsp/fft/Fft.h"

namespace zel {

void CSpectrumList::pushBack(CSpectrumNode* node) noexcept
{
    node->next = nullptr;
    if (tail != nullptr)
        tail->next = node;
    else
        head = node;
    tail = node;
}

void CSpectrumList::pushFront(CSpectrumNode* node) noexcept
{
    node->next = head;
    head = node;
    if (tail == nullptr)
        tail = node;
}

// Clears tail along with the last node, since pushBack would otherwise link onto a node that has
// left the list.
CSpectrumNode* CSpectrumList::popFront() noexcept
{
    CSpectrumNode* node = head;
    if (node == nullptr)
        return nullptr;
    head = node->next;
    if (head == nullptr)
        tail = nullptr;
    node->next = nullptr;
    return node;
}

CFFTConvolver::~CFFTConvolver()
{
    releaseAll();
}

void CFFTConvolver::releaseAll() noexcept
{
    auto releaseList = [this](CSpectrumList& list) {
        while (CSpectrumNode* node = list.popFront()) {
            blockPool->releaseSamples(node->buffer);
            freePoolBlock(node);
        }
    };
    // The output node belongs to no list, so it joins the spares to be released with them.
    if (current != nullptr)
        freeNodes.pushFront(current);
    current = nullptr;
    if (blockPool != nullptr) {
        releaseList(freeNodes);
        releaseList(partitions);
        releaseList(accumulators);
        blockPool->releaseSamples(fftBuffer);
        blockPool->releaseSamples(history);
    }
    fftBuffer = nullptr;
    history = nullptr;
    fftCapacity = 0;
    historyCapacity = 0;
    CFFTPlan::release(plan);
    plan = nullptr;
}

// Spare nodes go first, so new ones are made only while init builds up the stage. A reused buffer
// keeps its old contents: the taker must overwrite it or go by filled being zero.
CSpectrumNode* CFFTConvolver::takeNode() noexcept
{
    CSpectrumNode* node = freeNodes.popFront();
    if (node == nullptr) {
        node = static_cast<CSpectrumNode*>(allocBlock(sizeof(CSpectrumNode)));
        node->next = nullptr;
        node->buffer = blockPool->takeSamples(2 * blockFrames);
    }
    node->filled = 0;
    return node;
}

namespace {

// A bare total that orders no other memory access, so relaxed operations are enough.
std::atomic<int64_t> transformedPartitions{0};

} // namespace

void CFFTConvolver::transformPartition(const CFFTPlan& plan, int32_t B, const double* taps, int32_t n,
                                       double* spectrum) noexcept
{
    // The 1/N of the unscaled transforms travels with the kernel.
    for (int32_t i = 0; i < n; ++i)
        spectrum[i] = taps[i] * plan.inverseSize;
    // Zeros above the taps confine the wrap-around of the 2B-point circular convolution to the
    // second half of each output block, which is not emitted.
    std::fill(spectrum + n, spectrum + 2 * B, 0.0);
    fftForward(spectrum, spectrum, plan.spec, plan.workBuffer);
    transformedPartitions.fetch_add(1, std::memory_order_relaxed);
}

int32_t CFFTConvolver::transformPartitions(const CFFTPlan& plan, int32_t newOrder, int32_t count,
                                           const double* taps, int32_t tapCount, double* spectra) noexcept
{
    // Same limits and same cutting as in init, so the spectra line up with the partitions that
    // copy them.
    newOrder = std::clamp<int32_t>(newOrder, 4, 14);
    count = std::max<int32_t>(count, 1);
    if (taps == nullptr || tapCount < 0)
        tapCount = 0;
    const int32_t B = int32_t(1) << newOrder;
    int32_t used = 0;
    for (int32_t p = 0; p < count; ++p) {
        const int32_t n = std::max(std::min(B, tapCount - used), 0);
        transformPartition(plan, B, taps + used, n, spectra + size_t(p) * size_t(2 * B));
        used += n;
    }
    return used;
}

int64_t CFFTConvolver::getTransformedPartitionCount() noexcept
{
    return transformedPartitions.load(std::memory_order_relaxed);
}

int32_t CFFTConvolver::init(CSampleBlockSource* source, int32_t newOrder, int32_t count, const double* taps,
                            int32_t tapCount, bool firstStage, CFFTPlan* reserved, const double* spectra)
{
    newOrder = std::clamp<int32_t>(newOrder, 4, 14);
    count = std::max<int32_t>(count, 1);
    if (taps == nullptr || tapCount < 0)
        tapCount = 0;

    // Nodes are sized for one block size: a stage set up again with another size (or another
    // source) starts its nodes afresh, and its plan goes back for one of the new order.
    if (source != blockPool || newOrder != order) {
        if (blockPool != nullptr) {
            double* keepHistory = history;
            double* keepFft = fftBuffer;
            const int32_t keepHistoryCapacity = historyCapacity;
            const int32_t keepFftCapacity = fftCapacity;
            const bool keepBuffers = source == blockPool;
            // releaseAll returns whatever the members still point at, so buffers worth keeping are
            // hidden from it. With a different source they stay in place and go back to the old
            // one, which blockPool still names here.
            if (keepBuffers)
                history = fftBuffer = nullptr;
            releaseAll();
            if (keepBuffers) {
                history = keepHistory;
                fftBuffer = keepFft;
                historyCapacity = keepHistoryCapacity;
                fftCapacity = keepFftCapacity;
            }
        }
    } else {
        // Same size: partitions and accumulators are reused as spare nodes.
        if (current != nullptr)
            freeNodes.pushFront(current);
        current = nullptr;
        while (CSpectrumNode* node = partitions.popFront())
            freeNodes.pushFront(node);
        while (CSpectrumNode* node = accumulators.popFront())
            freeNodes.pushFront(node);
    }
    blockPool = source;
    order = newOrder;
    blockFrames = int32_t(1) << newOrder;
    partitionCount = count;
    emit = firstStage ? &emitCopy : &emitAdd;
    if (plan == nullptr && reserved != nullptr && reserved->order == order + 1) {
        plan = reserved;
        // Cleared so that the release below does not give back the plan just adopted.
        reserved = nullptr;
    }
    CFFTPlan::release(reserved);
    if (plan == nullptr)
        plan = CFFTPlan::acquire(order + 1);

    const int32_t B = blockFrames;
    const int32_t N = 2 * B;
    // Buffers only grow: going from B = 64 to 16 keeps the 64-sample history, while the reverse
    // replaces it.
    if (historyCapacity < B) {
        blockPool->releaseSamples(history);
        history = blockPool->takeSamples(B);
        historyCapacity = B;
    }
    if (fftCapacity < N) {
        blockPool->releaseSamples(fftBuffer);
        fftBuffer = blockPool->takeSamples(N);
        fftCapacity = N;
    }
    // Its samples are not set here; needsPrime makes prime fill them before the first output.
    current = takeNode();
    kernelDC = 0;
    int32_t used = 0;
    for (int32_t p = 0; p < partitionCount; ++p) {
        CSpectrumNode* node = takeNode();
        // With B = 16 and 40 taps, successive partitions take 16, 16, 8 and then 0 taps; one
        // without taps gets an all-zero spectrum.
        const int32_t n = std::max(std::min(B, tapCount - used), 0);
        if (spectra != nullptr)
            std::memcpy(node->buffer, spectra + size_t(p) * size_t(N), size_t(N) * sizeof(double));
        else
            transformPartition(*plan, B, taps + used, n, node->buffer);
        used += n;
        kernelDC += node->buffer[0];
        partitions.pushBack(node);
        accumulators.pushBack(takeNode());
    }
    needsPrime = true;
    return used;
}

// A constant x0 has only bin 0 in its spectrum, of value x0 * 2B, so the steady output is that
// times kernelDC. With B = 16, x0 = 0.5 and taps summing to 2, primeDC is 16, kernelDC 2/32 and
// primeOut 1. Any partly filled block is dropped.
void CFFTConvolver::prime(double x0) noexcept
{
    const int32_t B = blockFrames;
    primeDC = x0 * double(2 * B);
    primeOut = primeDC * kernelDC;
    primePending = true;
    framesLeft = B;
    std::fill(history, history + B, x0);
    std::fill(current->buffer, current->buffer + B, primeOut);
    // An unfilled accumulator is overwritten by the next product, which discards old sums without
    // clearing buffers.
    for (CSpectrumNode* node = accumulators.head; node != nullptr; node = node->next)
        node->filled = 0;
    needsPrime = false;
}

void CFFTConvolver::process(const double* input, double* output, int32_t frames) noexcept
{
    // Tested before priming because input[0] must exist; an empty call leaves the prime pending.
    if (frames <= 0 || plan == nullptr)
        return;
    if (needsPrime)
        prime(input[0]);
    const int32_t B = blockFrames;
    while (frames > 0) {
        // Never crosses a block boundary: from a fresh start with B = 16, 40 frames run as 16, 16
        // and 8, leaving framesLeft at 8.
        const int32_t len = std::min(frames, framesLeft);
        const int32_t pos = B - framesLeft;
        double* previous = fftBuffer + B + pos;
        double* running = fftBuffer + pos;
        double* held = history + pos;
        for (int32_t i = 0; i < len; ++i) {
            // Must come before the next line: until it is overwritten, history at this position
            // still holds the previous block's sample.
            previous[i] = held[i];
            held[i] = input[i];
            running[i] = input[i];
        }
        emit(current->buffer + pos, output, len);
        input += len;
        output += len;
        frames -= len;
        if (len == framesLeft)
            completeBlock();
        else
            framesLeft -= len;
    }
}

void CFFTConvolver::completeBlock() noexcept
{
    // The transform overwrites fftBuffer, which is why the input is also kept in history to supply
    // the next block's second half.
    fftForward(fftBuffer, fftBuffer, plan->spec, plan->workBuffer);
    accumulate();
    // Freed before takeNode below, so that call finds this node and allocates nothing.
    freeNodes.pushFront(current);
    current = accumulators.popFront();
    fftInverse(current->buffer, current->buffer, plan->spec, plan->workBuffer);
    accumulators.pushBack(takeNode());
    framesLeft = blockFrames;
}

void CFFTConvolver::accumulate() noexcept
{
    const int32_t N = 2 * blockFrames;
    const double* x = fftBuffer;
    CSpectrumNode* kernel = partitions.head;
    for (CSpectrumNode* sum = accumulators.head; sum != nullptr && kernel != nullptr;
         sum = sum->next, kernel = kernel->next) {
        const double* k = kernel->buffer;
        double* a = sum->buffer;
        if (!sum->filled) {
            sum->filled = 1;
            fftMulPacked(x, k, a, N);
        } else {
            // The two real bins of the packed layout are not complex pairs.
            a[0] += k[0] * x[0];
            a[1] += k[1] * x[1];
            // The remaining bins are complex pairs: for N = 32, 15 products cover a[2] to a[31].
            fftAddProduct(x + 2, k + 2, a + 2, N / 2 - 1);
        }
    }
    if (primePending) {
        primePending = false;
        // Output block i still owes the constant input assumed before the first block its
        // share through the later partitions i+1 .. P-1: a constant has only a bin 0.
        CSpectrumNode* sum = accumulators.head;
        for (kernel = partitions.head; kernel != nullptr && sum != nullptr; kernel = kernel->next, sum = sum->next) {
            // With three partitions, accumulator 0 gets bin 0 of partitions 1 and 2, accumulator 1
            // that of partition 2, and the last nothing. This has to follow the products above,
            // which overwrite unfilled sums.
            double later = 0;
            for (const CSpectrumNode* k = kernel->next; k != nullptr; k = k->next)
                later += k->buffer[0];
            if (kernel->next != nullptr)
                sum->buffer[0] += primeDC * later;
        }
    }
}

void CFFTConvolver::emitCopy(const double* source, double* destination, int32_t count) noexcept
{
    std::memcpy(destination, source, size_t(count) * sizeof(double));
}

void CFFTConvolver::emitAdd(const double* source, double* destination, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        destination[i] += source[i];
}

} // namespace zel
