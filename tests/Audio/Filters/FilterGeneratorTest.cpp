/*
 * Runs the filter generators one at a time and compares the stages they append to a
 * CAudioFilterDesc with known counts, coefficients and kernel names. Fixtures build the generator
 * objects in a tree, the tests pass named values through build(), and the outcome is read from
 * desc.stages and desc.latency. Generators add to the description they are given, so a test that
 * wants one design alone starts with a new description. A design that cannot be made shows up as
 * no new stage.
 */
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioBlockPool.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterGenArrayItem.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "Audio/Filters/CAudioFilterMagnusGen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "FilterGenTestKit.h"
#include "support/CBlockPoolLedger.h"

namespace zel {
namespace {

using test::build;
using test::GenParams;

// The two generators sit under flt and the array directly under root, so items can name them by an
// absolute path such as /flt.rbj. They are made before any item because an item's fltgen must
// refer to an existing object.
class GenArrayTest : public test::FilterGenTest {
protected:
    void SetUp() override
    {
        FilterGenTest::SetUp();
        rbj = make<CAudioFilterRBJGen>(flt, "audio:fltgen-rbj", "rbj", {{"type", "2"}});
        magnus = make<CAudioFilterMagnusGen>(flt, "audio:fltgen-magnus", "magnus", {{"type", "3"}});
        array = make<CAudioFilterGenArray>(root, "audio:fltgen-array", "arr", {});
    }

    void item(const char* name, const char* gen, const char* index)
    {
        test::AttrList attrs = {{"fltgen", std::string("/flt.") + gen}};
        if (index != nullptr)
            attrs.push_back({"index", index});
        make<CAudioFilterGenArrayItem>(array, "audio:fltgen-array-item", name, attrs);
    }

    CAudioFilterRBJGen* rbj = nullptr;
    CAudioFilterMagnusGen* magnus = nullptr;
    CAudioFilterGenArray* array = nullptr;
};

TEST_F(GenArrayTest, ItemsAreFiledByIndexTheLaterWinning)
{
    // Indices 0, 2, 2 and -1: b and c compete for slot 2, slot 1 stays a gap, and d gets no slot.
    // The count of 3 is therefore the highest index plus one, not the number of items.
    item("a", "rbj", "0");
    item("b", "rbj", "2");
    item("c", "magnus", "2");
    item("d", "magnus", "-1");
    ASSERT_EQ(test::takeErrorMessage(array->initChilds()), "");
    EXPECT_EQ(array->table.getCount(), 3);
    EXPECT_EQ(array->getGen(0), rbj);
    EXPECT_EQ(array->getGen(1), nullptr);
    EXPECT_EQ(array->getGen(2), magnus);
    EXPECT_EQ(array->getGen(3), nullptr);
    EXPECT_EQ(array->getGen(-1), nullptr);

    // An absent index means 0; the table grows past its inside room.
    auto* big = make<CAudioFilterGenArray>(root, "audio:fltgen-array", "big", {});
    make<CAudioFilterGenArrayItem>(big, "audio:fltgen-array-item", "x", {{"fltgen", "/flt.magnus"}});
    make<CAudioFilterGenArrayItem>(big, "audio:fltgen-array-item", "y", {{"fltgen", "/flt.rbj"}, {"index", "40"}});
    ASSERT_EQ(test::takeErrorMessage(big->initChilds()), "");
    EXPECT_EQ(big->getGen(0), magnus);
    EXPECT_EQ(big->getGen(39), nullptr);
    EXPECT_EQ(big->getGen(40), rbj);
}

TEST_F(GenArrayTest, ItemInitFailures)
{
    // A good fltgen does not help here: flt is a plain core:object, so the parent is what fails.
    EXPECT_EQ(failure(flt, "audio:fltgen-array-item", "orphan", {{"fltgen", "/flt.rbj"}}),
              "CAudioFilterGenArray class parent expected.");
    EXPECT_EQ(failure(array, "audio:fltgen-array-item", "empty", {}),
              "Object name attribute 'fltgen' cannot be empty at arr.empty.");
    EXPECT_EQ(failure(array, "audio:fltgen-array-item", "missing", {{"fltgen", "/flt.none"}}),
              "Name attribute 'fltgen' refers to a non-existent object '/flt.none' ('flt.none') at arr.missing.");
    EXPECT_EQ(failure(array, "audio:fltgen-array-item", "wrong", {{"fltgen", "/flt"}}),
              "Name attribute 'fltgen' refers to object '/flt' ('flt') of incompatible type at arr.wrong.");
    // 2000000000 still fits a signed 32-bit integer, so the refusal comes from a range limit and
    // not from number overflow.
    EXPECT_EQ(failure(array, "audio:fltgen-array-item", "huge", {{"fltgen", "/flt.rbj"}, {"index", "2000000000"}}),
              "Filter generator index '2000000000' is out of range.");
    std::vector<std::string> lines;
    test::makeObject(flt, "audio:fltgen-array-item", "orphan2", {{"fltgen", "/flt.rbj"}}, &lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("Sources/Audio/Filters/CAudioFilterGenArrayItem", 0), 0u) << lines[1];
}

TEST(FilterDesc, DestructionReleasesFirBlocksAndTruncationKeepsTheHead)
{
    // The pools outlive the inner scope, so the ledger can still be asked after the description is
    // gone.
    test::CLedgeredPoolSet pools;
    {
        CAudioFilterDesc desc;
        for (int i = 0; i < 12; ++i) {
            CAudioFilterStage* stage = desc.appendStage();
            EXPECT_EQ(stage->kernelSet, nullptr);
            EXPECT_EQ(stage->firBlock, nullptr);
            EXPECT_EQ(stage->coeffA.getCount() + stage->coeffB.getCount() + stage->firLen, 0);
            // One block per stage makes the ledger count equal the number of living stages: 12
            // now, 1 after truncateStages(1), 0 after the scope ends.
            stage->firBlock = pools.pool()->alloc(800);
            for (int k = 0; k < 20; ++k) // past the room inside the array
                stage->coeffA.add(k);
        }
        EXPECT_EQ(pools.ledger.held(), 12);
        CAudioFilterStage* first = desc.stages[0];
        desc.truncateStages(1);
        EXPECT_EQ(desc.stages.getCount(), 1);
        EXPECT_EQ(desc.stages[0], first);
        EXPECT_EQ(pools.ledger.held(), 1);
        desc.truncateStages(5); // nothing beyond the count
        EXPECT_EQ(desc.stages.getCount(), 1);
    }
    EXPECT_EQ(pools.ledger.held(), 0);
}

TEST_F(GenArrayTest, MissingNamesAppendNothingButKeepEarlierStages)
{
    CAudioFilterDesc desc;
    build(rbj, desc, {{"freq", 1000}, {"gain", 1}, {"bw", 1}}, 44100);
    ASSERT_EQ(desc.stages.getCount(), 1);
    // Each set lacks one of the three names: freq, then gain, then bw.
    const GenParams partial[] = {
        {{"gain", 1}, {"bw", 1}},
        {{"freq", 1000}, {"bw", 1}},
        {{"freq", 1000}, {"gain", 1}},
    };
    auto* fir = make<CAudioFilterFIRLPGen>(flt, "audio:fltgen-firlp", "fir", {});
    for (const GenParams& p : partial) {
        build(rbj, desc, p, 44100);
        build(magnus, desc, p, 44100);
    }
    // The same for the low-pass generator, first without beta and then without length. Latency is
    // checked too, since a design that stopped halfway could have added its delay.
    build(fir, desc, {{"length", 0.001}, {"freq", 10000}}, 44100);
    build(fir, desc, {{"freq", 10000}, {"beta", 5}}, 44100);
    EXPECT_EQ(desc.stages.getCount(), 1);
    EXPECT_EQ(desc.latency, 0);
}

class HBFGenTest : public test::FilterGenTest {
};

TEST_F(HBFGenTest, InitChecksBothLists)
{
    EXPECT_EQ(failure(flt, "audio:fltgen-hbf", "a", {{"b", "0.1"}}), "Not enough 'a' coefficients defined.");
    EXPECT_EQ(failure(flt, "audio:fltgen-hbf", "b", {{"a", "0.1"}, {"b", ","}}), "Not enough 'b' coefficients defined.");
    EXPECT_EQ(failure(flt, "audio:fltgen-hbf", "c", {{"a", "0.1,0.2"}, {"b", "0.3"}}),
              "Coefficient count should match in 'a' and 'b' coefficient lists.");
    // Empty pieces are skipped while text that is no number counts as 0: 0.1,x,,0.3 has four
    // pieces and gives 0.1, 0.0, 0.3, which matches the three values of b.
    auto* gen = make<CAudioFilterHBFGen>(flt, "audio:fltgen-hbf", "d", {{"a", "0.1,x,,0.3"}, {"b", "0.4,0.5,0.6"}});
    ASSERT_EQ(gen->listA.getCount(), 3);
    EXPECT_EQ(gen->listA[0], 0.1);
    EXPECT_EQ(gen->listA[1], 0.0);
    EXPECT_EQ(gen->listA[2], 0.3);
}

TEST_F(HBFGenTest, OrdersOneToEightGetTheirKernelsAndLongerOnesNone)
{
    test::CLedgeredPoolSet pools;
    // Writes k values rising by 0.01 from base; k = 3 and base 0.5 give
    // 0.500000,0.510000,0.520000. Six decimals hold these values fully.
    auto lists = [](int k, double base) {
        std::string text;
        for (int i = 0; i < k; ++i)
            text += (i ? "," : "") + std::to_string(base + 0.01 * i);
        return text;
    };
    for (int k : {1, 5, 8, 9}) {
        SCOPED_TRACE(k);
        auto* gen = make<CAudioFilterHBFGen>(flt, "audio:fltgen-hbf", ("h" + std::to_string(k)).c_str(),
                                             {{"a", lists(k, 0.1)}, {"b", lists(k, 0.5)}});
        CAudioFilterDesc desc;
        build(gen, desc, {}, 44100, pools.get());
        ASSERT_EQ(desc.stages.getCount(), 1);
        const CAudioFilterStage* stage = desc.stages[0];
        EXPECT_EQ(desc.latency, 0);
        ASSERT_EQ(stage->coeffA.getCount(), k);
        ASSERT_EQ(stage->coeffB.getCount(), k);
        EXPECT_NEAR(stage->coeffA[k - 1], 0.1 + 0.01 * (k - 1), 1e-12);
        EXPECT_NEAR(stage->coeffB[0], 0.5, 1e-12);
        if (k > 8) {
            EXPECT_EQ(stage->kernelSet, nullptr);
            continue;
        }
        ASSERT_NE(stage->kernelSet, nullptr);
        // The state is 80 bytes per coefficient pair plus 80 more: 160 for k = 1, 720 for k = 8.
        // Kernel names carry twice the pair count, so k = 5 expects DCDAW_flthbf10i and
        // DCDAW_flthbf10.
        EXPECT_EQ(stage->kernelSet->stateBytes, 80 * (k + 1));
        EXPECT_EQ(std::string(stage->kernelSet->init->kernelName), "DCDAW_flthbf" + std::to_string(2 * k) + "i");
        EXPECT_EQ(stage->kernelSet->update, stage->kernelSet->init);
        EXPECT_EQ(std::string(stage->kernelSet->process->kernelName), "DCDAW_flthbf" + std::to_string(2 * k));
    }
}

class FIRLPGenTest : public test::FilterGenTest {
protected:
    void SetUp() override
    {
        FilterGenTest::SetUp();
        gen = make<CAudioFilterFIRLPGen>(flt, "audio:fltgen-firlp", "firlp", {});
    }

    // Runs one design in its own description and returns the taps, or null when no stage came out.
    // The taps belong to the stage, so descs keeps the description and pointers from several calls
    // stay valid together.
    const CArray<double>* design(double fs, double f, double length, double beta, int32_t* latency = nullptr)
    {
        descs.emplace_back(new CAudioFilterDesc);
        build(gen, *descs.back(), {{"length", length}, {"freq", f}, {"beta", beta}}, fs);
        if (latency)
            *latency = descs.back()->latency;
        return descs.back()->stages.getCount() == 1 ? &descs.back()->stages[0]->coeffA : nullptr;
    }

    CAudioFilterFIRLPGen* gen = nullptr;
    std::vector<std::unique_ptr<CAudioFilterDesc>> descs;
};

TEST_F(FIRLPGenTest, TheUpsamplerDesign)
{
    int32_t latency = 0;
    const CArray<double>* taps = design(44100, 11025, 0.015, 18, &latency);
    ASSERT_NE(taps, nullptr);
    // 0.015 s at 44100 Hz is 661.5 samples, half of it 330.75. Whole steps on both sides of the
    // centre give 2 * 330 + 1 = 661 taps and a latency of 330. The centre tap is 2 * 11025 / 44100
    // = 0.5.
    ASSERT_EQ(taps->getCount(), 661);
    EXPECT_EQ(latency, 330);
    EXPECT_DOUBLE_EQ((*taps)[330], 0.5);
    double sum = 0;
    for (int32_t k = 1; k <= 330; ++k) {
        ASSERT_EQ((*taps)[330 + k], (*taps)[330 - k]) << k;
        // With the cutoff at a quarter of the rate the sinc is sin(k * pi / 2) / (pi * k), which
        // is zero at even k apart from rounding.
        if (k % 2 == 0) {
            ASSERT_NEAR((*taps)[330 + k], 0.0, 1e-15) << k;
        }
    }
    for (double t : *taps)
        sum += t;
    EXPECT_NEAR(sum, 1.0, 1e-6); // not normalised, but close
    // Against the windowed sinc computed directly.
    const double x0 = 330.75, w = std::numbers::pi / 2;
    for (int32_t k : {1, 3, 101, 329}) {
        const double win = CAudioFilterFIRLPGen::besselI0(18 * std::sqrt(1 - (k / x0) * (k / x0)))
                           / CAudioFilterFIRLPGen::besselI0(18);
        EXPECT_NEAR((*taps)[330 + k], std::sin(k * w) / (std::numbers::pi * k) * win, 1e-14) << k;
    }
    // The stage runs in the FIR module only.
    test::CLedgeredPoolSet pools;
    CAudioFilterDesc withContext;
    build(gen, withContext, {{"length", 0.015}, {"freq", 11025}, {"beta", 18}}, 44100, pools.get());
    EXPECT_EQ(withContext.stages[0]->kernelSet, nullptr);
    EXPECT_EQ(withContext.stages[0]->coeffB.getCount(), 0);
}

TEST_F(FIRLPGenTest, LengthsBetaLimitsAndDegenerateDesigns)
{
    // The length also scales with 11025 / freq in these cases: 0.0016 * 44100 = 70.56, times 11025
    // / 12000 is 64.8, half is 32.4, cut to 32, so 65 taps. Likewise 0.024 at 10980 Hz gives a
    // half of 531.4 and 1063 taps.
    EXPECT_EQ(design(44100, 12000, 0.0016, 18.4)->getCount(), 65);
    EXPECT_EQ(design(44100, 10980, 0.024, 18)->getCount(), 1063);
    // Beta behaves as if held between 1 and 350: 0.5 acts as 1 and 400 as 350, with exactly equal
    // taps.
    const CArray<double>* low = design(44100, 12000, 0.0016, 0.5);
    const CArray<double>* one = design(44100, 12000, 0.0016, 1);
    const CArray<double>* high = design(44100, 12000, 0.0016, 400);
    const CArray<double>* top = design(44100, 12000, 0.0016, 350);
    for (int32_t i = 0; i < 65; ++i) {
        ASSERT_EQ((*low)[i], (*one)[i]);
        ASSERT_EQ((*high)[i], (*top)[i]);
    }
    // Starts at -1 so that the expected 0 proves the value was written.
    int32_t latency = -1;
    const CArray<double>* single = design(44100, 12000, 0.00001, 18, &latency);
    ASSERT_EQ(single->getCount(), 1);
    EXPECT_DOUBLE_EQ((*single)[0], 2 * 12000.0 / 44100);
    EXPECT_EQ(latency, 0);
    EXPECT_EQ(design(44100, 12000, 0, 18)->getCount(), 1);
    // Negative, infinite or not-a-number designs, and ones too long to address, give no stage.
    EXPECT_EQ(design(44100, 12000, -0.01, 18), nullptr);
    EXPECT_EQ(design(44100, 0, 0.01, 18), nullptr);
    EXPECT_EQ(design(44100, NAN, 0.01, 18), nullptr);
    EXPECT_EQ(design(44100, 12000, 0.01, NAN), nullptr);
    EXPECT_EQ(design(44100, 1, 1e6, 18), nullptr);
}

TEST_F(FIRLPGenTest, LatencyAddsUpInOneDescription)
{
    CAudioFilterDesc desc;
    // A nonzero start tells adding from overwriting. The two designs have 661 and 65 taps and
    // contribute half of each, rounded down: 330 and 32.
    desc.latency = 7;
    build(gen, desc, {{"length", 0.015}, {"freq", 11025}, {"beta", 18}}, 44100);
    build(gen, desc, {{"length", 0.0016}, {"freq", 12000}, {"beta", 18.4}}, 44100);
    EXPECT_EQ(desc.stages.getCount(), 2);
    EXPECT_EQ(desc.latency, 7 + 330 + 32);
}

} // namespace
} // namespace zel
