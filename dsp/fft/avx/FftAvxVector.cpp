// Scaling and zero fills of code level 4.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "dsp/fft/FftCpu.h"
#include "dsp/fft/avx/FftAvx.h"

namespace zel::fft_avx {

namespace {

// Fills memory with zeros and multiplies arrays of doubles by a factor, mostly in 32-byte AVX
// steps. A zero request runs from vecZero through fastMemset, which checks it and picks by size
// between fftZeroBlock and fftZeroStream. The latter looks up the cache size and leaves
// fftZeroStreamWithCache to choose between streaming and ordinary stores. vecScaleInPlace joins
// the same path when its factor is zero.
constexpr std::int64_t kBackwardMinBytes = 32768;

std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Ordinary zero stores of the pieces 128, 64, ..., 1 bytes for each bit of bytes (< 256).
void zeroPieces(std::uint8_t* p, std::int64_t bytes) {
    const __m256d z = _mm256_setzero_pd();
    // The set bits of the count choose the pieces: 100 = 64 + 32 + 4 writes at offsets 0, 64 and
    // 96.
    if (bytes & 128) {
        for (int i = 0; i < 128; i += 32) _mm256_storeu_pd(reinterpret_cast<double*>(p + i), z);
        p += 128;
    }
    if (bytes & 64) {
        _mm256_storeu_pd(reinterpret_cast<double*>(p), z);
        _mm256_storeu_pd(reinterpret_cast<double*>(p + 32), z);
        p += 64;
    }
    if (bytes & 32) {
        _mm256_storeu_pd(reinterpret_cast<double*>(p), z);
        p += 32;
    }
    if (bytes & 16) {
        _mm_storeu_pd(reinterpret_cast<double*>(p), _mm_setzero_pd());
        p += 16;
    }
    if (bytes & 8) {
        std::memset(p, 0, 8);
        p += 8;
    }
    if (bytes & 4) {
        std::memset(p, 0, 4);
        p += 4;
    }
    if (bytes & 2) {
        std::memset(p, 0, 2);
        p += 2;
    }
    if (bytes & 1) *p = 0;
}

}  // namespace

void* fftZeroBlock(void* buf, std::int32_t bytes) {
    auto* p = static_cast<std::uint8_t*>(buf);
    std::int64_t left = bytes;
    if (left < 256) {
        zeroPieces(p, left);
        return buf;
    }
    const __m256d z = _mm256_setzero_pd();
    // One unaligned store covers everything up to the next 32-byte boundary. For an address 8 past
    // a boundary it writes 32 bytes but p advances by 24, so the next aligned store rewrites 8 of
    // them.
    if (addr(p) & 31) {
        _mm256_storeu_pd(reinterpret_cast<double*>(p), z);
        const std::int64_t advance = 32 - static_cast<std::int64_t>(addr(p) & 31);
        p += advance;
        left -= advance;
    }
    if (left >= kBackwardMinBytes) {
        // Large areas are cleared from the end, so the start is what stays in the cache.
        if (left & 63) {
            // The tail is cleared by 64 bytes that may overlap the loop below. With left = 32800
            // they cover 32736 to 32799, and the loop then works down from 32768.
            _mm256_storeu_pd(reinterpret_cast<double*>(p + left - 64), z);
            _mm256_storeu_pd(reinterpret_cast<double*>(p + left - 32), z);
            left &= ~std::int64_t(63);
        }
        for (std::int64_t i = left - 64; i >= 0; i -= 64) {
            _mm256_store_pd(reinterpret_cast<double*>(p + i), z);
            _mm256_store_pd(reinterpret_cast<double*>(p + i + 32), z);
        }
        return buf;
    }
    std::int64_t i = 0;
    for (; i + 256 <= left; i += 256)
        for (int j = 0; j < 256; j += 32) _mm256_store_pd(reinterpret_cast<double*>(p + i + j), z);
    // Fewer than 256 bytes remain here, the range zeroPieces can handle.
    zeroPieces(p + i, left - i);
    return buf;
}

// An unknown cache size falls back to ordinary stores, and so does a fill of exactly cacheBytes,
// because the comparison is strict.
void* fftZeroStreamWithCache(void* buf, std::int32_t bytes, std::int32_t cacheStatus,
                             std::int32_t cacheBytes, bool* streamed) {
    // Non-temporal stores only pay off when the area would evict the whole cache anyway.
    const bool stream = bytes > kStreamMinBytes && cacheStatus == fftStsOk && cacheBytes > 0 &&
                        bytes > cacheBytes;
    if (streamed) *streamed = stream;
    if (!stream) return fftZeroBlock(buf, bytes);

    auto* p = static_cast<std::uint8_t*>(buf);
    std::int64_t left = bytes;
    const __m256d z = _mm256_setzero_pd();
    // Streaming stores fault on unaligned addresses, so ordinary stores cover the start. Aligning
    // to 64 rather than 32 lets each pair in the loop fill one whole cache line.
    if (addr(p) & 63) {
        _mm256_storeu_pd(reinterpret_cast<double*>(p), z);
        _mm256_storeu_pd(reinterpret_cast<double*>(p + 32), z);
        const std::int64_t advance = 64 - static_cast<std::int64_t>(addr(p) & 63);
        p += advance;
        left -= advance;
    }
    for (; left >= 64; p += 64, left -= 64) {
        _mm256_stream_pd(reinterpret_cast<double*>(p), z);
        _mm256_stream_pd(reinterpret_cast<double*>(p + 32), z);
    }
    // p is still 64-byte aligned here and stays 16-byte aligned after this piece, as the 16-byte
    // streaming store requires.
    if (left & 32) {
        _mm256_stream_pd(reinterpret_cast<double*>(p), z);
        p += 32;
    }
    if (left & 16) {
        _mm_stream_pd(reinterpret_cast<double*>(p), _mm_setzero_pd());
        p += 16;
    }
    zeroPieces(p, left & 15);
    // The streaming stores must be visible before anything the caller writes next.
    _mm_sfence();
    return buf;
}

void* fftZeroStream(void* buf, std::int32_t bytes) {
    // The status starts as unknown, so a small fill skips the cache query and still ends in
    // ordinary stores.
    std::int32_t cacheBytes = 0, status = fftStsCacheUnknown;
    if (bytes > kStreamMinBytes) status = getMaxCacheSize(&cacheBytes);
    return fftZeroStreamWithCache(buf, bytes, status, cacheBytes, nullptr);
}

std::int32_t fastMemset(void* buf, std::int32_t bytes) {
    if (!buf) return fftStsNullPtr;
    if (bytes < 1) return fftStsBadLength;
    if (bytes > kStreamMinBytes)
        fftZeroStream(buf, bytes);
    else
        fftZeroBlock(buf, bytes);
    return fftStsOk;
}

std::int32_t vecZero(double* buf, std::int32_t count) {
    if (!buf) return fftStsNullPtr;
    if (count < 1) return fftStsBadLength;
    // The byte count in 64 bits: a count whose bytes pass INT32_MAX is a size error.
    const std::int64_t bytes = 8 * std::int64_t(count);
    // 268435455 doubles make 2147483640 bytes and pass; one more makes 2147483648 and is refused.
    if (bytes > INT32_MAX) return fftStsBadLength;
    fastMemset(buf, static_cast<std::int32_t>(bytes));
    return fftStsOk;
}

std::int32_t vecScaleInPlace(double* buf, std::int32_t count, double factor) {
    if (!buf) return fftStsNullPtr;
    if (count < 1) return fftStsBadLength;
    if (factor == 1.0) return fftStsOk;
    // A true zero fill: infinities and NaNs in the buffer become +0.
    if (factor == 0.0) return vecZero(buf, count);
    std::int64_t i = 0;
    const std::int64_t n = count;
    // Stepping by doubles reaches a 32-byte boundary only from an address divisible by 8. From 8
    // bytes past a boundary, peel is 24 / 8 = 3 elements.
    if (n >= 16 && (addr(buf) & 7) == 0) {
        std::int64_t peel = static_cast<std::int64_t>(((32 - (addr(buf) & 31)) & 31) / 8);
        // A full block of 16 must remain after peeling. With n = 18 and peel = 3 only 15 would, so
        // i stays 0 and the scalar loop takes the whole array.
        if (n - peel >= 16) {
            for (; i < peel; ++i) buf[i] *= factor;
            const __m256d f = _mm256_set1_pd(factor);
            for (; i + 16 <= n; i += 16) {
                double* q = buf + i;
                _mm256_store_pd(q, _mm256_mul_pd(_mm256_load_pd(q), f));
                _mm256_store_pd(q + 4, _mm256_mul_pd(_mm256_load_pd(q + 4), f));
                _mm256_store_pd(q + 8, _mm256_mul_pd(_mm256_load_pd(q + 8), f));
                _mm256_store_pd(q + 12, _mm256_mul_pd(_mm256_load_pd(q + 12), f));
            }
        }
    }
    for (; i < n; ++i) buf[i] *= factor;
    return fftStsOk;
}

}  // namespace zel::fft_avx
