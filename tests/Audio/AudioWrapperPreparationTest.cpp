// An instance whose host lends it no main-thread time while it plays (an export, a session whose
// editor was never opened, an offline render): the host sets it up and starts it on its main
// thread, then only its engine thread calls, block after block. What those blocks ask for (a band
// layout for a new count, a new oversampled section for a state's factor, the filters' settings of
// a host point) is made by the plug-in's own preparation thread, or in an offline render by the
// blocks themselves, and is heard.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include <gtest/gtest.h>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/Preparation/CPreparationThread.h"
#include "Core/CByteArray.h"
#include "AudioWrapperTestKit.h"

namespace zel {
namespace {

using namespace test;

constexpr double kRate = 48000.0;
constexpr const char* kBandCount = "plugin.modMain.modDravenholt.param-group-mb.band-count";

// The host's engine thread: blocks of the test signal through the instance, each followed, in real
// time, by the time a block lasts as far as the plug-in's threads are concerned: the instance's
// preparation thread has made a pass over what the block left (a condition, never a clock). The
// main thread makes no call.
class CEngine {
public:
    CEngine(CTestAudioWrapper& instance, int32_t frameCount, bool isOffline)
        : w(instance), frames(frameCount), offline(isOffline), in(2, frameCount, false, false),
          out(2, frameCount, false, false)
    {
    }

    // `blocks` blocks; before block `at` of them (counted from 0) the host's point `point`, if any.
    void play(int32_t blocks, const std::function<void(int32_t)>& point = nullptr)
    {
        audio.run([&] {
            for (int32_t b = 0; b < blocks; ++b) {
                if (point)
                    point(b);
                const CSystemCallCounts n = processSignalBlock(w, in, out, frames, time);
                counts.push_back(n);
                for (int32_t i = 0; i < frames; ++i)
                    output.push_back(out.get(0, i));
                if (!offline)
                    waitForPreparation();
            }
        });
    }

    void waitForPreparation()
    {
        if (!w.hasPreparationWork())
            return;
        const uint64_t seen = CPreparationThread::getPassCount();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (CPreparationThread::getPassCount() < seen + 2) {
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "the preparation thread made no pass";
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    CTestAudioWrapper& w;
    const int32_t frames;
    const bool offline;
    CHostBuffers in, out;
    int64_t time = 0;
    CHostAudioThread audio;
    std::vector<double> output;
    std::vector<CSystemCallCounts> counts;
};

// The level in dB of the difference of two renders over [from, to), against the level of `ref`.
double differenceDb(const std::vector<double>& a, const std::vector<double>& ref, size_t from, size_t to)
{
    double diff = 0.0, level = 0.0;
    for (size_t i = from; i < std::min({to, a.size(), ref.size()}); ++i) {
        diff += (a[i] - ref[i]) * (a[i] - ref[i]);
        level += ref[i] * ref[i];
    }
    return 10.0 * std::log10((diff + 1e-300) / (level + 1e-300));
}

class AudioWrapperPreparationTest : public AudioWrapperTest {
protected:
    // A fresh instance set up on the main thread as a host sets one up: its band count, factor
    // and mode, then processing started. Nothing on the main thread after that.
    CTestAudioWrapperPtr startInstance(double bands, double oversampling, bool offline)
    {
        CTestAudioWrapperPtr w = makeInstance();
        if (w == nullptr)
            return nullptr;
        setUpForTransitions(*w, oversampling, 0.0);
        setSetting(*w, kBandCount, bands);
        w->setOffline(offline);
        configure(*w, 2, 2, kRate, false, false);
        return w;
    }
};

// A Bands lane 3 -> 30 and 30 -> 3 while the host's main thread makes no call: from a settle and a
// crossfade after the point on, the render is the static render of the new count, in real time
// and offline, at 64, 512 and 1024-frame blocks; in real time the engine thread makes no system
// call from the point on.
TEST_F(AudioWrapperPreparationTest, ABandsLaneIsHeardWithNoMainThreadCall)
{
    constexpr double kWarmSeconds = 0.3;
    constexpr double kAfterSeconds = 1.0;
    // The new layout's settle and crossfade, a block for the point's settings and one for the
    // layout, and the followers' memory of the old layout's sound, which fades in the new
    // layout's settle as it would in a static render's first moments.
    constexpr double kHeardSeconds = 0.4;
    const std::pair<double, double> lanes[] = {{3.0, 30.0}, {30.0, 3.0}};
    for (bool offline : {false, true}) {
        for (int32_t frames : {64, 512, 1024}) {
            const int32_t warmBlocks = int32_t(kWarmSeconds * kRate) / frames;
            const int32_t blocks = warmBlocks + int32_t(kAfterSeconds * kRate) / frames;
            for (const auto& [from, to] : lanes) {
                SCOPED_TRACE(std::string(offline ? "offline, " : "real time, ") + std::to_string(frames) +
                             " frames, Bands " + std::to_string(int(from)) + " to " + std::to_string(int(to)));
                std::vector<double> statics[2];
                for (int32_t k = 0; k < 2; ++k) {
                    CTestAudioWrapperPtr s = startInstance(k == 0 ? from : to, 1.0, offline);
                    ASSERT_NE(s, nullptr);
                    CEngine engine(*s, frames, offline);
                    engine.play(blocks);
                    statics[k] = engine.output;
                }
                CTestAudioWrapperPtr w = startInstance(from, 1.0, offline);
                ASSERT_NE(w, nullptr);
                CEngine engine(*w, frames, offline);
                engine.play(blocks, [&](int32_t b) {
                    if (b == warmBlocks)
                        w->getHostEvents().add(paramEvent(uint32_t(frames) / 3, kBands, bandNormOf(to)));
                });
                const size_t point = size_t(warmBlocks) * size_t(frames);
                const size_t heard = point + size_t(kHeardSeconds * kRate);
                const double toNew = differenceDb(engine.output, statics[1], heard, engine.output.size());
                const double toOld = differenceDb(engine.output, statics[0], heard, engine.output.size());
                std::printf("%s, %d frames, %d to %d: %.1f dB from the new count's render, %.1f from the old\n",
                            offline ? "offline" : "real time", frames, int(from), int(to), toNew, toOld);
                EXPECT_LT(toNew, -40.0) << "against the old count's render: " << toOld << " dB";
                const CAudioProcessMB* split = bandSplitOf(*w);
                ASSERT_NE(split, nullptr);
                EXPECT_EQ(split->bands.getCount(), int32_t(to));
                if (!offline)
                    expectNoSystemCallIn({engine.counts.begin() + warmBlocks, engine.counts.end()}, "after the point");
            }
        }
    }
}

// A state with another oversampling factor, loaded on the main thread while the instance plays (a
// preset chosen in the host): that one call, and no other, is all the main thread makes. The new
// factor's section is made, crosses over and plays, in real time and offline.
TEST_F(AudioWrapperPreparationTest, AStateWithAnotherFactorIsHeardWithNoFurtherMainThreadCall)
{
    constexpr int32_t kFrames = 512;
    CByteArray chunk;
    {
        CTestAudioWrapperPtr source = makeInstance();
        ASSERT_NE(source, nullptr);
        setSetting(*source, kOversampling, 3.0); // 4X
        ASSERT_EQ(source->getChunk(chunk, false, true), nullptr);
    }
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "real time");
        CTestAudioWrapperPtr w = startInstance(10.0, 1.0, offline);
        ASSERT_NE(w, nullptr);
        CEngine engine(*w, kFrames, offline);
        engine.play(int32_t(0.3 * kRate) / kFrames);
        ASSERT_EQ(w->setChunk(chunk.getData(), chunk.getSize(), false, true), nullptr);
        const size_t loaded = engine.output.size();
        engine.play(int32_t(1.0 * kRate) / kFrames);
        const CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        EXPECT_EQ(split->inputRate, 4.0 * kRate);
        CTestAudioWrapperPtr s = startInstance(10.0, 3.0, offline);
        ASSERT_NE(s, nullptr);
        CEngine reference(*s, kFrames, offline);
        reference.play(int32_t(1.3 * kRate) / kFrames);
        const double toNew = differenceDb(engine.output, reference.output, loaded + size_t(0.4 * kRate),
                                          engine.output.size());
        std::printf("%s: %.1f dB from the 4X render\n", offline ? "offline" : "real time", toNew);
        EXPECT_LT(toNew, -40.0);
        if (!offline)
            expectNoSystemCallIn({engine.counts.begin() + int32_t(0.3 * kRate) / kFrames, engine.counts.end()},
                                 "after the load");
    }
}

// An offline render of a Bands lane 3 <-> 30 every 10 blocks at 30 bands and 8X for 30 seconds,
// the main thread silent: what the blocks make for each step is returned as the step's layout
// goes, so that the memory in use stays flat; in real time the same lane takes nothing from the
// system on the engine thread.
TEST_F(AudioWrapperPreparationTest, ABandsLaneKeepsTheMemoryFlatWithNoMainThreadCall)
{
    constexpr int32_t kFrames = 512;
    constexpr int32_t kSeconds = 30;
    for (bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "real time");
        CTestAudioWrapperPtr w = startInstance(30.0, 4.0, offline);
        ASSERT_NE(w, nullptr);
        CEngine engine(*w, kFrames, offline);
        const int32_t blocksPerSecond = int32_t(kRate) / kFrames;
        auto lane = [&](int32_t b) {
            if (b % 10 == 0)
                w->getHostEvents().add(paramEvent(kFrames / 3, kBands, bandNormOf((b / 10) % 2 == 0 ? 3.0 : 30.0)));
        };
        // The first steps make what every later one takes again.
        int32_t played = 0;
        auto playSeconds = [&](int32_t seconds) {
            const int32_t n = seconds * blocksPerSecond;
            engine.play(n, [&](int32_t b) { lane(played + b); });
            played += n;
        };
        playSeconds(offline ? 5 : 2);
        const size_t first = engine.counts.size();
        const size_t inUse = mallinfo2().uordblks;
        playSeconds(offline ? kSeconds - 5 : 4);
        const size_t grown = mallinfo2().uordblks > inUse ? mallinfo2().uordblks - inUse : 0;
        CSystemCallCounts total;
        for (size_t k = first; k < engine.counts.size(); ++k)
            total += engine.counts[k];
        std::printf("%s: %lld allocations, %lld frees, %lld mapping calls on the engine thread; %.1f MiB more in "
                    "use\n",
                    offline ? "offline" : "real time", (long long)total.allocations, (long long)total.frees,
                    (long long)total.systemCalls, double(grown) / 1048576.0);
        if (offline) {
            EXPECT_LT(grown, size_t(8) << 20);
            EXPECT_GE(total.frees, total.allocations * 9 / 10);
        } else {
            expectNoSystemCallIn({engine.counts.begin() + int32_t(first), engine.counts.end()}, "of the lane");
        }
        // The lane rests at its last point: that count is heard.
        const int32_t last = ((played - 1) / 10) % 2 == 0 ? 3 : 30;
        engine.play(blocksPerSecond);
        const CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        EXPECT_EQ(split->bands.getCount(), last);
        EXPECT_FALSE(split->isTransitionRunning());
    }
}

} // namespace
} // namespace zel
