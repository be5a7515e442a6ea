#pragma once

// The transient gain computer's recurrence over several independent chains, one chain per lane
// of a vector type. Each translation unit that includes this header instantiates its own copy
// (internal linkage), compiled for that unit's instruction set, so a wide build never lends its
// code to the baseline one.
//
// Every lane performs the scalar recurrence's operations in the scalar order, with correctly
// rounded division and square root, no contraction and branch decisions turned into selects of
// values computed both ways, so each lane gives the scalar result bit for bit.

#include <cstdint>
#include <emmintrin.h>

#include "dsp/kernels/CThetaChainState.h"

namespace zel {
namespace {

// Two lanes in the baseline instruction set (VEX-encoded where the unit is built for AVX).
struct CThetaLanes2 {
    using T = __m128d;
    static constexpr int kLanes = 2;
    static T set1(double x) noexcept { return _mm_set1_pd(x); }
    static T load(const double* p) noexcept { return _mm_loadu_pd(p); }
    static void store(double* p, T v) noexcept { _mm_storeu_pd(p, v); }
    static T gather(const double* const* p, int32_t i) noexcept { return _mm_set_pd(p[1][i], p[0][i]); }
    static void scatter(double* const* p, int32_t i, T v) noexcept
    {
        _mm_storel_pd(p[0] + i, v);
        _mm_storeh_pd(p[1] + i, v);
    }
    static T add(T a, T b) noexcept { return _mm_add_pd(a, b); }
    static T sub(T a, T b) noexcept { return _mm_sub_pd(a, b); }
    static T mul(T a, T b) noexcept { return _mm_mul_pd(a, b); }
    static T div(T a, T b) noexcept { return _mm_div_pd(a, b); }
    static T sqrt(T a) noexcept { return _mm_sqrt_pd(a); }
    static T abs(T a) noexcept { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
    // All ones where a >= b; false for NaN, as the scalar comparison.
    static T ge(T a, T b) noexcept { return _mm_cmpge_pd(a, b); }
    static T select(T mask, T a, T b) noexcept { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }
    // v where v >= 0, else 0 (NaN included).
    static T keepIfNonNegative(T v) noexcept { return _mm_and_pd(_mm_cmpge_pd(v, _mm_setzero_pd()), v); }
    // (x < c) ? c : x, std::max(x, c) with its NaN behaviour: maxpd returns its second operand
    // unless the first is greater.
    static T maxWith(T c, T x) noexcept { return _mm_max_pd(c, x); }
};

// Coefficients and state of one lane group, one vector per field.
template <typename V>
struct CThetaLaneGroup {
    using T = typename V::T;
    T trim, k, refRise, refFall, gainRise, gainFall, trimTerm;
    T f1, f2, s[4], g[4], h[4], gm, hm, o1, o2;
};

template <typename V>
inline typename V::T lanesOf(CThetaChainState* const* c, double CThetaChainState::*field) noexcept
{
    double lane[V::kLanes];
    for (int j = 0; j < V::kLanes; ++j)
        lane[j] = c[j]->*field;
    return V::load(lane);
}

template <typename V, int N>
inline void lanesOf(CThetaChainState* const* c, double (CThetaChainState::*field)[N], typename V::T* dst) noexcept
{
    for (int n = 0; n < N; ++n) {
        double lane[V::kLanes];
        for (int j = 0; j < V::kLanes; ++j)
            lane[j] = (c[j]->*field)[n];
        dst[n] = V::load(lane);
    }
}

template <typename V>
inline void storeLanes(CThetaChainState* const* c, int32_t used, double CThetaChainState::*field,
                       typename V::T v) noexcept
{
    double lane[V::kLanes];
    V::store(lane, v);
    for (int32_t j = 0; j < used; ++j)
        c[j]->*field = lane[j];
}

template <typename V, int N>
inline void storeLanes(CThetaChainState* const* c, int32_t used, double (CThetaChainState::*field)[N],
                       const typename V::T* v) noexcept
{
    for (int n = 0; n < N; ++n) {
        double lane[V::kLanes];
        V::store(lane, v[n]);
        for (int32_t j = 0; j < used; ++j)
            (c[j]->*field)[n] = lane[j];
    }
}

// Both directions of the four-stage follower, each lane keeping the one its comparison chose.
template <typename V>
[[gnu::always_inline]] inline void followLanes(typename V::T (&y)[4], typename V::T u, typename V::T rise,
                                               typename V::T fall) noexcept
{
    using T = typename V::T;
    const T up = V::ge(u, y[0]);
    const T f0 = V::add(V::mul(V::sub(u, y[0]), rise), y[0]);
    const T f1 = V::add(V::mul(V::sub(f0, y[1]), rise), y[1]);
    const T f2 = V::add(V::mul(V::sub(f1, y[2]), rise), y[2]);
    const T f3 = V::add(V::mul(V::sub(f2, y[3]), rise), y[3]);
    const T b3 = V::add(V::mul(V::sub(u, y[3]), fall), y[3]);
    const T b2 = V::add(V::mul(V::sub(b3, y[2]), fall), y[2]);
    const T b1 = V::add(V::mul(V::sub(b2, y[1]), fall), y[1]);
    const T b0 = V::add(V::mul(V::sub(b1, y[0]), fall), y[0]);
    y[0] = V::select(up, f0, b0);
    y[1] = V::select(up, f1, b1);
    y[2] = V::select(up, f2, b2);
    y[3] = V::select(up, f3, b3);
}

template <typename V>
[[gnu::always_inline]] inline void sigmoidLanes(typename V::T r, typename V::T& num, typename V::T& den) noexcept
{
    using T = typename V::T;
    const T a = V::abs(r);
    const T r2 = V::mul(r, r);
    num = V::mul(V::add(V::add(V::mul(V::add(V::mul(V::set1(0.8785524976458703), a), V::set1(0.9403501925936697)), r2),
                               V::mul(V::set1(2.423509618411691), a)),
                        V::set1(2.395631787739572)),
                 r);
    den = V::add(V::mul(V::abs(V::add(V::mul(V::mul(V::set1(0.8766349762624457), r), a), r)),
                        V::add(r2, V::set1(2.3636579090766805))),
                 V::set1(2.397102514234356));
}

// Advances one lane group by frameCount samples; in[j] and out[j] belong to lane j.
template <typename V, int32_t law>
void runLaneGroup(CThetaLaneGroup<V>& st, const double* const* in, double* const* out, int32_t frameCount) noexcept
{
    using T = typename V::T;
    const T trim = st.trim, k = st.k, trimTerm = st.trimTerm;
    const T refRise = st.refRise, refFall = st.refFall, gainRise = st.gainRise, gainFall = st.gainFall;
    const T tiny = V::set1(1e-30), one = V::set1(1.0), four = V::set1(4.0);
    const T eight = V::set1(8.0), bias = V::set1(1.5), quarter = V::set1(0.25), sixteenth = V::set1(0.0625);
    const T floorLevel = V::set1(0.01);
    T f1 = st.f1, f2 = st.f2, gm = st.gm, hm = st.hm, o1 = st.o1, o2 = st.o2;
    T s[4] = {st.s[0], st.s[1], st.s[2], st.s[3]};
    T g[4] = {st.g[0], st.g[1], st.g[2], st.g[3]};
    T h[4] = {st.h[0], st.h[1], st.h[2], st.h[3]};

    for (int32_t i = 0; i < frameCount; ++i) {
        T v = V::mul(V::mul(V::gather(in, i), trim), o2);
        v = V::keepIfNonNegative(v);
        f1 = V::add(V::mul(V::sub(v, f1), k), f1);
        f2 = V::add(V::mul(V::sub(f1, f2), k), f2);

        const T refInv = V::div(one, V::add(V::add(s[1], s[3]), V::add(s[0], s[2])));
        const T r = V::mul(V::sqrt(V::add(f2, tiny)), refInv);
        T num, den;
        sigmoidLanes<V>(r, num, den);
        const T q = V::div(num, den);

        followLanes<V>(s, V::mul(four, q), refRise, refFall);

        sigmoidLanes<V>(V::sub(V::mul(eight, q), bias), num, den);
        const T gain = V::add(V::div(num, den), one);
        followLanes<V>(g, gain, gainRise, gainFall);
        const T gSum = V::add(V::add(V::add(g[2], g[0]), g[3]), g[1]);

        const T inv = V::div(den, V::add(num, den));
        followLanes<V>(h, inv, gainFall, gainRise);
        const T hSum = V::add(V::add(V::add(h[2], h[0]), h[3]), h[1]);
        gm = V::mul(gSum, quarter);
        hm = V::mul(hSum, quarter);

        const T p = law == CThetaChainState::modeFX1 ? hm : V::mul(V::mul(hSum, gSum), sixteenth);
        o1 = V::add(V::mul(V::sub(p, o1), k), o1);
        o2 = V::add(V::mul(V::sub(o1, o2), k), o2);

        T y;
        if constexpr (law == CThetaChainState::modeM1)
            y = o2;
        else if constexpr (law == CThetaChainState::modeFX1)
            y = V::mul(o2, trimTerm);
        else if constexpr (law == CThetaChainState::modeM3)
            y = V::div(one, V::maxWith(floorLevel, o2));
        else
            y = V::div(one, V::maxWith(floorLevel, V::mul(o2, o2)));
        V::scatter(out, i, y);
    }

    st.f1 = f1;
    st.f2 = f2;
    for (int j = 0; j < 4; ++j) {
        st.s[j] = s[j];
        st.g[j] = g[j];
        st.h[j] = h[j];
    }
    st.gm = gm;
    st.hm = hm;
    st.o1 = o1;
    st.o2 = o2;
}

// Runs `used` chains (1..V::kLanes) of one output law as one lane group. The lanes beyond them
// repeat the last chain: the same state, input and coefficients, so the same bits, which they
// store again over that chain's output; only the used lanes' state is written back.
template <typename V>
void runChainGroup(CThetaChainState* const* chains, const double* const* in, double* const* out, int32_t used,
                   int32_t frameCount) noexcept
{
    using T = typename V::T;
    CThetaChainState* c[V::kLanes];
    const double* ip[V::kLanes];
    double* op[V::kLanes];
    for (int32_t j = 0; j < V::kLanes; ++j) {
        const int32_t from = j < used ? j : used - 1;
        c[j] = chains[from];
        ip[j] = in[from];
        op[j] = out[from];
    }

    CThetaLaneGroup<V> st;
    st.trim = lanesOf<V>(c, &CThetaChainState::trim);
    st.k = lanesOf<V>(c, &CThetaChainState::fastCoef);
    st.refRise = lanesOf<V>(c, &CThetaChainState::refRiseCoef);
    st.refFall = lanesOf<V>(c, &CThetaChainState::refFallCoef);
    st.gainRise = lanesOf<V>(c, &CThetaChainState::gainRiseCoef);
    st.gainFall = lanesOf<V>(c, &CThetaChainState::gainFallCoef);
    st.trimTerm = lanesOf<V>(c, &CThetaChainState::trimTerm);
    T f[2], o[2];
    lanesOf<V, 2>(c, &CThetaChainState::fastLevel, f);
    lanesOf<V, 2>(c, &CThetaChainState::outStage, o);
    st.f1 = f[0];
    st.f2 = f[1];
    lanesOf<V, 4>(c, &CThetaChainState::refLevel, st.s);
    lanesOf<V, 4>(c, &CThetaChainState::gainStage, st.g);
    lanesOf<V, 4>(c, &CThetaChainState::invGainStage, st.h);
    st.gm = lanesOf<V>(c, &CThetaChainState::gainMean);
    st.hm = lanesOf<V>(c, &CThetaChainState::invGainMean);
    st.o1 = o[0];
    st.o2 = o[1];

    switch (c[0]->law()) {
    case CThetaChainState::modeM1:
        runLaneGroup<V, CThetaChainState::modeM1>(st, ip, op, frameCount);
        break;
    case CThetaChainState::modeFX1:
        runLaneGroup<V, CThetaChainState::modeFX1>(st, ip, op, frameCount);
        break;
    case CThetaChainState::modeM3:
        runLaneGroup<V, CThetaChainState::modeM3>(st, ip, op, frameCount);
        break;
    default:
        runLaneGroup<V, CThetaChainState::modeM3Plus>(st, ip, op, frameCount);
        break;
    }

    f[0] = st.f1;
    f[1] = st.f2;
    o[0] = st.o1;
    o[1] = st.o2;
    storeLanes<V, 2>(c, used, &CThetaChainState::fastLevel, f);
    storeLanes<V, 2>(c, used, &CThetaChainState::outStage, o);
    storeLanes<V, 4>(c, used, &CThetaChainState::refLevel, st.s);
    storeLanes<V, 4>(c, used, &CThetaChainState::gainStage, st.g);
    storeLanes<V, 4>(c, used, &CThetaChainState::invGainStage, st.h);
    storeLanes<V>(c, used, &CThetaChainState::gainMean, st.gm);
    storeLanes<V>(c, used, &CThetaChainState::invGainMean, st.hm);
}

// Advances every chain by frameCount samples: the chains of each output law in lane groups of
// V, in their given order, a last partial group padded. Narrow runs the partial groups of up
// to Narrow::kLanes chains (the same type as V where there is no narrower one).
template <typename V, typename Narrow>
void runChains(CThetaChainState* const* chains, const double* const* in, double* const* out, int32_t count,
               int32_t frameCount) noexcept
{
    for (int32_t law = CThetaChainState::modeM1; law <= CThetaChainState::modeM3Plus; ++law) {
        CThetaChainState* c[V::kLanes];
        const double* ip[V::kLanes];
        double* op[V::kLanes];
        int32_t n = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (chains[i]->law() != law)
                continue;
            c[n] = chains[i];
            ip[n] = in[i];
            op[n] = out[i];
            if (++n == V::kLanes) {
                runChainGroup<V>(c, ip, op, n, frameCount);
                n = 0;
            }
        }
        if (n > Narrow::kLanes)
            runChainGroup<V>(c, ip, op, n, frameCount);
        else if (n > 0)
            runChainGroup<Narrow>(c, ip, op, n, frameCount);
    }
}

} // namespace
} // namespace zel
