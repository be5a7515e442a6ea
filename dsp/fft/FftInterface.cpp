// The operations of the real FFT for one code level: sizing, initialisation and the
// forward and inverse transforms, choosing the method by order.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/fft/FftAlign.h"
#include "dsp/fft/FftAlloc.h"
#include "dsp/fft/FftLevel.h"

namespace zel::ZEL_FFT_BUILD {

using fft_align::a64;
using fft_align::alignUp;

namespace {

// Up to this order fftInit reads the built-in sine table, so computeSizes asks for no init buffer.
constexpr std::int32_t kBuiltinSineOrder = 10;
constexpr std::int32_t kLargeOrder = 16;  // first order of the blocked transform
constexpr std::int32_t kLargeSplitOrder = 18;

// The transforms switch split routines at the same order, so the threshold must stay common to
// both. Before rounding, order 17 takes 524288 bytes and order 18 only 10240.
std::int64_t splitTableBytes(std::int32_t order) {
    const std::int64_t N = std::int64_t(1) << order;
    return order < kLargeSplitOrder ? a64(4 * N) : a64(N / 128 + 8192);
}

// Sizes in bytes; all counts in 64 bits, the largest (order 28) still fits 31 bits.
void computeSizes(std::int32_t order, std::int64_t* spec, std::int64_t* init, std::int64_t* work) {
    // N real values are transformed as M = N / 2 complex points, so the tables and work space
    // below are sized by M.
    const std::int64_t N = std::int64_t(1) << order, M = N / 2;
    // The codelets for these orders use no tables, so the buffer holds just the header.
    if (order <= 5) {
        *spec = 200;
        *init = *work = 0;
        return;
    }
    std::int64_t C = 0;
    *work = 0;
    if (order == 6) {
        C = 0;
    } else if (order < kLargeOrder) {
        // Twiddles plus the bit-reversal table. The work area is one complex double per point,
        // 8192 bytes at order 10, and the extra 64 leave room to align the caller's pointer.
        C = a64(16 * M + 16) + a64(M + 4);
        *work = a64(16 * M) + 64;
    } else {
        std::int64_t w = 0;
        C = fftGetSizeLarge(order - 1, &w);
        *work = w + 64;
    }
    *spec = C + 2 * splitTableBytes(order) + 256;
    *init = order > kBuiltinSineOrder ? a64(2 * N + 8) + 64 : 0;
}

bool validFlag(std::int32_t flag) {
    return flag == fftScaleNone || flag == fftScaleSqrt || flag == fftScaleForward ||
           flag == fftScaleInverse;
}

// Temporary work buffer for one transform, released on every return path.
class WorkBuffer {
public:
    // A caller's buffer is aligned but never owned, so the destructor releases only what was
    // allocated here. With workBytes 0, as at order 6, the pointer stays null without counting as
    // a failure.
    WorkBuffer(const FftSpec* spec, std::uint8_t* work) {
        if (spec->workBytes == 0) return;
        if (work) {
            mAligned = alignUp(work);
        } else {
            mOwned = fftAlignedAlloc(static_cast<std::int32_t>(spec->workBytes));
            mAligned = mOwned;
            mFailed = mOwned == nullptr;
        }
    }
    ~WorkBuffer() { fftAlignedFree(mOwned); }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;

    bool failed() const { return mFailed; }
    std::uint8_t* bytes() const { return mAligned; }
    double* doubles() const { return reinterpret_cast<double*>(mAligned); }

private:
    std::uint8_t* mOwned = nullptr;
    std::uint8_t* mAligned = nullptr;
    bool mFailed = false;
};

// The id is read before the data pointers are tested, so a null src with an unusable spec reports
// fftStsBadSpec.
std::int32_t checkTransformArgs(const double* src, double* dst, const FftSpec* spec) {
    if (!spec) return fftStsNullPtr;
    if (spec->id != fftSpecId) return fftStsBadSpec;
    if (!src || !dst) return fftStsNullPtr;
    return fftStsOk;
}

}  // namespace

std::int32_t fftGetSize(std::int32_t order, std::int32_t flag, std::int32_t, std::int32_t* specBytes,
                        std::int32_t* initBytes, std::int32_t* workBytes) {
    // Orders above fftMaxOrder but within 30 are refused only after the pointer and flag checks,
    // so those errors win.
    if (order > 30 || order < 0) return fftStsBadOrder;
    if (!specBytes || !initBytes || !workBytes) return fftStsNullPtr;
    if (!validFlag(flag)) return fftStsBadFlag;
    if (order > fftMaxOrder) return fftStsBadOrder;
    std::int64_t spec, init, work;
    computeSizes(order, &spec, &init, &work);
    *specBytes = static_cast<std::int32_t>(spec);
    *initBytes = static_cast<std::int32_t>(init);
    *workBytes = static_cast<std::int32_t>(work);
    return fftStsOk;
}

// The spec lives inside specBuffer and holds absolute pointers into it, so the buffer must outlive
// the spec and must not be moved. No pointer into initBuffer is kept, so that one is free again on
// return. *specOut is written only on success.
std::int32_t fftInit(FftSpec** specOut, std::int32_t order, std::int32_t flag, std::int32_t hint,
                     std::uint8_t* specBuffer, std::uint8_t* initBuffer) {
    if (!specOut) return fftStsNullPtr;
    if (order < 0 || order > fftMaxOrder) return fftStsBadOrder;
    if (!specBuffer) return fftStsNullPtr;

    auto* spec = reinterpret_cast<FftSpec*>(alignUp(specBuffer));
    // The header stays marked unusable (id 0) until every table is built, so a spec left
    // behind by a failed call is rejected by the transforms.
    std::memset(spec, 0, sizeof(FftSpec));
    spec->hint = hint;
    spec->order = order;
    const double N = std::ldexp(1.0, order);
    switch (flag) {
        case fftScaleNone:
            break;
        // Both directions share the factor: at order 10 each applies 1/32, and a round trip gets
        // the same 1/1024 as the one-sided flags.
        case fftScaleSqrt:
            spec->scaleForward = spec->scaleInverse = 1;
            spec->scale = 1.0 / std::sqrt(N);
            break;
        case fftScaleForward:
            spec->scaleForward = 1;
            spec->scale = 1.0 / N;
            break;
        case fftScaleInverse:
            spec->scaleInverse = 1;
            spec->scale = 1.0 / N;
            break;
        default:
            return fftStsBadFlag;
    }
    if (order <= 5) {
        spec->id = fftSpecId;
        *specOut = spec;
        return fftStsOk;
    }

    const double* sine;
    // Order of the sine table, which the builders need because it can exceed the transform's own:
    // order 7 reads a table of order 10.
    std::int32_t T;
    if (order <= kBuiltinSineOrder) {
        sine = fftBuiltinSineTable();
        T = kBuiltinSineOrder;
    } else {
        if (!initBuffer) return fftStsNullPtr;
        auto* table = alignUp(reinterpret_cast<double*>(initBuffer));
        fftBuildSineTable(order, table);
        sine = table;
        T = order;
    }

    // The tables are packed behind the header, each builder returning where the next one starts.
    // Their total must stay within what computeSizes reports.
    std::uint8_t* at = alignUp(reinterpret_cast<std::uint8_t*>(spec + 1));
    const std::int32_t m = order - 1;
    // Order 6 takes neither branch: its fixed 32-point codelet needs only the split tables, and
    // workBytes stays 0 from the memset.
    if (order >= 7 && order < kLargeOrder) {
        spec->bitReverse = reinterpret_cast<const std::uint32_t*>(at);
        at = fftBuildBitReverse(m, at);
        spec->twiddles = reinterpret_cast<const double*>(at);
        at = fftBuildTwiddles(m, sine, T, at);
        spec->workBytes = static_cast<std::uint32_t>(16 * (std::int64_t(1) << m));
    } else if (order >= kLargeOrder) {
        at = fftInitLarge(spec, m, sine, T, at);
    }
    spec->splitForward = reinterpret_cast<const double*>(at);
    at = fftBuildSplitForward(order, sine, T, at);
    spec->splitInverse = reinterpret_cast<const double*>(at);
    fftBuildSplitInverse(order, sine, T, at);

    spec->id = fftSpecId;
    *specOut = spec;
    return fftStsOk;
}

std::int32_t fftForward(const double* src, double* dst, const FftSpec* spec, std::uint8_t* work) {
    if (const std::int32_t st = checkTransformArgs(src, dst, spec); st != fftStsOk) return st;
    const std::int32_t order = spec->order;
    if (order <= 5) {
        if (spec->scaleForward)
            fftRealForwardScaledCodelets[order](src, dst, spec->scale);
        else
            fftRealForwardCodelets[order](src, dst);
        return fftStsOk;
    }
    WorkBuffer buffer(spec, work);
    // Nothing has been written to dst yet, so a failed allocation leaves it unchanged.
    if (buffer.failed()) return fftStsNoMemory;
    const std::int64_t N = std::int64_t(1) << order, M = N / 2;
    if (order == 6) {
        if (spec->scaleForward)
            fftComplex32ForwardScaled(src, dst, spec->scale);
        else
            fftComplex32Forward(src, dst);
    } else if (order < kLargeOrder) {
        fftComplexForward(src, dst, M, spec->twiddles, spec->bitReverse, buffer.doubles());
        if (spec->scaleForward) fftScaleVector(dst, static_cast<std::int32_t>(N), spec->scale);
    } else {
        // The blocked transform applies the scale itself, block by block, so scaling again here
        // would apply it twice.
        fftLargeForward(spec, src, dst, order - 1, buffer.bytes());
    }
    // Point 0 of the half-length transform holds the sum of the even samples and the sum of the
    // odd ones. For 1, 2, 3, 4 these are 4 and 6, giving 10, the plain sum, and -2, the
    // alternating sum; both are real and share the first two slots.
    const double a = dst[0], b = dst[1];
    dst[0] = a + b;
    dst[1] = a - b;
    if (order < kLargeSplitOrder)
        fftSplitForward(dst, static_cast<std::int32_t>(M), spec->splitForward);
    else
        fftSplitForwardLarge(dst, static_cast<std::int32_t>(M), spec->splitForward);
    return fftStsOk;
}

std::int32_t fftInverse(const double* src, double* dst, const FftSpec* spec, std::uint8_t* work) {
    if (const std::int32_t st = checkTransformArgs(src, dst, spec); st != fftStsOk) return st;
    const std::int32_t order = spec->order;
    if (order <= 5) {
        if (spec->scaleInverse)
            fftRealInverseScaledCodelets[order](src, dst, spec->scale);
        else
            fftRealInverseCodelets[order](src, dst);
        return fftStsOk;
    }
    WorkBuffer buffer(spec, work);
    if (buffer.failed()) return fftStsNoMemory;
    const std::int64_t N = std::int64_t(1) << order, M = N / 2;
    // Read before the split because dst may be src, and stored after it so that these values
    // replace whatever the split leaves there.
    const double a = src[0], b = src[1];
    if (order < kLargeSplitOrder)
        fftSplitInverse(src, dst, static_cast<std::int32_t>(M), spec->splitInverse);
    else
        fftSplitInverseLarge(src, dst, static_cast<std::int32_t>(M), spec->splitInverse);
    // Undoes the forward step up to a factor of 2: 10 and -2 give 8 and 12, not 4 and 6. With the
    // factor M of the complex inverse this makes the N that a scale of 1/N cancels.
    dst[0] = a + b;
    dst[1] = a - b;
    if (order == 6) {
        if (spec->scaleInverse)
            fftComplex32InverseScaled(dst, dst, spec->scale);
        else
            fftComplex32Inverse(dst, dst);
    } else if (order < kLargeOrder) {
        fftComplexInverse(dst, dst, M, spec->twiddles, spec->bitReverse, buffer.doubles());
        if (spec->scaleInverse) fftScaleVector(dst, static_cast<std::int32_t>(N), spec->scale);
    } else {
        // Running in place on dst spares the blocked transform its initial copy and leaves a
        // separate src untouched. Scaling happens inside, as in the forward direction.
        fftLargeInverse(spec, dst, dst, order - 1, buffer.bytes());
    }
    return fftStsOk;
}

}  // namespace zel::ZEL_FFT_BUILD
