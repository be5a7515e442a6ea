// Processor identification, code-level choice, dispatch and the aligned allocation hooks.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/CCpuId.h"
#include "dsp/fft/Fft.h"
#include "dsp/fft/FftAlloc.h"
#include "dsp/fft/FftCpu.h"
#include "dsp/fft/FftDispatch.h"
#include "tests/dsp/fft/FftHarness.h"

namespace zel::fft_test {
namespace {

// Follows the road from identification registers to a feature mask, from the mask to a code level,
// and from the level to the transforms. FakeCpu supplies chosen register values where a result
// must not depend on the machine, while the host tests compare with /proc/cpuinfo or between
// levels. The chosen level is the global fftCodeLevel, so tests that force it save it first and
// store it back. The cache tests decode leaves 4 and 2 from fakes, and the allocation test swaps
// the global hooks and ends by passing null for both.
TEST(CpuFeatures, MapsIdentificationBits) {
    struct Case {
        char reg;  // 'c' or 'd' of leaf 1
        int bit;
        std::uint64_t feature;
    };
    const Case cases[] = {
        {'d', 23, cpuFeatureMmx},   {'d', 25, cpuFeatureSse},    {'d', 26, cpuFeatureSse2},
        {'c', 0, cpuFeatureSse3},   {'c', 9, cpuFeatureSsse3},   {'c', 22, cpuFeatureMovbe},
        {'c', 19, cpuFeatureSse41}, {'c', 20, cpuFeatureSse42},  {'c', 28, cpuFeatureAvx},
        {'c', 25, cpuFeatureAes},   {'c', 1, cpuFeaturePclmul},  {'c', 30, cpuFeatureRdrand},
        {'c', 29, cpuFeatureF16c},
    };
    // One register bit is set at a time and the whole mask compared, so a bit that also switched
    // on a second feature would fail. The AVX row sets ECX bit 28 alone and must not bring the
    // OS-saved feature with it.
    for (const Case& c : cases) {
        FakeCpu cpu;
        CpuIdRegs leaf1{0, 0, 0, 0};
        (c.reg == 'c' ? leaf1.ecx : leaf1.edx) = 1u << c.bit;
        cpu.leaves[{1, 0}] = leaf1;
        EXPECT_EQ(c.feature, cpuComputeFeatures(cpu)) << c.reg << " bit " << c.bit;
    }
}

TEST(CpuFeatures, WideRegisterStateNeedsOsSupport) {
    struct Case {
        bool osxsave, avx;
        std::uint64_t xcr0;
        bool expected;
    };
    // XCR0 bit 1 covers the SSE state and bit 2 the AVX state, and both are needed: 6 is binary
    // 110 and passes, 7 adds a bit that does not matter, while 2 and 4 each lack one half.
    const Case cases[] = {{true, true, 6, true},   {true, true, 7, true},  {true, true, 2, false},
                          {true, true, 4, false},  {false, true, 6, false}, {true, false, 6, false}};
    for (const Case& c : cases) {
        FakeCpu cpu;
        cpu.leaves[{1, 0}] = {0, 0, (c.osxsave ? 1u << 27 : 0u) | (c.avx ? 1u << 28 : 0u), 0};
        cpu.xcr0 = c.xcr0;
        const std::uint64_t mask = cpuComputeFeatures(cpu);
        EXPECT_EQ(c.expected, (mask & cpuFeatureAvxOsSaved) != 0);
        // Without OSXSAVE the control register must not be read at all.
        if (!c.osxsave || !c.avx) {
            // The instruction that reads XCR0 faults when OSXSAVE is clear. The count must also
            // stay 0 when OSXSAVE is set but AVX is missing.
            EXPECT_EQ(0, cpu.xcr0Reads);
        }
    }
}

TEST(CpuFeatures, Family11AndAvx2Group) {
    FakeCpu phi;
    // The family number sits in bits 8 to 11 of EAX, so family 11 is 0xb00.
    phi.leaves[{1, 0}] = {11u << 8, 0, 0, 0};
    phi.leaves[{0x20000001, 0}] = {0, 0, 0, 2};
    EXPECT_EQ(cpuFeatureFamily11, cpuComputeFeatures(phi));
    // Holds the same extended leaf as the family 11 case but reports family 6, so the family check
    // alone must keep the feature out.
    FakeCpu other;
    other.leaves[{1, 0}] = {6u << 8, 0, 0, 0};
    other.leaves[{0x20000001, 0}] = {0, 0, 0, 2};
    EXPECT_EQ(0u, cpuComputeFeatures(other));

    // The group counts only as a whole: FMA from leaf 1 plus bits 3, 5 and 8 of leaf 7 EBX. The
    // rows below remove one requirement at a time.
    const std::uint32_t all7 = (1u << 5) | (1u << 3) | (1u << 8);
    struct Case {
        bool fma;
        std::uint32_t leaf7, maxLeaf;
        bool expected;
    };
    const Case cases[] = {{true, all7, 7, true},
                          {false, all7, 7, false},
                          {true, all7 & ~(1u << 3), 7, false},
                          {true, all7 & ~(1u << 8), 7, false},
                          {true, all7 & ~(1u << 5), 7, false},
                          {true, all7, 6, false}};
    for (const Case& c : cases) {
        // In the last row leaf 7 is filled in although the highest leaf is 6, so the expected
        // false can only come from respecting that limit.
        FakeCpu cpu("GenuineIntel", c.maxLeaf);
        cpu.leaves[{1, 0}] = {0, 0, c.fma ? 1u << 12 : 0u, 0};
        cpu.leaves[{7, 0}] = {0, c.leaf7, 0, 0};
        EXPECT_EQ(c.expected, (cpuComputeFeatures(cpu) & cpuFeatureAvx2Fma) != 0);
    }
}

TEST(CpuDispatch, SelectsLevelFromFeatureMask) {
    const std::uint64_t avx = cpuFeatureAvx, os = cpuFeatureAvxOsSaved;
    struct Case {
        std::uint64_t mask;
        bool intel;
        std::int32_t level, status;
    };
    // The highest usable feature decides the level without asking for the lower ones: SSSE3 alone
    // gives 2, and AVX with OS support gives 4 without any SSE bit. The vendor changes only the
    // status, and a foreign processor is reported as such even at level 0, where an Intel one
    // would be unknown.
    const Case cases[] = {
        {0, true, 0, fftStsCpuUnknown},
        {cpuFeatureSse | cpuFeatureSse2, true, 0, fftStsCpuUnknown},
        {cpuFeatureSse3, true, 1, fftStsOk},
        {cpuFeatureSse3 | cpuFeatureSsse3 | cpuFeatureMovbe, true, 2, fftStsOk},
        {cpuFeatureSsse3, true, 2, fftStsOk},
        {cpuFeatureSse3 | cpuFeatureSsse3 | cpuFeatureSse41, true, 3, fftStsOk},
        {cpuFeatureSse41 | avx, true, 3, fftStsOk},           // AVX the OS does not save
        {avx, true, 0, fftStsCpuUnknown},
        {avx | os, true, 4, fftStsOk},
        {avx | os, false, 4, fftStsForeignCpu},
        {cpuFeatureSse3, false, 1, fftStsForeignCpu},
        {0, false, 0, fftStsForeignCpu},
    };
    for (const Case& c : cases) {
        // Starts outside the expected range of 0 to 4, so a call that leaves the output unwritten
        // fails, also in the rows that expect level 0.
        std::int32_t level = -1;
        EXPECT_EQ(c.status, cpuSelectCodeLevel(c.mask, c.intel, &level)) << std::hex << c.mask;
        EXPECT_EQ(c.level, level) << std::hex << c.mask;
    }
}

// The whole road from the identification registers to the level: a replaced processor
// description, read as the host, gives the level and status of the table.
TEST(CpuDispatch, SelectionTableFromAReplacedProcessor) {
    constexpr std::uint32_t sse2 = 1u << 26;  // EDX of leaf 1
    constexpr std::uint32_t sse3 = 1u << 0, ssse3 = 1u << 9, sse41 = 1u << 19, osxsave = 1u << 27,
                            avx = 1u << 28;  // ECX of leaf 1
    struct Case {
        const char* vendor;
        std::uint32_t ecx;
        std::uint64_t xcr0;
        std::int32_t level, status;
    };
    // The first three rows differ only in OS support: XCR0 of 6 with OSXSAVE reaches level 4, and
    // losing either one drops the level to 3 while the status stays OK.
    const Case cases[] = {
        {"GenuineIntel", sse3 | ssse3 | sse41 | osxsave | avx, 6, 4, fftStsOk},
        {"GenuineIntel", sse3 | ssse3 | sse41 | osxsave | avx, 2, 3, fftStsOk},  // no OS support
        {"GenuineIntel", sse3 | ssse3 | sse41 | avx, 6, 3, fftStsOk},            // no OSXSAVE
        {"GenuineIntel", sse3 | ssse3 | sse41, 0, 3, fftStsOk},
        {"GenuineIntel", sse3 | ssse3, 0, 2, fftStsOk},
        {"GenuineIntel", sse3, 0, 1, fftStsOk},
        {"GenuineIntel", 0, 0, 0, fftStsCpuUnknown},
        {"AuthenticAMD", sse3 | ssse3 | sse41 | osxsave | avx, 6, 4, fftStsForeignCpu},
        {"AuthenticAMD", sse3, 0, 1, fftStsForeignCpu},
        {"AuthenticAMD", 0, 0, 0, fftStsForeignCpu},
    };
    for (const Case& c : cases) {
        FakeCpu cpu(c.vendor);
        // SSE2 is set in every row, which shows that it does not lift the level above 0 by itself.
        cpu.leaves[{1, 0}] = {0, 0, c.ecx, sse2};
        cpu.xcr0 = c.xcr0;
        // The replacement lasts for one pass of the loop, and host() is asked only once it is in
        // place.
        ScopedCpu installed(cpu);
        const CCpuId& host = CCpuId::host();
        std::int32_t level = -1;
        EXPECT_EQ(c.status, cpuSelectCodeLevel(cpuComputeFeatures(host), cpuComputeGenuineIntel(host), &level))
            << c.vendor << " " << std::hex << c.ecx;
        EXPECT_EQ(c.level, level) << c.vendor << " " << std::hex << c.ecx;
    }
}

TEST(CpuDispatch, ForcedLevelFallsBackToWhatTheProcessorHas) {
    const std::uint64_t sse3 = cpuFeatureSse3, ssse3 = sse3 | cpuFeatureSsse3, sse41 = ssse3 | cpuFeatureSse41;
    const std::uint64_t avx = sse41 | cpuFeatureAvx | cpuFeatureAvxOsSaved;
    struct Case {
        std::uint64_t mask;
        std::int32_t requested, level;
    };
    // The result is the smaller of the request and what the mask allows, with negative requests
    // raised to 0. For an SSSE3 mask, 99 and 3 both become 2, 1 stays 1 and -3 becomes 0.
    const Case cases[] = {
        {ssse3, 4, 2}, {ssse3, 3, 2}, {ssse3, 2, 2}, {ssse3, 1, 1}, {ssse3, 0, 0},
        {ssse3, -3, 0}, {ssse3, 99, 2},
        {sse41 | cpuFeatureAvx, 4, 3},  // AVX the OS does not save
        {avx, 4, 4}, {avx, 2, 2}, {sse3, 4, 1}, {0, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.level, cpuForcedCodeLevel(c.mask, c.requested)) << std::hex << c.mask << std::dec << " " << c.requested;
}

// The level the kernel's own reading of the processor implies ("pni" is SSE3; the kernel drops
// "avx" when the OS does not save the wide registers); -1 when it cannot be read.
std::int32_t kernelCodeLevel() {
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (f == nullptr)
        return -1;
    char line[8192];
    std::string flags;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // Only the first such line is read, so the first processor listed speaks for the machine.
        // Without one, flags stays empty and the result is -1.
        if (std::strncmp(line, "flags", 5) == 0) {
            flags = std::string(" ") + (std::strchr(line, ':') + 1);
            break;
        }
    }
    std::fclose(f);
    if (flags.empty())
        return -1;
    // Together with the blank put in front above, this leaves a blank on both sides of every flag,
    // the last one before the newline included.
    for (char& ch : flags)
        if (ch == '\n' || ch == '\t')
            ch = ' ';
    // Searching with the blanks keeps a flag from matching inside a longer one, such as "avx" in
    // "avx2".
    auto has = [&](const char* flag) { return flags.find(std::string(" ") + flag + " ") != std::string::npos; };
    return has("avx") ? 4 : has("sse4_1") ? 3 : has("ssse3") ? 2 : has("pni") ? 1 : 0;
}

TEST(CpuDispatch, HostLevelAgreesWithTheKernel) {
    const std::int32_t expected = kernelCodeLevel();
    if (expected < 0)
        GTEST_SKIP() << "no processor flags in /proc/cpuinfo";
    // Saved because the calls below change the global level that later tests in the process would
    // otherwise inherit.
    const std::int32_t before = fftCodeLevel.load();
    std::uint64_t mask = 0;
    ASSERT_EQ(fftStsOk, cpuGetFeatures(&mask));
    EXPECT_EQ(fftStsNullPtr, cpuGetFeatures(nullptr));
    // Every x86-64 processor has SSE2.
    EXPECT_NE(0u, mask & cpuFeatureSse2);
    cpuDispatchInit();
    EXPECT_EQ(expected, fftCodeLevel.load());
    // A request beyond the last level must come back as the best one the host has.
    EXPECT_EQ(expected, cpuDispatchForceLevel(fftCodeLevelCount + 3));
    // The minimum covers a host without SSE3, where even level 1 falls back to 0.
    EXPECT_EQ(std::min(1, expected), cpuDispatchForceLevel(1));
    EXPECT_EQ(std::min(1, expected), fftCodeLevel.load());
    fftCodeLevel.store(before);
}

// Every level entry gives the same results, to rounding, and the same statuses.
TEST(CpuDispatch, EveryLevelComputesTheSameResults) {
    const std::int32_t before = fftCodeLevel.load();
    std::vector<std::vector<double>> results;
    // Every level there is, as far as the host can run it (a level it lacks would fault).
    for (std::int32_t level = 0; level < fftCodeLevelCount; ++level) {
        // The return value is the level really set. A lower one means the host has reached its
        // limit, and higher levels would fall back too.
        if (cpuDispatchForceLevel(level) != level)
            break;
        std::vector<double> out;
        for (std::int32_t order : {3, 6, 9, 16}) {
            std::int32_t s, i, w;
            ASSERT_EQ(fftStsOk, fftGetSize(order, fftScaleInverse, 0, &s, &i, &w));
            // The extra byte keeps these two vectors from being empty when a size comes back as 0,
            // so data() still points at storage.
            std::vector<std::uint8_t> spec(s), init(i + 1), work(w + 1);
            FftSpec* p = nullptr;
            ASSERT_EQ(fftStsOk, fftInit(&p, order, fftScaleInverse, 0, spec.data(), init.data()));
            const std::int64_t n = std::int64_t(1) << order;
            std::vector<double> x(n), y(n), z(n);
            // Seeding with the order gives every level the same input, without which the
            // comparison below would mean nothing.
            fillRandom(x.data(), n, order);
            ASSERT_EQ(fftStsOk, fftForward(x.data(), y.data(), p, work.data()));
            ASSERT_EQ(fftStsOk, fftInverse(y.data(), z.data(), p, work.data()));
            ASSERT_EQ(fftStsOk, fftMulPacked(x.data(), y.data(), z.data(), static_cast<std::int32_t>(n)));
            ASSERT_EQ(fftStsOk, fftAddProduct(x.data(), y.data(), z.data(), static_cast<std::int32_t>(n / 2)));
            // Each level collects its y and z values of all four orders in one vector: 2 * (8 + 64
            // + 512 + 65536) = 132240 numbers, in the same sequence for each level.
            out.insert(out.end(), y.begin(), y.end());
            out.insert(out.end(), z.begin(), z.end());
            EXPECT_EQ(fftStsBadOrder, fftGetSize(29, 8, 0, &s, &i, &w));
        }
        results.push_back(out);
    }
    fftCodeLevel.store(before);
    const std::int32_t kernelLevel = kernelCodeLevel();
    if (kernelLevel >= 0) {
        // Levels count from 0, so a kernel level of 3 means four sets of results.
        EXPECT_EQ(std::size_t(kernelLevel) + 1, results.size());
    }
    // Levels may round differently in the last bits; the values agree to rounding.
    for (std::size_t level = 1; level < results.size(); ++level) {
        ASSERT_EQ(results[0].size(), results[level].size());
        // The tolerance is relative for values above 1 and absolute below: 1000 may differ by
        // 1e-9, while 0.001 may still differ by 1e-12.
        for (std::size_t i = 0; i < results[0].size(); ++i)
            ASSERT_NEAR(results[0][i], results[level][i], 1e-12 * std::max(1.0, std::fabs(results[0][i])))
                << "level " << level << " value " << i;
    }
    // The two SSSE3 levels differ only in tables these orders do not use.
    if (results.size() > 3) {
        EXPECT_EQ(results[2], results[3]);
    }
}

// Packs a cache description the way CPUID leaf 4 reports it, with each count stored less one: ways
// from bit 22 of EBX, partitions from bit 12, line size from bit 0, and sets in ECX. For 12 ways,
// 1 partition, 64-byte lines and 64 sets, EBX is 0x02c0003f and the product is 49152 bytes.
CpuIdRegs leaf4(std::uint32_t type, std::uint32_t ways, std::uint32_t partitions, std::uint32_t line,
                std::uint32_t sets) {
    return {type, ((ways - 1) << 22) | ((partitions - 1) << 12) | (line - 1), sets - 1, 0};
}

TEST(CpuCacheSize, ReadsDeterministicCacheParameters) {
    FakeCpu cpu("GenuineIntel", 4);
    cpu.leaves[{4, 0}] = leaf4(1, 12, 1, 64, 64);      // 48 KiB data
    cpu.leaves[{4, 1}] = leaf4(2, 8, 1, 64, 64);       // instruction cache, skipped
    cpu.leaves[{4, 2}] = leaf4(3, 16, 1, 64, 2048);    // 2 MiB unified
    cpu.leaves[{4, 3}] = leaf4(3, 15, 1, 64, 57344);   // 52.5 MiB unified
    // Subleaf 4 is not filled in and ends the list. If the walk went on, this entry of 1 GiB would
    // win.
    cpu.leaves[{4, 5}] = leaf4(3, 16, 1, 64, 1 << 20); // after the terminating entry: ignored
    std::int32_t bytes = -1;
    EXPECT_EQ(fftStsOk, cpuComputeMaxCacheSize(cpu, &bytes));
    // The largest cache is reported, not the sum or the first: 15 * 64 * 57344 = 55050240 bytes.
    EXPECT_EQ(15 * 64 * 57344, bytes);

    FakeCpu instructionOnly("GenuineIntel", 4);
    instructionOnly.leaves[{4, 0}] = leaf4(2, 8, 1, 64, 64);
    EXPECT_EQ(fftStsCacheUnknown, cpuComputeMaxCacheSize(instructionOnly, &bytes));
    // bytes still held the size from the first processor, so the failing call must have cleared
    // it.
    EXPECT_EQ(0, bytes);
}

TEST(CpuCacheSize, ReadsDescriptorsOfLeafTwo) {
    struct Case {
        CpuIdRegs leaf2;
        std::int32_t status, bytes;
    };
    // The low byte of EAX is a call count and not a descriptor, and only 01 is accepted. The other
    // bytes can each name a cache, and the largest size wins: 3d stands for 393216 bytes and beats
    // 41 with 131072. In the fourth row the larger ec is ignored because bit 31 marks its register
    // as empty.
    const Case cases[] = {
        {{0x00004801, 0, 0, 0}, fftStsOk, 3145728},               // 48 in EAX
        {{0x3d000001, 0x41, 0, 0}, fftStsOk, 393216},              // 3d beats 41
        {{0x00000001, 0, 0, 0x00ec0041}, fftStsOk, 25165824},      // ec largest
        {{0x00000001, 0x800000ec, 0, 0x41}, fftStsOk, 131072},     // bit 31: register empty
        {{0x00004802, 0, 0, 0}, fftStsCacheUnknown, 0},            // needs more than one call
        {{0x00000001, 0x01020304, 0, 0}, fftStsCacheUnknown, 0},   // no known descriptor
    };
    for (const Case& c : cases) {
        // The highest leaf is 2, so leaf 4 is not on offer and the descriptors have to be used.
        FakeCpu cpu("GenuineIntel", 2);
        cpu.leaves[{2, 0}] = c.leaf2;
        std::int32_t bytes = -1;
        EXPECT_EQ(c.status, cpuComputeMaxCacheSize(cpu, &bytes)) << std::hex << c.leaf2.eax;
        EXPECT_EQ(c.bytes, bytes) << std::hex << c.leaf2.eax;
    }
}

TEST(CpuCacheSize, UnknownProcessors) {
    std::int32_t bytes = -1;
    FakeCpu amd("AuthenticAMD", 16);
    // A well-formed data cache entry, so the refusal comes from the vendor and not from missing
    // data.
    amd.leaves[{4, 0}] = leaf4(1, 8, 1, 64, 64);
    EXPECT_EQ(fftStsCpuUnknown, cpuComputeMaxCacheSize(amd, &bytes));
    EXPECT_EQ(0, bytes);
    // A highest leaf of 1 rules out both leaf 4 and leaf 2.
    FakeCpu old("GenuineIntel", 1);
    EXPECT_EQ(fftStsCpuUnknown, cpuComputeMaxCacheSize(old, &bytes));
    EXPECT_EQ(0, bytes);
    EXPECT_FALSE(cpuComputeGenuineIntel(amd));
    EXPECT_TRUE(cpuComputeGenuineIntel(old));
}

TEST(CpuCacheSize, HostValueIsCachedAndStable) {
    EXPECT_EQ(fftStsNullPtr, getMaxCacheSize(nullptr));
    // The two start values differ, so outputs left unwritten could not pass as equal.
    std::int32_t first = -1, second = -2;
    const std::int32_t status = getMaxCacheSize(&first);
    EXPECT_TRUE(status == fftStsOk || status == fftStsCpuUnknown || status == fftStsCacheUnknown);
    EXPECT_EQ(status, getMaxCacheSize(&second));
    EXPECT_EQ(first, second);
    // A positive size and an OK status must go together, whichever of the three statuses the host
    // gives.
    EXPECT_EQ(status == fftStsOk, first > 0);
}

TEST(CpuCacheSize, CompactDescriptorSizesForTheCopyHelpers) {
    struct Case {
        CpuIdRegs leaf2;
        std::int64_t bytes;
    };
    // This function returns the size itself, and 0 covers every case without an answer. A count
    // byte of 2 gives 0 even though 4d is a known descriptor, as the first row shows.
    const Case cases[] = {
        {{0x004d0001, 0, 0, 0}, 16 * 1024 * 1024},
        {{0x00000001, 0xdc, 0, 0}, 1536 * 1024},
        {{0x00000001, 0x3d, 0, 0}, 0},  // 384 KiB has no compact code
        {{0x00ff0001, 0, 0, 0}, 0},     // "see leaf 4"
        {{0x00000002, 0x4d, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        FakeCpu cpu("GenuineIntel", 4);
        cpu.leaves[{2, 0}] = c.leaf2;
        EXPECT_EQ(c.bytes, cpuComputeDescriptorCacheBytes(cpu)) << std::hex << c.leaf2.ebx;
    }
    FakeCpu amd("AuthenticAMD", 4);
    // The same register value gives 16 MiB on the Intel fake above, so the 0 is due to the vendor.
    amd.leaves[{2, 0}] = {0x004d0001, 0, 0, 0};
    EXPECT_EQ(0, cpuComputeDescriptorCacheBytes(amd));
}

// The hooks take no context argument, so what they record has to live at file scope. The test
// clears both lists before it installs them.
std::vector<void*> gHookAllocs, gHookFrees;
// Records the raw block address, before any alignment is applied to it.
void* recordingAlloc(std::size_t bytes) {
    void* p = std::malloc(bytes);
    gHookAllocs.push_back(p);
    return p;
}
void recordingFree(void* p) {
    gHookFrees.push_back(p);
    std::free(p);
}
void* nullAlloc(std::size_t) { return nullptr; }

TEST(FftAlignedAlloc, AlignsAndStoresTheBlockAddress) {
    gHookAllocs.clear();
    gHookFrees.clear();
    fftSetAllocHooks(&recordingAlloc, &recordingFree);
    EXPECT_EQ(nullptr, fftAlignedAlloc(0));
    EXPECT_EQ(nullptr, fftAlignedAlloc(-5));
    // Sizes of zero and below must be turned away before the hook is called.
    EXPECT_TRUE(gHookAllocs.empty());
    for (std::int32_t size : {1, 63, 64, 4096}) {
        std::uint8_t* q = fftAlignedAlloc(size);
        ASSERT_NE(nullptr, q);
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(q) % 64);
        void* stored;
        // The raw address is kept in the 8 bytes just below the aligned pointer, and releasing the
        // block depends on it. memcpy reads it without treating the bytes as a pointer object.
        std::memcpy(&stored, q - 8, sizeof stored);
        EXPECT_EQ(gHookAllocs.back(), stored);
        auto* base = static_cast<std::uint8_t*>(stored);
        // At least 8 bytes must lie in front to hold the address, and rounding up to 64 adds at
        // most 63 more. A base 56 past a boundary gives a distance of 8, and a base on a boundary
        // gives 64.
        EXPECT_GE(q - base, 8);
        EXPECT_LE(q - base, 71);
        std::memset(q, 0x5a, static_cast<std::size_t>(size));  // the whole size is usable
        fftAlignedFree(q);
        // The free hook must receive the raw block, since the aligned pointer is not what malloc
        // returned.
        EXPECT_EQ(stored, gHookFrees.back());
    }
    fftAlignedFree(nullptr);
    // Equal counts show that each block was released once and that freeing null did not reach the
    // hook.
    EXPECT_EQ(gHookAllocs.size(), gHookFrees.size());
    // With an allocator that fails, the result must be null and not an aligned address worked out
    // from null.
    fftSetAllocHooks(&nullAlloc, &recordingFree);
    EXPECT_EQ(nullptr, fftAlignedAlloc(16));
    // Null for both hooks takes the test's functions out again, and the request for 10 bytes shows
    // that allocation works without them.
    fftSetAllocHooks(nullptr, nullptr);
    std::uint8_t* p = fftAlignedAlloc(10);
    ASSERT_NE(nullptr, p);
    fftAlignedFree(p);
}

}  // namespace
}  // namespace zel::fft_test
