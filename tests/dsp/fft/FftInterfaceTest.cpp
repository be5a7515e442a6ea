// Buffer sizes, statuses and the FftSpec header of the FFT interface.

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/Fft.h"
#include "tests/dsp/fft/FftTestUtil.h"

namespace zel::fft_test {
namespace {


// Rounds a byte count up to the next multiple of 64 and leaves exact multiples alone: 0 stays 0,
// 1040 becomes 1088. Expects x >= 0.
std::int64_t a64(std::int64_t x) { return (x + 63) / 64 * 64; }

// One expected result of fftGetSize: the transform has 2^order real points, and the other three
// fields are byte counts.
struct Sizes {
    std::int32_t order;
    std::int32_t spec, init, work;
};

// The reference rows of the interface.
constexpr Sizes kReferenceSizes[] = {
    {0, 200, 0, 0},           {5, 200, 0, 0},
    {6, 768, 0, 0},           {7, 2496, 0, 1088},
    {10, 17280, 0, 8256},     {11, 34176, 4224, 16448},
    {15, 541056, 65664, 262208}, {16, 852352, 131200, 32832},
    {18, 1331584, 524416, 131136}, {20, 4363136, 2097280, 131136},
    {24, 67694976, 33554560, 262208}, {28, 1082413440, 536871040, 262208},
};

TEST(FftGetSize, MatchesReferenceRowsForEveryFlag) {
    for (const Sizes& row : kReferenceSizes) {
        for (std::int32_t flag : kFlags) {
            // Starts at -1 because many expected sizes are 0; an output that was never written
            // would otherwise pass for a correct zero.
            std::int32_t spec = -1, init = -1, work = -1;
            ASSERT_EQ(fftStsOk, fftGetSize(row.order, flag, 0, &spec, &init, &work));
            EXPECT_EQ(row.spec, spec) << "order " << row.order;
            EXPECT_EQ(row.init, init) << "order " << row.order;
            EXPECT_EQ(row.work, work) << "order " << row.order;
        }
    }
}

// Independent statement of the size rules, checked for every order, flag and a few hints.
TEST(FftGetSize, FollowsTheSizeRulesForEveryOrder) {
    // F is the number of bits split off a complex transform of 2^m points, and G is the exponent
    // of the work area that split needs. Both are indexed by m - 15, so the 13 entries cover
    // orders 16 to 28, where m starts at order - 1.
    const int F[] = {4, 4, 4, 4, 6, 6, 8, 8, 8, 8, 8, 8, 8};      // m = 15 .. 27
    const int G[] = {8, 10, 10, 10, 13, 13, 14, 14, 14, 14, 14, 14, 14};
    for (std::int32_t order = 0; order <= 28; ++order) {
        const std::int64_t N = std::int64_t(1) << order, M = N / 2;
        std::int64_t spec, init, work;
        if (order <= 5) {
            spec = 200, init = work = 0;
        } else {
            // C adds up the bytes of the bit-reversal and twiddle tables. It stays 0 at order 6,
            // where the spec is just the header allowance and two split tables: 256 + 2 * 256 =
            // 768.
            std::int64_t C = 0;
            work = 0;
            if (order >= 7 && order <= 15) {
                // Order 7 has M = 64, so C = a64(1040) + a64(68) = 1088 + 128 = 1216 and work =
                // 1024 + 64 = 1088. With T = 512 the spec comes to 1216 + 1024 + 256 = 2496, the
                // value in the reference row.
                C = a64(16 * M + 16) + a64(M + 4);
                work = a64(16 * M) + 64;
            } else if (order >= 16) {
                std::int64_t w = 0;
                int m = order - 1;
                // Splits m until the remainder r is at most 14. Order 16 needs one pass (15 = 4 +
                // 11). Order 24 needs two: 23 = 8 + 15, and then 15 = 4 + 11. Table bytes add up
                // over the passes, while the work area is the maximum of any pass, not the sum.
                while (true) {
                    const int f = F[m - 15], r = m - f;
                    C += 16 * (std::int64_t(1) << (m - 1));
                    w = std::max(w, 16 * (std::int64_t(1) << G[m - 15]));
                    if (r <= 14) {
                        C += a64(16 * (std::int64_t(1) << r) + 16);
                        w = std::max(w, a64(16 * (std::int64_t(1) << r)));
                        break;
                    }
                    m = r;
                }
                // From order 20 on, a bit-reversal table with one byte per complex point gives way
                // to a much smaller one: 4 * 128 + 4160 = 4672 bytes at order 20, against
                // a64(524292) = 524352 by the other formula.
                if (order - 1 < 19) {
                    C += a64(M + 4);
                } else {
                    C += 4 * (std::int64_t(1) << (order - 13)) + 4160;
                    w = std::max<std::int64_t>(w, 131072);
                }
                work = w + 64;
            }
            // T is the size of one split table, and the spec holds two, for forward and inverse.
            // At order 18 the formula changes, so T drops from 524288 bytes at order 17 to 2048 +
            // 8192 = 10240.
            const std::int64_t T = order < 18 ? a64(4 * N) : a64(N / 128 + 8192);
            spec = C + 2 * T + 256;
            init = order > 10 ? a64(2 * N + 8) + 64 : 0;
        }
        // Neither the flag nor the hint enters the formulas above, so every combination must
        // report the same three sizes.
        for (std::int32_t flag : kFlags) {
            for (std::int32_t hint : {0, 1, 2}) {
                std::int32_t s, i, w;
                ASSERT_EQ(fftStsOk, fftGetSize(order, flag, hint, &s, &i, &w));
                EXPECT_EQ(spec, s) << "order " << order;
                EXPECT_EQ(init, i) << "order " << order;
                EXPECT_EQ(work, w) << "order " << order;
            }
        }
    }
}

TEST(FftGetSize, ChecksArgumentsInOrder) {
    std::int32_t s, i, w;
    struct Case {
        std::int32_t order, flag;
        bool nullOut;
        std::int32_t status;
    };
    // The rows pin down which error wins when several apply. Orders below 0 or above 30 are
    // reported first, then a null output, then a bad flag, and last the orders 29 and 30. So order
    // 29 yields three different statuses depending on what else is wrong.
    const Case cases[] = {
        {31, 8, false, fftStsBadOrder}, {31, 8, true, fftStsBadOrder},
        {-1, 8, true, fftStsBadOrder},  {29, 8, true, fftStsNullPtr},
        {30, 3, true, fftStsNullPtr},   {29, 3, false, fftStsBadFlag},
        {29, 8, false, fftStsBadOrder}, {30, 8, false, fftStsBadOrder},
        {10, 0, false, fftStsBadFlag},  {10, 16, false, fftStsBadFlag},
        {10, 3, false, fftStsBadFlag},  {28, 2, false, fftStsOk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, fftGetSize(c.order, c.flag, 0, c.nullOut ? nullptr : &s, &i, &w))
            << "order " << c.order << " flag " << c.flag;
    }
    // The table only nulls the first output pointer; these two calls cover the other two.
    EXPECT_EQ(fftStsNullPtr, fftGetSize(3, 8, 0, &s, nullptr, &w));
    EXPECT_EQ(fftStsNullPtr, fftGetSize(3, 8, 0, &s, &i, nullptr));
}

TEST(FftInit, FillsTheHeaderPerFlag) {
    struct Case {
        std::int32_t flag;
        std::uint32_t fwd, inv;
    };
    // The last two columns are the expected scaleForward and scaleInverse switches; fftScaleSqrt
    // sets both, so each direction applies 1/sqrt(N).
    const Case cases[] = {{fftScaleNone, 0, 0}, {fftScaleForward, 1, 0}, {fftScaleInverse, 0, 1},
                          {fftScaleSqrt, 1, 1}};
    for (std::int32_t order : {0, 3, 6, 7, 11, 16}) {
        for (const Case& c : cases) {
            SpecHolder holder(order, c.flag, 5);
            const FftSpec* spec = holder.spec();
            ASSERT_NE(nullptr, spec);
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(spec) % 64);
            EXPECT_EQ(fftSpecId, spec->id);
            EXPECT_EQ(order, spec->order);
            EXPECT_EQ(5, spec->hint);
            EXPECT_EQ(c.fwd, spec->scaleForward);
            EXPECT_EQ(c.inv, spec->scaleInverse);
            const double N = std::ldexp(1.0, order);
            // The stored factor is 0.0 when nothing is scaled, not 1.0. The comparison is exact,
            // so fftInit has to arrive at the same double as these expressions.
            const double scale = c.flag == fftScaleNone ? 0.0 : c.flag == fftScaleSqrt ? 1.0 / std::sqrt(N) : 1.0 / N;
            EXPECT_EQ(scale, spec->scale);
            EXPECT_EQ(order <= 6, spec->workBytes == 0u);
        }
    }
}

// Every table starts on a 64-byte boundary, in the declared order, inside the FftSpec buffer.
TEST(FftInit, TablesLieInsideTheSpecBuffer) {
    for (std::int32_t order = 0; order <= 22; ++order) {
        SpecHolder holder(order, fftScaleNone);
        const FftSpec* spec = holder.spec();
        const auto begin = reinterpret_cast<std::uintptr_t>(holder.specBuffer());
        const auto end = begin + static_cast<std::uintptr_t>(holder.specBytes());
        const std::int64_t N = std::int64_t(1) << order;
        std::vector<const void*> tables;
        if (order >= 7) tables.push_back(spec->bitReverse);
        if (order >= 7) tables.push_back(spec->twiddles);
        // Runs from index 2 down to 0 because the tables for higher indices come first in memory;
        // the order of the pushes is the layout being checked.
        for (int level = 2; level >= 0; --level)
            if (spec->columnTwiddles[level]) tables.push_back(spec->columnTwiddles[level]);
        if (order >= 6) {
            tables.push_back(spec->splitForward);
            tables.push_back(spec->splitInverse);
        } else {
            EXPECT_EQ(nullptr, spec->splitForward);
        }
        EXPECT_EQ(order >= 16, spec->columnTwiddles[0] != nullptr) << order;
        EXPECT_EQ(order >= 24, spec->columnTwiddles[1] != nullptr) << order;
        EXPECT_EQ(nullptr, spec->columnTwiddles[2]);
        // The first table may not begin before the end of the header. After that, previous holds
        // the start of the table last visited.
        std::uintptr_t previous = reinterpret_cast<std::uintptr_t>(spec) + sizeof(FftSpec);
        for (const void* t : tables) {
            const auto p = reinterpret_cast<std::uintptr_t>(t);
            EXPECT_EQ(0u, p % 64) << "order " << order;
            EXPECT_GE(p, previous) << "order " << order;
            previous = p;
        }
        if (order >= 6) {
            // previous now holds the start of splitInverse, the last table, so adding its size T
            // checks the end of the whole layout against the buffer.
            const std::int64_t T = order < 18 ? 4 * N : N / 128 + 8192;
            EXPECT_LE(previous + static_cast<std::uintptr_t>(T), end) << "order " << order;
        }
    }
}

TEST(FftInit, RejectsBadArgumentsAndLeavesSpecUnusable) {
    std::int32_t specBytes, initBytes, workBytes;
    ASSERT_EQ(fftStsOk, fftGetSize(11, fftScaleNone, 0, &specBytes, &initBytes, &workBytes));
    std::vector<std::uint8_t> specBuf(specBytes), initBuf(initBytes);
    // A non-null address that is never dereferenced. If spec still equals it after a failed call,
    // that call did not write the output pointer.
    FftSpec* sentinel = reinterpret_cast<FftSpec*>(&specBytes);
    FftSpec* spec = sentinel;

    EXPECT_EQ(fftStsNullPtr, fftInit(nullptr, 11, fftScaleNone, 0, specBuf.data(), initBuf.data()));
    EXPECT_EQ(fftStsBadOrder, fftInit(&spec, 29, fftScaleNone, 0, specBuf.data(), initBuf.data()));
    EXPECT_EQ(fftStsBadOrder, fftInit(&spec, -1, fftScaleNone, 0, specBuf.data(), initBuf.data()));
    EXPECT_EQ(fftStsNullPtr, fftInit(&spec, 11, fftScaleNone, 0, nullptr, initBuf.data()));
    EXPECT_EQ(sentinel, spec);

    // A valid spec in the buffer, then a failed re-initialisation over it: the failure leaves
    // the header unusable, so the old spec pointer is rejected instead of used half-built.
    ASSERT_EQ(fftStsOk, fftInit(&spec, 11, fftScaleNone, 0, specBuf.data(), initBuf.data()));
    FftSpec* valid = spec;
    std::vector<double> x(2048, 1.0), y(2048);
    EXPECT_EQ(fftStsOk, fftForward(x.data(), y.data(), valid, nullptr));

    // Flag 3 is rejected only after the old header has been invalidated: id becomes 0, while the
    // caller's spec pointer keeps its value.
    EXPECT_EQ(fftStsBadFlag, fftInit(&spec, 11, 3, 0, specBuf.data(), initBuf.data()));
    EXPECT_EQ(valid, spec);
    EXPECT_EQ(0u, valid->id);
    EXPECT_EQ(fftStsBadSpec, fftForward(x.data(), y.data(), valid, nullptr));
    EXPECT_EQ(fftStsBadSpec, fftInverse(x.data(), y.data(), valid, nullptr));

    // Builds a valid header again, so that the id of 0 found below must come from the next
    // failure, a null init buffer at an order that needs one.
    ASSERT_EQ(fftStsOk, fftInit(&spec, 11, fftScaleNone, 0, specBuf.data(), initBuf.data()));
    spec = sentinel;
    EXPECT_EQ(fftStsNullPtr, fftInit(&spec, 11, fftScaleNone, 0, specBuf.data(), nullptr));
    EXPECT_EQ(sentinel, spec);
    EXPECT_EQ(0u, valid->id);
    EXPECT_EQ(fftStsBadSpec, fftForward(x.data(), y.data(), valid, nullptr));

    // Orders up to 10 need no init buffer.
    EXPECT_EQ(fftStsOk, fftInit(&spec, 10, fftScaleNone, 0, specBuf.data(), nullptr));
}

TEST(FftTransform, ChecksArgumentsInOrder) {
    SpecHolder holder(8, fftScaleNone);
    std::vector<double> x(256, 0.5), y(256, 3.0);
    // Copies only the header and clears its id, which leaves the holder's own spec valid for the
    // calls below.
    FftSpec broken = *holder.spec();
    broken.id = 0;
    for (auto run : {&fftForward, &fftInverse}) {
        EXPECT_EQ(fftStsNullPtr, run(x.data(), y.data(), nullptr, nullptr));
        // Both data pointers are null as well, so fftStsBadSpec shows that the id is checked
        // before them.
        EXPECT_EQ(fftStsBadSpec, run(nullptr, nullptr, &broken, nullptr));
        EXPECT_EQ(fftStsNullPtr, run(nullptr, y.data(), holder.spec(), nullptr));
        EXPECT_EQ(fftStsNullPtr, run(x.data(), nullptr, holder.spec(), nullptr));
    }
    // No rejected call may have written to the destination.
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](double v) { return v == 3.0; }));
}

TEST(FftTransform, SmallOrdersFollowTheClosedForms) {
    SpecHolder o0(0, fftScaleSqrt), o1(1, fftScaleNone), o2(2, fftScaleNone);
    double v[4] = {2.5};
    ASSERT_EQ(fftStsOk, fftForward(v, v, o0.spec(), nullptr));
    EXPECT_EQ(2.5, v[0]);
    ASSERT_EQ(fftStsOk, fftInverse(v, v, o0.spec(), nullptr));
    EXPECT_EQ(2.5, v[0]);

    double a[2] = {3.0, 5.0};
    ASSERT_EQ(fftStsOk, fftForward(a, a, o1.spec(), nullptr));
    EXPECT_EQ(8.0, a[0]);
    EXPECT_EQ(-2.0, a[1]);
    ASSERT_EQ(fftStsOk, fftInverse(a, a, o1.spec(), nullptr));
    EXPECT_EQ(6.0, a[0]);
    EXPECT_EQ(10.0, a[1]);

    // The packed result is bin 0, bin N/2, then the real and imaginary parts of bin 1: 1+2+4+8 =
    // 15, 1-2+4-8 = -5, 1-4 = -3 and 8-2 = 6. Small integers keep every step exact, so EXPECT_EQ
    // is enough.
    double x[4] = {1.0, 2.0, 4.0, 8.0}, X[4];
    ASSERT_EQ(fftStsOk, fftForward(x, X, o2.spec(), nullptr));
    EXPECT_EQ(15.0, X[0]);
    EXPECT_EQ(-5.0, X[1]);
    EXPECT_EQ(-3.0, X[2]);
    EXPECT_EQ(6.0, X[3]);
    ASSERT_EQ(fftStsOk, fftInverse(X, X, o2.spec(), nullptr));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(4.0 * x[i], X[i]);
}

// A built spec is only read: threads may share it, each with its own work buffer or none.
TEST(FftTransform, ThreadsShareOneSpec) {
    const std::int32_t order = 12;
    const std::int64_t n = std::int64_t(1) << order;
    SpecHolder holder(order, fftScaleInverse);
    std::vector<double> x(n), expected(n);
    fillRandom(x.data(), n, 9);
    ASSERT_EQ(fftStsOk, fftForward(x.data(), expected.data(), holder.spec(), nullptr));
    // Sized before any thread starts, because each thread keeps a reference to its own element and
    // a reallocation would leave it dangling.
    std::vector<std::vector<double>> results(4, std::vector<double>(n));
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&holder, &x, &result, n] {
            std::vector<double> back(n);
            for (int round = 0; round < 50; ++round) {
                fftForward(x.data(), result.data(), holder.spec(), nullptr);
                fftInverse(result.data(), back.data(), holder.spec(), nullptr);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Compares for exact equality: the threads run the same transform on the same input as the
    // single-threaded call, so not even rounding may differ.
    for (const auto& result : results) EXPECT_EQ(expected, result);
}

}  // namespace
}  // namespace zel::fft_test
