// Sizing, initialisation and the forward and inverse transforms of code level 4.

#include <cmath>
#include <cstdint>

#include "dsp/fft/FftAlign.h"
#include "dsp/fft/FftAlloc.h"
#include "dsp/fft/avx/FftAvx.h"

namespace zel::fft_base {
// sin(2 pi j / 1024), j = 0..256: the constant sine table of every level up to order 10.
const double* fftBuiltinSineTable();
}  // namespace zel::fft_base

namespace zel::fft_avx {

using fft_align::a64;
using fft_align::alignUp;

namespace {

// Runs a real transform of N = 2^order points as a complex one of M = N/2 points plus a split or
// merge step. fftGetSize gives the buffer sizes, fftInit lays out the description and its tables
// in the caller's memory, and fftForward and fftInverse then read them. Orders up to 4 go to
// direct real routines, 5 to 7 to fixed complex routines, 8 to 18 to the mid-order kernel and 19
// up to the blocked driver. These ranges must agree in all four functions, which size, build or
// read the tables by them.
constexpr std::int32_t kBuiltinSineOrder = 10;

// One split-kind table: a pair of bins per 32 bytes below order 17, then the two-level form.
std::int64_t splitTableBytes(std::int32_t order) {
    const std::int64_t N = std::int64_t(1) << order;
    // Order 16 takes 262144 bytes here, order 17 in the two-level form just 16 * 2^6 + 8192 =
    // 9216.
    if (order < kTwoLevelSplitOrder) return a64(16 * N / 4);
    return a64(16 * (std::int64_t(1) << (order - 11)) + 8192);
}

bool validFlag(std::int32_t flag) {
    return flag == fftScaleNone || flag == fftScaleSqrt || flag == fftScaleForward ||
           flag == fftScaleInverse;
}

// The caller's work buffer from its first 64-byte boundary, or one allocated for the call and
// released on every return path.
class WorkArea {
public:
    WorkArea(const FftSpec* spec, std::uint8_t* work) {
        const auto bytes = static_cast<std::int32_t>(spec->workBytes);
        // Orders 5 to 7 leave workBytes at 0: no memory is taken, and the null pointer doesn't
        // count as a failure.
        if (bytes <= 0) return;
        if (work) {
            mAligned = alignUp(work);
        } else {
            mOwned = fftAlignedAlloc(bytes);
            mAligned = mOwned;
            mFailed = mOwned == nullptr;
        }
    }
    // mOwned stays null when the caller's buffer is used, so that buffer is never released here.
    // Copying is deleted because two owners would free one block twice.
    ~WorkArea() { fftAlignedFree(mOwned); }
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;

    bool failed() const { return mFailed; }
    double* doubles() const { return reinterpret_cast<double*>(mAligned); }
    std::uint8_t* bytes() const { return mAligned; }

private:
    std::uint8_t* mOwned = nullptr;
    std::uint8_t* mAligned = nullptr;
    bool mFailed = false;
};

std::int32_t checkTransformArgs(const double* src, double* dst, const FftSpec* spec) {
    if (!spec) return fftStsNullPtr;
    if (spec->id != fftSpecId) return fftStsBadSpec;
    if (!src || !dst) return fftStsNullPtr;
    return fftStsOk;
}

}  // namespace

std::int32_t fftGetSize(std::int32_t order, std::int32_t flag, std::int32_t,
                        std::int32_t* specBytes, std::int32_t* initBytes,
                        std::int32_t* workBytes) {
    // The unsigned cast sends negative orders above 30. Orders 29 and 30 pass here and fail only
    // after the pointer and flag checks, so with a null pointer order 29 returns fftStsNullPtr but
    // order 31 fftStsBadOrder.
    if (static_cast<std::uint32_t>(order) > 30) return fftStsBadOrder;
    if (!specBytes || !initBytes || !workBytes) return fftStsNullPtr;
    if (!validFlag(flag)) return fftStsBadFlag;
    if (order > fftMaxOrder) return fftStsBadOrder;

    const std::int64_t N = std::int64_t(1) << order, M = N / 2;
    std::int64_t spec = 200, init = 0, work = 0;
    if (order >= 5 && order < kMidFirstOrder) {
        spec = 256 + 2 * splitTableBytes(order);
    } else if (order >= kMidFirstOrder && order < kLargeFirstOrder) {
        // The terms follow the layout of fftInit: description, index table, twiddles, then split
        // and merge table. If a builder's output grows, this sum must grow too, or fftInit writes
        // past the buffer.
        spec = 256 + a64(M + 4) + a64(16 * M + 16) + 2 * splitTableBytes(order);
        // M complex points of 16 bytes, plus 64 for moving the caller's pointer to its boundary:
        // order 10 gives 8192 + 64.
        work = a64(16 * M) + 64;
    } else if (order >= kLargeFirstOrder) {
        spec = 256 + fftLargeSpecBytes(order - 1) + 2 * splitTableBytes(order);
        work = fftLargeWorkBytes(order - 1) + 64;
    }
    // A quarter wave with both ends has N/4 + 1 doubles, for order 11 513 of them or 4104 bytes.
    // Lower orders read the constant table and need no init buffer.
    if (order > kBuiltinSineOrder) init = a64(8 * N / 4 + 8) + 64;
    *specBytes = static_cast<std::int32_t>(spec);
    *initBytes = static_cast<std::int32_t>(init);
    *workBytes = static_cast<std::int32_t>(work);
    return fftStsOk;
}

std::int32_t fftInit(FftSpec** specOut, std::int32_t order, std::int32_t flag, std::int32_t hint,
                     std::uint8_t* specMem, std::uint8_t* initBuf) {
    if (!specOut) return fftStsNullPtr;
    if (static_cast<std::uint32_t>(order) > 30 || order > fftMaxOrder) return fftStsBadOrder;
    if (!specMem) return fftStsNullPtr;

    auto* spec = reinterpret_cast<FftSpec*>(alignUp(specMem));
    // Clearing also wipes the id of an earlier set-up in the same memory, so a return on a bad
    // flag leaves a description the transforms refuse.
    fastMemset(spec, sizeof(FftSpec));
    spec->hint = hint;
    spec->order = order;
    const double N = static_cast<double>(std::int64_t(1) << order);
    switch (flag) {
        case fftScaleNone:
            break;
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
    // The id is set only once every table is in place, so a set-up whose tables could not be
    // built (no init buffer) is refused by the transforms instead of read half-made.
    if (order <= 4) {
        spec->id = fftSpecId;
        *specOut = spec;
        return fftStsOk;
    }

    const double* T;
    std::int32_t t;
    // t may exceed the order, so the builders take both: order 8 works from the 1024-step table,
    // where an angle of 2 pi / 256 is four entries.
    if (order <= kBuiltinSineOrder) {
        T = fft_base::fftBuiltinSineTable();
        t = kBuiltinSineOrder;
    } else {
        if (!initBuf) return fftStsNullPtr;
        T = alignUp(reinterpret_cast<double*>(initBuf));
        fftBuildQuarterSine(order, const_cast<double*>(T));
        t = order;
    }

    const std::int32_t m = order - 1;
    std::uint8_t* p = reinterpret_cast<std::uint8_t*>(spec + 1);
    std::uint8_t* split;
    if (order < kMidFirstOrder) {
        split = alignUp(p);
    } else if (order >= kLargeFirstOrder) {
        spec->bitReverse = reinterpret_cast<const std::uint32_t*>(p);
        split = fftBuildLargeTables(spec, m, T, t, p);
    } else {
        spec->bitReverse = reinterpret_cast<const std::uint32_t*>(p);
        std::uint8_t* twiddles = fftBuildBitrevTable(m, p);
        spec->twiddles = reinterpret_cast<const double*>(twiddles);
        split = fftBuildMidTwiddles(m, T, t, twiddles);
        spec->workBytes = static_cast<std::uint32_t>(a64(16 * (std::int64_t(1) << m)));
    }
    spec->splitForward = reinterpret_cast<const double*>(split);
    // The return value is where the merge table starts, so the split table has to be built first.
    std::uint8_t* merge = fftBuildSplitTable(order, T, t, split);
    spec->splitInverse = reinterpret_cast<const double*>(merge);
    fftBuildMergeTable(order, T, t, merge);

    spec->id = fftSpecId;
    *specOut = spec;
    return fftStsOk;
}

std::int32_t fftForward(const double* src, double* dst, const FftSpec* spec, std::uint8_t* work) {
    if (const std::int32_t st = checkTransformArgs(src, dst, spec); st != fftStsOk) return st;
    const std::int32_t order = spec->order;
    if (order <= 4) {
        if (spec->scaleForward)
            fftFwdSmallTables.realScaled[order](src, dst, spec->scale);
        else
            fftFwdSmallTables.real[order](src, dst);
        return fftStsOk;
    }
    WorkArea area(spec, work);
    if (area.failed()) return fftStsNoMemory;
    const std::int64_t N = std::int64_t(1) << order, M = N / 2;
    const std::int32_t m = order - 1;
    if (order < kMidFirstOrder) {
        if (spec->scaleForward)
            fftFwdSmallTables.cplxScaled[m](src, dst, spec->scale);
        else
            fftFwdSmallTables.cplx[m](src, dst);
    } else if (order < kLargeFirstOrder) {
        fftFwdCplxMid(src, dst, M, spec->twiddles, spec->bitReverse, area.doubles());
        // Scaling before the split equals scaling the bins after it, up to rounding, because the
        // split is linear.
        if (spec->scaleForward) vecScaleInPlace(dst, static_cast<std::int32_t>(N), spec->scale);
    } else {
        fftFwdCplxLarge(spec, src, dst, m, area.bytes());
    }
    // Bin 0 of the complex result holds the sum of the even samples in re and of the odd ones in
    // im. Sums 5 and 3 give 8 for bin 0 and 2 for bin N/2; both are real and share the first two
    // slots, as fftMulPacked expects for even lengths. The split starts at bin 1, so this is done
    // here.
    const double re = dst[0], im = dst[1];
    dst[0] = re + im;
    dst[1] = re - im;
    fftRealSplitFwd(dst, static_cast<std::int32_t>(M), spec->splitForward);
    return fftStsOk;
}

std::int32_t fftInverse(const double* src, double* dst, const FftSpec* spec, std::uint8_t* work) {
    if (const std::int32_t st = checkTransformArgs(src, dst, spec); st != fftStsOk) return st;
    const std::int32_t order = spec->order;
    if (order <= 4) {
        if (spec->scaleInverse)
            fftInvSmallTables.realScaled[order](src, dst, spec->scale);
        else
            fftInvSmallTables.real[order](src, dst);
        return fftStsOk;
    }
    WorkArea area(spec, work);
    if (area.failed()) return fftStsNoMemory;
    const std::int64_t N = std::int64_t(1) << order, M = N / 2;
    const std::int32_t m = order - 1;
    // Both first values are read before the merge may overwrite them in place.
    const double x0 = src[0], x1 = src[1];
    fftRealMergeInv(src, dst, static_cast<std::int32_t>(M), spec->splitInverse);
    // Undoes the packing up to a factor of 2: 8 and 2 become 10 and 6, twice the sums 5 and 3.
    // With the factor M of the unscaled complex inverse this makes N, which a scale of 1/N
    // cancels.
    dst[0] = x0 + x1;
    dst[1] = x0 - x1;
    // From here on the complex step runs in place on dst. The small routines allow that because
    // they load all inputs before storing.
    if (order < kMidFirstOrder) {
        if (spec->scaleInverse)
            fftInvSmallTables.cplxScaled[m](dst, dst, spec->scale);
        else
            fftInvSmallTables.cplx[m](dst, dst);
    } else if (order < kLargeFirstOrder) {
        fftInvCplxMid(dst, dst, M, spec->twiddles, spec->bitReverse, area.doubles());
        if (spec->scaleInverse) vecScaleInPlace(dst, static_cast<std::int32_t>(N), spec->scale);
    } else {
        fftInvCplxLarge(spec, dst, dst, m, area.bytes());
    }
    return fftStsOk;
}

}  // namespace zel::fft_avx
