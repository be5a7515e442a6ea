#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterGenArrayItem.h"
#include "Audio/Processes/CFIRHeadFilter.h"
#include "Audio/Processes/CFIRWorkshop.h"
#include "Audio/Processes/CModFilterFIRDef.h"
#include "Audio/Processes/CModFilterFIRModule.h"
#include "CModuleRig.h"
#include "dsp/convolution/CFFTConvolverBank.h"
#include "support/CProductSharedTree.h"
#include "support/CRecordingConsole.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::CModuleRig;
using test::noise;

// The product's oversampling filter: "count" and "index" unbound (module defaults 1 and 0),
// then "latency", "fixsr" and the FIR low-pass generator's "length" (s), "freq", "beta".
struct FirSettings {
    double latency = 6;
    double fixsr = 1;
    double length = 0.015;
    double freq = 11025;
    double beta = 18;
    std::vector<double> count = {};
    std::vector<double> index = {};
};

std::vector<CModuleRig::Param> firParams(const FirSettings& s)
{
    return {{0, "count", s.count},      {1, "index", s.index},          {2, "latency", {s.latency}},
            {3, "fixsr", {s.fixsr}},    {4, "length", {s.length}}, {5, "freq", {s.freq}},
            {6, "beta", {s.beta}}};
}

class FilterFIR : public test::ProductSharedTreeTest {
protected:
    static void configure(CModFilterFIRDef& def, bool zeroLatency)
    {
        EXPECT_EQ(def.setAttr("gen-array", "shared::audio.fltarray.firlp", true), nullptr);
        EXPECT_EQ(def.setAttr("is-terminal-whole", "true", true), nullptr);
        if (zeroLatency) {
            EXPECT_EQ(def.setAttr("is-zero-latency", "true", true), nullptr);
        }
    }
};

TEST_F(FilterFIR, LatencyIsTheHalfLengthPlusThePartitionUnlessZeroLatency)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    struct Case {
        bool zeroLatency;
        double latencyParam;
        double fixsr;
        double rate;
        int32_t latency; // added to the input's 10
        int32_t head;    // taps of the head filter, 0 = none
        int32_t bankLatency;
    };
    const Case cases[] = {
        {false, 6, 1, 44100, 330 + 64, 0, 64},
        {true, 6, 1, 44100, 330, 64, 64},
        {false, 20, 1, 44100, 330 + 16384, 0, 16384}, // clamped to the largest partition
        {false, 2, 1, 44100, 330 + 16, 0, 16},        // and to the smallest
        {false, 6, 0.4, 48000, 391 + 64, 0, 64},      // designed at the running rate
        {false, 6, 0.5, 48000, 330 + 64, 0, 64},      // designed at 44100 Hz
    };
    for (const Case& c : cases) {
        CModFilterFIRDef def;
        configure(def, c.zeroLatency);
        FirSettings s;
        s.latency = c.latencyParam;
        s.fixsr = c.fixsr;
        CModuleRig rig(def, firParams(s));
        rig.format({{0, 0, 10}, {1, 0, 10}}, c.rate);
        rig.run(64, noise);
        auto* m = rig.module<CModFilterFIRModule>();
        ASSERT_EQ(m->convolverBanks.getCount(), 2);
        for (int32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(m->outputs[k].latency, 10 + c.latency) << c.latencyParam << " " << c.fixsr;
            EXPECT_EQ(rig.published().slots[k].latency, 10 + c.latency);
            ASSERT_NE(m->convolverBanks[k], nullptr);
            EXPECT_EQ(m->convolverBanks[k]->getLatency(), c.bankLatency);
            if (c.head == 0) {
                EXPECT_EQ(m->headFilters[k], nullptr);
            } else {
                ASSERT_NE(m->headFilters[k], nullptr);
                EXPECT_EQ(m->headFilters[k]->length, c.head);
            }
        }
    }
}

// y[n] = sum h[k] x[n - delay - k], the signal taken as silent before it started.
std::vector<double> directFir(const std::vector<double>& h, const std::vector<double>& x, int32_t delay)
{
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        double acc = 0.0;
        for (size_t k = 0; k < h.size(); ++k) {
            const int64_t at = int64_t(n) - delay - int64_t(k);
            acc += h[k] * (at < 0 ? 0.0 : x[size_t(at)]);
        }
        y[n] = acc;
    }
    return y;
}

TEST_F(FilterFIR, OutputIsTheDirectConvolutionDelayedByThePartitionOrNotAtAll)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    // The taps: the impulse response of the zero-latency filter (an impulse after a silent start).
    std::vector<double> h;
    {
        CModFilterFIRDef def;
        configure(def, true);
        CModuleRig rig(def, firParams({}));
        rig.format({{0, 0, 0}}, 44100.0);
        for (int block = 0; block < 12; ++block) {
            rig.run(100, [](int32_t, int64_t t) { return t == 200 ? 1.0 : 0.0; });
            h.insert(h.end(), rig.out(0).begin(), rig.out(0).end());
        }
        h.erase(h.begin(), h.begin() + 200);
        h.resize(661);
    }
    EXPECT_NEAR(h[330], 0.5, 1e-12);
    EXPECT_NEAR(h[329], h[331], 1e-15);

    for (bool zeroLatency : {true, false}) {
        CModFilterFIRDef def;
        configure(def, zeroLatency);
        CModuleRig rig(def, firParams({}));
        rig.format({{0, 0, 0}, {1, 0, 0}}, 44100.0);
        std::vector<double> x, y;
        const uint32_t sizes[] = {100, 37, 256, 1, 64, 512, 300};
        for (uint32_t frames : sizes) {
            const int64_t start = int64_t(x.size());
            // Block sizes vary: the rig's time base is per block, so give absolute times.
            rig.run(frames, [&](int32_t k, int64_t t) {
                return 0.25 + noise(k, start + t - (rig.blocks - 1) * int64_t(frames));
            });
            for (uint32_t i = 0; i < frames; ++i)
                x.push_back(0.25 + noise(0, start + i));
            y.insert(y.end(), rig.out(0).begin(), rig.out(0).end());
        }
        const std::vector<double> ref = directFir(h, x, zeroLatency ? 0 : 64);
        double worst = 0.0;
        for (size_t n = 0; n < y.size(); ++n)
            worst = std::max(worst, std::fabs(y[n] - ref[n]));
        EXPECT_LT(worst, 1e-9) << (zeroLatency ? "zero latency" : "partition 64");
    }
}

TEST_F(FilterFIR, AShortZeroLatencyKernelRunsInTheHeadFilterAlone)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    CModFilterFIRDef def;
    configure(def, true);
    FirSettings s;
    s.length = 20.5 * 11025.0 / (44100.0 * 44100.0 * 0.125); // half length 20: 41 taps
    CModuleRig rig(def, firParams(s));
    rig.format({{0, 0, 0}}, 44100.0);
    rig.run(64, [](int32_t, int64_t t) { return t == 0 ? 0.0 : (t == 10 ? 1.0 : 0.0); });
    auto* m = rig.module<CModFilterFIRModule>();
    EXPECT_EQ(m->convolverBanks[0], nullptr);
    ASSERT_NE(m->headFilters[0], nullptr);
    EXPECT_EQ(m->headFilters[0]->length, 41);
    EXPECT_EQ(m->outputs[0].latency, 20);
    // Written, not added to whatever the fresh block held.
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_EQ(rig.out(0)[size_t(i)], 0.0);
    EXPECT_GT(rig.out(0)[30], 0.4);
}

// A reset starts the filters as on silence, as a fresh module starts: a signal that comes in at
// a level (a sound met mid-waveform) is the step it is, delayed by the filter. Started as if the
// signal had always been at its first sample, the filters held that sample for their length and
// the step into the rest of the signal came out of them later, a burst of its own downstream.
TEST_F(FilterFIR, AfterAResetTheFiltersStartAsOnSilence)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    for (bool zeroLatency : {true, false}) {
        SCOPED_TRACE(zeroLatency ? "zero latency" : "partition 64");
        CModFilterFIRDef def;
        configure(def, zeroLatency);
        CModuleRig used(def, firParams({}));
        CModuleRig fresh(def, firParams({}));
        used.format({{0, 0, 0}}, 44100.0);
        fresh.format({{0, 0, 0}}, 44100.0);
        used.run(128, noise);
        used.terminal->reset();
        const int32_t latency = used.module<CModFilterFIRModule>()->outputs[0].latency;
        for (int block = 0; block < 12; ++block) {
            used.run(128, [](int32_t, int64_t) { return 1.0; });
            fresh.run(128, [](int32_t, int64_t) { return 1.0; });
            for (size_t i = 0; i < 128; ++i) {
                const int64_t at = int64_t(block) * 128 + int64_t(i);
                ASSERT_NEAR(used.out(0)[i], fresh.out(0)[i], 1e-12) << at;
                // Next to silence until the kernel's middle reaches the step (its first taps are
                // tiny); the level once the whole kernel has passed it (661 taps).
                if (at < latency - 200) {
                    ASSERT_LT(std::fabs(used.out(0)[i]), 0.01) << at;
                }
                if (at > latency + 330) {
                    ASSERT_NEAR(used.out(0)[i], 1.0, 1e-3) << at;
                }
            }
        }
    }
}

TEST_F(FilterFIR, AnUpdateInPlacePublishesANewLatencyOnlyWhenItChanged)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    CModFilterFIRDef def;
    configure(def, false);
    CModuleRig rig(def, firParams({}));
    rig.format({{0, 0, 0}}, 44100.0);
    rig.run(64, noise);
    EXPECT_EQ(rig.published().slots[0].latency, 394);
    const int32_t changes = rig.sink->pendingChanges;

    rig.change(6, 12.0); // beta: other taps, same length
    rig.run(64, noise);
    EXPECT_EQ(rig.published().slots[0].latency, 394);
    EXPECT_EQ(rig.sink->pendingChanges, changes);

    rig.change(4, 0.024); // length: half length 529
    rig.run(64, noise);
    EXPECT_EQ(rig.module<CModFilterFIRModule>()->outputs[0].latency, 529 + 64);
    EXPECT_EQ(rig.published().slots[0].latency, 529 + 64);
}

// On the processing thread (a deferring scope) the module asks the workshop for its design and
// passes its input through with the input latency until the main thread made it; the block that
// finds it sets the convolution up, and from there the output is that of a module designed on
// the spot at that moment. A module that goes while its design waits leaves nothing behind.
TEST_F(FilterFIR, ADesignAskedForOnTheProcessingThreadIsMadeOffItAndSwappedInAtABlock)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    CFIRWorkshop::serve(); // nothing left by earlier tests
    CModFilterFIRDef def;
    configure(def, false);
    CModuleRig rig(def, firParams({}));
    CModFilterFIRModule* m = nullptr;
    {
        CFIRWorkshop::CDeferScope deferred;
        rig.format({{0, 0, 10}}, 44100.0);
        rig.run(64, noise);
        m = rig.module<CModFilterFIRModule>();
        for (int block = 0; block < 3; ++block) {
            rig.run(64, noise);
            const int64_t start = (rig.blocks - 1) * 64;
            for (size_t i = 0; i < 64; ++i)
                ASSERT_EQ(rig.out(0)[i], noise(0, start + int64_t(i))) << "block " << block << " frame " << i;
        }
        EXPECT_EQ(m->convolverBanks[0], nullptr);
        EXPECT_EQ(rig.published().slots[0].latency, 10);
    }
    EXPECT_EQ(CFIRWorkshop::serve(), 1);

    CModFilterFIRDef directDef;
    configure(directDef, false);
    CModuleRig direct(directDef, firParams({}));
    direct.format({{0, 0, 10}}, 44100.0);
    // The same signal from the block on that finds the design.
    const int64_t offset = rig.blocks * 64;
    for (int block = 0; block < 4; ++block) {
        {
            CFIRWorkshop::CDeferScope deferred;
            rig.run(64, noise);
        }
        direct.run(64, [offset](int32_t k, int64_t t) { return noise(k, t + offset); });
        ASSERT_EQ(rig.out(0), direct.out(0)) << "block " << block;
    }
    ASSERT_NE(m->convolverBanks[0], nullptr);
    EXPECT_EQ(m->outputs[0].latency, 10 + 330 + 64);
    EXPECT_EQ(rig.published().slots[0].latency, 10 + 330 + 64);

    {
        CModFilterFIRDef goneDef;
        configure(goneDef, false);
        CModuleRig gone(goneDef, firParams({}));
        CFIRWorkshop::CDeferScope deferred;
        gone.format({{0, 0, 0}}, 44100.0);
        gone.run(64, noise);
    }
    EXPECT_EQ(CFIRWorkshop::serve(), 0);
}

// A new latency of the input alone (a filter before this one in a chain got its own design)
// leaves the design and the convolution's history as they are: the output goes on as that of a
// filter whose input never moved, the latency it publishes moves with the input's, and no
// design is asked for again. Made again, the filter passed its input unfiltered until the new
// design came and then started on silence: a chain of them played half-filtered, with gaps,
// for a block per filter.
TEST_F(FilterFIR, ANewInputLatencyAloneKeepsTheDesignAndWhatTheFilterHeard)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    CFIRWorkshop::serve(); // nothing left by earlier tests
    for (bool deferring : {false, true}) {
        SCOPED_TRACE(deferring ? "designs made off the processing thread" : "designs made in place");
        CModFilterFIRDef def;
        configure(def, false);
        CModuleRig moved(def, firParams({}));
        CModuleRig steady(def, firParams({}));
        const auto runBoth = [&] {
            CFIRWorkshop::CDeferScope scope(!deferring);
            moved.run(64, noise);
            steady.run(64, noise);
        };
        moved.format({{0, 0, 10}}, 44100.0);
        steady.format({{0, 0, 10}}, 44100.0);
        runBoth();
        if (deferring) {
            ASSERT_EQ(CFIRWorkshop::serve(), 2);
        }
        for (int block = 0; block < 3; ++block)
            runBoth();
        ASSERT_NE(moved.module<CModFilterFIRModule>()->convolverBanks[0], nullptr);
        ASSERT_EQ(moved.published().slots[0].latency, 10 + 330 + 64);

        moved.format({{0, 0, 50}}, 44100.0);
        for (int block = 0; block < 12; ++block) {
            runBoth();
            ASSERT_EQ(moved.out(0), steady.out(0)) << "block " << block << " after the move";
        }
        EXPECT_EQ(moved.published().slots[0].latency, 50 + 330 + 64);
        EXPECT_EQ(CFIRWorkshop::serve(), 0);
    }
}

// The kernel's partition spectra of a design made off the processing thread are made there
// too, once for all channels: the block that sets the convolution up copies them and
// transforms nothing, with the output of a module that designed and transformed on the spot.
TEST_F(FilterFIR, TheBlockThatAdoptsADesignTransformsNoKernelPartition)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    CFIRWorkshop::serve(); // nothing left by earlier tests
    for (bool zeroLatency : {false, true}) {
        SCOPED_TRACE(zeroLatency ? "zero latency" : "partitioned");
        CModFilterFIRDef def;
        configure(def, zeroLatency);
        CModuleRig rig(def, firParams({}));
        {
            CFIRWorkshop::CDeferScope deferred;
            rig.format({{0, 0, 0}, {1, 0, 0}}, 88200.0);
            rig.run(64, noise);
        }
        const int64_t beforeServe = CFFTConvolver::getTransformedPartitionCount();
        ASSERT_EQ(CFIRWorkshop::serve(), 1);
        const int64_t served = CFFTConvolver::getTransformedPartitionCount() - beforeServe;

        CModFilterFIRDef directDef;
        configure(directDef, zeroLatency);
        CModuleRig direct(directDef, firParams({}));
        int64_t directMade = CFFTConvolver::getTransformedPartitionCount();
        direct.format({{0, 0, 0}, {1, 0, 0}}, 88200.0);
        directMade = CFFTConvolver::getTransformedPartitionCount() - directMade;

        const int64_t offset = rig.blocks * 64;
        for (int block = 0; block < 4; ++block) {
            const int64_t before = CFFTConvolver::getTransformedPartitionCount();
            {
                CFIRWorkshop::CDeferScope deferred;
                rig.run(64, noise);
            }
            EXPECT_EQ(CFFTConvolver::getTransformedPartitionCount(), before) << "block " << block;
            const int64_t beforeDirect = CFFTConvolver::getTransformedPartitionCount();
            direct.run(64, [offset](int32_t k, int64_t t) { return noise(k, t + offset); });
            directMade += CFFTConvolver::getTransformedPartitionCount() - beforeDirect;
            ASSERT_EQ(rig.out(0), direct.out(0)) << "block " << block;
            ASSERT_EQ(rig.out(1), direct.out(1)) << "block " << block;
        }
        ASSERT_GT(directMade, 0);
        EXPECT_EQ(served * 2, directMade) << "one set of spectra for both channels";
        CFIRWorkshop::serve();
    }
}

// The convolution's buffers of a design made off the processing thread are made there too, of
// the sizes the banks take: the block that sets the convolution up takes nothing from the
// system, though its pool never held a block of those sizes (a filter of a new oversampled
// section). A partition of 512 makes every buffer larger than the memory pools' classes, so
// each one made on the spot would be a call to malloc.
TEST_F(FilterFIR, TheBlockThatAdoptsADesignTakesItsBuffersFromTheWorkshop)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "no system call counter in this build";
    CFIRWorkshop::serve(); // nothing left by earlier tests
    FirSettings settings;
    settings.latency = 9;
    CModFilterFIRDef def;
    configure(def, false);
    CModuleRig rig(def, firParams(settings));
    {
        CFIRWorkshop::CDeferScope deferred;
        rig.format({{0, 0, 0}, {1, 0, 0}}, 88200.0);
        rig.run(64, noise);
    }
    ASSERT_EQ(CFIRWorkshop::serve(), 1);
    test::CSystemCallCounts counts;
    {
        CFIRWorkshop::CDeferScope deferred;
        test::CSystemCallScope scope;
        rig.runTerminal(64, noise);
        counts = scope.take();
    }
    rig.drain();
    auto* m = rig.module<CModFilterFIRModule>();
    ASSERT_NE(m->convolverBanks[0], nullptr);
    ASSERT_NE(m->convolverBanks[1], nullptr);
    EXPECT_EQ(m->convolverBanks[0]->getLatency(), 512);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.systemCalls, 0);
    CFIRWorkshop::serve();
}

TEST_F(FilterFIR, NoSingleFirStageMeansPassThroughWithTheInputLatency)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    struct Case {
        std::vector<double> count;
        std::vector<double> index;
        bool message;
    };
    // Two generators each give a stage, which is not combined; none gives nothing to run; index
    // 0.5 rounds to 1, beyond the one-generator array.
    const Case cases[] = {{{2.0}, {}, true}, {{0.0}, {}, false}, {{}, {0.5}, false}};
    for (const Case& c : cases) {
        test::CRecordingConsole console;
        CModFilterFIRDef def;
        configure(def, false);
        FirSettings s;
        s.count = c.count;
        s.index = c.index;
        CModuleRig rig(def, firParams(s));
        rig.format({{0, 0, 7}}, 44100.0);
        rig.runTerminal(32, noise);
        EXPECT_EQ(rig.published().slots[0].data, rig.lastInput[0]);
        EXPECT_EQ(rig.published().slots[0].latency, 7);
        rig.drain();
        std::string all;
        for (const std::string& line : console.lines())
            all += line;
        EXPECT_EQ(all.find("FIR filter combining was not implemented yet! // plugin.m") != std::string::npos,
                  c.message)
            << all;
    }
}

// Records the values and points a generator is handed, and designs a one-tap FIR.
class CRecordingGen : public CAudioFilterGen {
public:
    void buildStages(CAudioFilterDesc* desc, const CAudioFilterGenParams* params, CDCDAWKernelContext*,
                     double) const override
    {
        values.assign(params->values, params->values + params->valueCount);
        double size = 0, count = 0, count2 = 0;
        points.clear();
        if (params->getValue("element-size", size) && params->getValue("element-count", count)) {
            params->getValue("element-count2", count2);
            if (params->points != nullptr)
                points.assign(params->points, params->points + size_t(size * (count + count2)));
        }
        sawPoints = params->points != nullptr;
        desc->appendStage()->coeffA.add(1.0);
    }
    mutable std::vector<double> values;
    mutable std::vector<double> points;
    mutable bool sawPoints = false;
};

TEST_F(FilterFIR, PointListsReachTheGeneratorJoinedWithTheirSizesAndCounts)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    CRecordingGen gen;
    CAudioFilterGenArrayItem item;
    item.gen = &gen;
    CAudioFilterGenArray recording;
    recording.table.add(&item);
    struct Case {
        bool withPoints;
        std::vector<std::pair<const char*, int32_t>> positions;
        std::vector<double> values;
        std::vector<double> points;
    };
    const Case cases[] = {
        {true,
         {{"points", 0}, {"points2", 1}, {"freq", 2}, {"element-size", 3}, {"element-count", 4}, {"element-count2", 5}},
         {1, 7, 100, 2, 3, 1},
         {1, 2, 3, 4, 5, 6, 7, 8}},
        // A second list without a first has no extra entries and is not joined.
        {false, {{"points2", 0}, {"freq", 1}}, {7, 100}, {}},
    };
    for (const Case& c : cases) {
        CModFilterFIRDef def;
        configure(def, false);
        std::vector<CModuleRig::Param> params = {{2, "latency", {6}}, {3, "fixsr", {0}}};
        if (c.withPoints)
            params.push_back({4, "points", {1, 2, 3, 4, 5, 6}, 2});
        params.push_back({5, "points2", {7, 8}, 2});
        params.push_back({6, "freq", {100}});
        CModuleRig rig(def, params);
        rig.format({{0, 0, 0}}, 44100.0);
        rig.run(16, noise);
        auto* m = rig.module<CModFilterFIRModule>();
        // Only the module holds its array; a rate change designs again with the recording one.
        m->genArray = &recording;
        rig.format({{0, 0, 0}}, 48000.0);
        rig.run(16, noise);
        for (const auto& [name, position] : c.positions) {
            auto* node = m->genParamPositions.find(CString(name));
            ASSERT_NE(node, nullptr) << name;
            EXPECT_EQ(node->value, position) << name;
        }
        EXPECT_EQ(m->genParamPositions.getCount(), int32_t(c.positions.size()));
        EXPECT_EQ(gen.values, c.values);
        EXPECT_EQ(gen.points, c.points);
        EXPECT_EQ(gen.sawPoints, c.withPoints);
        EXPECT_EQ(m->outputs[0].latency, 64); // a one-tap kernel of no half length, partition 64
    }
}

TEST_F(FilterFIR, SteadyBlocksAllocateNothing)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "no system call counter in this build";
    for (bool zeroLatency : {true, false}) {
        CModFilterFIRDef def;
        configure(def, zeroLatency);
        CModuleRig rig(def, firParams({}));
        rig.format({{0, 0, 0}, {1, 0, 0}}, 44100.0);
        const test::CSystemCallCounts counts = rig.steadyCalls(256, 4, 8, noise);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    }
}

} // namespace
} // namespace zel
