// The plug-in core's set-up and transport side over the product's embedded data: sample rate,
// offline oversampling, the latency handshake, values raised on the audio thread, channel
// layouts with their default routing, and the import of the host's channel labels.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CModOutput.h"
#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "Platform/CMainLoop.h"
#include "support/CAppStoresScope.h"
#include "support/CObjectTestKit.h"
#include "support/CParamWrites.h"
#include "support/CSystemCallCounter.h"
#include "support/CTestAudioWrapper.h"

namespace zel {
namespace {

using test::CTestAudioWrapperPtr;

// Fixture whose helpers read a wrapper's parameters by name and turn them into plain vectors and
// strings, so that a test can compare whole states with one expectation. The name must be one the
// collector knows, because the readers dereference the result of param() directly.
class AudioWrapperHostTest : public test::AudioWrapperTest {
protected:
    CAudioParam* param(CAudioWrapper& w, const char* name) { return w.paramCollector->findParam(CString(name)); }
    // Reads the values returned by getValues(), which stay behind while a change raised on the
    // audio thread waits for delivery. The copy that the graph works with comes from
    // getAudioValues() instead.
    double value(CAudioWrapper& w, const char* name, int32_t element = 0)
    {
        return CAudioParam::readValue(param(w, name)->getValues(), 0, element, 0);
    }
    // Copies the elements out, so a vector taken before an operation can be compared with one
    // taken after it.
    std::vector<double> values(CAudioWrapper& w, const char* name)
    {
        const CAudioParamStorage& s = param(w, name)->getValues();
        std::vector<double> out;
        for (int32_t e = 0; e < s.getElementCount(0); ++e)
            out.push_back(s.getValues(0)[e]);
        return out;
    }
    // Takes the parameter's lock before asking for the element count and keeps it through the
    // loop, so that the count and the strings belong to the same state.
    std::vector<std::string> texts(CAudioWrapper& w, const char* name)
    {
        CAudioParam* p = param(w, name);
        CAudioParamLock lock;
        lock.acquire(p, nullptr);
        std::vector<std::string> out;
        for (int32_t e = 0; e < p->getValues().getElementCount(0); ++e)
            out.push_back(test::utf8(p->getStringValue(0, e)));
        return out;
    }
    // Returns the history entries up to the current position. Entries beyond it, such as a step
    // that was undone, are left out.
    std::vector<std::string> history(CAudioWrapper& w)
    {
        CPtrArray<CString> list;
        int32_t pos = 0;
        w.interfaceBase->getHistory(list, pos);
        std::vector<std::string> out;
        // The loop starts at 1 and includes pos: with pos at 2 it returns entries 1 and 2, and
        // entry 0 is passed over.
        for (int32_t i = 1; i <= pos; ++i)
            out.push_back(test::utf8(*list[i]));
        return out;
    }
    static CPtrArray<CString> names(std::initializer_list<const char*> list)
    {
        CPtrArray<CString> out;
        for (const char* n : list)
            out.add(CString(n));
        return out;
    }

    // A fixture member, so it spans the whole test body. GoogleTest builds a new fixture for every
    // test, and the settings that tests save therefore meet a new scope object each time.
    test::CAppStoresScope stores;
};

using test::CParamWrites;

// --- sample rate, offline mode and oversampling ------------------------------------------

TEST_F(AudioWrapperHostTest, OfflineOversamplingFollowsTheSettingsAndTheRate)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    // Real time: the product's "auto-oversampling-rtmode" less one.
    EXPECT_EQ(w->oversamplingMode.load(), 0);
    EXPECT_EQ(value(*w, "plugin.modMain.host-oversampling-mode"), 0.0);

    // One offline set-up: the two settings as stored text, the host's rate, and the mode expected
    // once processing has started.
    struct Case {
        const char* level;
        const char* force;
        double rate;
        int32_t mode;
    };
    // The rate lowers the mode: level "1" gives 2 at 44100, 1 at 96000 and 0 at 192000. Forcing
    // keeps the size and turns the sign, so 2 becomes -2, while 0 stays 0. The text "x" is no
    // number and ends at 2 for 48000, the mode level "1" has at 44100.
    const Case cases[] = {
        {"1", "0", 44100.0, 2}, {"1", "0", 96000.0, 1}, {"1", "0", 192000.0, 0}, {"3", "0", 44100.0, 3},
        {"1", "1", 44100.0, -2}, {"1", "1", 96000.0, -1}, {"1", "1", 192000.0, 0}, {"x", "0", 48000.0, 2},
    };
    for (const Case& c : cases) {
        // The host's set-up order: stop, rate, offline flag, start.
        saveAppDataString(CAppGlobals::getAppDataGroup(), CString("oversampling-level"), CString(c.level), 0);
        // Both settings are stored before the set-up calls because the offline mode is worked out
        // from them. The level goes to the group store and the force flag to the local one.
        saveAppDataString(CAppGlobals::getAppDataLocal(), CString("force-auto-oversampling"), CString(c.force), 0);
        w->stopProcessing();
        w->setSampleRate(c.rate);
        w->setOffline(true);
        w->startProcessing();
        // Labels a failure with its case, for example "1 0 44100.000000", since all cases share
        // the same expectations.
        const std::string what = std::string(c.level) + " " + c.force + " " + std::to_string(c.rate);
        EXPECT_EQ(w->oversamplingMode.load(), c.mode) << what;
        EXPECT_EQ(value(*w, "plugin.modMain.host-oversampling-mode"), double(c.mode)) << what;
        EXPECT_EQ(value(*w, "plugin.modMain.host-offline"), 1.0) << what;
        // The rate reaches the parameters derived from it (the band layout) with the start.
        EXPECT_EQ(value(*w, "plugin.modMain.host-sample-rate"), c.rate) << what;
        // The graph got the mode with the silent sample of the start.
        EXPECT_EQ(CAudioParam::readValue(param(*w, "plugin.modMain.host-oversampling-mode")->getAudioValues(), 0, 0, 0),
                  double(c.mode))
            << what;

        // Going back to real time must reset the mode whatever its sign was, and it makes the next
        // case's setOffline(true) a real change again, as all cases run on one instance.
        w->stopProcessing();
        w->setOffline(false);
        w->startProcessing();
        EXPECT_EQ(w->oversamplingMode.load(), 0) << what;
        EXPECT_EQ(value(*w, "plugin.modMain.host-oversampling-mode"), 0.0) << what;
        EXPECT_EQ(value(*w, "plugin.modMain.host-offline"), 0.0) << what;
    }
    w->stopProcessing();
}

TEST_F(AudioWrapperHostTest, SampleRateChangesOnceAndTheInstanceRunsAtIt)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    // Clears a change that may still be pending from construction, so the flag seen in the loop
    // comes from the setSampleRate() call there.
    w->applySampleRate();
    for (double rate : {96000.0, 22050.0}) {
        w->setSampleRate(rate);
        EXPECT_TRUE(w->channelConfigChanged.load()) << rate;
        w->applySampleRate();
        EXPECT_FALSE(w->channelConfigChanged.load()) << rate;
        // The same rate again changes nothing.
        w->setSampleRate(rate);
        EXPECT_FALSE(w->channelConfigChanged.load()) << rate;
        EXPECT_EQ(w->getSampleRate(), rate);
        EXPECT_EQ(w->inputLink->format.sampleRate, rate);
    }
    // A rate no division can use is ignored.
    for (double bad : {0.0, -44100.0, std::nan(""), HUGE_VAL}) {
        // The expected 22050.0 is the last rate of the loop above. Zero, a negative rate, NaN and
        // infinity must leave both that rate and the change flag alone.
        w->setSampleRate(bad);
        EXPECT_EQ(w->getSampleRate(), 22050.0) << bad;
        EXPECT_FALSE(w->channelConfigChanged.load()) << bad;
    }

    // Stereo at the new rate: blocks come out finite and carry the input.
    w->stopProcessing();
    w->setSampleRate(48000.0);
    // The channel counts are changed under the environment's lock and while processing is stopped.
    w->env->lock.lock();
    w->inputChannelCount = 2;
    w->outputChannelCount = 2;
    w->env->lock.unlock();
    // The counts were written directly to the members, so the flag is raised by hand to make the
    // new layout count as a change at the next start.
    w->channelConfigChanged = true;
    // The output process keeps a channel count of its own, which has to match the two buffers
    // passed below.
    w->outputProcess->hostChannelCount = 2;
    w->startProcessing();
    std::vector<float> in(2 * 256), out(2 * 256, 7.0f);
    // Each vector holds two channels back to back, so the second channel starts at sample 256.
    float* inputs[2] = {in.data(), in.data() + 256};
    float* outputs[2] = {out.data(), out.data() + 256};
    double energy = 0.0;
    // The sine's phase runs on across blocks: block 1 starts at sample 256, or 12.8 radians, where
    // block 0 left off. The input thus has no jumps at block borders.
    for (int32_t block = 0; block < 40; ++block) {
        for (int32_t i = 0; i < 256; ++i)
            in[size_t(i)] = in[size_t(256 + i)] = float(0.25 * std::sin(0.05 * double(block * 256 + i)));
        w->process(reinterpret_cast<void* const*>(inputs), reinterpret_cast<void* const*>(outputs), 256);
        for (float v : out) {
            ASSERT_TRUE(std::isfinite(v));
            energy += double(v) * double(v);
        }
    }
    // The input alone carries about 640: 20480 samples over both channels with a mean square of
    // 0.03125. A bound of 1.0 leaves wide room for gain and delay but not for silence.
    EXPECT_GT(energy, 1.0);
    EXPECT_EQ(w->inputLink->format.sampleRate, 48000.0);
    EXPECT_EQ(w->inputLink->format.channelCount, 2);
    w->stopProcessing();
}

// --- values raised on the audio thread -----------------------------------------------------

TEST_F(AudioWrapperHostTest, AudioThreadRaisesValuesThatTheMainThreadWrites)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    // Level "1" at 44100 is the case that gives mode 2 in the oversampling test, hence the 2
    // expected below.
    saveAppDataString(CAppGlobals::getAppDataGroup(), CString("oversampling-level"), CString("1"), 0);
    w->stopProcessing();
    w->setSampleRate(44100.0);
    w->startProcessing();

    // The host's process call switches to offline on its own thread: no allocation, no mutex
    // there, and the parameters wait for the main thread.
    test::CSystemCallCounts counts;
    std::thread audio([&] {
        // Opened inside the thread function, so the cost of creating the thread falls outside the
        // count.
        test::CSystemCallScope scope;
        w->setOffline(true);
        w->setTempo(120.0);
        w->onLatencyChanged();
        counts = scope.take();
    });
    // The join also orders the threads: counts is written over there and read here afterwards
    // without a lock.
    audio.join();
    if (test::systemCallCounterAvailable()) {
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    }
    // The atomic mode has changed at once, while the two parameters still show their real-time
    // values of 0.
    EXPECT_EQ(w->oversamplingMode.load(), 2);
    EXPECT_EQ(value(*w, "plugin.modMain.host-offline"), 0.0);
    EXPECT_EQ(value(*w, "plugin.modMain.host-oversampling-mode"), 0.0);

    // The main loop's timer writes them.
    CMainLoop* loop = CMainLoop::getMain();
    ASSERT_NE(loop, nullptr);
    const uint64_t start = loop->now();
    // Pumping on this thread lets the timer fire, and the short sleep gives it time to fall due.
    // The limit turns a missing delivery into failed expectations below instead of an endless
    // loop.
    while (value(*w, "plugin.modMain.host-offline") != 1.0 && loop->now() - start < 30000000000ull) {
        loop->pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(value(*w, "plugin.modMain.host-offline"), 1.0);
    EXPECT_EQ(value(*w, "plugin.modMain.host-oversampling-mode"), 2.0);
    // Stays at 1.0 because nothing has called ackLatency() since the change.
    EXPECT_EQ(value(*w, "plugin.modMain.host-latency-change"), 1.0);
    w->stopProcessing();
}

TEST_F(AudioWrapperHostTest, LatencyQueriesAcknowledgeEachChangeOnce)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    CParamWrites writes(w->paramCollector, w->hostLatencyChangeParam);

    // Pending from construction: the first query clears it, the second changes nothing.
    EXPECT_TRUE(w->latency.isPending());
    w->ackLatency();
    EXPECT_FALSE(w->latency.isPending());
    EXPECT_EQ(value(*w, "plugin.modMain.host-latency-change"), 0.0);
    // Taken as a baseline, so the test does not depend on how many writes the first query made.
    const int32_t afterFirst = writes.count;
    w->ackLatency();
    EXPECT_EQ(writes.count, afterFirst);

    // A change seen by a block: 1.0 until the next query, then 0.0 once.
    w->onLatencyChanged();
    // Called directly in place of the main loop's timer, which makes the moment of delivery exact.
    w->deliverHostValues();
    EXPECT_EQ(value(*w, "plugin.modMain.host-latency-change"), 1.0);
    w->ackLatency();
    EXPECT_EQ(value(*w, "plugin.modMain.host-latency-change"), 0.0);
    const int32_t afterAck = writes.count;
    w->ackLatency();
    w->deliverHostValues();
    EXPECT_EQ(writes.count, afterAck);
    EXPECT_FALSE(w->latency.isPending());

    // A change the query meets before any delivery ends at 0.0 as well.
    w->onLatencyChanged();
    w->ackLatency();
    // The query came first, so this late delivery must not bring the 1.0 back.
    w->deliverHostValues();
    EXPECT_EQ(value(*w, "plugin.modMain.host-latency-change"), 0.0);
    EXPECT_FALSE(w->latency.isPending());
}

TEST_F(AudioWrapperHostTest, StartAndStopAreIdempotentAndTrackNamesAreWrittenWhenNew)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->env->active, 0);
    w->startProcessing();
    // A second start must not count up: active stays at 1, and a single stop would be enough to
    // bring it to 0.
    w->startProcessing();
    EXPECT_EQ(w->env->active, 1);
    w->stopProcessing();
    w->stopProcessing();
    EXPECT_EQ(w->env->active, 0);

    CParamWrites writes(w->paramCollector, w->hostTrackNameParam);
    w->setTrackName(CString("Drums"));
    w->setTrackName(CString("Drums"));
    EXPECT_EQ(texts(*w, "plugin.modMain.host-track-name"), (std::vector<std::string>{"Drums"}));
    EXPECT_EQ(writes.count, 1);
    // "Drum" is a prefix of "Drums", so a comparison that ended with the shorter text would miss
    // this change.
    w->setTrackName(CString("Drum"));
    EXPECT_EQ(texts(*w, "plugin.modMain.host-track-name"), (std::vector<std::string>{"Drum"}));
    EXPECT_EQ(writes.count, 2);
}

// --- channel layouts and labels ------------------------------------------------------------

TEST_F(AudioWrapperHostTest, HostLayoutsRebuildOnlyADefaultRouting)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    const char* const in = "plugin.modMain.io-params.in-routing";
    const char* const out = "plugin.modMain.io-params.out-routing";
    const char* const grouping = "plugin.modMain.io-params.grouping";
    const char* const groupNames = "plugin.modMain.io-params.group-names";
    const char* const channelNames = "plugin.modMain.io-params.in-channel-names";
    // The routing parameters have 16 elements and count channels from 1, so {1, 2} becomes 1, 2
    // and fourteen zeros.
    auto padded = [](std::vector<double> head, size_t n = 16) {
        head.resize(n, 0.0);
        return head;
    };

    // Nothing before the host face's first forced rebuild.
    w->setChannelNames(names({"C"}), names({}));
    w->refreshChannelConfig(nullptr, CAudioParamUpdateContext{});
    EXPECT_EQ(values(*w, in), padded({1, 2}));

    struct Layout {
        std::vector<const char*> channels;
        const char* group;
        std::vector<double> routing;
        std::vector<double> grouping;
    };
    // By default element i belongs to group i / 2. Six channels put elements 0 to 5 in group 0,
    // and element 6 goes on with 3, so groups 1 and 2 stay empty instead of the later pairs moving
    // up.
    const Layout layouts[] = {
        {{"L", "R"}, "STEREO", {1, 2}, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}},
        {{"C"}, "MONO", {1}, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}},
        {{"L", "R", "C", "LFE", "Ls", "Rs"}, "MULTI", {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}},
    };
    for (const Layout& layout : layouts) {
        CPtrArray<CString> list;
        for (const char* n : layout.channels)
            list.add(CString(n));
        w->setChannelNames(list, names({}));
        w->rebuildChannelConfig(true, nullptr, CAudioParamUpdateContext{});
        EXPECT_EQ(values(*w, in), padded(layout.routing)) << layout.group;
        EXPECT_EQ(values(*w, out), padded(layout.routing)) << layout.group;
        EXPECT_EQ(values(*w, grouping), layout.grouping) << layout.group;
        const std::vector<std::string> groups = texts(*w, groupNames);
        // Stops the test before the indexing below could run past the end.
        ASSERT_EQ(groups.size(), 8u);
        EXPECT_EQ(groups[0], layout.group);
        for (int32_t k = 2; k <= 8; ++k)
            EXPECT_EQ(groups[size_t(k - 1)], "G-" + std::to_string(k));
        const std::vector<std::string> labels = texts(*w, channelNames);
        for (size_t i = 0; i < layout.channels.size(); ++i)
            EXPECT_EQ(labels[i], layout.channels[i]) << layout.group;
    }

    // Counts a block changed on the processing thread: the routing waits for the main loop,
    // and that thread takes no lock and nothing from the system for it.
    w->setChannelNames(names({"L", "R"}), names({}));
    test::CSystemCallCounts counts;
    std::thread audio([&] {
        test::CSystemCallScope scope;
        w->rebuildChannelConfigForBlock(false);
        counts = scope.take();
    });
    audio.join();
    if (test::systemCallCounterAvailable()) {
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    }
    EXPECT_EQ(values(*w, in), padded(layouts[2].routing));
    w->deliverHostValues();
    EXPECT_EQ(values(*w, in), padded(layouts[0].routing));
    EXPECT_EQ(texts(*w, groupNames)[0], "STEREO");

    // No main channels: the check may pass, nothing is written.
    const std::vector<double> before = values(*w, in);
    w->setChannelNames(names({}), names({}));
    w->rebuildChannelConfig(true, nullptr, CAudioParamUpdateContext{});
    EXPECT_EQ(values(*w, in), before);

    // A routing the user made survives a new layout.
    w->setChannelNames(names({"L", "R"}), names({}));
    w->rebuildChannelConfig(true, nullptr, CAudioParamUpdateContext{});
    // Renaming one group is enough to make the routing the user's own. Without it, the mono layout
    // below would turn {1, 2} into {1}, as in the table.
    param(*w, groupNames)->setStringValue(0, 0, CString("Drums"), nullptr, nullptr, CAudioParamUpdateContext{});
    const std::vector<double> routed = values(*w, in);
    w->setChannelNames(names({"C"}), names({}));
    w->rebuildChannelConfig(true, nullptr, CAudioParamUpdateContext{});
    w->refreshChannelConfig(nullptr, CAudioParamUpdateContext{});
    EXPECT_EQ(values(*w, in), routed);
    EXPECT_EQ(texts(*w, groupNames)[0], "Drums");
}

TEST_F(AudioWrapperHostTest, LabelImportMakesOneUndoStepPerChange)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    const char* const channelNames = "plugin.modMain.io-params.in-channel-names";
    const std::vector<std::string> historyBefore = history(*w);

    // No names from the host: nothing to import.
    w->importChannelLabels();
    EXPECT_EQ(history(*w), historyBefore);

    w->setChannelNames(names({"Kick", "Snare"}), names({}));
    w->importChannelLabels();
    // The second import finds the same labels already in place and must not add a step, so the
    // history grows by one entry.
    w->importChannelLabels();
    std::vector<std::string> expected = historyBefore;
    expected.push_back("Channel label import");
    EXPECT_EQ(history(*w), expected);
    std::vector<std::string> labels = texts(*w, channelNames);
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels[0], "Kick");
    EXPECT_EQ(labels[1], "Snare");

    // Undo puts the product's names back.
    {
        CPtrArray<CString> list;
        int32_t pos = 0;
        w->interfaceBase->getHistory(list, pos);
        // The import is the newest step, so moving to the position before it undoes exactly that
        // one.
        w->interfaceBase->setHistoryPos(pos - 1, true);
    }
    labels = texts(*w, channelNames);
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels[0], "L");
    EXPECT_EQ(labels[1], "R");
}

} // namespace
} // namespace zel
