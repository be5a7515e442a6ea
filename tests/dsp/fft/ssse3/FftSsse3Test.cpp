// The SSSE3 code levels 2 and 3: sizes and statuses, the set-up builder's writes, accuracy
// against the long-double references, the bit-level identities between paths and levels,
// the mid-order kernel's buffer use, the spectrum products and the streaming zero fill.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/FftLevel.h"
#include "tests/dsp/fft/FftHarness.h"
#include "tests/dsp/fft/FftTestUtil.h"

// Internal routines of the two builds that the tests reach directly.
#define ZEL_SSSE3_TEST_DECLARE(ns)                                                                 \
    namespace zel::ns {                                                                            \
    std::int32_t fastMemset(std::uint8_t* p, std::int32_t count);                                  \
    std::int32_t vecScaleInPlace(double* buffer, std::int32_t count, double factor);               \
    void fftFwdCplxMid(const double* src, double* dst, std::int64_t n, const double* twiddles,     \
                       const std::uint32_t* indexTable, double* work);                             \
    void fftInvCplxMid(const double* src, double* dst, std::int64_t n, const double* twiddles,     \
                       const std::uint32_t* indexTable, double* work);                             \
    void fftFwdCplxBlock(double* data, std::int64_t n, const double* twiddles, double* work,       \
                         std::int32_t toInterleaved);                                              \
    void fftInvCplxBlock(double* data, std::int64_t n, const double* twiddles, double* work,       \
                         std::int32_t toInterleaved);                                              \
    void fftFwdRadix8Stage(const double*, double*, std::int32_t, std::int32_t, const double*);     \
    void fftInvRadix8Stage(const double*, double*, std::int32_t, std::int32_t, const double*);     \
    void fftFwdRadix4Stage(const double*, double*, std::int32_t, std::int32_t, const double*);     \
    void fftInvRadix4Stage(const double*, double*, std::int32_t, std::int32_t, const double*);     \
    std::uint32_t* fftBuildLargeIndexTable(std::int32_t m, std::int32_t tileBits, std::uint32_t*); \
    std::int64_t fftBuildStageTwiddles(std::int32_t m, const double* sine, std::int32_t so,        \
                                       double* dst);                                               \
    double* fftBuildQuarterSine(std::int32_t order, double* dst);                                  \
    std::uint32_t* fftBuildSwapList(std::int32_t bits, std::uint32_t* dst);                        \
    void fftLargeSizes(std::int32_t m, std::int64_t* specBytes, std::int64_t* workBytes);          \
    std::int32_t fftCopyBytes(const void* src, void* dst, std::int64_t count);                     \
    std::uint32_t* fftBuildBitrevTable(std::int32_t m, std::uint32_t* dst);                        \
    void fftBitrevInPlace(double* data, std::int64_t M, const std::uint32_t* table);               \
    void fftBitrevCopy(const double* src, double* dst, std::int64_t M, const std::uint32_t* table); \
    void fftBitrevTile(double* tile, std::int64_t n, const std::uint32_t* swapList);               \
    void fftGatherPanel(const double*, double*, std::int64_t, std::int64_t, std::int32_t);         \
    void fftScatterPanel(double*, const double*, std::int64_t, std::int64_t, std::int32_t,         \
                         std::int32_t);                                                            \
    extern const ::zel::fft_base::FftCodeletFn fftFwdRealSmall[6];                                                  \
    extern const ::zel::fft_base::FftScaledCodeletFn fftFwdRealSmallScaled[6];                                      \
    extern const ::zel::fft_base::FftCodeletFn fftInvRealSmall[6];                                                  \
    extern const ::zel::fft_base::FftScaledCodeletFn fftInvRealSmallScaled[6];                                      \
    }
// Exercises levels 2 and 3 both through the public FftLevel calls and directly through internal
// routines, whose addresses are gathered in one table row per build. A parameterised test runs
// once for each level and picks its row by level minus 2. The usual path is to build a LevelSpec,
// run a transform or kernel with the tables and work buffer it holds, and compare with a
// long-double reference, a scalar model or another path through the same code. Accuracy is judged
// with tolerances, identities between paths as bits. The signatures declared here must match the
// definitions in both namespaces, or the addresses taken below will not link.
ZEL_SSSE3_TEST_DECLARE(fft_ssse3)
ZEL_SSSE3_TEST_DECLARE(fft_sse41)

namespace zel::fft_test {
namespace {

using MidFn = void (*)(const double*, double*, std::int64_t, const double*, const std::uint32_t*, double*);
using BlockFn = void (*)(double*, std::int64_t, const double*, double*, std::int32_t);

// The routines of one build, so that a test body is written once and runs against either
// namespace.
struct Internals {
    std::int32_t level;
    std::int32_t (*zeroBytes)(std::uint8_t*, std::int32_t);
    std::int32_t (*scaleBuffer)(double*, std::int32_t, double);
    // Both work on n complex points, that is 2 n doubles, and take their twiddles and index table
    // from a set-up made for the real order one higher.
    MidFn fwdMid, invMid;
    // Indexed by direction and then by order 0 to 5. The table's extent is lost in the pointer, so
    // the caller has to keep the order in range.
    const fft_base::FftCodeletFn* small[2];             // forward, inverse
    const fft_base::FftScaledCodeletFn* smallScaled[2];
};

// The initialisers are positional and must follow the order of the members of Internals. In the
// two-element arrays the forward routine comes first, since the tests use 0 for forward and 1 for
// inverse.
#define ZEL_SSSE3_INTERNALS(level, ns)                                                            \
    {level, &ns::fastMemset, &ns::vecScaleInPlace, &ns::fftFwdCplxMid, &ns::fftInvCplxMid,        \
     {ns::fftFwdRealSmall, ns::fftInvRealSmall}, {ns::fftFwdRealSmallScaled, ns::fftInvRealSmallScaled}}
// Level 2 has to be row 0 and level 3 row 1, because the fixture subtracts 2 from the level to
// find its row.
const Internals kInternals[] = {ZEL_SSSE3_INTERNALS(2, fft_ssse3), ZEL_SSSE3_INTERNALS(3, fft_sse41)};

// The pieces of the large orders.
using StageFn = void (*)(const double*, double*, std::int32_t, std::int32_t, const double*);
// The separate steps of the large transforms: block kernel, radix stages, table builders,
// permutations and panel copies. Testing them one at a time needs only small data, where a whole
// transform would need 2^18 points or more.
struct LargeInternals {
    BlockFn blocks[2];   // forward, inverse
    StageFn radix8[2];
    StageFn radix4[2];
    // The table builders that return a pointer give the place where the next table may start,
    // which the index table test checks.
    std::uint32_t* (*indexTable)(std::int32_t, std::int32_t, std::uint32_t*);
    // Returns the number of bytes written, not a pointer as the other builders do.
    std::int64_t (*stageTwiddles)(std::int32_t, const double*, std::int32_t, double*);
    double* (*quarterSine)(std::int32_t, double*);
    std::uint32_t* (*swapList)(std::int32_t, std::uint32_t*);
    void (*sizes)(std::int32_t, std::int64_t*, std::int64_t*);
    void (*bitrevTile)(double*, std::int64_t, const std::uint32_t*);
    void (*gather)(const double*, double*, std::int64_t, std::int64_t, std::int32_t);
    void (*scatter)(double*, const double*, std::int64_t, std::int64_t, std::int32_t, std::int32_t);
    std::uint32_t* (*bitrevTable)(std::int32_t, std::uint32_t*);
    void (*bitrevInPlace)(double*, std::int64_t, const std::uint32_t*);
    void (*bitrevCopy)(const double*, double*, std::int64_t, const std::uint32_t*);
};
// Positional like the smaller table. The radix-8 and radix-4 pairs have the same type, so swapping
// them would still compile and only the stage tests would notice.
#define ZEL_SSSE3_LARGE_INTERNALS(ns)                                                              \
    {{&ns::fftFwdCplxBlock, &ns::fftInvCplxBlock},                                                 \
     {&ns::fftFwdRadix8Stage, &ns::fftInvRadix8Stage},                                             \
     {&ns::fftFwdRadix4Stage, &ns::fftInvRadix4Stage},                                             \
     &ns::fftBuildLargeIndexTable, &ns::fftBuildStageTwiddles, &ns::fftBuildQuarterSine,          \
     &ns::fftBuildSwapList, &ns::fftLargeSizes, &ns::fftBitrevTile, &ns::fftGatherPanel,           \
     &ns::fftScatterPanel, &ns::fftBuildBitrevTable, &ns::fftBitrevInPlace, &ns::fftBitrevCopy}
const LargeInternals kLargeInternals[] = {ZEL_SSSE3_LARGE_INTERNALS(fft_ssse3),
                                          ZEL_SSSE3_LARGE_INTERNALS(fft_sse41)};

// All four accepted flags. The set-up test picks one by offset modulo 4, so a change in the number
// of entries also changes that selection.
constexpr std::int32_t kFlags[] = {fftScaleNone, fftScaleForward, fftScaleInverse, fftScaleSqrt};
constexpr std::int32_t kLevels[] = {2, 3};
// Tests that loop over whole transforms stop here, because the orders from 18 on take another path
// and have a test file of their own.
constexpr std::int32_t kMaxOrder = 17;

// Gives every parameterised test its level's public calls and its row of internal routines. The
// parameter must be 2 or 3, as nothing checks the row index.
class Ssse3Level : public ::testing::TestWithParam<std::int32_t> {
protected:
    void SetUp() override { ZEL_REQUIRE_LEVEL(GetParam()); }
    FftLevel level() const { return fftLevel(GetParam()); }
    const Internals& internals() const { return kInternals[GetParam() - 2]; }
    const LargeInternals& large() const { return kLargeInternals[GetParam() - 2]; }
};

// ---------------------------------------------------------------------------------------------
// Sizes and statuses

TEST_P(Ssse3Level, SizeTableAndCheckOrder) {
    const FftLevel L = level();
    std::int32_t s = -1, i = -1, w = -1;
    for (std::int32_t order = -1; order <= 31; ++order) {
        for (std::int32_t flag : {-1, 0, 1, 2, 3, 4, 5, 8, 16}) {
            // The checks run in three steps: an order outside 0 to 30, then the flag, then an
            // order above 28. So order 29 with flag 3 reports the flag, order 29 with flag 8 the
            // order, and order 31 with flag 3 the order again.
            const bool goodFlag = flag == 1 || flag == 2 || flag == 4 || flag == 8;
            std::int32_t expected = fftStsOk;
            if (order < 0 || order > 30) expected = fftStsBadOrder;
            else if (!goodFlag) expected = fftStsBadFlag;
            else if (order > 28) expected = fftStsBadOrder;
            EXPECT_EQ(expected, L.getSize(order, flag, 0, &s, &i, &w)) << order << " " << flag;
            // A bad order above 30 comes before the pointers; the pointers before the flag.
            const std::int32_t nullStatus = (order < 0 || order > 30) ? fftStsBadOrder : fftStsNullPtr;
            EXPECT_EQ(nullStatus, L.getSize(order, flag, 0, nullptr, &i, &w));
            EXPECT_EQ(nullStatus, L.getSize(order, flag, 0, &s, nullptr, &w));
            EXPECT_EQ(nullStatus, L.getSize(order, flag, 0, &s, &i, nullptr));
        }
    }
    struct Row {
        std::int32_t order, spec, init, work;
    };
    // Orders up to 6 need no work buffer. Above that it takes 16 bytes for each of the N / 2
    // complex points and 64 more: order 7 gives 16 x 64 + 64 = 1088 and order 10 gives 16 x 512 +
    // 64 = 8256.
    for (const Row& r : {Row{0, 200, 0, 0}, Row{5, 200, 0, 0}, Row{6, 768, 0, 0}, Row{7, 2496, 0, 1088},
                         Row{10, 17280, 0, 8256}}) {
        // The sizes may not depend on the scaling flag, so the same row is expected for all four.
        for (std::int32_t flag : kFlags) {
            ASSERT_EQ(fftStsOk, L.getSize(r.order, flag, 7, &s, &i, &w));
            EXPECT_EQ(r.spec, s) << r.order;
            EXPECT_EQ(r.init, i) << r.order;
            EXPECT_EQ(r.work, w) << r.order;
        }
    }
    ASSERT_EQ(fftStsOk, L.getSize(17, 8, 0, &s, &i, &w));
    EXPECT_EQ((1 << 18) + 128, i);
    // The same rule at the top order of this file: 65536 complex points of 16 bytes are 2^20, and
    // 64 are added.
    EXPECT_EQ((1 << 20) + 64, w);
}

// The whole difference in set-up size comes from the split tables. A one-level table takes 16 x
// 32768 = 524288 bytes, a two-level one 16 x 576 = 9216, and with two tables per set-up level 3
// needs 2 x 515072 = 1030144 bytes more.
TEST(Ssse3Levels, OrderSeventeenSplitTablesDifferBetweenLevels) {
    ZEL_REQUIRE_LEVEL(3);
    std::int32_t s2, s3, i2, i3, w2, w3;
    ASSERT_EQ(fftStsOk, fftLevel(2).getSize(17, 8, 0, &s2, &i2, &w2));
    ASSERT_EQ(fftStsOk, fftLevel(3).getSize(17, 8, 0, &s3, &i3, &w3));
    // Level 2 keeps the two-level tables from order 17 on, level 3 only from order 19.
    EXPECT_EQ(2 * ((16 * (1 << 15)) - (16 * (512 + 64))), s3 - s2);
    EXPECT_EQ(i2, i3);
    EXPECT_EQ(w2, w3);
}

// ---------------------------------------------------------------------------------------------
// The set-up builder

TEST_P(Ssse3Level, InitWritesOnlyInsideItsBuffers) {
    const FftLevel L = level();
    for (std::int32_t order = 0; order <= kMaxOrder; ++order) {
        // All 64 misalignments are tried because the header is moved up to the next 64-byte
        // boundary, and the size that getSize reports has to cover that shift in the worst case.
        for (std::size_t offset = 0; offset < 64; ++offset) {
            // Every flag meets every order; every misalignment meets every order.
            const std::int32_t flag = kFlags[offset % 4];
            LevelSpec spec(L, order, flag, offset, 5);
            ASSERT_NE(nullptr, spec.spec());
            EXPECT_TRUE(spec.intact()) << "order " << order << " offset " << offset;
            const auto* header = reinterpret_cast<const std::uint8_t*>(spec.spec());
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(header) % 64);
            EXPECT_EQ(fftSpecId, spec.spec()->id);
            EXPECT_EQ(order, spec.spec()->order);
            EXPECT_EQ(5, spec.spec()->hint);
            // The header records the bare need, without the 64 extra bytes that getSize adds: 1024
            // for order 7 against 1088. The test for small orders also keeps the shift count from
            // going negative at order 0.
            EXPECT_EQ(order <= 6 ? 0u : 16u << (order - 1), spec.spec()->workBytes);
        }
    }
}

TEST_P(Ssse3Level, InitFailuresLeaveTheHeaderInvalid) {
    const FftLevel L = level();
    // One block serves both purposes: the set-up is built at the start and the init buffer is the
    // second half, from 2^19 on.
    std::vector<std::uint8_t> mem(1 << 20);
    // An address that is compared but never followed. It shows whether a failing call wrote to the
    // out pointer.
    FftSpec* const sentinel = reinterpret_cast<FftSpec*>(std::uintptr_t(0x1234));
    FftSpec* out = sentinel;
    EXPECT_EQ(fftStsNullPtr, L.init(nullptr, 3, 8, 0, mem.data(), nullptr));
    // For the same pair of arguments getSize reports the flag, so the two functions do not check
    // in the same order.
    EXPECT_EQ(fftStsBadOrder, L.init(&out, 29, 3, 0, mem.data(), nullptr));  // order before flag
    EXPECT_EQ(fftStsBadOrder, L.init(&out, -1, 8, 0, mem.data(), nullptr));
    EXPECT_EQ(fftStsNullPtr, L.init(&out, 3, 8, 0, nullptr, nullptr));
    EXPECT_EQ(sentinel, out);

    // A valid set-up first, then a refused flag over it.
    ASSERT_EQ(fftStsOk, L.init(&out, 11, 8, 0, mem.data(), mem.data() + (1 << 19)));
    // Keeps the header's address, since out is reset below. Every later set-up in mem puts its
    // header at the same place, so this pointer shows what a failing call left there.
    FftSpec* valid = out;
    out = sentinel;
    EXPECT_EQ(fftStsBadFlag, L.init(&out, 9, 3, 77, mem.data(), nullptr));
    EXPECT_EQ(sentinel, out);
    // The refused call has already stored its order and hint but the id reads 0, so the old set-up
    // cannot pass for a valid one with mixed contents.
    EXPECT_EQ(0u, valid->id);
    EXPECT_EQ(9, valid->order);
    EXPECT_EQ(77, valid->hint);

    // A missing init buffer above order 10: the out pointer stays and the id stays invalid,
    // even though the memory held a valid set-up a moment ago.
    ASSERT_EQ(fftStsOk, L.init(&out, 11, 8, 0, mem.data(), mem.data() + (1 << 19)));
    // Confirms that the id was valid again before the failing call, or the zero found afterwards
    // would prove nothing.
    ASSERT_EQ(fftSpecId, valid->id);
    out = sentinel;
    EXPECT_EQ(fftStsNullPtr, L.init(&out, 11, 4, 0, mem.data(), nullptr));
    EXPECT_EQ(sentinel, out);
    EXPECT_EQ(0u, valid->id);
    std::vector<double> x(2048, 1.0);
    // The data has the 2048 values of order 11, so the cleared id is what gets the call refused.
    EXPECT_EQ(fftStsBadSpec, L.forward(x.data(), x.data(), valid, nullptr));
    // Order 10 needs no init buffer.
    EXPECT_EQ(fftStsOk, L.init(&out, 10, 4, 0, mem.data(), nullptr));
    EXPECT_EQ(fftStsOk, L.init(&out, 5, 1, 0, mem.data(), nullptr));
    EXPECT_EQ(0u, out->workBytes);
}

TEST_P(Ssse3Level, ScalingSwitchesOfTheFlags) {
    const FftLevel L = level();
    // The orders are even, so the square root of N is itself a power of two and the factors are
    // exact: order 12 gives 1/4096 for flags 1 and 2 and 1/64 for flag 4. That is what allows
    // comparing with equality.
    for (std::int32_t order : {0, 6, 12}) {
        const double N = std::ldexp(1.0, order);
        struct Case {
            std::int32_t flag;
            std::uint32_t fwd, inv;
            double factor;
        };
        // Flag 8 switches both scalings off and is expected to store a factor of 0, not 1, so the
        // factor may be used only when one of the switches is set.
        for (const Case& c : {Case{8, 0, 0, 0.0}, Case{1, 1, 0, 1 / N}, Case{2, 0, 1, 1 / N},
                              Case{4, 1, 1, 1 / std::sqrt(N)}}) {
            LevelSpec spec(L, order, c.flag);
            EXPECT_EQ(c.fwd, spec.spec()->scaleForward);
            EXPECT_EQ(c.inv, spec.spec()->scaleInverse);
            EXPECT_EQ(c.factor, spec.spec()->scale);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Transforms

TEST_P(Ssse3Level, AgreesWithTheReferenceAtEveryOrderAndFlag) {
    const FftLevel L = level();
    for (std::int32_t order = 0; order <= kMaxOrder; ++order) {
        const std::int64_t N = std::int64_t(1) << order;
        std::vector<double> x(N), X(N), y(N);
        fillRandom(x.data(), N, 100 + order);
        // The reference is unscaled and costly, so it is computed once per order. The flag's
        // forward factor is applied when comparing.
        const std::vector<CLD> ref = refRealForward(x.data(), N);
        const LD norm = norm2(x.data(), N);
        for (std::int32_t flag : kFlags) {
            LevelSpec spec(L, order, flag);
            LD fwd, inv;
            flagFactors(flag, order, &fwd, &inv);
            ASSERT_EQ(fftStsOk, L.forward(x.data(), X.data(), spec.spec(), spec.work()));
            EXPECT_LT(packedError(X.data(), ref, N, fwd, norm * fwd), accuracyTolerance(order))
                << "order " << order << " flag " << flag;
            ASSERT_EQ(fftStsOk, L.inverse(X.data(), y.data(), spec.spec(), spec.work()));
            // The reference inverse starts from the computed spectrum X rather than the exact one,
            // so errors of the forward transform are not charged to the inverse.
            const std::vector<LD> back = refRealInverse(X.data(), N);
            EXPECT_LT(samplesError(y.data(), back, N, inv, packedNorm(X.data(), N) * inv), accuracyTolerance(order))
                << "order " << order << " flag " << flag;
            // Round trip: N x, x, x, x for the four flags.
            const LD trip = fwd * inv * N;
            // The product of the two factors and N sets what the round trip should return. For
            // order 10, no scaling gives 1024 x, and flag 4 gives 1/32 x 1/32 x 1024 = 1, so x
            // itself.
            LD worst = 0;
            for (std::int64_t i = 0; i < N; ++i) worst = worseError(worst, std::fabs(y[i] - trip * x[i]));
            // The tolerance is doubled because the samples have been through two transforms.
            EXPECT_LT(static_cast<double>(worst / (trip * norm)), 2 * accuracyTolerance(order)) << order << " " << flag;
            EXPECT_TRUE(spec.intact());
        }
    }
}

TEST_P(Ssse3Level, ImpulseAndConstantAreExact) {
    const FftLevel L = level();
    for (std::int32_t order = 0; order <= kMaxOrder; ++order) {
        const std::int64_t N = std::int64_t(1) << order;
        LevelSpec spec(L, order, fftScaleNone);
        std::vector<double> x(N, 1.0), X(N);
        ASSERT_EQ(fftStsOk, L.forward(x.data(), X.data(), spec.spec(), spec.work()));
        EXPECT_EQ(double(N), X[0]) << order;
        // All the energy of a constant lies in bin 0, and the sums that cancel must do so exactly,
        // hence no tolerance.
        for (std::int64_t i = 1; i < N; ++i) ASSERT_EQ(0.0, X[i]) << order << " " << i;
        std::fill(x.begin(), x.end(), 0.0);
        x[0] = 1.0;
        ASSERT_EQ(fftStsOk, L.forward(x.data(), X.data(), spec.spec(), spec.work()));
        // Packed order holds bin 0 and bin N/2 as reals at 0 and 1, then pairs of real and
        // imaginary parts. A flat spectrum of 8 points therefore reads 1 1 1 0 1 0 1 0.
        for (std::int64_t i = 0; i < N; ++i) ASSERT_EQ((i < 2 || i % 2 == 0) ? 1.0 : 0.0, X[i]) << order << " " << i;
    }
}

// The small real routines: factor 1 gives the unscaled bits, 8-byte alignment and in-place
// calls change nothing, order 0 copies NaN payloads and zero signs, orders 0 and 1 are one
// routine in both directions.
TEST_P(Ssse3Level, SmallRealRoutines) {
    const Internals& in = internals();
    for (int dir = 0; dir < 2; ++dir) {
        for (std::int32_t order = 0; order <= 5; ++order) {
            const std::int64_t N = std::int64_t(1) << order;
            std::vector<double> x(N), a(N), b(N);
            fillRandom(x.data(), N, order);
            if (N >= 4) x[1] = x[3];  // equal values make zeros whose sign must agree
            in.small[dir][order](x.data(), a.data());
            in.smallScaled[dir][order](x.data(), b.data(), 1.0);
            EXPECT_TRUE(sameBits(a.data(), b.data(), N)) << dir << " " << order;
            // Placed 8 bytes off and used as both source and destination, so one call covers
            // misalignment and aliasing together.
            GuardedBuffer odd(8 * N, 8);
            std::memcpy(odd.bytes(), x.data(), 8 * N);
            in.small[dir][order](odd.doubles(), odd.doubles());
            EXPECT_TRUE(sameBits(a.data(), odd.doubles(), N)) << dir << " " << order;
            in.smallScaled[dir][order](x.data(), b.data(), 0.25);
            // A tolerance is used here, since the scaled routine is not required to give the bits
            // of the unscaled result times 0.25.
            for (std::int64_t i = 0; i < N; ++i) EXPECT_NEAR(0.25 * a[i], b[i], 1e-15 * N) << dir << " " << order;
        }
        // Compares the addresses, not the results: for orders 0 and 1 both directions have to
        // share one function. With dir 0 the check holds trivially.
        EXPECT_EQ(in.small[0][0], in.small[dir][0]);
        EXPECT_EQ(in.small[0][1], in.small[dir][1]);
    }
    const double specials[] = {-0.0, nanCanary()};
    for (double v : specials) {
        double out = 1.0;
        in.small[0][0](&v, &out);
        // Neither value can be checked with equality, as a NaN differs from itself and -0.0 equals
        // 0.0, so the bits are compared.
        EXPECT_TRUE(sameBits(&v, &out, 1));
    }
}

// In place equals out of place, and src and dst 8, 16 or 24 bytes past a 64-byte boundary
// give the same bits, in both directions, whatever the work buffer's alignment.
TEST_P(Ssse3Level, PlacementDoesNotChangeABit) {
    const FftLevel L = level();
    for (std::int32_t order = 0; order <= kMaxOrder; ++order) {
        const std::int64_t N = std::int64_t(1) << order;
        // Alternates between scaling in both directions and none, so that both kinds of path meet
        // the placements without doubling the run.
        LevelSpec spec(L, order, order % 2 ? fftScaleSqrt : fftScaleNone);
        std::vector<double> x(N), X(N), y(N);
        fillRandom(x.data(), N, order);
        ASSERT_EQ(fftStsOk, L.forward(x.data(), X.data(), spec.spec(), spec.work()));
        ASSERT_EQ(fftStsOk, L.inverse(X.data(), y.data(), spec.spec(), spec.work()));
        for (std::size_t offset : {0, 8, 16, 24}) {
            // The destination lies 8 bytes further on than the source, modulo 32, so the two are
            // never equally aligned: offsets 0, 8, 16, 24 pair with 8, 16, 24, 0.
            GuardedBuffer a(8 * N, offset), b(8 * N, (offset + 8) % 32);
            std::memcpy(a.bytes(), x.data(), 8 * N);
            ASSERT_EQ(fftStsOk, L.forward(a.doubles(), b.doubles(), spec.spec(), nullptr));
            EXPECT_TRUE(sameBits(X.data(), b.doubles(), N)) << order << " " << offset;
            // The four calls form a chain. This one needs the samples in a, so the call before it
            // must have left its source unchanged, and it leaves the spectrum in a for the two
            // inverse calls. The work buffer is passed in some calls and left to the routine in
            // others.
            ASSERT_EQ(fftStsOk, L.forward(a.doubles(), a.doubles(), spec.spec(), spec.work()));
            EXPECT_TRUE(sameBits(X.data(), a.doubles(), N)) << order << " " << offset;
            ASSERT_EQ(fftStsOk, L.inverse(a.doubles(), b.doubles(), spec.spec(), spec.work()));
            EXPECT_TRUE(sameBits(y.data(), b.doubles(), N)) << order << " " << offset;
            ASSERT_EQ(fftStsOk, L.inverse(a.doubles(), a.doubles(), spec.spec(), nullptr));
            EXPECT_TRUE(sameBits(y.data(), a.doubles(), N)) << order << " " << offset;
            EXPECT_TRUE(a.intact() && b.intact());
        }
    }
}

// Order 6 runs the baseline level's 32-point routine and the same split; the two SSSE3 levels
// differ only where level 2 switches to the two-level split tables (order 17).
TEST(Ssse3Levels, BitExactWithTheBaselineAndWithEachOther) {
    ZEL_REQUIRE_LEVEL(3);
    for (std::int32_t order = 0; order <= kMaxOrder; ++order) {
        const std::int64_t N = std::int64_t(1) << order;
        std::vector<double> x(N);
        fillRandom(x.data(), N, 9 + order);
        for (std::int32_t flag : kFlags) {
            std::vector<std::vector<double>> fwd, inv;
            // The results are pushed in this order, so index 0 is the baseline, 1 is level 2 and 2
            // is level 3 in the comparisons below.
            for (std::int32_t level : {0, 2, 3}) {
                const FftLevel L = fftLevel(level);
                LevelSpec spec(L, order, flag);
                std::vector<double> X(N), y(N);
                ASSERT_EQ(fftStsOk, L.forward(x.data(), X.data(), spec.spec(), spec.work()));
                // The inverse gets the raw samples rather than X, so its input is the same at all
                // levels even where their forward results differ.
                ASSERT_EQ(fftStsOk, L.inverse(x.data(), y.data(), spec.spec(), spec.work()));
                fwd.push_back(X);
                inv.push_back(y);
            }
            if (order == 6) {
                EXPECT_EQ(fwd[0], fwd[1]) << order << " " << flag;
                EXPECT_EQ(inv[0], inv[1]) << order << " " << flag;
            }
            // Order 17 is left out because the levels hold different split tables there, and their
            // results may differ in the last bits.
            if (order != 17) {
                EXPECT_EQ(fwd[1], fwd[2]) << order << " " << flag;
                EXPECT_EQ(inv[1], inv[2]) << order << " " << flag;
            }
        }
    }
}

TEST_P(Ssse3Level, WorkBufferAllocatedWhenNoneIsPassed) {
    const FftLevel L = level();
    // Order 9 is above 6, so it needs a work buffer and has to obtain one when none is passed.
    LevelSpec spec(L, 9, fftScaleNone);
    std::vector<double> x(512), X(512), Y(512);
    fillRandom(x.data(), 512, 1);
    ASSERT_EQ(fftStsOk, L.forward(x.data(), X.data(), spec.spec(), spec.work()));
    {
        ScopedAllocationHooks hooks;
        ASSERT_EQ(fftStsOk, L.forward(x.data(), Y.data(), spec.spec(), nullptr));
        // One allocation and one release for the call: the buffer is neither leaked nor kept for
        // the next transform.
        EXPECT_EQ(1, hooks.allocations());
        EXPECT_EQ(1, hooks.releases());
    }
    EXPECT_EQ(X, Y);
    {
        // With this argument the hooks make allocation fail, and the scope ends before anything
        // else runs under them.
        ScopedAllocationHooks hooks(true);
        fillNanCanaries(Y.data(), 512);
        EXPECT_EQ(fftStsNoMemory, L.forward(x.data(), Y.data(), spec.spec(), nullptr));
        EXPECT_EQ(fftStsNoMemory, L.inverse(x.data(), Y.data(), spec.spec(), nullptr));
        // The canaries are all still there, so the buffer is obtained before the destination is
        // touched, in both directions.
        EXPECT_EQ(512, countNanCanaries(Y.data(), 512));
        EXPECT_EQ(0, hooks.releases());
        // Orders without a work buffer never allocate.
        LevelSpec small(L, 6, fftScaleNone);
        // Runs while allocations still fail, so an ok status shows that order 6 does not ask for
        // memory.
        EXPECT_EQ(fftStsOk, L.forward(x.data(), Y.data(), small.spec(), nullptr));
    }
}

TEST_P(Ssse3Level, TransformArgumentChecks) {
    const FftLevel L = level();
    LevelSpec spec(L, 8, fftScaleNone);
    std::vector<double> x(256, 1.0), y(256);
    fillNanCanaries(y.data(), 256);
    EXPECT_EQ(fftStsNullPtr, L.forward(x.data(), y.data(), nullptr, nullptr));
    EXPECT_EQ(fftStsNullPtr, L.forward(nullptr, y.data(), spec.spec(), nullptr));
    EXPECT_EQ(fftStsNullPtr, L.inverse(x.data(), nullptr, spec.spec(), nullptr));
    // A copy of a good header in which the id is the one thing changed, so the refusal can come
    // from nothing else.
    FftSpec broken = *spec.spec();
    broken.id = 8;
    EXPECT_EQ(fftStsBadSpec, L.forward(nullptr, nullptr, &broken, nullptr));  // id before data
    EXPECT_EQ(fftStsBadSpec, L.inverse(x.data(), y.data(), &broken, nullptr));
    EXPECT_EQ(256, countNanCanaries(y.data(), 256));
}

// ---------------------------------------------------------------------------------------------
// The mid-order kernel

TEST_P(Ssse3Level, MidKernelIdentitiesAndBufferUse) {
    const FftLevel L = level();
    const Internals& in = internals();
    // n complex points belong to a real transform of 2 n values, so the tables come from a set-up
    // of order m + 1. The range 6 to 16 thus covers the real orders 7 to 17.
    for (std::int32_t m = 6; m <= 16; ++m) {
        const std::int64_t n = std::int64_t(1) << m;
        LevelSpec spec(L, m + 1, fftScaleNone);
        const FftSpec* s = spec.spec();
        std::vector<double> x(2 * n), X(2 * n), Y(2 * n), conjX(2 * n);
        fillRandom(x.data(), 2 * n, m);
        // Against the reference within 2e-12 per component for inputs in [-1, 1].
        std::vector<CLD> z(n);
        for (std::int64_t i = 0; i < n; ++i) z[i] = CLD(x[2 * i], x[2 * i + 1]);
        const std::vector<CLD> ref = refFft(z, -1);
        // Work area of 16 bytes per point, deliberately 8 bytes off, so the kernel cannot count on
        // its caller to align it.
        GuardedBuffer work(16 * n, 8);
        in.fwdMid(x.data(), X.data(), n, s->twiddles, s->bitReverse, work.doubles());
        LD worst = 0;
        for (std::int64_t k = 0; k < n; ++k)
            worst = worseError(worseError(worst, std::fabs(X[2 * k] - ref[k].real())), std::fabs(X[2 * k + 1] - ref[k].imag()));
        EXPECT_LT(static_cast<double>(worst), 2e-12) << n;
        // Inverse of x is conj(forward(conj x)), bit for bit.
        for (std::int64_t i = 0; i < n; ++i) {
            conjX[2 * i] = x[2 * i];
            // Changing a sign is exact in floating point, so the conjugated path can be compared
            // with the inverse kernel bit for bit. Neither path divides by n.
            conjX[2 * i + 1] = -x[2 * i + 1];
        }
        in.fwdMid(conjX.data(), Y.data(), n, s->twiddles, s->bitReverse, work.doubles());
        for (std::int64_t i = 0; i < n; ++i) Y[2 * i + 1] = -Y[2 * i + 1];
        std::vector<double> inv(2 * n);
        in.invMid(x.data(), inv.data(), n, s->twiddles, s->bitReverse, work.doubles());
        EXPECT_TRUE(sameBits(Y.data(), inv.data(), 2 * n)) << n;
        // Aligned out-of-place dst is the work area: the work buffer is not touched.
        GuardedBuffer canary(16 * n, 0);
        // Fills the whole work buffer with canaries, so that a single stray write lowers the count
        // below 2 n.
        fillNanCanaries(canary.doubles(), 2 * n);
        std::vector<double> out(2 * n);
        in.fwdMid(x.data(), out.data(), n, s->twiddles, s->bitReverse, canary.doubles());
        EXPECT_EQ(2 * n, countNanCanaries(canary.doubles(), 2 * n));
        EXPECT_TRUE(sameBits(X.data(), out.data(), 2 * n));
        // A dst 8 bytes off a 16-byte boundary goes through the work buffer to the same bits.
        GuardedBuffer odd(16 * n, 8);
        in.fwdMid(x.data(), odd.doubles(), n, s->twiddles, s->bitReverse, work.doubles());
        EXPECT_TRUE(sameBits(X.data(), odd.doubles(), 2 * n));
        EXPECT_TRUE(work.intact() && odd.intact());
        // Impulse and constant are exact in both directions.
        for (int dir = 0; dir < 2; ++dir) {
            const MidFn f = dir ? in.invMid : in.fwdMid;
            std::vector<double> imp(2 * n, 0.0), ones(2 * n);
            imp[0] = 1.0;
            // Sets the real parts and leaves the imaginary ones 0, which makes a complex constant
            // of 1.
            for (std::int64_t i = 0; i < n; ++i) ones[2 * i] = 1.0;
            f(imp.data(), out.data(), n, s->twiddles, s->bitReverse, work.doubles());
            for (std::int64_t k = 0; k < n; ++k) ASSERT_TRUE(out[2 * k] == 1.0 && out[2 * k + 1] == 0.0) << n << " " << k;
            f(ones.data(), out.data(), n, s->twiddles, s->bitReverse, work.doubles());
            EXPECT_EQ(double(n), out[0]);
            for (std::int64_t i = 1; i < 2 * n; ++i) ASSERT_EQ(0.0, out[i]) << n << " " << i;
        }
    }
}

// The block kernel of the large orders is the mid kernel on data already in bit-reversed
// order: every layout, placement and direction gives the mid kernel's bits.
TEST_P(Ssse3Level, BlockKernelGivesTheMidKernelBits) {
    const FftLevel L = level();
    const Internals& in = internals();
    const LargeInternals& lg = large();
    for (std::int32_t m = 6; m <= 16; ++m) {
        const std::int64_t n = std::int64_t(1) << m;
        LevelSpec spec(L, m + 1, fftScaleNone);
        const FftSpec* s = spec.spec();
        std::vector<double> x(2 * n), rev(2 * n);
        fillRandom(x.data(), 2 * n, 40 + m);
        for (std::int64_t i = 0; i < n; ++i) {
            // Mirrors the m bits of i: for m = 6, index 1 takes its point from 32. Mirroring twice
            // gives the index back, so it does not matter whether the loop reads or writes at r.
            std::int64_t r = 0;
            for (std::int32_t b = 0; b < m; ++b) r |= ((i >> b) & 1) << (m - 1 - b);
            rev[2 * i] = x[2 * r];
            rev[2 * i + 1] = x[2 * r + 1];
        }
        for (int dir = 0; dir < 2; ++dir) {
            std::vector<double> X(2 * n);
            GuardedBuffer work(16 * n, 8);
            (dir ? in.invMid : in.fwdMid)(x.data(), X.data(), n, s->twiddles, s->bitReverse, work.doubles());
            std::vector<double> split(2 * n);
            // Turns two interleaved points (re0, im0, re1, im1) into the pair-split form (re0,
            // re1, im0, im1), moving values without arithmetic so the bits can still be compared.
            for (std::int64_t k = 0; k < n; k += 2) {
                const double v[4] = {X[2 * k], X[2 * k + 2], X[2 * k + 1], X[2 * k + 3]};
                std::memcpy(&split[2 * k], v, sizeof v);
            }
            for (std::int32_t mode : {1, 0, 2}) {
                // Mode 1 must give interleaved output, modes 0 and 2 the pair-split one. The input
                // is the same in all three.
                const std::vector<double>& expected = mode == 1 ? X : split;
                // Aligned: in place, the work buffer untouched.
                GuardedBuffer block(16 * n, 0), canary(16 * n, 8);
                std::memcpy(block.doubles(), rev.data(), 16 * n);
                fillNanCanaries(canary.doubles(), 2 * n);
                lg.blocks[dir](block.doubles(), n, s->twiddles, canary.doubles(), mode);
                EXPECT_TRUE(sameBits(expected.data(), block.doubles(), 2 * n)) << n << " " << dir << " " << mode;
                EXPECT_EQ(2 * n, countNanCanaries(canary.doubles(), 2 * n));
                // 8 bytes off a 16-byte boundary: through the work buffer, the same bits.
                GuardedBuffer odd(16 * n, 8);
                std::memcpy(odd.doubles(), rev.data(), 16 * n);
                lg.blocks[dir](odd.doubles(), n, s->twiddles, work.doubles(), mode);
                EXPECT_TRUE(sameBits(expected.data(), odd.doubles(), 2 * n)) << n << " " << dir << " " << mode;
                EXPECT_TRUE(block.intact() && odd.intact() && work.intact() && canary.intact());
            }
        }
    }
}

// Panels of the large orders: pair-split points [re k, re k+1, im k, im k+1].
double panelRe(const std::vector<double>& p, std::int64_t k) { return p[2 * (k & ~std::int64_t(1)) + (k & 1)]; }
// Two points share a run of four doubles that starts at twice the even index. Point 5 is in the
// run at 8, with its real part at 9 and its imaginary part at 11.
double panelIm(const std::vector<double>& p, std::int64_t k) { return p[2 * (k & ~std::int64_t(1)) + 2 + (k & 1)]; }
// Uses the same index rule as panelRe and panelIm, so the three have to change together.
void setPanel(std::vector<double>& p, std::int64_t k, double re, double im) {
    p[2 * (k & ~std::int64_t(1)) + (k & 1)] = re;
    p[2 * (k & ~std::int64_t(1)) + 2 + (k & 1)] = im;
}
// A stage table entry for the position pair o, o+1: W^(t e) for both, as cos and -sin.
void putTwiddle(double* row, LD theta0, LD theta1) {
    // One row of four doubles serves two neighbouring positions. The stored sine is negated
    // because the table holds the factors of the forward direction.
    row[0] = static_cast<double>(std::cos(theta0));
    row[1] = static_cast<double>(std::cos(theta1));
    row[2] = static_cast<double>(-std::sin(theta0));
    row[3] = static_cast<double>(-std::sin(theta1));
}

TEST_P(Ssse3Level, RadixStagesOfASingleLeg) {
    const LargeInternals& lg = large();
    const LD pi = 3.141592653589793238462643383279502884L;
    struct Case {
        // An impulse on input leg must come out as powers of the root with number residue. The
        // legs are in bit-reversed order, so leg 1 of a radix-8 stage pairs with residue 4 and leg
        // 4 with residue 1.
        std::int32_t radix, leg, residue;
    };
    for (const Case c : {Case{8, 1, 4}, Case{8, 4, 1}, Case{4, 1, 2}, Case{4, 2, 1}}) {
        for (int dir = 0; dir < 2; ++dir) {
            // Two positions, two groups, unit twiddles.
            const std::int32_t S = 2, G = 2, R = c.radix;
            std::vector<double> panel(2 * G * R * S, 0.0), tw(4 * (R - 1), 0.0);
            // Sets both cosines of a row to 1 and leaves the sines 0, so the stage reduces to its
            // bare butterfly.
            for (std::int32_t t = 0; t < R - 1; ++t) tw[4 * t] = tw[4 * t + 1] = 1.0;
            // Group 1 starts at point R S, and the legs are S points apart. For radix 8 and leg 4
            // the impulse sits at 16 + 8 + 1 = 25, away from the first group and the first
            // position.
            setPanel(panel, R * S + c.leg * S + 1, 1.0, 0.0);  // group 1, position 1
            (R == 8 ? lg.radix8 : lg.radix4)[dir](panel.data(), panel.data(), S, G, tw.data());
            const LD sign = dir ? 1 : -1;
            for (std::int32_t q = 0; q < R; ++q) {
                // For radix 8 with residue 1, output 2 of the forward direction has the angle
                // -pi/2, so it must be 0 in the real part and -1 in the imaginary part.
                const LD a = sign * 2 * pi * c.residue * q / R;
                const std::int64_t k = R * S + q * S + 1;
                EXPECT_NEAR(static_cast<double>(std::cos(a)), panelRe(panel, k), 1e-15) << R << " " << c.leg << " " << q;
                EXPECT_NEAR(static_cast<double>(std::sin(a)), panelIm(panel, k), 1e-15) << R << " " << c.leg << " " << q;
                if (c.residue == R / 2) {
                    // With residue R / 2 the factors are just +1 and -1, which need no rounding,
                    // so the real part has to be exact.
                    EXPECT_EQ(q % 2 ? -1.0 : 1.0, panelRe(panel, k));
                }
            }
            // Every other point stays zero.
            std::int64_t nonzero = 0;
            for (double v : panel) nonzero += v != 0.0;
            // The R outputs of the impulse have two components each. A higher count would mean
            // that it leaked into another group or position.
            EXPECT_LE(nonzero, 2 * R);
        }
    }
}

// The compact last radix-4 stage equals a full radix-4 stage whose second half of positions
// lies P/8 further on.
TEST_P(Ssse3Level, CompactLastStageEqualsAFullStage) {
    const LargeInternals& lg = large();
    const LD pi = 3.141592653589793238462643383279502884L;
    const std::int32_t S = 64;
    const std::int64_t P = 1024;
    // The exponent of each position: o = 8 gives 29, and its partner o = 40 gives 29 + 128 = 157,
    // an eighth of a turn further on for P = 1024.
    auto e = [&](std::int64_t o) { return o < S / 2 ? 3 * o + 5 : 3 * (o - S / 2) + 5 + P / 8; };
    std::vector<double> compact(4 * (S / 2)), full(12 * S);
    // Both tables are made from the same angles, two positions to a row. The full one holds the
    // powers 1 to 3 for all positions, the compact one the powers 1 and 2 for the first half, so
    // the stage has to derive the rest itself.
    for (std::int64_t o = 0; o < S; o += 2) {
        for (std::int32_t t = 1; t <= 3; ++t)
            putTwiddle(&full[6 * o + 4 * (t - 1)], 2 * pi * t * e(o) / P, 2 * pi * t * e(o + 1) / P);
        if (o < S / 2)
            for (std::int32_t t = 1; t <= 2; ++t)
                putTwiddle(&compact[4 * o + 4 * (t - 1)], 2 * pi * t * e(o) / P, 2 * pi * t * e(o + 1) / P);
    }
    for (int dir = 0; dir < 2; ++dir) {
        std::vector<double> one(8 * S), two(16 * S);
        fillRandom(one.data(), 8 * S, 77 + dir);
        // Copies the same 4 S points into both groups of the larger panel, which lets the two
        // groups be checked against each other.
        std::memcpy(two.data(), one.data(), 64 * S);
        std::memcpy(two.data() + 8 * S, one.data(), 64 * S);
        // One group with the compact table against two groups with the full one: the group count
        // is the only argument that tells the routine which form it has been given.
        lg.radix4[dir](one.data(), one.data(), S, 1, compact.data());
        lg.radix4[dir](two.data(), two.data(), S, 2, full.data());
        for (std::int64_t i = 0; i < 8 * S; ++i) {
            // Factors derived from others round differently from stored ones, so a tolerance is
            // needed here. The two groups of the full stage see the same data and factors and must
            // agree exactly.
            ASSERT_NEAR(two[i], one[i], 1e-14) << dir << " " << i;
            ASSERT_EQ(two[i], two[8 * S + i]);
        }
    }
}

TEST_P(Ssse3Level, LargeIndexTableAndSwapList) {
    const LargeInternals& lg = large();
    for (std::int32_t m : {18, 20}) {
        // The table has one entry per value of the m - 10 middle bits: 256 for m = 18 and 1024 for
        // m = 20.
        const std::int64_t B = std::int64_t(1) << (m - 10);
        // Holds the B entries, the 257 entries of the swap list and slack for the rounding up to a
        // 64-byte boundary.
        std::vector<std::uint32_t> table(B + 257 + 64, 0xdeadbeef);
        const std::uint32_t* end = lg.indexTable(m, 5, table.data());
        // It returns the first 64-byte boundary after its B + 257 entries.
        const auto last = reinterpret_cast<std::uintptr_t>(table.data() + B + 257);
        EXPECT_EQ((last + 63) & ~std::uintptr_t(63), reinterpret_cast<std::uintptr_t>(end));
        for (std::int64_t b = 0; b < B; ++b) {
            std::uint32_t r = 0;
            // Mirrors m - 10 bits. For m = 18, entry 1 has r = 128 and must hold 32 x 128 = 4096.
            for (std::int32_t i = 0; i < m - 10; ++i) r |= ((b >> i) & 1) << (m - 11 - i);
            ASSERT_EQ(32 * r, table[b]) << m << " " << b;
        }
        // Of the 256 eight-bit indices 16 are their own mirror image, which leaves 120 pairs to
        // swap, or 240 entries. A 0 ends them, then come the 15 nonzero self-reversed indices and
        // a last 0: 240 + 1 + 15 + 1 = 257. All indices are stored times 4.
        const std::uint32_t* swap = table.data() + B;
        EXPECT_EQ(4u, swap[0]);
        EXPECT_EQ(512u, swap[1]);  // rev8(1) = 128
        EXPECT_EQ(0u, swap[240]);  // after the 120 pairs
        EXPECT_EQ(4u * 24, swap[255]);  // the smallest nonzero self-reversed index, stored last
        EXPECT_EQ(4u * 255, swap[241]);
        EXPECT_EQ(0u, swap[256]);
        // The self-reversed indices run strictly downwards from 255 to 24, so the 0 after them can
        // end the list.
        for (int i = 241; i < 255; ++i) EXPECT_GT(swap[i], swap[i + 1]);
    }
}

TEST_P(Ssse3Level, LargeOrderWorkSizes) {
    const LargeInternals& lg = large();
    const std::int64_t expected[11] = {32768,  65536,  131072, 131072, 131072, 262144,
                                       524288, 1048576, 131072, 131072, 131072};
    for (std::int32_t m = 17; m <= 27; ++m) {
        std::int64_t specBytes = 0, workBytes = 0;
        lg.sizes(m, &specBytes, &workBytes);
        // The need does not grow steadily: it reaches 1048576 bytes at m = 24 and falls back to
        // 131072 at m = 25. A buffer sized for the largest order is therefore too small for some
        // lower ones.
        EXPECT_EQ(expected[m - 17], workBytes) << m;
        // At least the stage twiddles of the outer level and the tile entries.
        EXPECT_GT(specBytes, 8 * (std::int64_t(1) << m)) << m;
    }
}

// The one-level permutation of 2^17 points in groups of 16, in place and copying, and the
// copy's in-order reading form of up to 2^16 points.
TEST_P(Ssse3Level, GroupBitReversal) {
    const LargeInternals& lg = large();
    for (std::int32_t m : {16, 17}) {
        const std::int64_t M = std::int64_t(1) << m;
        std::vector<std::uint32_t> table((M / 4) + 64);
        lg.bitrevTable(m, table.data());
        std::vector<double> src(2 * M), copy(2 * M), inPlace(2 * M);
        // Each point carries its own index, negated in the imaginary part, so a misplaced point or
        // a mix of two halves shows in the value itself.
        for (std::int64_t i = 0; i < M; ++i) src[2 * i] = static_cast<double>(i), src[2 * i + 1] = -static_cast<double>(i);
        inPlace = src;
        lg.bitrevCopy(src.data(), copy.data(), M, table.data());
        lg.bitrevInPlace(inPlace.data(), M, table.data());
        // Mismatches are counted and checked once, so a broken permutation gives one failure
        // instead of up to 2^17.
        std::int64_t wrong = 0;
        for (std::int64_t i = 0; i < M; ++i) {
            std::int64_t r = 0;
            for (std::int32_t b = 0; b < m; ++b) r |= ((i >> b) & 1) << (m - 1 - b);
            // The point from place i must arrive at its mirrored place r. The copying and the
            // in-place form are held to the same rule, though they share one table.
            wrong += copy[2 * r] != static_cast<double>(i) || copy[2 * r + 1] != -static_cast<double>(i);
            wrong += inPlace[2 * r] != static_cast<double>(i) || inPlace[2 * r + 1] != -static_cast<double>(i);
        }
        EXPECT_EQ(0, wrong) << m;
    }
}

TEST(Ssse3Levels, CopyBytesStatuses) {
    for (auto copy : {&fft_ssse3::fftCopyBytes, &fft_sse41::fftCopyBytes}) {
        const char src[5] = "abcd";
        char dst[5] = "----";
        EXPECT_EQ(fftStsNullPtr, copy(nullptr, dst, 4));
        EXPECT_EQ(fftStsNullPtr, copy(src, nullptr, 4));
        EXPECT_EQ(fftStsBadLength, copy(src, dst, 0));
        EXPECT_EQ(fftStsBadLength, copy(src, dst, -1));
        // Checked after the four refused calls, so none of them may have copied a byte.
        EXPECT_STREQ("----", dst);
        EXPECT_EQ(fftStsOk, copy(src, dst, 3));
        // Three bytes are copied and the fourth stays, along with the terminator that makes this
        // comparison possible.
        EXPECT_STREQ("abc-", dst);
    }
}

TEST_P(Ssse3Level, TileBitReversalAndPanels) {
    const LargeInternals& lg = large();
    std::vector<std::uint32_t> swap(257 + 16);
    // A tile of 1024 points has 10 index bits, yet the list has the same 257 entries as the one
    // inside the large index table.
    lg.swapList(10, swap.data());
    std::vector<double> tile(2048);
    for (std::int64_t p = 0; p < 1024; ++p) tile[2 * p] = static_cast<double>(p), tile[2 * p + 1] = -static_cast<double>(p);
    lg.bitrevTile(tile.data(), 1024, swap.data());
    for (std::int64_t p = 0; p < 1024; ++p) {
        std::int64_t r = 0;
        // Mirrors 10 bits, so point 1 has to arrive at 512.
        for (int b = 0; b < 10; ++b) r |= ((p >> b) & 1) << (9 - b);
        ASSERT_EQ(static_cast<double>(p), tile[2 * r]) << p;
        ASSERT_EQ(-static_cast<double>(p), tile[2 * r + 1]) << p;
    }
    // Gather 3 rows of 4 points 8 points apart, scatter them back as they are and interleaved.
    std::vector<double> data(2 * 24), panel(2 * 12), back(2 * 24, 0.0), inter(2 * 24, 0.0);
    fillRandom(data.data(), 48, 5);
    lg.gather(data.data(), panel.data(), 8, 3, 4);
    // The stride counts points, so row r starts at double 16 r in the data, while in the panel the
    // rows follow each other directly, 8 doubles apart.
    for (std::int64_t r = 0; r < 3; ++r)
        for (std::int64_t i = 0; i < 8; ++i) ASSERT_EQ(data[16 * r + i], panel[8 * r + i]);
    // The last argument chooses the output form: 0 copies the panel as it is, 1 turns pair-split
    // runs into interleaved points.
    lg.scatter(back.data(), panel.data(), 8, 3, 4, 0);
    lg.scatter(inter.data(), panel.data(), 8, 3, 4, 1);
    for (std::int64_t r = 0; r < 3; ++r) {
        for (std::int64_t i = 0; i < 8; ++i) ASSERT_EQ(data[16 * r + i], back[16 * r + i]);
        for (std::int64_t k = 0; k < 4; ++k) {
            // Pair-split [re0, re1, im0, im1] becomes (re0, im0), (re1, im1).
            const double* run = &panel[8 * r + 4 * (k / 2)];
            ASSERT_EQ(run[k % 2], inter[16 * r + 2 * k]);
            ASSERT_EQ(run[2 + k % 2], inter[16 * r + 2 * k + 1]);
        }
        // Doubles 8 to 15 of each row lie between the 4 points taken and the next row, so
        // scattering must leave their initial zeros.
        for (std::int64_t i = 8; i < 16; ++i) ASSERT_EQ(0.0, back[16 * r + i] + inter[16 * r + i]);
    }
}

TEST_P(Ssse3Level, StageTwiddleStreams) {
    const LargeInternals& lg = large();
    struct Case {
        std::int32_t level, m, k;
        std::int64_t panels, panelBytes;
    };
    const LD pi = 3.141592653589793238462643383279502884L;
    // The expected length is panels times panel bytes: 128 x 7936 = 1015808 for m = 17, which is
    // within the limit of 8 M = 1048576 checked below.
    for (const Case c : {Case{3, 17, 6, 128, 7936}, Case{2, 17, 6, 128, 7936}, Case{3, 19, 8, 64, 65024},
                         Case{2, 20, 7, 512, 16128}, Case{2, 19, 6, 512, 7936}}) {
        if (c.level != GetParam()) continue;
        const std::int64_t M = std::int64_t(1) << c.m;
        std::vector<double> sine((2 * M) / 4 + 1 + 8);
        // The sine table belongs to the real transform of 2 M values and spans a quarter of a turn
        // with both ends, hence one entry more than 2 M / 4.
        lg.quarterSine(c.m + 1, sine.data());
        std::vector<double> stream(M + 8, 7.0);
        const std::int64_t bytes = lg.stageTwiddles(c.m, sine.data(), c.m + 1, stream.data());
        EXPECT_EQ(c.panels * c.panelBytes, bytes) << c.m;
        EXPECT_LE(bytes, 8 * M);
        // The first double after the reported length still holds the 7 it was filled with, so the
        // routine wrote no further there than it says.
        EXPECT_EQ(7.0, stream[bytes / 8]);
        // The first entries: position 0 has e = 0, position 1 has e = 1 over P = Msub R.
        const std::int32_t firstRadix = c.k == 6 ? 4 : 8;
        // The length of the first stage's transform: for m = 17 and k = 6 it is 2048 x 4 = 8192.
        const LD P = static_cast<LD>(M >> c.k) * firstRadix;
        for (std::int32_t t = 1; t < firstRadix; ++t) {
            const double* row = &stream[4 * (t - 1)];
            EXPECT_EQ(1.0, row[0]);
            EXPECT_EQ(0.0, row[2]);
            EXPECT_NEAR(static_cast<double>(std::cos(2 * pi * t / P)), row[1], 1e-16);
            EXPECT_NEAR(static_cast<double>(-std::sin(2 * pi * t / P)), row[3], 1e-16);
        }
    }
}

TEST_P(Ssse3Level, IndexAndTwiddleTables) {
    const FftLevel L = level();
    for (std::int32_t m = 6; m <= 16; ++m) {
        LevelSpec spec(L, m + 1, fftScaleNone);
        const std::uint32_t* t = spec.spec()->bitReverse;
        // The kernel's first pass takes four points at once, so two index bits drop out and m = 6
        // leaves 4 bits. Entry 1 is then 2 x 8 = 16.
        const std::int32_t bits = m - 2;
        for (std::uint32_t j = 0; j < (1u << bits); ++j) {
            std::uint32_t r = 0;
            for (std::int32_t b = 0; b < bits; ++b) r |= ((j >> b) & 1u) << (bits - 1 - b);
            ASSERT_EQ(2 * r, t[j]) << m << " " << j;
        }
        // A 0 closes the table and must be counted when working out where the twiddles start.
        EXPECT_EQ(0u, t[1u << bits]);
        // The index table ends where the twiddles begin, at the next 64-byte boundary.
        const auto end = reinterpret_cast<std::uintptr_t>(t + (1u << bits) + 1);
        EXPECT_EQ((end + 63) & ~std::uintptr_t(63), reinterpret_cast<std::uintptr_t>(spec.spec()->twiddles));
    }
    // m = 10: after the radix-4 first pass, stages of 4 x 7, 32 x 3 and 128 x 7 twiddles, the
    // last row of each pair entry holding W^(7 j) of the 1024-point stage.
    LevelSpec spec(L, 11, fftScaleNone);
    const double* tw = spec.spec()->twiddles;
    // Skips the first two stages. A pair of positions takes 7 rows in a radix-8 stage and 3 in a
    // radix-4 one, so 2 x 7 + 16 x 3 = 62 rows of 4 doubles, or 248 doubles, lie before the last
    // stage.
    const double* last = tw + 4 * (2 * 7 + 16 * 3);
    for (std::int64_t j = 0; j < 128; j += 2) {
        // Seven rows of 4 doubles make 28 per pair of positions, and the seventh starts at 24.
        const double* row = last + (j / 2) * 28 + 24;
        for (int lane = 0; lane < 2; ++lane) {
            const CLD w = unitRoot(7 * (j + lane), 1024, -1);
            EXPECT_NEAR(static_cast<double>(w.real()), row[lane], 4e-16);
            EXPECT_NEAR(static_cast<double>(w.imag()), row[2 + lane], 4e-16);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Spectrum products

void modelMulPacked(const double* a, const double* b, double* dst, std::int32_t n) {
    // The first value is real at any length, and an even length has a second real one. So n = 2
    // has no complex pair at all, and n = 7 has one real value and three pairs.
    dst[0] = a[0] * b[0];
    std::int32_t i = 1;
    if (n % 2 == 0) {
        dst[1] = a[1] * b[1];
        i = 2;
    }
    for (; i + 1 < n; i += 2) {
        const double re = a[i] * b[i] - a[i + 1] * b[i + 1];
        const double im = a[i + 1] * b[i] + a[i] * b[i + 1];
        dst[i] = re;
        dst[i + 1] = im;
    }
}

void modelAddProduct(const double* a, const double* b, double* acc, std::int32_t count) {
    for (std::int32_t k = 0; k < count; ++k) {
        const double* p = a + 2 * k;
        const double* q = b + 2 * k;
        // Each product is rounded into the accumulator in turn, unlike level 4, which forms the
        // product first. With acc 2^53 and both products 1, this gives 2^53 - 1, while product
        // first would give 2^53.
        acc[2 * k] = (acc[2 * k] + p[0] * q[0]) - p[1] * q[1];
        acc[2 * k + 1] = (acc[2 * k + 1] + p[1] * q[0]) + p[0] * q[1];
    }
}

TEST_P(Ssse3Level, ProductsMatchTheScalarModel) {
    const FftLevel L = level();
    for (std::int32_t count = 1; count <= 20; ++count) {
        // Offsets 0 and 8 of each array: every alignment case of the loops.
        for (int mask = 0; mask < 8; ++mask) {
            const std::size_t bytes = 8 * static_cast<std::size_t>(2 * count + 2);
            // The three bits of mask move a, b and d by 8 bytes independently, which covers all
            // eight combinations of 16-byte alignment.
            GuardedBuffer a(bytes, mask & 1 ? 8 : 0), b(bytes, mask & 2 ? 8 : 0), d(bytes, mask & 4 ? 8 : 0);
            const std::int32_t n = 2 * count + (mask % 2);  // even and odd packed lengths
            fillRandom(a.doubles(), 2 * count + 2, count);
            fillRandom(b.doubles(), 2 * count + 2, count + 100);
            // The expected array starts as canaries too, so comparing its full length also checks
            // that the values behind n were left alone.
            std::vector<double> expect(2 * count + 2, nanCanary());
            modelMulPacked(a.doubles(), b.doubles(), expect.data(), n);
            fillNanCanaries(d.doubles(), 2 * count + 2);
            ASSERT_EQ(fftStsOk, L.mulPacked(a.doubles(), b.doubles(), d.doubles(), n));
            EXPECT_TRUE(sameBits(expect.data(), d.doubles(), 2 * count + 2)) << count << " " << mask;
            // Aliased: dst equal to b, to a, to both.
            std::vector<double> a0(a.doubles(), a.doubles() + n), b0(b.doubles(), b.doubles() + n);
            ASSERT_EQ(fftStsOk, L.mulPacked(a.doubles(), b.doubles(), b.doubles(), n));
            EXPECT_TRUE(sameBits(expect.data(), b.doubles(), n));
            // Puts b back after it served as destination, because the calls that follow read it
            // again. The same is done for a further down.
            std::memcpy(b.doubles(), b0.data(), 8 * n);
            ASSERT_EQ(fftStsOk, L.mulPacked(a.doubles(), b.doubles(), a.doubles(), n));
            EXPECT_TRUE(sameBits(expect.data(), a.doubles(), n));
            std::memcpy(a.doubles(), a0.data(), 8 * n);
            std::vector<double> square(n);
            modelMulPacked(a0.data(), a0.data(), square.data(), n);
            ASSERT_EQ(fftStsOk, L.mulPacked(a.doubles(), a.doubles(), a.doubles(), n));
            EXPECT_TRUE(sameBits(square.data(), a.doubles(), n));
            std::memcpy(a.doubles(), a0.data(), 8 * n);

            // Accumulate: exactly count complex values change.
            fillRandom(d.doubles(), 2 * count, count + 7);
            // One complex canary right behind the accumulator's last value. The copy made next
            // includes it, so the comparison covers it as well.
            d.doubles()[2 * count] = d.doubles()[2 * count + 1] = nanCanary();
            std::vector<double> acc(d.doubles(), d.doubles() + 2 * count + 2);
            modelAddProduct(a.doubles(), b.doubles(), acc.data(), count);
            ASSERT_EQ(fftStsOk, L.addProduct(a.doubles(), b.doubles(), d.doubles(), count));
            EXPECT_TRUE(sameBits(acc.data(), d.doubles(), 2 * count + 2)) << count << " " << mask;
            EXPECT_TRUE(a.intact() && b.intact() && d.intact());
        }
    }
}

TEST_P(Ssse3Level, ProductErrorsWriteNothing) {
    const FftLevel L = level();
    std::vector<double> a(8, 2.0), b(8, 3.0), d(8);
    fillNanCanaries(d.data(), 8);
    EXPECT_EQ(fftStsNullPtr, L.mulPacked(nullptr, b.data(), d.data(), 8));
    EXPECT_EQ(fftStsNullPtr, L.mulPacked(a.data(), nullptr, d.data(), 8));
    EXPECT_EQ(fftStsNullPtr, L.mulPacked(a.data(), b.data(), nullptr, 0));  // pointers before length
    EXPECT_EQ(fftStsBadLength, L.mulPacked(a.data(), b.data(), d.data(), 0));
    EXPECT_EQ(fftStsBadLength, L.mulPacked(a.data(), b.data(), d.data(), -3));
    EXPECT_EQ(fftStsNullPtr, L.mulPacked(nullptr, d.data(), d.data(), 8));  // diverted in place
    EXPECT_EQ(fftStsNullPtr, L.addProduct(a.data(), b.data(), nullptr, 4));
    // The length is bad as well, but the null pointer is reported first, as with mulPacked.
    EXPECT_EQ(fftStsNullPtr, L.addProduct(nullptr, b.data(), d.data(), 0));
    EXPECT_EQ(fftStsBadLength, L.addProduct(a.data(), b.data(), d.data(), 0));
    // One check for all the calls above: d was a destination or a source in them and must still
    // hold its eight canaries.
    EXPECT_EQ(8, countNanCanaries(d.data(), 8));
}

// ---------------------------------------------------------------------------------------------
// Vector helpers

TEST_P(Ssse3Level, StreamingZeroFillWritesExactlyTheBytesAsked) {
    const Internals& in = internals();
    FakeCpu intel("GenuineIntel", 2);
    intel.setLeaf2({0x43, 0x2c, 0x0b});  // a 512 KiB second-level cache among others
    FakeCpu amd("AuthenticAMD", 2);
    amd.setLeaf2({0x43});
    for (const FakeCpu* cpu : {&intel, &amd}) {
        ScopedCpu scoped(*cpu);
        for (std::int32_t count : {1, 7, 15, 16, 17, 100, 524288, 524289, 600001, 1 << 20}) {
            // The start is first brought to a 16-byte boundary, and only the remainder is held
            // against 512 KiB. At offset 3 that takes 13 bytes, so 524289 bytes leave 524276 and
            // no cache query is expected, while at offset 0 the same length gives one.
            for (std::size_t offset : {0, 3, 8, 13}) {
                GuardedBuffer buffer(static_cast<std::size_t>(count), offset);
                std::memset(buffer.bytes(), 0x5a, buffer.size());
                // Reset before each fill, so the count read below belongs to this call alone.
                cpu->queries = 0;
                ASSERT_EQ(fftStsOk, in.zeroBytes(buffer.bytes(), count));
                bool zero = true;
                for (std::int32_t i = 0; i < count; ++i) zero = zero && buffer.bytes()[i] == 0;
                EXPECT_TRUE(zero) << count << " " << offset;
                EXPECT_TRUE(buffer.intact()) << count << " " << offset;
                // Only blocks past 512 KiB ask for the cache, and they ask every time.
                EXPECT_EQ(count - static_cast<std::int32_t>((16 - offset % 16) % 16) > 524288, cpu->queries > 0) << count;
            }
        }
    }
    std::uint8_t byte = 1;
    EXPECT_EQ(fftStsNullPtr, in.zeroBytes(nullptr, 4));
    EXPECT_EQ(fftStsBadLength, in.zeroBytes(&byte, 0));
    EXPECT_EQ(1, byte);
}

TEST_P(Ssse3Level, ScaleBufferFactorsAndAlignments) {
    const Internals& in = internals();
    for (std::int32_t count = 1; count <= 9; ++count) {
        for (std::size_t offset : {0, 8}) {
            GuardedBuffer buffer(8 * static_cast<std::size_t>(count), offset);
            fillRandom(buffer.doubles(), count, count);
            std::vector<double> expect(buffer.doubles(), buffer.doubles() + count);
            for (double& v : expect) v *= 0.375;
            ASSERT_EQ(fftStsOk, in.scaleBuffer(buffer.doubles(), count, 0.375));
            EXPECT_TRUE(sameBits(expect.data(), buffer.doubles(), count));
            buffer.doubles()[0] = std::nan("");
            // Keeps the NaN as it is stored, since a factor of 1 must leave its bits alone.
            const double keep = buffer.doubles()[0];
            ASSERT_EQ(fftStsOk, in.scaleBuffer(buffer.doubles(), count, 1.0));
            EXPECT_TRUE(sameBits(&keep, buffer.doubles(), 1));
            // For count 1 this overwrites the NaN. For longer runs both specials are present, and
            // a zero factor must still give zeros where a multiplication would give NaN.
            buffer.doubles()[count - 1] = INFINITY;
            ASSERT_EQ(fftStsOk, in.scaleBuffer(buffer.doubles(), count, 0.0));
            for (std::int32_t i = 0; i < count; ++i) EXPECT_EQ(0.0, buffer.doubles()[i]);
            EXPECT_TRUE(buffer.intact());
        }
    }
    double v = 1;
    EXPECT_EQ(fftStsNullPtr, in.scaleBuffer(nullptr, 1, 2.0));
    EXPECT_EQ(fftStsBadLength, in.scaleBuffer(&v, 0, 2.0));
}

// Runs each parameterised test for levels 2 and 3. A further level would first need rows in both
// tables of internal routines, which the fixture indexes by level minus 2.
INSTANTIATE_TEST_SUITE_P(Levels, Ssse3Level, ::testing::ValuesIn(kLevels), levelName);

}  // namespace
}  // namespace zel::fft_test
