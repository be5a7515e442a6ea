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

// Advances G lane groups of one output law by frameCount samples, side by side: group q's
// lanes read in[q * kLanes + j] and write out[q * kLanes + j]. Each group's recurrence is one
// long dependency chain per sample that leaves most of the core idle; the groups' operations
// are interleaved stage by stage so that the chains of several groups are in flight at once.
// Every lane still performs its own chain's operations in the same order.
template <typename V, int32_t law, int G>
void runLaneGroups(CThetaLaneGroup<V>* st, const double* const* in, double* const* out, int32_t frameCount) noexcept
{
    using T = typename V::T;
    const T tiny = V::set1(1e-30), one = V::set1(1.0), four = V::set1(4.0);
    const T eight = V::set1(8.0), bias = V::set1(1.5), quarter = V::set1(0.25), sixteenth = V::set1(0.0625);
    const T floorLevel = V::set1(0.01);
    // Copies in locals: the outputs written through plain pointers could otherwise alias them.
    T trim[G], k[G], refRise[G], refFall[G], gainRise[G], gainFall[G], trimTerm[G];
    T f1[G], f2[G], gm[G], hm[G], o1[G], o2[G], s[G][4], g[G][4], h[G][4];
    #pragma GCC unroll 8
    for (int q = 0; q < G; ++q) {
        trim[q] = st[q].trim;
        k[q] = st[q].k;
        refRise[q] = st[q].refRise;
        refFall[q] = st[q].refFall;
        gainRise[q] = st[q].gainRise;
        gainFall[q] = st[q].gainFall;
        trimTerm[q] = st[q].trimTerm;
        f1[q] = st[q].f1;
        f2[q] = st[q].f2;
        gm[q] = st[q].gm;
        hm[q] = st[q].hm;
        o1[q] = st[q].o1;
        o2[q] = st[q].o2;
        #pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            s[q][j] = st[q].s[j];
            g[q][j] = st[q].g[j];
            h[q][j] = st[q].h[j];
        }
    }

    for (int32_t i = 0; i < frameCount; ++i) {
        T r[G];
        #pragma GCC unroll 8
        for (int q = 0; q < G; ++q) {
            T v = V::mul(V::mul(V::gather(in + q * V::kLanes, i), trim[q]), o2[q]);
            v = V::keepIfNonNegative(v);
            f1[q] = V::add(V::mul(V::sub(v, f1[q]), k[q]), f1[q]);
            f2[q] = V::add(V::mul(V::sub(f1[q], f2[q]), k[q]), f2[q]);
            const T refInv = V::div(one, V::add(V::add(s[q][1], s[q][3]), V::add(s[q][0], s[q][2])));
            r[q] = V::mul(V::sqrt(V::add(f2[q], tiny)), refInv);
        }
        T q4[G], num[G], den[G];
        #pragma GCC unroll 8
        for (int q = 0; q < G; ++q) {
            sigmoidLanes<V>(r[q], num[q], den[q]);
            q4[q] = V::div(num[q], den[q]);
        }
        #pragma GCC unroll 8
        for (int q = 0; q < G; ++q)
            followLanes<V>(s[q], V::mul(four, q4[q]), refRise[q], refFall[q]);
        #pragma GCC unroll 8
        for (int q = 0; q < G; ++q)
            sigmoidLanes<V>(V::sub(V::mul(eight, q4[q]), bias), num[q], den[q]);
        T gSum[G];
        #pragma GCC unroll 8
        for (int q = 0; q < G; ++q) {
            const T gain = V::add(V::div(num[q], den[q]), one);
            followLanes<V>(g[q], gain, gainRise[q], gainFall[q]);
            gSum[q] = V::add(V::add(V::add(g[q][2], g[q][0]), g[q][3]), g[q][1]);
        }
        #pragma GCC unroll 8
        for (int q = 0; q < G; ++q) {
            const T inv = V::div(den[q], V::add(num[q], den[q]));
            followLanes<V>(h[q], inv, gainFall[q], gainRise[q]);
            const T hSum = V::add(V::add(V::add(h[q][2], h[q][0]), h[q][3]), h[q][1]);
            gm[q] = V::mul(gSum[q], quarter);
            hm[q] = V::mul(hSum, quarter);
            const T p = law == CThetaChainState::modeFX1 ? hm[q] : V::mul(V::mul(hSum, gSum[q]), sixteenth);
            o1[q] = V::add(V::mul(V::sub(p, o1[q]), k[q]), o1[q]);
            o2[q] = V::add(V::mul(V::sub(o1[q], o2[q]), k[q]), o2[q]);
        }
        #pragma GCC unroll 8
        for (int q = 0; q < G; ++q) {
            T y;
            if constexpr (law == CThetaChainState::modeM1)
                y = o2[q];
            else if constexpr (law == CThetaChainState::modeFX1)
                y = V::mul(o2[q], trimTerm[q]);
            else if constexpr (law == CThetaChainState::modeM3)
                y = V::div(one, V::maxWith(floorLevel, o2[q]));
            else
                y = V::div(one, V::maxWith(floorLevel, V::mul(o2[q], o2[q])));
            V::scatter(out + q * V::kLanes, i, y);
        }
    }

    #pragma GCC unroll 8

    for (int q = 0; q < G; ++q) {
        st[q].f1 = f1[q];
        st[q].f2 = f2[q];
        #pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            st[q].s[j] = s[q][j];
            st[q].g[j] = g[q][j];
            st[q].h[j] = h[q][j];
        }
        st[q].gm = gm[q];
        st[q].hm = hm[q];
        st[q].o1 = o1[q];
        st[q].o2 = o2[q];
    }
}

// A lane group's chains, inputs and outputs: `used` chains (1..V::kLanes) of one output law.
// The lanes beyond them repeat the last chain: the same state, input and coefficients, so the
// same bits, which they store again over that chain's output; only the used lanes' state is
// written back.
template <typename V>
struct CLaneGroupRoute {
    CThetaChainState* c[V::kLanes];
    int32_t used = 0;
};

template <typename V>
void loadLaneGroup(CThetaLaneGroup<V>& st, CThetaChainState* const* c) noexcept
{
    using T = typename V::T;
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
}

template <typename V>
void storeLaneGroup(const CThetaLaneGroup<V>& st, CThetaChainState* const* c, int32_t used) noexcept
{
    using T = typename V::T;
    T f[2] = {st.f1, st.f2};
    T o[2] = {st.o1, st.o2};
    storeLanes<V, 2>(c, used, &CThetaChainState::fastLevel, f);
    storeLanes<V, 2>(c, used, &CThetaChainState::outStage, o);
    storeLanes<V, 4>(c, used, &CThetaChainState::refLevel, st.s);
    storeLanes<V, 4>(c, used, &CThetaChainState::gainStage, st.g);
    storeLanes<V, 4>(c, used, &CThetaChainState::invGainStage, st.h);
    storeLanes<V>(c, used, &CThetaChainState::gainMean, st.gm);
    storeLanes<V>(c, used, &CThetaChainState::invGainMean, st.hm);
}

// Runs G lane groups of one output law side by side: chains[q * kLanes + j] is lane j of group
// q, of which used[q] lanes are real (the rest repeat its last one).
template <typename V, int G>
void runChainGroups(CThetaChainState* const* chains, const double* const* in, double* const* out,
                    const int32_t* used, int32_t frameCount) noexcept
{
    constexpr int kLanes = V::kLanes;
    CThetaChainState* c[G * kLanes];
    const double* ip[G * kLanes];
    double* op[G * kLanes];
    CThetaLaneGroup<V> st[G];
    for (int q = 0; q < G; ++q) {
        for (int32_t j = 0; j < kLanes; ++j) {
            const int32_t from = q * kLanes + (j < used[q] ? j : used[q] - 1);
            c[q * kLanes + j] = chains[from];
            ip[q * kLanes + j] = in[from];
            op[q * kLanes + j] = out[from];
        }
        loadLaneGroup<V>(st[q], c + q * kLanes);
    }

    switch (c[0]->law()) {
    case CThetaChainState::modeM1:
        runLaneGroups<V, CThetaChainState::modeM1, G>(st, ip, op, frameCount);
        break;
    case CThetaChainState::modeFX1:
        runLaneGroups<V, CThetaChainState::modeFX1, G>(st, ip, op, frameCount);
        break;
    case CThetaChainState::modeM3:
        runLaneGroups<V, CThetaChainState::modeM3, G>(st, ip, op, frameCount);
        break;
    default:
        runLaneGroups<V, CThetaChainState::modeM3Plus, G>(st, ip, op, frameCount);
        break;
    }

    for (int q = 0; q < G; ++q)
        storeLaneGroup<V>(st[q], c + q * kLanes, used[q]);
}

// Runs `groups` (1..Wide) lane groups side by side in as few calls as the instantiated widths
// allow.
template <typename V, int Wide>
void runChainGroupsUpTo(CThetaChainState* const* chains, const double* const* in, double* const* out,
                        const int32_t* used, int32_t groups, int32_t frameCount) noexcept
{
    if constexpr (Wide > 1) {
        if (groups < Wide) {
            runChainGroupsUpTo<V, Wide - 1>(chains, in, out, used, groups, frameCount);
            return;
        }
    }
    runChainGroups<V, Wide>(chains, in, out, used, frameCount);
}

// Advances every chain by frameCount samples: the chains of each output law in lane groups of
// V, in their given order, a last partial group padded; up to Wide groups run side by side.
// Narrow runs a lone partial group of up to Narrow::kLanes chains (the same type as V where
// there is no narrower one).
template <typename V, typename Narrow, int Wide>
void runChains(CThetaChainState* const* chains, const double* const* in, double* const* out, int32_t count,
               int32_t frameCount) noexcept
{
    constexpr int kLanes = V::kLanes;
    for (int32_t law = CThetaChainState::modeM1; law <= CThetaChainState::modeM3Plus; ++law) {
        CThetaChainState* c[Wide * kLanes];
        const double* ip[Wide * kLanes];
        double* op[Wide * kLanes];
        int32_t used[Wide] = {};
        int32_t n = 0; // chains gathered
        for (int32_t i = 0; i < count; ++i) {
            if (chains[i]->law() != law)
                continue;
            c[n] = chains[i];
            ip[n] = in[i];
            op[n] = out[i];
            ++used[n / kLanes];
            if (++n == Wide * kLanes) {
                runChainGroups<V, Wide>(c, ip, op, used, frameCount);
                for (int32_t& u : used)
                    u = 0;
                n = 0;
            }
        }
        if (n == 0)
            continue;
        const int32_t groups = (n + kLanes - 1) / kLanes;
        if (groups == 1 && n <= Narrow::kLanes) {
            const int32_t one[1] = {n};
            runChainGroups<Narrow, 1>(c, ip, op, one, frameCount);
        } else {
            runChainGroupsUpTo<V, Wide>(c, ip, op, used, groups, frameCount);
        }
    }
}

} // namespace
} // namespace zel
