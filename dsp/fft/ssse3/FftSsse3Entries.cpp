// The six operations of one SSSE3 code level: size query, set-up builder, forward and inverse
// transforms (the products are in FftSsse3Products.cpp). Orders 0..5 run straight-line real
// routines, order 6 the 32-point complex routine (shared with the baseline build) plus the
// real split, orders 7..17 the mid-order kernel plus the split, orders 18..28 the cache-blocked
// large-order transform plus the split.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/fft/FftAlign.h"
#include "dsp/fft/FftAlloc.h"
#include "dsp/fft/ssse3/FftSsse3.h"

namespace zel::ZEL_FFT_BUILD {

using fft_align::a64;
using fft_align::alignUp;

namespace {

// Computes real transforms of 2^order doubles through a complex transform of half the length,
// except for the smallest orders. A caller asks fftGetSize for buffer sizes, lets fftInit build a
// set-up in its own memory, then passes that set-up to fftForward or fftInverse, which only read
// it. The byte counts in fftGetSize must cover the layout fftInit writes, so the two have to
// change together. Orders above this constant need a finer sine table, built in the caller's init
// buffer.
constexpr std::int32_t kBuiltinSineOrder = 10;

bool validFlag(std::int32_t flag) {
    return flag == fftScaleNone || flag == fftScaleSqrt || flag == fftScaleForward || flag == fftScaleInverse;
}

// Size of one split or merge table; callers double it to hold both. At order 19, N is 524288 and
// the two-level form takes 512 + 256 = 768 entries of 16 bytes, 12288 bytes instead of 2 MiB.
std::int64_t splitTableBytes(std::int32_t order) {
    const std::int64_t N = std::int64_t(1) << order;
    return order < kTwoLevelSplitOrder ? a64(16 * (N / 4)) : a64(16 * (512 + N / 2048));
}

// The caller's work buffer from its first 64-byte boundary, or one allocated for this call
// and released on every return path. Specs that need none get a null pointer.
class Work {
public:
    Work(const FftSpec* spec, std::uint8_t* caller) {
        if (spec->workBytes == 0) return;
        if (caller) {
            mBytes = alignUp(caller);
        } else {
            mOwned = fftWorkAlloc(static_cast<std::int32_t>(spec->workBytes));
            mBytes = mOwned;
            mFailed = !mOwned;
        }
    }
    // mOwned stays null when the caller supplied the buffer, so only memory allocated here is
    // released.
    ~Work() { fftAlignedFree(mOwned); }
    // A copy would release the same block twice.
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    bool failed() const { return mFailed; }
    std::uint8_t* bytes() const { return mBytes; }
    double* doubles() const { return reinterpret_cast<double*>(mBytes); }

private:
    std::uint8_t* mOwned = nullptr;
    std::uint8_t* mBytes = nullptr;
    // Tells a failed allocation from a set-up that needs no work buffer, since mBytes is null in
    // both cases.
    bool mFailed = false;
};

// The set-up is checked before the data pointers, so a wrong id is reported even when src or dst
// is null.
std::int32_t checkTransform(const double* src, const double* dst, const FftSpec* spec) {
    if (!spec) return fftStsNullPtr;
    if (spec->id != fftSpecId) return fftStsBadSpec;
    if (!src || !dst) return fftStsNullPtr;
    return fftStsOk;
}

}  // namespace

// The hint is accepted for the interface's sake; no size depends on it.
std::int32_t fftGetSize(std::int32_t order, std::int32_t flag, std::int32_t /*hint*/, std::int32_t* specBytes,
                        std::int32_t* initBytes, std::int32_t* workBytes) {
    // The unsigned cast turns a negative order into a huge value, so one comparison rejects both
    // ends.
    if (static_cast<std::uint32_t>(order) > 30) return fftStsBadOrder;
    if (!specBytes || !initBytes || !workBytes) return fftStsNullPtr;
    if (!validFlag(flag)) return fftStsBadFlag;
    if (order > fftMaxOrder) return fftStsBadOrder;
    const std::int64_t N = std::int64_t(1) << order, M = N / 2, Q = N / 4;
    // The 200 bytes are the 136-byte header plus 64 for aligning the caller's pointer. The 256
    // used from order 6 on also pads the header to 192, where an aligned table can begin.
    std::int64_t spec = 200, init = 0, work = 0;
    if (order == 6) {
        spec = 256 + 2 * splitTableBytes(order);
    } else if (order >= 7) {
        spec = 256 + 2 * splitTableBytes(order) + a64(16 * (M + 1)) + a64(4 * (M / 4 + 1));
        work = a64(16 * M) + 64;
    }
    // Large orders have also passed through the branch above; their figures replace those results
    // instead of adding to them.
    if (order >= kLargeOrder) {
        std::int64_t large = 0, largeWork = 0;
        fftLargeSizes(order - 1, &large, &largeWork);
        spec = 256 + 2 * splitTableBytes(order) + large;
        work = largeWork + 64;
    }
    // A quarter wave has Q + 1 values because both ends are stored: 513 at order 11. The extra 64
    // bytes let fftInit align the table.
    if (order > kBuiltinSineOrder) init = a64(8 * (Q + 1)) + 64;
    // Counts are formed in 64 bits; one that a 32-bit caller cannot hold is a size error.
    if (spec > INT32_MAX || init > INT32_MAX || work > INT32_MAX) return fftStsBadLength;
    *specBytes = static_cast<std::int32_t>(spec);
    *initBytes = static_cast<std::int32_t>(init);
    *workBytes = static_cast<std::int32_t>(work);
    return fftStsOk;
}

std::int32_t fftInit(FftSpec** out, std::int32_t order, std::int32_t flag, std::int32_t hint,
                     std::uint8_t* specMem, std::uint8_t* initBuf) {
    if (!out) return fftStsNullPtr;
    if (static_cast<std::uint32_t>(order) > 30 || order > fftMaxOrder) return fftStsBadOrder;
    if (!specMem) return fftStsNullPtr;

    // The set-up begins at the aligned address, which may differ from specMem; transforms must be
    // given the pointer returned through out.
    auto* spec = reinterpret_cast<FftSpec*>(alignUp(specMem));
    static_assert(sizeof(FftSpec) <= kHeaderBytes);
    // Clearing the header also leaves both scale flags and workBytes at zero, which later code
    // relies on wherever they are not set.
    fastMemset(reinterpret_cast<std::uint8_t*>(spec), kHeaderBytes);
    spec->hint = hint;
    spec->order = order;
    const double N = std::ldexp(1.0, order);
    switch (flag) {
        case fftScaleNone: break;
        case fftScaleSqrt:
            spec->scaleForward = spec->scaleInverse = 1;
            // Both directions share the factor, so a round trip is scaled by 1/N in total: at
            // order 8, 1/16 each way.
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
        default: return fftStsBadFlag;
    }
    // The id is set last: a set-up whose tables could not be built never passes the id check,
    // even when the memory held a valid set-up before.
    if (order <= 5) {
        spec->id = fftSpecId;
        *out = spec;
        return fftStsOk;
    }
    const double* sine = fftQuarterSine();
    std::int32_t so = kBuiltinSineOrder;
    if (order > kBuiltinSineOrder) {
        if (!initBuf) return fftStsNullPtr;
        auto* table = alignUp(reinterpret_cast<double*>(initBuf));
        fftBuildQuarterSine(order, table);
        sine = table;
        so = order;
    }
    auto* headerEnd = reinterpret_cast<std::uint8_t*>(spec) + kHeaderBytes;
    // Order 6 has no index or twiddle tables, so its split tables start here. Higher orders
    // overwrite this position with the end of their own tables.
    double* at = alignUp(reinterpret_cast<double*>(headerEnd));
    if (order >= 7) {
        const std::int32_t m = order - 1;
        auto* index = reinterpret_cast<std::uint32_t*>(headerEnd);
        spec->bitReverse = index;
        if (order >= kLargeOrder) {
            at = fftBuildLargeTables(spec, m, sine, so, index);
        } else {
            auto* twiddles = reinterpret_cast<double*>(fftBuildBitrevTable(m, index));
            spec->twiddles = twiddles;
            at = fftBuildMidTwiddles(m, sine, so, twiddles);
            // Holds the aligned size only; the 64 bytes of slack that fftGetSize adds are for a
            // caller's unaligned buffer.
            spec->workBytes = static_cast<std::uint32_t>(a64(16 * (std::int64_t(1) << m)));
        }
    }
    spec->splitForward = at;
    at = fftBuildSplitTable(order, sine, so, at);
    spec->splitInverse = at;
    fftBuildMergeTable(order, sine, so, at);
    spec->id = fftSpecId;
    *out = spec;
    return fftStsOk;
}

std::int32_t fftForward(const double* src, double* dst, const FftSpec* spec, std::uint8_t* work) {
    if (const std::int32_t st = checkTransform(src, dst, spec); st != fftStsOk) return st;
    const std::int32_t order = spec->order;
    if (order <= 5) {
        if (spec->scaleForward)
            fftFwdSmallTables.realScaled[order](src, dst, spec->scale);
        else
            fftFwdSmallTables.real[order](src, dst);
        return fftStsOk;
    }
    // For order 6 workBytes is zero, so nothing is allocated and the pointer stays null.
    Work buffer(spec, work);
    if (buffer.failed()) return fftStsNoMemory;
    const std::int64_t N = std::int64_t(1) << order, M = N / 2;
    if (order == 6) {
        if (spec->scaleForward)
            fftFwdSmallTables.cplxScaled[order - 1](src, dst, spec->scale);
        else
            fftFwdSmallTables.cplx[order - 1](src, dst);
    } else if (order < kLargeOrder) {
        fftFwdCplxMid(src, dst, M, spec->twiddles, spec->bitReverse, buffer.doubles());
        // Scaling before the split gives the same spectrum as scaling after it, because the split
        // is linear. The large-order path scales inside its blocks instead.
        if (spec->scaleForward) vecScaleInPlace(dst, static_cast<std::int32_t>(N), spec->scale);
    } else {
        fftFwdCplxLarge(spec, src, dst, order - 1, buffer.bytes());
    }
    // The first complex point holds the sums of the even and odd samples. Their sum is the
    // zero-frequency term and their difference the one at N/2; both are real, so they share the
    // first pair.
    const double a = dst[0], b = dst[1];
    dst[0] = a + b;
    dst[1] = a - b;
    fftRealSplitFwd(dst, static_cast<std::int32_t>(M), spec->splitForward);
    return fftStsOk;
}

std::int32_t fftInverse(const double* src, double* dst, const FftSpec* spec, std::uint8_t* work) {
    if (const std::int32_t st = checkTransform(src, dst, spec); st != fftStsOk) return st;
    const std::int32_t order = spec->order;
    if (order <= 5) {
        if (spec->scaleInverse)
            fftInvSmallTables.realScaled[order](src, dst, spec->scale);
        else
            fftInvSmallTables.real[order](src, dst);
        return fftStsOk;
    }
    Work buffer(spec, work);
    if (buffer.failed()) return fftStsNoMemory;
    const std::int64_t N = std::int64_t(1) << order, M = N / 2;
    // Read before the merge, which would overwrite these values when src and dst are the same
    // buffer.
    const double a = src[0], b = src[1];
    fftRealMergeInv(src, dst, static_cast<std::int32_t>(M), spec->splitInverse);
    // Undoes the forward step without halving: 3 and 1 become 4 and 2 forward, then 6 and 2 here.
    // This doubling is part of the factor N of an unscaled round trip.
    dst[0] = a + b;
    dst[1] = a - b;
    if (order == 6) {
        if (spec->scaleInverse)
            fftInvSmallTables.cplxScaled[order - 1](dst, dst, spec->scale);
        else
            fftInvSmallTables.cplx[order - 1](dst, dst);
    } else if (order < kLargeOrder) {
        fftInvCplxMid(dst, dst, M, spec->twiddles, spec->bitReverse, buffer.doubles());
        if (spec->scaleInverse) vecScaleInPlace(dst, static_cast<std::int32_t>(N), spec->scale);
    } else {
        // The merged spectrum already lies in dst, so the transform runs in place and src is not
        // read again.
        fftInvCplxLarge(spec, dst, dst, order - 1, buffer.bytes());
    }
    return fftStsOk;
}

}  // namespace zel::ZEL_FFT_BUILD
