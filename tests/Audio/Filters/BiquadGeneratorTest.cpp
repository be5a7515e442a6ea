/*
 * Designs biquad filter stages with the RBJ, Magnus and serial generators and checks them by their
 * coefficients and their magnitude response. Each test makes generators under the fixture's parent
 * object, then build() runs one with named values and a sample rate and appends its stages to a
 * CAudioFilterDesc. A refused design shows as a stage count that did not grow, so counts are
 * checked along with responses. Kernel sets are attached only when a pool set is passed to
 * build(). The serial tests reuse the other two kinds, which its items find by relative name, and
 * see through them which values each item passed on.
 */
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/Filters/CAudioFilterMagnusGen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Filters/CAudioFilterSerialGen.h"
#include "Audio/Filters/CAudioFilterSerialGenItem.h"
#include "FilterGenTestKit.h"
#include "support/CBlockPoolLedger.h"
#include "dsp/kernels/DCDAWKernelTables.h"

namespace zel {
namespace {

using test::build;
using test::GenParams;
using test::magnitude;

class RBJGenTest : public test::FilterGenTest {
protected:
    // Copies the caller's flags because the type has to be appended to them, and derives the
    // object name from the type, so rbj(2) makes "t2".
    CAudioFilterRBJGen* rbj(int type, const test::AttrList& flags = {})
    {
        test::AttrList attrs = flags;
        attrs.push_back({"type", std::to_string(type)});
        return make<CAudioFilterRBJGen>(flt, "audio:fltgen-rbj", ("t" + std::to_string(type)).c_str(), attrs);
    }
};

TEST_F(RBJGenTest, InitReadsTypeAndFlags)
{
    EXPECT_EQ(failure(flt, "audio:fltgen-rbj", "a", {{"type", "-1"}}),
              "Invalid filter type '-1' specified.");
    EXPECT_EQ(failure(flt, "audio:fltgen-rbj", "b", {{"type", "11"}}),
              "Invalid filter type '11' specified.");
    auto* plain = make<CAudioFilterRBJGen>(flt, "audio:fltgen-rbj", "c", {});
    EXPECT_EQ(plain->type, 0);
    // The flags are added up so that one comparison covers all four: 0 here means none is set by
    // default, and 4 below means each one was read, whether written as "true" or "1".
    EXPECT_EQ(plain->isQ + plain->isType2 + plain->isInverted + plain->isGainQ, 0);
    auto* flagged = make<CAudioFilterRBJGen>(
        flt, "audio:fltgen-rbj", "d",
        {{"type", "10"}, {"is-q", "true"}, {"is-type2", "1"}, {"is-inverted", "true"}, {"is-gain-q", "true"}});
    EXPECT_EQ(flagged->type, 10);
    EXPECT_EQ(flagged->isQ + flagged->isType2 + flagged->isInverted + flagged->isGainQ, 4);
}

TEST_F(RBJGenTest, AStageOnlyUpToHalfTheSampleRateAndWithEveryName)
{
    // Without the digital correction: with it, sinh overflows at w0 = pi.
    auto* gen = make<CAudioFilterRBJGen>(flt, "audio:fltgen-rbj", "bp", {{"type", "2"}, {"is-type2", "true"}});
    CAudioFilterDesc above, atHalf, noGain, noFreq;
    // Half of 22050 is 11025, so 12000 lies above the limit and 11025 exactly on it; the limit
    // itself still gives a stage.
    build(gen, above, {{"freq", 12000}, {"gain", 1}, {"bw", 1}}, 22050);
    build(gen, atHalf, {{"freq", 11025}, {"gain", 1}, {"bw", 1}}, 22050);
    build(gen, noGain, {{"freq", 1000}, {"bw", 1}}, 22050);
    build(gen, noFreq, {{"gain", 1}, {"bw", 1}}, 22050);
    EXPECT_EQ(above.stages.getCount(), 0);
    EXPECT_EQ(atHalf.stages.getCount(), 1);
    EXPECT_EQ(noGain.stages.getCount(), 0);
    EXPECT_EQ(noFreq.stages.getCount(), 0);
    EXPECT_EQ(atHalf.latency, 0);

    // A position outside the values counts as missing.
    GenParams params = {{"freq", 1000}, {"gain", 1}, {"bw", 1}};
    // Three values occupy positions 0 to 2, so 3 is the first position past the end.
    params.names.find("bw")->value = 3;
    CAudioFilterDesc outside;
    build(gen, outside, params, 44100);
    EXPECT_EQ(outside.stages.getCount(), 0);
}

// What each type must do to the spectrum, checked on the designed stage: fs 48 kHz, f0 2 kHz,
// gain 4 (12 dB), one octave.
struct RBJShape {
    int type;
    int32_t key;
    // Magnitudes are never negative, which leaves -1 free to mark a point as unchecked.
    double atDC, atF0, atNyquist; // expected |H|; negative = not checked
};

TEST_F(RBJGenTest, EveryTypeHasItsShapeAndKernelSet)
{
    const double fs = 48000, f0 = 2000, g = 4;
    const double w0 = 2 * std::numbers::pi * f0 / fs;
    // Bandwidth of one octave turned into alpha. With w0 = pi/12 = 0.2618 and sin(w0) = 0.2588,
    // the sinh argument is 0.3466 x 1.0115 = 0.3506, so alpha is about 0.0926 and q below about
    // 1.397. Type 3 is expected to peak at that q, where type 2 peaks at 1.
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * w0 / std::sin(w0));
    const double q = std::sin(w0) / (2 * alpha);
    // Types 0 to 4 use kernel keys 12 to 15, with 2 and 3 sharing 14; the others in the table
    // share key 11. Type 9 is left out because it reads bw differently and is checked after the
    // loop.
    const RBJShape shapes[] = {
        {0, 12, 1, -1, 0},  {1, 13, 0, -1, 1}, {2, 14, 0, 1, 0}, {3, 14, 0, q, 0}, {4, 15, 1, 0, 1},  {5, 11, 1, 1, 1},
        {6, 11, 1, g, 1},   {7, 11, g, -1, 1}, {8, 11, 1, -1, g}, {10, 11, 1, -1, 1},
    };
    // Declared outside the loop so that it outlives each description built with it.
    test::CLedgeredPoolSet pools;
    for (const RBJShape& s : shapes) {
        SCOPED_TRACE(s.type);
        CAudioFilterDesc desc;
        build(rbj(s.type), desc, {{"freq", f0}, {"gain", g}, {"bw", 1}}, fs, pools.get());
        ASSERT_EQ(desc.stages.getCount(), 1);
        const CAudioFilterStage* st = desc.stages[0];
        // coeffA holds the numerator b0, b1, b2 and coeffB the denominator a1, a2. There is no
        // third denominator value because everything is already divided by a0.
        ASSERT_EQ(st->coeffA.getCount(), 3);
        ASSERT_EQ(st->coeffB.getCount(), 2);
        ASSERT_NE(st->kernelSet, nullptr);
        CDCDAWKernelSet expected {};
        getStandardKernelSet(s.key, expected);
        // Names are compared rather than set pointers, since expected is a local set filled from
        // the key and has its own address.
        EXPECT_STREQ(st->kernelSet->process->kernelName, expected.process->kernelName);
        EXPECT_EQ(st->kernelSet->stateBytes, 224);
        if (s.atDC >= 0) {
            EXPECT_NEAR(magnitude(st, 0, fs), s.atDC, 1e-9);
        }
        if (s.atF0 >= 0) {
            EXPECT_NEAR(magnitude(st, f0, fs), s.atF0, 1e-9);
        }
        if (s.atNyquist >= 0) {
            EXPECT_NEAR(magnitude(st, fs / 2, fs), s.atNyquist, 1e-9);
        }
        // Unit gain at DC, f0 and Nyquist does not prove an all-pass, as the response could still
        // bend in between, so one more frequency off the centre is checked.
        if (s.type == 5) {
            EXPECT_NEAR(magnitude(st, 5000, fs), 1.0, 1e-9);
        }
    }

    // Type 9: an all-pass with its poles at radius 0.9.
    CAudioFilterDesc allPass;
    build(rbj(9), allPass, {{"freq", f0}, {"gain", 1}, {"bw", 0.9}}, fs);
    ASSERT_EQ(allPass.stages.getCount(), 1);
    // For type 9, bw is the pole radius and not a width in octaves. The last denominator
    // coefficient of a conjugate pole pair is the radius squared: 0.9 x 0.9 = 0.81.
    EXPECT_NEAR(allPass.stages[0]->coeffB[1], 0.81, 1e-12);
    for (double f : {0.0, 1000.0, 2000.0, 20000.0})
        EXPECT_NEAR(magnitude(allPass.stages[0], f, fs), 1.0, 1e-9) << f;
}

TEST_F(RBJGenTest, BandwidthModesInversionAndTheNormalisedCoefficients)
{
    const double fs = 44100, f0 = 3000;
    const double w0 = 2 * std::numbers::pi * f0 / fs, S = std::sin(w0), C = std::cos(w0);
    // Half an octave as a natural logarithm, the sinh argument for bw = 1 before any frequency
    // correction.
    const double half = std::log(2.0) / 2;
    auto alphaOf = [&](CAudioFilterRBJGen* gen, double g, double bw) {
        CAudioFilterDesc desc;
        build(gen, desc, {{"freq", f0}, {"gain", g}, {"bw", bw}}, fs);
        // Type 2: b0 = alpha / (1 + alpha).
        const double b0 = desc.stages[0]->coeffA[0];
        // Solves b0 = alpha / (1 + alpha) for alpha: an alpha of 0.25 gives b0 = 0.2, and 0.2 /
        // 0.8 is 0.25 again. This lets the bandwidth modes be compared without knowing the other
        // coefficients.
        return b0 / (1 - b0);
    };
    EXPECT_NEAR(alphaOf(rbj(2), 1, 1), S * std::sinh(half * w0 / S), 1e-12);
    // is-type2 drops the w0 / S factor from the sinh argument, which the default mode above
    // includes.
    EXPECT_NEAR(alphaOf(make<CAudioFilterRBJGen>(flt, "audio:fltgen-rbj", "t2", {{"type", "2"}, {"is-type2", "true"}}), 1, 1),
                S * std::sinh(half), 1e-12);
    // With is-q, bw is the quality factor itself: alpha = S / (2 x 3).
    EXPECT_NEAR(alphaOf(make<CAudioFilterRBJGen>(flt, "audio:fltgen-rbj", "q", {{"type", "2"}, {"is-q", "true"}}), 1, 3),
                S / 6, 1e-12);
    // With is-gain-q the quality factor comes from the gain, alpha = S / (2 x 2), and the bw of 7
    // has no influence.
    EXPECT_NEAR(alphaOf(make<CAudioFilterRBJGen>(flt, "audio:fltgen-rbj", "gq", {{"type", "2"}, {"is-gain-q", "true"}}), 2, 7),
                S / 4, 1e-12);

    CAudioFilterDesc lp, lpInv, bp, bpInv;
    build(rbj(0), lp, {{"freq", f0}, {"gain", 1}, {"bw", 1}}, fs);
    auto* inverted0 = make<CAudioFilterRBJGen>(flt, "audio:fltgen-rbj", "i0", {{"type", "0"}, {"is-inverted", "true"}});
    build(inverted0, lpInv, {{"freq", f0}, {"gain", 1}, {"bw", 1}}, fs);
    const double a0 = 1 + S * std::sinh(half * w0 / S);
    EXPECT_NEAR(lp.stages[0]->coeffA[0], (1 - C) / 2 / a0, 1e-15);
    EXPECT_NEAR(lp.stages[0]->coeffB[0], -2 * C / a0, 1e-15);
    // Inversion negates the numerator and leaves the denominator alone, so the poles, and with
    // them stability, stay the same and only the sign of the output flips.
    EXPECT_EQ(lpInv.stages[0]->coeffA[0], -lp.stages[0]->coeffA[0]);
    EXPECT_EQ(lpInv.stages[0]->coeffA[1], -lp.stages[0]->coeffA[1]);
    EXPECT_EQ(lpInv.stages[0]->coeffB[0], lp.stages[0]->coeffB[0]);
    build(rbj(2), bp, {{"freq", f0}, {"gain", 1}, {"bw", 1}}, fs);
    auto* inverted2 = make<CAudioFilterRBJGen>(flt, "audio:fltgen-rbj", "i2", {{"type", "2"}, {"is-inverted", "true"}});
    build(inverted2, bpInv, {{"freq", f0}, {"gain", 1}, {"bw", 1}}, fs);
    // Type 2 keeps its b0 even with is-inverted set, unlike type 0 above.
    EXPECT_EQ(bpInv.stages[0]->coeffA[0], bp.stages[0]->coeffA[0]);
}

TEST_F(RBJGenTest, ANonFiniteDesignAppendsNothing)
{
    auto* q = make<CAudioFilterRBJGen>(flt, "audio:fltgen-rbj", "q", {{"type", "6"}, {"is-q", "true"}});
    // One description takes all three bad designs, so a single count of 0 covers them, and the
    // valid build at the end shows that it can still be appended to.
    CAudioFilterDesc desc;
    build(q, desc, {{"freq", 1000}, {"gain", 2}, {"bw", 0}}, 44100); // alpha = S / 0
    build(rbj(6), desc, {{"freq", 1000}, {"gain", -1}, {"bw", 1}}, 44100); // sqrt of a negative gain
    build(rbj(2), desc, {{"freq", NAN}, {"gain", 1}, {"bw", 1}}, 44100);
    EXPECT_EQ(desc.stages.getCount(), 0);
    build(rbj(2), desc, {{"freq", 1000}, {"gain", 1}, {"bw", 1}}, 44100);
    EXPECT_EQ(desc.stages.getCount(), 1);
}

class MagnusGenTest : public test::FilterGenTest {
protected:
    CAudioFilterMagnusGen* magnus(int type)
    {
        return make<CAudioFilterMagnusGen>(flt, "audio:fltgen-magnus", ("m" + std::to_string(type)).c_str(),
                                           {{"type", std::to_string(type)}});
    }

    // Returns null unless exactly one stage was appended, so a refused design can be tested with a
    // plain null check. No pools are passed, hence these stages have no kernels and serve for
    // response checks only.
    const CAudioFilterStage* design(int type, double f, double g, double bw, double fs = 44100)
    {
        descs.emplace_back(new CAudioFilterDesc);
        build(magnus(type), *descs.back(), {{"freq", f}, {"gain", g}, {"bw", bw}}, fs);
        return descs.back()->stages.getCount() == 1 ? descs.back()->stages[0] : nullptr;
    }

    // Keeps the descriptions until the fixture is destroyed, so that a test can hold stages from
    // several designs at once. The unique_ptr elements keep each description at its address when
    // the vector grows.
    std::vector<std::unique_ptr<CAudioFilterDesc>> descs;
};

TEST_F(MagnusGenTest, InitRefusesTypesOutsideZeroToFive)
{
    EXPECT_EQ(failure(flt, "audio:fltgen-magnus", "a", {{"type", "6"}}), "Invalid filter type '6' specified.");
    EXPECT_EQ(failure(flt, "audio:fltgen-magnus", "b", {{"type", "-2"}}), "Invalid filter type '-2' specified.");
    EXPECT_EQ(magnus(5)->type, 5);
}

TEST_F(MagnusGenTest, BandPassDesignsAtOneKilohertz)
{
    // Half an octave as a frequency ratio. The edges of a one-octave band around 1000 Hz lie at
    // 707.1 and 1414.2 Hz, where a magnitude of 0.707 is the -3 dB point.
    const double fs = 44100, edge = std::pow(2.0, 0.5);
    const CAudioFilterStage* l = design(3, 1000, 1, 1);
    ASSERT_NE(l, nullptr);
    EXPECT_NEAR(magnitude(l, 1000, fs), 1.0, 1e-6);
    EXPECT_NEAR(magnitude(l, 0, fs), 0.0, 1e-9);
    EXPECT_NEAR(magnitude(l, 1000 / edge, fs), 0.707, 2e-3);
    EXPECT_NEAR(magnitude(l, 1000 * edge, fs), 0.707, 2e-3);
    // Unlike the RBJ band-pass, this one does not fall to zero at Nyquist but follows the analogue
    // response. With Q = 1.414 and a ratio of 22.05, Q x (22.05 - 1 / 22.05) is 31.12, and 1 /
    // sqrt(1 + 31.12^2) gives 0.0321.
    EXPECT_NEAR(magnitude(l, fs / 2, fs), 0.0321, 5e-4);

    const CAudioFilterStage* n = design(4, 1000, 1, 1);
    ASSERT_NE(n, nullptr);
    EXPECT_NEAR(magnitude(n, 1000, fs), 1.0, 1e-3);
    EXPECT_NEAR(magnitude(n, 0, fs), 0.0, 1e-9);
    EXPECT_NEAR(magnitude(n, 1000 / edge, fs), 0.741, 2e-3);
    // Type 4 comes out too wide at bw = 1, with 0.741 at the lower edge instead of 0.707.
    // Narrowing bw by this factor brings the edge to 0.713.
    const CAudioFilterStage* fixed = design(4, 1000, 1, 0.924825);
    EXPECT_NEAR(magnitude(fixed, 1000 / edge, fs), 0.713, 2e-3);

    const CAudioFilterStage* o = design(5, 1000, 1, 1);
    ASSERT_NE(o, nullptr);
    EXPECT_NEAR(magnitude(o, 1000, fs), 1.0, 1e-3);
    EXPECT_NEAR(magnitude(o, 0, fs), 0.0, 1e-9);
    EXPECT_NEAR(magnitude(o, 1000 / edge, fs), 0.707, 5e-3);

    // Type 3 scales its numerator by the gain.
    const CAudioFilterStage* scaled = design(3, 1000, 0.5, 1);
    EXPECT_NEAR(magnitude(scaled, 1000, fs), 0.5, 1e-6);
}

TEST_F(MagnusGenTest, PeakingDesignsAndTheirGuards)
{
    const double fs = 48000;
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        const CAudioFilterStage* peak = design(type, 3000, 2.0, 1, fs);
        ASSERT_NE(peak, nullptr);
        EXPECT_NEAR(magnitude(peak, 3000, fs), 2.0, 2e-2);
        EXPECT_NEAR(magnitude(peak, 0, fs), 1.0, 1e-6);
        // Unity gain would divide by zero; the design uses 0.999 instead.
        const CAudioFilterStage* flat = design(type, 3000, 1.0005, 1, fs);
        ASSERT_NE(flat, nullptr);
        // The tolerance is tight enough to prove the replacement: an unreplaced gain of 1.0005
        // would be 0.0015 away from 0.999.
        EXPECT_NEAR(magnitude(flat, 3000, fs), 0.999, 1e-3);
    }
    // Type 4 at a quarter of the sample rate moves q off 0.5; the design stays usable.
    const CAudioFilterStage* quarter = design(4, 12000, 1, 1, 48000);
    ASSERT_NE(quarter, nullptr);
    EXPECT_NEAR(magnitude(quarter, 12000 * 0.99, 48000), 1.0, 1e-2);
    // Type 5 with its upper edge above the Nyquist frequency still designs.
    const CAudioFilterStage* top = design(5, 18000, 1, 2, 44100);
    // The band is two octaves wide, so its upper edge is 18000 x 2 = 36000 Hz, against a Nyquist
    // frequency of 22050 Hz.
    ASSERT_NE(top, nullptr);
    EXPECT_NEAR(magnitude(top, 18000, 44100), 1.0, 1e-2);
    // A negative gain makes the peaking designs take square roots of negatives: no stage.
    EXPECT_EQ(design(0, 3000, -2.0, 1, fs), nullptr);
    EXPECT_EQ(design(3, 30000, 1, 1, fs), nullptr); // above half the sample rate
}

TEST_F(MagnusGenTest, MagnusAndRBJShareTheCommonKernelSetOfTheFirstInserter)
{
    test::CLedgeredPoolSet pools;
    auto* rbjAllPass = make<CAudioFilterRBJGen>(flt, "audio:fltgen-rbj", "ap", {{"type", "5"}});
    CAudioFilterDesc desc;
    // The Magnus stage has to be built first: the set it inserts is the one the RBJ stage then
    // finds, which is why the table entries checked below are the Magnus ones for both stages.
    build(magnus(3), desc, {{"freq", 1000}, {"gain", 1}, {"bw", 1}}, 44100, pools.get());
    build(rbjAllPass, desc, {{"freq", 1000}, {"gain", 1}, {"bw", 1}}, 44100, pools.get());
    ASSERT_EQ(desc.stages.getCount(), 2);
    EXPECT_EQ(desc.stages[0]->kernelSet, desc.stages[1]->kernelSet);
    EXPECT_EQ(desc.stages[0]->kernelSet->init, &magnusKernelTable[0]);
    EXPECT_EQ(desc.stages[0]->kernelSet->process, &magnusKernelTable[2]);
    // Without a kernel context the stage has no kernels.
    CAudioFilterDesc bare;
    build(magnus(3), bare, {{"freq", 1000}, {"gain", 1}, {"bw", 1}}, 44100);
    EXPECT_EQ(bare.stages[0]->kernelSet, nullptr);
}

class SerialGenTest : public test::FilterGenTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the generators below are made under flt.
        FilterGenTest::SetUp();
        magnusB = make<CAudioFilterMagnusGen>(flt, "audio:fltgen-magnus", "bp2_magnusB", {{"type", "4"}});
        // Records the values it is built with.
        rbj = make<CAudioFilterRBJGen>(flt, "audio:fltgen-rbj", "rbj", {{"type", "2"}, {"is-q", "true"}});
    }

    // Builds a serial generator with one child per attribute list, named i0, i1 and so on in list
    // order, which is also the order of the stages it later produces.
    CAudioFilterSerialGen* serial(const char* name, const std::vector<test::AttrList>& items)
    {
        auto* gen = make<CAudioFilterSerialGen>(flt, "audio:fltgen-serial", name, {});
        int i = 0;
        for (const test::AttrList& attrs : items)
            make<CAudioFilterSerialGenItem>(gen, "audio:fltgen-serial-item", ("i" + std::to_string(i++)).c_str(), attrs);
        // Called only after all items have been added. A failure is reported here, but the test
        // goes on with the generator.
        EXPECT_EQ(test::takeErrorMessage(gen->initChilds()), "");
        return gen;
    }

    CAudioFilterMagnusGen* magnusB = nullptr;
    CAudioFilterRBJGen* rbj = nullptr;
};

TEST_F(SerialGenTest, ItemsReadTheirFactorListsAndGenerator)
{
    // Each ^ climbs one level, from the item to the serial generator and then to flt, where rbj
    // was made in SetUp.
    CAudioFilterSerialGen* gen = serial("s", {{{"fltgen", "^^rbj"}, {"adjust", "1.0,,2"}, {"adjust-pow", "x,3"}}, {{"fltgen", "^^rbj"}}});
    ASSERT_EQ(gen->items.getCount(), 2);
    const CAudioFilterSerialGenItem* first = gen->items[0];
    EXPECT_EQ(first->gen, rbj);
    ASSERT_EQ(first->adjust.getCount(), 2);
    EXPECT_EQ(first->adjust[0], 1.0);
    // The empty piece in "1.0,,2" is dropped and holds no place, so 2 becomes the second factor,
    // not the third. A position that should stay unchanged therefore needs an explicit 1.
    EXPECT_EQ(first->adjust[1], 2.0);
    ASSERT_EQ(first->adjustPow.getCount(), 2);
    EXPECT_EQ(first->adjustPow[0], 1.0); // not a number
    EXPECT_EQ(first->adjustPow[1], 3.0);
    // A missing attribute gives an empty list, not a list of ones.
    EXPECT_EQ(gen->items[1]->adjust.getCount(), 0);

    auto* holder = make<CAudioFilterSerialGen>(flt, "audio:fltgen-serial", "holder", {});
    EXPECT_EQ(failure(holder, "audio:fltgen-serial-item", "e", {}),
              "Object name attribute 'fltgen' cannot be empty at flt.holder.e.");
    // rfind with position 0 matches only at the start, so the message's beginning is checked and
    // whatever follows is left open.
    EXPECT_EQ(failure(holder, "audio:fltgen-serial-item", "n", {{"fltgen", "^^nothing"}}).rfind(
                  "Name attribute 'fltgen' refers to a non-existent object '^^nothing'", 0),
              0u);
    // "^^" alone resolves to flt itself, which exists but is not a filter generator, so the
    // message differs from the one for a missing object.
    EXPECT_EQ(failure(holder, "audio:fltgen-serial-item", "c", {{"fltgen", "^^"}}).rfind(
                  "Name attribute 'fltgen' refers to object '^^'", 0),
              0u);
}

TEST_F(SerialGenTest, EachItemAdjustsTheOriginalValues)
{
    // Value order freq, gain, bw: the RBJ quality-factor band-pass shows bw as S / (2 alpha).
    CAudioFilterSerialGen* gen =
        serial("s", {{{"fltgen", "^^rbj"}}, {{"fltgen", "^^rbj"}, {"adjust", "1,1,2"}}, {{"fltgen", "^^rbj"}, {"adjust", "0.5"}, {"adjust-pow", "2"}}});
    CAudioFilterDesc desc;
    const double fs = 48000;
    build(gen, desc, {{"freq", 100}, {"gain", 1}, {"bw", 3}}, fs);
    ASSERT_EQ(desc.stages.getCount(), 3);
    // Inverts the type 2 design to recover the bw an item passed on. It holds only if f is the
    // frequency that stage was really designed for, so a correct result confirms the adjusted
    // frequency as well.
    auto qOf = [&](const CAudioFilterStage* st, double f) {
        const double b0 = st->coeffA[0], alpha = b0 / (1 - b0);
        return std::sin(2 * std::numbers::pi * f / fs) / (2 * alpha);
    };
    EXPECT_NEAR(qOf(desc.stages[0], 100), 3, 1e-9);
    EXPECT_NEAR(qOf(desc.stages[1], 100), 6, 1e-9);
    // The power is applied before the factor: 100^2 x 0.5 = 5000, whereas the other order would
    // give 50^2 = 2500. Getting 3 and not 6 shows that the doubling in the second item did not
    // carry over, and that values beyond the end of a short list stay as they are.
    EXPECT_NEAR(qOf(desc.stages[2], 5000), 3, 1e-9); // freq 100^2 x 0.5
    EXPECT_EQ(desc.latency, 0);

    CAudioFilterDesc none;
    // A serial generator without items is valid and simply adds no stage.
    build(serial("empty", {}), none, {{"freq", 100}, {"gain", 1}, {"bw", 3}}, fs);
    EXPECT_EQ(none.stages.getCount(), 0);
}

TEST_F(SerialGenTest, TheProductsFixedMagnusBand)
{
    CAudioFilterSerialGen* fixed = serial("bp2_magnusB_fixed", {{{"fltgen", "^^bp2_magnusB"}, {"adjust", "1.0,1.0,0.924825"}}});
    CAudioFilterDesc desc;
    build(fixed, desc, {{"freq", 1000}, {"gain", 1}, {"bw", 1}}, 44100);
    ASSERT_EQ(desc.stages.getCount(), 1);
    // Same result as the type 4 design given bw = 0.924825 directly, now reached by scaling a bw
    // of 1 through the item's third factor.
    EXPECT_NEAR(magnitude(desc.stages[0], 1000 / std::sqrt(2.0), 44100), 0.713, 2e-3);
    EXPECT_NEAR(magnitude(desc.stages[0], 1000, 44100), 1.0, 1e-3);
}

} // namespace
} // namespace zel
