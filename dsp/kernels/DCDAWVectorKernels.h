#pragma once

#include <cstdint>

namespace zel {

struct CDCDAWInvocation;

// Element-wise kernels over sample buffers, called like the filter kernels with one invocation
// record: n = count, s = scalar, out = data[0], inputs a = data[1], b = data[2], c = data[3],
// d = data[4]. Each reads and writes exactly n samples of every buffer it names (a[0], c[0]
// and c[1] are single values), returns n, and touches nothing when n <= 0.
//
// The additions keep the operand order given, which decides the rounding. The copy and the
// in-place forms give the result of a plain forward loop even on overlapping buffers.

int32_t vecCopy(CDCDAWInvocation* inv) noexcept;              // out = a
int32_t vecAddScalar(CDCDAWInvocation* inv) noexcept;         // out = a + s
int32_t vecAddFirst(CDCDAWInvocation* inv) noexcept;          // out += a[0]
int32_t vecAdd2(CDCDAWInvocation* inv) noexcept;              // out = b + a
int32_t vecAddInPlace(CDCDAWInvocation* inv) noexcept;        // out += a
int32_t vecAdd3(CDCDAWInvocation* inv) noexcept;              // out = (b + a) + c
int32_t vecAdd4(CDCDAWInvocation* inv) noexcept;              // out = ((b + a) + c) + d
int32_t vecMulAddScalar(CDCDAWInvocation* inv) noexcept;      // out = a*s + b
int32_t vecAccumulateScaled(CDCDAWInvocation* inv) noexcept;  // out += a*s
int32_t vecSubtract(CDCDAWInvocation* inv) noexcept;          // out = a - b
int32_t vecMax2(CDCDAWInvocation* inv) noexcept;              // out = a > b ? a : b
int32_t vecMaxInPlace(CDCDAWInvocation* inv) noexcept;        // out = a > out ? a : out
int32_t vecMax3(CDCDAWInvocation* inv) noexcept;              // largest of a, b, c
int32_t vecMax4(CDCDAWInvocation* inv) noexcept;              // largest of a, b, c, d
int32_t vecMin2(CDCDAWInvocation* inv) noexcept;              // out = a < b ? a : b
int32_t vecMin3(CDCDAWInvocation* inv) noexcept;              // smallest of a, b, c
int32_t vecMin4(CDCDAWInvocation* inv) noexcept;              // smallest of a, b, c, d
int32_t vecInterpolateScalar(CDCDAWInvocation* inv) noexcept; // out = (a - b)*s + b
int32_t vecWeightedSum(CDCDAWInvocation* inv) noexcept;       // out = a*c[0] + b*c[1]
int32_t vecInterpolateBuffer(CDCDAWInvocation* inv) noexcept; // out = (a - b)*c + b
int32_t vecInterpolateScale(CDCDAWInvocation* inv) noexcept;  // out = ((a - b)*c + b)*s
int32_t vecAdd2Scale(CDCDAWInvocation* inv) noexcept;         // out = (b + a)*s
int32_t vecAdd3Scale(CDCDAWInvocation* inv) noexcept;         // out = ((b + a) + c)*s
int32_t vecScale(CDCDAWInvocation* inv) noexcept;             // out = a*s
int32_t vecScaleInPlace(CDCDAWInvocation* inv) noexcept;      // out *= s
int32_t vecMultiply(CDCDAWInvocation* inv) noexcept;          // out = a*b
int32_t vecMultiplyInPlace(CDCDAWInvocation* inv) noexcept;   // out *= a
int32_t vecMultiplyAccumulate(CDCDAWInvocation* inv) noexcept; // out += a*b
int32_t vecDivide(CDCDAWInvocation* inv) noexcept;            // out = a / b
int32_t vecAbs(CDCDAWInvocation* inv) noexcept;               // out = a with the sign bit cleared
int32_t vecSqrt(CDCDAWInvocation* inv) noexcept;              // out = sqrt(a)
int32_t vecZero(CDCDAWInvocation* inv) noexcept;              // out = 0
int32_t vecFill(CDCDAWInvocation* inv) noexcept;              // out = s
int32_t vecFillFirst(CDCDAWInvocation* inv) noexcept;         // out = a[0]
int32_t vecClamp(CDCDAWInvocation* inv) noexcept;             // out = a limited to [-s, s]; NaN gives s

} // namespace zel
