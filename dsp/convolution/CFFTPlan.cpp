#include "dsp/convolution/CFFTPlan.h"

#include <cstdio>
#include <cstdlib>

#include "Core/CMemPool.h"
#include "Platform/CRecursiveMutex.h"
#include "dsp/fft/Fft.h"

namespace zel {

namespace {

// Constant-initialised and without destructors, so stages destroyed by exit-time destructors
// still find a pool to return their plans to.
constinit CRecursiveMutex fftPlanMutex;
constinit CFFTPlan* fftPlanPool[CFFTPlan::maxOrder + 1] = {};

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
    fftPlanMutex.lock();
    CFFTPlan* plan = fftPlanPool[order];
    if (plan != nullptr) {
        fftPlanPool[order] = plan->link;
        plan->link = nullptr;
    }
    fftPlanMutex.unlock();
    // Made outside the mutex: a large set-up takes long, and other orders need not wait.
    return plan != nullptr ? plan : create(order);
}

void CFFTPlan::release(CFFTPlan* plan) noexcept
{
    if (plan == nullptr)
        return;
    fftPlanMutex.lock();
    plan->link = fftPlanPool[plan->order];
    fftPlanPool[plan->order] = plan;
    fftPlanMutex.unlock();
}

void CFFTPlan::releasePool() noexcept
{
    for (int32_t order = 0; order <= maxOrder; ++order) {
        fftPlanMutex.lock();
        CFFTPlan* plan = fftPlanPool[order];
        fftPlanPool[order] = nullptr;
        fftPlanMutex.unlock();
        while (plan != nullptr) {
            CFFTPlan* next = plan->link;
            delete plan;
            plan = next;
        }
    }
}

int32_t CFFTPlan::getPooledCount(int32_t order) noexcept
{
    if (order < 0 || order > maxOrder)
        return 0;
    int32_t count = 0;
    fftPlanMutex.lock();
    for (const CFFTPlan* plan = fftPlanPool[order]; plan != nullptr; plan = plan->link)
        ++count;
    fftPlanMutex.unlock();
    return count;
}

} // namespace zel
