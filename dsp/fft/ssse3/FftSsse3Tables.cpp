// Sine, index, twiddle, split and merge tables of the SSSE3 levels, and the vector helpers
// (zero fill, scaling, work buffers) their transforms share.

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/fft/CCpuId.h"
#include "dsp/fft/FftAlign.h"
#include "dsp/fft/FftAlloc.h"
#include "dsp/fft/ssse3/FftSsse3.h"

namespace zel::fft_base {
// Lives outside the per-level namespace, so fftQuarterSine of each level reaches the same
// function.
const double* fftBuiltinSineTable();
}

namespace zel::ZEL_FFT_BUILD {

using fft_align::a64;
using fft_align::alignUp;

namespace {

// In bytes: blocks of up to 512 KiB skip the cache lookup in fftZeroStream and use ordinary
// stores.
constexpr std::int64_t kStreamThreshold = 524288;

// Size byte of a cache size: (count << 4) | shift for count << (shift + 18) bytes.
constexpr std::uint8_t sizeByte(std::int64_t kib) {
    // Takes the smallest shift whose count fits four bits: 6144 KiB is 24 units of 256 KiB, too
    // many, then 12 units of 512 KiB, giving 0xC1. A size that no shift divides evenly gives 0.
    const std::int64_t bytes = kib * 1024;
    for (int shift = 0; shift < 16; ++shift) {
        const std::int64_t unit = std::int64_t(1) << (shift + 18);
        if (bytes % unit == 0 && bytes / unit < 16) return static_cast<std::uint8_t>((bytes / unit) << 4 | shift);
    }
    return 0;
}

struct Descriptor {
    std::uint8_t code;
    std::uint8_t size;
};

// Leaf-2 descriptors of second- and third-level caches of 512 KiB or more, largest first, so
// the first row found is the largest cache.
constexpr Descriptor kDescriptors[] = {
    {0xec, sizeByte(24576)}, {0xeb, sizeByte(18432)}, {0x4d, sizeByte(16384)},
    {0xea, sizeByte(12288)}, {0x4c, sizeByte(12288)}, {0xe4, sizeByte(8192)},
    {0xde, sizeByte(8192)},  {0x4b, sizeByte(8192)},  {0x47, sizeByte(8192)},
    {0x4e, sizeByte(6144)},  {0x4a, sizeByte(6144)},  {0xe3, sizeByte(4096)},
    {0xdd, sizeByte(4096)},  {0xd8, sizeByte(4096)},  {0x49, sizeByte(4096)},
    {0x29, sizeByte(4096)},  {0x46, sizeByte(4096)},  {0x48, sizeByte(3072)},
    {0xe2, sizeByte(2048)},  {0xdc, sizeByte(2048)},  {0xd7, sizeByte(2048)},
    {0xd2, sizeByte(2048)},  {0x25, sizeByte(2048)},  {0x7d, sizeByte(2048)},
    {0x85, sizeByte(2048)},  {0x45, sizeByte(2048)},  {0xd6, sizeByte(1024)},
    {0xd1, sizeByte(1024)},  {0x23, sizeByte(1024)},  {0x87, sizeByte(1024)},
    {0x7c, sizeByte(1024)},  {0x78, sizeByte(1024)},  {0x84, sizeByte(1024)},
    {0x44, sizeByte(1024)},  {0xd0, sizeByte(512)},   {0x22, sizeByte(512)},
    {0x7b, sizeByte(512)},   {0x80, sizeByte(512)},   {0x86, sizeByte(512)},
    {0x3e, sizeByte(512)},   {0x7f, sizeByte(512)},   {0x83, sizeByte(512)},
    {0x43, sizeByte(512)},
};
static_assert(sizeof kDescriptors / sizeof kDescriptors[0] == 43);

// Ordinary stores of count bytes; count below 16 uses 8-, 4- and 1-byte stores.
void zeroSmall(std::uint8_t* p, std::int64_t count) {
    const std::uint64_t z8 = 0;
    const std::uint32_t z4 = 0;
    // memcpy keeps the wide stores valid at any address, so p needs no alignment. A count of 15 is
    // written as 8 + 4 + 1 + 1 + 1 bytes, and a count of 0 writes nothing.
    while (count >= 8) {
        std::memcpy(p, &z8, 8);
        p += 8;
        count -= 8;
    }
    if (count >= 4) {
        std::memcpy(p, &z4, 4);
        p += 4;
        count -= 4;
    }
    while (count-- > 0) *p++ = 0;
}

// cos and minus sine of 2 pi a / P (P a power of two up to 2^so), read by quadrant from the
// quarter-wave table; negations are written 0 - x so every level forms the same zeros.
struct SineTable {
    // Quarter wave of 2^so / 4 + 1 entries, S[i] = sin(2 pi i / 2^so); both end points are needed,
    // since the quadrant folding in twiddle reads index 0 as well as the last.
    const double* S;
    std::int32_t so;
};

// Needs 4 <= P <= 2^so and 0 <= a <= P. The stride d = 2^so / P maps steps of a onto table
// entries. With so = 4, P = 8 and a = 3, d and q are both 2, so the second branch gives c = -S[2]
// and ms = -S[2], the cosine and minus sine of 135 degrees.
inline void twiddle(SineTable t, std::int64_t a, std::int64_t P, double* c, double* ms) {
    const double* S = t.S;
    const std::int64_t d = std::int64_t(1) << (t.so - (63 - __builtin_clzll(static_cast<unsigned long long>(P))));
    const std::int64_t q = P / 4;
    if (a <= q) {
        *c = S[(q - a) * d];
        *ms = 0.0 - S[a * d];
    } else if (a <= 2 * q) {
        *c = 0.0 - S[(a - q) * d];
        *ms = 0.0 - S[(2 * q - a) * d];
    } else if (a <= 3 * q) {
        *c = 0.0 - S[(3 * q - a) * d];
        *ms = S[(a - 2 * q) * d];
    } else {
        *c = S[(a - 3 * q) * d];
        *ms = S[(P - a) * d];
    }
}

}  // namespace

// Splits 2^m, m at least 3, into radix-4 and radix-8 passes and returns how many there are.
// Remainders of 2, 4, 5 and 7 bits take a radix 4, so a single bit is never left over: m = 10
// gives 4, 8, 4, 8 and m = 7 gives 4, 4, 8.
std::int32_t fftMidPlan(std::int32_t m, std::int32_t (&radix)[12]) {
    std::int32_t count = 0;
    std::int32_t used = (m == 4 || m == 5 || m == 7 || m == 8 || m == 10) ? 2 : 3;
    radix[count++] = 1 << used;
    while (used < m) {
        const std::int32_t r = m - used;
        const std::int32_t bits = (r == 2 || r == 4 || r == 5 || r == 7) ? 2 : 3;
        radix[count++] = 1 << bits;
        used += bits;
    }
    return count;
}

// Returns the size of the largest cache that CPUID leaf 2 lists and kDescriptors knows, or 0 for
// another vendor or no match; fftZeroStream takes 0 as a reason to keep to ordinary stores.
std::int64_t fftDescriptorCacheBytes() {
    const CCpuId& cpu = CCpuId::host();
    const CpuIdRegs leaf0 = cpu.query(0, 0);
    char vendor[12];
    // The vendor string is spread over the registers in the order ebx, edx, ecx.
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    if (std::memcmp(vendor, "GenuineIntel", 12) != 0) return 0;
    const CpuIdRegs r = cpu.query(2, 0);
    if ((r.eax & 0xff) != 1) return 0;
    // The low byte of eax is not a descriptor, so at most 3 + 3 * 4 = 15 bytes are collected.
    std::uint8_t found[15];
    int count = 0;
    const std::uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
    for (int i = 0; i < 4; ++i) {
        // A set top bit marks a register that holds no valid descriptors.
        if (regs[i] & 0x80000000u) continue;
        for (int b = (i == 0 ? 1 : 0); b < 4; ++b) found[count++] = static_cast<std::uint8_t>(regs[i] >> (8 * b));
    }
    // The table is the outer loop because its order, not that of the registers, decides which
    // match wins. The size byte unpacks as in 0xC1: 12 << 19 is 6 MiB.
    for (const Descriptor& row : kDescriptors)
        for (int i = 0; i < count; ++i)
            if (found[i] == row.code) return std::int64_t(row.size >> 4) << ((row.size & 15) + 18);
    return 0;
}

void fftZeroStream(std::uint8_t* p, std::int64_t count) {
    if (count < 16) {
        zeroSmall(p, count);
        return;
    }
    // Bytes up to the next 16-byte boundary: an address ending in 5 gives 11, and the outer mask
    // turns 16 into 0 for an aligned one. At least 16 bytes remain here, so the head never exceeds
    // count.
    const std::int64_t head = (16 - static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p) & 15)) & 15;
    zeroSmall(p, head);
    p += head;
    count -= head;
    const __m128i z = _mm_setzero_si128();
    if (count > kStreamThreshold) {
        const std::int64_t cache = fftDescriptorCacheBytes();
        // Streaming stores only pay when the block would push everything else out of the cache.
        if (cache > 0 && count >= cache) {
            for (; count >= 16; p += 16, count -= 16) _mm_stream_si128(reinterpret_cast<__m128i*>(p), z);
            // Streaming stores are weakly ordered; the fence makes them visible before any store
            // that follows, such as a flag telling another thread that the buffer is ready.
            _mm_sfence();
            zeroSmall(p, count);
            return;
        }
    }
    for (; count >= 64; p += 64, count -= 64) {
        _mm_store_si128(reinterpret_cast<__m128i*>(p), z);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 16), z);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 32), z);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 48), z);
    }
    for (; count >= 16; p += 16, count -= 16) _mm_store_si128(reinterpret_cast<__m128i*>(p), z);
    zeroSmall(p, count);
}

// Fills with zero only, as there is no value parameter. Null and counts below 1 are reported
// through the status and write nothing.
std::int32_t fastMemset(std::uint8_t* p, std::int32_t count) {
    if (!p) return fftStsNullPtr;
    if (count < 1) return fftStsBadLength;
    fftZeroStream(p, count);
    return fftStsOk;
}

std::int32_t vecZero(double* buffer, std::int32_t count) {
    if (!buffer) return fftStsNullPtr;
    if (count < 1) return fftStsBadLength;
    // Widened before the multiplication, because 2^28 doubles already make 2^31 bytes, too many
    // for 32 bits. All-zero bytes read back as +0.0.
    fftZeroStream(reinterpret_cast<std::uint8_t*>(buffer), 8 * std::int64_t(count));
    return fftStsOk;
}

void vecMulScalar(double* buffer, std::int32_t count, double factor) {
    std::int64_t i = 0;
    // One scalar step brings a buffer that is 8-byte but not 16-byte aligned onto a 16-byte
    // boundary. A buffer aligned to less than 8 bytes stays off it and takes the unaligned loop
    // below.
    if ((reinterpret_cast<std::uintptr_t>(buffer) & 15) != 0 && count > 0) {
        buffer[0] *= factor;
        i = 1;
    }
    const __m128d f = _mm_set1_pd(factor);
    const bool aligned = (reinterpret_cast<std::uintptr_t>(buffer + i) & 15) == 0;
    // Whole groups of four only: with count = 10 and i = 1 this is 9, leaving one element to the
    // scalar loop at the end.
    const std::int64_t vectorEnd = i + (count - i) / 4 * 4;
    // Above 131072 doubles (1 MiB) the aligned loop prefetches 256 bytes ahead; the stores
    // themselves remain ordinary ones. Prefetching past the end is harmless, as a prefetch does
    // not fault.
    const bool stream = (vectorEnd - i) > 131072;
    if (aligned) {
        for (; i < vectorEnd; i += 4) {
            if (stream) _mm_prefetch(reinterpret_cast<const char*>(buffer + i + 32), _MM_HINT_NTA);
            _mm_store_pd(buffer + i, _mm_mul_pd(_mm_load_pd(buffer + i), f));
            _mm_store_pd(buffer + i + 2, _mm_mul_pd(_mm_load_pd(buffer + i + 2), f));
        }
    } else {
        for (; i < vectorEnd; i += 4) {
            _mm_storeu_pd(buffer + i, _mm_mul_pd(_mm_loadu_pd(buffer + i), f));
            _mm_storeu_pd(buffer + i + 2, _mm_mul_pd(_mm_loadu_pd(buffer + i + 2), f));
        }
    }
    for (; i < count; ++i) buffer[i] *= factor;
}

std::int32_t vecScaleInPlace(double* buffer, std::int32_t count, double factor) {
    if (!buffer) return fftStsNullPtr;
    if (count < 1) return fftStsBadLength;
    if (factor == 1.0) return fftStsOk;
    // Also taken for -0.0. Unlike a multiplication, this clears NaN and infinity and leaves no
    // negative zeros. A NaN factor fails both comparisons and is multiplied in.
    if (factor == 0.0) return vecZero(buffer, count);
    vecMulScalar(buffer, count, factor);
    return fftStsOk;
}

std::uint8_t* fftWorkAlloc(std::int32_t bytes) { return bytes <= 0 ? nullptr : fftAlignedAlloc(bytes); }

const double* fftQuarterSine() { return fft_base::fftBuiltinSineTable(); }

// Writes N/4 + 1 entries for N = 2^order, the layout SineTable reads, and returns the aligned
// position after them. The upper half uses the cosine of the complement, so no argument exceeds
// pi/4 and the last entry is exactly cos(0) = 1.
double* fftBuildQuarterSine(std::int32_t order, double* dst) {
    const std::int64_t N = std::int64_t(1) << order;
    const double step = 6.283185307179586 / static_cast<double>(N);
    for (std::int64_t i = 0; i <= N / 8; ++i) dst[i] = std::sin(static_cast<double>(i) * step);
    for (std::int64_t i = N / 8 + 1; i <= N / 4; ++i) dst[i] = std::cos(static_cast<double>(N / 4 - i) * step);
    return alignUp(dst + N / 4 + 1);
}

// Writes 2^(m-2) bit-reversed indices, each doubled, then a closing 0. For m = 5 the entries are
// 0, 8, 4, 12, 2, 10, 6, 14. Below m = 2 nothing is written and dst comes back unchanged.
std::uint32_t* fftBuildBitrevTable(std::int32_t m, std::uint32_t* dst) {
    if (m < 2) return dst;
    const std::int32_t bits = m - 2;
    const std::uint32_t count = std::uint32_t(1) << bits;
    std::uint32_t value = 0;
    for (std::uint32_t j = 0; j < count; ++j) {
        dst[j] = 2 * value;
        // Next value of a counter whose bits run from the top down.
        std::uint32_t bit = bits > 0 ? std::uint32_t(1) << (bits - 1) : 0;
        while (bit && (value & bit)) {
            value &= ~bit;
            bit >>= 1;
        }
        value |= bit;
    }
    dst[count] = 0;
    return alignUp(dst + count + 1);
}

// Lays out the factors pass by pass in the order of fftMidPlan; the first pass has none. Each
// group of four doubles holds two cosines, then two minus sines, for neighbouring j, with the R -
// 1 powers of one pair side by side.
double* fftBuildMidTwiddles(std::int32_t m, const double* sine, std::int32_t so, double* dst) {
    double* out = dst;
    std::int32_t radix[12];
    const std::int32_t passes = fftMidPlan(m, radix);
    std::int64_t P = radix[0];
    for (std::int32_t pass = 1; pass < passes; ++pass) {
        const std::int64_t R = radix[pass];
        P *= R;
        for (std::int64_t j = 0; j < P / R; j += 2) {
            for (std::int64_t t = 1; t < R; ++t) {
                twiddle({sine, so}, t * j, P, &out[0], &out[2]);
                twiddle({sine, so}, t * (j + 1), P, &out[1], &out[3]);
                out += 4;
            }
        }
    }
    // The passes write 2 * (2^m - radix[0]) doubles, 112 for m = 6, but a fixed 2 * 2^m are
    // reserved, here 128, so the next table's place does not depend on the plan.
    return alignUp(dst + 2 * (std::int64_t(1) << m));
}

namespace {

// The one-level table of either direction for k = 1 .. N/4, pair-split; the two-level form
// (fine factors k = 1 .. 512, then one coarse factor per 512 values of k) otherwise.
double* buildRealTable(std::int32_t order, const double* sine, std::int32_t so, double* dst, bool split) {
    const std::int64_t N = std::int64_t(1) << order, Q = N / 4;
    double* out = dst;
    if (order < kTwoLevelSplitOrder) {
        for (std::int64_t k = 1; k <= Q; k += 2, out += 4) {
            for (int lane = 0; lane < 2; ++lane) {
                double c, ms;
                twiddle({sine, so}, k + lane, N, &c, &ms);
                if (split) {
                    // The split form stores cos/2 and (1 - sin)/2, so the halving is already in
                    // the table.
                    const double s = 0.0 - ms;
                    out[lane] = c * 0.5;
                    out[2 + lane] = 0.5 - s * 0.5;
                } else {
                    out[lane] = c;
                    out[2 + lane] = ms;
                }
            }
        }
        return alignUp(out);
    }
    // Any k from 1 to N/4 is 512 * j plus a fine index of 1 to 512: k = 1300 is j = 2 and 276. The
    // product of both factors replaces the entry for k. The split flag has no effect in this form.
    for (std::int64_t k = 1; k <= 512; k += 2, out += 4) {
        twiddle({sine, so}, k, N, &out[0], &out[2]);
        twiddle({sine, so}, k + 1, N, &out[1], &out[3]);
    }
    // Coarse factors are stored one at a time as cosine, minus sine, not in pairs like the fine
    // ones.
    for (std::int64_t j = 0; j < N / 2048; ++j, out += 2) twiddle({sine, so}, 512 * j, N, &out[0], &out[1]);
    return alignUp(out);
}

}  // namespace

double* fftBuildSplitTable(std::int32_t order, const double* sine, std::int32_t so, double* dst) {
    return buildRealTable(order, sine, so, dst, true);
}

double* fftBuildMergeTable(std::int32_t order, const double* sine, std::int32_t so, double* dst) {
    return buildRealTable(order, sine, so, dst, false);
}

namespace {

// Next value of a counter over the given bits whose carries run from the top bit down.
std::uint32_t nextReversed(std::uint32_t value, std::int32_t bits) {
    std::uint32_t bit = bits > 0 ? std::uint32_t(1) << (bits - 1) : 0;
    while (bit && (value & bit)) {
        value &= ~bit;
        bit >>= 1;
    }
    return value | bit;
}

}  // namespace

// Lists the index pairs that bit reversal exchanges from the front and the indices it leaves alone
// from the back, all times 4. For bits = 5 this is 4, 16, 12, 24, 0, 28, 20, 8, 0.
std::uint32_t* fftBuildSwapList(std::int32_t bits, std::uint32_t* dst) {
    const std::int32_t b = bits - 2;
    const std::uint32_t count = std::uint32_t(1) << b;
    std::uint32_t front = 0, back = count - 1, r = 0;
    for (std::uint32_t i = 1; i < count; ++i) {
        r = nextReversed(r, b);
        // Each pair turns up twice, as (i, r) and (r, i); taking it only when i < r keeps it from
        // being swapped back.
        if (i < r) {
            dst[front++] = 4 * i;
            dst[front++] = 4 * r;
        } else if (i == r) {
            dst[back--] = 4 * i;
        }
    }
    // Pairs and fixed indices fill count - 1 slots together, so exactly one is free between them
    // for this terminator. Index 0 is left out of the list, so a 0 cannot be mistaken for an
    // entry.
    dst[front] = 0;
    dst[count] = 0;
    return alignUp(dst + count + 1);
}

std::uint32_t* fftBuildLargeIndexTable(std::int32_t m, std::int32_t tileBits, std::uint32_t* dst) {
    const std::int32_t b = m - 2 * tileBits;
    const std::uint32_t count = std::uint32_t(1) << b;
    std::uint32_t r = 0;
    dst[0] = 0;
    for (std::uint32_t i = 1; i < count; ++i) {
        r = nextReversed(r, b);
        dst[i] = r << tileBits;
    }
    // The swap list follows at exactly 2^b entries, with no alignment gap, so its start can be
    // computed from m and tileBits alone.
    return fftBuildSwapList(2 * tileBits, dst + count);
}

// Writes the column-pass factors block by block, C columns at a time, and returns the bytes
// written. Within a block the passes follow each other with L growing from 1 by each radix, so a
// reader must use the same radix choice to stay in step.
std::int64_t fftBuildStageTwiddles(std::int32_t m, const double* sine, std::int32_t so, double* dst) {
    const std::int32_t k = largeSplitOrder(m), s = m - k;
    const std::int64_t Msub = std::int64_t(1) << s;
    const std::int64_t C = std::int64_t(1) << (largeBlockOrder(m) - k);
    double* out = dst;
    for (std::int64_t c0 = 0; c0 < Msub; c0 += C) {
        std::int64_t L = 1;
        for (std::int32_t bits = 0; bits < k;) {
            const std::int32_t rest = k - bits;
            const std::int64_t R = (rest == 2 || rest == 4 || rest == 6) ? 4 : 8;
            // A last radix-4 pass stores only t = 1 and 2 for half the offsets. The third power is
            // the product of those two, and the other half differs by fixed turns of 1/8 and 1/4.
            // The total then is 2^m - 2^(s+1) doubles, within the 2^m that fftBuildLevelTwiddles
            // reserves.
            const bool compact = rest == 2;
            const std::int64_t S = C * L, P = Msub * L * R;
            const std::int64_t end = compact ? S / 2 : S;
            const std::int64_t lastT = compact ? 2 : R - 1;
            for (std::int64_t o = 0; o < end; o += 2) {
                // The exponent combines the column, c0 + o % C, with Msub times the position o / C
                // within the group.
                const std::int64_t e0 = c0 + (o % C) + Msub * (o / C);
                const std::int64_t e1 = c0 + ((o + 1) % C) + Msub * ((o + 1) / C);
                for (std::int64_t t = 1; t <= lastT; ++t, out += 4) {
                    twiddle({sine, so}, t * e0, P, &out[0], &out[2]);
                    twiddle({sine, so}, t * e1, P, &out[1], &out[3]);
                }
            }
            L *= R;
            bits += R == 4 ? 2 : 3;
        }
    }
    return 8 * (out - dst);
}

// Recurses until the remaining order s is 16 or less, so the innermost tables come first in memory
// and those of depth 0 last. The innermost level assigns workBytes; each outer level can only
// raise it on the way back.
double* fftBuildLevelTwiddles(FftSpec* spec, std::int32_t m, const double* sine, std::int32_t so,
                              std::int32_t depth, double* p) {
    const std::int32_t s = m - largeSplitOrder(m);
    if (s <= 16) {
        spec->twiddles = p;
        p = fftBuildMidTwiddles(s, sine, so, p);
        spec->workBytes = static_cast<std::uint32_t>(16 * (std::int64_t(1) << s));
    } else {
        p = fftBuildLevelTwiddles(spec, s, sine, so, depth + 1, p);
    }
    spec->columnTwiddles[depth] = p;
    fftBuildStageTwiddles(m, sine, so, p);
    const auto panelBytes = static_cast<std::uint32_t>(16 * (std::int64_t(1) << largeBlockOrder(m)));
    if (spec->workBytes < panelBytes) spec->workBytes = panelBytes;
    return p + (std::int64_t(1) << m);
}

double* fftBuildLargeTables(FftSpec* spec, std::int32_t m, const double* sine, std::int32_t so,
                            std::uint32_t* start) {
    std::uint32_t* end = m < 18 ? fftBuildBitrevTable(m, start) : fftBuildLargeIndexTable(m, 5, start);
    double* splitTables = fftBuildLevelTwiddles(spec, m, sine, so, 0, reinterpret_cast<double*>(end));
    // The two tile buffers of the permutation.
    if (m >= 18 && spec->workBytes < 32768) spec->workBytes = 32768;
    return splitTables;
}

}  // namespace zel::ZEL_FFT_BUILD
