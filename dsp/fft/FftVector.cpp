// Element-wise helpers shared by the transforms, and the spectrum products.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dsp/fft/FftCpu.h"
#include "dsp/fft/FftLevel.h"
#include "dsp/fft/FftSimd.h"

namespace zel::ZEL_FFT_BUILD {

namespace {

// Scales, clears, copies and multiplies arrays of doubles or bytes, checking pointers and length
// before touching memory. Large clears and copies switch to streaming stores, which bypass the
// cache: they split the destination into an unaligned head, an aligned body and a tail, and end in
// a store fence. fftZero and fftCopy just look up the cache size and pass it on; a size of zero or
// less selects plain memset and memcpy. The products work on packed real spectra or interleaved
// complex pairs.
constexpr std::int64_t kStreamThreshold = 512 * 1024;
constexpr std::int64_t kCopyChunk = 256 * 1024;

// Streaming stores of whole 16-byte units; the caller handles the unaligned head and tail.
void streamZero(std::uint8_t* p, std::int64_t bytes) {
    // p must be 16-byte aligned, since _mm_stream_si128 faults otherwise, and bytes a multiple of
    // 16, or the last store would run past the end.
    const __m128i z = _mm_setzero_si128();
    for (std::int64_t i = 0; i < bytes; i += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(p + i), z);
}

void streamCopy(const std::uint8_t* src, std::uint8_t* dst, std::int64_t bytes) {
    for (std::int64_t i = 0; i < bytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), v);
    }
}

std::int64_t headToAlign(const void* p) {
    return (16 - static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p) & 15)) & 15;
}

}  // namespace

std::int32_t fftScaleVector(double* v, std::int32_t n, double factor) {
    if (!v) return fftStsNullPtr;
    if (n < 1) return fftStsBadLength;
    if (factor == 1.0) return fftStsOk;
    // A zero factor is a fill, not a product, so NaN, infinities and negative values also end as
    // +0.0.
    if (factor == 0.0) {
        std::memset(v, 0, sizeof(double) * static_cast<std::size_t>(n));
        return fftStsOk;
    }
    const V f = vset1(factor);
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        if (n > 131072) __builtin_prefetch(v + i + 256, 1);
        vstore(v + i, vload(v + i) * f);
        vstore(v + i + 2, vload(v + i + 2) * f);
    }
    for (; i < n; ++i) v[i] *= factor;
    return fftStsOk;
}

std::int32_t fftZeroWithCache(std::uint8_t* p, std::int32_t bytes, std::int64_t cacheBytes) {
    if (!p) return fftStsNullPtr;
    if (bytes < 1) return fftStsBadLength;
    // Streaming stores only pay when the block would evict the whole cache anyway.
    if (cacheBytes > 0 && bytes > kStreamThreshold && bytes >= cacheBytes) {
        // With p ending in 0x8 and 1048576 bytes, head is 8, body 1048560 and the tail 8.
        const std::int64_t head = headToAlign(p);
        const std::int64_t body = (bytes - head) & ~std::int64_t(15);
        std::memset(p, 0, static_cast<std::size_t>(head));
        streamZero(p + head, body);
        std::memset(p + head + body, 0, static_cast<std::size_t>(bytes - head - body));
        // Streaming stores are weakly ordered; without the fence another thread could see a later
        // flag before the zeros.
        _mm_sfence();
    } else {
        std::memset(p, 0, static_cast<std::size_t>(bytes));
    }
    return fftStsOk;
}

std::int32_t fftCopyWithCache(const std::uint8_t* src, std::uint8_t* dst, std::int32_t bytes,
                              std::int64_t cacheBytes) {
    if (!src || !dst) return fftStsNullPtr;
    if (bytes < 1) return fftStsBadLength;
    // Source and destination both occupy cache, so the size counts twice: with a 1 MiB cache a 512
    // KiB copy streams, while a clear has to reach 1 MiB. Doubling in 64 bits avoids overflow from
    // 2^30 bytes up.
    if (cacheBytes > 0 && bytes >= kStreamThreshold && 2 * std::int64_t(bytes) >= cacheBytes) {
        const std::int64_t head = headToAlign(dst);
        std::memcpy(dst, src, static_cast<std::size_t>(head));
        std::int64_t done = head;
        while (bytes - done >= 16) {
            // Chunks are multiples of 16, so dst + done stays aligned and fewer than 16 bytes
            // remain for the last memcpy.
            const std::int64_t chunk = std::min<std::int64_t>(kCopyChunk, (bytes - done) & ~std::int64_t(15));
            // Touch the chunk once per 128 bytes so the copy then reads from the cache.
            volatile std::uint8_t sink = 0;
            for (std::int64_t i = 0; i < chunk; i += 128) sink = sink ^ src[done + i];
            (void)sink;
            streamCopy(src + done, dst + done, chunk);
            done += chunk;
        }
        std::memcpy(dst + done, src + done, static_cast<std::size_t>(bytes - done));
        _mm_sfence();
    } else {
        std::memcpy(dst, src, static_cast<std::size_t>(bytes));
    }
    return fftStsOk;
}

std::int32_t fftZero(std::uint8_t* p, std::int32_t bytes) {
    return fftZeroWithCache(p, bytes, cpuDescriptorCacheBytes());
}

std::int32_t fftCopy(const std::uint8_t* src, std::uint8_t* dst, std::int32_t bytes) {
    return fftCopyWithCache(src, dst, bytes, cpuDescriptorCacheBytes());
}

std::int32_t fftMulPacked(const double* a, const double* b, double* dst, std::int32_t len) {
    // dst may be a or b: every element pair is read before it is written.
    if (!a || !b || !dst) return fftStsNullPtr;
    if (len < 1) return fftStsBadLength;
    dst[0] = a[0] * b[0];
    std::int32_t i = 1;
    // An even length has two real values in front, an odd length one. Length 8 gives reals at 0
    // and 1 and pairs from 2; length 5 gives one real and the pairs (1,2) and (3,4).
    if ((len & 1) == 0) {
        dst[1] = a[1] * b[1];
        i = 2;
    }
    for (; i + 1 < len; i += 2) {
        const double ar = a[i], ai = a[i + 1], br = b[i], bi = b[i + 1];
        dst[i] = ar * br - ai * bi;
        dst[i + 1] = ar * bi + ai * br;
    }
    return fftStsOk;
}

std::int32_t fftAddProduct(const double* a, const double* b, double* dst, std::int32_t len) {
    if (!a || !b || !dst) return fftStsNullPtr;
    if (len < 1) return fftStsBadLength;
    // len counts complex pairs, so 2 * len doubles are touched, and the 64-bit index keeps 2 * k
    // from overflowing. dst is added to and must hold valid values on entry.
    for (std::int64_t k = 0; k < len; ++k) {
        const double ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        // Each product goes into the accumulator on its own, as the SSSE3 levels add them,
        // so that the baseline gives their bits.
        dst[2 * k] = (dst[2 * k] + ar * br) - ai * bi;
        dst[2 * k + 1] = (dst[2 * k + 1] + ai * br) + ar * bi;
    }
    return fftStsOk;
}

}  // namespace zel::ZEL_FFT_BUILD
