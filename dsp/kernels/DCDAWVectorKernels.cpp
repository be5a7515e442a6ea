/*
 * Runs simple arithmetic over blocks of doubles, with the operands taken from one invocation
 * record. The file-local templates unpack the count and buffer pointers and run the loop, while a
 * kernel passes in the per-sample expression as a lambda that captures the scalar by value before
 * the loop starts. Kernels that fit no template, such as those spreading a single value over the
 * block, write the loop themselves. No state survives a call, and the returned count is the
 * record's own, even when it is zero or negative and no sample was touched.
 */
#include "dsp/kernels/DCDAWVectorKernels.h"

#include <cmath>
#include <cstdint>

#include "dsp/kernels/CDCDAWInvocation.h"

namespace zel {

namespace {

// The loops below are plain forward loops over element-wise expressions: the compiler turns
// them into pair-wise vector code where the buffers do not overlap, and keeps the forward
// order where they do. Element-wise, without contraction to fused multiply-adds (the layer is
// built with -ffp-contract=off), the vector results equal the scalar ones bit for bit.

template <typename F>
inline int32_t unary(CDCDAWInvocation* inv, F f) noexcept
{
    const int32_t n = inv->count;
    double* out = inv->data[0];
    const double* a = inv->data[1];
    for (int32_t i = 0; i < n; ++i)
        out[i] = f(a[i]);
    return n;
}

// Both inputs of sample i are read before out[i] is written, so out may be the same buffer as a or
// b.
template <typename F>
inline int32_t binary(CDCDAWInvocation* inv, F f) noexcept
{
    const int32_t n = inv->count;
    double* out = inv->data[0];
    const double* a = inv->data[1];
    const double* b = inv->data[2];
    for (int32_t i = 0; i < n; ++i)
        out[i] = f(a[i], b[i]);
    return n;
}

template <typename F>
inline int32_t ternary(CDCDAWInvocation* inv, F f) noexcept
{
    const int32_t n = inv->count;
    double* out = inv->data[0];
    const double* a = inv->data[1];
    const double* b = inv->data[2];
    const double* c = inv->data[3];
    for (int32_t i = 0; i < n; ++i)
        out[i] = f(a[i], b[i], c[i]);
    return n;
}

template <typename F>
inline int32_t quaternary(CDCDAWInvocation* inv, F f) noexcept
{
    const int32_t n = inv->count;
    double* out = inv->data[0];
    const double* a = inv->data[1];
    const double* b = inv->data[2];
    const double* c = inv->data[3];
    const double* d = inv->data[4];
    for (int32_t i = 0; i < n; ++i)
        out[i] = f(a[i], b[i], c[i], d[i]);
    return n;
}

// out[i] = f(out[i], a[i]), out read before it is written.
template <typename F>
inline int32_t inPlace(CDCDAWInvocation* inv, F f) noexcept
{
    const int32_t n = inv->count;
    double* out = inv->data[0];
    const double* a = inv->data[1];
    for (int32_t i = 0; i < n; ++i)
        out[i] = f(out[i], a[i]);
    return n;
}

// Whether the single value at p lies among the n output samples, where writing them would
// change it halfway through a forward loop.
inline bool insideOutput(const double* p, const double* out, int32_t n) noexcept
{
    // Compared as integers because relational operators on pointers into unrelated arrays have no
    // specified result. The end is exclusive, and n must not be negative, since the conversion to
    // unsigned would wrap it to a huge length.
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto begin = reinterpret_cast<uintptr_t>(out);
    return at >= begin && at < begin + uintptr_t(n) * sizeof(double);
}

// The later operand is returned whenever the test is false, which covers ties and NaN: larger(NaN,
// 3) gives 3, but larger(3, NaN) gives NaN. Swapping the operands therefore changes results,
// including the sign when the two are zeros of opposite sign.
inline double larger(double earlier, double later) noexcept
{
    return earlier > later ? earlier : later;
}

// Ties and NaN fall to the later operand here too, so smaller(NaN, 3) gives 3.
inline double smaller(double earlier, double later) noexcept
{
    return earlier < later ? earlier : later;
}

} // namespace

// Not a memmove: with samples 1, 2, 3, out one sample after a and n = 2, the buffer ends as 1, 1,
// 1, because the second step reads what the first wrote.
int32_t vecCopy(CDCDAWInvocation* inv) noexcept
{
    return unary(inv, [](double a) { return a; });
}

int32_t vecAddScalar(CDCDAWInvocation* inv) noexcept
{
    const double s = inv->scalar;
    return unary(inv, [s](double a) { return a + s; });
}

int32_t vecAddFirst(CDCDAWInvocation* inv) noexcept
{
    const int32_t n = inv->count;
    double* out = inv->data[0];
    const double* a = inv->data[1];
    // Here a[0] changes when the loop reaches it, and later samples must add the new value, so it
    // is read again at each step. With out = 1, 2, 3 and a at out[1], the result is 3, 4, 7.
    if (n > 0 && insideOutput(a, out, n)) {
        for (int32_t i = 0; i < n; ++i)
            out[i] += a[0];
        return n;
    }
    // Outside the output a[0] stays constant, so one read serves the whole loop; the test keeps an
    // empty block from reading it.
    const double first = n > 0 ? a[0] : 0.0;
    for (int32_t i = 0; i < n; ++i)
        out[i] += first;
    return n;
}

int32_t vecAdd2(CDCDAWInvocation* inv) noexcept
{
    return binary(inv, [](double a, double b) { return b + a; });
}

int32_t vecAddInPlace(CDCDAWInvocation* inv) noexcept
{
    return inPlace(inv, [](double out, double a) { return out + a; });
}

// The grouping is part of the result: a = 1e16, b = -1e16, c = 1 gives 1, whereas adding b and c
// first would round the 1 away and give 0.
int32_t vecAdd3(CDCDAWInvocation* inv) noexcept
{
    return ternary(inv, [](double a, double b, double c) { return (b + a) + c; });
}

int32_t vecAdd4(CDCDAWInvocation* inv) noexcept
{
    return quaternary(inv, [](double a, double b, double c, double d) { return ((b + a) + c) + d; });
}

// The product is rounded before the addition; a fused multiply-add would round once and could
// differ in the last bit.
int32_t vecMulAddScalar(CDCDAWInvocation* inv) noexcept
{
    const double s = inv->scalar;
    return binary(inv, [s](double a, double b) { return a * s + b; });
}

int32_t vecAccumulateScaled(CDCDAWInvocation* inv) noexcept
{
    const double s = inv->scalar;
    return inPlace(inv, [s](double out, double a) { return out + a * s; });
}

int32_t vecSubtract(CDCDAWInvocation* inv) noexcept
{
    return binary(inv, [](double a, double b) { return a - b; });
}

int32_t vecMax2(CDCDAWInvocation* inv) noexcept
{
    return binary(inv, [](double a, double b) { return larger(a, b); });
}

// The operands are tested in the opposite order to larger(out, a): a tie or a NaN in a keeps the
// running value, and a NaN already in out stays there.
int32_t vecMaxInPlace(CDCDAWInvocation* inv) noexcept
{
    return inPlace(inv, [](double out, double a) { return a > out ? a : out; });
}

// The fold runs left to right, so a NaN in b drops a as well: 5, NaN, 1 gives 1, while a NaN in c
// is the result.
int32_t vecMax3(CDCDAWInvocation* inv) noexcept
{
    return ternary(inv, [](double a, double b, double c) { return larger(larger(a, b), c); });
}

int32_t vecMax4(CDCDAWInvocation* inv) noexcept
{
    return quaternary(inv,
                      [](double a, double b, double c, double d) { return larger(larger(larger(a, b), c), d); });
}

int32_t vecMin2(CDCDAWInvocation* inv) noexcept
{
    return binary(inv, [](double a, double b) { return smaller(a, b); });
}

int32_t vecMin3(CDCDAWInvocation* inv) noexcept
{
    return ternary(inv, [](double a, double b, double c) { return smaller(smaller(a, b), c); });
}

int32_t vecMin4(CDCDAWInvocation* inv) noexcept
{
    return quaternary(
        inv, [](double a, double b, double c, double d) { return smaller(smaller(smaller(a, b), c), d); });
}

// Here s is the weight of a, not of b: a = 10, b = 2, s = 0.25 gives 4, and s = 0 gives b for
// finite inputs.
int32_t vecInterpolateScalar(CDCDAWInvocation* inv) noexcept
{
    const double s = inv->scalar;
    return binary(inv, [s](double a, double b) { return (a - b) * s + b; });
}

int32_t vecWeightedSum(CDCDAWInvocation* inv) noexcept
{
    // The weights are read ahead of the loop, so an empty block has to leave before data[3] is
    // touched. Holding them in locals also keeps them fixed if the output overlaps them.
    if (inv->count <= 0)
        return inv->count;
    const double w0 = inv->data[3][0];
    const double w1 = inv->data[3][1];
    return binary(inv, [w0, w1](double a, double b) { return a * w0 + b * w1; });
}

int32_t vecInterpolateBuffer(CDCDAWInvocation* inv) noexcept
{
    return ternary(inv, [](double a, double b, double c) { return (a - b) * c + b; });
}

// The gain applies to the finished blend, b included: a = 10, b = 2, c = 0.25, s = 0.5 gives 4 *
// 0.5 = 2.
int32_t vecInterpolateScale(CDCDAWInvocation* inv) noexcept
{
    const double s = inv->scalar;
    return ternary(inv, [s](double a, double b, double c) { return ((a - b) * c + b) * s; });
}

int32_t vecAdd2Scale(CDCDAWInvocation* inv) noexcept
{
    const double s = inv->scalar;
    return binary(inv, [s](double a, double b) { return (b + a) * s; });
}

int32_t vecAdd3Scale(CDCDAWInvocation* inv) noexcept
{
    const double s = inv->scalar;
    return ternary(inv, [s](double a, double b, double c) { return ((b + a) + c) * s; });
}

int32_t vecScale(CDCDAWInvocation* inv) noexcept
{
    const double s = inv->scalar;
    return unary(inv, [s](double a) { return a * s; });
}

int32_t vecScaleInPlace(CDCDAWInvocation* inv) noexcept
{
    const int32_t n = inv->count;
    const double s = inv->scalar;
    double* out = inv->data[0];
    for (int32_t i = 0; i < n; ++i)
        out[i] *= s;
    return n;
}

int32_t vecMultiply(CDCDAWInvocation* inv) noexcept
{
    return binary(inv, [](double a, double b) { return a * b; });
}

int32_t vecMultiplyInPlace(CDCDAWInvocation* inv) noexcept
{
    return inPlace(inv, [](double out, double a) { return out * a; });
}

// Needs its own loop because out is an operand beside two inputs, while inPlace supplies just one.
int32_t vecMultiplyAccumulate(CDCDAWInvocation* inv) noexcept
{
    const int32_t n = inv->count;
    double* out = inv->data[0];
    const double* a = inv->data[1];
    const double* b = inv->data[2];
    for (int32_t i = 0; i < n; ++i)
        out[i] += a[i] * b[i];
    return n;
}

int32_t vecDivide(CDCDAWInvocation* inv) noexcept
{
    return binary(inv, [](double a, double b) { return a / b; });
}

int32_t vecAbs(CDCDAWInvocation* inv) noexcept
{
    return unary(inv, [](double a) { return std::fabs(a); });
}

int32_t vecSqrt(CDCDAWInvocation* inv) noexcept
{
    return unary(inv, [](double a) { return std::sqrt(a); });
}

// Stores zeros without reading the old samples, so NaN and infinity are cleared too, which scaling
// by 0 would not do.
int32_t vecZero(CDCDAWInvocation* inv) noexcept
{
    const int32_t n = inv->count;
    double* out = inv->data[0];
    for (int32_t i = 0; i < n; ++i)
        out[i] = 0.0;
    return n;
}

int32_t vecFill(CDCDAWInvocation* inv) noexcept
{
    const int32_t n = inv->count;
    const double s = inv->scalar;
    double* out = inv->data[0];
    for (int32_t i = 0; i < n; ++i)
        out[i] = s;
    return n;
}

int32_t vecFillFirst(CDCDAWInvocation* inv) noexcept
{
    const int32_t n = inv->count;
    if (n <= 0)
        return n;
    // Writing the output never changes a[0]: where they overlap, a[0] is written with itself.
    const double first = inv->data[1][0];
    double* out = inv->data[0];
    for (int32_t i = 0; i < n; ++i)
        out[i] = first;
    return n;
}

// Expects s >= 0, so that -s is the lower bound. With s = 1, a = 2 fails the first test and gives
// 1, a = -3 passes it but fails the second and gives -1, and 0.5 passes both unchanged.
int32_t vecClamp(CDCDAWInvocation* inv) noexcept
{
    const double s = inv->scalar;
    // A NaN fails the first test and gives s.
    return unary(inv, [s](double a) { return !(s >= a) ? s : (a >= -s ? a : -s); });
}

} // namespace zel
