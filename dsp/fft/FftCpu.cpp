/*
 * Works out which instruction sets the processor offers and how large its caches are. The
 * cpuCompute functions derive an answer from the CCpuId they are given and keep nothing. The
 * getters for features and cache sizes run them on CCpuId::host() at the first call and remember
 * the result in an atomic, while the vendor test asks afresh each time. Threads racing on a first
 * call may each compute, which is harmless as long as the host description stays the same.
 */
#include "dsp/fft/FftCpu.h"

#include <atomic>
#include <cstring>

#include "dsp/fft/FftTypes.h"

namespace zel {

namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

struct CacheDescriptor {
    std::uint8_t descriptor;
    std::int64_t bytes;
};

// Second- and third-level cache descriptors of leaf 2, largest caches first, so the first
// match is the largest cache the processor reports.
constexpr CacheDescriptor kCacheDescriptors[] = {
    {0xec, 24 * MiB}, {0xeb, 18 * MiB}, {0x4d, 16 * MiB}, {0xea, 12 * MiB},
    {0x4c, 12 * MiB}, {0xe4, 8 * MiB},  {0xde, 6 * MiB},  {0x4b, 8 * MiB},
    {0x47, 8 * MiB},  {0x4e, 6 * MiB},  {0x4a, 6 * MiB},  {0xe3, 4 * MiB},
    {0xdd, 3 * MiB},  {0xd8, 4 * MiB},  {0x49, 4 * MiB},  {0x29, 4 * MiB},
    {0x46, 4 * MiB},  {0x48, 3 * MiB},  {0xe2, 2 * MiB},  {0xdc, 1536 * KiB},
    {0xd7, 2 * MiB},  {0xd2, 2 * MiB},  {0x25, 2 * MiB},  {0x7d, 2 * MiB},
    {0x85, 2 * MiB},  {0x45, 2 * MiB},  {0xd6, 1 * MiB},  {0xd1, 1 * MiB},
    {0x23, 1 * MiB},  {0x87, 1 * MiB},  {0x7c, 1 * MiB},  {0x78, 1 * MiB},
    {0x84, 1 * MiB},  {0x44, 1 * MiB},  {0xd0, 512 * KiB}, {0x22, 512 * KiB},
    {0x7b, 512 * KiB}, {0x80, 512 * KiB}, {0x86, 512 * KiB}, {0x3e, 512 * KiB},
    {0x7f, 512 * KiB}, {0x83, 512 * KiB}, {0x43, 512 * KiB}, {0x3d, 384 * KiB},
    {0x21, 256 * KiB}, {0x7a, 256 * KiB}, {0x82, 256 * KiB}, {0x3c, 256 * KiB},
    {0x3f, 256 * KiB}, {0x42, 256 * KiB}, {0x3a, 192 * KiB}, {0x79, 128 * KiB},
    {0x39, 128 * KiB}, {0x3b, 128 * KiB}, {0x41, 128 * KiB}, {0x00, 0},
};
// 55 descriptors and the closing zero row, at which the search in cpuComputeMaxCacheSize stops.
static_assert(sizeof kCacheDescriptors / sizeof kCacheDescriptors[0] == 56);

// Compact form of the same table for the copy helpers: a size code c per descriptor byte,
// meaning (c >> 4) * 2^((c & 15) + 18) bytes; 0 where the size has no such form.
constexpr std::uint8_t sizeCode(std::int64_t bytes) {
    // The smallest unit that divides the size into 1 to 15 parts wins. 12 MiB is 48 units of 256
    // KiB and 24 of 512 KiB, both too many, then 12 of 1 MiB at e = 2, so the code is 0xc2. 384,
    // 192 and 128 KiB are no multiple of 256 KiB and get 0.
    for (int e = 0; e < 16; ++e) {
        std::int64_t unit = std::int64_t(1) << (e + 18);
        if (bytes % unit == 0 && bytes / unit >= 1 && bytes / unit <= 15)
            return static_cast<std::uint8_t>((bytes / unit) << 4 | e);
    }
    return 0;
}

struct CompactTable {
    std::uint8_t code[256];
};

constexpr CompactTable makeCompactTable() {
    CompactTable t{};
    for (const auto& row : kCacheDescriptors)
        if (row.descriptor) t.code[row.descriptor] = sizeCode(row.bytes);
    return t;
}

constexpr CompactTable kCompactSizes = makeCompactTable();

// Undoes sizeCode: 0xc2 gives 12 << 20, which is 12 MiB.
std::int64_t decodeSize(std::uint8_t c) {
    return c ? std::int64_t(c >> 4) << ((c & 15) + 18) : 0;
}

bool vendorIsIntel(const CpuIdRegs& leaf0) {
    // Leaf 0 spells the vendor name in the order ebx, edx, ecx.
    char vendor[12];
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    return std::memcmp(vendor, "GenuineIntel", 12) == 0;
}

// Collects the descriptor bytes of leaf 2; false when the leaf does not describe the caches
// in one call.
bool leaf2Descriptors(const CCpuId& cpu, std::uint8_t (&bytes)[15], int* count) {
    CpuIdRegs r = cpu.query(2, 0);
    // The low byte of eax is the number of times leaf 2 must be queried; only a single call is
    // handled.
    if ((r.eax & 0xff) != 1) return false;
    *count = 0;
    const std::uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
    for (int i = 0; i < 4; ++i) {
        if (regs[i] & 0x80000000u) continue;  // register holds no descriptors
        // Byte 0 of eax is that call count, not a descriptor, so eax gives at most 3 bytes and the
        // other registers 4 each: 15, the size of the array.
        for (int b = (i == 0 ? 1 : 0); b < 4; ++b) bytes[(*count)++] = (regs[i] >> (8 * b)) & 0xff;
    }
    return true;
}

// Sentinel meaning "not yet computed"; a real mask never has bit 63.
constexpr std::uint64_t kFeaturesUnknown = ~std::uint64_t(0);
// Relaxed order is enough because the mask stands alone and no other data is published through it.
std::atomic<std::uint64_t> gFeatures{kFeaturesUnknown};

// Status and size packed into one word so a reader never sees one without the other;
// status 1 means not yet computed.
std::atomic<std::uint64_t> gMaxCache{std::uint64_t(1) << 32};

// Zero is a valid answer here, so the marker has to be negative.
constexpr std::int64_t kDescriptorUnknown = -1;
std::atomic<std::int64_t> gDescriptorCache{kDescriptorUnknown};

}  // namespace

std::uint64_t cpuComputeFeatures(const CCpuId& cpu) {
    const CpuIdRegs leaf0 = cpu.query(0, 0);
    const CpuIdRegs leaf1 = cpu.query(1, 0);
    const std::uint32_t c = leaf1.ecx, d = leaf1.edx;
    auto bit = [](std::uint32_t reg, int b) { return (reg >> b) & 1u; };
    std::uint64_t mask = 0;
    auto set = [&mask](std::uint64_t feature, bool on) {
        if (on) mask |= feature;
    };
    set(cpuFeatureMmx, bit(d, 23));
    set(cpuFeatureSse, bit(d, 25));
    set(cpuFeatureSse2, bit(d, 26));
    set(cpuFeatureSse3, bit(c, 0));
    set(cpuFeatureSsse3, bit(c, 9));
    set(cpuFeatureMovbe, bit(c, 22));
    set(cpuFeatureSse41, bit(c, 19));
    set(cpuFeatureSse42, bit(c, 20));
    set(cpuFeatureAvx, bit(c, 28));
    // OSXSAVE (bit 27) must be tested before readXcr0, whose instruction faults without it. Bits 1
    // and 2 of the result, mask 6, say that the system saves both the XMM and the YMM registers.
    if (bit(c, 27) && bit(c, 28)) set(cpuFeatureAvxOsSaved, (cpu.readXcr0() & 6) == 6);
    set(cpuFeatureAes, bit(c, 25));
    set(cpuFeaturePclmul, bit(c, 1));
    // The extra leaf is queried only when the base family field in eax is 11.
    if (((leaf1.eax >> 8) & 0xf) == 11) set(cpuFeatureFamily11, bit(cpu.query(0x20000001, 0).edx, 1));
    set(cpuFeatureRdrand, bit(c, 30));
    set(cpuFeatureF16c, bit(c, 29));
    // Bit 12 is FMA. Leaf 7 is read only if leaf 0 reports it as supported, since a query beyond
    // the highest leaf can return another leaf's data. The feature then needs AVX2, BMI1 and BMI2
    // (bits 5, 3 and 8) together.
    if (bit(c, 12) && leaf0.eax >= 7) {
        const std::uint32_t b7 = cpu.query(7, 0).ebx;
        set(cpuFeatureAvx2Fma, bit(b7, 5) && bit(b7, 3) && bit(b7, 8));
    }
    return mask;
}

bool cpuComputeGenuineIntel(const CCpuId& cpu) { return vendorIsIntel(cpu.query(0, 0)); }

std::int32_t cpuComputeMaxCacheSize(const CCpuId& cpu, std::int32_t* bytes) {
    *bytes = 0;
    const CpuIdRegs leaf0 = cpu.query(0, 0);
    if (leaf0.eax < 2 || !vendorIsIntel(leaf0)) return fftStsCpuUnknown;
    // Leaf 4 gives exact sizes, so the descriptors of leaf 2 serve only processors without it; an
    // empty leaf 4 does not fall back to them.
    if (leaf0.eax >= 4) {
        std::int64_t largest = 0;
        // Each subleaf describes one cache and type 0 ends the list; the bound stops the loop
        // should that end never come.
        for (std::uint32_t i = 0; i < 32; ++i) {
            const CpuIdRegs r = cpu.query(4, i);
            const std::uint32_t type = r.eax & 0x1f;
            if (type == 0) break;
            if (type == 2) continue;  // instruction cache
            // Ways * partitions * line size * sets, each field stored less one: 16 ways, 1
            // partition, 64-byte lines and 8192 sets give 8 MiB. The 64-bit first factor keeps the
            // product from overflowing.
            const std::int64_t size = std::int64_t((r.ebx >> 22) + 1) *
                                      (((r.ebx >> 12) & 0x3ff) + 1) * ((r.ebx & 0xfff) + 1) *
                                      (std::int64_t(r.ecx) + 1);
            if (size > largest) largest = size;
        }
        if (largest == 0) return fftStsCacheUnknown;
        // The caller's word is 32 bits; no cache comes near that.
        *bytes = largest > 0x7fffffff ? 0x7fffffff : static_cast<std::int32_t>(largest);
        return fftStsOk;
    }
    std::uint8_t found[15];
    int count = 0;
    if (!leaf2Descriptors(cpu, found, &count)) return fftStsCacheUnknown;
    // Rows form the outer loop, so the table's order decides between several reported descriptors,
    // not their place in the registers.
    for (const auto& row : kCacheDescriptors) {
        if (!row.descriptor) break;
        for (int i = 0; i < count; ++i) {
            if (found[i] == row.descriptor) {
                *bytes = static_cast<std::int32_t>(row.bytes);
                return fftStsOk;
            }
        }
    }
    return fftStsCacheUnknown;
}

// Uses leaf 2 even where leaf 4 exists, so the result can differ from cpuComputeMaxCacheSize.
// Descriptors that are unlisted or have code 0 count as no cache.
std::int64_t cpuComputeDescriptorCacheBytes(const CCpuId& cpu) {
    const CpuIdRegs leaf0 = cpu.query(0, 0);
    if (leaf0.eax < 2 || !vendorIsIntel(leaf0)) return 0;
    std::uint8_t found[15];
    int count = 0;
    if (!leaf2Descriptors(cpu, found, &count)) return 0;
    std::int64_t largest = 0;
    for (int i = 0; i < count; ++i) {
        const std::int64_t size = decodeSize(kCompactSizes.code[found[i]]);
        if (size > largest) largest = size;
    }
    return largest;
}

std::int32_t cpuGetFeatures(std::uint64_t* mask) {
    if (!mask) return fftStsNullPtr;
    std::uint64_t value = gFeatures.load(std::memory_order_relaxed);
    if (value == kFeaturesUnknown) {
        value = cpuComputeFeatures(CCpuId::host());
        gFeatures.store(value, std::memory_order_relaxed);
    }
    *mask = value;
    return fftStsOk;
}

bool cpuIsGenuineIntel() { return cpuComputeGenuineIntel(CCpuId::host()); }

std::int32_t getMaxCacheSize(std::int32_t* bytes) {
    if (!bytes) return fftStsNullPtr;
    std::uint64_t packed = gMaxCache.load(std::memory_order_relaxed);
    // Only the status half is tested, so a remembered failure is returned again without a new
    // query.
    if ((packed >> 32) == 1) {
        std::int32_t size = 0;
        const std::int32_t status = cpuComputeMaxCacheSize(CCpuId::host(), &size);
        // Status in the upper half, size in the lower: status 0 with 8 MiB packs to 0x800000. A
        // negative status regains its sign in the cast on return.
        packed = (std::uint64_t(std::uint32_t(status)) << 32) | std::uint32_t(size);
        gMaxCache.store(packed, std::memory_order_relaxed);
    }
    *bytes = static_cast<std::int32_t>(std::uint32_t(packed));
    return static_cast<std::int32_t>(std::uint32_t(packed >> 32));
}

std::int64_t cpuDescriptorCacheBytes() {
    std::int64_t value = gDescriptorCache.load(std::memory_order_relaxed);
    if (value == kDescriptorUnknown) {
        value = cpuComputeDescriptorCacheBytes(CCpuId::host());
        gDescriptorCache.store(value, std::memory_order_relaxed);
    }
    return value;
}

}  // namespace zel
