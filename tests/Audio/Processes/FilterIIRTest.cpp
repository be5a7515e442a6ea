#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterGenArrayItem.h"
#include "Audio/Processes/CModFilterIIRDef.h"
#include "Audio/Processes/CModFilterIIRModule.h"
#include "CModuleRig.h"
#include "support/CConverterTestKit.h"
#include "support/CProductSharedTree.h"
#include "support/CRecordingConsole.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::CModuleRig;
using test::noise;

// The band-pass prototype of the product: "index", "freq", "gain", "bw" at indexes 0 to 3.
std::vector<CModuleRig::Param> bandParams(double index, double freq)
{
    return {{0, "index", {index}}, {1, "freq", {freq}}, {2, "gain", {0.0}}, {3, "bw", {1.0}}};
}

class FilterIIR : public test::ProductSharedTreeTest {
protected:
    CAudioFilterGenArray* array(const char* name)
    {
        return CObject::castObject<CAudioFilterGenArray>(
            shared->findObject(CString::concat(CString("shared::audio.fltarray."), name)));
    }
    static void useArray(CModFilterIIRDef& def, const char* name)
    {
        EXPECT_EQ(def.setAttr("gen-array", (std::string("shared::audio.fltarray.") + name).c_str(), true), nullptr);
    }
    static std::string joined(const test::CRecordingConsole& console)
    {
        std::string all;
        for (const std::string& line : console.lines())
            all += line;
        return all;
    }
};

// Runs the block starting at absolute sample `start`, whatever the rig's own block count.
auto noiseFrom(int64_t start, int64_t rigBlock, uint32_t frames)
{
    return [=](int32_t k, int64_t t) { return noise(k, start + t - rigBlock * int64_t(frames)); };
}

TEST_F(FilterIIR, IndexRoundsHalfAwayFromZeroAndNamesReachTheGeneratorByPosition)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    CAudioFilterGenArray* bandpass = array("bandpass");
    ASSERT_NE(bandpass, nullptr);
    struct Case {
        double index;
        int32_t genIndex;
        bool filters;
    };
    const Case cases[] = {{2.5, 3, true}, {0.5, 1, true}, {4.4, 4, true}, {-0.5, -1, false}, {7.0, 7, false}};
    for (const Case& c : cases) {
        CModFilterIIRDef def;
        useArray(def, "bandpass");
        CModuleRig rig(def, bandParams(c.index, 1000.0));
        rig.format({{0, 0, 0}}, 44100.0);
        rig.runTerminal(64, noise);
        auto* m = rig.module<CModFilterIIRModule>();
        EXPECT_EQ(m->genIndex, c.genIndex) << c.index;
        EXPECT_EQ(m->generator, bandpass->getGen(c.genIndex)) << c.index;
        EXPECT_EQ(m->stageStates.getCount(), c.filters ? 1 : 0) << c.index;
        ASSERT_EQ(m->genParams.getCount(), 3);
        EXPECT_EQ(m->genParamPositions.find(CString("freq"))->value, 0);
        EXPECT_EQ(m->genParamPositions.find(CString("gain"))->value, 1);
        EXPECT_EQ(m->genParamPositions.find(CString("bw"))->value, 2);
        EXPECT_EQ(m->genParamPositions.find(CString("index")), nullptr);

        // Without a generator the output is the input block itself, one more holder on it.
        const double* in = rig.lastInput[0];
        const double* out = rig.published().slots[0].data;
        EXPECT_EQ(out == in, !c.filters) << c.index;
        if (!c.filters) {
            EXPECT_EQ(audioBlockHeader(in)->refCount, 1u); // the source's hold went, the probe's stays
        }
        rig.drain();
    }
}

TEST_F(FilterIIR, AMissingArrayIsReportedAndTheSignalPassesThrough)
{
    struct Case {
        const char* attr;
        std::string expected;
    };
    const Case cases[] = {{nullptr, "The 'gen-array' '' not found. // plugin.m"},
                          {"shared::audio.fltarray.none", "The 'gen-array' 'shared::audio.fltarray.none' not found. // plugin.m"},
                          {"shared::audio.flt.firlp", "The 'gen-array' 'shared::audio.flt.firlp' not found. // plugin.m"}};
    for (const Case& c : cases) {
        test::CRecordingConsole console;
        CModFilterIIRDef def;
        if (c.attr != nullptr) {
            EXPECT_EQ(def.setAttr("gen-array", c.attr, true), nullptr);
        }
        CModuleRig rig(def, bandParams(3.0, 1000.0));
        rig.format({{0, 0, 0}}, 44100.0);
        rig.run(32, noise);
        EXPECT_NE(joined(console).find(c.expected), std::string::npos) << joined(console);
        for (uint32_t i = 0; i < 32; ++i)
            EXPECT_EQ(rig.out(0)[i], noise(0, i));
    }
}

TEST_F(FilterIIR, AFrequencyChangeKeepsTheFilterMemoryAnIndexChangeStartsAfresh)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    constexpr uint32_t n = 64;
    CModFilterIIRDef defA, defB;
    useArray(defA, "bandpass");
    useArray(defB, "bandpass");
    CModuleRig a(defA, bandParams(3.0, 1000.0));
    CModuleRig b(defB, bandParams(3.0, 1000.0));
    for (CModuleRig* r : {&a, &b}) {
        r->format({{0, 0, 0}}, 44100.0);
        for (int block = 0; block < 4; ++block)
            r->run(n, noise);
    }
    auto* m = a.module<CModFilterIIRModule>();
    const double* memory = m->stageStates[0].state;

    a.change(1, 2000.0);
    a.run(n, noise);
    b.run(n, noise);
    EXPECT_EQ(m->stageStates[0].state, memory);
    // The update kernel fades from the old coefficients: the first sample is the old filter's.
    EXPECT_EQ(a.out(0)[0], b.out(0)[0]);
    EXPECT_NE(a.out(0)[n - 1], b.out(0)[n - 1]);

    // A new index designs with another generator from empty memory, like a module placed now.
    a.change(0, 2.0);
    CModFilterIIRDef defC;
    useArray(defC, "bandpass");
    CModuleRig c(defC, bandParams(2.0, 2000.0));
    c.format({{0, 0, 0}}, 44100.0);
    for (int block = 0; block < 2; ++block) {
        const int64_t start = a.blocks * n;
        a.run(n, noise);
        c.run(n, noiseFrom(start, c.blocks, n));
        EXPECT_EQ(a.out(0), c.out(0));
    }
}

TEST_F(FilterIIR, ARateChangeRebuildsEveryStageFromEmptyMemory)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    constexpr uint32_t n = 48;
    CModFilterIIRDef defA, defB;
    useArray(defA, "bandpass");
    useArray(defB, "bandpass");
    CModuleRig a(defA, bandParams(4.0, 3000.0));
    a.format({{0, 0, 0}}, 44100.0);
    for (int block = 0; block < 3; ++block)
        a.run(n, noise);
    a.format({{0, 0, 0}}, 48000.0);
    CModuleRig b(defB, bandParams(4.0, 3000.0));
    b.format({{0, 0, 0}}, 48000.0);
    const int64_t start = a.blocks * n;
    a.run(n, noise);
    b.run(n, noiseFrom(start, b.blocks, n));
    EXPECT_EQ(a.out(0), b.out(0));
}

TEST_F(FilterIIR, ADesignWithFewerStagesRunsOnlyTheStagesItHas)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    // Index 0 is an RBJ band-pass, which designs no stage at or above half the rate.
    CModFilterIIRDef def;
    useArray(def, "bandpass");
    CModuleRig rig(def, bandParams(0.0, 5000.0));
    rig.format({{0, 0, 0}}, 22050.0);
    rig.run(32, noise);
    auto* m = rig.module<CModFilterIIRModule>();
    ASSERT_EQ(m->filterDesc.stages.getCount(), 1);
    EXPECT_NE(rig.out(0)[5], noise(0, 5));

    rig.change(1, 12000.0);
    const int64_t start = rig.blocks * 32;
    rig.run(32, noise);
    EXPECT_EQ(m->filterDesc.stages.getCount(), 0);
    EXPECT_EQ(m->stageStates.getCount(), 1); // kept for a later design with the same index
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(rig.out(0)[i], noise(0, start + i));

    rig.change(1, 11025.0 * 0.5);
    rig.run(32, noise);
    EXPECT_EQ(m->filterDesc.stages.getCount(), 1);
    EXPECT_NE(rig.out(0)[5], noise(0, rig.blocks * 32 - 32 + 5));
}

// A terminal stocked and prepared on the main thread before its first block designs its filter
// there, from the main thread's values; the first block takes that design only when it reads the
// same values at the same rate, and designs again otherwise. Either way the filter is the one a
// module placed with the audio thread's values makes.
TEST_F(FilterIIR, AFirstDesignMadeAheadIsTakenOnlyForTheValuesAndRateItWasMadeFor)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    enum Change { kNone, kFreqAfter, kIndexAfter, kMainThreadOnly };
    struct Case {
        const char* what;
        double preparedRate;
        Change change;
        bool taken;
        double index; // the audio thread's values at the first block
        double freq;
    };
    const Case cases[] = {
        {"same values and rate", 44100.0, kNone, true, 3.0, 1000.0},
        {"another rate", 48000.0, kNone, false, 3.0, 1000.0},
        {"a frequency delivered after", 44100.0, kFreqAfter, false, 3.0, 2000.0},
        {"an index delivered after", 44100.0, kIndexAfter, false, 2.0, 1000.0},
        {"a value the audio thread has not had yet", 44100.0, kMainThreadOnly, false, 3.0, 1000.0},
    };
    constexpr uint32_t n = 48;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CModFilterIIRDef defA, defB;
        useArray(defA, "bandpass");
        useArray(defB, "bandpass");
        CModuleRig a(defA, bandParams(3.0, 1000.0));
        if (c.change == kMainThreadOnly)
            a.liveParams[1]->setValue(0, nullptr, nullptr, 2500.0);
        EXPECT_EQ(a.terminal->stockModules(1), 1);
        EXPECT_EQ(a.terminal->prepareFirstUpdate(c.preparedRate), 1);
        if (c.change == kFreqAfter)
            a.change(1, 2000.0);
        if (c.change == kIndexAfter)
            a.change(0, 2.0);
        CModuleRig b(defB, bandParams(c.index, c.freq));
        for (CModuleRig* r : {&a, &b})
            r->format({{0, 0, 0}}, 44100.0);
        for (int block = 0; block < 3; ++block) {
            a.run(n, noise);
            b.run(n, noise);
            EXPECT_EQ(a.out(0), b.out(0)) << "block " << block;
        }
        EXPECT_EQ(a.terminal->firstUpdatesPremade, c.taken ? 1 : 0);
        EXPECT_EQ(a.terminal->modulesMadeInPlace, 0);
        auto* m = a.module<CModFilterIIRModule>();
        EXPECT_EQ(m->stageStates.getCount(), 1);
        EXPECT_TRUE(m->premadeDesc.stages.isEmpty()) << "a design left over";
    }
}

// The first placement takes the last spares stocked, also when the terminal keeps more for its
// first crossfade: those are the ones designed ahead, one per channel.
TEST_F(FilterIIR, TheSparesDesignedAheadAreTheOnesTheFirstPlacementTakes)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    for (const bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "crossfading" : "updated in place");
        CModFilterIIRDef def;
        useArray(def, "bandpass");
        if (smooth) {
            EXPECT_EQ(def.setAttr("is-smooth-update", "true", true), nullptr);
        }
        CModuleRig rig(def, bandParams(3.0, 1000.0));
        EXPECT_EQ(rig.terminal->stockModules(2), smooth ? 4 : 2);
        EXPECT_EQ(rig.terminal->prepareFirstUpdate(44100.0), 2);
        rig.format({{0, 0, 0}, {1, 0, 0}}, 44100.0);
        rig.run(32, noise);
        EXPECT_EQ(rig.terminal->firstUpdatesPremade, 2);
        EXPECT_EQ(rig.terminal->modulesMadeInPlace, 0);
        // A change crossfades to a spare that designs for its own values.
        rig.change(1, 2000.0);
        rig.run(32, noise);
        EXPECT_EQ(rig.terminal->firstUpdatesPremade, 2);
        EXPECT_EQ(rig.terminal->modulesMadeInPlace, 0);
    }
}

// Designs the stages of another generator twice in a row.
class CTwiceGen : public CAudioFilterGen {
public:
    void buildStages(CAudioFilterDesc* desc, const CAudioFilterGenParams* params, CDCDAWKernelContext* kernelContext,
                     double sampleRate) const override
    {
        inner->buildStages(desc, params, kernelContext, sampleRate);
        inner->buildStages(desc, params, kernelContext, sampleRate);
    }
    CAudioFilterGen* inner = nullptr;
};

TEST_F(FilterIIR, TwoStagesRunInSeriesAndTheIntermediateBlockIsReleased)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    CTwiceGen twice;
    twice.inner = array("bandpass")->getGen(2);
    CAudioFilterGenArrayItem item;
    item.gen = &twice;
    CAudioFilterGenArray twiceArray;
    twiceArray.table.add(&item);

    constexpr uint32_t n = 40;
    CModFilterIIRDef defA, defB;
    useArray(defA, "bandpass");
    useArray(defB, "bandpass");
    CModuleRig a(defA, bandParams(0.0, 800.0));
    CModuleRig b(defB, bandParams(2.0, 800.0));
    a.format({{0, 0, 0}}, 44100.0);
    a.run(n, noise);
    // Only the module knows its array; a rate change makes it design again from empty memory.
    a.module<CModFilterIIRModule>()->genArray = &twiceArray;
    a.format({{0, 0, 0}}, 48000.0);
    b.format({{0, 0, 0}}, 48000.0);

    // The reference cascade: b's one stage, then a fresh copy of it on b's output.
    std::vector<double> once;
    const int64_t start = a.blocks * n;
    a.run(n, noise);
    b.run(n, noiseFrom(start, b.blocks, n));
    once = b.out(0);
    EXPECT_EQ(a.module<CModFilterIIRModule>()->stageStates.getCount(), 2);
    CModFilterIIRDef defC;
    useArray(defC, "bandpass");
    CModuleRig c(defC, bandParams(2.0, 800.0));
    c.format({{0, 0, 0}}, 48000.0);
    c.run(n, [&](int32_t, int64_t t) { return once[size_t(t)]; });
    EXPECT_EQ(a.out(0), c.out(0));

    if (test::systemCallCounterAvailable()) {
        const test::CSystemCallCounts counts = a.steadyCalls(n, 2, 1, noise);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    }
    // The rig's ledger finds every intermediate block released when it tears down.
}

// The oversampling array's half-band designs filter; a design longer than the half-band kernels
// allow gives a stage without kernels, so the module passes its input block through.
TEST_F(FilterIIR, AHalfBandDesignAboveOrderEightPassesTheInputThrough)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    const std::string nine = "0.02,0.14,0.35,0.58,0.81,0.07,0.24,0.46,0.69";
    auto* longGen = test::makeObject<CAudioFilterGen>(shared->findObject(CString("shared::audio.flt")),
                                                      "audio:fltgen-hbf", "hbf9", {{"a", nine}, {"b", nine}});
    ASSERT_NE(longGen, nullptr);
    CAudioFilterGenArrayItem item;
    item.gen = longGen;
    CAudioFilterGenArray longArray;
    longArray.table.add(&item);

    CModFilterIIRDef def;
    useArray(def, "hbf-oversample");
    CModuleRig rig(def, {{0, "index", {0.0}}});
    rig.format({{0, 0, 0}}, 88200.0);
    rig.run(32, noise);
    auto* m = rig.module<CModFilterIIRModule>();
    EXPECT_EQ(m->stageStates.getCount(), 1);
    EXPECT_NE(rig.out(0)[5], noise(0, 5));

    // Only the module knows its array; a rate change makes it design again.
    m->genArray = &longArray;
    rig.format({{0, 0, 0}}, 88200.0 * 2);
    rig.runTerminal(32, noise);
    EXPECT_EQ(m->stageStates.getCount(), 0);
    EXPECT_EQ(rig.published().slots[0].data, rig.lastInput[0]);
    rig.drain();
}

} // namespace
} // namespace zel
