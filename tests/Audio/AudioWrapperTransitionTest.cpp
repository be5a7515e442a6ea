// Transitions an instance makes while playing (band counts, factors, programs, states, a host
// lane), counted for system calls on a host's audio thread from the block that carries them, and
// the new oversampled section a factor change makes, whose processes the main thread makes.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/CParamInterfaceParamListener.h"
#include "Audio/Preparation/CPreparationThread.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModOutput.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModResampler.h"
#include "Core/CAttrMap.h"
#include "Core/CMemPool.h"
#include "Core/CMemoryReader.h"
#include "Core/CObjectContext.h"
#include "Other/CParamInterfaceClientConnectorUni.h"
#include "support/CObjectTestKit.h"
#include "support/CProcessTestKit.h"
#include "support/CRecordingOutputStream.h"
#include "support/CWaitWord.h"

#include "Other/MessageValues.h"
#include "AudioWrapperTestKit.h"

namespace zel {
namespace {

using namespace test;

// A state or a preset that carries another oversampling factor or another bandwidth, loaded on the
// main thread while the instance plays (the host's setState, a preset chosen), costs the audio
// thread no system call from the block that carries it: the new oversampled section or the
// retuned band filters settle unheard and cross over with what the load's main-thread call left
// ready. The main loop turns after every block, as a host's does.
TEST_F(AudioWrapperTest, StatesCarryingAnotherFactorOrBandwidthMakeNoSystemCallFromTheBlockThatCarriesThem)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    struct Case {
        const char* what;
        double from;         // oversampling setting played first (1X .. 8X: 1 .. 4)
        double to;           // the state's
        double linearPhase;
        double bandwidth;    // the state's bandwidth choice (the instance plays Wide)
        bool preset;         // a preset chunk rather than the host's state
        uint32_t cutAt;      // nonzero: an event cuts every block there
    };
    const Case cases[] = {
        {"1X to 8X", 1, 4, 0, 0, false, 0},
        {"8X to 1X", 4, 1, 0, 0, false, 0},
        {"1X to 8X, linear phase", 1, 4, 1, 0, false, 0},
        {"8X to 1X, linear phase", 4, 1, 1, 0, false, 0},
        {"8X to 2X, blocks cut at frame 8", 4, 2, 0, 0, false, 8},
        {"1X to 4X by a preset, linear phase", 1, 3, 1, 0, true, 0},
        {"bandwidth Narrow at 1X", 1, 1, 0, 2, false, 0},
        {"bandwidth Minimal at 8X", 4, 4, 0, 3, false, 0},
        {"bandwidth Average at 8X, linear phase", 4, 4, 1, 1, false, 0},
        {"bandwidth Narrow at 1X by a preset, linear phase", 1, 1, 1, 2, true, 0},
        {"bandwidth Narrow at 8X, blocks cut at frame 8", 4, 4, 0, 2, false, 8},
        {"8X to 1X with bandwidth Minimal", 4, 1, 0, 3, false, 0},
    };
    constexpr int32_t kFrames = 512;
    auto setUp = [](CAudioWrapper& w, double factor, double linearPhase, double bandwidth) {
        setSetting(w, kLinearPhase, linearPhase);
        setSetting(w, kOversampling, factor);
        setSetting(w, "plugin.modMain.modDravenholt.param-group-mb.bandwidth", bandwidth);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CByteArray chunk;
        {
            CTestAudioWrapperPtr source = makeInstance();
            ASSERT_NE(source, nullptr);
            setUp(*source, c.to, c.linearPhase, c.bandwidth);
            ASSERT_EQ(source->getChunk(chunk, c.preset, true), nullptr);
        }
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        w->changes.reserve(100000);
        setUp(*w, c.from, c.linearPhase, 0.0);
        configure(*w, 2, 2, 48000.0, false, false);
        CCountedBlocks blocks(*w, kFrames, c.cutAt);
        CAudioProcess* main = blocks.main;
        ASSERT_NE(main, nullptr);
        auto runBlock = [&] { return blocks.run(); };
        for (int block = 0; block < 24; ++block)
            runBlock();
        ASSERT_FALSE(main->isSectionTransitionRunning());
        ASSERT_EQ(w->setChunk(chunk.getData(), chunk.getSize(), c.preset, true), nullptr);
        // A second covers the main loop's turns, the designs, the settling and the crossfade.
        std::vector<test::CSystemCallCounts> counts;
        for (int block = 0; block < 96; ++block)
            counts.push_back(runBlock());
        EXPECT_EQ(blocks.crossedOver, c.from != c.to);
        EXPECT_FALSE(main->isSectionTransitionRunning());
        expectNoSystemCallIn(counts, "after the load");
    }
}

// The changes a host or a user makes while an instance plays, each a cycle of steps from the
// value the instance starts with and back: band counts the host automates, oversampling factors
// chosen on the main thread (as the editor chooses them), programs, states loaded on the main
// thread (chunks made by instances set up so), and a host lane that moves the band count every
// ten blocks.
enum class ETransition { kBands, kFactor, kProgram, kState, kLane };
struct CTransitionCase {
    std::string what;
    ETransition kind;
    double oversampling; // 1X .. 8X: 1 .. 4, played from the start
    double linearPhase;
    double start;              // band count, factor, program index or state index before the first cycle
    std::vector<double> steps; // one cycle, back at start; on a lane, flick(n) as well as n
    int32_t cycles = 5;
};

// A lane's step that moves the band count to n and, kFlickBlocks later, back to the count before
// it: before the main loop turns where the change races the blocks, so that the layout asked for
// is withdrawn and the playing one takes back every setting it held.
constexpr int32_t kFlickBlocks = 4;
constexpr double flick(double bands)
{
    return -bands;
}

// How a test's main thread meets the audio thread's blocks.
enum class EMainThreadPace {
    // The main loop turns after every block, and each change is made between two blocks.
    kTurnsAfterEveryBlock,
    // Each change is made while the audio thread runs blocks back to back, and the main loop
    // is not turned until the audio thread has run a few more after the change: as with a host
    // whose main thread serves its loop at its own pace. What the change's main-thread call
    // leaves ready can come after the audio thread's first blocks with the change. Before the
    // first change the main thread makes, the memory pools' free lists are emptied and stay so
    // over its step (as in a host process where the instance is alone), so that only what was
    // made for it serves it.
    kRacesTheBlocks,
};

// Plays each case on a fresh instance on a host audio thread, the host's blocks `frames` long: a
// quarter second before the first change, then every cycle, each step given 0.4 s (ten blocks on
// a lane) with the main loop turning after every block, the change met as `pace` says. Fails if
// from the first change on the audio thread made an allocation, a free, a lock, a mapping or
// protection call or a wait, naming every step that did with its cycle, its first such block
// and its counts; checks that each step took effect.
void playTransitionsCountingSystemCalls(const std::function<CTestAudioWrapperPtr()>& makeInstance,
                                        const std::vector<CTransitionCase>& cases, int32_t frames,
                                        EMainThreadPace pace = EMainThreadPace::kTurnsAfterEveryBlock)
{
    constexpr double kStateBandwidth = 2.0; // Narrow: the other state's bandwidth
    constexpr const char* kBandwidth = "plugin.modMain.modDravenholt.param-group-mb.bandwidth";
    // Racing, the blocks the audio thread runs after the change's call returned before the main
    // loop turns.
    constexpr int32_t kUnturnedBlocks = 8;
    for (const CTransitionCase& c : cases) {
        SCOPED_TRACE(c.what + ", " + std::to_string(frames) + "-frame blocks" +
                     (pace == EMainThreadPace::kRacesTheBlocks ? ", changes racing the blocks" : ""));
        // States: the instance's own settings (0) and another factor with another bandwidth (1).
        CByteArray chunks[2];
        if (c.kind == ETransition::kState) {
            for (int32_t k = 0; k < 2; ++k) {
                CTestAudioWrapperPtr source = makeInstance();
                ASSERT_NE(source, nullptr);
                setSetting(*source, kLinearPhase, c.linearPhase);
                setSetting(*source, kOversampling, k == 0 ? c.oversampling : (c.oversampling > 2.0 ? 1.0 : 4.0));
                setSetting(*source, kBandwidth, k == 0 ? 0.0 : kStateBandwidth);
                ASSERT_EQ(source->getChunk(chunks[k], false, true), nullptr);
            }
        }
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        w->changes.reserve(1000000);
        setSetting(*w, kLinearPhase, c.linearPhase);
        setSetting(*w, kOversampling, c.kind == ETransition::kFactor ? c.start : c.oversampling);
        if (c.kind == ETransition::kProgram)
            w->paramRegistry->setCurrentProgram(int32_t(c.start), nullptr);
        configure(*w, 2, 2, 48000.0, false, false);
        CHostAudioThread audio;
        CCountedBlocks blocks(*w, frames, 0, &audio);
        const bool bandCount = c.kind == ETransition::kBands || c.kind == ETransition::kLane;
        // A lane's changes have no main-thread call: what they take was made with the layout that
        // plays, or by the lane's earlier points. Racing, its lists are emptied before the first
        // layout is made, and stay so.
        std::optional<CEmptiedMemoryPools> emptiedForLane;
        if (pace == EMainThreadPace::kRacesTheBlocks && c.kind == ETransition::kLane)
            emptiedForLane.emplace();
        if (bandCount)
            w->getHostEvents().add(paramEvent(0, kBands, bandNormOf(c.start)));
        for (int32_t block = 0; block < 12000 / frames; ++block)
            blocks.run();
        ASSERT_NE(bandSplitOf(*w), nullptr);
        const int32_t stepBlocks = c.kind == ETransition::kLane ? 10 : (19200 + frames - 1) / frames;
        std::string failure;
        double from = c.start;
        for (int32_t cycle = 1; cycle <= c.cycles; ++cycle) {
            for (size_t step = 0; step < c.steps.size(); ++step) {
                const bool flicks = c.steps[step] < 0.0;
                const double to = flicks ? -c.steps[step] : c.steps[step];
                test::CSystemCallCounts stepCounts;
                int32_t firstBlock = -1;
                int32_t block = 0;
                auto count = [&](const test::CSystemCallCounts& n) {
                    if (n.total() != 0 && firstBlock < 0)
                        firstBlock = block;
                    stepCounts += n;
                    ++block;
                };
                // A band count comes with a block, as a host's automation does; the other
                // changes are main-thread calls.
                auto hostChange = [&] {
                    if (bandCount)
                        w->getHostEvents().add(paramEvent(uint32_t(frames) / 3, kBands, bandNormOf(to)));
                };
                auto flickBack = [&](int32_t blocksSinceChange) {
                    if (flicks && blocksSinceChange == kFlickBlocks)
                        w->getHostEvents().add(paramEvent(uint32_t(frames) / 3, kBands, bandNormOf(from)));
                };
                bool changed = true;
                auto mainChange = [&] {
                    switch (c.kind) {
                    case ETransition::kFactor:
                        setSetting(*w, kOversampling, to);
                        break;
                    case ETransition::kProgram:
                        w->paramRegistry->setCurrentProgram(int32_t(to), nullptr);
                        break;
                    case ETransition::kState:
                        changed = w->setChunk(chunks[int32_t(to)].getData(), chunks[int32_t(to)].getSize(), false,
                                              true) == nullptr;
                        break;
                    default:
                        break;
                    }
                };
                std::optional<CEmptiedMemoryPools> emptied;
                if (pace == EMainThreadPace::kTurnsAfterEveryBlock) {
                    hostChange();
                    mainChange();
                } else {
                    // The first change the main thread makes finds the lists empty (one a block
                    // brings draws on the records of the host's automation, which its blocks
                    // made). Once only: what each emptying leaves made stays made.
                    if (!bandCount && cycle == 1 && step == 0) {
                        emptied.emplace();
                        // What blocks without a change take and give back again is made by one
                        // such block, left uncounted.
                        audio.run([&] { blocks.process(); });
                    }
                    std::atomic<bool> stop{false};
                    // Blocks run so far; the main thread sleeps on it between its calls.
                    CWaitWord run{0};
                    const std::function<void()> blocksBackToBack = [&] {
                        hostChange();
                        for (int32_t n = 0; !stop.load(std::memory_order_acquire); ++n) {
                            flickBack(n);
                            count(blocks.process());
                            run.add(1);
                        }
                    };
                    auto waitForBlocks = [&](int32_t n) { run.waitUntil([n](int32_t now) { return now >= n; }); };
                    audio.post(blocksBackToBack);
                    waitForBlocks(1);
                    mainChange();
                    waitForBlocks(run.load() + kUnturnedBlocks);
                    stop.store(true, std::memory_order_release);
                    audio.wait();
                }
                ASSERT_TRUE(changed) << "cycle " << cycle;
                for (int32_t turned = 0; turned < stepBlocks; ++turned) {
                    if (pace == EMainThreadPace::kTurnsAfterEveryBlock)
                        flickBack(turned);
                    count(blocks.run());
                }
                if (stepCounts.total() != 0)
                    failure += "cycle " + std::to_string(cycle) + ", " + std::to_string(int(from)) + " to " +
                               std::to_string(int(to)) + ", from block " + std::to_string(firstBlock) + ": " +
                               std::to_string(stepCounts.allocations) + " allocations, " +
                               std::to_string(stepCounts.frees) + " frees, " + std::to_string(stepCounts.mutexLocks) +
                               " mutex locks, " + std::to_string(stepCounts.systemCalls) + " mapping calls, " +
                               std::to_string(stepCounts.waits) + " waits\n";
                if (!flicks)
                    from = to;
                if (c.kind == ETransition::kLane)
                    continue;
                // A new factor makes a new section, and a new split with it.
                const CAudioProcessMB* split = bandSplitOf(*w);
                ASSERT_NE(split, nullptr);
                switch (c.kind) {
                case ETransition::kBands:
                    EXPECT_EQ(split->bands.getCount(), int32_t(to)) << "cycle " << cycle;
                    EXPECT_FALSE(split->isTransitionRunning()) << "cycle " << cycle;
                    break;
                case ETransition::kFactor:
                    EXPECT_EQ(split->inputRate, 48000.0 * std::exp2(to - 1.0)) << "cycle " << cycle;
                    break;
                case ETransition::kProgram:
                    EXPECT_EQ(w->paramRegistry->getCurrentProgram(), int32_t(to)) << "cycle " << cycle;
                    break;
                default:
                    break;
                }
            }
        }
        EXPECT_EQ(failure, "");
        if (c.kind == ETransition::kState) {
            EXPECT_TRUE(blocks.crossedOver);
        }
    }
}

// The transition cases every run checks: band counts, every pair of factors with linear phase
// off and on, programs that change the bands' processing, states with another factor and
// bandwidth, and a short host lane.
std::vector<CTransitionCase> everyRunsTransitions()
{
    std::vector<CTransitionCase> cases = {
        {"Bands 3 to 30 and back at 1X", ETransition::kBands, 1, 0, 3, {30, 3}},
        {"Bands 3 to 30 and back at 8X", ETransition::kBands, 4, 0, 3, {30, 3}},
        {"Bands 10 to 30 to 10 at 8X", ETransition::kBands, 4, 0, 10, {30, 10}},
        {"Bands 10 to 30 to 10 at 8X, linear phase", ETransition::kBands, 4, 1, 10, {30, 10}},
        {"program Default to FX-only Brightening and back", ETransition::kProgram, 1, 0, 0, {6, 0}},
        {"program Tight Drums to Transient Residue and back at 8X", ETransition::kProgram, 4, 0, 1, {8, 1}},
        {"program Default to Tight Drums and back at 8X", ETransition::kProgram, 4, 0, 0, {1, 0}},
        {"a state with another factor and bandwidth at 1X", ETransition::kState, 1, 0, 0, {1, 0}},
        {"a state with another factor and bandwidth at 8X, linear phase", ETransition::kState, 4, 1, 0, {1, 0}},
        {"a host lane moving Bands 3 and 30 every ten blocks at 8X", ETransition::kLane, 4, 0, 3, {30, 3}, 3},
    };
    for (double linearPhase : {0.0, 1.0})
        for (double from = 1; from <= 4; ++from)
            for (double to = from + 1; to <= 4; ++to)
                cases.push_back({"factor " + std::to_string(int(from)) + " to " + std::to_string(int(to)) +
                                     " and back" + (linearPhase != 0.0 ? ", linear phase" : ""),
                                 ETransition::kFactor, from, linearPhase, from, {to, from}});
    return cases;
}

// From the block that carries a change on, through five cycles of it from a fresh instance, the
// audio thread of a host takes nothing from the system: every size of work block, the new
// layout's buffers and processes, a new section's chains come from memory made beforehand on the
// main thread, at every block size.
TEST_F(AudioWrapperTest, TransitionsMakeNoSystemCallOnTheAudioThreadFromTheirFirstCycleOn)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    const std::vector<CTransitionCase> cases = everyRunsTransitions();
    for (int32_t frames : {64, 512, 1024})
        playTransitionsCountingSystemCalls([this] { return makeInstance(); }, cases, frames);
}

// The same with each change made while the audio thread runs on, the main loop left unturned for
// its next blocks: what a change's blocks take is made at the main-thread call that makes the
// change, and the audio thread takes the change in only once it is made; a lane's change, which
// has no main-thread call, finds made what it takes. Every run takes the programs, the states,
// the widest factor pair, one band count and a lane that also moves the count and back before the
// main loop turns (the rest run with the large tests).
TEST_F(AudioWrapperTest, TransitionsMadeWhileTheAudioThreadRunsOnMakeNoSystemCallThere)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    std::vector<CTransitionCase> cases;
    for (const CTransitionCase& c : everyRunsTransitions())
        if (c.kind == ETransition::kProgram || c.kind == ETransition::kState ||
            (c.kind == ETransition::kFactor && c.start == 1 && c.steps[0] == 4) ||
            c.what == "Bands 10 to 30 to 10 at 8X")
            cases.push_back(c);
    cases.push_back({"a host lane moving Bands 3 and 30 at 8X, and each way and back", ETransition::kLane, 4, 0, 3,
                     {flick(30), 30, flick(3), 3}});
    for (int32_t frames : {64, 512, 1024})
        playTransitionsCountingSystemCalls([this] { return makeInstance(); }, cases, frames,
                                           EMainThreadPace::kRacesTheBlocks);
}

// The same over every program to every other one and a host lane of 30 seconds, with the main loop
// turned after every block and with the changes racing the blocks (large: run by the label, not in
// every pass; the racing test above covers the other cases).
TEST_F(AudioWrapperTest, LongTransitionRunsMakeNoSystemCallOnTheAudioThread)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    std::vector<CTransitionCase> cases;
    // A walk through every ordered pair of the factory bank's nine programs.
    std::vector<double> walk;
    for (int32_t from = 0; from < 9; ++from)
        for (int32_t to = 0; to < 9; ++to)
            if (to != from) {
                walk.push_back(to);
                walk.push_back(from);
            }
    walk.push_back(0);
    cases.push_back({"every program to every other", ETransition::kProgram, 4, 0, 0, walk, 1});
    for (int32_t frames : {64, 512, 1024}) {
        std::vector<CTransitionCase> lane = cases;
        lane.push_back({"a host lane moving Bands 3 and 30 every ten blocks for 30 s", ETransition::kLane, 4, 0, 3,
                        {30, 3}, 48000 * 30 / (20 * frames)});
        for (EMainThreadPace pace : {EMainThreadPace::kTurnsAfterEveryBlock, EMainThreadPace::kRacesTheBlocks})
            playTransitionsCountingSystemCalls([this] { return makeInstance(); }, lane, frames, pace);
    }
}

// A state loaded while playing has the memory of the transitions it starts made after its call,
// by the plug-in's thread, while the blocks hold its values: a host may run no block while the
// call and those after it last (Ardour's preset load), and input it skips is never heard.
// Only a state that changes something asks: an instance handed its own state back (as hosts do
// around a render) gets no block made and no hold, while a state with another factor gets the
// blocks of a new section; so does the state of another program, whose switch inside the load
// leaves its transitions to the load's (made in the call, they took as long there as the load's
// own once did).
TEST_F(AudioWrapperTest, OnlyAStateThatChangesSettingsMakesMemoryForTransitions)
{
    enum class ESource { kOwn, kOtherFactor, kOtherProgram };
    struct Case {
        const char* what;
        ESource source; // the instance plays 8X, program 0
        bool makes;
    };
    const Case cases[] = {{"its own state", ESource::kOwn, false},
                          {"a state at 1X", ESource::kOtherFactor, true},
                          {"the state of another program at 1X", ESource::kOtherProgram, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setSetting(*w, kOversampling, 4);
        configure(*w, 2, 2, 48000.0, false, false);
        CCountedBlocks blocks(*w, 512, 0);
        for (int block = 0; block < 24; ++block)
            blocks.run();
        // The host's chunk of the instance's bank, or its state with the program it was saved from.
        CByteArray chunk;
        std::string state;
        ASSERT_EQ(w->getChunk(chunk, false, true), nullptr);
        if (c.source != ESource::kOwn) {
            CTestAudioWrapperPtr source = makeInstance();
            ASSERT_NE(source, nullptr);
            if (c.source == ESource::kOtherProgram) {
                ASSERT_TRUE(source->paramRegistry->switchToProgramAt(2, nullptr));
            }
            setSetting(*source, kOversampling, 1);
            if (c.source == ESource::kOtherFactor) {
                ASSERT_EQ(source->getChunk(chunk, false, true), nullptr);
            } else {
                CRecordingOutputStream out;
                ASSERT_EQ(takeErrorMessage(source->saveState(&out)), "");
                state = out.bytes;
            }
        }
        auto freeBlocks = [&] {
            int64_t n = 0;
            for (int32_t k = 0; k < CAudioBlockPool::kListCount; ++k)
                n += w->blockPool->freeCountOf(k);
            return n;
        };
        const int64_t before = freeBlocks();
        {
            // The plug-in's thread may serve the instance at any moment: held, what the call made
            // itself shows.
            const CPreparationThread::CPause held;
            if (state.empty()) {
                ASSERT_EQ(w->setChunk(chunk.getData(), chunk.getSize(), false, true), nullptr);
            } else {
                CMemoryReader in(state.data(), int32_t(state.size()));
                ASSERT_EQ(takeErrorMessage(w->loadState(&in)), "");
                EXPECT_EQ(w->paramRegistry->getCurrentProgram(), 2);
            }
            EXPECT_EQ(freeBlocks(), before) << "the state call made the memory itself";
            EXPECT_EQ(w->holdsBlockChanges(), c.makes);
        }
        // A main-thread turn before the next block (the host's next call, which a host may make
        // with the blocks still held back) leaves the memory to the plug-in's thread, neither
        // making it nor waiting for it; let go, that thread makes it.
        w->serveMainThreadJobs();
        EXPECT_EQ(w->holdsBlockChanges(), c.makes) << "the host's next call made the memory itself";
        preparationHeld.reset();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (w->holdsBlockChanges() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        preparationHeld.emplace();
        EXPECT_FALSE(w->holdsBlockChanges());
        if (c.makes) {
            EXPECT_GT(freeBlocks(), before);
        } else {
            EXPECT_EQ(freeBlocks(), before);
        }
    }
}

// A state loaded while playing, and the instance switched off before any block (a host that stops
// at once, or deactivates): the plug-in's thread serves a switched-off instance no more, so the
// stop makes the memory of the state's transitions itself, and from the next start the blocks
// play the state, holding nothing back, with that thread held throughout. (Left to the thread
// after the stop, the memory waited for it, and the blocks after the start held the old setting.)
TEST_F(AudioWrapperTest, AStateLoadedAndSwitchedOffBeforeAnyBlockHasItsMemoryMadeByTheStop)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    setSetting(*w, kOversampling, 4);
    configure(*w, 2, 2, 48000.0, false, false);
    CCountedBlocks blocks(*w, 512, 0);
    for (int block = 0; block < 24; ++block)
        blocks.run();
    CTestAudioWrapperPtr source = makeInstance();
    ASSERT_NE(source, nullptr);
    setSetting(*source, kOversampling, 1);
    CByteArray chunk;
    ASSERT_EQ(source->getChunk(chunk, false, true), nullptr);
    auto freeBlocks = [&] {
        int64_t n = 0;
        for (int32_t k = 0; k < CAudioBlockPool::kListCount; ++k)
            n += w->blockPool->freeCountOf(k);
        return n;
    };
    const int64_t before = freeBlocks();
    ASSERT_EQ(w->setChunk(chunk.getData(), chunk.getSize(), false, true), nullptr);
    ASSERT_TRUE(w->holdsBlockChanges());
    w->stopProcessing();
    EXPECT_FALSE(w->holdsBlockChanges()) << "the stop left the memory to a thread that serves the instance no more";
    EXPECT_GT(freeBlocks(), before);
    w->startProcessing();
    blocks.run();
    EXPECT_FALSE(w->holdsBlockChanges()) << "the blocks after the start hold the old setting";
}

// An editor of an instance as the product makes one: a tree of its own whose interface client
// reaches the instance's interface base through the in-process connector, subscribed to one
// parameter, which it sets as a selector does (one undo step around the change).
class CEditorOfInstance : public CParamInterfaceParamListener {
public:
    CEditorOfInstance(CAudioWrapper& w, const char* paramName) : param(w.paramCollector->findParam(CString(paramName)))
    {
        root = new CObject;
        root->initRoot(new CObjectContext);
        root->inheritBridge = 0;
        root->ownerThread = CObjectContext::currentThread();
        root->attrs.findOrInsert(CString("BaseConnectorRootPtr")).setPtr(w.root);
        connector = make<CParamInterfaceClientConnectorUni>("other:param-interface-client-connector-uni",
                                                            "interface-client-connector",
                                                            {{"base-connector", "plugin.interface-base-connector"}});
        client = make<CAudioInterfaceClient>("audio:interface-client", "interface-client",
                                             {{"client-connector", "^interface-client-connector"}});
        if (client != nullptr)
            listenerId = client->addParamListener(CString(paramName), this);
        poll();
    }
    ~CEditorOfInstance() override { root->destroy(); }
    CEditorOfInstance(const CEditorOfInstance&) = delete;
    CEditorOfInstance& operator=(const CEditorOfInstance&) = delete;

    bool isOpen() const noexcept { return client != nullptr && listenerId != 0 && param != nullptr; }

    // The change the editor's selector sends: element 0 of group 0 in the parameter's format.
    void set(double value)
    {
        const CAudioParamInfo* info = param->getInfo();
        CAudioParamUpdate record;
        record.elementCount = 1;
        record.sender = this;
        record.elementSize = info->elementSize;
        record.dataType = info->dataType;
        record.singleGroup = info->singleGroup != 0;
        record.singleElement = info->singleElement != 0;
        record.values = &value;
        const uint32_t undo = client->sendCreateUndoData(CString("Oversampling"), false, uint32_t(-1));
        client->sendChangeParam(listenerId, record, undo);
        client->sendSubmitUndoData(undo, CString());
    }

    // The editor's timer: what the audio side sent is read.
    void poll() { connector->pollBaseData(); }

    CError* readParamInfo(CInputStream* stream) override
    {
        uint32_t has = 0;
        if (CError* e = msg::readU32(stream, has))
            return e;
        if (has == 0)
            return nullptr;
        CAudioParamInfo* read = nullptr;
        CError* e = CAudioParamInfo::createFromStream(read, stream);
        delete read;
        return e;
    }
    void onParamUpdate(const CAudioParamUpdate&) override { ++updates; }

    int32_t updates = 0;

private:
    template <class T>
    T* make(const char* tag, const char* name, std::vector<std::pair<const char*, const char*>> attrs)
    {
        CAttrMap map;
        for (const auto& a : attrs)
            map.setText(CString(a.first), CString(a.second));
        T* out = nullptr;
        const std::string error =
            test::takeErrorMessage(root->createChild(out, CString(tag), CString(name), false, nullptr, &map));
        EXPECT_EQ(error, "") << name;
        return out;
    }

    CAudioParam* param = nullptr;
    CObject* root = nullptr;
    CParamInterfaceClientConnectorUni* connector = nullptr;
    CAudioInterfaceClient* client = nullptr;
    int32_t listenerId = 0;
};

// The oversampling factor chosen in the editor of an instance that has processed nothing yet or
// only a few blocks, sent through the editor's interface client as the product's selector sends
// it, costs the audio thread no system call from the block that carries it: the new section is
// made with what the main thread's calls leave ready, settles unheard and crosses over (where
// something has been heard already). The main loop and the editor's timer turn after every
// block, as in a host.
TEST_F(AudioWrapperTest, AFactorChosenInTheEditorOfAFreshInstanceMakesNoSystemCallFromTheBlockThatCarriesIt)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    struct Case {
        const char* what;
        double from; // oversampling setting (1X .. 8X: 1 .. 4)
        double to;
        double linearPhase;
        int32_t blocksBefore; // blocks processed before the change
        uint32_t cutAt;       // nonzero: an event cuts every block there
    };
    const Case cases[] = {
        {"1X to 8X before the first block", 1, 4, 0, 0, 0},
        {"1X to 8X after one block", 1, 4, 0, 1, 0},
        {"1X to 8X after four blocks", 1, 4, 0, 4, 0},
        {"8X to 1X after one block", 4, 1, 0, 1, 0},
        {"1X to 2X after two blocks", 1, 2, 0, 2, 0},
        {"2X to 4X after one block, blocks cut at frame 8", 2, 3, 0, 1, 8},
        {"1X to 8X before the first block, linear phase", 1, 4, 1, 0, 0},
        {"1X to 4X after one block, linear phase", 1, 3, 1, 1, 0},
        {"8X to 2X after four blocks, linear phase", 4, 2, 1, 4, 0},
    };
    constexpr int32_t kFrames = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setUpForTransitions(*w, c.from, c.linearPhase);
        configure(*w, 2, 2, 48000.0, false, false);
        CEditorOfInstance editor(*w, kOversampling);
        ASSERT_TRUE(editor.isOpen());
        CCountedBlocks blocks(*w, kFrames, c.cutAt);
        CAudioProcess* main = blocks.main;
        ASSERT_NE(main, nullptr);
        auto runBlock = [&] {
            const test::CSystemCallCounts counts = blocks.run();
            editor.poll();
            return counts;
        };
        for (int block = 0; block < c.blocksBefore; ++block)
            runBlock();
        editor.set(c.to);
        std::vector<test::CSystemCallCounts> counts;
        for (int block = 0; block < 96; ++block)
            counts.push_back(runBlock());
        if (c.blocksBefore > 0) {
            EXPECT_TRUE(blocks.crossedOver) << "a crossover once something has been heard";
        }
        EXPECT_FALSE(main->isSectionTransitionRunning());
        const CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        EXPECT_EQ(split->inputRate, 48000.0 * std::exp2(c.to - 1.0)) << "the band split's rate";
        expectNoSystemCallIn(counts, "after the change");
    }
}

// An instance playing at one oversampling factor, with an editor open on the factor: each block
// is followed by the editor's timer, so that a factor set in the editor reaches the audio side as
// it does from the product's editor.
class CFactorEditorRig {
public:
    // A case: a change from one factor to another and back (1X .. 8X: 1 .. 4).
    struct Case {
        const char* what;
        double from;
        double to;
        double linearPhase;
        int32_t frames;
    };

    CFactorEditorRig(CAudioWrapper& w, const Case& c)
        : editor(configured(w, c), kOversampling), blocks(w, c.frames, 0), main(blocks.main)
    {
    }
    bool isReady() const noexcept { return editor.isOpen() && main != nullptr; }
    void run()
    {
        blocks.run();
        editor.poll();
    }
    // Sets the factor in the editor and plays until the section change has started (16 blocks
    // at most); whether it has.
    bool change(double factor)
    {
        editor.set(factor);
        for (int block = 0; block < 16 && !main->isSectionTransitionRunning(); ++block)
            run();
        return main->isSectionTransitionRunning();
    }

    // Each case on a fresh instance: four blocks, then `cycles` cycles of the change to the
    // case's other factor and back, each step of them run by `step` (given the rig, the instance,
    // the case and the factor it changes to).
    static void playCycles(const std::function<CTestAudioWrapperPtr()>& makeInstance, const std::vector<Case>& cases,
                           int cycles, const std::function<void(CFactorEditorRig&, CTestAudioWrapper&, const Case&, double)>& step)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            CTestAudioWrapperPtr w = makeInstance();
            ASSERT_NE(w, nullptr);
            CFactorEditorRig rig(*w, c);
            ASSERT_TRUE(rig.isReady());
            for (int block = 0; block < 4; ++block)
                rig.run();
            for (int cycle = 0; cycle < cycles; ++cycle) {
                for (const double to : {c.to, c.from}) {
                    SCOPED_TRACE("cycle " + std::to_string(cycle) + " to setting " + std::to_string(int(to)));
                    step(rig, *w, c, to);
                }
            }
        }
    }

    CEditorOfInstance editor;
    CCountedBlocks blocks;
    CAudioProcess* main;

private:
    static CAudioWrapper& configured(CAudioWrapper& w, const Case& c)
    {
        setSetting(w, kLinearPhase, c.linearPhase);
        setSetting(w, kOversampling, c.from);
        configure(w, 2, 2, 48000.0, false, false);
        return w;
    }
};

// A factor changed while playing makes a new oversampled section beside the old one. Its band
// split asks the main thread for its first layout, as for a count change, rather than making
// its processes on the audio thread; the layout joins a few bands a block, at the pace of any
// layout made on the main thread (one band for every 128 frames the block runs at the new
// split's rate, one to four), so that no block takes the first update and first run of the whole
// section on top of both sections' work. A layout no larger than one block's share is made at
// once. The section stays unheard while it waits, settles from the block the last bands join,
// then crosses over. Behind linear-phase resamplers the split starts once their designs (and
// latency) are in place.
TEST_F(AudioWrapperTest, ANewOversampledSectionGrowsItsBandLayoutAFewBandsABlock)
{
    struct Case {
        const char* what;
        double from; // oversampling setting (1X .. 8X: 1 .. 4)
        double to;
        int32_t bands;
        int32_t frames;
        // The new split's bands linked after each block from the one that takes the layout in
        // (the one that makes the section, for a layout made at once).
        std::vector<int32_t> grown;
        bool restart = false;   // processing restarted after the first of them
        double linearPhase = 0; // the resamplers' filters wait for their designs
    };
    const Case cases[] = {
        {"1X to 8X, 30 bands", 1, 4, 30, 256, {4, 8, 12, 16, 20, 24, 28, 30}},
        {"8X to 2X, 10 bands", 4, 2, 10, 256, {4, 8, 10}},
        {"8X to 2X, 10 bands, 1024 frames", 4, 2, 10, 1024, {8, 10}},
        {"1X to 2X, 10 bands, 64 frames", 1, 2, 10, 64, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"1X to 2X, linear phase, 10 bands, 64 frames", 1, 2, 10, 64, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, 1},
        {"1X to 4X, 6 bands, 512 frames", 1, 3, 6, 512, {4, 6}},
        {"4X to 1X, 6 bands, 256 frames", 3, 1, 6, 256, {2, 4, 6}},
        {"2X to 8X, 4 bands, 256 frames (made whole)", 2, 4, 4, 256, {4}},
        {"processing restarted while the layout grows", 1, 3, 30, 256, {4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t kFrames = c.frames;
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setSetting(*w, kLinearPhase, c.linearPhase);
        setSetting(*w, kOversampling, c.from);
        configure(*w, 2, 2, 48000.0, false, false);
        CEditorOfInstance editor(*w, kOversampling);
        ASSERT_TRUE(editor.isOpen());
        CCountedBlocks blocks(*w, kFrames, 0);
        CAudioProcess* main = blocks.main;
        ASSERT_NE(main, nullptr);
        auto runBlock = [&] {
            blocks.run();
            editor.poll();
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < kFrames; ++i)
                    ASSERT_TRUE(std::isfinite(blocks.out.get(ch, i)));
        };
        w->getHostEvents().add(paramEvent(0, kBands, double(c.bands - 3) / 27.0));
        for (int block = 0; block < 64 * 256 / kFrames; ++block)
            runBlock();
        ASSERT_FALSE(main->isSectionTransitionRunning());
        ASSERT_EQ(bandSplitOf(*w)->bands.getCount(), c.bands);
        editor.set(c.to);
        for (int block = 0; block < 8 && !main->isSectionTransitionRunning(); ++block)
            runBlock();
        ASSERT_TRUE(main->isSectionTransitionRunning());
        // The new section's processes start one a block, front to back, within its settling: the
        // stack with the split after the upsampler, if the section has one.
        int32_t waited = 0;
        for (; waited < 8 && bandSplitOf(*w) == nullptr; ++waited)
            runBlock();
        // A layout made whole at once settles with the section, from the block that made it; a
        // growing one from the block that makes it whole.
        const int32_t settledBefore = c.grown.size() == 1 ? waited : 0;
        const CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        EXPECT_EQ(split->inputRate, 48000.0 * std::exp2(c.to - 1.0)) << "the new section's split";
        auto linked = [&] { return int32_t(split->linkedBands().size()); };
        if (c.grown[0] < c.bands) {
            // Asked of the main thread: no band made here; the layout comes with its next turn.
            EXPECT_EQ(split->bands.getCount(), 0);
            EXPECT_EQ(split->askedCount, c.bands);
            EXPECT_EQ(main->sectionFrames, 0);
            for (int block = 0; block < 4 && split->bands.isEmpty(); ++block) {
                runBlock();
                EXPECT_EQ(main->sectionFrames, 0) << "heard before its layout came";
            }
            ASSERT_EQ(split->bands.getCount(), c.bands);
        }
        if (c.restart) {
            ASSERT_EQ(linked(), c.grown[0]);
            w->stopProcessing();
            w->startProcessing();
            // The new section plays at once, with its whole layout.
            EXPECT_FALSE(main->isSectionTransitionRunning());
            EXPECT_EQ(bandSplitOf(*w)->bands.getCount(), c.bands);
            for (int block = 0; block < 4; ++block)
                runBlock();
            EXPECT_EQ(bandSplitOf(*w)->bands.getCount(), c.bands);
            EXPECT_FALSE(main->isSectionTransitionRunning());
            continue;
        }
        for (size_t block = 0; block < c.grown.size(); ++block) {
            if (block > 0)
                runBlock();
            ASSERT_EQ(linked(), c.grown[block]) << "block " << block;
            // Unheard until the layout is whole, and settled from there.
            const bool whole = block + 1 == c.grown.size();
            EXPECT_EQ(main->sectionFrames, whole ? kFrames * (1 + settledBefore) : 0) << "block " << block;
        }
        int32_t settling = 1;
        while (main->sectionFrames < main->sectionSettleFrames()) {
            runBlock();
            ++settling;
        }
        EXPECT_EQ(settling, (main->sectionSettleFrames() + kFrames - 1) / kFrames - settledBefore);
        for (int block = 0; block < 256 && main->isSectionTransitionRunning(); ++block)
            runBlock();
        EXPECT_FALSE(main->isSectionTransitionRunning());
        EXPECT_EQ(bandSplitOf(*w)->bands.getCount(), c.bands);
    }
}

// A factor changed while playing: the new section's band split grows its first layout a few
// bands a block, and no other process of the new section starts in the blocks its bands join in.
// With linear-phase resampler filters, the stack starts once the filters before it have set their
// designs up and published the latency that came with them; a latency reaching it later would be
// a new input, which makes the whole layout in one block. Each filter of a chain asks for its
// design again once the one before it changes its latency.
TEST_F(AudioWrapperTest, ANewSectionsBandSplitGrowsItsLayoutAFewBandsABlockAlone)
{
    using Case = CFactorEditorRig::Case;
    const std::vector<Case> cases = {
        {"2X and 4X, linear phase, 64 frames", 2, 3, 1, 64},
        {"1X and 8X, linear phase, 64 frames", 1, 4, 1, 64},
        {"2X and 8X, linear phase, 512 frames", 2, 4, 1, 512},
        {"1X and 8X, 64 frames", 1, 4, 0, 64},
        {"1X and 2X, 1024 frames", 1, 2, 0, 1024},
    };
    CFactorEditorRig::playCycles([this] { return makeInstance(); }, cases, 2,
                                 [](CFactorEditorRig& rig, CTestAudioWrapper& instance, const Case& c, double to) {
        CTestAudioWrapper* const w = &instance;
        CAudioProcess* const main = rig.main;
        ASSERT_TRUE(rig.change(to));
        const CAudioProcessMB* split = nullptr;
        int32_t linked = 0;
        int32_t largestStep = 0;
        for (int block = 0; block < 4096 && main->isSectionTransitionRunning(); ++block) {
            const CAudioProcessMB* before = bandSplitOf(*w);
            const bool growing = before != nullptr && before == split && split->isGrowing != 0;
            const int32_t started = main->startedSectionParts();
            rig.run();
            if (growing) {
                EXPECT_EQ(main->startedSectionParts(), started) << "a process started beside joining bands";
            }
            const CAudioProcessMB* now = bandSplitOf(*w);
            if (now == nullptr)
                continue;
            if (now != split) {
                split = now;
                linked = 0;
            }
            const auto count = int32_t(split->linkedBands().size());
            // A host block longer than the longest sub-block runs the split more than once.
            const int32_t runs = (c.frames + CAudioWrapper::kMaxSubBlock - 1) / CAudioWrapper::kMaxSubBlock;
            EXPECT_LE(count - linked, runs * split->bandsJoiningPerBlock()) << "bands joined in one block";
            largestStep = std::max(largestStep, count - linked);
            linked = count;
        }
        ASSERT_FALSE(main->isSectionTransitionRunning());
        ASSERT_NE(split, nullptr);
        EXPECT_EQ(linked, split->bands.getCount());
        EXPECT_GT(largestStep, 0);
    });
}

// A factor changed while playing: the main thread that makes the memory of the new oversampled
// section makes its processes too (the stacks' elements with their children and their modules, the
// resamplers' chains with the filters the linear-phase setting picks), and the rebuild that starts
// the crossover links them in; the audio thread makes none of the section's processes, nor the
// elements' children, nor the modules their terminals place, nor a resampler's chain or filter, in
// any cycle of a fresh instance. As the crossover ends, the old section is unlinked only from what
// stays in the block. The new section's processes start one a block while it settles unheard.
TEST_F(AudioWrapperTest, ANewOversampledSectionTakesTheProcessesTheMainThreadMade)
{
    using Case = CFactorEditorRig::Case;
    const std::vector<Case> cases = {
        {"1X and 2X, 64 frames", 1, 2, 0, 64},
        {"2X and 8X, 512 frames", 2, 4, 0, 512},
        {"8X and 1X, 1024 frames", 4, 1, 0, 1024},
        {"1X and 4X, linear phase, 512 frames", 1, 3, 1, 512},
    };
    CFactorEditorRig::playCycles([this] { return makeInstance(); }, cases, 3,
                                 [](CFactorEditorRig& rig, CTestAudioWrapper& instance, const Case& c, double to) {
        CTestAudioWrapper* const w = &instance;
        CAudioProcess* const main = rig.main;
        const int32_t madeBefore = main->childrenMade;
        const int32_t takenBefore = main->childrenTaken;
        const int32_t deletedBefore = main->sectionProcessesDeletedInPlace;
        ASSERT_TRUE(rig.change(to));
        // The new section's processes start one a block, front to back, from the block
        // after the one that links them, which carries the rebuild: the stack has not run.
        EXPECT_EQ(bandSplitOf(*w), nullptr) << "a first run in the block that links the section";
        EXPECT_EQ(main->startedSectionParts(), 0);
        for (int block = 0; block < 6; ++block)
            rig.run();
        ASSERT_TRUE(main->isSectionTransitionRunning());
        EXPECT_EQ(main->childrenMade, madeBefore) << "section processes made on the audio thread";
        EXPECT_GT(main->childrenTaken, takenBefore);
        auto* stack = dynamic_cast<CAudioProcessStack*>(childProcess(w->modMain, "modDravenholt"));
        ASSERT_NE(stack, nullptr);
        ASSERT_GT(stack->runList.getCount(), 0);
        auto* element = dynamic_cast<CAudioProcess*>(stack->runList[0]);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->childrenMade, 0) << "element children made on the audio thread";
        EXPECT_GT(element->childrenTaken, 0);
        std::vector<const CModResampler*> chains;
        for (const char* name : {"modUpsampler", "modDownsampler"}) {
            SCOPED_TRACE(name);
            auto* resampler = dynamic_cast<CModResampler*>(childProcess(w->modMain, name));
            if (to == 1) {
                EXPECT_EQ(resampler, nullptr);
                continue;
            }
            ASSERT_NE(resampler, nullptr);
            EXPECT_EQ(resampler->getChildCount(), 2 * (int32_t(to) - 1));
            EXPECT_EQ(resampler->childrenMadeByUpdates, 0) << "chain made on the audio thread";
            int32_t filters = 0;
            for (int32_t i = 0; i < resampler->getChildCount(); ++i) {
                auto* filter = dynamic_cast<CModProcessSwitch*>(resampler->getChild(i));
                if (filter == nullptr)
                    continue;
                ++filters;
                EXPECT_EQ(filter->chainsBuiltByUpdates, 0) << "filter made on the audio thread";
                EXPECT_EQ(filter->lastIndex, int32_t(c.linearPhase));
            }
            EXPECT_EQ(filters, int32_t(to) - 1);
            chains.push_back(resampler);
        }
        // The block that ends the crossover unlinks the old stack from what stays; the
        // links inside it are undone by the main thread that deletes it.
        CAudioProcessStack* oldStack = nullptr;
        for (CAudioProcessBase* p : main->retiringSection)
            if (auto* s = dynamic_cast<CAudioProcessStack*>(p))
                oldStack = s;
        ASSERT_NE(oldStack, nullptr);
        const int32_t played = main->sectionSettleFrames() + main->sectionCrossfadeFrames();
        for (int block = 0; block < 4096 && main->sectionFrames < played; ++block)
            rig.run();
        for (int block = 0; block < 4 && main->isSectionTransitionRunning(); ++block)
            rig.blocks.process();
        ASSERT_FALSE(main->isSectionTransitionRunning());
        // The chains' terminals, all of which have run by now, placed the modules made
        // with the chain, and its recursive filters took the designs made with them.
        for (const CModResampler* resampler : chains) {
            int32_t terminalsRun = 0;
            auto checkTerminal = [&](const CAudioProcessBase* p) {
                const auto* terminal = dynamic_cast<const CAudioProcessTerminalBase*>(p);
                if (terminal == nullptr || terminal->slots.isEmpty())
                    return;
                ++terminalsRun;
                EXPECT_EQ(terminal->modulesMadeInPlace, 0) << "chain modules made on the audio thread";
                if (dynamic_cast<const CModFilterIIR*>(terminal) != nullptr) {
                    EXPECT_EQ(terminal->firstUpdatesPremade, terminal->slots.getCount())
                        << "chain filters designed on the audio thread";
                }
            };
            for (int32_t i = 0; i < resampler->getChildCount(); ++i) {
                const CAudioProcessBase* child = resampler->getChild(i);
                checkTerminal(child);
                if (const auto* filter = dynamic_cast<const CModProcessSwitch*>(child))
                    for (const CAudioProcessBase* alternative : filter->children)
                        checkTerminal(alternative);
            }
            EXPECT_GE(terminalsRun, resampler->getChildCount() / 2) << "chain filters that have not run";
        }
        // The old resamplers and latency uniformer, and the premade processes the rebuild
        // left, go to the main thread with the rest.
        EXPECT_EQ(main->sectionProcessesDeletedInPlace, deletedBefore) << "deleted on the audio thread";
        for (int32_t l = 0; l < oldStack->outLinkCount; ++l)
            for (const CAudioProcessChild* child : main->childList)
                EXPECT_NE(oldStack->outLinks[l].target, child->process)
                    << "the old stack still writes to what stays";
        EXPECT_FALSE(oldStack->subProcesses.isEmpty()) << "the old stack unlinked inside on the audio thread";
        // A stack whose element is a terminal, and the terminals among the other's children,
        // once every process of the new section has started.
        auto* gainStack = dynamic_cast<CAudioProcessStack*>(childProcess(w->modMain, "modOutGain"));
        ASSERT_NE(gainStack, nullptr);
        ASSERT_GT(gainStack->runList.getCount(), 0);
        std::vector<CAudioProcessBase*> premadeTerminals{gainStack->runList[0]};
        for (const CAudioProcessChild* child : element->childList)
            premadeTerminals.push_back(child->process);
        int32_t terminals = 0;
        for (CAudioProcessBase* p : premadeTerminals) {
            const auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(p);
            if (terminal == nullptr || terminal->slots.isEmpty())
                continue;
            ++terminals;
            EXPECT_EQ(terminal->modulesMadeInPlace, 0) << "modules made on the audio thread";
        }
        EXPECT_GE(terminals, 2);
        // The new split's band filters were designed where its layout was made.
        CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        int32_t bandFilters = 0;
        for (const CMultibandBand* band : split->bands)
            for (const CAudioProcessBase* p : band->lpProcesses)
                if (const auto* filter = dynamic_cast<const CAudioProcessTerminalBase*>(p)) {
                    ++bandFilters;
                    EXPECT_EQ(filter->firstUpdatesPremade, filter->slots.getCount())
                        << "band filters designed on the audio thread";
                }
        EXPECT_GT(bandFilters, 0);
        rig.run();
    });
}

// The output meter switched on as an open editor's meter switches it (CAudioVizCollector's
// write of its enable value), so that the graph routes it.
void listenToOutputMeter(CAudioWrapper& w)
{
    CAudioParam* param = w.paramCollector->findParam(CString("plugin.modMain.modMeterOut-enable"));
    auto* def = dynamic_cast<CAudioParamDef*>(CObject::getSharedObject()->findObject(CString("audio.param-enable-viz")));
    ASSERT_NE(def, nullptr);
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    if (param->getInfo() == nullptr)
        param->setInfo(&def->getInfo(), &lock, CAudioParamUpdateContext{});
    lock.release();
    param->setValue(0, nullptr, nullptr, 1.0);
}

// The first link that a process of a container's level writes into and that is not a link of a
// live process, or that two processes write into; empty when there is none. The processes of the
// level are its children's and those of the old section of a running crossover; they feed each
// other and what the level's output feeds. Only the pointers of processes found live are followed.
std::string strayLinkOf(const CAudioProcess& level)
{
    std::vector<const CAudioProcessBase*> live;
    for (const CAudioProcessChild* child : level.childList)
        if (child->process != nullptr)
            live.push_back(child->process);
    for (const CAudioProcessBase* p : level.retiringSection)
        live.push_back(p);
    // What the level's output feeds, which the children that make it write into.
    std::vector<const CAudioProcessBase*> targets = live;
    for (int32_t l = 0; l < level.outLinkCount; ++l)
        targets.push_back(level.outLinks[l].target);
    std::vector<const CAudioLink*> written;
    for (const CAudioProcessBase* source : live) {
        if (source->hasOwnOutput == 0)
            continue;
        const bool old = std::find(level.retiringSection.begin(), level.retiringSection.end(), source) !=
                         level.retiringSection.end();
        const std::string from = utf8(source->name) + (old ? " (old section)" : "");
        for (int32_t l = 0; l < source->outLinkCount; ++l) {
            const CAudioProcessBase* target = source->outLinks[l].target;
            const CAudioLink* link = source->outLinkLinks[l];
            if (std::find(targets.begin(), targets.end(), target) == targets.end())
                return from + " writes into a process that was deleted";
            bool held = false;
            for (const CAudioPort* port : target->ports)
                held = held || std::find(port->links.begin(), port->links.end(), link) != port->links.end();
            if (!held)
                return from + " writes into a link that " + utf8(target->name) + " no longer has";
            if (std::find(written.begin(), written.end(), link) != written.end())
                return from + " writes into a link of " + utf8(target->name) + " that another process writes";
            written.push_back(link);
        }
    }
    return "";
}

// Linear phase switched while an oversampled section crosses over (to another factor, or to the
// other phase after a switch a moment before), with the output meter of an open editor routed:
// the switch moves the meter's source (the latency uniformer after the section comes or goes),
// so the routing deletes the meter's process and makes it again while the old section still
// feeds it. The old section lets go of it first: no process of the graph writes into a link
// that went with it. (A user who set the phase back at once, the editor open and a drum loop
// playing, crashed the host's audio thread in the block pool some blocks later: the old
// section's writes went through the freed link into whatever took its memory.)
TEST_F(AudioWrapperTest, LinearPhaseSwitchedDuringACrossoverLeavesNoProcessWritingIntoADeletedOne)
{
    const struct {
        const char* name;
        double factor, linearPhase;
        double toFactor; // the first change: another factor, or (the same) the phase switched
        int blocksIntoCrossover;
    } cases[] = {
        {"1X, linear phase off and on again", 1, 1, 1, 3},
        {"8X, linear phase off and on again later", 4, 1, 4, 8},
        {"1X to 2X, linear phase on", 1, 0, 2, 0},
        {"2X to 8X, linear phase on later", 2, 0, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setUpForTransitions(*w, c.factor, c.linearPhase);
        listenToOutputMeter(*w);
        configure(*w, 2, 2, 48000.0, false, false);
        CCountedBlocks blocks(*w, 512, 0);
        for (int i = 0; i < 20; ++i)
            blocks.run();
        if (c.toFactor != c.factor)
            setSetting(*w, kOversampling, c.toFactor);
        else
            setSetting(*w, kLinearPhase, 1.0 - c.linearPhase);
        for (int i = 0; i < 40 && !blocks.main->isSectionTransitionRunning(); ++i)
            blocks.run();
        ASSERT_TRUE(blocks.main->isSectionTransitionRunning()) << "the section never crossed over";
        for (int i = 0; i < c.blocksIntoCrossover; ++i)
            blocks.run();
        setSetting(*w, kLinearPhase, c.toFactor != c.factor ? 1.0 - c.linearPhase : c.linearPhase);
        std::string stray;
        for (int i = 0; i < 150 && stray.empty(); ++i) {
            blocks.run();
            stray = strayLinkOf(*blocks.main);
            EXPECT_EQ(stray, "") << "block " << i << " after the second switch";
        }
    }
}

// The blocks of every class of the process-wide memory pools, in use or free: chunks are carved
// and never given back, so this counts what the pools took from the system. Read at a quiet point.
uint64_t carvedMemoryPoolBlocks()
{
    uint64_t carved = 0;
    for (const CMemPool& pool : memPoolTable.pools)
        carved += pool.liveBlockCount() + pool.freeList.countWhileIdle();
    return carved;
}

// A user's walk over the settings while the instance plays and the editor's output meter listens:
// factors, linear phase and band counts, each change after a settled crossfade or in the middle
// of one (two changes within a block or two, as a hand sets a switch back), the blocks on a host
// audio thread, the main loop turned after every block. Played again from the same settings once a
// first pass has made what the walk takes (at some rates a second pass still adds a chunk that a
// design's timing asked for), a pass makes nothing: the work blocks free and held and the memory
// pools' chunks are where the pass before left them. The pools never give memory back, so what
// they hold must be the most the settings asked for at once, never a sum over the changes: stock
// for a transition is topped up to what the graph asks beside the free blocks, and every block the
// graph takes comes back (an old section that still wrote through a deleted meter's link kept 364
// blocks a pass, and the editor's soak grew by 140 to 2,000 MB). So the memory of an unpaced or
// offline host, which plays many more changes, stays where a walk over the same settings put it.
TEST_F(AudioWrapperTest, AWalkOverTheSettingsPlayedAgainMakesNoMoreMemory)
{
    constexpr int32_t kFrames = 512;
    constexpr int32_t kSteps = 120;
    CAudioBlockLedger ledger;
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    w->poolSet->setLedger(&ledger);
    setUpForTransitions(*w, 1, 0);
    listenToOutputMeter(*w);
    configure(*w, 2, 2, 48000.0, false, false);
    CHostAudioThread audio;
    CCountedBlocks blocks(*w, kFrames, 0, &audio);
    auto bands = [&](double count, uint32_t at) { w->getHostEvents().add(paramEvent(at, kBands, bandNormOf(count))); };
    auto settle = [&] {
        for (int i = 0; i < 60; ++i)
            blocks.run();
    };
    struct CPassFigures {
        int64_t free = 0, held = 0, large = 0;
        uint64_t carved = 0;
    };
    auto figures = [&] {
        CPassFigures f;
        for (int32_t k = 0; k < CAudioBlockPool::kListCount; ++k)
            f.free += w->blockPool->freeCountOf(k);
        f.large = w->blockPool->freeCountOf(CAudioBlockPool::kLargeClass);
        f.held = ledger.held();
        f.carved = carvedMemoryPoolBlocks();
        return f;
    };
    auto pass = [&] {
        setSetting(*w, kOversampling, 1);
        setSetting(*w, kLinearPhase, 0);
        bands(10, 0);
        settle();
        std::mt19937 walk(125);
        for (int32_t step = 0; step < kSteps; ++step) {
            switch (walk() % 3) {
            case 0:
                setSetting(*w, kOversampling, double(1 + walk() % 4));
                break;
            case 1:
                setSetting(*w, kLinearPhase, double(walk() % 2));
                break;
            default:
                bands(double(3 + walk() % 28), uint32_t(walk() % kFrames));
                break;
            }
            const uint32_t wait = walk() % 4 == 0 ? walk() % 3 : 10 + walk() % 30;
            for (uint32_t i = 0; i < wait; ++i)
                blocks.run();
        }
        setSetting(*w, kOversampling, 1);
        setSetting(*w, kLinearPhase, 0);
        bands(10, 0);
        settle();
        return figures();
    };
    pass();
    const CPassFigures first = pass();
    const CPassFigures second = pass();
    std::printf("work blocks free %lld then %lld (large %lld then %lld), held %lld then %lld; memory-pool blocks "
                "%llu then %llu\n",
                (long long)first.free, (long long)second.free, (long long)first.large, (long long)second.large,
                (long long)first.held, (long long)second.held, (unsigned long long)first.carved,
                (unsigned long long)second.carved);
    EXPECT_EQ(second.free + second.held, first.free + first.held) << "work blocks made again for the same walk";
    EXPECT_EQ(second.held, first.held) << "work blocks the graph took and never gave back";
    EXPECT_EQ(second.large, first.large) << "large work blocks made again for the same walk";
    EXPECT_EQ(second.carved, first.carved) << "memory-pool chunks carved again for the same walk";
    w->poolSet->setLedger(nullptr);
}

} // namespace
} // namespace zel
