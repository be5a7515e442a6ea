// The instance's band layouts as the audio thread meets them: no system call once warm, a count
// raised or moved while playing, the layout the main thread makes (or an offline render's audio
// thread makes itself), the bands it joins a few a block and the layout held for a count change.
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
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/CAudioModule.h"
#include "Audio/CAudioParamListenerNode.h"
#include "Audio/Processes/CModFilterIIRModule.h"
#include "Audio/Processes/CModOutput.h"
#include "dsp/convolution/CFFTPlan.h"

#include "AudioWrapperTestKit.h"

namespace zel {
namespace {

using namespace test;

// After a warm-up with the largest settings (8X oversampling, 30 bands, linear phase off and
// on, automation, blocks of 512 and 192 frames), blocks take nothing from the system, give
// nothing back and wait on no mutex through transitions the warm-up never made: linear phase
// toggled at every oversampling factor, the factor changed (with linear phase on as well), the
// band count automated and set by an editor, and blocks of 192 frames among them.
TEST_F(AudioWrapperTest, ProcessMakesNoSystemCallsAfterWarmUp)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    configure(*w, 2, 2, 48000.0, false, false);
    // Host reports of the block are recorded without growing.
    w->changes.reserve(100000);
    constexpr int32_t kFrames = 512;
    CHostBuffers in(2, kFrames, false, false);
    CHostBuffers out(2, kFrames, false, false);
    CAudioParam* oversampling = w->paramCollector->findParam(CString(kOversampling));
    CAudioParam* linearPhase = w->paramCollector->findParam(CString(kLinearPhase));
    CAudioParam* bands = w->extParamList->getParams()[int32_t(kBands)]->getParam();
    CAudioParam* fxHi = w->paramCollector->findParam(CString("plugin.modMain.modDravenholt.fx-hi"));
    int64_t time = 0;

    // One block; the main loop's turn after it (automation reaches the editors' side there, and
    // whatever the block left for the main thread is made).
    auto runBlock = [&](int32_t frames, bool automate, double bandNorm) {
        if (automate) {
            CAudioHostEventList& events = w->getHostEvents();
            for (uint32_t k = 0; k < 8; ++k)
                events.add(paramEvent(k * uint32_t(frames) / 8, kTrim, 0.1 * k));
            events.add(paramEvent(uint32_t(frames) / 5, kFXLo, 0.1 * double(time % 7)));
        }
        if (bandNorm >= 0.0)
            w->getHostEvents().add(paramEvent(uint32_t(frames) / 3, kBands, bandNorm));
        const test::CSystemCallCounts counts = processSignalBlock(*w, in, out, frames, time);
        w->deliverHostValues();
        return counts;
    };
    auto settle = [&](int32_t frames, bool automate) {
        test::CSystemCallCounts counts;
        for (int block = 0; block < 8; ++block)
            counts += runBlock(frames, automate, -1.0);
        return counts;
    };

    // The warm-up: the largest settings in both filter kinds, with the band count moved from its
    // largest to its smallest and back (the most work blocks a crossfade of the bands holds), and
    // the factor taken from 8X to 4X and back (the most processes a factor change holds: the new
    // section runs beside the old one until it has taken over).
    for (double lp : {1.0, 0.0, 1.0, 0.0}) {
        oversampling->setValue(0, nullptr, nullptr, 4.0);
        bands->setValue(0, nullptr, nullptr, 30.0);
        linearPhase->setValue(0, nullptr, nullptr, lp);
        fxHi->setValue(0, nullptr, nullptr, 10.0 * lp);
        settle(kFrames, true);
        settle(192, true);
        for (double norm : {0.0, 1.0}) {
            runBlock(kFrames, true, norm);
            settle(kFrames, true);
        }
        for (double factor : {3.0, 4.0}) {
            oversampling->setValue(0, nullptr, nullptr, factor);
            settle(kFrames, true);
            settle(kFrames, true);
            settle(192, true);
        }
    }

    struct Step {
        const char* what;
        double oversampling; // the factor's setting (1X .. 8X: 1 .. 4); 0 leaves it
        double linearPhase;  // -1 leaves it
        double bandNorm;     // band-count automation; -1 for none
        double editorBands;  // the editor's band count; 0 leaves it
        int32_t frames;
    };
    const Step steps[] = {
        {"linear phase on at 8X", 0, 1, -1, 0, kFrames},
        {"linear phase off at 8X", 0, 0, -1, 0, 192},
        {"2X", 2, -1, -1, 0, kFrames},
        {"linear phase on at 2X", 0, 1, -1, 0, kFrames},
        {"4X", 3, -1, -1, 0, 192},
        {"linear phase off at 4X", 0, 0, -1, 0, kFrames},
        {"1X", 1, -1, -1, 0, kFrames},
        {"linear phase on at 1X", 0, 1, -1, 0, 192},
        {"8X with linear phase", 4, -1, -1, 0, kFrames},
        {"band-count automation to 3", 0, -1, 0.0, 0, kFrames},
        {"band-count automation to 17", 0, -1, 0.5, 0, 192},
        {"editor's band count 10", 0, -1, -1, 10, kFrames},
        {"linear phase off at 8X, 10 bands", 0, 0, -1, 0, 192},
        {"2X without linear phase", 2, -1, -1, 0, 192},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.oversampling > 0)
            oversampling->setValue(0, nullptr, nullptr, step.oversampling);
        if (step.linearPhase >= 0)
            linearPhase->setValue(0, nullptr, nullptr, step.linearPhase);
        if (step.editorBands > 0)
            bands->setValue(0, nullptr, nullptr, step.editorBands);
        test::CSystemCallCounts counts = runBlock(step.frames, true, step.bandNorm);
        counts += settle(step.frames, true);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    }

    // Mode and residue switches fade between the old and the new setting: at the largest band
    // count every band fades its gain computer once the spares of a first round exist.
    struct Switch {
        const char* what;
        uint32_t index;
        double norm;
    };
    // A band-count change runs both layouts until the new one has taken over (some 8000 frames):
    // 29 to 30 bands holds the most at once.
    const Switch switches[] = {
        {"30 bands", kBands, 1.0},   {"mode FX1", kMode, 0.2},        {"mode M3+", kMode, 0.6},
        {"residue on", kResidue, 1.0}, {"mode M1", kMode, 0.0},       {"residue off", kResidue, 0.0},
        {"3 bands", kBands, 0.0},    {"mode M3", kMode, 0.4},         {"30 bands again", kBands, 1.0},
        {"29 bands", kBands, 26.0 / 27.0}, {"30 bands from 29", kBands, 1.0},
    };
    for (int round = 0; round < 2; ++round)
        for (const Switch& sw : switches) {
            SCOPED_TRACE(std::string(sw.what) + (round == 0 ? " (warm-up)" : ""));
            w->getHostEvents().add(paramEvent(uint32_t(kFrames) / 4, sw.index, sw.norm));
            test::CSystemCallCounts counts = runBlock(kFrames, false, -1.0);
            counts += settle(kFrames, false);
            counts += settle(kFrames, false);
            if (round == 0)
                continue;
            EXPECT_EQ(counts.allocations, 0);
            EXPECT_EQ(counts.frees, 0);
            EXPECT_EQ(counts.mutexLocks, 0);
        }

    // With linear phase on, the factor chosen from the editor, up from 1X to every factor and
    // between them: the new linear-phase filters are designed by the main loop, and the FFT
    // plans of their convolution are made there too. At 1X no filter holds a plan; those the
    // warm-up left in the process's pool are freed there, as in a module just loaded, so that
    // the plans the next steps need are new.
    linearPhase->setValue(0, nullptr, nullptr, 1.0);
    oversampling->setValue(0, nullptr, nullptr, 1.0);
    settle(kFrames, true);
    CFFTPlan::releasePool();
    for (const double factor : {2.0, 3.0, 4.0, 1.0, 3.0, 2.0, 4.0, 1.0}) {
        SCOPED_TRACE("linear phase on, oversampling setting " + std::to_string(int(factor)));
        oversampling->setValue(0, nullptr, nullptr, factor);
        test::CSystemCallCounts counts = runBlock(kFrames, true, -1.0);
        counts += settle(kFrames, true);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    }
}

// An instance started at the default band count and moved to more bands while playing: the
// block that takes the count and the blocks until the layout is made, then 32 blocks through the
// settling, the crossfade, the removal of the old layout and the new one running alone. The system
// calls are counted from the block that carries the change when fromTheChange, else from the
// block after the one that makes the new layout.
void raiseTheBandCountWhilePlaying(const std::function<CTestAudioWrapperPtr()>& makeInstance, bool fromTheChange)
{
    struct Case {
        double oversampling; // 1X .. 8X: 1 .. 4
        double linearPhase;
        double bandNorm;
        int32_t bands;
        // Nonzero: a timed event that touches no parameter cuts the blocks that make the layout
        // there, so the new bands first run a sub-block that short, then full ones.
        uint32_t cutAt;
        // The host sends the band count again, unchanged, at frame 8 of every block after the
        // change, as hosts do for a flat lane: such a point must not set the bands' parameters
        // fading (the new bands have no spare modules yet).
        bool resend;
    };
    const Case cases[] = {{1, 0, 1.0, 30, 0, false}, {4, 0, 1.0, 30, 0, false}, {4, 1, 1.0, 30, 0, false},
                          {1, 1, 0.5, 17, 0, false}, {1, 0, 1.0, 30, 8, false}, {1, 1, 1.0, 30, 8, false},
                          {4, 0, 1.0, 30, 8, false}, {4, 1, 1.0, 30, 8, false}, {1, 0, 1.0, 30, 0, true},
                          {1, 1, 0.5, 17, 0, true},  {4, 1, 1.0, 30, 0, true}};
    constexpr int32_t kFrames = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE("oversampling " + std::to_string(int(c.oversampling)) + " linear phase " +
                     std::to_string(int(c.linearPhase)) + " bands " + std::to_string(c.bands) + " cut at " +
                     std::to_string(c.cutAt) + (c.resend ? " resent" : ""));
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setUpForTransitions(*w, c.oversampling, c.linearPhase);
        configure(*w, 2, 2, 48000.0, false, false);
        CHostBuffers in(2, kFrames, false, false);
        CHostBuffers out(2, kFrames, false, false);
        int64_t time = 0;
        bool resending = false;
        auto runBlock = [&](bool changeBands) {
            if (changeBands)
                w->getHostEvents().add(paramEvent(kFrames / 3, kBands, c.bandNorm));
            if (resending)
                w->getHostEvents().add(paramEvent(8, kBands, c.bandNorm));
            const test::CSystemCallCounts counts = processSignalBlock(*w, in, out, kFrames, time);
            w->deliverHostValues();
            return counts;
        };
        for (int block = 0; block < 24; ++block)
            runBlock(false);
        CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        ASSERT_EQ(split->bands.getCount(), 10);
        ASSERT_FALSE(split->isTransitionRunning());
        // The frequencies of the new count come from the main loop's turn after the block that
        // took the count; until then the layout is made for the bands they allow.
        test::CSystemCallCounts counts;
        counts += runBlock(true);
        for (int block = 0; block < 4 && split->bands.getCount() != c.bands; ++block) {
            if (c.cutAt != 0) {
                CAudioHostEvent cut;
                cut.offset = c.cutAt;
                w->getHostEvents().add(cut);
            }
            counts += runBlock(false);
        }
        ASSERT_TRUE(split->isTransitionRunning());
        ASSERT_EQ(split->bands.getCount(), c.bands);
        if (!fromTheChange)
            counts = test::CSystemCallCounts{};
        resending = c.resend;
        // 165 ms of settling and crossfade are 16 blocks; twice that covers the layout alone too.
        for (int block = 0; block < 32; ++block)
            counts += runBlock(false);
        EXPECT_FALSE(split->isTransitionRunning());
        EXPECT_EQ(split->fadingBands.getCount(), 0);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    }
}

// The new layout runs in step from the block after the one that makes it: nothing comes from the
// system from there on, its first block in step included.
TEST_F(AudioWrapperTest, RaisingTheBandCountWhilePlayingAllocatesOnlyInTheBlockThatMakesTheBands)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    raiseTheBandCountWhilePlaying([this] { return makeInstance(); }, false);
}

// Counted from the block that carries the change, as every transition of the audio thread is:
// the block that takes the count and the one that makes the layout take nothing from the system
// either.
TEST_F(AudioWrapperTest, RaisingTheBandCountWhilePlayingAllocatesNothingFromTheBlockThatCarriesTheChange)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    raiseTheBandCountWhilePlaying([this] { return makeInstance(); }, true);
}

// A band-layout change made while playing, on an instance that has made no such change before,
// costs the audio thread no system call from the block that carries it: no allocation, free,
// mapping or wait, through the settling, the crossfade and the old layout's removal. The main
// loop turns after every block, as a host's does.
TEST_F(AudioWrapperTest, BandLayoutChangesMakeNoSystemCallFromTheBlockThatCarriesThem)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    enum EChange { kAutomation, kEveryBlock };
    struct Case {
        const char* what;
        EChange change;
        double oversampling; // 1X .. 8X: 1 .. 4
        double linearPhase;
        int32_t frames;
        double bandNorm;  // automation's target
        uint32_t cutAt;   // nonzero: an event cuts every block there
        // The main thread does not turn for the first 4 blocks after the change (42 ms, a main
        // loop held up): the old layout plays on until it does.
        bool mainWaits;
    };
    const Case cases[] = {
        {"10 to 30 bands at 1X", kAutomation, 1, 0, 512, 1.0, 0, false},
        {"10 to 3 bands at 1X", kAutomation, 1, 0, 512, 0.0, 0, false},
        {"10 to 30 bands at 8X", kAutomation, 4, 0, 512, 1.0, 0, false},
        {"10 to 3 bands at 8X", kAutomation, 4, 0, 512, 0.0, 0, false},
        {"10 to 30 bands at 1X, linear phase", kAutomation, 1, 1, 512, 1.0, 0, false},
        {"10 to 30 bands at 8X, linear phase", kAutomation, 4, 1, 512, 1.0, 0, false},
        {"10 to 3 bands at 8X, linear phase", kAutomation, 4, 1, 512, 0.0, 0, false},
        {"10 to 30 bands in 64-frame blocks", kAutomation, 1, 0, 64, 1.0, 0, false},
        {"10 to 30 bands, blocks cut at frame 8", kAutomation, 4, 0, 512, 1.0, 8, false},
        {"a new count every block at 1X", kEveryBlock, 1, 0, 512, 0.0, 0, false},
        {"a new count every block at 8X", kEveryBlock, 4, 0, 512, 0.0, 0, false},
        {"10 to 3 bands with no main-thread turn for a while", kAutomation, 1, 0, 512, 0.0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setUpForTransitions(*w, c.oversampling, c.linearPhase);
        configure(*w, 2, 2, 48000.0, false, false);
        CHostBuffers in(2, c.frames, false, false);
        CHostBuffers out(2, c.frames, false, false);
        int64_t time = 0;
        bool mainTurns = true;
        auto runBlock = [&](double bandNorm) {
            if (bandNorm >= 0.0)
                w->getHostEvents().add(paramEvent(uint32_t(c.frames) / 3, kBands, bandNorm));
            if (c.cutAt != 0) {
                CAudioHostEvent cut;
                cut.offset = c.cutAt;
                w->getHostEvents().add(cut);
            }
            const test::CSystemCallCounts counts = processSignalBlock(*w, in, out, c.frames, time);
            if (mainTurns)
                w->deliverHostValues();
            return counts;
        };
        const int32_t blocksPerSecond = 48000 / c.frames;
        for (int block = 0; block < blocksPerSecond / 4; ++block)
            runBlock(-1.0);
        CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        ASSERT_EQ(split->bands.getCount(), 10);

        std::vector<test::CSystemCallCounts> counts;
        if (c.change == kEveryBlock) {
            for (int block = 0; block < 24; ++block)
                counts.push_back(runBlock(double((block * 7) % 28) / 27.0));
        } else {
            mainTurns = !c.mainWaits;
            counts.push_back(runBlock(c.bandNorm));
        }
        if (c.mainWaits) {
            for (int block = 0; block < 4; ++block)
                counts.push_back(runBlock(-1.0));
            EXPECT_EQ(split->bands.getCount(), 10);
            EXPECT_FALSE(split->isTransitionRunning());
            mainTurns = true;
            w->deliverHostValues();
        }
        // A second covers the main loop's turns, the settling and the crossfade.
        for (int block = 0; block < blocksPerSecond; ++block)
            counts.push_back(runBlock(-1.0));
        EXPECT_FALSE(split->isTransitionRunning());
        if (c.change == kAutomation) {
            EXPECT_EQ(split->bands.getCount(), c.bandNorm > 0.5 ? 30 : 3);
        }
        expectNoSystemCallIn(counts, "after the change");
    }
}

// A band count automated while the host gives the main thread no time. In real time the audio
// thread never makes the layout: with the preparation thread held, however many blocks pass, the
// old layout plays on and the audio thread makes no system call, and the change lands in the block
// after the next main-thread call. In an offline render (the host's process mode), whose host may
// call nothing on the main thread until it ends, the block that asks makes the layout as it ends,
// and it is taken two of the host's longest blocks after the change: the render carries the change
// with no main-thread call, and the request is settled, so that a main-thread turn after the
// render makes nothing for it.
TEST_F(AudioWrapperTest, ABandLayoutWaitsForTheMainThreadInRealTimeAndNotInAnOfflineRender)
{
    struct Case {
        const char* what;
        bool offline;
        double oversampling; // 1X .. 8X: 1 .. 4
        double linearPhase;
        double bandNorm;     // automation's target
        int32_t bands;       // the count it asks for (fewer than 10: the frequencies of more bands
                             // come from the main thread)
    };
    const Case cases[] = {
        {"real time, 10 to 3 bands at 1X", false, 1, 0, 0.0, 3},
        {"real time, 10 to 3 bands at 8X, linear phase", false, 4, 1, 0.0, 3},
        {"offline, 10 to 3 bands at 1X", true, 1, 0, 0.0, 3},
        {"offline, 10 to 3 bands at 8X, linear phase", true, 4, 1, 0.0, 3},
    };
    constexpr int32_t kFrames = 512;
    // The block of the change asks, and makes the layout as it ends; it is taken in two of the
    // host's longest blocks after the change, inside the block after next.
    constexpr int32_t kOfflineWaitBlocks = 3;
    const bool counting = test::systemCallCounterAvailable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setUpForTransitions(*w, c.oversampling, c.linearPhase);
        // The host's set-up order: stop, rate, offline flag, start.
        w->stopProcessing();
        w->setOffline(c.offline);
        configure(*w, 2, 2, 48000.0, false, false);
        CHostBuffers in(2, kFrames, false, false);
        CHostBuffers out(2, kFrames, false, false);
        int64_t time = 0;
        auto runBlock = [&](double bandNorm, bool mainTurns) {
            if (bandNorm >= 0.0)
                w->getHostEvents().add(paramEvent(kFrames / 3, kBands, bandNorm));
            const test::CSystemCallCounts counts = processSignalBlock(*w, in, out, kFrames, time);
            if (mainTurns)
                w->deliverHostValues();
            return counts;
        };
        for (int block = 0; block < 24; ++block)
            runBlock(-1.0, true);
        CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        ASSERT_EQ(split->bands.getCount(), 10);
        ASSERT_FALSE(split->isTransitionRunning());

        test::CSystemCallCounts counts = runBlock(c.bandNorm, false);
        if (c.offline) {
            int32_t waited = 1;
            for (; waited < 40 && !split->isTransitionRunning(); ++waited) {
                EXPECT_EQ(split->bands.getCount(), 10) << "block " << waited;
                runBlock(-1.0, false);
            }
            EXPECT_EQ(waited, kOfflineWaitBlocks) << "blocks from the change to the one that makes the layout";
            // Answered by the audio thread itself: nothing more is asked, and the split's update
            // step no longer runs every block to look for the layout.
            EXPECT_EQ(split->askedCount, 0);
        } else {
            // Two seconds of audio without a main-thread call.
            for (int block = 1; block < 188; ++block) {
                counts += runBlock(-1.0, false);
                if (split->isTransitionRunning() || split->bands.getCount() != 10) {
                    ADD_FAILURE() << "the layout changed without the main thread, block " << block;
                    break;
                }
            }
            w->deliverHostValues();
            counts += runBlock(-1.0, false);
            EXPECT_TRUE(split->isTransitionRunning()) << "the block after the main-thread call takes the layout";
        }
        EXPECT_EQ(split->bands.getCount(), c.bands);
        // The settling, the crossfade and the old layout's removal, with the main thread still
        // silent offline and turning after every block in real time.
        for (int block = 0; block < 48; ++block)
            counts += runBlock(-1.0, !c.offline);
        EXPECT_FALSE(split->isTransitionRunning());
        EXPECT_EQ(split->bands.getCount(), c.bands);
        if (c.offline) {
            // The main thread's first turn after the render makes no layout only to have it
            // thrown away.
            w->deliverHostValues();
            EXPECT_EQ(split->layoutRequest->state.load(), int32_t(CMultibandLayoutRequest::kIdle));
            EXPECT_TRUE(split->layoutRequest->built.isEmpty());
        }
        if (counting && !c.offline) {
            EXPECT_EQ(counts.allocations, 0);
            EXPECT_EQ(counts.frees, 0);
            EXPECT_EQ(counts.mutexLocks, 0);
            EXPECT_EQ(counts.systemCalls, 0);
            EXPECT_EQ(counts.waits, 0);
        }
    }
}

// A Bands lane whose host calls the main thread only once between its points (as a host that
// turns no loop calls it at its own calls): each point reaches the count at once, the
// frequencies the band filter computes from it only at that call, by when the lane has moved on.
// The layout that plays never retunes to the frequencies of another count, and none is taken in
// before its own have come: the tone stays at the level it has.
TEST_F(AudioWrapperTest, ABandCountAheadOfItsFrequenciesLeavesTheLayoutTunedToItsOwn)
{
    constexpr int32_t kFrames = 512;
    constexpr int32_t kBlocksPerPoint = 24;
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    setUpForTransitions(*w, 1, 0);
    configure(*w, 2, 2, 48000.0, false, false);
    CHostBuffers in(2, kFrames, false, false);
    CHostBuffers out(2, kFrames, false, false);
    int64_t time = 0;
    // A 200 Hz tone at -12 dBFS; the block's peak.
    auto runBlock = [&](double bandNorm) {
        if (bandNorm >= 0.0)
            w->getHostEvents().add(paramEvent(0, kBands, bandNorm));
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < kFrames; ++i)
                in.set(ch, i, 0.25 * std::sin(2.0 * M_PI * 200.0 * double(time + i) / 48000.0));
        time += kFrames;
        w->process(in.data(), out.data(), kFrames);
        double peak = 0.0;
        for (int32_t i = 0; i < kFrames; ++i)
            peak = std::max(peak, std::fabs(out.get(0, i)));
        return peak;
    };
    // Three bands, settled with the main thread turning after every block.
    double settled = runBlock(0.0);
    for (int block = 0; block < 48; ++block) {
        w->deliverHostValues();
        settled = runBlock(-1.0);
    }
    ASSERT_GT(settled, 0.1);
    for (int point = 0; point < 6; ++point) {
        const double norm = point % 2 == 0 ? 1.0 : 0.0;
        for (int block = 0; block < kBlocksPerPoint; ++block) {
            const double peak = runBlock(block == 0 ? norm : -1.0);
            EXPECT_NEAR(20.0 * std::log10(peak / settled), 0.0, 0.5)
                << "point " << point << " to " << (norm != 0.0 ? 30 : 3) << " bands, block " << block;
            if (HasFailure())
                return;
        }
        w->deliverHostValues();
    }
}

// A band layout the main thread makes comes with what its first run would otherwise do on the
// audio thread, beyond what depends on the stream and the parameters' values: every terminal's
// modules made and prepared (the filters' generator arrays found), and which of the bands'
// parameters the split keeps while it holds. The block that takes the layout in places exactly
// those modules.
TEST_F(AudioWrapperTest, ALayoutMadeOnTheMainThreadComesWithItsModules)
{
    struct Case {
        const char* what;
        double oversampling; // 1X .. 8X: 1 .. 4
        double bandNorm;     // automation's target
    };
    const Case cases[] = {
        {"10 to 3 bands at 1X", 1, 0.0},
        {"10 to 30 bands at 8X", 4, 1.0},
    };
    constexpr int32_t kFrames = 512;
    // The terminals of a process and of its children.
    std::function<void(CAudioProcessBase*, std::vector<CAudioProcessTerminalBase*>&)> terminalsOf =
        [&](CAudioProcessBase* p, std::vector<CAudioProcessTerminalBase*>& out) {
            if (p == nullptr)
                return;
            if (auto* t = dynamic_cast<CAudioProcessTerminalBase*>(p))
                out.push_back(t);
            if (auto* container = dynamic_cast<CAudioProcess*>(p))
                for (CAudioProcessChild* child : container->childList)
                    terminalsOf(child->process, out);
        };
    auto bandTerminals = [&](const CPtrArray<CMultibandBand>& set) {
        std::vector<CAudioProcessTerminalBase*> out;
        for (const CMultibandBand* band : set) {
            for (CAudioProcessBase* p : band->lpProcesses)
                terminalsOf(p, out);
            terminalsOf(band->modProcess, out);
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setSetting(*w, kOversampling, c.oversampling);
        configure(*w, 2, 2, 48000.0, false, false);
        CHostBuffers in(2, kFrames, false, false);
        CHostBuffers out(2, kFrames, false, false);
        int64_t time = 0;
        auto runBlock = [&](double bandNorm) {
            if (bandNorm >= 0.0)
                w->getHostEvents().add(paramEvent(kFrames / 3, kBands, bandNorm));
            processSignalBlock(*w, in, out, kFrames, time);
        };
        for (int block = 0; block < 24; ++block) {
            runBlock(-1.0);
            w->deliverHostValues();
        }
        CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        ASSERT_NE(split->layoutRequest, nullptr);
        CMultibandLayoutRequest& request = *split->layoutRequest;
        // Automation can pass a count on the way, whose layout comes back stale: the layout
        // checked is the last one made before the block that takes one in.
        std::vector<const CAudioModule*> made;
        int32_t filterModules = 0;
        runBlock(c.bandNorm);
        for (int block = 0; block < 12 && !split->isTransitionRunning(); ++block) {
            w->deliverHostValues();
            if (request.state.load() == CMultibandLayoutRequest::kReady) {
                const std::vector<CAudioProcessTerminalBase*> terminals = bandTerminals(request.built);
                ASSERT_FALSE(terminals.empty());
                made.clear();
                filterModules = 0;
                for (CAudioProcessTerminalBase* t : terminals) {
                    EXPECT_TRUE(t->slots.isEmpty());
                    EXPECT_FALSE(t->spareModules.isEmpty()) << "a terminal of the made layout without modules";
                    for (CAudioModule* m : t->spareModules) {
                        made.push_back(m);
                        if (auto* filter = dynamic_cast<CModFilterIIRModule*>(m)) {
                            ++filterModules;
                            EXPECT_EQ(filter->needsInit, 0);
                            EXPECT_NE(filter->genArray, nullptr);
                        }
                    }
                    for (const CAudioParamListenerNode* node : t->paramListeners)
                        EXPECT_NE(node->splitMatch, 0) << "a parameter the split would compare by name when it holds";
                }
                EXPECT_GT(filterModules, 0);
            }
            runBlock(-1.0);
        }
        ASSERT_TRUE(split->isTransitionRunning());
        EXPECT_EQ(split->bands.getCount(), c.bandNorm > 0.5 ? 30 : 3);
        int32_t placed = 0;
        for (CAudioProcessTerminalBase* t : bandTerminals(split->bands)) {
            for (const CModuleSlot* slot : t->slots) {
                EXPECT_NE(std::find(made.begin(), made.end(), slot->currentModule), made.end())
                    << "a module made by the block that took the layout in";
                ++placed;
            }
        }
        EXPECT_GT(placed, 0);
    }
}

// A layout the main thread made is linked into the graph a few bands a block, so that no block
// runs the first update and the first run of the whole layout, and it settles from the block its
// last bands join. The joins thin out as the layout fills up: a block links at most half of the
// bands still waiting (rounded up), so the last ones, which join beside both layouts almost
// whole, come one or two a block. A count change, a restart of processing or the instance's end
// while bands are still joining leaves a whole layout (the address sanitizer build checks that
// the joining bands are freed).
TEST_F(AudioWrapperTest, ALayoutMadeOnTheMainThreadJoinsAFewBandsABlockAndSettlesFromTheLast)
{
    enum class Then { kPlayOn, kNewCount, kRestart, kEnd };
    // The bands linked after each block from the one that takes the layout in, for 30 bands (20
    // for a count of 20) and the bands a block takes at most: the first run of a band (its filter
    // designs placed, its work blocks first touched) costs about as much at any block length, so
    // a block takes one for every 128 frames it runs at the split's rate, one at least and four
    // at most; a block longer than 512 frames runs as sub-blocks of 512, each taking its own.
    const std::vector<int32_t> oneABlock = [] {
        std::vector<int32_t> linked;
        for (int32_t n = 1; n <= 30; ++n)
            linked.push_back(n);
        return linked;
    }();
    const std::vector<int32_t> twoABlock{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 29, 30};
    const std::vector<int32_t> fourABlock{4, 8, 12, 16, 20, 24, 27, 29, 30};
    const std::vector<int32_t> eightABlock{8, 16, 24, 29, 30};
    const std::vector<int32_t> twentyBandsTwoABlock{2, 4, 6, 8, 10, 12, 14, 16, 18, 19, 20};
    struct Case {
        const char* what;
        double oversampling; // 1X .. 8X: 1 .. 4
        int32_t frames;
        const std::vector<int32_t>* linked;
        Then then;
    };
    const Case cases[] = {
        {"10 to 30 bands at 1X", 1, 256, &twoABlock, Then::kPlayOn},
        {"10 to 30 bands at 1X, 64 frames", 1, 64, &oneABlock, Then::kPlayOn},
        {"10 to 30 bands at 1X, 512 frames", 1, 512, &fourABlock, Then::kPlayOn},
        {"10 to 30 bands at 4X, 64 frames", 3, 64, &twoABlock, Then::kPlayOn},
        {"10 to 30 bands at 8X", 4, 256, &fourABlock, Then::kPlayOn},
        {"10 to 30 bands at 8X, 64 frames", 4, 64, &fourABlock, Then::kPlayOn},
        {"10 to 30 bands at 8X, 1024 frames", 4, 1024, &eightABlock, Then::kPlayOn},
        {"a count of 20 while bands join", 1, 256, &twentyBandsTwoABlock, Then::kNewCount},
        {"processing restarted while bands join", 1, 256, &twoABlock, Then::kRestart},
        {"the instance ended while bands join", 4, 256, &fourABlock, Then::kEnd},
    };
    // The count's host values: 3 to 30 bands in equal steps.
    auto bandNorm = [](int32_t bands) { return double(bands - 3) / 27.0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t frames = c.frames;
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setSetting(*w, kOversampling, c.oversampling);
        configure(*w, 2, 2, 48000.0, false, false);
        CCountedBlocks blocks(*w, frames, 0);
        auto runBlock = [&](double norm) {
            if (norm >= 0.0)
                w->getHostEvents().add(paramEvent(0, kBands, norm));
            blocks.run();
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < frames; ++i)
                    ASSERT_TRUE(std::isfinite(blocks.out.get(ch, i)));
        };
        for (int block = 0; block < 24 * 256 / frames; ++block)
            runBlock(-1.0);
        CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        ASSERT_EQ(split->bands.getCount(), 10);
        auto linked = [&] { return int32_t(split->linkedBands().size()); };
        // The change, then the block that takes the layout in.
        runBlock(bandNorm(30));
        for (int block = 0; block < 4 && !split->isTransitionRunning(); ++block)
            runBlock(-1.0);
        ASSERT_TRUE(split->isTransitionRunning());
        ASSERT_EQ(split->bands.getCount(), 30);
        EXPECT_EQ(linked(), (*c.linked)[0]);
        if (c.then == Then::kNewCount) {
            runBlock(bandNorm(20));
            for (int block = 0; block < 8 && split->bands.getCount() != 20; ++block)
                runBlock(-1.0);
            ASSERT_EQ(split->bands.getCount(), 20);
        } else if (c.then == Then::kRestart) {
            w->stopProcessing();
            w->startProcessing();
            EXPECT_FALSE(split->isTransitionRunning());
            EXPECT_EQ(split->bands.getCount(), 30);
            EXPECT_EQ(linked(), 30);
            runBlock(-1.0);
            continue;
        } else if (c.then == Then::kEnd) {
            runBlock(-1.0);
            ASSERT_GT(split->joiningCount, 0);
            continue;
        }
        const int32_t count = split->bands.getCount();
        // One more group a block, each restarting the settle; then the settle from the last.
        const std::vector<int32_t>& expected = *c.linked;
        ASSERT_EQ(expected.back(), count);
        ASSERT_EQ(linked(), expected[0]);
        // The split's frames a block: a block longer than 512 frames runs as sub-blocks.
        const int32_t splitFrames = int32_t(split->frameCount) * ((frames + 511) / 512);
        for (size_t block = 1; block < expected.size(); ++block) {
            runBlock(-1.0);
            ASSERT_EQ(linked(), expected[block]) << "block " << block;
            // The settle counts from the sub-block of the last join.
            EXPECT_GE(split->transitionFrames, int32_t(split->frameCount));
            EXPECT_LE(split->transitionFrames, splitFrames);
        }
        ASSERT_EQ(linked(), count);
        // The old layout's filters before each block, until the block that ends the crossover
        // (a block that holds the whole crossfade, 8X at 1024 frames, ends it in the settle's
        // last block), whose main-thread turn is left out: that turn deletes the bands.
        std::vector<CAudioProcessBase*> oldFilters;
        const CAudioOutLink toDestination = split->outLinks[0];
        CAudioPort* destinationPort = toDestination.target->getPort(toDestination.targetPort);
        auto blockOfTheOldLayout = [&] {
            oldFilters.clear();
            for (const CMultibandBand* band : split->fadingBands)
                for (CAudioProcessBase* lp : band->lpProcesses)
                    if (lp != nullptr)
                        oldFilters.push_back(lp);
            ASSERT_EQ(oldFilters.size(), size_t(split->fadingBands.getCount()));
            ASSERT_EQ(destinationPort->links.getCount(), split->fadingBands.getCount() + count);
            blocks.process();
        };
        int32_t settling = 1;
        while (split->transitionFrames <= split->settleFrames()) {
            ASSERT_NO_FATAL_FAILURE(blockOfTheOldLayout());
            ++settling;
            if (!split->isTransitionRunning())
                break;
            w->deliverHostValues();
        }
        EXPECT_EQ(settling, split->settleFrames() / splitFrames + 1);
        // The sub-block that begins where the crossover ends takes the old layout out of the
        // graph at once: the split feeds none of its filters, the destinations lose its links
        // and the split its band processes; the links among a band's own processes are left to
        // the main thread that deletes it.
        for (int block = 0; block < 256 && split->isTransitionRunning(); ++block)
            ASSERT_NO_FATAL_FAILURE(blockOfTheOldLayout());
        EXPECT_FALSE(split->isTransitionRunning());
        EXPECT_EQ(destinationPort->links.getCount(), count);
        EXPECT_EQ(split->subProcesses.getCount(), count);
        for (const CAudioPort* port : split->ports)
            for (const CAudioForward& f : port->forwards)
                EXPECT_EQ(std::count(oldFilters.begin(), oldFilters.end(), f.target), 0) << "fed after the crossover";
        for (CAudioProcessBase* lp : oldFilters)
            EXPECT_EQ(lp->outLinkCount, 1) << "a band unlinked inside on the audio thread";
        runBlock(-1.0);
        EXPECT_EQ(split->bands.getCount(), count);
        EXPECT_EQ(linked(), count);
    }
}

// A layout that keeps every setting while a new one is made for a count change, and while that
// one joins and crosses over, reads none of the changes that come meanwhile (those that came
// with the count, the split's settings that follow it from the main loop): its processes are
// left nothing to update after each block, rather than going through their update step at every
// block of the hold (a layout of 30 bands has about a hundred of them), the blocks that take the
// new layout's bands in among them. Let go again (the count back before the new layout came), it
// plays on and holds nothing.
TEST_F(AudioWrapperTest, ALayoutHeldForACountChangeLeavesItsProcessesNothingToUpdate)
{
    constexpr int32_t kFrames = 64;
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    configure(*w, 2, 2, 48000.0, false, false);
    CCountedBlocks blocks(*w, kFrames, 0);
    auto bandNorm = [](int32_t bands) { return double(bands - 3) / 27.0; };
    w->getHostEvents().add(paramEvent(0, kBands, bandNorm(30)));
    blocks.run();
    CAudioProcessMB* split = bandSplitOf(*w);
    ASSERT_NE(split, nullptr);
    for (int block = 0; block < 2048 && (split->bands.getCount() != 30 || split->isTransitionRunning()); ++block)
        blocks.run();
    ASSERT_EQ(split->bands.getCount(), 30);
    ASSERT_FALSE(split->isTransitionRunning());
    // The processes of a layout, those inside its band processes too, that would run their update
    // step at the next block; those with timed events pending keep them counting down.
    std::function<void(const CAudioProcessBase*, int32_t&, int32_t&)> tally =
        [&](const CAudioProcessBase* p, int32_t& all, int32_t& marked) {
            if (p == nullptr)
                return;
            ++all;
            if (p->timedEvents == nullptr && (p->paramsChanged != 0 || p->updateRequested != 0))
                ++marked;
            if (const auto* container = dynamic_cast<const CAudioProcess*>(p))
                for (const CAudioProcessChild* child : container->childList)
                    tally(child->process, all, marked);
        };
    auto markedIn = [&](const CPtrArray<CMultibandBand>& set) {
        int32_t all = 0;
        int32_t marked = 0;
        for (const CMultibandBand* band : set) {
            for (const CAudioProcessBase* lp : band->lpProcesses)
                tally(lp, all, marked);
            tally(band->modProcess, all, marked);
        }
        EXPECT_GE(all, 3 * set.getCount());
        return marked;
    };
    // The count and a setting of the bands with it; the main loop does not turn, so the layout
    // waits, held.
    auto change = [&](int32_t bands) {
        w->getHostEvents().add(paramEvent(0, kBands, bandNorm(bands)));
        w->getHostEvents().add(paramEvent(0, kMode, bands == 10 ? 0.6 : 0.0));
        blocks.process();
    };
    change(10);
    ASSERT_EQ(split->askedCount, 10);
    EXPECT_EQ(markedIn(split->bands), 0) << "the block that holds the layout";
    blocks.process();
    EXPECT_EQ(markedIn(split->bands), 0) << "the next block";
    // Back at 30 bands: the request is withdrawn and the layout takes every setting again.
    change(30);
    EXPECT_EQ(split->askedCount, 0);
    EXPECT_FALSE(split->isTransitionRunning());
    for (const CMultibandBand* band : split->bands)
        EXPECT_EQ(band->hold, 0);
    // It plays on until the module crossfades of the mode it took are over.
    for (int block = 0; block < 64; ++block)
        blocks.run();
    // A crossover, the main loop turning after every block.
    change(10);
    for (int block = 0; block < 4 && !split->isTransitionRunning(); ++block)
        blocks.run();
    ASSERT_TRUE(split->isTransitionRunning());
    ASSERT_EQ(split->fadingBands.getCount(), 30);
    ASSERT_GT(split->joiningCount, 0);
    for (int block = 0; block < 1024 && split->isTransitionRunning(); ++block) {
        blocks.process();
        if (split->isTransitionRunning()) {
            ASSERT_EQ(markedIn(split->fadingBands), 0) << "block " << block << " of the crossover";
        }
        w->deliverHostValues();
    }
    EXPECT_FALSE(split->isTransitionRunning());
    EXPECT_EQ(split->bands.getCount(), 10);
}

} // namespace
} // namespace zel
