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
template <int K>
void halfBandProcess(CDCDAWInvocation* inv)
{
    const int32_t n = inv->count;
    if (n <= 0)
        return;
    double* out = inv->data[0];
    auto* s = reinterpret_cast<CHalfBandState<K>*>(inv->data[1]);
    const double* in = inv->data[2];
    const double* a = s->coef;
    const double* b = s->coef + K;
    double prevOdd = s->prevOdd;
    int32_t pos = s->ringPos & 3;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t i = pos;
        const int32_t w = (i + 2) & 3;
        const double x = in[j];
        double t = x;
        s->ring0[0][w] = x;
        for (int32_t k = 1; k <= K; ++k) {
            t = (t - s->ring0[k][i]) * a[k - 1] + s->ring0[k - 1][i];
            s->ring0[k][w] = t;
        }
        double u = x;
        s->ring1[0][w] = x;
        for (int32_t k = 1; k <= K; ++k) {
            u = (u - s->ring1[k][i]) * b[k - 1] + s->ring1[k - 1][i];
            s->ring1[k][w] = u;
        }
        out[j] = (t + prevOdd) * 0.5;
        prevOdd = u;
        pos = (i + 3) & 3;
    }
    s->prevOdd = prevOdd;
    s->ringPos = pos;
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
