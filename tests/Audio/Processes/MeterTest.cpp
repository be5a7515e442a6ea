/*
 * Drives a whole CModMeter process through its input ports and checks the records that reach the
 * visualisation collector, along with the framing its module settles on. A test defines a meter,
 * wraps it in a rig, pushes blocks through it and drains the collector to get one record per
 * channel for each finished chunk. A chunk may span several blocks, so the expected counts come
 * from the total samples fed, not from the number of calls. The definition has to outlive the rig
 * built on it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../ParamTestKit.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModMeterModule.h"
#include "RoutingTestKit.h"
#include "SignalTestKit.h"
#include "support/CBlockPoolLedger.h"
#include "support/CSystemCallCounter.h"
#include "support/CVizRecordReader.h"

namespace zel::test {
namespace {

// The position in this list is the parameter index that defineMeter allocates, so the order must
// match the module's own numbering.
const char* const kParamNames[CModMeterModule::paramCount] = {
    "peak-time", "rms-time", "gain", "bias-time", "use-bias", "release", "peak-gain", "rms-time2", "release2",
    "use-time2", "use-ebu128"};

class MeterTest : public RoutingTreeTest {
protected:
    // A meter definition binding all eleven parameters.
    CObject* defineMeter(const char* name, const AttrList& attrs)
    {
        return define(audio, "audio:modMeter", name, attrs, [](CObject* def) {
            for (int32_t i = 0; i < CModMeterModule::paramCount; ++i)
                alloc(def, i, kParamNames[i]);
        });
    }
};

// A meter process made for an instance with its visualisation collector, fed on port 0 (and on
// port 1 for a difference meter), listened to so that its records are kept.
class MeterRig {
public:
    MeterRig(CObject* def, double rate, int32_t channels, bool reference = false)
    {
        enableInfo.name = "enable";
        const std::vector<double> off = {0.0};
        enableInfo.defaultValues.storeUpdate(floatRecord(CAudioParamUpdate::allGroups, 0, off, true));
        viz = new CAudioVizCollector;
        viz->setLinks(kit.env, kit.collector, &enableInfo);
        // The process receives a pointer to the member array, not to this local one, so the four
        // pointers stay in place for as long as the rig lives.
        void* const context[4] = {kit.env, set.get(), kit.collector, viz};
        for (int32_t i = 0; i < 4; ++i)
            this->context[i] = context[i];
        CAudioProcessBase* made = nullptr;
        EXPECT_EQ(takeErrorMessage(CAudioProcessDefBase::createProcess(static_cast<CAudioProcessDefBase*>(def), &made,
                                                                       "plugin.meter", this->context, 0, 0, set.pool(),
                                                                       false, false)),
                  "");
        meter = static_cast<CModMeter*>(made);
        feed = new CFeed(meter, 0, set.pool());
        std::vector<CAudioChannelDesc> descs;
        for (int32_t c = 0; c < channels; ++c)
            descs.push_back({c, 0, 0});
        // The formats are assigned before the first block is written. Channel c gets key c, the
        // number a record later carries as its channel.
        CAudioPortFormat::assign(feed->link, descs.data(), channels, rate);
        if (reference) {
            second = new CFeed(meter, 1, set.pool());
            CAudioPortFormat::assign(second->link, descs.data(), channels, rate);
        }
        viz->addListen(viz->findOrAddListener("plugin.meter"));
        viz->processBlock();
    }
    // Teardown runs against the direction of use: the meter is unlinked while its feeds still
    // exist, and it is deleted before the collector it was given in its context. Without a
    // reference the second feed is null, and deleting it does nothing.
    ~MeterRig()
    {
        meter->unlinkAll();
        delete feed;
        delete second;
        delete meter;
        viz->deinit();
        delete viz;
    }

    // Both ports are filled before the single process call, so the meter compares blocks of the
    // same moment. A rig with a second feed but no reference given writes the same samples to
    // both, which makes the expected ratio 1.
    void run(const std::vector<Samples>& in, const std::vector<Samples>* reference = nullptr)
    {
        feed->write(in);
        if (second != nullptr)
            second->write(reference != nullptr ? *reference : in);
        meter->process();
    }

    CModMeterModule* module(int32_t slot = 0) const
    {
        return static_cast<CModMeterModule*>(meter->slots[slot]->currentModule);
    }

    CLedgeredPoolSet set;
    CParamTestKit kit;
    CAudioParamInfo enableInfo;
    CAudioVizCollector* viz = nullptr;
    void* context[4] = {};
    CModMeter* meter = nullptr;
    CFeed* feed = nullptr;
    CFeed* second = nullptr;
};

// A chunk is the rate divided by the fps, rounded up: 66.8 / 2 = 33.4 gives 34. It is never
// shorter than 32 samples, so 44100 / 2000 = 22.05 gives 32. An fps that is zero, negative or not
// a number counts as 30, hence 44100 / 30 = 1470.
TEST(Meter, ChunkFramesFollowRateAndFps)
{
    struct Case {
        double rate;
        double fps;
        int32_t frames;
    };
    const Case cases[] = {
        {44100, 30, 1470}, {44100, 6, 7350}, {48000, 30, 1600}, {63, 2, 32},  // 31.5
        {66.8, 2, 34},                                                        // 33.4
        {44100, 2000, 32}, {44100, 0, 1470}, {44100, -6, 1470}, {44100, NAN, 1470},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CModStatsModule::chunkFramesFor(c.rate, c.fps), c.frames) << c.rate << " " << c.fps;
}

TEST_F(MeterTest, FramingAndHoldAtTheirRates)
{
    struct Case {
        const char* fps;
        double rate;
        int32_t chunk;
        int32_t stepFrames;
        int32_t holdCount;
    };
    const Case cases[] = {{"", 44100, 1470, 1103, 40}, {"6", 44100, 7350, 1103, 40}, {"", 48000, 1600, 1200, 40},
                          {"fast", 44100, 1470, 1103, 40}, {"-2", 44100, 1470, 1103, 40}};
    for (const Case& c : cases) {
        CObject* def = defineMeter("modMeter", {{"fps", c.fps}});
        {
            // The inner scope ends the rig before its definition is destroyed.
            MeterRig rig(def, c.rate, 1);
            rig.run({Samples(64, 0.0)});
            CModMeterModule* m = rig.module();
            EXPECT_EQ(m->chunkFrames, c.chunk) << c.fps << " " << c.rate;
            EXPECT_EQ(m->stats.stepFrames, c.stepFrames) << c.fps << " " << c.rate;
            EXPECT_EQ(m->stats.holdCount, c.holdCount) << c.fps << " " << c.rate;
            EXPECT_EQ(m->isFixedFps, c.fps[0] != '\0');
            EXPECT_EQ(m->outputCount, 0);
        }
        def->destroy();
    }
}

TEST_F(MeterTest, SteadySineReadsItsRmsAndPeakOnceARecordEachChunk)
{
    CObject* def = defineMeter("modMeter", {});
    MeterRig rig(def, 44100.0, 2);
    const int32_t blocks = 130; // 66560 samples: 45 chunks of 1470
    for (int32_t b = 0; b < blocks; ++b) {
        const Samples s = sine(441.0, 44100.0, 512, int64_t(b) * 512);
        rig.run({s, s});
    }
    const std::vector<CMeterRecord> records = takeMeterRecords(rig.viz);
    ASSERT_EQ(records.size(), 2u * 45u);
    // The first chunk spans three blocks and gives one record, stamped at its middle.
    EXPECT_NEAR(records[0].time, 735.0 / 44100.0, 1e-12);
    EXPECT_EQ(records[0].key, "plugin.meter");
    std::vector<uint32_t> channels;
    for (const CMeterRecord& r : records)
        if (channels.size() < 2)
            channels.push_back(r.channel);
    EXPECT_EQ(channels, (std::vector<uint32_t>{0, 1}));
    const CMeterRecord& last = records.back();
    // The last of the 45 chunks has index 44, so its middle lies 44.5 chunks from the start.
    EXPECT_NEAR(last.time, (44.5 * 1470.0) / 44100.0, 1e-9);
    // The level comes from a smoothed power that still ripples with the sine, so it gets a wide
    // tolerance. The peak can be exact because 441 Hz at 44100 repeats every 100 samples and a
    // sample lands on the crest.
    EXPECT_NEAR(last.level, std::sqrt(0.5), 0.01);
    EXPECT_NEAR(last.peak, 1.0, 1e-12);
}

TEST_F(MeterTest, DifferenceOfIdenticalInputsReadsOne)
{
    for (const char* inverted : {"false", "true"}) {
        // Inverting a ratio of 1 leaves it at 1, so both settings expect the same reading.
        CObject* def = defineMeter("modMeterIODiff", {{"is-diff", "true"}, {"is-inverted", inverted}, {"fps", "6"}});
        {
            MeterRig rig(def, 44100.0, 1, true);
            for (int32_t b = 0; b < 20; ++b)
                rig.run({sine(1000.0, 44100.0, 512, int64_t(b) * 512)});
            const std::vector<CMeterRecord> records = takeMeterRecords(rig.viz);
            ASSERT_EQ(records.size(), 1u) << inverted; // 10240 samples, one chunk of 7350
            EXPECT_NEAR(records[0].level, 1.0, 1e-12) << inverted;
            EXPECT_NEAR(records[0].peak, 1.0, 1e-12) << inverted;
        }
        def->destroy();
    }
}

TEST_F(MeterTest, WithoutASecondInputADifferenceMeterMeasuresItsInputAgainstItself)
{
    // The rig is built without a reference, so port 1 has no feed. The 8 blocks make 4096 samples,
    // which complete two chunks of 1600.
    CObject* def = defineMeter("modMeterGR", {{"is-diff", "true"}});
    MeterRig rig(def, 48000.0, 1);
    for (int32_t b = 0; b < 8; ++b)
        rig.run({sine(100.0, 48000.0, 512, int64_t(b) * 512)});
    const std::vector<CMeterRecord> records = takeMeterRecords(rig.viz);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NEAR(records[1].level, 1.0, 1e-12);
}

TEST_F(MeterTest, ARateChangeOfTheEnvironmentTakesEffectAtTheNextChunk)
{
    CObject* def = defineMeter("modMeter", {});
    MeterRig rig(def, 48000.0, 1);
    rig.run({Samples(1000, 0.1)});
    // The change comes 1000 samples into the first chunk, which still runs to its 1600. From there
    // 48000 / 60 = 800 applies, so the 3200 samples end chunks at 1600, 2400 and 3200.
    rig.kit.env->vizRate = 60.0;
    rig.run({Samples(2200, 0.1)});
    const std::vector<CMeterRecord> records = takeMeterRecords(rig.viz);
    ASSERT_EQ(records.size(), 3u); // 1600, then 800 and 800
    EXPECT_NEAR(records[0].time, 800.0 / 48000.0, 1e-12);
    EXPECT_NEAR(records[1].time, (1600.0 + 400.0) / 48000.0, 1e-12);
    EXPECT_NEAR(records[2].time, (2400.0 + 400.0) / 48000.0, 1e-12);
}

TEST_F(MeterTest, SteadyMeteringMakesNoSystemCalls)
{
    if (!systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CObject* def = defineMeter("modMeter", {});
    MeterRig rig(def, 44100.0, 2);
    const std::vector<Samples> in(2, Samples(512, 0.25));
    // Two rounds, each followed by a drain, go by before counting starts, so that first-use
    // allocations are not counted.
    for (int32_t b = 0; b < 40; ++b)
        rig.run(in);
    takeMeterRecords(rig.viz);
    for (int32_t b = 0; b < 40; ++b)
        rig.run(in);
    takeMeterRecords(rig.viz);
    CSystemCallScope scope;
    for (int32_t b = 0; b < 40; ++b)
        rig.run(in);
    // The counts are taken before the records are drained, because building the returned vector
    // allocates.
    const CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
    // Two channels; chunks of 1470 samples completed between sample 40960 and 61440.
    EXPECT_EQ(takeMeterRecords(rig.viz).size(), size_t(2 * (61440 / 1470 - 40960 / 1470)));
}

} // namespace
} // namespace zel::test
