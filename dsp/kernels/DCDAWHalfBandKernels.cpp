#include <cstring>

#include "dsp/kernels/CDCDAWInvocation.h"
#include "dsp/kernels/CHalfBandState.h"
#include "dsp/kernels/DCDAWKernelTables.h"

namespace zel {

namespace {

// Also the update kernel: a coefficient change restarts the filter from silence.
template <int K>
void halfBandInit(CDCDAWInvocation* inv)
{
    auto* s = reinterpret_cast<CHalfBandState<K>*>(inv->data[0]);
    std::memset(static_cast<void*>(s), 0, sizeof(CHalfBandState<K>));
    std::memcpy(s->coef, inv->data[1], sizeof(s->coef));
    s->ringPos = 3;
}

// Two chains of K all-pass sections y[n] = c (x[n] - y[n-2]) + x[n-2] at the full rate; the
// output is the mean of the first chain's output and the second chain's output one sample
// earlier, that is (A0(z^2) + z^-1 A1(z^2)) / 2.
//
// The two chains do the same operations on different coefficients, so they run side by side
// as the two lanes of one vector (lane 0 the first chain, lane 1 the second); each lane gives
// exactly what the scalar recursion gives. The rings keep four values of each section, of
// which only the last two are ever read (the entry at ringPos is two samples old, the one
// after it in falling order one sample old): the loop keeps those two in locals, so the
// recursion stays in registers, and stores them back where the ring layout expects them.
typedef double Pair __attribute__((vector_size(16)));

template <int K>
void halfBandProcess(CDCDAWInvocation* inv)
{
    const int32_t n = inv->count;
    if (n <= 0)
        return;
    double* out = inv->data[0];
    auto* s = reinterpret_cast<CHalfBandState<K>*>(inv->data[1]);
    const double* in = inv->data[2];

    Pair c[K];
    for (int k = 0; k < K; ++k)
        c[k] = Pair {s->coef[k], s->coef[K + k]};
    const int32_t pos = s->ringPos & 3;
    const int32_t prev = (pos + 3) & 3;
    Pair d1[K + 1], d2[K + 1]; // each section's value one and two samples old
    for (int k = 0; k <= K; ++k) {
        d1[k] = Pair {s->ring0[k][prev], s->ring1[k][prev]};
        d2[k] = Pair {s->ring0[k][pos], s->ring1[k][pos]};
    }
    double prevOdd = s->prevOdd;
    for (int32_t j = 0; j < n; ++j) {
        Pair v = Pair {in[j], in[j]};
        for (int k = 1; k <= K; ++k) {
            const Pair next = (v - d2[k]) * c[k - 1] + d2[k - 1];
            d2[k - 1] = d1[k - 1];
            d1[k - 1] = v;
            v = next;
        }
        d2[K] = d1[K];
        d1[K] = v;
        out[j] = (v[0] + prevOdd) * 0.5;
        prevOdd = v[1];
    }
    // n samples moved the position down by n; the last sample's values sit one step above it.
    const int32_t endPos = (pos - (n & 3) + 4) & 3;
    const int32_t endPrev = (endPos + 3) & 3;
    for (int k = 0; k <= K; ++k) {
        s->ring0[k][endPrev] = d1[k][0];
        s->ring1[k][endPrev] = d1[k][1];
        s->ring0[k][endPos] = d2[k][0];
        s->ring1[k][endPos] = d2[k][1];
    }
    s->prevOdd = prevOdd;
    s->ringPos = endPos;
}

} // namespace

#define ZEL_HBF_RECORDS(K, NAME)                                  \
    {&halfBandInit<K>, 2, 1, "DCDAW_flthbf" NAME "i"},            \
    {                                                             \
        &halfBandProcess<K>, 3, 3, "DCDAW_flthbf" NAME            \
    }

const CDCDAWKernel hbfKernelTable[16] = {
    ZEL_HBF_RECORDS(1, "2"),  ZEL_HBF_RECORDS(2, "4"),  ZEL_HBF_RECORDS(3, "6"),  ZEL_HBF_RECORDS(4, "8"),
    ZEL_HBF_RECORDS(5, "10"), ZEL_HBF_RECORDS(6, "12"), ZEL_HBF_RECORDS(7, "14"), ZEL_HBF_RECORDS(8, "16"),
};

#undef ZEL_HBF_RECORDS

} // namespace zel
