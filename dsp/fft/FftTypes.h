#pragma once

#include <cstdint>

namespace zel {

// Status of every FFT operation: 0 success, negative error (nothing of the result is valid),
// positive warning (the operation took effect).
enum : std::int32_t {
    fftStsOk = 0,
    fftStsBadLength = -6,
    fftStsNullPtr = -8,
    fftStsNoMemory = -9,
    fftStsBadOrder = -15,
    fftStsBadFlag = -16,
    fftStsBadSpec = -17,
    fftStsForeignCpu = 20,
    fftStsCpuUnknown = 36,
    fftStsCacheUnknown = 37,
};

// Scaling flags; exactly one is passed.
enum : std::int32_t {
    fftScaleForward = 1,  // forward by 1/N
    fftScaleInverse = 2,  // inverse by 1/N
    fftScaleSqrt = 4,     // both by 1/sqrt(N)
    fftScaleNone = 8,
};

inline constexpr std::uint32_t fftSpecId = 9;
inline constexpr std::int32_t fftMaxOrder = 28;

// Transform description, built by fftInit at the first 64-byte boundary of the caller's spec
// buffer and read-only afterwards. All tables live in the same buffer behind it.
struct FftSpec {
    std::uint32_t id;            // fftSpecId when usable, 0 otherwise
    std::int32_t order;          // log2 N
    std::uint32_t scaleForward;  // 1 when the forward applies scale
    std::uint32_t scaleInverse;  // 1 when the inverse applies scale
    double scale;                // 1/N or 1/sqrt(N); 0 without scaling
    std::int32_t hint;
    std::uint32_t workBytes;     // work buffer the transforms need, before 64-byte alignment
    const std::uint32_t* bitReverse;
    const double* twiddles;
    const double* splitForward;
    const double* splitInverse;
    const double* columnTwiddles[3];  // blocked transform, level 0 outermost
};

using FftGetSizeFn = std::int32_t (*)(std::int32_t order, std::int32_t flag, std::int32_t hint,
                                      std::int32_t* specBytes, std::int32_t* initBytes,
                                      std::int32_t* workBytes);
using FftInitFn = std::int32_t (*)(FftSpec** spec, std::int32_t order, std::int32_t flag,
                                   std::int32_t hint, std::uint8_t* specBuffer,
                                   std::uint8_t* initBuffer);
using FftTransformFn = std::int32_t (*)(const double* src, double* dst, const FftSpec* spec,
                                        std::uint8_t* work);
using FftProductFn = std::int32_t (*)(const double* a, const double* b, double* dst,
                                      std::int32_t len);

}  // namespace zel
