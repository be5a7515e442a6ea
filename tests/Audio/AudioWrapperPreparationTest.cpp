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
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include <gtest/gtest.h>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/Preparation/CPreparationThread.h"
#include "Core/CByteArray.h"
#include "Core/CMemoryReader.h"
#include "support/CPreparationTurn.h"
#include "support/CRecordingOutputStream.h"
#include "support/CThreadGate.h"
#include "AudioWrapperTestKit.h"

namespace zel {
namespace {

using namespace test;

constexpr double kRate = 48000.0;
constexpr const char* kBandCount = "plugin.modMain.modDravenholt.param-group-mb.band-count";

// The host's engine thread: blocks of the test signal through the instance, each followed, in real
// time, by the time a block lasts as far as the plug-in's threads are concerned: the instance's
// preparation thread, held while the block runs, has made a pass over what the block left (a
// condition, never a clock). The main thread makes no call.
class CEngine {
public:
    // `served`: the host's main thread turns after every block instead (deliverHostValues), as
    // hosts that lend it time do.
    CEngine(CTestAudioWrapper& instance, int32_t frameCount, bool isOffline, bool isServed = false)
        : w(instance), frames(frameCount), offline(isOffline), served(isServed), in(2, frameCount, false, false),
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
                // What the preparation thread makes lands between two blocks (an offline block
                // makes what it asked for itself, as it ends).
                if (paced)
                    CPreparationThread::pause();
                const CSystemCallCounts n = processSignalBlock(w, in, out, frames, time);
                if (paced && afterBlock)
                    afterBlock(b);
                if (paced)
                    CPreparationThread::resume();
                if (served)
                    w.deliverHostValues();
                counts.push_back(n);
                for (int32_t i = 0; i < frames; ++i)
                    output.push_back(out.get(0, i));
                if (!offline && !served && paced)
                    waitForPreparation();
            }
        });
    }

    void waitForPreparation()
    {
        givePreparationItsTurn([this] { return w.hasPreparationWork(); }, &CPreparationThread::getPassCount);
    }

    CTestAudioWrapper& w;
    const int32_t frames;
    const bool offline;
    const bool served;
    // Unpaced, the blocks neither hold the preparation thread nor wait for it: for a test that
    // holds that thread in a job of its own.
    bool paced = true;
    // Paced: called after each block, the thread still held (what the block left is as it left it).
    std::function<void(int32_t)> afterBlock;
    CHostBuffers in, out;
    int64_t time = 0;
    CHostAudioThread audio;
    std::vector<double> output;
    std::vector<CSystemCallCounts> counts;
};

// Milliseconds from `from` to the end of the last 5 ms window, after `from`, in which the render
// is not yet `ref` (its difference more than -40 dB against the window's level of `ref`).
double heardAfterMs(const std::vector<double>& a, const std::vector<double>& ref, size_t from)
{
    constexpr size_t kWindow = size_t(0.005 * kRate);
    size_t heard = from;
    for (size_t at = from; at + kWindow <= std::min(a.size(), ref.size()); at += kWindow) {
        double diff = 0.0, level = 0.0;
        for (size_t i = at; i < at + kWindow; ++i) {
            diff += (a[i] - ref[i]) * (a[i] - ref[i]);
            level += ref[i] * ref[i];
        }
        if (diff > 1e-4 * level)
            heard = at + kWindow;
    }
    return 1000.0 * double(heard - from) / kRate;
}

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

// A field of the process's status in KiB (VmRSS, VmHWM); -1 where the system does not tell.
int64_t statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return int64_t(std::stoll(line.substr(std::strlen(field))));
    return -1;
}

// The process's peak resident memory starts again from what is resident now; false where the
// system does not offer it.
bool resetPeakMemory()
{
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    return bool(reset);
}

class AudioWrapperPreparationTest : public AudioWrapperTest {
protected:
    void SetUp() override
    {
        AudioWrapperTest::SetUp();
        // The thread under test: let go, its blocks paced for it (CEngine).
        preparationHeld.reset();
    }

    // A fresh instance set up on the main thread as a host sets one up: its band count, factor
    // and mode, then processing started. Nothing on the main thread after that.
    CTestAudioWrapperPtr startInstance(double bands, double oversampling, bool offline, double linearPhase = 0.0)
    {
        CTestAudioWrapperPtr w = makeInstance();
        if (w == nullptr)
            return nullptr;
        setUpForTransitions(*w, oversampling, linearPhase);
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
            // The static render of each count, made once: both lanes are judged against the same two.
            std::map<double, std::vector<double>> staticOf;
            for (const double count : {lanes[0].first, lanes[0].second}) {
                CTestAudioWrapperPtr s = startInstance(count, 1.0, offline);
                ASSERT_NE(s, nullptr);
                CEngine engine(*s, frames, offline);
                engine.play(blocks);
                staticOf[count] = engine.output;
            }
            for (const auto& [from, to] : lanes) {
                SCOPED_TRACE(std::string(offline ? "offline, " : "real time, ") + std::to_string(frames) +
                             " frames, Bands " + std::to_string(int(from)) + " to " + std::to_string(int(to)));
                const std::vector<double>* statics[2] = {&staticOf.at(from), &staticOf.at(to)};
                auto playLane = [&](bool served) {
                    CTestAudioWrapperPtr w = startInstance(from, 1.0, offline);
                    EXPECT_NE(w, nullptr);
                    CEngine engine(*w, frames, offline, served);
                    engine.play(blocks, [&](int32_t b) {
                        if (b == warmBlocks)
                            w->getHostEvents().add(paramEvent(uint32_t(frames) / 3, kBands, bandNormOf(to)));
                    });
                    const CAudioProcessMB* split = bandSplitOf(*w);
                    EXPECT_TRUE(split != nullptr && split->bands.getCount() == int32_t(to));
                    return std::make_pair(engine.output, engine.counts);
                };
                // The lane where the main thread turns after every block, the preparation thread
                // held: as soon as the blocks hear a change with a main thread's help.
                std::vector<double> servedOutput;
                {
                    const CPreparationThread::CPause mainThreadOnly;
                    servedOutput = playLane(true).first;
                }
                const auto [output, counts] = playLane(false);
                const size_t point = size_t(warmBlocks) * size_t(frames);
                const size_t heard = point + size_t(kHeardSeconds * kRate);
                const double toNew = differenceDb(output, *statics[1], heard, output.size());
                const double toOld = differenceDb(output, *statics[0], heard, output.size());
                const double heardMs = heardAfterMs(output, *statics[1], point);
                const double servedMs = heardAfterMs(servedOutput, *statics[1], point);
                std::printf("%s, %d frames, %d to %d: heard after %.0f ms (%.0f with a main thread's turn after "
                            "every block); from then %.1f dB from the new count's render, %.1f from the old\n",
                            offline ? "offline" : "real time", frames, int(from), int(to), heardMs, servedMs, toNew,
                            toOld);
                EXPECT_LT(toNew, -40.0) << "against the old count's render: " << toOld << " dB";
                // No later than with a main thread's help (its new layout's settle and crossfade
                // after the bands' join, which take the same blocks either way).
                EXPECT_LE(heardMs, servedMs + 1000.0 * frames / kRate);
                if (!offline)
                    expectNoSystemCallIn({counts.begin() + warmBlocks, counts.end()}, "after the point");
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

// The loading thread held halfway through a state's values, and the thread that makes the memory
// of a loaded state's transitions held as that work begins.
CThreadGate loadGate;
CThreadGate stockGate;

// The level in dB of a render over [from, to).
double renderLevelDb(const std::vector<double>& a, size_t from, size_t to)
{
    double level = 0.0;
    for (size_t i = from; i < std::min(to, a.size()); ++i)
        level += a[i] * a[i];
    return 10.0 * std::log10(level / double(std::max<size_t>(to - from, 1)) + 1e-300);
}

// A state with another factor and other settings (a user preset at 4X chosen in the host while
// the session plays at 1X), loaded on a thread of the host's while the engine plays, in two
// hosts: one whose engine runs on while the call lasts, the load held halfway through its values
// as a slow machine holds it; and one that runs no block of the instance while its calls last
// (Ardour loading a preset: the state, then the calls after it), whose next call is a main-thread
// turn. The plug-in's thread is held as it begins to make the memory of the new factor, as a
// busy machine holds it, for 0.1 s of blocks after the host's calls returned. The host's calls
// return while that work is held (a host that runs no block meanwhile would skip their input);
// the blocks play the old setting, whole, until the new one takes over, whole; no 5 ms plays
// neither setting for longer than a crossover, and none is louder than the louder of the two
// alone. At 64, 512 and 1024 frames, linear phase off and on.
TEST_F(AudioWrapperPreparationTest, AStateLoadHeldHalfwayPlaysTheOldSettingUntilTheNewTakesOverWhole)
{
    auto setUpNew = [](CAudioWrapper& w) {
        setSetting(w, kOversampling, 3.0); // 4X
        setSetting(w, "plugin.modMain.modDravenholt.param-group-mb.bandwidth", 2.0);
        const CArray<CAudioExtParam*>& host = w.extParamList->getParams();
        host[int32_t(kTrim)]->setNormValue(0.62);
        host[int32_t(kMode)]->setNormValue(0.6);
        host[int32_t(kResidue)]->setNormValue(1.0);
    };
    std::string state;
    {
        CTestAudioWrapperPtr source = startInstance(10.0, 1.0, false);
        ASSERT_NE(source, nullptr);
        setUpNew(*source);
        CRecordingOutputStream out;
        ASSERT_EQ(takeErrorMessage(source->saveState(&out)), "");
        state = out.bytes;
    }
    auto load = [&](CAudioWrapper& w) {
        CMemoryReader in(state.data(), int32_t(state.size()));
        return takeErrorMessage(w.loadState(&in));
    };
    constexpr size_t kWindow = size_t(0.005 * kRate);
    constexpr size_t kCrossover = size_t(0.030 * kRate);
    for (const bool holdsBlocks : {false, true})
        for (const double linearPhase : {0.0, 1.0})
            for (const int32_t frames : {64, 512, 1024}) {
        const std::string name = std::string(holdsBlocks ? "no block while the host's calls last" : "blocks through the call") +
                                 ", linear phase " + (linearPhase != 0.0 ? "on, " : "off, ") + std::to_string(frames) + " frames";
        SCOPED_TRACE(name);
        CTestAudioWrapperPtr w = startInstance(10.0, 1.0, false, linearPhase);
        ASSERT_NE(w, nullptr);
        CEngine engine(*w, frames, false);
        engine.play(int32_t(0.3 * kRate) / frames);
        const size_t loadFrom = engine.output.size();
        std::atomic<bool> loaded{false};
        std::string error;
        // The memory's maker may be held from the load's end on: the blocks neither hold that
        // thread nor wait for it until it is let go.
        stockGate.arm();
        CAudioWrapper::setTransitionStockHook([](CAudioWrapper*) { stockGate.pass(); });
        engine.paced = false;
        if (!holdsBlocks) {
            loadGate.arm();
            CAudioParamRegistry::setEntryAppliedHook([](CAudioParamRegistry*, int32_t applied, int32_t count) {
                if (applied >= count / 2)
                    loadGate.pass();
            });
        }
        std::thread loader([&] {
            error = load(*w);
            // The host's next call, on its main thread.
            if (holdsBlocks)
                w->deliverHostValues();
            loaded = true;
        });
        bool returned = true;
        if (holdsBlocks) {
            // No block while the calls last; a generous limit, never a clock's verdict.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!loaded && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            returned = loaded;
        } else {
            const bool held = loadGate.waitHeld();
            EXPECT_TRUE(held) << "the load never reached half its values";
            if (held)
                engine.play(int32_t(0.1 * kRate) / frames);
            loadGate.release();
            while (!loaded)
                engine.play(1);
        }
        EXPECT_TRUE(returned) << "the host's calls waited for the memory of the new factor";
        const size_t loadEnd = engine.output.size();
        // The memory's maker held, as a busy machine holds it.
        const bool stockHeld = stockGate.waitHeld();
        EXPECT_TRUE(stockHeld) << "the memory of the new factor was never made";
        if (returned)
            engine.play(int32_t(0.1 * kRate) / frames);
        stockGate.release();
        loader.join();
        engine.paced = true;
        const size_t stockEnd = engine.output.size();
        CAudioParamRegistry::setEntryAppliedHook(nullptr);
        CAudioWrapper::setTransitionStockHook(nullptr);
        EXPECT_EQ(error, "");
        engine.play(int32_t(1.0 * kRate) / frames);

        // The two settings alone, from the same start.
        CTestAudioWrapperPtr a = startInstance(10.0, 1.0, false, linearPhase);
        CTestAudioWrapperPtr b = makeInstance();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // The linear-phase setting is the instance's own, not the state's.
        setSetting(*b, kLinearPhase, linearPhase);
        ASSERT_EQ(load(*b), "");
        configure(*b, 2, 2, kRate, false, false);
        CEngine oldAlone(*a, frames, false), newAlone(*b, frames, false);
        const int32_t blocks = int32_t(engine.output.size()) / frames;
        oldAlone.play(blocks);
        newAlone.play(blocks);
        const std::vector<double>& out = engine.output;
        EXPECT_LT(differenceDb(out, oldAlone.output, 0, stockEnd), -100.0)
            << "the load was heard before the memory of the new factor was made";
        size_t neither = 0, longest = 0, longestAt = 0;
        double over = -300.0;
        size_t overAt = 0;
        for (size_t at = loadFrom; at + kWindow <= out.size(); at += kWindow) {
            const bool isOld = differenceDb(out, oldAlone.output, at, at + kWindow) < -40.0;
            const bool isNew = differenceDb(out, newAlone.output, at, at + kWindow) < -40.0;
            neither = isOld || isNew ? 0 : neither + kWindow;
            if (neither > longest)
                longest = neither, longestAt = at + kWindow - neither;
            const double louder = renderLevelDb(out, at, at + kWindow) -
                                  std::max(renderLevelDb(oldAlone.output, at, at + kWindow),
                                           renderLevelDb(newAlone.output, at, at + kWindow));
            if (louder > over)
                over = louder, overAt = at;
        }
        std::printf("%s: load %.0f ms, memory held %.0f ms more; neither setting for %.1f ms from %.1f ms after the "
                    "load's end; %+.2f dB over the louder setting at %.1f ms\n",
                    name.c_str(), 1000.0 * double(loadEnd - loadFrom) / kRate,
                    1000.0 * double(stockEnd - loadEnd) / kRate, 1000.0 * double(longest) / kRate,
                    1000.0 * (double(longestAt) - double(loadEnd)) / kRate, over,
                    1000.0 * (double(overAt) - double(loadEnd)) / kRate);
        EXPECT_LE(longest, kCrossover) << "neither setting plays for longer than a crossover";
        EXPECT_LE(over, 0.5) << "louder than both settings alone";
        EXPECT_LT(differenceDb(out, newAlone.output, out.size() - size_t(0.3 * kRate), out.size()), -40.0)
            << "the new setting is not heard at the end";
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
        const bool peakKnown = resetPeakMemory();
        const int64_t resident = statusKiB("VmRSS:");
        playSeconds(offline ? kSeconds - 5 : 4);
        const size_t grown = mallinfo2().uordblks > inUse ? mallinfo2().uordblks - inUse : 0;
        const int64_t peakGrowthKiB = statusKiB("VmHWM:") - resident;
        CSystemCallCounts total;
        for (size_t k = first; k < engine.counts.size(); ++k)
            total += engine.counts[k];
        std::printf("%s: %lld allocations, %lld frees, %lld mapping calls on the engine thread; %.1f MiB more in "
                    "use, peak resident %.1f MiB over the start\n",
                    offline ? "offline" : "real time", (long long)total.allocations, (long long)total.frees,
                    (long long)total.systemCalls, double(grown) / 1048576.0, double(peakGrowthKiB) / 1024.0);
        if (peakKnown) {
            EXPECT_LT(peakGrowthKiB, 32 * 1024);
        }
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

// An instance the host switched off asks nothing until it is switched on again: the plug-in's
// thread, which looked at it every 100 ms until the instance went, serves it no more (with no
// other instance, the thread ends). Switched on again, its blocks are served as before: a Bands
// point is heard.
TEST_F(AudioWrapperPreparationTest, AnInstanceSwitchedOffCostsThePreparationThreadNothing)
{
    constexpr int32_t kFrames = 512;
    CTestAudioWrapperPtr w = startInstance(10.0, 1.0, false);
    ASSERT_NE(w, nullptr);
    CEngine engine(*w, kFrames, false);
    engine.play(20);
    EXPECT_TRUE(CPreparationThread::isRunning());
    w->stopProcessing();
    EXPECT_FALSE(CPreparationThread::isRunning()) << "the thread still looks at an instance switched off";
    w->startProcessing();
    EXPECT_TRUE(CPreparationThread::isRunning());
    engine.play(int32_t(0.6 * kRate) / kFrames, [&](int32_t b) {
        if (b == 0)
            w->getHostEvents().add(paramEvent(0, kBands, bandNormOf(3.0)));
    });
    const CAudioProcessMB* split = bandSplitOf(*w);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->bands.getCount(), 3);
}

// The thread's waits at its busy pace since the count was last cleared (its hook before a wait).
std::atomic<int32_t> busyWaits{0};

void countBusyWait(int32_t intervalMs)
{
    if (intervalMs == CPreparationThread::kBusyIntervalMs)
        ++busyWaits;
}

// Whatever the instance's start or an earlier lane made is made and has run out of its hold: the
// thread has nothing to make and rests from its fast pace over two passes in a row (a single look
// may come while a slow machine still makes what the start asked).
bool waitForTheThreadToRest(const CTestAudioWrapper& w)
{
    return eventually([&] {
        auto settled = [&] {
            return !w.hasWorkToMake() && CPreparationThread::getLookInterval() != CPreparationThread::kBusyIntervalMs;
        };
        if (!settled())
            return false;
        const uint64_t pass = CPreparationThread::getPassCount();
        return eventually([&] { return CPreparationThread::getPassCount() >= pass + 2; }) && settled();
    });
}

// Lanes with a point in every block that moves a value needing nothing made (Output gain, Trim,
// FX Lo, and Mode within one of its steps): the plug-in's thread writes the points at the pace it
// plays at and never takes its busy pace for them (each point held it for 200 ms, some 450
// wake-ups a second for any lane). A Bands lane that changes the count asks for a layout, which
// takes it.
TEST_F(AudioWrapperPreparationTest, ALaneOfValuesThatNeedNothingMadeLeavesTheThreadAtItsPace)
{
    constexpr int32_t kFrames = 512;
    constexpr uint32_t kOutGain = 1;
    struct CLaneCase {
        const char* name;
        uint32_t index;
        double values[2];
        bool makes;
    };
    const CLaneCase lanes[] = {
        {"Output gain", kOutGain, {0.3, 0.4}, false},
        {"Trim", kTrim, {0.3, 0.4}, false},
        {"Mode", kMode, {0.02, 0.04}, false},
        {"FX Lo", kFXLo, {0.2, 0.8}, false},
        {"Bands 10 and 14", kBands, {bandNormOf(10.0), bandNormOf(14.0)}, true},
    };
    CTestAudioWrapperPtr w = startInstance(10.0, 1.0, false);
    ASSERT_NE(w, nullptr);
    CEngine engine(*w, kFrames, false);
    engine.play(20);
    CPreparationThread::setBeforeWaitHook(&countBusyWait);
    for (const CLaneCase& lane : lanes) {
        SCOPED_TRACE(lane.name);
        ASSERT_TRUE(waitForTheThreadToRest(*w));
        busyWaits.store(0);
        // A point in every block, each block followed by the thread's passes over what it left.
        engine.play(40, [&](int32_t b) { w->getHostEvents().add(paramEvent(0, lane.index, lane.values[b % 2])); });
        EXPECT_EQ(busyWaits.load() > 0, lane.makes) << busyWaits.load() << " waits at the busy pace";
        EXPECT_EQ(w->extParamList->getParams()[int32_t(lane.index)]->getNormValue(), lane.values[1]);
    }
    CPreparationThread::setBeforeWaitHook(nullptr);
}

// The block the engine plays now (-1 outside the lane), and the thread's waits at its busy pace
// in each block of the lane (its hook before a wait).
constexpr int32_t kPacedBlocks = 120;
std::atomic<int32_t> laneBlock{-1};
std::atomic<int32_t> busyWaitsIn[kPacedBlocks];

void countBusyWaitOfBlock(int32_t intervalMs)
{
    const int32_t b = laneBlock.load();
    if (intervalMs == CPreparationThread::kBusyIntervalMs && b >= 0 && b < kPacedBlocks)
        ++busyWaitsIn[b];
}

// A Bands lane with a point in every block whose points mostly keep the count (10 to 12, a step
// every 40 blocks, the value moving within each count): the thread takes its fast pace for what
// the count changes make (the frequencies, the layout, the old layout let go as its crossfade
// ends) and is back at the pace of the sound within a couple of blocks after each, rather than
// for 200 ms of blocks after each layout (some 170 wake-ups a second for a lane whose count
// changes eight times in ten seconds). The blocks wait for the thread's passes, never for the
// clock: every block is seen by a pass of its own.
TEST_F(AudioWrapperPreparationTest, ABandsLaneHoldsTheFastPaceOnlyWhileItsLayoutsAreMade)
{
    constexpr int32_t kFrames = 512;
    constexpr int32_t kStepBlocks = 40;
    // What holds the fast pace: a point that changes the count (the frequencies its write hands
    // the blocks), or something the block left to make. The next blocks take it and may ask
    // for more, which holds it again; a wait at the busy pace three blocks after the last of
    // them is one the lane did not need.
    constexpr int32_t kBlocksAfter = 3;
    CTestAudioWrapperPtr w = startInstance(10.0, 1.0, false);
    ASSERT_NE(w, nullptr);
    CEngine engine(*w, kFrames, false);
    engine.play(20);
    ASSERT_TRUE(waitForTheThreadToRest(*w));
    // Within each count, a fraction of a band above it: the same count however a value between
    // two counts falls.
    auto countAt = [](int32_t b) { return 10 + std::min(b / kStepBlocks, 2); };
    bool asked[kPacedBlocks] = {};
    for (auto& n : busyWaitsIn)
        n.store(0);
    engine.afterBlock = [&](int32_t b) { asked[b] = asked[b] || w->hasWorkToMake(); };
    CPreparationThread::setBeforeWaitHook(&countBusyWaitOfBlock);
    engine.play(kPacedBlocks, [&](int32_t b) {
        laneBlock.store(b);
        asked[b] = b > 0 && countAt(b) != countAt(b - 1);
        const double within = 0.3 * double(b % 8) / 8.0;
        w->getHostEvents().add(paramEvent(0, kBands, bandNormOf(double(countAt(b)) + within)));
    });
    CPreparationThread::setBeforeWaitHook(nullptr);
    laneBlock.store(-1);
    engine.afterBlock = nullptr;
    int32_t busy = 0;
    std::string unasked;
    for (int32_t b = 0; b < kPacedBlocks; ++b) {
        busy += busyWaitsIn[b].load();
        bool near = false;
        for (int32_t a = std::max(b - kBlocksAfter, 0); a <= b; ++a)
            near = near || asked[a];
        if (busyWaitsIn[b].load() > 0 && !near)
            unasked += " " + std::to_string(b) + " (" + std::to_string(busyWaitsIn[b].load()) + ")";
    }
    std::string askedIn;
    for (int32_t b = 0; b < kPacedBlocks; ++b)
        if (asked[b])
            askedIn += " " + std::to_string(b);
    EXPECT_GT(busy, 0) << "the layouts never took the fast pace";
    EXPECT_TRUE(unasked.empty()) << "waits at the busy pace in blocks (count) that follow nothing asked within "
                                 << kBlocksAfter << " blocks:" << unasked << "; asked in blocks" << askedIn;
    const CAudioProcessMB* split = bandSplitOf(*w);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->bands.getCount(), countAt(kPacedBlocks - 1));
}

// An instance whose blocks stop at each cut (an event of no kind) for what another thread would
// make at that moment, between two runs of the graph: the plug-in's thread's pass, or a host's
// main-thread turn.
class CCutInstance : public CTestAudioWrapper {
public:
    void onHostEventNone(const CAudioHostEvent&) override
    {
        if (atCut)
            atCut(*this);
    }
    std::function<void(CAudioWrapper&)> atCut;
};

// An offline render of a Bands lane 10 -> 30, a band more every 50 ms, with Residue on, in
// 1024-frame blocks each cut every 256 frames, made again and again: each render is the same
// render, sample for sample, whether the plug-in's thread is held throughout (the blocks alone
// make what they ask for), makes a pass at every cut, a host's main thread turns at every cut, or
// either runs freely beside the blocks. Where a layout or a point's settings is made decides
// where the new count starts, so whichever thread came first would move it. Each render is made
// by a new instance of the same process, after the others: its denormal noise is the same all
// the same.
TEST_F(AudioWrapperPreparationTest, AnOfflineLaneRenderedAgainIsTheSameRender)
{
    constexpr int32_t kFrames = 1024;
    constexpr uint32_t kCut = 256;
    constexpr int64_t kStep = int64_t(0.05 * kRate);
    constexpr int32_t kBlocks = int32_t(1.5 * kRate) / kFrames;
    enum class EBeside { held, threadAtCuts, mainThreadAtCuts, free, mainThreadTurning };
    const char* const names[] = {"held", "a pass of the plug-in's thread at every cut",
                                 "a main-thread turn at every cut", "the plug-in's thread free",
                                 "the plug-in's thread free and a main thread turning"};
    auto render = [&](EBeside beside) {
        std::vector<double> output;
        std::unique_ptr<CCutInstance, CTestAudioWrapperDelete> w(new CCutInstance);
        const std::string error = takeErrorMessage(w->init());
        EXPECT_EQ(error, "");
        if (!error.empty())
            return output;
        w->postInit();
        setUpForTransitions(*w, 1.0, 0.0);
        setSetting(*w, kBandCount, 10.0);
        w->setOffline(true);
        configure(*w, 2, 2, kRate, false, false);
        if (beside == EBeside::threadAtCuts)
            w->atCut = [](CAudioWrapper& instance) { instance.prepare(); };
        else if (beside == EBeside::mainThreadAtCuts)
            w->atCut = [](CAudioWrapper& instance) { instance.deliverHostValues(); };
        CHostBuffers in(2, kFrames, false, false), out(2, kFrames, false, false);
        int64_t time = 0;
        std::optional<CPreparationThread::CPause> held;
        if (beside != EBeside::free && beside != EBeside::mainThreadTurning)
            held.emplace();
        std::atomic<bool> done{false};
        const std::function<void()> blocks = [&] {
            for (int32_t b = 0; b < kBlocks; ++b) {
                const int64_t from = int64_t(b) * kFrames;
                if (b == 0)
                    w->getHostEvents().add(paramEvent(0, kResidue, 1.0));
                for (int32_t k = 1; k <= 20; ++k)
                    if (k * kStep >= from && k * kStep < from + kFrames)
                        w->getHostEvents().add(paramEvent(uint32_t(k * kStep - from), kBands, bandNormOf(10.0 + k)));
                for (uint32_t at = kCut; at < uint32_t(kFrames); at += kCut) {
                    CAudioHostEvent cut;
                    cut.offset = at;
                    w->getHostEvents().add(cut);
                }
                processSignalBlock(*w, in, out, kFrames, time);
                for (int32_t i = 0; i < kFrames; ++i)
                    for (int32_t ch = 0; ch < 2; ++ch)
                        output.push_back(out.get(ch, i));
            }
            done.store(true);
        };
        CHostAudioThread audio;
        audio.post(blocks);
        while (beside == EBeside::mainThreadTurning && !done.load()) {
            w->deliverHostValues();
            std::this_thread::yield();
        }
        audio.wait();
        return output;
    };
    const std::vector<double> first = render(EBeside::held);
    ASSERT_EQ(first.size(), size_t(kBlocks) * kFrames * 2);
    const EBeside again[] = {EBeside::threadAtCuts, EBeside::mainThreadAtCuts, EBeside::free,
                             EBeside::mainThreadTurning, EBeside::free, EBeside::mainThreadTurning, EBeside::held};
    for (EBeside beside : again) {
        const std::vector<double> other = render(beside);
        ASSERT_EQ(other.size(), first.size());
        size_t firstDiff = other.size();
        double largest = 0.0;
        for (size_t i = 0; i < other.size(); ++i) {
            const double d = std::fabs(other[i] - first[i]);
            if (d != 0.0 && firstDiff == other.size())
                firstDiff = i;
            largest = std::max(largest, d);
        }
        EXPECT_EQ(firstDiff, other.size()) << "with " << names[int(beside)] << ": the render differs from "
                                           << 1000.0 * double(firstDiff / 2) / kRate << " ms on, by up to "
                                           << largest;
    }
}

} // namespace
} // namespace zel
