#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "dsp/fft/FftTypes.h"

namespace zel {

// One unscaled real FFT set-up of size 2^order with its own work buffer. Set-ups are costly
// and sizes repeat, so plans are pooled per order for the life of the library: a convolver
// stage takes one with acquire and gives it back with release, and only releasePool frees
// them. A plan is used by one stage at a time, which makes its work buffer private to it.
class CFFTPlan : public CCheckedObject {
public:
    static constexpr int32_t maxOrder = 30;

    // A pooled plan of that order (0..fftMaxOrder), or a new one when the pool has none.
    static CFFTPlan* acquire(int32_t order);
    static void release(CFFTPlan* plan) noexcept;
    // Frees every pooled plan; for library unload. Plans held by stages stay valid and are
    // pooled again when given back.
    static void releasePool() noexcept;
    // The number of plans waiting in the pool for an order.
    static int32_t getPooledCount(int32_t order) noexcept;

    int32_t order = 0;
    int32_t size = 0;       // N = 2^order
    double inverseSize = 0; // 1/N
    CFFTPlan* link = nullptr;
    const FftSpec* spec = nullptr;
    uint8_t* specBuffer = nullptr;
    uint8_t* workBuffer = nullptr;

private:
    CFFTPlan() noexcept = default;
    ~CFFTPlan();
    static CFFTPlan* create(int32_t order);
};

} // namespace zel
