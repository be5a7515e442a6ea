#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <numbers>

#include "dsp/kernels/CBiquadState.h"
#include "dsp/kernels/DCDAWBiquadLanes.h"
#include "dsp/kernels/CDCDAWKernel.h"
#include "dsp/kernels/CDCDAWInvocation.h"
#include "dsp/kernels/DCDAWKernelTables.h"

namespace zel {

namespace {

// Output forms: y from the coefficients and the memories w0 (new), w1, w2. Each names the
// coefficients it reads, so a crossfade blends only those.
struct FormCommon {
    static constexpr bool usesC1 = true;
    static constexpr bool usesC2 = true;
    static double out(const double* c, double w0, double w1, double w2) noexcept
    {
        return c[0] * w0 + c[1] * w1 + c[2] * w2;
    }
};

struct FormLowPass {
    static constexpr bool usesC1 = false;
    static constexpr bool usesC2 = false;
    static double out(const double* c, double w0, double w1, double w2) noexcept
    {
        return c[0] * (w0 + 2.0 * w1 + w2);
    }
};

struct FormHighPass {
    static constexpr bool usesC1 = false;
    static constexpr bool usesC2 = false;
    static double out(const double* c, double w0, double w1, double w2) noexcept
    {
        return c[0] * (w0 - 2.0 * w1 + w2);
    }
};

struct FormBandPass {
    static constexpr bool usesC1 = false;
    static constexpr bool usesC2 = false;
    static double out(const double* c, double w0, double, double w2) noexcept { return c[0] * (w0 - w2); }
};

struct FormNotch {
    static constexpr bool usesC1 = true;
    static constexpr bool usesC2 = false;
    static double out(const double* c, double w0, double w1, double w2) noexcept
    {
        return c[0] * (w0 + w2) + c[1] * w1;
    }
};

void loadCoefficients(double* to, const double* p) noexcept
{
    to[0] = p[0];
    to[1] = p[1];
    to[2] = p[2];
    to[3] = -p[3];
    to[4] = -p[4];
}

// The oscillator starts at g = 0.5 (old filter alone) and follows g_n = 0.5 cos(n pi / N).
void startRamp(CBiquadState* s) noexcept
{
    s->rampLeft = s->rampLength;
    const double x = std::numbers::pi / s->rampLength;
    s->ramp = 0.5;
    s->rampPrev = 0.5 * std::sin(std::numbers::pi / 2 - x);
    s->rampMul = 2.0 * std::cos(x);
}

void biquadInit(CDCDAWInvocation* inv)
{
    auto* s = reinterpret_cast<CBiquadState*>(inv->data[0]);
    std::memset(static_cast<void*>(s), 0, sizeof(CBiquadState));
    loadCoefficients(s->coef, inv->data[1]);
    s->rampLength = biquadRampLength(inv->scalar);
}

void biquadUpdate(CDCDAWInvocation* inv)
{
    auto* s = reinterpret_cast<CBiquadState*>(inv->data[0]);
    if (s->rampLeft != 0) {
        // A crossfade is running: the newest set waits for it and replaces any set queued before.
        loadCoefficients(s->pending, inv->data[1]);
        s->hasPending = 1;
        return;
    }
    // A state from an older build may have no ramp length yet.
    if (s->rampLength < 1)
        s->rampLength = 1;
    startRamp(s);
    s->memB[0] = s->memA[0];
    s->memB[1] = s->memA[1];
    loadCoefficients(s->target, inv->data[1]);
}

template <class F>
void biquadProcess(CDCDAWInvocation* inv)
{
    const int32_t n = inv->count;
    if (n <= 0)
        return;
    double* out = inv->data[0];
    auto* s = reinterpret_cast<CBiquadState*>(inv->data[1]);
    const double* in = inv->data[2];

    double c[5] = {s->coef[0], s->coef[1], s->coef[2], s->coef[3], s->coef[4]};
    double a1 = s->memA[0];
    double a2 = s->memA[1];
    int32_t i = 0;
    while (i < n) {
        if (s->rampLeft > 0) {
            const int32_t left = s->rampLeft;
            const int32_t start = i;
            const int32_t end = n - i < left ? n : i + left;
            const double t[5] = {s->target[0], s->target[1], s->target[2], s->target[3], s->target[4]};
            double b1 = s->memB[0];
            double b2 = s->memB[1];
            double g = s->ramp;
            double gPrev = s->rampPrev;
            const double mul = s->rampMul;
            double cb[5] = {c[0], c[1], c[2], c[3], c[4]};
            for (; i < end; ++i) {
                const double x = in[i];
                const double k = 0.5 + g; // weight of the old filter, 1 -> 0
                const double h = 0.5 - g; // weight of the new one, 0 -> 1
                const double wB = c[3] * b1 + c[4] * b2 + x;
                const double yB = F::out(c, wB, b1, b2);
                b2 = b1;
                b1 = wB;
                cb[0] = k * c[0] + h * t[0];
                if constexpr (F::usesC1)
                    cb[1] = k * c[1] + h * t[1];
                if constexpr (F::usesC2)
                    cb[2] = k * c[2] + h * t[2];
                cb[3] = k * c[3] + h * t[3];
                cb[4] = k * c[4] + h * t[4];
                const double wA = cb[3] * a1 + cb[4] * a2 + x;
                const double yA = F::out(cb, wA, a1, a2);
                a2 = a1;
                a1 = wA;
                out[i] = h * yA + k * yB;
                const double gNext = mul * g - gPrev;
                gPrev = g;
                g = gNext;
            }
            s->memB[0] = b1;
            s->memB[1] = b2;
            s->ramp = g;
            s->rampPrev = gPrev;
            s->rampLeft = left - (end - start);
            if (s->rampLeft == 0) {
                // The crossfade is complete: filter A carries on with the target alone, or the
                // queued set starts the next crossfade at once from filter A's memories.
                std::memcpy(s->coef, s->target, sizeof(s->coef));
                std::memcpy(c, s->target, sizeof(c));
                if (s->hasPending) {
                    std::memcpy(s->target, s->pending, sizeof(s->target));
                    s->hasPending = 0;
                    startRamp(s);
                    s->memB[0] = a1;
                    s->memB[1] = a2;
                }
            }
        } else {
            for (; i < n; ++i) {
                const double x = in[i];
                const double w0 = c[3] * a1 + c[4] * a2 + x;
                out[i] = F::out(c, w0, a1, a2);
                a2 = a1;
                a1 = w0;
            }
        }
    }
    s->memA[0] = a1;
    s->memA[1] = a2;
}

// G pairs of common-form biquads side by side, filter 2q + j in lane j of pair q. Each lane
// performs the process kernel's operations in its order: w0 = (c3 w1 + c4 w2) + x, then
// y = (c0 w0 + c1 w1) + c2 w2.
template <int G>
void commonPairs(CBiquadState* const* s, const double* const* in, double* const* out, int32_t n) noexcept
{
    __m128d c0[G], c1[G], c2[G], c3[G], c4[G], a1[G], a2[G];
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q) {
        const CBiquadState* l = s[2 * q];
        const CBiquadState* h = s[2 * q + 1];
        c0[q] = _mm_set_pd(h->coef[0], l->coef[0]);
        c1[q] = _mm_set_pd(h->coef[1], l->coef[1]);
        c2[q] = _mm_set_pd(h->coef[2], l->coef[2]);
        c3[q] = _mm_set_pd(h->coef[3], l->coef[3]);
        c4[q] = _mm_set_pd(h->coef[4], l->coef[4]);
        a1[q] = _mm_set_pd(h->memA[0], l->memA[0]);
        a2[q] = _mm_set_pd(h->memA[1], l->memA[1]);
    }
    for (int32_t i = 0; i < n; ++i) {
#pragma GCC unroll 8
        for (int q = 0; q < G; ++q) {
            const __m128d x = _mm_set_pd(in[2 * q + 1][i], in[2 * q][i]);
            const __m128d w0 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c3[q], a1[q]), _mm_mul_pd(c4[q], a2[q])), x);
            const __m128d y = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c0[q], w0), _mm_mul_pd(c1[q], a1[q])),
                                         _mm_mul_pd(c2[q], a2[q]));
            a2[q] = a1[q];
            a1[q] = w0;
            _mm_storel_pd(out[2 * q] + i, y);
            _mm_storeh_pd(out[2 * q + 1] + i, y);
        }
    }
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q) {
        _mm_storel_pd(&s[2 * q]->memA[0], a1[q]);
        _mm_storeh_pd(&s[2 * q + 1]->memA[0], a1[q]);
        _mm_storel_pd(&s[2 * q]->memA[1], a2[q]);
        _mm_storeh_pd(&s[2 * q + 1]->memA[1], a2[q]);
    }
}

} // namespace

bool biquadIsCommonProcess(const CDCDAWKernel* kernel) noexcept
{
    return kernel != nullptr && kernel->run == &biquadProcess<FormCommon>;
}

void biquadCommonLanes(CBiquadState* const* states, const double* const* in, double* const* out, int32_t count,
                       int32_t frameCount) noexcept
{
    if (frameCount <= 0)
        return;
    int32_t k = 0;
    for (; count - k >= 8; k += 8)
        commonPairs<4>(states + k, in + k, out + k, frameCount);
    if (count - k >= 4) {
        commonPairs<2>(states + k, in + k, out + k, frameCount);
        k += 4;
    }
    if (count - k >= 2) {
        commonPairs<1>(states + k, in + k, out + k, frameCount);
        k += 2;
    }
    if (k < count) {
        CBiquadState* s = states[k];
        const double* c = s->coef;
        double a1 = s->memA[0];
        double a2 = s->memA[1];
        const double* x = in[k];
        double* y = out[k];
        for (int32_t i = 0; i < frameCount; ++i) {
            const double w0 = c[3] * a1 + c[4] * a2 + x[i];
            y[i] = FormCommon::out(c, w0, a1, a2);
            a2 = a1;
            a1 = w0;
        }
        s->memA[0] = a1;
        s->memA[1] = a2;
    }
}

int32_t biquadRampLength(double sampleRate) noexcept
{
    const double samples = sampleRate * 0.025;
    // NaN fails both tests and takes the shortest ramp.
    if (!(samples >= 1.0))
        return 1;
    if (samples >= 2147483647.0)
        return 2147483647;
    return static_cast<int32_t>(std::lround(samples));
}

// The RBJ table repeats the coefficient kernels as records of its own; a kernel set points at
// the records of whichever generator filled it first.
const CDCDAWKernel magnusKernelTable[3] = {
    {&biquadInit, 2, 1, "DCDAW_fltbiqi"},
    {&biquadUpdate, 2, 1, "DCDAW_fltbiqu"},
    {&biquadProcess<FormCommon>, 3, 3, "DCDAW_fltbiqcommon"},
};

const CDCDAWKernel rbjKernelTable[7] = {
    {&biquadInit, 2, 1, "DCDAW_fltbiqi"},
    {&biquadUpdate, 2, 1, "DCDAW_fltbiqu"},
    {&biquadProcess<FormCommon>, 3, 3, "DCDAW_fltbiqcommon"},
    {&biquadProcess<FormLowPass>, 3, 3, "DCDAW_fltbiqlp"},
    {&biquadProcess<FormHighPass>, 3, 3, "DCDAW_fltbiqhp"},
    {&biquadProcess<FormBandPass>, 3, 3, "DCDAW_fltbiqbp"},
    {&biquadProcess<FormNotch>, 3, 3, "DCDAW_fltbiqnotch"},
};

} // namespace zel
