/*
 * Sends each FFT call to one of several builds of the same operations, picked by an index held in
 * one shared atomic. cpuDispatchInit or cpuDispatchForceLevel turns the processor's feature mask
 * into that index and stores it; each wrapper then loads it and calls the matching table entry
 * with its arguments unchanged. The index starts at 0, so calls made before either has run use the
 * baseline build.
 */
#include "dsp/fft/FftDispatch.h"

#include <algorithm>

#include "dsp/fft/Fft.h"
#include "dsp/fft/FftCpu.h"
#include "dsp/fft/FftLevel.h"
#include "dsp/fft/ssse3/FftSsse3Entries.h"

ZEL_FFT_DECLARE_BUILD(fft_avx)

namespace zel {

std::atomic<std::int32_t> fftCodeLevel{0};

// Levels 0 and 1 run the baseline build, level 2 the SSSE3 build, level 3 the SSE4.1 build
// and level 4 the AVX build. Each build is compiled with its instruction set into the
// namespace ZEL_FFT_BUILD names.
#define ZEL_FFT_ROW(op) {&fft_base::op, &fft_base::op, op##Ssse3, op##Sse41, &fft_avx::op}

// The initialiser is positional, so the rows must follow the member order of FftDispatchTable.
// Forward and inverse share a type, as do the two products, so swapping either pair would still
// compile.
constinit const FftDispatchTable fftDispatchTable = {
    ZEL_FFT_ROW(fftAddProduct), ZEL_FFT_ROW(fftForward), ZEL_FFT_ROW(fftGetSize),
    ZEL_FFT_ROW(fftInit),       ZEL_FFT_ROW(fftInverse), ZEL_FFT_ROW(fftMulPacked),
};

#undef ZEL_FFT_ROW

namespace {

// Relaxed order is enough because the level publishes no other data: the table it indexes is
// constant.
inline std::int32_t level() { return fftCodeLevel.load(std::memory_order_relaxed); }

}  // namespace

// Tests from the highest level down. The vendor changes only the status: a non-Intel processor
// with both AVX bits still gets level 4, reported with fftStsForeignCpu.
std::int32_t cpuSelectCodeLevel(std::uint64_t features, bool genuineIntel, std::int32_t* level) {
    std::int32_t status = fftStsOk;
    if ((features & cpuFeatureAvx) && (features & cpuFeatureAvxOsSaved))
        *level = 4;
    else if (features & cpuFeatureSse41)
        *level = 3;
    else if (features & cpuFeatureSsse3)
        *level = 2;
    else if (features & cpuFeatureSse3)
        *level = 1;
    else {
        *level = 0;
        status = fftStsCpuUnknown;
    }
    return genuineIntel ? status : fftStsForeignCpu;
}

std::int32_t cpuDispatchInit() {
    std::uint64_t features = 0;
    cpuGetFeatures(&features);
    std::int32_t chosen = 0;
    const std::int32_t status = cpuSelectCodeLevel(features, cpuIsGenuineIntel(), &chosen);
    fftCodeLevel.store(chosen, std::memory_order_relaxed);
    return status;
}

// The status is dropped, so the vendor passed here has no effect. With a best level of 3, a
// request for 4 gives 3 and -1 gives 0.
std::int32_t cpuForcedCodeLevel(std::uint64_t features, std::int32_t requested) {
    std::int32_t best = 0;
    cpuSelectCodeLevel(features, true, &best);
    return std::clamp(requested, 0, best);
}

std::int32_t cpuDispatchForceLevel(std::int32_t requested) {
    std::uint64_t features = 0;
    cpuGetFeatures(&features);
    const std::int32_t chosen = cpuForcedCodeLevel(features, requested);
    fftCodeLevel.store(chosen, std::memory_order_relaxed);
    return chosen;
}

std::int32_t fftGetSize(std::int32_t order, std::int32_t flag, std::int32_t hint,
                        std::int32_t* specBytes, std::int32_t* initBytes,
                        std::int32_t* workBytes) {
    return fftDispatchTable.getSize[level()](order, flag, hint, specBytes, initBytes, workBytes);
}

std::int32_t fftInit(FftSpec** spec, std::int32_t order, std::int32_t flag, std::int32_t hint,
                     std::uint8_t* specBuffer, std::uint8_t* initBuffer) {
    return fftDispatchTable.init[level()](spec, order, flag, hint, specBuffer, initBuffer);
}

std::int32_t fftForward(const double* src, double* dst, const FftSpec* spec, std::uint8_t* work) {
    return fftDispatchTable.forward[level()](src, dst, spec, work);
}

std::int32_t fftInverse(const double* src, double* dst, const FftSpec* spec, std::uint8_t* work) {
    return fftDispatchTable.inverse[level()](src, dst, spec, work);
}

std::int32_t fftMulPacked(const double* a, const double* b, double* dst, std::int32_t len) {
    return fftDispatchTable.mulPacked[level()](a, b, dst, len);
}

std::int32_t fftAddProduct(const double* a, const double* b, double* dst, std::int32_t len) {
    return fftDispatchTable.addProduct[level()](a, b, dst, len);
}

}  // namespace zel
