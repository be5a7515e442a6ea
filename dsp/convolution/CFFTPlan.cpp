#include "dsp/convolution/CFFTPlan.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Core/CMemPool.h"
#include "Platform/CLockFreeStack.h"
#include "dsp/fft/Fft.h"

namespace zel {

namespace {

// Constant-initialised and without destructors, so stages destroyed by exit-time destructors
// still find a pool to return their plans to. Lock-free: stages release (and take) plans on the
// processing thread, which waits on no mutex. A pooled plan is linked through its `link` field
// (the stack's node is the field's address), and plans are freed only by releasePool.
constinit CLockFreeStack fftPlanPool[CFFTPlan::maxOrder + 1];
constinit std::atomic<int32_t> fftPlanPooled[CFFTPlan::maxOrder + 1] = {};

// Where `link` lies in a plan; the same for every plan, noted by the first release (a pop finds
// nothing before one).
constinit std::atomic<ptrdiff_t> linkOffset{0};

void* linkOf(CFFTPlan* plan) noexcept
{
    const ptrdiff_t offset = reinterpret_cast<uint8_t*>(&plan->link) - reinterpret_cast<uint8_t*>(plan);
    linkOffset.store(offset, std::memory_order_relaxed);
    return &plan->link;
}

CFFTPlan* planOfLink(void* node) noexcept
{
    return node == nullptr
               ? nullptr
               : reinterpret_cast<CFFTPlan*>(static_cast<uint8_t*>(node) - linkOffset.load(std::memory_order_relaxed));
}

[[noreturn]] void stopOnFftFailure(int32_t order, int32_t status)
{
    // Only a broken build of the transform gets here: every order in range has a set-up.
    std::fprintf(stderr, "FFT set-up of order %d failed with status %d\n", int(order), int(status));
    std::abort();
}

} // namespace

CFFTPlan* CFFTPlan::create(int32_t order)
{
    int32_t specBytes = 0;
    int32_t initBytes = 0;
    int32_t workBytes = 0;
    int32_t status = fftGetSize(order, fftScaleNone, 1, &specBytes, &initBytes, &workBytes);
    if (status < 0)
        stopOnFftFailure(order, status);
    auto* plan = new CFFTPlan();
    plan->order = order;
    plan->size = int32_t(1) << order;
    plan->inverseSize = 1.0 / double(plan->size);
    plan->specBuffer = static_cast<uint8_t*>(allocBlock(size_t(specBytes)));
    if (workBytes > 0)
        plan->workBuffer = static_cast<uint8_t*>(allocBlock(size_t(workBytes)));
    uint8_t* initBuffer = initBytes > 0 ? static_cast<uint8_t*>(allocBlock(size_t(initBytes))) : nullptr;
    FftSpec* spec = nullptr;
    status = fftInit(&spec, order, fftScaleNone, 1, plan->specBuffer, initBuffer);
    if (initBuffer != nullptr)
        freePoolBlock(initBuffer);
    if (status < 0)
        stopOnFftFailure(order, status);
    plan->spec = spec;
    return plan;
}

CFFTPlan::~CFFTPlan()
{
    if (specBuffer != nullptr)
        freePoolBlock(specBuffer);
    if (workBuffer != nullptr)
        freePoolBlock(workBuffer);
}

CFFTPlan* CFFTPlan::acquire(int32_t order)
{
    if (order < 0 || order > fftMaxOrder)
        return nullptr;
    CFFTPlan* plan = planOfLink(fftPlanPool[order].pop());
    if (plan != nullptr) {
        fftPlanPooled[order].fetch_sub(1, std::memory_order_relaxed);
        plan->link = nullptr;
        return plan;
    }
    return create(order);
}

void CFFTPlan::release(CFFTPlan* plan) noexcept
{
    if (plan == nullptr)
        return;
    fftPlanPooled[plan->order].fetch_add(1, std::memory_order_relaxed);
    fftPlanPool[plan->order].push(linkOf(plan));
}

void CFFTPlan::releasePool() noexcept
{
    for (int32_t order = 0; order <= maxOrder; ++order) {
        while (CFFTPlan* plan = planOfLink(fftPlanPool[order].pop())) {
            fftPlanPooled[order].fetch_sub(1, std::memory_order_relaxed);
            delete plan;
        }
    }
}

int32_t CFFTPlan::getPooledCount(int32_t order) noexcept
{
    if (order < 0 || order > maxOrder)
        return 0;
    return fftPlanPooled[order].load(std::memory_order_relaxed);
}

} // namespace zel
