/*
 * Computes one biquad by closed formulas, one small function per filter type. buildStages fills a
 * coefficient record with the shared terms (sine, cosine, alpha, beta, root of the gain), and the
 * function picked from a table by type adds the numerator, the denominator and a kind. The kind
 * selects both the process kernel and the workspace key when the stage is appended. Input that
 * makes a coefficient infinite or NaN yields no stage.
 */
#include "Audio/Filters/CAudioFilterRBJGen.h"

#include <cmath>
#include <numbers>

#include "dsp/kernels/DCDAWKernelTables.h"

namespace zel {

namespace {

using Coeffs = CAudioFilterRBJGen::CRBJCoeffs;

// Called by the low-pass and high-pass only, so inversion has no effect on the other types.
// Flipping all three signs keeps the ratios between them, so the kind set before stays valid.
void negateNumerator(Coeffs* c)
{
    if (c->inverted) {
        c->b0 = -c->b0;
        c->b1 = -c->b1;
        c->b2 = -c->b2;
    }
}

// The denominator shared by the types 0 to 5 and 10.
void commonDenominator(Coeffs* c)
{
    c->a0 = 1 + c->alpha;
    c->a1 = -2 * c->cosW0;
    c->a2 = 1 - c->alpha;
}

void lowPass(Coeffs* c)
{
    const double C = c->cosW0;
    c->b0 = (1 - C) / 2;
    c->b1 = 1 - C;
    c->b2 = (1 - C) / 2;
    commonDenominator(c);
    // Kinds 1 to 4 go with numerators of a fixed pattern, here b1 = 2 * b0 and b2 = b0; kind 0 is
    // used for the rest.
    c->kind = 1;
    negateNumerator(c);
}

void highPass(Coeffs* c)
{
    const double C = c->cosW0;
    c->b0 = (1 + C) / 2;
    c->b1 = -(1 + C);
    c->b2 = (1 + C) / 2;
    commonDenominator(c);
    c->kind = 2;
    negateNumerator(c);
}

void bandPassUnityPeak(Coeffs* c)
{
    c->b0 = c->alpha;
    c->b1 = 0;
    c->b2 = -c->alpha;
    commonDenominator(c);
    c->kind = 3;
}

void bandPassConstantSkirt(Coeffs* c)
{
    // Unlike the unity-peak form, the numerator does not depend on alpha, so the peak gain is
    // sinW0 / (2 * alpha), which in the quality modes is the quality itself.
    c->b0 = c->sinW0 / 2;
    c->b1 = 0;
    c->b2 = -c->sinW0 / 2;
    commonDenominator(c);
    c->kind = 3;
}

void notch(Coeffs* c)
{
    c->b0 = 1;
    c->b1 = -2 * c->cosW0;
    c->b2 = 1;
    commonDenominator(c);
    c->kind = 4;
}

void allPass(Coeffs* c)
{
    // The numerator is the denominator in reverse order, which makes the magnitude 1 at every
    // frequency.
    c->b0 = 1 - c->alpha;
    c->b1 = -2 * c->cosW0;
    c->b2 = 1 + c->alpha;
    commonDenominator(c);
    c->kind = 0;
}

void peaking(Coeffs* c)
{
    // At the centre the gain is (alpha * A) / (alpha / A) = A * A, which is why A is the square
    // root of the gain: a gain of 4 gives A = 2.
    const double A = c->A, C = c->cosW0, alpha = c->alpha;
    c->b0 = 1 + alpha * A;
    c->b1 = -2 * C;
    c->b2 = 1 - alpha * A;
    c->a0 = 1 + alpha / A;
    c->a1 = -2 * C;
    c->a2 = 1 - alpha / A;
    c->kind = 0;
}

void lowShelf(Coeffs* c)
{
    const double A = c->A, C = c->cosW0, beta = c->beta;
    // At 0 Hz the sums reduce to A * A, the full gain, and at Nyquist to 1.
    c->b0 = A * ((A + 1) - (A - 1) * C + beta);
    c->b1 = 2 * A * ((A - 1) - (A + 1) * C);
    c->b2 = A * ((A + 1) - (A - 1) * C - beta);
    c->a0 = (A + 1) + (A - 1) * C + beta;
    c->a1 = -2 * ((A - 1) + (A + 1) * C);
    c->a2 = (A + 1) + (A - 1) * C - beta;
    c->kind = 0;
}

void highShelf(Coeffs* c)
{
    const double A = c->A, C = c->cosW0, beta = c->beta;
    // The low shelf with the sign of C and of the middle coefficients turned, so the gain applies
    // at the top of the band.
    c->b0 = A * ((A + 1) + (A - 1) * C + beta);
    c->b1 = -2 * A * ((A - 1) + (A + 1) * C);
    c->b2 = A * ((A + 1) + (A - 1) * C - beta);
    c->a0 = (A + 1) - (A - 1) * C + beta;
    c->a1 = 2 * ((A - 1) - (A + 1) * C);
    c->a2 = (A + 1) - (A - 1) * C - beta;
    c->kind = 0;
}

// Poles at radius p and angle w0, zeros at their mirror images.
void allPassByRadius(Coeffs* c)
{
    const double p = c->p, C = c->cosW0, S = c->sinW0;
    c->b0 = p * p;
    c->b1 = -2 * p * C;
    // Since S * S + C * C is 1, this comes to 1 and a2 to p * p: p = 0.9 gives 0.81 and 1 against
    // 1 and 0.81. A p of 0 gives NaN and therefore no stage.
    c->b2 = p * p * ((S / p) * (S / p) + (C / p) * (C / p));
    c->a0 = 1;
    c->a1 = -2 * p * C;
    c->a2 = (S * p) * (S * p) + (p * C) * (p * C);
    c->kind = 0;
}

void lowMinusHigh(Coeffs* c)
{
    const double C = c->cosW0;
    // The low-pass numerator minus the high-pass one: (1 - C) / 2 - (1 + C) / 2 = -C, and (1 - C)
    // + (1 + C) = 2.
    c->b0 = -C;
    c->b1 = 2;
    c->b2 = -C;
    commonDenominator(c);
    c->kind = 0;
}

// The position in this table is the type number, so the order must not change; init has already
// refused types outside it.
void (*const designs[CAudioFilterRBJGen::kTypeCount])(Coeffs*) = {
    &lowPass, &highPass, &bandPassUnityPeak, &bandPassConstantSkirt, &notch, &allPass,
    &peaking, &lowShelf, &highShelf,         &allPassByRadius,       &lowMinusHigh,
};

} // namespace

CError* CAudioFilterRBJGen::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    type = getAttrInt("type");
    if (static_cast<uint32_t>(type) >= uint32_t(kTypeCount)) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioFilterRBJGen_init_InvalidType Invalid filter type '%1' specified.",
                             getAttrString("type"));
    }
    isQ = getAttrBool("is-q");
    isType2 = getAttrBool("is-type2");
    isInverted = getAttrBool("is-inverted");
    isGainQ = getAttrBool("is-gain-q");
    return nullptr;
}

void CAudioFilterRBJGen::buildStages(CAudioFilterDesc* desc, const CAudioFilterGenParams* params,
                                     CDCDAWKernelContext* kernelContext, double sampleRate) const
{
    double f = 0, g = 0, bw = 0;
    if (!params->getValue("freq", f) || 2 * f > sampleRate)
        return;
    // Both names must exist for every type, even one whose formulas use neither value.
    if (!params->getValue("gain", g) || !params->getValue("bw", bw))
        return;

    Coeffs c {};
    const double w0 = 2 * std::numbers::pi * f / sampleRate;
    c.sinW0 = std::sin(w0);
    c.cosW0 = std::cos(w0);
    c.A = std::sqrt(g);
    const bool qualityMode = isGainQ || isQ;
    // When both flags are set, the gain parameter wins as the quality.
    if (isGainQ) {
        c.p = g;
        c.alpha = c.sinW0 / (2 * g);
    } else if (isQ) {
        c.p = bw;
        c.alpha = c.sinW0 / (2 * bw);
    } else {
        c.p = bw;
        // One octave without the warping term gives sinh(0.3466) = 0.3536, the same alpha as a
        // quality of about 1.414.
        double x = bw * 0.34657359027997264; // (ln 2) / 2
        if (!isType2)
            x = x * w0 / c.sinW0;
        c.alpha = c.sinW0 * std::sinh(x);
    }
    // Both branches equal 2 * sqrt(A) * alpha, because alpha is sinW0 / (2 * p) in the quality
    // modes.
    c.beta = qualityMode ? std::sqrt(c.A) * c.sinW0 / c.p : 2 * std::sqrt(c.A) * c.alpha;
    c.inverted = isInverted;
    designs[type](&c);
    // Records 0 and 1 of the table are init and update, so the process kernel of kind 3 is record
    // 5.
    appendBiquadStage(desc, kernelContext, kBiquadCommonKey + c.kind, rbjKernelTable, 2 + c.kind, c.b0, c.b1, c.b2,
                      c.a0, c.a1, c.a2);
}

} // namespace zel
