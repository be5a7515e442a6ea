#include "Audio/Processes/CFIRWorkshop.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Audio/CAudioBlockPool.h"
#include "Audio/Filters/CAudioFilterDesc.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenParams.h"
#include "Audio/Filters/CAudioFilterStage.h"
#include "Audio/Processes/CFIRPreparation.h"
#include "Platform/CMainLoop.h"
#include "Platform/CThreadMarks.h"
#include "dsp/convolution/CFFTConvolverBank.h"
#include "dsp/convolution/CFFTPlan.h"

namespace zel {

namespace {

// Pushed by any thread; only ever taken whole, so a push needs no more than one
// compare-and-swap and a take no more than one exchange.
class CRecordList {
public:
    void push(CFIRPreparation* record) noexcept
    {
        CFIRPreparation* top = head.load(std::memory_order_relaxed);
        do
            record->next = top;
        while (!head.compare_exchange_weak(top, record, std::memory_order_release, std::memory_order_relaxed));
    }
    bool isEmpty() const noexcept { return head.load(std::memory_order_relaxed) == nullptr; }
    // The records in the order they were pushed.
    CFIRPreparation* takeAll() noexcept
    {
        CFIRPreparation* list = head.exchange(nullptr, std::memory_order_acquire);
        CFIRPreparation* ordered = nullptr;
        while (list != nullptr) {
            CFIRPreparation* next = list->next;
            list->next = ordered;
            ordered = list;
            list = next;
        }
        return ordered;
    }

private:
    std::atomic<CFIRPreparation*> head{nullptr};
};

constinit CRecordList submitted;
constinit CRecordList retired;
// Each thread's blocks and how they treat designs (kDeferring, kInPlace): blocks ask on the
// audio thread, where a thread_local's first access would have the loader allocate.
constexpr uintptr_t kDeferring = 1;
constexpr uintptr_t kInPlace = 2;
CThreadMarks<64> blockThreads;

// Never taken by the processing thread. Constant-initialised and trivially destroyed, so an
// instance destroyed by an exit-time destructor still serves.
constinit std::mutex serveMutex;

} // namespace

CFIRWorkshop::CDeferScope::CDeferScope(bool designInPlace) noexcept : outer(blockThreads.get())
{
    // More threads in blocks at once than any host runs: this one designs as the main thread.
    blockThreads.set(kDeferring | (designInPlace ? kInPlace : 0));
}

CFIRWorkshop::CDeferScope::~CDeferScope()
{
    blockThreads.set(outer);
}

bool CFIRWorkshop::isDeferring() noexcept
{
    return (blockThreads.get() & kDeferring) != 0;
}

bool CFIRWorkshop::defersDesigns() noexcept
{
    return blockThreads.get() == kDeferring;
}

void CFIRWorkshop::submit(CFIRPreparation* request) noexcept
{
    submitted.push(request);
    // The main loop's poll timers serve the list: a request after the block's own note of
    // activity must not find them parked for good.
    CMainLoop::noteActivity();
}

bool CFIRWorkshop::hasWork() noexcept
{
    return !submitted.isEmpty() || !retired.isEmpty();
}

void CFIRWorkshop::retire(CFIRPreparation* record) noexcept
{
    if (record != nullptr)
        retired.push(record);
}

void CFIRWorkshop::prepare(CFIRPreparation& request)
{
    CAudioFilterDesc desc;
    for (int32_t i = 0; i < request.gens.getCount(); ++i) {
        const double* row = request.values.data() + size_t(i) * size_t(request.valueCount);
        const CAudioFilterGenParams params{&request.positions, request.valueCount, row,
                                           request.hasPoints ? request.points.data() : nullptr};
        request.gens[i]->buildStages(&desc, &params, nullptr, request.rates[i]);
    }
    CAudioFilterStage* fir = nullptr;
    request.firStageCount = 0;
    for (CAudioFilterStage* stage : desc.stages) {
        if (stage->kernelSet != nullptr || !stage->coeffB.isEmpty())
            continue;
        ++request.firStageCount;
        fir = stage;
    }
    request.designLatency = desc.latency;
    if (request.firStageCount == 1 && fir->firBlock == nullptr)
        request.taps = static_cast<CArray<double>&&>(fir->coeffA);
    reservePlans(request);
}

void CFIRWorkshop::reservePlans(CFIRPreparation& request)
{
    const int32_t taps = request.taps.getCount();
    const int32_t tail = taps - std::min(taps, std::max(request.directTaps, 0));
    if (request.channelCount <= 0 || tail <= 0 || !request.plans.isEmpty())
        return;
    // The scheme the banks will search for the same block size and taps.
    const CFFTConvolverBank::CScheme scheme = CFFTConvolverBank::searchScheme(request.partition, tail);
    request.plansPerChannel = scheme.count;
    request.plans.setCapacity(request.channelCount * scheme.count);
    for (int32_t c = 0; c < request.channelCount; ++c)
        for (int32_t i = 0; i < scheme.count; ++i)
            request.plans.add(CFFTPlan::acquire(CFFTConvolverBank::planOrderOf(scheme.steps[i])));
    // The first channel's plans make the spectra before its bank takes them over.
    const int64_t size = CFFTConvolverBank::spectraSizeOf(scheme);
    request.spectra.setCapacity(int32_t(size));
    request.spectra.setCount(int32_t(size));
    CFFTConvolverBank::transformKernel(scheme, request.taps.data() + (taps - tail), tail, request.spectra.data(),
                                       request.plans.data());
    request.spectraTaps = tail;
    if (request.pool == nullptr)
        return;
    CFFTConvolverBank::forEachBuffer(scheme, [&](int32_t samples, int32_t count) {
        for (int32_t i = 0; i < count * request.channelCount; ++i)
            request.blocks.add(CAudioBlockPool::makeLoose(request.pool, samples * int32_t(sizeof(double))));
    });
}

int32_t CFIRWorkshop::serve(bool wait)
{
    std::unique_lock<std::mutex> guard(serveMutex, std::defer_lock);
    if (wait)
        guard.lock();
    else if (!guard.try_lock())
        return 0;
    int32_t made = 0;
    CFIRPreparation* request = submitted.takeAll();
    while (request != nullptr) {
        CFIRPreparation* next = request->next;
        if (!request->isAbandoned()) {
            prepare(*request);
            ++made;
        }
        // From here the record is the module's, unless it let go meanwhile.
        if (!request->finish())
            delete request;
        request = next;
    }
    CFIRPreparation* record = retired.takeAll();
    while (record != nullptr) {
        CFIRPreparation* next = record->next;
        delete record;
        record = next;
    }
    return made;
}

} // namespace zel
