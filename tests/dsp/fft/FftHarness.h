#pragma once

// What every code level's tests share: a processor description that replaces the real one,
// buffers that end at a guard page, NaN canaries, allocation hooks that count or fail, the
// entries of one level called directly, and long-double reference transforms (an exact-index
// DFT for small sizes and an FFT checked against it for large ones).

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/CCpuId.h"
#include "dsp/fft/Fft.h"
#include "dsp/fft/FftAlloc.h"
#include "dsp/fft/FftCpu.h"
#include "dsp/fft/FftDispatch.h"
#include "tests/dsp/fft/FftTestUtil.h"

namespace zel::fft_test {

// ---------------------------------------------------------------------------------------------
// Processor descriptions

// A processor described leaf by leaf; unknown leaves read as zeros.
class FakeCpu : public CCpuId {
public:
    FakeCpu(const char* vendor = "GenuineIntel", std::uint32_t maxLeaf = 7) {
        CpuIdRegs r{maxLeaf, 0, 0, 0};
        std::memcpy(&r.ebx, vendor, 4);
        std::memcpy(&r.edx, vendor + 4, 4);
        std::memcpy(&r.ecx, vendor + 8, 4);
        leaves[{0, 0}] = r;
    }
    CpuIdRegs query(std::uint32_t leaf, std::uint32_t subleaf) const override {
        ++queries;
        auto it = leaves.find({leaf, subleaf});
        return it == leaves.end() ? CpuIdRegs{0, 0, 0, 0} : it->second;
    }
    std::uint64_t readXcr0() const override {
        ++xcr0Reads;
        return xcr0;
    }

    // Leaf 2 with one call's worth of descriptor bytes (at most 15; the low byte of EAX is
    // the iteration count 1).
    void setLeaf2(const std::vector<std::uint8_t>& descriptors) {
        std::uint8_t bytes[16] = {1};
        for (std::size_t i = 0; i < descriptors.size() && i < 15; ++i) bytes[i + 1] = descriptors[i];
        CpuIdRegs r;
        std::memcpy(&r.eax, bytes, 4);
        std::memcpy(&r.ebx, bytes + 4, 4);
        std::memcpy(&r.ecx, bytes + 8, 4);
        std::memcpy(&r.edx, bytes + 12, 4);
        leaves[{2, 0}] = r;
    }

    std::map<std::pair<std::uint32_t, std::uint32_t>, CpuIdRegs> leaves;
    std::uint64_t xcr0 = 0;
    mutable int xcr0Reads = 0;
    mutable int queries = 0;
};

// Installs a processor description for the lifetime of the object.
class ScopedCpu {
public:
    explicit ScopedCpu(const CCpuId& cpu) { CCpuId::replaceHost(&cpu); }
    ~ScopedCpu() { CCpuId::replaceHost(nullptr); }
    ScopedCpu(const ScopedCpu&) = delete;
    ScopedCpu& operator=(const ScopedCpu&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Guarded buffers and canaries

inline constexpr std::uint8_t kCanaryByte = 0xa5;

// bytes of memory that begin `offset` bytes (0..63) past a 64-byte boundary and end less than
// 64 bytes before a page that may not be touched. The gap before the guard page and 64 bytes
// in front of the data hold canary bytes, so writes just outside the buffer that the guard
// page cannot catch are found by intact().
class GuardedBuffer {
public:
    GuardedBuffer(std::size_t bytes, std::size_t offset) : mBytes(bytes) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t need = bytes + offset + 128;
        mDataPages = (need + page - 1) / page * page;
        mMapBytes = mDataPages + page;
        mMap = takeMapping(mMapBytes, page);
        // Latest start with the wanted offset whose end is not past the guard page.
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(mMap + mDataPages);
        std::uintptr_t start = (end - bytes) & ~std::uintptr_t(63);
        start += offset;
        if (start + bytes > end) start -= 64;
        mData = reinterpret_cast<std::uint8_t*>(start);
        std::memset(mData, 0, mBytes);
        std::memset(mData - 64, kCanaryByte, 64);
        std::memset(mData + mBytes, kCanaryByte, static_cast<std::size_t>(mMap + mDataPages - (mData + mBytes)));
    }
    ~GuardedBuffer() { giveMapping(mMap, mMapBytes); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    std::uint8_t* bytes() const { return mData; }
    double* doubles() const { return reinterpret_cast<double*>(mData); }
    std::size_t size() const { return mBytes; }

    // True when nothing was written in the 64 bytes before the data or between its end and
    // the guard page.
    bool intact() const {
        for (const std::uint8_t* p = mData - 64; p < mData; ++p)
            if (*p != kCanaryByte) return false;
        for (const std::uint8_t* p = mData + mBytes; p < mMap + mDataPages; ++p)
            if (*p != kCanaryByte) return false;
        return true;
    }

private:
    // Mappings are kept for reuse: unmapping flushes every processor's address translations,
    // which would dominate tests that build thousands of buffers.
    static std::multimap<std::size_t, std::uint8_t*>& pool() {
        static std::multimap<std::size_t, std::uint8_t*> mappings;
        return mappings;
    }
    static std::size_t& pooledBytes() {
        static std::size_t bytes = 0;
        return bytes;
    }
    static std::uint8_t* takeMapping(std::size_t bytes, std::size_t page) {
        auto it = pool().find(bytes);
        if (it != pool().end()) {
            std::uint8_t* p = it->second;
            pool().erase(it);
            pooledBytes() -= bytes;
            return p;
        }
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        auto* map = static_cast<std::uint8_t*>(p);
        if (mprotect(map + bytes - page, page, PROT_NONE) != 0) std::abort();
        return map;
    }
    static void giveMapping(std::uint8_t* map, std::size_t bytes) {
        // At most 64 MiB stay mapped.
        if (pooledBytes() + bytes <= (std::size_t(64) << 20)) {
            pool().emplace(bytes, map);
            pooledBytes() += bytes;
        } else {
            munmap(map, bytes);
        }
    }

    std::uint8_t* mMap = nullptr;
    std::uint8_t* mData = nullptr;
    std::size_t mBytes = 0, mDataPages = 0, mMapBytes = 0;
};

// A quiet NaN with a payload no computation produces: a value that was never written.
inline double nanCanary() {
    const std::uint64_t bits = 0x7ff8dead0badf00dull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline bool isNanCanary(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof d);
    return bits == 0x7ff8dead0badf00dull;
}

inline void fillNanCanaries(double* p, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) p[i] = nanCanary();
}

inline std::int64_t countNanCanaries(const double* p, std::int64_t n) {
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < n; ++i) count += isNanCanary(p[i]);
    return count;
}

inline bool sameBits(const double* a, const double* b, std::int64_t n) {
    return std::memcmp(a, b, static_cast<std::size_t>(n) * sizeof(double)) == 0;
}

// ---------------------------------------------------------------------------------------------
// Allocation hooks

// Counts the FFT library's allocations and, while `fail` is set, refuses them.
struct AllocationHooks {
    static inline int allocations = 0;
    static inline int releases = 0;
    static inline bool fail = false;

    static void* allocate(std::size_t bytes) {
        ++allocations;
        return fail ? nullptr : std::malloc(bytes);
    }
    static void release(void* p) {
        ++releases;
        std::free(p);
    }
};

// Installs the counting hooks for its lifetime, refusing every allocation when failing is set.
class ScopedAllocationHooks {
public:
    explicit ScopedAllocationHooks(bool failing = false) {
        AllocationHooks::allocations = AllocationHooks::releases = 0;
        AllocationHooks::fail = failing;
        fftSetAllocHooks(&AllocationHooks::allocate, &AllocationHooks::release);
    }
    ~ScopedAllocationHooks() {
        fftSetAllocHooks(nullptr, nullptr);
        AllocationHooks::fail = false;
    }
    ScopedAllocationHooks(const ScopedAllocationHooks&) = delete;
    ScopedAllocationHooks& operator=(const ScopedAllocationHooks&) = delete;

    int allocations() const { return AllocationHooks::allocations; }
    int releases() const { return AllocationHooks::releases; }
};

// ---------------------------------------------------------------------------------------------
// One code level's entries, called directly

struct FftLevel {
    std::int32_t level;
    FftGetSizeFn getSize;
    FftInitFn init;
    FftTransformFn forward;
    FftTransformFn inverse;
    FftProductFn mulPacked;
    FftProductFn addProduct;
};

inline FftLevel fftLevel(std::int32_t level) {
    const FftDispatchTable& t = fftDispatchTable;
    return {level, t.getSize[level], t.init[level], t.forward[level], t.inverse[level],
            t.mulPacked[level], t.addProduct[level]};
}

// Whether this processor can run the code of a level.
inline bool hostRunsLevel(std::int32_t level) {
    std::uint64_t mask = 0;
    cpuGetFeatures(&mask);
    switch (level) {
        case 0:
        case 1: return true;
        case 2: return (mask & cpuFeatureSsse3) != 0;
        case 3: return (mask & cpuFeatureSse41) != 0;
        default: return (mask & cpuFeatureAvx) && (mask & cpuFeatureAvxOsSaved);
    }
}

#define ZEL_REQUIRE_LEVEL(level)                                                      \
    do {                                                                               \
        if (!::zel::fft_test::hostRunsLevel(level)) GTEST_SKIP() << "no code level " << (level); \
    } while (0)

// A set-up built by one level in guarded buffers of exactly the reported sizes, the set-up memory
// starting `offset` bytes past a 64-byte boundary, with a work buffer of the reported size.
class LevelSpec {
public:
    LevelSpec(const FftLevel& level, std::int32_t order, std::int32_t flag, std::size_t offset = 0,
              std::int32_t hint = 0) {
        EXPECT_EQ(fftStsOk, level.getSize(order, flag, hint, &mSpecBytes, &mInitBytes, &mWorkBytes));
        mSpecMem = std::make_unique<GuardedBuffer>(static_cast<std::size_t>(mSpecBytes), offset);
        mInitMem = std::make_unique<GuardedBuffer>(static_cast<std::size_t>(mInitBytes), offset);
        mWorkMem = std::make_unique<GuardedBuffer>(static_cast<std::size_t>(mWorkBytes), offset);
        mStatus = level.init(&mSpec, order, flag, hint, mSpecMem->bytes(),
                             mInitBytes > 0 ? mInitMem->bytes() : nullptr);
        EXPECT_EQ(fftStsOk, mStatus) << "level " << level.level << " order " << order << " flag " << flag;
    }

    const FftSpec* spec() const { return mSpec; }
    std::uint8_t* work() const { return mWorkBytes > 0 ? mWorkMem->bytes() : nullptr; }
    bool intact() const { return mSpecMem->intact() && mInitMem->intact() && mWorkMem->intact(); }
    std::int32_t specBytes() const { return mSpecBytes; }
    std::int32_t initBytes() const { return mInitBytes; }
    std::int32_t workBytes() const { return mWorkBytes; }

private:
    std::int32_t mSpecBytes = 0, mInitBytes = 0, mWorkBytes = 0, mStatus = 0;
    std::unique_ptr<GuardedBuffer> mSpecMem, mInitMem, mWorkMem;
    FftSpec* mSpec = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Long-double references

// Complex DFT of n points with exact index arithmetic: the angle of x_j's term in bin k is
// 2 pi ((j k) mod n) / n. sign -1 forward, +1 inverse; unnormalised. O(n^2).
inline std::vector<CLD> refDft(const std::vector<CLD>& x, int sign) {
    const std::int64_t n = static_cast<std::int64_t>(x.size());
    std::vector<CLD> roots(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j) roots[j] = unitRoot(j, n, sign);
    std::vector<CLD> out(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
        CLD sum = 0;
        for (std::int64_t j = 0; j < n; ++j) sum += x[j] * roots[(j * k) % n];
        out[k] = sum;
    }
    return out;
}

// Radix-2 complex FFT of a power-of-two size in long double, every twiddle computed from its
// exact index; agrees with refDft to long-double rounding. O(n log n).
inline std::vector<CLD> refFft(std::vector<CLD> x, int sign) {
    const std::int64_t n = static_cast<std::int64_t>(x.size());
    for (std::int64_t i = 1, j = 0; i < n; ++i) {
        std::int64_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    std::vector<CLD> roots(static_cast<std::size_t>(n / 2 > 0 ? n / 2 : 1));
    for (std::int64_t j = 0; j < n / 2; ++j) roots[j] = unitRoot(j, n, sign);
    for (std::int64_t len = 2; len <= n; len <<= 1) {
        const std::int64_t step = n / len;
        for (std::int64_t i = 0; i < n; i += len) {
            for (std::int64_t j = 0; j < len / 2; ++j) {
                const CLD u = x[i + j], v = x[i + j + len / 2] * roots[j * step];
                x[i + j] = u + v;
                x[i + j + len / 2] = u - v;
            }
        }
    }
    return x;
}

// Bins 0 .. N/2 of the unscaled forward transform of N real samples.
inline std::vector<CLD> refRealForward(const double* x, std::int64_t N) {
    std::vector<CLD> z(static_cast<std::size_t>(N));
    for (std::int64_t i = 0; i < N; ++i) z[i] = CLD(x[i], 0);
    std::vector<CLD> X = N <= 64 ? refDft(z, -1) : refFft(std::move(z), -1);
    X.resize(static_cast<std::size_t>(N / 2 + 1));
    return X;
}

// The unscaled inverse of a packed spectrum of N doubles: N real samples.
inline std::vector<LD> refRealInverse(const double* X, std::int64_t N) {
    std::vector<CLD> full(static_cast<std::size_t>(N));
    for (std::int64_t k = 0; k <= N / 2; ++k) {
        full[k] = packedBin(X, N, k);
        if (k > 0 && k < N - k) full[N - k] = std::conj(full[k]);
    }
    std::vector<CLD> x = N <= 64 ? refDft(full, +1) : refFft(std::move(full), +1);
    std::vector<LD> out(static_cast<std::size_t>(N));
    for (std::int64_t i = 0; i < N; ++i) out[i] = x[i].real();
    return out;
}

// Largest distance of a packed spectrum from factor times the reference bins, relative to the
// norm of the input.
inline double packedError(const double* X, const std::vector<CLD>& ref, std::int64_t N, LD factor,
                          LD norm) {
    LD worst = 0;
    for (std::int64_t k = 0; k <= N / 2; ++k) worst = worseError(worst, std::abs(packedBin(X, N, k) - factor * ref[k]));
    return static_cast<double>(worst / (norm > 0 ? norm : 1));
}

inline double samplesError(const double* x, const std::vector<LD>& ref, std::int64_t N, LD factor,
                           LD norm) {
    LD worst = 0;
    for (std::int64_t i = 0; i < N; ++i) worst = worseError(worst, std::fabs(x[i] - factor * ref[i]));
    return static_cast<double>(worst / (norm > 0 ? norm : 1));
}

}  // namespace zel::fft_test
