/*
 * Computes a single biquad from frequency, gain and bandwidth with one of three design methods,
 * each usable as a peaking filter or as a band-pass. buildStages turns the parameters into gains
 * and band edges as fractions of the sample rate, and the type chosen at init picks the method.
 * Each method works mostly with squared gains, finds the gain wanted at the Nyquist frequency and
 * solves for the coefficients. appendBiquadStage then normalises them and refuses a result that is
 * not finite.
 */
#include "Audio/Filters/CAudioFilterMagnusGen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/kernels/DCDAWKernelTables.h"

namespace zel {

namespace {

constexpr double pi = std::numbers::pi;

} // namespace

CAudioFilterMagnusGen::CDesign CAudioFilterMagnusGen::designL(double G0, double G, double GB, double f0,
                                                              double fB) noexcept
{
    // The limits are single-precision constants of the original design tables.
    const double f0c = std::min(f0, 0.49000000953674316);
    // The centre may arrive as 0.5, where both tangents below would reach their pole at pi / 2.
    // With the cap at 0.49, w / (2 * pi) is at most about 1.509. The lower cap on the band edge
    // keeps the two apart when both are cut.
    const double fBc = std::min(fB, 0.47999998927116394);
    const double W0 = 2 * pi * f0c, WB = 2 * pi * fBc;
    const double w = W0 * W0, v = WB * WB;
    const double g0 = G0 * G0, g = G * G, gb = GB * GB;
    const double pi2 = pi * pi;

    const double X1 = (gb - g) * v * (pi2 * pi2 + w * w);
    const double X2 = (g - g0) * w * 2 * pi2 * v;
    const double X3 = (g0 - gb) * pi2 * (v * v + w * w);
    const double G1sq = (X3 * g + gb * X2 + X1 * g0) / (X1 + X2 + X3);
    const double G1 = std::sqrt(G1sq); // the prototype's gain at the Nyquist frequency

    const double t = std::tan(pi * f0c);
    const double T = t * t;
    const double u = std::tan(w / (2 * pi));
    const double h = 1 / (u * u * (g - g0));
    // u * u * h is 1 / (g - g0), so r equals sqrt((g - G1sq) / (g - g0)). For a boost both
    // differences are positive, for a cut both are negative, and the product under the root stays
    // positive either way.
    const double r = std::fabs(u * u * h) * std::sqrt((g - G1sq) * (g - g0));
    const double W2 = r * T;
    const double m = h * (g0 - G1sq);
    const double K = 2 * r - 2 - m * T;
    const double A = std::sqrt(K) * std::fabs(t);
    const double B = std::sqrt(T * G1sq * K + (2 * (G0 - G1) * G1 - m * (g - g0) * W2) * W2);

    // The coefficients fix the gain at both ends of the band. At 0 Hz the sums are 4 * G0 * W2
    // over 4 * W2, which is G0; at Nyquist the alternating sums are 4 * G1 over 4, which is G1. A
    // and B cancel in both.
    return {G0 * W2 + G1 + B, 2 * (G0 * W2 - G1), G0 * W2 + G1 - B, 1 + W2 + A, 2 * W2 - 2, 1 + W2 - A};
}

CAudioFilterMagnusGen::CDesign CAudioFilterMagnusGen::designN(double G0, double G, double GB, double f0,
                                                              double fB) noexcept
{
    // Fractions of the Nyquist frequency; the exact quarter of the sample rate is avoided.
    double q = std::min(2 * f0, 0.99);
    // The cap on q keeps R1 from reaching g, which happens at q = 1 and would make the divisions
    // by R1 - g fail.
    double p = std::min(2 * fB, 0.98);
    if (std::fabs(q - 0.5) < 0.01) {
        // Both values are scaled alike, so the ratio of band edge to centre is kept: q = 0.5
        // becomes 0.495.
        q *= 0.99;
        p *= 0.99;
    }
    const double g0 = G0 * G0, g = G * G, gb = GB * GB;
    const double P = p * p, Q = q * q;

    const double S = (gb - g0) * (P * P + Q * Q) + 2 * Q * P * (g0 - g);
    const double M = g * (gb - g0) * (P * P + Q * Q) + 2 * gb * Q * P * (g0 - g);
    const double e0 = (g - gb) * P * (4 * Q * Q + 0.25);
    const double e1 = (g - gb) * P * (Q * Q + 1);
    // R0 and R1 are the prototype's squared gains at a quarter and at half of the sample rate. A
    // centre exactly on the quarter would make R0 equal to g, and Z below would divide by zero.
    const double R0 = (M + g0 * e0) / (S + e0);
    const double R1 = (M + g0 * e1) / (S + e1);

    const double tq = std::tan(pi * q / 2);
    const double T = tq * tq;
    const double u = std::sqrt((g0 - g) / (R1 - g));
    const double H = (g0 - R0) * (R1 - g) * T * T + (R1 - R0) * (g0 - g);
    const double K = 2 * (g - g0) * (R1 - g) * T;
    const double V = 2 * (R0 - g) * (R1 - g) * T * u;
    const double Z = 1 / ((R0 - g) * (R1 - g));
    const double Aq = std::sqrt(Z * (V + H + K));
    const double sqrtR1 = std::sqrt(R1);
    const double Bq = std::sqrt(Z * (G0 * sqrtR1 * V + g * H + R0 * K));

    const double c = G0 * T + sqrtR1 * u;
    // As in designL, the ends of the band can be read from the sums: G0 at 0 Hz and sqrtR1 at
    // Nyquist.
    return {c + Bq, 2 * (G0 * T - sqrtR1 * u), c - Bq, T + u + Aq, 2 * (T - u), T + u - Aq};
}

CAudioFilterMagnusGen::CDesign CAudioFilterMagnusGen::designO(double G0, double G, double GB, double f0,
                                                              double df) noexcept
{
    const double W0 = 2 * pi * f0, dW = 2 * pi * df;
    const double pi2 = pi * pi;
    // Absolute differences let the same formulas serve boosts and cuts.
    const double F = std::fabs(G * G - GB * GB);
    const double F00 = std::fabs(GB * GB - G0 * G0);
    const double d = W0 * W0 - pi2;
    // A weighted mean of G0 squared and G squared with weights that are not negative, so the
    // result lies between them. At f0 = 0.5 d is 0 and G1 equals G.
    const double G1sq = (G0 * G0 * F * d * d + G * G * pi2 * F00 * dW * dW) / (F * d * d + pi2 * F00 * dW * dW);
    const double G1 = std::sqrt(G1sq);

    const double G11 = std::fabs(G * G - G1sq);
    const double G00 = std::fabs(G * G - G0 * G0);
    const double F11 = std::fabs(GB * GB - G1sq);
    const double F01 = std::fabs(GB * GB - G0 * G1);
    const double G01 = std::fabs(G * G - G0 * G1);

    const double tf = std::tan(pi * f0);
    const double W2 = std::sqrt(G11 / G00) * tf * tf;
    const double DW = (1 + std::sqrt(F00 / F11) * W2) * std::tan(pi * df);
    const double C = F11 * DW * DW - 2 * W2 * (F01 - std::sqrt(F00 * F11));
    const double D = 2 * W2 * (G01 - std::sqrt(G00 * G11));
    const double A = std::sqrt((C + D) / F);
    const double B = std::sqrt((G * G * C + GB * GB * D) / F);

    return {G1 + G0 * W2 + B, -2 * (G1 - G0 * W2), G1 + G0 * W2 - B, 1 + W2 + A, -2 * (1 - W2), 1 + W2 - A};
}

CError* CAudioFilterMagnusGen::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    type = getAttrInt("type");
    // The cast turns a negative type into a very large number, so one comparison refuses both ends
    // of the range.
    if (static_cast<uint32_t>(type) >= uint32_t(kTypeCount)) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioFilterMagnusGen_init_InvalidType Invalid filter type '%1' specified.",
                             getAttrString("type"));
    }
    return nullptr;
}

void CAudioFilterMagnusGen::buildStages(CAudioFilterDesc* desc, const CAudioFilterGenParams* params,
                                        CDCDAWKernelContext* kernelContext, double sampleRate) const
{
    double f = 0, g = 0, bw = 0;
    // A centre exactly at Nyquist still passes, so the designs have to cope with fn = 0.5.
    if (!params->getValue("freq", f) || 2 * f > sampleRate)
        return;
    if (!params->getValue("gain", g) || !params->getValue("bw", bw))
        return;
    const double fn = f / sampleRate;
    // Keeps the peaking designs away from a zero denominator at unity gain.
    const double gp = std::fabs(g - 1) < 0.001 ? 0.999 : g;
    // Half the bandwidth lies on each side of the centre in octaves: with bw = 1 and 1000 Hz the
    // edges are about 707 and 1414 Hz.
    const double below = std::pow(2.0, -bw / 2), above = std::pow(2.0, bw / 2);
    const double halfPower = std::sqrt(0.5);

    CDesign d {};
    switch (type) {
    case 0:
        // The band-edge gain is the geometric mean of 1 and the peak, halfway in decibels: a gain
        // of 4 puts the edges at 2.
        d = designL(1, gp, std::sqrt(gp), fn, fn * below);
        break;
    case 1:
        d = designN(1, gp, std::sqrt(gp), fn, fn * below);
        break;
    case 2:
        d = designO(1, gp, std::sqrt(gp), fn, fn * (above - below));
        break;
    case 3:
        d = designL(0, 1, halfPower, fn, fn * below);
        // Scaling only the numerator changes the level and leaves the poles, and so the bandwidth,
        // alone.
        d.b0 *= g;
        d.b1 *= g;
        d.b2 *= g;
        break;
    case 4:
        d = designN(0, 1, halfPower, fn, fn * below);
        break;
    case 5: {
        const double f0 = std::min(fn, 0.5);
        // The upper edge is held at Nyquist before the width is taken: fn = 0.4 with one octave
        // gives 0.5 - 0.283 = 0.217.
        d = designO(0, 1, halfPower, f0, std::min(f0 * above, 0.5) - f0 * below);
        break;
    }
    default:
        return;
    }
    appendBiquadStage(desc, kernelContext, kBiquadCommonKey, magnusKernelTable, 2, d.b0, d.b1, d.b2, d.a0, d.a1,
                      d.a2);
}

} // namespace zel
