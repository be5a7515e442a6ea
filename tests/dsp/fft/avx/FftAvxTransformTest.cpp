// Code level 4: sizes and statuses, set-up layout, transforms of orders 0 to 18 against the
// long-double reference, and the bit-level promises between paths and levels.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/avx/FftAvx.h"
#include "tests/dsp/fft/FftHarness.h"

namespace zel::fft_test {
namespace {

// The scaling modes the init and reference tests loop over. FftAvxInit.FlagsAndRefusals fixes
// their meaning: the forward and inverse flags each scale one direction by 1/N, the square-root
// flag scales both by 1/sqrt(N), and the last scales neither.
constexpr std::int32_t kFlags[] = {fftScaleForward, fftScaleInverse, fftScaleSqrt, fftScaleNone};
// Highest order for which these tests take 16 * M bytes of work space, M being half the transform
// length. Order 19 already breaks that formula: its set-up is expected to hold 262144 bytes, not
// 16 * 2^18, so raising this bound would make LayoutFitsTheReportedSizes fail.
constexpr std::int32_t kMaxMidOrder = 18;

FftLevel avx() { return fftLevel(4); }

// Pins getSize to byte counts worked out by hand, then uses calls with two faults at once to show
// which status wins. A change to the table layout or to the padding has to be matched by new
// numbers here.
TEST(FftAvxSizes, WorkedValuesAndStatuses) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = avx();
    struct Row {
        std::int32_t order, spec, init, work;
    };
    // Work space first appears at order 8, as 16 bytes for each of the N/2 complex points plus 64:
    // 16 * 128 + 64 = 2112. The init buffer first appears at order 11, as 4 * 1024 + 128 = 4224.
    for (const Row& r : {Row{0, 200, 0, 0}, Row{4, 200, 0, 0}, Row{5, 512, 0, 0}, Row{8, 4608, 0, 2112},
                         Row{10, 17280, 0, 8256},
                         Row{11, 34176, 4224, 16448}}) {
        // Starting from -1 shows that getSize writes each output, even when the answer is 0.
        std::int32_t s = -1, i = -1, w = -1;
        ASSERT_EQ(fftStsOk, l.getSize(r.order, fftScaleNone, 7, &s, &i, &w)) << r.order;
        EXPECT_EQ(r.spec, s) << r.order;
        EXPECT_EQ(r.init, i) << r.order;
        EXPECT_EQ(r.work, w) << r.order;
    }
    // Order 17 has the two-level split tables: 2 * a64(16 * 64 + 8192) in place of 2 * 16 N/4.
    std::int32_t s16, s17, i, w;
    // At order 16 the two tables take 2 * 16 * 16384 = 524288 bytes; at order 17 they take only 2
    // * 9216 = 18432. That is why the total grows by just 51200 bytes although the transform
    // doubles in length.
    ASSERT_EQ(fftStsOk, l.getSize(16, fftScaleNone, 0, &s16, &i, &w));
    ASSERT_EQ(fftStsOk, l.getSize(17, fftScaleNone, 0, &s17, &i, &w));
    EXPECT_EQ(1132928, s17);
    EXPECT_EQ(1081728, s16);

    // The check order: order above 30, null outputs, flag, order above 28.
    std::int32_t* none = nullptr;
    struct Status {
        std::int32_t order, flag;
        bool nullOut;
        std::int32_t status;
    };
    // Each row with two faults settles one precedence. Order 31 with a null output reports the
    // order, order 29 with a null output reports the pointer, and order 30 with flag 3 reports the
    // flag. Order 28 is the largest accepted.
    for (const Status& c : {Status{-1, 8, false, fftStsBadOrder}, Status{31, 8, true, fftStsBadOrder},
                            Status{29, 8, true, fftStsNullPtr}, Status{29, 8, false, fftStsBadOrder},
                            Status{30, 3, false, fftStsBadFlag}, Status{5, 3, false, fftStsBadFlag},
                            Status{5, 0, false, fftStsBadFlag}, Status{5, 16, false, fftStsBadFlag},
                            Status{28, 8, false, fftStsOk}, Status{5, 3, true, fftStsNullPtr}}) {
        EXPECT_EQ(c.status, l.getSize(c.order, c.flag, 0, c.nullOut ? none : &s16, &i, &w))
            << c.order << " " << c.flag;
    }
    // The table above nulls only the first output, so the other two are tried separately.
    EXPECT_EQ(fftStsNullPtr, l.getSize(5, 8, 0, &s16, none, &w));
    EXPECT_EQ(fftStsNullPtr, l.getSize(5, 8, 0, &s16, &i, none));
}

// Checks the fields init fills in, and that a refused init disables whatever set-up the same
// memory held before. The cases run in sequence on one block, so each relies on the state left by
// the one before it.
TEST(FftAvxInit, FlagsAndRefusals) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = avx();
    // Large enough for order 11, the biggest set-up built here: 34176 bytes of tables and 4224 of
    // init space.
    std::vector<std::uint8_t> mem(40000), init(8192);
    FftSpec* spec = nullptr;
    for (std::int32_t flag : kFlags) {
        ASSERT_EQ(fftStsOk, l.init(&spec, 9, flag, 5, mem.data(), nullptr));
        EXPECT_EQ(fftSpecId, spec->id);
        EXPECT_EQ(5, spec->hint);
        EXPECT_EQ(flag == fftScaleForward || flag == fftScaleSqrt ? 1u : 0u, spec->scaleForward);
        EXPECT_EQ(flag == fftScaleInverse || flag == fftScaleSqrt ? 1u : 0u, spec->scaleInverse);
        // For order 9, N = 512. The comparison is exact, so init has to arrive at the same double
        // as these expressions, and the stored scale is 0 when neither direction is scaled.
        const double expected = flag == fftScaleNone ? 0.0 : flag == fftScaleSqrt ? 1.0 / std::sqrt(512.0) : 1.0 / 512;
        EXPECT_EQ(expected, spec->scale);
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(spec) & 63);
    }
    for (std::int32_t flag : {0, 3, 16}) {
        // A recognisable non-null value, never dereferenced, which shows that a refused init
        // leaves the caller's pointer as it was.
        FftSpec* out = reinterpret_cast<FftSpec*>(0x40);
        EXPECT_EQ(fftStsBadFlag, l.init(&out, 9, flag, 0, mem.data(), nullptr));
        EXPECT_EQ(reinterpret_cast<FftSpec*>(0x40), out);
        // spec still points at the set-up built in mem by the loop above. The refused call has
        // cleared its id, which is what makes the transforms below answer fftStsBadSpec instead of
        // using old tables.
        EXPECT_EQ(0u, spec->id);
        double x[512] = {}, y[512];
        std::memcpy(y, x, sizeof y);
        // One canary in the destination is enough to notice a transform that writes output before
        // it checks the set-up.
        y[3] = nanCanary();
        EXPECT_EQ(fftStsBadSpec, l.forward(x, y, spec, nullptr));
        EXPECT_EQ(fftStsBadSpec, l.inverse(x, y, spec, nullptr));
        EXPECT_TRUE(isNanCanary(y[3]));
    }
    EXPECT_EQ(fftStsNullPtr, l.init(nullptr, 9, 8, 0, mem.data(), nullptr));
    EXPECT_EQ(fftStsBadOrder, l.init(&spec, 29, 8, 0, mem.data(), nullptr));
    EXPECT_EQ(fftStsBadOrder, l.init(&spec, -1, 8, 0, mem.data(), nullptr));
    EXPECT_EQ(fftStsNullPtr, l.init(&spec, 9, 8, 0, nullptr, nullptr));
    // Order 10 needs no init buffer; order 11 does, and without it the set-up is left unusable.
    EXPECT_EQ(fftStsOk, l.init(&spec, 10, 8, 0, mem.data(), nullptr));
    FftSpec* out = nullptr;
    EXPECT_EQ(fftStsNullPtr, l.init(&out, 11, 8, 0, mem.data(), nullptr));
    EXPECT_EQ(nullptr, out);
    // The order 10 call made this set-up valid again, so a zero id here comes from the refused
    // order 11 call on the same memory.
    EXPECT_EQ(0u, spec->id);
    EXPECT_EQ(fftStsOk, l.init(&out, 11, 8, 0, mem.data(), init.data()));
    EXPECT_EQ(fftSpecId, out->id);
}

// Every table lies inside the reported set-up memory, in the order and alignment the transforms
// expect, whatever the misalignment of the caller's memory; fftInit writes nothing outside
// the set-up and init buffers.
TEST(FftAvxInit, LayoutFitsTheReportedSizes) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = avx();
    for (std::int32_t order = 0; order <= kMaxMidOrder; ++order) {
        for (std::size_t offset : {0, 1, 8, 24, 40, 63}) {
            const LevelSpec ls(l, order, order % 2 ? fftScaleSqrt : fftScaleNone, offset);
            const FftSpec* s = ls.spec();
            ASSERT_NE(nullptr, s);
            ASSERT_TRUE(ls.intact()) << order << " " << offset;
            const auto* begin = reinterpret_cast<const std::uint8_t*>(s);
            // The length of the half-size complex transform. Order 0 is treated separately because
            // order - 1 would be a negative shift.
            const std::int64_t M = std::int64_t(1) << (order > 0 ? order - 1 : 0);
            // Orders up to 4 have no split or merge tables and no work space, so there is nothing
            // more to locate.
            if (order <= 4) {
                EXPECT_EQ(nullptr, s->splitForward);
                EXPECT_EQ(0u, s->workBytes);
                continue;
            }
            if (order >= 8) {
                EXPECT_EQ(begin + sizeof(FftSpec), reinterpret_cast<const std::uint8_t*>(s->bitReverse));
                // The index table is followed by a zero entry: at order 8, M = 128 and the zero
                // sits at index 32.
                EXPECT_EQ(0u, s->bitReverse[M / 4]);
                EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(s->twiddles) & 63);
                // The set-up stores the bare requirement, while getSize adds 64 bytes: 2048 here
                // against 2112 reported for order 8.
                EXPECT_EQ(static_cast<std::uint32_t>(16 * M), s->workBytes);
            } else {
                EXPECT_EQ(0u, s->workBytes);
            }
            // Entries of 16 bytes in each of the split and merge tables. Order 17 switches to the
            // two-level form with 512 + 64 = 576 entries, or 9216 bytes, matching the size test.
            const std::int64_t count = order < 17 ? M / 2 : 512 + M / 1024;
            // Steps back from the aligned set-up to the start of the caller's memory, since the
            // reported size counts from there. With offset 40 the set-up begins 24 bytes in; with
            // offset 0 it begins at once.
            const auto* memory = begin - (64 - offset) % 64;
            const auto* split = reinterpret_cast<const std::uint8_t*>(s->splitForward);
            const auto* merge = reinterpret_cast<const std::uint8_t*>(s->splitInverse);
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(split) & 63);
            // An inequality, because alignment padding may lie between the two tables.
            EXPECT_LE(split + 16 * count, merge);
            EXPECT_LE(merge + 16 * count, memory + ls.specBytes()) << order << " " << offset;
        }
    }
}

// Every order against the long-double reference, with every scaling flag, both directions.
TEST(FftAvxTransform, OrdersZeroToEighteenAgainstTheReference) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = avx();
    for (std::int32_t order = 0; order <= kMaxMidOrder; ++order) {
        const std::int64_t N = std::int64_t(1) << order;
        std::vector<double> x(N), X(N), y(N);
        fillRandom(x.data(), N, 100 + order);
        // The unscaled reference is computed once per order; each flag's factor is passed to
        // packedError instead.
        const std::vector<CLD> ref = refRealForward(x.data(), N);
        for (std::int32_t flag : kFlags) {
            const LevelSpec ls(l, order, flag);
            LD fwd, inv;
            flagFactors(flag, order, &fwd, &inv);
            ASSERT_EQ(fftStsOk, l.forward(x.data(), X.data(), ls.spec(), ls.work()));
            EXPECT_LT(packedError(X.data(), ref, N, fwd, norm2(x.data(), N)), accuracyTolerance(order))
                << "order " << order << " flag " << flag;
            // The inverse reference starts from the spectrum just computed, not from ref, so
            // forward rounding error is not charged to the inverse.
            const std::vector<LD> back = refRealInverse(X.data(), N);
            ASSERT_EQ(fftStsOk, l.inverse(X.data(), y.data(), ls.spec(), ls.work()));
            EXPECT_LT(samplesError(y.data(), back, N, inv, packedNorm(X.data(), N)), accuracyTolerance(order))
                << "order " << order << " flag " << flag;
            if (flag == fftScaleInverse || flag == fftScaleSqrt || flag == fftScaleForward) {
                // Comes to 1 for these three flags, for example (1/N) * 1 * N, so the input itself
                // must come back. The wider tolerance leaves room for the error of two transforms.
                const LD roundTrip = fwd * inv * static_cast<LD>(N);
                EXPECT_LT(samplesError(y.data(), std::vector<LD>(x.begin(), x.end()), N, roundTrip, norm2(x.data(), N)),
                          accuracyTolerance(order) * 4);
            }
            EXPECT_TRUE(ls.intact());
        }
    }
}

// In place equals out of place, null work equals a caller's work buffer, and misaligned data
// give the same bits as aligned data.
TEST(FftAvxTransform, PathsGiveIdenticalBits) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = avx();
    for (std::int32_t order = 0; order <= 16; ++order) {
        const std::int64_t N = std::int64_t(1) << order;
        // Alternating the flag covers both an unscaled forward (inverse flag) and a scaled one
        // (square-root flag, at orders divisible by 3).
        const LevelSpec ls(l, order, order % 3 == 0 ? fftScaleSqrt : fftScaleInverse);
        GuardedBuffer src(8 * N, 0), ref(8 * N, 0), back(8 * N, 0);
        fillRandom(src.doubles(), N, order);
        ASSERT_EQ(fftStsOk, l.forward(src.doubles(), ref.doubles(), ls.spec(), ls.work()));
        ASSERT_EQ(fftStsOk, l.inverse(ref.doubles(), back.doubles(), ls.spec(), ls.work()));
        for (std::size_t offset : {0, 8, 16, 24, 40}) {
            // The two offsets always differ, for example 40 and 56, so source and destination are
            // never equally aligned within 64 bytes. Offset 8 is also the case that passes null
            // work.
            GuardedBuffer a(8 * N, offset), b(8 * N, (offset + 16) % 64);
            std::memcpy(a.bytes(), src.bytes(), 8 * N);
            ASSERT_EQ(fftStsOk, l.forward(a.doubles(), b.doubles(), ls.spec(), offset == 8 ? nullptr : ls.work()));
            EXPECT_TRUE(sameBits(ref.doubles(), b.doubles(), N)) << order << " " << offset;
            ASSERT_EQ(fftStsOk, l.forward(a.doubles(), a.doubles(), ls.spec(), ls.work()));
            EXPECT_TRUE(sameBits(ref.doubles(), a.doubles(), N)) << order << " " << offset;
            ASSERT_EQ(fftStsOk, l.inverse(a.doubles(), a.doubles(), ls.spec(), ls.work()));
            EXPECT_TRUE(sameBits(back.doubles(), a.doubles(), N)) << order << " " << offset;
            // The in-place calls have overwritten a, so it is reloaded with the spectrum before
            // the out-of-place inverse.
            std::memcpy(a.bytes(), ref.bytes(), 8 * N);
            ASSERT_EQ(fftStsOk, l.inverse(a.doubles(), b.doubles(), ls.spec(), offset == 8 ? nullptr : ls.work()));
            EXPECT_TRUE(sameBits(back.doubles(), b.doubles(), N)) << order << " " << offset;
            EXPECT_TRUE(sameBits(ref.doubles(), a.doubles(), N)) << "inverse wrote its source";
            EXPECT_TRUE(a.intact() && b.intact());
        }
    }
}

// Failed calls must leave the destination unwritten, and a null work pointer must cost exactly one
// allocation and one release per call. Order 12 is used because orders below 8 need no work space
// and would never reach the allocator.
TEST(FftAvxTransform, ErrorsLeaveTheDestinationAlone) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = avx();
    const LevelSpec ls(l, 12, fftScaleNone);
    std::vector<double> x(4096, 0.5), y(4096);
    fillNanCanaries(y.data(), 4096);
    EXPECT_EQ(fftStsNullPtr, l.forward(x.data(), y.data(), nullptr, nullptr));
    EXPECT_EQ(fftStsNullPtr, l.forward(nullptr, y.data(), ls.spec(), nullptr));
    EXPECT_EQ(fftStsNullPtr, l.inverse(x.data(), nullptr, ls.spec(), nullptr));
    {
        const ScopedAllocationHooks failing(true);
        EXPECT_EQ(fftStsNoMemory, l.forward(x.data(), y.data(), ls.spec(), nullptr));
        EXPECT_EQ(fftStsNoMemory, l.inverse(x.data(), y.data(), ls.spec(), nullptr));
        // One attempt from each direction: neither call retries, and the null-pointer calls above
        // ran before the hooks were installed.
        EXPECT_EQ(2, failing.allocations());
    }
    EXPECT_EQ(4096, countNanCanaries(y.data(), 4096));
    // Installed only after the failing hooks have gone out of scope, so allocation succeeds again
    // and the counts start afresh.
    const ScopedAllocationHooks counting;
    EXPECT_EQ(fftStsOk, l.forward(x.data(), y.data(), ls.spec(), nullptr));
    EXPECT_EQ(1, counting.allocations());
    EXPECT_EQ(1, counting.releases());
    EXPECT_EQ(fftStsOk, l.forward(x.data(), y.data(), ls.spec(), ls.work()));
    EXPECT_EQ(1, counting.allocations());
}

// Orders 0 to 4 run the same formulas as the SSSE3 levels: the same bits in both directions
// and both scalings.
TEST(FftAvxTransform, SmallRealOrdersMatchLevelsTwoAndThreeBitForBit) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l4 = avx();
    for (std::int32_t other : {2, 3}) {
        if (!hostRunsLevel(other)) continue;
        const FftLevel lo = fftLevel(other);
        for (std::int32_t order = 0; order <= 4; ++order) {
            const std::int64_t N = std::int64_t(1) << order;
            for (std::int32_t flag : {fftScaleNone, fftScaleSqrt, fftScaleForward, fftScaleInverse}) {
                const LevelSpec s4(l4, order, flag), so(lo, order, flag);
                for (int seed = 0; seed < 20; ++seed) {
                    std::vector<double> x(N), a(N), b(N);
                    fillRandom(x.data(), N, 1000 * order + seed);
                    // Every fourth seed replaces the random data with zeros of mixed sign; with
                    // seed 1, x[2] is -0.0 and x[0] and x[1] are 0.0. An ordinary comparison
                    // treats the two zeros as equal, so only the bit comparison shows a different
                    // order of additions or subtractions.
                    if (seed % 4 == 1)
                        for (std::int64_t i = 0; i < N; ++i) x[i] = (seed + i) % 3 ? 0.0 : -0.0;
                    ASSERT_EQ(fftStsOk, l4.forward(x.data(), a.data(), s4.spec(), nullptr));
                    ASSERT_EQ(fftStsOk, lo.forward(x.data(), b.data(), so.spec(), so.work()));
                    EXPECT_TRUE(sameBits(a.data(), b.data(), N)) << "forward, level " << other << " order " << order;
                    ASSERT_EQ(fftStsOk, l4.inverse(x.data(), a.data(), s4.spec(), nullptr));
                    ASSERT_EQ(fftStsOk, lo.inverse(x.data(), b.data(), so.spec(), so.work()));
                    EXPECT_TRUE(sameBits(a.data(), b.data(), N)) << "inverse, level " << other << " order " << order;
                }
            }
        }
    }
}

TEST(FftAvxTransform, ImpulseGivesAFlatSpectrum) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = avx();
    for (std::int32_t order = 1; order <= 14; ++order) {
        const std::int64_t N = std::int64_t(1) << order;
        const LevelSpec ls(l, order, fftScaleNone);
        std::vector<double> x(N, 0.0), X(N);
        x[0] = 1;
        ASSERT_EQ(fftStsOk, l.forward(x.data(), X.data(), ls.spec(), ls.work()));
        // In the packed layout the first two values are the real bins 0 and N/2, followed by real
        // and imaginary pairs. For N = 8 the expected output is 1 1 1 0 1 0 1 0, with no rounding
        // allowed.
        for (std::int64_t i = 0; i < N; ++i) EXPECT_EQ(i < 2 || i % 2 == 0 ? 1.0 : 0.0, X[i]) << order << " " << i;
    }
}

}  // namespace
}  // namespace zel::fft_test

namespace zel::fft_test {
namespace {

// A set-up is read-only after fftInit: eight threads, each with its own work buffer and
// destination (or none, so each call allocates its own), give the bits of one thread alone.
TEST(FftAvxTransform, ThreadsShareOneSpec) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = avx();
    // Order 6 needs no work space, order 12 does, and order 19 goes through the large-order code.
    for (std::int32_t order : {6, 12, 19}) {
        const std::int64_t N = std::int64_t(1) << order;
        const LevelSpec ls(l, order, fftScaleSqrt);
        std::vector<double> x(N), want(N), back(N);
        fillRandom(x.data(), N, order);
        ASSERT_EQ(fftStsOk, l.forward(x.data(), want.data(), ls.spec(), nullptr));
        ASSERT_EQ(fftStsOk, l.inverse(want.data(), back.data(), ls.spec(), nullptr));
        std::vector<std::vector<double>> fwd(8, std::vector<double>(N)), inv(8, std::vector<double>(N));
        // One extra byte each, making room for the shifted pointer used below.
        std::vector<std::vector<std::uint8_t>> work(8, std::vector<std::uint8_t>(ls.workBytes() + 1));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // t is captured by value because the loop changes it while threads are running;
            // everything else is shared by reference and stays alive until the joins.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round) {
                    // Odd threads let each call allocate for itself. Even threads pass a pointer
                    // one byte into their buffer, so the work space is also misaligned.
                    std::uint8_t* w = t % 2 ? nullptr : work[t].data() + 1;
                    // The status is not examined here. The destinations start as zeros, so a call
                    // that failed every time would show up in the bit comparison after the joins.
                    l.forward(x.data(), fwd[t].data(), ls.spec(), w);
                    l.inverse(fwd[t].data(), inv[t].data(), ls.spec(), w);
                }
            });
        }
        for (std::thread& th : threads) th.join();
        for (int t = 0; t < 8; ++t) {
            EXPECT_TRUE(sameBits(want.data(), fwd[t].data(), N)) << order << " thread " << t;
            EXPECT_TRUE(sameBits(back.data(), inv[t].data(), N)) << order << " thread " << t;
        }
    }
}

}  // namespace
}  // namespace zel::fft_test
