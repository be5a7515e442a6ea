#include <immintrin.h>

#include "dsp/kernels/DCDAWThetaKernels.h"
#include "dsp/kernels/ThetaLaneKernel.h"

namespace zel {

namespace {

// Four lanes of AVX; the same operations as the two-lane type, so the same bits per lane.
struct CThetaLanes4 {
    using T = __m256d;
    static constexpr int kLanes = 4;
    static T set1(double x) noexcept { return _mm256_set1_pd(x); }
    static T load(const double* p) noexcept { return _mm256_loadu_pd(p); }
    static void store(double* p, T v) noexcept { _mm256_storeu_pd(p, v); }
    static T gather(const double* const* p, int32_t i) noexcept
    {
        return _mm256_set_pd(p[3][i], p[2][i], p[1][i], p[0][i]);
    }
    static void scatter(double* const* p, int32_t i, T v) noexcept
    {
        const __m128d lo = _mm256_castpd256_pd128(v);
        const __m128d hi = _mm256_extractf128_pd(v, 1);
        _mm_storel_pd(p[0] + i, lo);
        _mm_storeh_pd(p[1] + i, lo);
        _mm_storel_pd(p[2] + i, hi);
        _mm_storeh_pd(p[3] + i, hi);
    }
    static T add(T a, T b) noexcept { return _mm256_add_pd(a, b); }
    static T sub(T a, T b) noexcept { return _mm256_sub_pd(a, b); }
    static T mul(T a, T b) noexcept { return _mm256_mul_pd(a, b); }
    static T div(T a, T b) noexcept { return _mm256_div_pd(a, b); }
    static T sqrt(T a) noexcept { return _mm256_sqrt_pd(a); }
    static T abs(T a) noexcept { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static T ge(T a, T b) noexcept { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    // Written out: GCC turns the intrinsic into a select on the mask's sign read as integers,
    // which AVX without AVX2 has no 256-bit instruction for, and splits it into lanes moved
    // through general registers with a branch per lane.
    static T select(T mask, T a, T b) noexcept
    {
        T r;
        asm("vblendvpd %3, %2, %1, %0" : "=x"(r) : "x"(b), "x"(a), "x"(mask));
        return r;
    }
    static T keepIfNonNegative(T v) noexcept { return _mm256_and_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GE_OQ), v); }
    static T maxWith(T c, T x) noexcept { return _mm256_max_pd(c, x); }
};

// Lane groups run side by side (measured best among 1 to 4).
constexpr int kAvxGroups = 4;

} // namespace

void thetaChainsProcessAvx(CThetaChainState* const* chains, const double* const* in, double* const* out,
                           int32_t count, int32_t frameCount) noexcept
{
    runChains<CThetaLanes4, CThetaLanes2, kAvxGroups>(chains, in, out, count, frameCount);
}

} // namespace zel
