/*
 * Runs the vector kernels against plain scalar formulas and requires results that agree to the
 * bit. A table pairs each kernel with a lambda giving one output sample; the main test fills five
 * guarded buffers, calls the kernel through an invocation holding count, scalar and buffer
 * pointers, then recomputes each sample from a copy of the output taken before the call. Slot 0 is
 * the output and slots 1 to 4 are the inputs a to d. Further tests cover counts below one,
 * overlapping buffers, whose results depend on samples being processed in forward order, and
 * values such as NaN and negative zero.
 */
#include "dsp/kernels/DCDAWVectorKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "dsp/kernels/CDCDAWInvocation.h"

namespace zel {
namespace {

using CKernel = int32_t (*)(CDCDAWInvocation*) noexcept;

// The scalar definition of one output sample: out is the sample before the call, a..d the
// inputs at i, a0/c0/c1 the single values, s the scalar.
struct CValues {
    // The main test fills this struct by position, so reordering these members would silently feed
    // the formulas the wrong inputs.
    double out, a, b, c, d, a0, c0, c1, s;
};
using CReference = std::function<double(const CValues&)>;

// The name only labels failures. The kernel pointer also serves as an identity: the main test
// compares it with vecWeightedSum to treat that kernel's one-sample run separately.
struct CKernelCase {
    const char* name;
    CKernel kernel;
    CReference reference;
};

// A false comparison yields y, which settles ties and NaN: larger(NaN, 1) is 1, larger(1, NaN) is
// NaN, and larger(0.0, -0.0) is -0.0. Swapping the arguments therefore changes the expected bits.
double larger(double x, double y) { return x > y ? x : y; }
// The second argument wins ties and NaN here too, so smaller(0.0, -0.0) gives -0.0. std::min would
// return the first argument on a tie.
double smaller(double x, double y) { return x < y ? x : y; }

// The grouping inside each formula is part of the expectation: (b + a) + c may round differently
// from b + (a + c), and the comparison is on bits. The in-place rows read v.out, the sample as it
// was before the call.
const std::vector<CKernelCase>& kernelCases()
{
    static const std::vector<CKernelCase> cases = {
        {"copy", vecCopy, [](const CValues& v) { return v.a; }},
        {"add scalar", vecAddScalar, [](const CValues& v) { return v.a + v.s; }},
        {"add first value", vecAddFirst, [](const CValues& v) { return v.out + v.a0; }},
        {"add 2", vecAdd2, [](const CValues& v) { return v.b + v.a; }},
        {"add in place", vecAddInPlace, [](const CValues& v) { return v.out + v.a; }},
        {"add 3", vecAdd3, [](const CValues& v) { return (v.b + v.a) + v.c; }},
        {"add 4", vecAdd4, [](const CValues& v) { return ((v.b + v.a) + v.c) + v.d; }},
        {"multiply-add scalar", vecMulAddScalar, [](const CValues& v) { return v.a * v.s + v.b; }},
        {"accumulate scaled", vecAccumulateScaled, [](const CValues& v) { return v.out + v.a * v.s; }},
        {"subtract", vecSubtract, [](const CValues& v) { return v.a - v.b; }},
        {"maximum 2", vecMax2, [](const CValues& v) { return larger(v.a, v.b); }},
        {"maximum in place", vecMaxInPlace, [](const CValues& v) { return v.a > v.out ? v.a : v.out; }},
        {"maximum 3", vecMax3, [](const CValues& v) { return larger(larger(v.a, v.b), v.c); }},
        {"maximum 4", vecMax4, [](const CValues& v) { return larger(larger(larger(v.a, v.b), v.c), v.d); }},
        {"minimum 2", vecMin2, [](const CValues& v) { return smaller(v.a, v.b); }},
        {"minimum 3", vecMin3, [](const CValues& v) { return smaller(smaller(v.a, v.b), v.c); }},
        {"minimum 4", vecMin4, [](const CValues& v) { return smaller(smaller(smaller(v.a, v.b), v.c), v.d); }},
        {"interpolate by scalar", vecInterpolateScalar, [](const CValues& v) { return (v.a - v.b) * v.s + v.b; }},
        {"weighted sum", vecWeightedSum, [](const CValues& v) { return v.a * v.c0 + v.b * v.c1; }},
        {"interpolate by buffer", vecInterpolateBuffer, [](const CValues& v) { return (v.a - v.b) * v.c + v.b; }},
        {"interpolate and scale", vecInterpolateScale,
         [](const CValues& v) { return ((v.a - v.b) * v.c + v.b) * v.s; }},
        {"add 2 and scale", vecAdd2Scale, [](const CValues& v) { return (v.b + v.a) * v.s; }},
        {"add 3 and scale", vecAdd3Scale, [](const CValues& v) { return ((v.b + v.a) + v.c) * v.s; }},
        {"scale", vecScale, [](const CValues& v) { return v.a * v.s; }},
        {"scale in place", vecScaleInPlace, [](const CValues& v) { return v.out * v.s; }},
        {"multiply", vecMultiply, [](const CValues& v) { return v.a * v.b; }},
        {"multiply in place", vecMultiplyInPlace, [](const CValues& v) { return v.out * v.a; }},
        {"multiply-accumulate", vecMultiplyAccumulate, [](const CValues& v) { return v.out + v.a * v.b; }},
        {"divide", vecDivide, [](const CValues& v) { return v.a / v.b; }},
        {"absolute value", vecAbs, [](const CValues& v) {
             // Clearing bit 63, the sign of an IEEE double, turns -0.0 into 0.0 and leaves a NaN's
             // other bits alone. A test such as a < 0 would miss both cases. memcpy reads the bits
             // without breaking the aliasing rules.
             uint64_t bits;
             std::memcpy(&bits, &v.a, sizeof bits);
             bits &= ~(uint64_t(1) << 63);
             double r;
             std::memcpy(&r, &bits, sizeof r);
             return r;
         }},
        {"square root", vecSqrt, [](const CValues& v) { return std::sqrt(v.a); }},
        {"zero", vecZero, [](const CValues&) { return 0.0; }},
        {"fill scalar", vecFill, [](const CValues& v) { return v.s; }},
        {"fill first value", vecFillFirst, [](const CValues& v) { return v.a0; }},
        {"clamp", vecClamp, [](const CValues& v) { return !(v.s >= v.a) ? v.s : (v.a >= -v.s ? v.a : -v.s); }},
    };
    return cases;
}

// Unlike ==, this accepts a NaN against a NaN with the same bits and tells 0.0 from -0.0.
bool sameBits(double x, double y)
{
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// Buffers with room around the n samples a kernel may touch, filled with a canary there.
struct CBuffers {
    // Samples on each side of the n in use. The first sample sits at storage index 4, which is why
    // direct accesses to storage add guard.
    static constexpr int32_t guard = 4;
    // Lies outside the random range of -2 to 2 and is none of the special values, so it can't be
    // mistaken for an input sample.
    static constexpr double canary = -12345.678;
    std::vector<double> storage[5];

    // The generator comes in by reference and keeps advancing, so successive buffers hold
    // different data while the fixed seed keeps a run repeatable.
    CBuffers(int32_t n, std::mt19937& generator)
    {
        std::uniform_real_distribution<double> uniform(-2.0, 2.0);
        // Values that tell the orders and comparisons apart: ties, signed zeros, NaN, infinity.
        const double specials[] = {0.0, -0.0, 1.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(), 1e-300, 3.0};
        for (auto& buffer : storage) {
            buffer.assign(size_t(n + 2 * guard), canary);
            // Roughly one sample in five is drawn from the specials and the rest are uniform, so
            // special and ordinary values meet in the same vector.
            for (int32_t i = 0; i < n; ++i)
                buffer[size_t(guard + i)] = generator() % 5 == 0 ? specials[generator() % 8] : uniform(generator);
        }
    }
    // Points past the front guard, so index 0 is the first sample and indices -4 to n + 3 stay
    // inside the allocation.
    double* at(int32_t slot) { return storage[slot].data() + guard; }
};

// Every kernel against its scalar definition, bit for bit, for lengths around the vector
// width, with special values mixed in; nothing outside the n samples is touched.
TEST(VectorKernels, EveryKernelEqualsItsScalarDefinition)
{
    // Pins the number of table rows, so that dropping one can't quietly shrink the coverage.
    // Adding a kernel means raising this number.
    ASSERT_EQ(kernelCases().size(), 35u);
    std::mt19937 generator(5);
    for (const CKernelCase& k : kernelCases()) {
        // Short and odd lengths leave samples over after whole vectors, 4, 8 and 64 divide evenly
        // by widths of two or four, and 1001 is a long run with one sample left over.
        for (int32_t n : {1, 2, 3, 4, 5, 7, 8, 64, 1001}) {
            SCOPED_TRACE(testing::Message() << k.name << ", n " << n);
            CBuffers buffers(n, generator);
            // Copied before the call, guards included, because the kernel overwrites slot 0 and
            // the in-place formulas need the old samples.
            const std::vector<double> before = buffers.storage[0];
            CDCDAWInvocation inv{};
            inv.count = n;
            // Lies inside the sample range, so clamping to plus or minus 0.75 meets values within
            // and beyond both limits.
            inv.scalar = 0.75;
            for (int32_t slot = 0; slot < 5; ++slot)
                inv.data[slot] = buffers.at(slot);
            const double a0 = buffers.at(1)[0];
            const double c0 = buffers.at(3)[0];
            const double c1 = n > 1 ? buffers.at(3)[1] : 0.0;

            // A kernel returns the count it was given; a mismatch ends the test before any sample
            // is compared.
            ASSERT_EQ(k.kernel(&inv), n);
            for (int32_t i = 0; i < n; ++i) {
                const CValues v{before[size_t(CBuffers::guard + i)], buffers.at(1)[i], buffers.at(2)[i],
                                buffers.at(3)[i], buffers.at(4)[i], a0, c0, c1, inv.scalar};
                // weighted sum reads c[1], which a one-sample buffer does not have.
                if (n == 1 && k.kernel == vecWeightedSum)
                    break;
                ASSERT_TRUE(sameBits(buffers.at(0)[i], k.reference(v)))
                    << "sample " << i << ": " << buffers.at(0)[i] << " against " << k.reference(v);
            }
            // Checks the output's guards on both sides. With n = 5 and g = 0 these are storage
            // indices 0 and 9.
            for (int32_t g = 0; g < CBuffers::guard; ++g) {
                ASSERT_EQ(buffers.storage[0][size_t(g)], CBuffers::canary);
                ASSERT_EQ(buffers.storage[0][size_t(CBuffers::guard + n + g)], CBuffers::canary);
            }
        }
    }
}

TEST(VectorKernels, ZeroOrNegativeCountsTouchNothing)
{
    std::mt19937 generator(6);
    for (const CKernelCase& k : kernelCases()) {
        for (int32_t n : {0, -3}) {
            // The buffers hold four samples although the count passed is 0 or -3, so the pointers
            // handed to the kernel are valid.
            CBuffers buffers(4, generator);
            const auto before = buffers.storage;
            CDCDAWInvocation inv{};
            inv.count = n;
            inv.scalar = 2.0;
            for (int32_t slot = 0; slot < 5; ++slot)
                inv.data[slot] = buffers.at(slot);
            // The count comes back unchanged even when negative: -3 returns -3, not 0.
            EXPECT_EQ(k.kernel(&inv), n) << k.name;
            for (int32_t slot = 0; slot < 5; ++slot)
                EXPECT_EQ(std::memcmp(buffers.storage[slot].data(), before[slot].data(), before[slot].size() * sizeof(double)), 0)
                    << k.name;
        }
    }
}

// Overlapping buffers give the result of the plain forward loop.
TEST(VectorKernels, CopyAndInPlaceFormsRunForwardOnOverlappingBuffers)
{
    std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    CDCDAWInvocation inv{};
    // Copy one sample ahead: the forward loop spreads the first value over the buffer.
    inv.count = 9;
    inv.data[0] = x.data() + 1;
    inv.data[1] = x.data();
    vecCopy(&inv);
    // Forward order writes x[1] = x[0] = 1, then x[2] = x[1] = 1, and so on. A copy that read
    // several old samples at once, or behaved like memmove, would leave 1, 1, 2, 3 and so on
    // instead.
    EXPECT_EQ(x, std::vector<double>(10, 1.0));

    // Copy one sample back: a plain shift.
    x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    inv.data[0] = x.data();
    inv.data[1] = x.data() + 1;
    vecCopy(&inv);
    // The count is still 9, so x[8] takes the last 10 and x[9] is not written.
    EXPECT_EQ(x, (std::vector<double>{2, 3, 4, 5, 6, 7, 8, 9, 10, 10}));

    // Adding a buffer to itself one sample ahead accumulates: out[i] += out[i - 1].
    x = {1, 1, 1, 1, 1};
    inv.count = 4;
    inv.data[0] = x.data() + 1;
    inv.data[1] = x.data();
    vecAddInPlace(&inv);
    // Each sum needs the one just stored: 1 + 1 = 2, 1 + 2 = 3, up to 5. Loading several old
    // samples together would give 2 instead of 3 at the third place.
    EXPECT_EQ(x, (std::vector<double>{1, 2, 3, 4, 5}));

    // add first value with a[0] among the outputs: it doubles first, then is added doubled.
    x = {1, 10, 10};
    inv.count = 3;
    inv.data[0] = x.data();
    inv.data[1] = x.data();
    vecAddFirst(&inv);
    // The first step stores 1 + 1 = 2 in a[0], and the later ones add that 2 to 10. A kernel that
    // read a[0] once up front would give 11, so it must notice the overlap or reread the value.
    EXPECT_EQ(x, (std::vector<double>{2, 12, 12}));

    // Multiply in place with itself squares.
    x = {1, 2, 3};
    // The count of 3 carries over from the previous step.
    inv.data[0] = x.data();
    inv.data[1] = x.data();
    vecMultiplyInPlace(&inv);
    EXPECT_EQ(x, (std::vector<double>{1, 4, 9}));
}

TEST(VectorKernels, EdgeValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With limits of -1 and 1, the NaN becomes 1: the formula tests !(s >= a), which holds for NaN
    // and selects the upper limit. The inputs 1 and -1 sit on the limits and pass through.
    std::vector<double> in = {2, -2, 0.5, nan, -0.5, 1, -1};
    std::vector<double> out(in.size());
    CDCDAWInvocation inv{};
    inv.count = int32_t(in.size());
    inv.scalar = 1.0;
    inv.data[0] = out.data();
    inv.data[1] = in.data();
    vecClamp(&inv);
    EXPECT_EQ(out, (std::vector<double>{1, -1, 0.5, 1, -0.5, 1, -1}));

    // maximum in place keeps out where a equals it: -0.0 stays -0.0 against +0.0.
    std::vector<double> kept = {-0.0, 3};
    std::vector<double> same = {0.0, 3};
    inv.count = 2;
    inv.data[0] = kept.data();
    inv.data[1] = same.data();
    vecMaxInPlace(&inv);
    // Needs signbit, since -0.0 == 0.0 would hold for either sign.
    EXPECT_TRUE(std::signbit(kept[0]));

    std::vector<double> negativeZero = {-0.0};
    // Starts at -1 so that a kernel that wrote nothing would fail the check for zero.
    std::vector<double> absolute = {-1};
    inv.count = 1;
    inv.data[0] = absolute.data();
    inv.data[1] = negativeZero.data();
    vecAbs(&inv);
    EXPECT_EQ(absolute[0], 0.0);
    EXPECT_FALSE(std::signbit(absolute[0]));
}

} // namespace
} // namespace zel
