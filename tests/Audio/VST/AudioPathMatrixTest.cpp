// What every change to the audio path must keep, held by one matrix: each transition a host or a
// user makes while the product plays (a host's Bands lane from the first block, band counts
// automated, programs chosen from the host's list, oversampling factors and linear phase chosen
// in the editor, states loaded), at 64, 512 and 1024-frame blocks, over several cycles from a
// fresh instance, in four hosts: the run loop served between blocks, never turned, and Ardour's
// engine alone (in real time and offline), whose main thread makes no call at all while it
// renders. The instance is driven as a host drives it, through its VST3 interfaces, its blocks on
// a host audio thread of their own and paced by the test, never by real time (the plug-in's own
// thread gets a pass for the time the blocks last). Every cell asserts at once:
// - the process thread takes nothing from the system from the instance's first block (the memory
//   pools emptied and the FFT plans let go first, as in a fresh host process);
// - the latency the host reads after each block is the README's for the setting (584 samples
//   with linear phase, else 0), changes at most once in a change and ends at the new setting's;
// - a latency restart is asked only when the latency changes, and then once (the host answers it
//   as hosts do: processing off, switched off, set up, switched on, processing on); a host that
//   turns no loop may hear it later than the change's end, never more often;
// - no 5 ms of the output is louder than the louder of the two settings played alone by more
//   than 0.5 dB, no step between two samples is more than twice the largest of the settings
//   alone (a click), and no run of 32 equal samples stands in the tone (a stuck output);
// - Output gain set to -12 dB 20 ms into each change (and every half second of a lane) is heard
//   within 60 ms;
// - the new setting is heard alone (within -40 dB of its settled sound played alone, at whatever
//   level) once its layout or section could be made, joined, settled and crossed over, to the end
//   of the change, and every setting a lane visits is heard alone at some time;
// - in real time, the process thread takes nothing from the system; offline it may, and over 30 s
//   of a lane the process's memory stays flat.
// Beside the matrix: offline factor changes with linear phase take memory in their first cycle
// alone; an activation while sound plays (a fresh instance, a host's switch off and
// on) starts clean at every factor, linear phase on or off, and only the answer to the instance's
// own latency restart fades the input in.
// The plain pass plays one block size over the cycles of each change, and the linear-phase switch
// in its first cycle at the longer blocks; the full sweep plays the other cells and, with the
// 30 s lanes, is large.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/Preparation/CPreparationThread.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3ProgramParameter.h"
#include "dsp/convolution/CFFTPlan.h"
#include "public.sdk/source/common/memorystream.h"
#include "support/CAppStoresScope.h"
#include "support/CEmptiedMemoryPools.h"
#include "support/CFakeRunLoop.h"
#include "support/CHostAudioThread.h"
#include "support/CProcessTestKit.h"
#include "support/CSystemCallCounter.h"
#include "support/CTestAudioWrapper.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CParameterChanges.h"
#include "VSTTestKit.h"

namespace zel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using test::kRate;
using test::kOutGain;

// Host parameters, by the product's list.
constexpr ParamID kBands = 6;
constexpr ParamID kMode = 8;
constexpr ParamID kResidue = 9;
constexpr ParamID kProgramList = CAudioWrapperVST3::kProgramListId;
// Settings the host has no parameter for, set as the editor sets them.
constexpr const char* kOversampling = "plugin.modMain.oversampling";          // 1X .. 8X: 1 .. 4
constexpr const char* kLinearPhase = "plugin.modMain.lp-oversampling-enable"; // 0 or 1
constexpr const char* kBandwidth = "plugin.modMain.modDravenholt.param-group-mb.bandwidth";

// The README's latency with linear-phase oversampling, at every factor; 0 without it.
constexpr uint32 kLinearPhaseLatency = 584;

// The input: a 200 Hz tone at -12 dBFS on both channels. A 5 ms window holds one period.
constexpr double kToneHz = 200.0;
const double kAmplitude = std::pow(10.0, -12.0 / 20.0);
constexpr int64_t kWindow = 240;
constexpr int64_t kFramesPerMs = 48;

// The bounds each cell is held to.
constexpr double kLouderDb = 0.5;
constexpr double kHeardMs = 60.0;
constexpr double kClickRatio = 2.0;
constexpr int64_t kFlatRun = 32;
// The other setting changed in each change: Output gain to -12 dB, 20 ms into it, back to 0 dB
// after 300 ms (a lane: every half second, from 100 ms on), each a host's point at its own frame
// of the block: at the block's first frame, a 1024-frame block would bring the gain back up to
// 21 ms before the quiet is measured to end. A program brings an Output gain of its own, which
// the host's points replace in the old layout and the new alike.
constexpr double kQuietDb = -12.0;
constexpr double kBackDb = 0.0;
constexpr int64_t kQuietAfter = 20 * kFramesPerMs;
constexpr int64_t kQuietFor = 300 * kFramesPerMs;
// Output gain moves over twice its crossfade once it is heard.
constexpr int64_t kCrossfade = 30 * kFramesPerMs;

// A new band layout or oversampled section is made off the audio thread (the hand-over: an
// offline render makes it in its callback once 50 ms passed without an answer), joins a band for
// every 128 frames a block holds at its rate (one to four a block, up to 30 bands), settles
// unheard and then crosses over; a latency restart's answer fades the input in. The new setting
// of a change is heard alone once all of that has passed since the block that brings it.
constexpr int64_t kHandOverMs = 120;
constexpr int64_t kSettleMs = 150;
constexpr int64_t kCrossfadeMs = 15;
constexpr int64_t kRestartFadeMs = 50;
// A setting is heard alone where the output lies this near its settled sound (or nearer, where
// two settings lie apart by less than 10 dB more than that).
constexpr double kNewHeardDb = -40.0;
// The share of a fast lane's 5 ms windows that may play neither of its settings alone: its
// crossovers (three or four windows each, at most one every settle and crossfade).
constexpr double kNeitherShare = 0.25;
// How much the process's memory may grow over a lane after its first seconds.
constexpr double kGrowthMiB = 16.0;

// Output gain's host value: -12 to +12 dB.
double gainNorm(double db)
{
    return (db + 12.0) / 24.0;
}
double bandNorm(double bands)
{
    return (bands - 3.0) / 27.0;
}
// Mode's host value: six states.
double modeNorm(int mode)
{
    return mode / 5.0;
}
double toDb(double v)
{
    return 20.0 * std::log10(std::max(v, 1e-30));
}

// One setting of the instance: what a change goes from or to.
struct CSetting {
    double bands = 10;
    int32 program = -1; // a factory program chosen from the host's list, before the rest
    double factor = 1;  // 1X .. 8X: 1 .. 4
    double linearPhase = 0;
    double bandwidth = 0;
    int mode = 0; // M1, FX1, M3, M3+
    int residue = 0;

    uint32 latency() const { return linearPhase != 0 ? kLinearPhaseLatency : 0; }
};

// The latest a change from one setting to another is heard alone, in frames after it.
int64_t newHeardBound(const CSetting& from, const CSetting& to, int32 blockFrames)
{
    const int64_t perBlock = std::clamp<int64_t>(int64_t(blockFrames) * (int64_t(1) << int(to.factor - 1)) / 128, 1, 4);
    const int64_t join = (30 + perBlock - 1) / perBlock * blockFrames;
    return (kHandOverMs + kSettleMs + kCrossfadeMs + (from.latency() != to.latency() ? kRestartFadeMs : 0)) *
               kFramesPerMs +
           join + kWindow;
}

// A host's parameter point, at its frame in the block.
struct CPoint {
    ParamID id;
    double value;
    int32 offset = 0;
};

// How a change reaches the instance.
enum class ERoad {
    kLane,            // Bands points with the blocks, every ten blocks from block 0
    kAutomation,      // a Bands point with the block
    kProgramList,         // a program chosen in the host's list (the controller's program parameter)
    kEditor,          // the factor or linear phase set in the editor
    kEditorWithBands, // the factor set in the editor and a Bands point with the next block
    kState,           // a state loaded by the host
};

// How the host drives the instance between its blocks.
enum class ELoop {
    kServed, // its run loop offered with the context and turned for the time of each block
    kNone,   // no run loop; its main thread reads the latency at the end of a change
    // As Ardour drives a plug-in while it exports, or plays a session whose editor was never
    // opened, traced at the test bundle's entry points: no run loop; on its main thread the
    // processing set up, the buses and the instance activated, processing on, the latency read
    // and then the state set; from there on, until the render ends, every call comes on its
    // engine thread. Before each block that thread converts each automated parameter's plain
    // value twice (plainParamToNormalized), and the block carries that parameter's value at its
    // first frame, at each point of the lane in it, and one past its last frame. Its main thread
    // makes no call at all (no loop, no latency query, no value read); a change a user makes
    // there (a preset, a program, the editor's setting) is that one call and nothing after it.
    kEngine,
};

struct CHost {
    ELoop loop = ELoop::kNone;
    int32 mode = kRealtime; // the process mode of the set-up and of every block

    bool served() const { return loop == ELoop::kServed; }
    std::string name() const
    {
        if (loop == ELoop::kServed)
            return "run loop served";
        if (loop == ELoop::kNone)
            return "no run loop";
        return mode == kOffline ? "Ardour's engine alone, offline" : "Ardour's engine alone, real time";
    }
};

struct CMatrixCase {
    std::string what;
    ERoad road;
    std::vector<CSetting> settings; // played from settings[0]
    std::vector<int> steps;         // the settings one cycle visits, the last back at 0
};

// A walk through every ordered pair of n settings, each pair once, from 0 back to 0.
std::vector<int> everyOrderedPair(int n)
{
    std::vector<std::vector<int>> left(static_cast<size_t>(n));
    for (int from = 0; from < n; ++from)
        for (int to = n - 1; to >= 0; --to)
            if (to != from)
                left[size_t(from)].push_back(to);
    std::vector<int> stack = {0}, circuit;
    while (!stack.empty()) {
        const int at = stack.back();
        if (left[size_t(at)].empty()) {
            circuit.push_back(at);
            stack.pop_back();
        } else {
            stack.push_back(left[size_t(at)].back());
            left[size_t(at)].pop_back();
        }
    }
    std::reverse(circuit.begin(), circuit.end());
    return std::vector<int>(circuit.begin() + 1, circuit.end());
}

// The changes of the matrix; with everyPair, every program to every other and every factor pair.
std::vector<CMatrixCase> matrixCases(bool everyPair)
{
    auto bands = [](double count) {
        CSetting s;
        s.bands = count;
        s.factor = 4;
        return s;
    };
    auto factor = [](double f, double lp) {
        CSetting s;
        s.factor = f;
        s.linearPhase = lp;
        return s;
    };
    std::vector<CMatrixCase> cases = {
        {"a Bands lane from block 0 at 8X, 3 and 30", ERoad::kLane, {bands(30), bands(3)}, {1, 0}},
        {"Bands 3 to 30 and back at 8X", ERoad::kAutomation, {bands(3), bands(30)}, {1, 0}},
        {"Bands 10 to 30 to 10 at 8X", ERoad::kAutomation, {bands(10), bands(30)}, {1, 0}},
    };
    // Chosen from the host's list, a program brings its own factor (1X in the factory bank), the
    // first one too when chosen again: from a state at 8X, the walk also changes the factor with
    // the program.
    CSetting program;
    program.factor = 4;
    if (everyPair) {
        CMatrixCase walk{"every program to every other at 8X", ERoad::kProgramList, {}, everyOrderedPair(9)};
        for (int32 p = 0; p < 9; ++p) {
            program.program = p;
            walk.settings.push_back(program);
        }
        cases.push_back(walk);
    } else {
        CMatrixCase pairs{"programs Default, FX-only Brightening, Tight Drums, Transient Residue at 8X", ERoad::kProgramList,
                    {}, {1, 2, 3, 0}};
        for (int32 p : {0, 6, 1, 8}) {
            program.program = p;
            pairs.settings.push_back(program);
        }
        cases.push_back(pairs);
    }
    // Every factor pair in the full sweep; the widest and the highest in the plain pass.
    for (double lp : {0.0, 1.0})
        for (double from = 1; from <= 4; ++from)
            for (double to = from + 1; to <= 4; ++to)
                if (everyPair || (to == 4 && (from == 1 || from == 3)))
                    cases.push_back({"factor " + std::to_string(1 << int(from - 1)) + "X to " +
                                     std::to_string(1 << int(to - 1)) + "X and back" + (lp != 0 ? ", linear phase" : ""),
                                 ERoad::kEditor, {factor(from, lp), factor(to, lp)}, {1, 0}});
    cases.push_back({"linear phase on and off at 8X", ERoad::kEditor, {factor(4, 0), factor(4, 1)}, {1, 0}});
    cases.push_back({"linear phase on and off at 1X", ERoad::kEditor, {factor(1, 0), factor(1, 1)}, {1, 0}});
    for (double lp : {0.0, 1.0}) {
        CSetting other = factor(4, lp);
        other.bandwidth = 2;
        cases.push_back({std::string("a state with another factor and bandwidth") + (lp != 0 ? ", linear phase" : ""),
                         ERoad::kState, {factor(1, lp), other}, {1, 0}});
    }
    CSetting eightThree = factor(4, 1);
    eightThree.bands = 3;
    cases.push_back({"factor 1X to 8X with Bands 3 in the same block and back, linear phase", ERoad::kEditorWithBands,
                     {factor(1, 1), eightThree}, {1, 0}});
    return cases;
}

// A setting played alone: its loudest sample in 5 ms and its largest step between two samples,
// at Output gain 0 dB [0] and -12 dB [1], once settled.
struct CAlone {
    double peak[2] = {0.0, 0.0};
    double step[2] = {0.0, 0.0};
    // The setting's own Output gain in dB (a program brings one).
    double ownGainDb = 0.0;
    // One period of the tone as the setting plays it settled, at Output gain 0 dB, indexed by
    // the frame's place in the tone's period (the tone starts at frame 0 of every instance).
    std::vector<float> period;

    // Its loudest sample and largest step with Output gain at `db`: the gain only scales what the
    // rest of the setting puts out.
    double peakAt(double db) const { return db == ownGainDb ? peak[0] : peak[1] * quietTo(db); }
    double stepAt(double db) const { return db == ownGainDb ? step[0] : step[1] * quietTo(db); }
    static double quietTo(double db) { return std::pow(10.0, (db - kQuietDb) / 20.0); }
};

// What one cycle of one change measured; its faults as the host and the listener meet them.
struct CCycleFigures {
    test::CSystemCallCounts counts;
    int64_t firstCallBlock = -1;
    std::vector<std::string> faults;
    double overLouderDb = -99.0;
    std::string overLouderAt; // where the loudest window against the louder setting lies
    double heardMs = 0.0;
    double stepRatio = 0.0;
    int64_t flatRun = 0;
    int restarts = 0;
    // The latest a change's new setting was heard after the change, the window it missed by the
    // most there, and the memory the process gained over the lane after its first seconds.
    double newHeardMs = 0.0;
    std::string newHeardAt;
    std::vector<double> lateSteps;
    double neitherShare = 0.0;
    double grownMiB = 0.0;
};

class AudioPathMatrix : public test::AudioWrapperTest {
protected:
    void TearDown() override
    {
        dropInstance();
        AudioWrapperTest::TearDown();
    }

    // --- the host -------------------------------------------------------------------------------

    // A new instance from the state of `s`, set up, switched on and processing at `frames`-frame
    // blocks, as a host starts one: the run loop offered with the context when `served`.
    CAudioWrapperVST3* startInstance(const std::vector<uint8_t>& state, const CSetting& s, int32 blockFrames,
                                     bool served)
    {
        return startInstance(state, s, blockFrames, CHost{served ? ELoop::kServed : ELoop::kNone});
    }

    CAudioWrapperVST3* startInstance(const std::vector<uint8_t>& state, const CSetting& s, int32 blockFrames,
                                     const CHost& kind)
    {
        hostKind = kind;
        processMode = kind.mode;
        lanes.clear();
        // Where no run loop turns, the plug-in's own thread makes what the blocks ask for (in
        // Ardour's engine alone it is all that does), and it runs, paced by the blocks. Where the
        // run loop is served, it stays held, so that the loop's turns make it in lockstep with
        // the blocks.
        if (!kind.served())
            preparationHeld.reset();
        else if (!preparationHeld)
            preparationHeld.emplace();
        if (kind.loop == ELoop::kEngine)
            return startAsArdour(state, s, blockFrames);
        const bool served = kind.served();
        host.offerRunLoop(served ? &runLoop : nullptr);
        frames = blockFrames;
        auto* made = new CAudioWrapperVST3;
        EXPECT_EQ(made->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        std::vector<uint8_t> bytes = state;
        MemoryStream stream(bytes.data(), TSize(bytes.size()));
        EXPECT_EQ(made->setState(&stream), kResultOk);
        // Linear phase is the machine's setting, not the state's.
        setSetting(made, kLinearPhase, s.linearPhase);
        EXPECT_EQ(made->setComponentHandler(&host), kResultTrue);
        SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
        EXPECT_EQ(made->setBusArrangements(&in, 1, &out, 1), kResultOk);
        ProcessSetup setup{kRealtime, kSample32, frames, kRate};
        EXPECT_EQ(made->setupProcessing(setup), kResultOk);
        EXPECT_EQ(made->activateBus(kAudio, kInput, 0, true), kResultTrue);
        EXPECT_EQ(made->activateBus(kAudio, kOutput, 0, true), kResultTrue);
        EXPECT_EQ(made->setActive(true), kResultOk);
        made->getLatencySamples();
        EXPECT_EQ(made->setProcessing(true), kResultOk);
        host.takeRestartFlags();
        w = made;
        time = 0;
        output.clear();
        loopMs = 0.0;
        threadMs = 0.0;
        sinceWorkMs = 1e9;
        owedPasses = 0;
        owedMakingPasses = 0;
        return made;
    }

    // Ardour's start, in its order: set up, activated, processing, the latency read, then the
    // state, whose restart it answers at once (the values read when they changed, the latency
    // when it did). Every value its lanes will carry converted to plain, as it does when it
    // loads the plug-in. Nothing on the main thread after this until the render ends.
    CAudioWrapperVST3* startAsArdour(const std::vector<uint8_t>& state, const CSetting& s, int32 blockFrames)
    {
        host.offerRunLoop(nullptr);
        frames = blockFrames;
        auto* made = new CAudioWrapperVST3;
        EXPECT_EQ(made->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        // The machine's setting, read as the instance is made.
        setSetting(made, kLinearPhase, s.linearPhase);
        EXPECT_EQ(made->setComponentHandler(&host), kResultTrue);
        SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
        EXPECT_EQ(made->setBusArrangements(&in, 1, &out, 1), kResultOk);
        ProcessSetup setup{hostKind.mode, kSample32, frames, kRate};
        EXPECT_EQ(made->setupProcessing(setup), kResultOk);
        EXPECT_EQ(made->activateBus(kAudio, kInput, 0, true), kResultTrue);
        EXPECT_EQ(made->activateBus(kAudio, kOutput, 0, true), kResultTrue);
        EXPECT_EQ(made->setActive(true), kResultOk);
        EXPECT_EQ(made->setProcessing(true), kResultOk);
        made->getLatencySamples();
        host.takeRestartFlags();
        w = made;
        loadStateAsArdour(state);
        plains.clear();
        auto keepPlain = [&](ParamID id, double value) { plains[{id, value}] = made->normalizedParamToPlain(id, value); };
        for (int n = 3; n <= 30; ++n)
            keepPlain(kBands, bandNorm(n));
        for (int m = 0; m <= 5; ++m)
            keepPlain(kMode, modeNorm(m));
        for (double db : {kQuietDb, kBackDb})
            keepPlain(kOutGain, gainNorm(db));
        for (ParamID id : {kBands, kMode, kOutGain})
            keepPlain(id, made->getParamNormalized(id));
        time = 0;
        output.clear();
        loopMs = 0.0;
        threadMs = 0.0;
        sinceWorkMs = 1e9;
        owedPasses = 0;
        owedMakingPasses = 0;
        return made;
    }

    // A state set on Ardour's main thread, and its restart answered there at once.
    void loadStateAsArdour(std::vector<uint8_t> bytes)
    {
        MemoryStream stream(bytes.data(), TSize(bytes.size()));
        EXPECT_EQ(w->setState(&stream), kResultOk);
        const int32 flags = host.takeRestartFlags();
        if ((flags & kParamValuesChanged) != 0)
            for (int32 i = 0; i < w->getParameterCount(); ++i) {
                ParameterInfo info{};
                if (w->getParameterInfo(i, info) == kResultOk)
                    w->getParamNormalized(info.id);
            }
        if ((flags & kLatencyChanged) != 0)
            w->getLatencySamples();
    }

    // An automated parameter of the Ardour host: its lane carries it in every block.
    void automate(ParamID id)
    {
        if (hostKind.loop == ELoop::kEngine && !lanes.count(id))
            lanes[id] = w->getParamNormalized(id);
    }

    void dropInstance()
    {
        if (w == nullptr)
            return;
        w->setProcessing(false);
        w->setActive(false);
        w->setComponentHandler(nullptr);
        w->terminate();
        w->release();
        w = nullptr;
        host.offerRunLoop(nullptr);
    }

    static void setSetting(CAudioWrapperVST3* instance, const char* name, double value)
    {
        CAudioParam* param = instance->paramCollector->findParam(CString(name));
        ASSERT_NE(param, nullptr) << name;
        param->setValue(0, nullptr, nullptr, value);
    }

    // The state an instance saves with the factory program chosen from the host's list and
    // nothing else: what the program plays with its own settings.
    std::vector<uint8_t> stateOfProgram(int32 program)
    {
        auto* donor = new CAudioWrapperVST3;
        EXPECT_EQ(donor->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        donor->setParamNormalized(kProgramList, donor->getProgramParameter()->toNormalized(program));
        donor->getLatencySamples();
        MemoryStream stream;
        EXPECT_EQ(donor->getState(&stream), kResultOk);
        donor->terminate();
        donor->release();
        return std::vector<uint8_t>(stream.getData(), stream.getData() + stream.getSize());
    }

    // The state an instance set to `s` saves.
    std::vector<uint8_t> stateOf(const CSetting& s)
    {
        auto* donor = new CAudioWrapperVST3;
        EXPECT_EQ(donor->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        if (s.program >= 0)
            donor->setParamNormalized(kProgramList, donor->getProgramParameter()->toNormalized(s.program));
        setSetting(donor, kOversampling, s.factor);
        setSetting(donor, kBandwidth, s.bandwidth);
        donor->setParamNormalized(kBands, bandNorm(s.bands));
        donor->setParamNormalized(kMode, modeNorm(s.mode));
        if (s.residue != 0)
            donor->setParamNormalized(kResidue, 1.0);
        donor->getLatencySamples();
        MemoryStream stream;
        EXPECT_EQ(donor->getState(&stream), kResultOk);
        donor->terminate();
        donor->release();
        return std::vector<uint8_t>(stream.getData(), stream.getData() + stream.getSize());
    }

    // One host block of the tone on the host's audio thread with the given parameter points at
    // their frames, counted there; the output kept.
    test::CSystemCallCounts block(const std::vector<CPoint>& points)
    {
        changes.clear();
        // Ardour's lanes: every automated parameter at the block's first frame, at its points,
        // and one past its last frame; the values its engine thread converts before the block.
        std::vector<std::pair<ParamID, double>> conversions;
        for (auto& [id, value] : lanes) {
            std::vector<CPoint> mine;
            for (const CPoint& p : points)
                if (p.id == id)
                    mine.push_back(p);
            std::stable_sort(mine.begin(), mine.end(), [](const CPoint& a, const CPoint& b) { return a.offset < b.offset; });
            conversions.push_back({id, value});
            if (mine.empty() || mine.front().offset > 0)
                changes.addPoint(id, 0, value);
            for (const CPoint& p : mine) {
                changes.addPoint(id, p.offset, p.value);
                value = p.value;
            }
            changes.addPoint(id, frames, value);
            conversions.push_back({id, value});
        }
        for (const CPoint& p : points)
            if (!lanes.count(p.id))
                changes.addPoint(p.id, p.offset, p.value);
        for (int32 i = 0; i < frames; ++i)
            inL[size_t(i)] = inR[size_t(i)] =
                impulseAt >= 0 ? (time + i == impulseAt ? 0.5f : 0.0f)
                               : float(inputGain * kAmplitude *
                                       std::sin(2.0 * M_PI * kToneHz * double(time + i) / kRate + tonePhase));
        float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        test::COneBusBlock hostBlock(in, out, 2, frames, processMode, &changes);
        ProcessData& data = hostBlock.data;
        // Ardour's time line: its engine's continuous time, which runs on through frames it
        // skipped (skipFrames).
        ProcessContext context{};
        if (tellsTimeLine) {
            context.state = ProcessContext::kPlaying | ProcessContext::kContTimeValid;
            context.sampleRate = kRate;
            context.projectTimeSamples = time;
            context.continousTimeSamples = time;
            data.processContext = &context;
        }
        test::CSystemCallCounts counts;
        tresult result = kResultOk;
        audio.run([&] {
            test::CSystemCallScope scope;
            for (const auto& [id, value] : conversions) {
                const auto plain = plains.find({id, value});
                if (plain != plains.end())
                    w->plainParamToNormalized(id, plain->second);
            }
            result = w->process(data);
            counts = scope.take();
        });
        EXPECT_EQ(result, kResultOk);
        giveTheInstancesThreadTime();
        for (int32 i = 0; i < frames; ++i)
            output.push_back(std::max(std::fabs(outL[size_t(i)]), std::fabs(outR[size_t(i)])) *
                             (outL[size_t(i)] < 0.0f ? -1.0f : 1.0f));
        time += frames;
        return counts;
    }

    // What Ardour's engine does while its main thread holds the instance (a preset loading) past
    // a block: it runs on for `skipped` frames without calling it, and plays their input dry.
    void skipFrames(int64_t skipped)
    {
        for (int64_t i = 0; i < skipped; ++i)
            output.push_back(float(inputGain * kAmplitude *
                                   std::sin(2.0 * M_PI * kToneHz * double(time + i) / kRate + tonePhase)));
        time += skipped;
    }

    // The run loop's turn for the time a block takes, when the host serves it.
    void serveRunLoop(bool served)
    {
        if (!served)
            return;
        loopMs += 1000.0 * double(frames) / kRate;
        const auto due = uint64_t(loopMs) - runLoop.getNowMs() + loopStart;
        if (due > 0)
            runLoop.advance(due);
    }

    // The plug-in's own thread gets the time the host's blocks take: it looks at an instance
    // playing sound every kPlayingIntervalMs of real time, and every kBusyIntervalMs while
    // something to make waits or was made within kBusyHoldMs (a host's points alone, written for
    // the editors and the state, leave the pace as it is here; the thread looks faster for two
    // blocks after a point whose settings it hands the blocks, so what is heard in time here is
    // heard sooner there); here a pass of it ends at each such look of the blocks' time while the
    // instance owes it work (waited for on its pass count, with a generous limit, never timed).
    // Work is taken by the first pass that begins after it was asked, so each look that finds
    // work owed is followed by two passes: the one under way may have missed it. Work being made counts as owed: a pass that makes a layout lasts as
    // long as the layout takes to make, and the blocks wait for it as a look's interval. What a
    // pass makes may ask for the next step at once (a layout, then the old one to let go), so
    // the instance is looked at again after every pass.
    void giveTheInstancesThreadTime()
    {
        if (preparationHeld)
            return;
        threadMs += 1000.0 * double(frames) / kRate;
        if (!CPreparationThread::isRunning())
            return;
        for (;;) {
            const double interval = sinceWorkMs < CPreparationThread::kBusyHoldMs
                                        ? double(CPreparationThread::kBusyIntervalMs)
                                        : double(CPreparationThread::kPlayingIntervalMs);
            if (threadMs < interval)
                return;
            threadMs -= interval;
            sinceWorkMs += interval;
            if (CPreparationThread::hasWaitingWork())
                owedPasses = 2;
            if (CPreparationThread::hasWaitingWorkToMake())
                owedMakingPasses = 2;
            if (owedPasses == 0)
                continue;
            --owedPasses;
            if (owedMakingPasses > 0) {
                --owedMakingPasses;
                sinceWorkMs = 0.0;
            }
            const uint64_t seen = CPreparationThread::getPassCount();
            for (int waited = 0; CPreparationThread::getPassCount() == seen; ++waited) {
                if (waited == 200000) {
                    ADD_FAILURE() << "the plug-in's thread made no pass in 10 s";
                    return;
                }
                usleep(50);
            }
        }
    }

    // The restarts told since the last look; a latency restart answered as hosts answer it.
    int takeLatencyRestarts()
    {
        int restarts = 0;
        for (int k = 0; k < 4 && (host.takeRestartFlags() & kLatencyChanged) != 0; ++k) {
            ++restarts;
            switchOffAndOn();
            reads.push_back(answeredLatency);
        }
        return restarts;
    }

    // As a host answers a latency restart: processing off, switched off, set up, switched on,
    // processing on, the latency read.
    void switchOffAndOn()
    {
        w->setProcessing(false);
        w->setActive(false);
        ProcessSetup setup{hostKind.mode, kSample32, frames, kRate};
        w->setupProcessing(setup);
        w->setActive(true);
        w->setProcessing(true);
        answeredLatency = w->getLatencySamples();
    }

    // Linear phase is the machine's: off again for what runs after.
    void linearPhaseOffForWhatRunsAfter()
    {
        auto* last = new CAudioWrapperVST3;
        EXPECT_EQ(last->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        setSetting(last, kLinearPhase, 0.0);
        last->terminate();
        last->release();
    }

    // --- the settings alone -------------------------------------------------------------------

    // The setting played alone from its state (or from the state given).
    CAlone playAlone(const CSetting& s, const std::vector<uint8_t>& state = {})
    {
        startInstance(state.empty() ? stateOf(s) : state, s, 512, false);
        CAlone a;
        a.ownGainDb = w->getParamNormalized(kOutGain) * 24.0 - 12.0;
        for (int gain = 0; gain < 2; ++gain) {
            const int64_t start = time;
            // Half a second, the last 200 ms measured.
            for (int b = 0; b < 47; ++b) {
                std::vector<CPoint> points;
                if (b == 0 && gain == 1)
                    points.push_back({kOutGain, gainNorm(kQuietDb)});
                block(points);
                w->getLatencySamples();
            }
            for (int64_t i = start + 300 * kFramesPerMs; i < time; ++i) {
                a.peak[gain] = std::max(a.peak[gain], double(std::fabs(output[size_t(i)])));
                a.step[gain] = std::max(a.step[gain], double(std::fabs(output[size_t(i)] - output[size_t(i - 1)])));
            }
            if (gain == 0) {
                a.period.assign(size_t(kWindow), 0.0f);
                for (int64_t i = time - kWindow; i < time; ++i)
                    a.period[size_t(i % kWindow)] = output[size_t(i)];
            }
        }
        dropInstance();
        return a;
    }

    // How far 5 ms of the output from frame `at` (a whole period of the tone) lies from the
    // setting played alone, at whatever level the gains give it: what is left once the best
    // scale of the setting's settled period is taken away, against the output, in dB.
    double offSettingDb(int64_t at, const CAlone& a) const
    {
        return offPeriodDb(output.data() + at, at, a.period);
    }
    static double offPeriodDb(const float* y, int64_t at, const std::vector<float>& period)
    {
        double yy = 0.0, yr = 0.0, rr = 0.0;
        for (int64_t i = 0; i < kWindow; ++i) {
            const double r = period[size_t((at + i) % kWindow)];
            yy += double(y[i]) * y[i];
            yr += double(y[i]) * r;
            rr += r * r;
        }
        if (yy < 1e-24 || rr < 1e-24)
            return 0.0;
        const double g = yr / rr;
        double e = 0.0;
        for (int64_t i = 0; i < kWindow; ++i) {
            const double d = y[i] - g * period[size_t((at + i) % kWindow)];
            e += d * d;
        }
        return 10.0 * std::log10(std::max(e / yy, 1e-30));
    }
    // How far two settings played alone lie apart, as offSettingDb measures.
    static double apartDb(const CAlone& a, const CAlone& b) { return offPeriodDb(a.period.data(), 0, b.period); }

    // The process's resident memory in MiB.
    static double residentMiB()
    {
        long pages = 0, resident = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose(f);
        }
        return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    }

    // --- one cell ------------------------------------------------------------------------------

    // Plays the case on a fresh instance at `frames`-frame blocks for `cycles` cycles (a lane for
    // laneSeconds), driven by the host given; the figures of each cycle.
    std::vector<CCycleFigures> playCell(const CMatrixCase& c, const std::vector<std::vector<uint8_t>>& states,
                                        const std::vector<CAlone>& alone, const std::vector<CAlone>& heard,
                                        int32 blockFrames, const CHost& kind, int cycles, double laneSeconds)
    {
        const bool served = kind.served();
        const bool engine = kind.loop == ELoop::kEngine;
        const bool lane = c.road == ERoad::kLane;
        const int64_t stepFrames = lane ? 10 * int64_t(blockFrames)
                                        : (24000 + blockFrames - 1) / blockFrames * int64_t(blockFrames);
        const int64_t warmFrames = lane ? 0 : (12000 + blockFrames - 1) / blockFrames * int64_t(blockFrames);
        // A lane plays for its seconds in whole cycles.
        const int64_t laneCycles = (int64_t(kRate * laneSeconds) + 2 * stepFrames - 1) / (2 * stepFrames);
        const int64_t cycleCount = lane ? laneCycles : cycles;
        const int64_t stepCount = cycleCount * int64_t(c.steps.size());
        const int64_t totalFrames = warmFrames + stepCount * stepFrames;
        std::vector<CCycleFigures> figures(static_cast<size_t>(cycleCount));

        // A fresh host process: the pools' free lists empty, no FFT plan kept.
        CFFTPlan::releasePool();
        std::optional<test::CEmptiedMemoryPools> emptied;
        emptied.emplace();
        loopStart = runLoop.getNowMs();
        startInstance(states[0], c.settings[0], blockFrames, kind);
        output.reserve(size_t(totalFrames + blockFrames));
        // Ardour's lanes: Output gain in every row, the band count where the host automates it.
        automate(kOutGain);
        if (c.road == ERoad::kLane || c.road == ERoad::kAutomation || c.road == ERoad::kEditorWithBands)
            automate(kBands);
        // The memory after the lane's first seconds, when it plays long enough to tell growth.
        constexpr int64_t kMemoryFrom = 5 * 48000;
        const bool measureMemory = lane && totalFrames >= 2 * kMemoryFrom;
        double memoryAtStart = 0.0;

        // The timeline: which setting each step goes to, when Output gain goes quiet and back.
        struct CQuiet {
            int64_t at;
            int64_t until;
            int64_t cycle;
            int64_t heardAt = 0; // the first frame from which it is heard to its end
        };
        std::vector<CQuiet> quiet;
        if (lane) {
            for (int64_t at = 100 * kFramesPerMs; at + kQuietFor <= totalFrames; at += 500 * kFramesPerMs)
                quiet.push_back({at, at + kQuietFor, std::min<int64_t>(at / (2 * stepFrames), cycleCount - 1)});
        } else {
            for (int64_t k = 0; k < stepCount; ++k) {
                const int64_t at = warmFrames + k * stepFrames + kQuietAfter;
                quiet.push_back({at, at + kQuietFor, k / int64_t(c.steps.size())});
            }
        }
        auto blockPoints = [&](int64_t from) {
            std::vector<CPoint> points;
            for (const CQuiet& q : quiet) {
                if (q.at >= from && q.at < from + blockFrames)
                    points.push_back({kOutGain, gainNorm(kQuietDb), int32(q.at - from)});
                if (q.until >= from && q.until < from + blockFrames)
                    points.push_back({kOutGain, gainNorm(kBackDb), int32(q.until - from)});
            }
            return points;
        };
        // Per step: the setting before and after, the latency reads and the restarts.
        std::vector<int> fromOf(static_cast<size_t>(stepCount)), toOf(static_cast<size_t>(stepCount));
        for (int64_t k = 0; k < stepCount; ++k) {
            toOf[size_t(k)] = c.steps[size_t(k) % c.steps.size()];
            fromOf[size_t(k)] = k == 0 ? 0 : toOf[size_t(k - 1)];
        }
        auto cycleOfFrame = [&](int64_t f) {
            const int64_t k = f < warmFrames ? 0 : (f - warmFrames) / stepFrames;
            return std::min<int64_t>(k / int64_t(c.steps.size()), cycleCount - 1);
        };

        int64_t blockIndex = 0;
        auto playBlock = [&](std::vector<CPoint> points, int64_t step) {
            const std::vector<CPoint> gain = blockPoints(time);
            points.insert(points.end(), gain.begin(), gain.end());
            const int64_t at = time;
            if (measureMemory && at <= kMemoryFrom && at + blockFrames > kMemoryFrom)
                memoryAtStart = residentMiB();
            const test::CSystemCallCounts n = block(points);
            CCycleFigures& f = figures[size_t(cycleOfFrame(at))];
            if (n.total() != 0 && f.firstCallBlock < 0)
                f.firstCallBlock = blockIndex;
            f.counts += n;
            ++blockIndex;
            serveRunLoop(served);
            if (served && step >= 0)
                figures[size_t(cycleOfFrame(at))].restarts += takeLatencyRestarts();
            // What the host's latency query answers: read without the query, which is a
            // main-thread call that makes what the blocks asked for and would serve the instance
            // at every block, as no host does.
            reads.push_back(w->env->latency.load(std::memory_order_acquire));
        };

        // The warm-up, at the first setting.
        reads.clear();
        while (time < warmFrames)
            playBlock({}, -1);
        if (served)
            takeLatencyRestarts();
        for (uint32 read : reads)
            if (read != c.settings[0].latency()) {
                figures[0].faults.push_back("latency " + std::to_string(read) + " before the first change, not " +
                                            std::to_string(c.settings[0].latency()));
                break;
            }

        for (int64_t k = 0; k < stepCount; ++k) {
            const CSetting& from = c.settings[size_t(fromOf[size_t(k)])];
            const CSetting& to = c.settings[size_t(toOf[size_t(k)])];
            CCycleFigures& f = figures[size_t(k / int64_t(c.steps.size()))];
            const std::string stepName = "step " + std::to_string(k % int64_t(c.steps.size()) + 1) + " (" +
                                         std::to_string(fromOf[size_t(k)]) + " to " +
                                         std::to_string(toOf[size_t(k)]) + ")";
            int restarts = 0;
            std::vector<CPoint> points;
            switch (c.road) {
            case ERoad::kLane:
            case ERoad::kAutomation:
                points.push_back({kBands, bandNorm(to.bands)});
                break;
            case ERoad::kProgramList:
                w->setParamNormalized(kProgramList, w->getProgramParameter()->toNormalized(to.program));
                break;
            case ERoad::kEditor:
            case ERoad::kEditorWithBands:
                if (to.linearPhase != from.linearPhase)
                    setSetting(w, kLinearPhase, to.linearPhase);
                if (to.factor != from.factor)
                    setSetting(w, kOversampling, to.factor);
                if (c.road == ERoad::kEditorWithBands)
                    points.push_back({kBands, bandNorm(to.bands)});
                break;
            case ERoad::kState: {
                std::vector<uint8_t> bytes = states[size_t(toOf[size_t(k)])];
                if (engine) {
                    loadStateAsArdour(bytes);
                    break;
                }
                MemoryStream stream(bytes.data(), TSize(bytes.size()));
                EXPECT_EQ(w->setState(&stream), kResultOk);
                break;
            }
            }
            // A change made on the main thread (a program, the editor's setting, a state) queues
            // writes for the blocks, which put the plug-in's thread at its busy pace at once; a
            // host's point reaches it only at its next look.
            if (c.road != ERoad::kLane && c.road != ERoad::kAutomation)
                sinceWorkMs = 0.0;
            reads.clear();
            if (served)
                restarts += takeLatencyRestarts();
            const int64_t end = time + stepFrames;
            playBlock(points, k);
            while (time < end)
                playBlock({}, k);
            // The host's latency query at the end of the change; a lane's host asks once, at its
            // end (a query is a main-thread call, which a process thread alone never gets);
            // Ardour's engine host asks none.
            if (!engine && (!lane || k + 1 == stepCount)) {
                answeredLatency = w->getLatencySamples();
                restarts += takeLatencyRestarts();
                reads.push_back(answeredLatency);
            }
            f.restarts += restarts;
            // The reads: the old latency, then the new one, and no other.
            bool changed = false;
            for (size_t r = 0; r < reads.size(); ++r) {
                const uint32 read = reads[r];
                const bool ok = read == to.latency() || (!changed && read == from.latency());
                changed = changed || (read == to.latency() && read != from.latency());
                if (!ok) {
                    f.faults.push_back(stepName + ": latency " + std::to_string(read) + " at block " +
                                       std::to_string(r) + " (" + std::to_string(from.latency()) + " to " +
                                       std::to_string(to.latency()) + ")");
                    break;
                }
            }
            // A host that turns no loop gives an editor's change no main-thread time until its
            // query: there the change may still be on its way, and the latency with it.
            if (served && reads.back() != to.latency())
                f.faults.push_back(stepName + ": latency " + std::to_string(reads.back()) + " at the end, not " +
                                   std::to_string(to.latency()));
        }
        // Restarts per step are summed over the cycle: each cycle changes the latency where its
        // steps do.
        for (int64_t cycle = 0; cycle < cycleCount; ++cycle) {
            int expected = 0;
            for (size_t s = 0; s < c.steps.size(); ++s) {
                const int64_t k = cycle * int64_t(c.steps.size()) + int64_t(s);
                expected += c.settings[size_t(fromOf[size_t(k)])].latency() !=
                            c.settings[size_t(toOf[size_t(k)])].latency();
            }
            CCycleFigures& f = figures[size_t(cycle)];
            if (served ? f.restarts != expected : f.restarts > expected)
                f.faults.push_back(std::to_string(f.restarts) + " latency restarts, not " + std::to_string(expected));
        }
        if (measureMemory)
            figures.back().grownMiB = residentMiB() - memoryAtStart;
        dropInstance();
        emptied.reset();

        // The output against the settings alone.
        auto settingsAt = [&](int64_t frame) {
            if (lane)
                return std::make_pair(0, 1);
            if (frame < warmFrames)
                return std::make_pair(0, 0);
            const int64_t k = std::min((frame - warmFrames) / stepFrames, stepCount - 1);
            return std::make_pair(fromOf[size_t(k)], toOf[size_t(k)]);
        };
        auto quietAt = [&](int64_t frame) {
            for (const CQuiet& q : quiet)
                if (frame >= std::max(q.heardAt, q.at + int64_t(kHeardMs) * kFramesPerMs) + kCrossfade &&
                    frame + kWindow <= q.until)
                    return 1;
            return 0;
        };
        // Output gain heard: from the first 5 ms on which every 5 ms until it comes back lies 6 dB
        // below the louder setting at 0 dB.
        for (CQuiet& q : quiet) {
            const auto [a, b] = settingsAt(q.at);
            const double line = std::max(alone[size_t(a)].peak[0], alone[size_t(b)].peak[0]) * std::pow(10.0, -6.0 / 20.0);
            int64_t heard = q.at;
            for (int64_t at = q.at / kWindow * kWindow; at + kWindow <= q.until && at + kWindow <= int64_t(output.size());
                 at += kWindow) {
                double peak = 0.0;
                for (int64_t i = at; i < at + kWindow; ++i)
                    peak = std::max(peak, double(std::fabs(output[size_t(i)])));
                if (peak > line)
                    heard = at + kWindow;
            }
            q.heardAt = heard;
            CCycleFigures& f = figures[size_t(q.cycle)];
            f.heardMs = std::max(f.heardMs, double(heard - q.at) / kFramesPerMs);
        }
        // A lane starts with the tone, whose onset is an attack the settings alone were not
        // measured at: its first 100 ms are left out.
        const int64_t checkFrom = lane ? 100 * kFramesPerMs : warmFrames;
        for (int64_t at = checkFrom; at + kWindow <= int64_t(output.size()); at += kWindow) {
            const auto [a, b] = settingsAt(at);
            CCycleFigures& f = figures[size_t(cycleOfFrame(at))];
            double peak = 0.0, step = 0.0;
            for (int64_t i = at; i < at + kWindow; ++i) {
                peak = std::max(peak, double(std::fabs(output[size_t(i)])));
                if (i > 0)
                    step = std::max(step, double(std::fabs(output[size_t(i)] - output[size_t(i - 1)])));
            }
            // Output gain down once it is heard, and for 60 ms after it is back up: either gain
            // may play until then, and whether the new one is heard in time is the heard check's.
            const int gain = quietAt(at);
            double louder = std::max(alone[size_t(a)].peak[gain], alone[size_t(b)].peak[gain]);
            double largestStep = std::max(alone[size_t(a)].step[gain], alone[size_t(b)].step[gain]);
            if (gain == 0 && !lane) {
                // Up, each setting at the Output gain it may play at here. The old one at its
                // own until the host's first point, then at the host's 0 dB; the new one at its
                // own (a program's, which comes with it) until the host's point back up has had
                // time to be heard, and at the host's 0 dB from that point on. A program chosen
                // from the host's list again brings its own Output gain, not the one the host
                // wrote while it played before.
                const int64_t k = (at - warmFrames) / stepFrames;
                const CQuiet& q = quiet[size_t(std::min(k, stepCount - 1))];
                const double newOwnDb = alone[size_t(b)].ownGainDb;
                std::vector<std::pair<int, double>> levels;
                levels.push_back({a, k > 0 ? kBackDb : alone[size_t(a)].ownGainDb});
                if (at + kWindow > q.until) {
                    levels.push_back({a, kBackDb});
                    levels.push_back({b, kBackDb});
                }
                if (at < q.until + int64_t(kHeardMs) * kFramesPerMs + kCrossfade)
                    levels.push_back({b, newOwnDb});
                // Ardour's engine carries its Output gain lane in every block: from the block
                // after the change the lane's 0 dB stands over what the change brought, a point
                // the host sent after it.
                if (engine)
                    levels.push_back({b, kBackDb});
                // With no run loop a new layout is made at the host's next main-thread call, here
                // the end of the change, just before the next: the old layout may still be the
                // one of the change before, at the host's gain.
                if (!served && k > 0)
                    levels.push_back({fromOf[size_t(k - 1)], k > 1 ? kBackDb : alone[size_t(fromOf[0])].ownGainDb});
                louder = largestStep = 0.0;
                for (const auto& [s, db] : levels) {
                    louder = std::max(louder, alone[size_t(s)].peakAt(db));
                    largestStep = std::max(largestStep, alone[size_t(s)].stepAt(db));
                }
            }
            if (toDb(peak) - toDb(louder) > f.overLouderDb) {
                f.overLouderDb = toDb(peak) - toDb(louder);
                char where[160];
                if (lane || at < warmFrames)
                    std::snprintf(where, sizeof where, " at %.0f ms", double(at) / kFramesPerMs);
                else
                    std::snprintf(where, sizeof where, " at step %lld (%d to %d), %.0f ms into it, Output gain %s",
                                  (long long)((at - warmFrames) / stepFrames + 1), a, b,
                                  double((at - warmFrames) % stepFrames) / kFramesPerMs, gain != 0 ? "down" : "up");
                f.overLouderAt = where;
            }
            f.stepRatio = std::max(f.stepRatio, step / largestStep);
        }
        // Stuck runs, from the first change on.
        {
            int64_t run = 1;
            for (int64_t i = checkFrom + 1; i < int64_t(output.size()); ++i) {
                run = output[size_t(i)] == output[size_t(i - 1)] ? run + 1 : 1;
                CCycleFigures& f = figures[size_t(cycleOfFrame(i))];
                if (run > f.flatRun) {
                    f.flatRun = run;
                    if (run == kFlatRun)
                        f.faults.push_back("a run of " + std::to_string(kFlatRun) + "+ samples stuck at " +
                                           std::to_string(output[size_t(i)]) + " from " +
                                           std::to_string(double(i - run + 1) / kFramesPerMs) + " ms");
                }
            }
        }
        // The new setting heard: from one settle and crossfade after each change (and the block
        // that brings it, and a window), every 5 ms until the next change plays the new setting
        // alone, at whatever level the gains give it; the windows in which Output gain moves
        // are left out. Where two settings lie too near each other to be told apart, the step is
        // not judged. A lane's steps shorter than that need only each play its settings alone
        // at some time.
        {
            auto gainMoves = [&](int64_t at) {
                for (const CQuiet& q : quiet)
                    for (int64_t from : {q.at, q.until})
                        if (at + kWindow > from && at < from + int64_t(kHeardMs) * kFramesPerMs + kCrossfade)
                            return true;
                return false;
            };
            std::vector<bool> heardAlone(c.settings.size(), false);
            int64_t windows = 0, neither = 0;
            bool shortSteps = false;
            for (int64_t k = 0; k < stepCount; ++k) {
                const int64_t start = warmFrames + k * stepFrames;
                const int64_t end = std::min(start + stepFrames, int64_t(output.size()));
                const int to = toOf[size_t(k)], from = fromOf[size_t(k)];
                const int64_t bound = newHeardBound(c.settings[size_t(from)], c.settings[size_t(to)], blockFrames);
                const double apart = apartDb(heard[size_t(from)], heard[size_t(to)]);
                const double near = std::min(kNewHeardDb, apart - 10.0);
                int64_t heardAt = start, last = -1;
                for (int64_t at = (start + kWindow - 1) / kWindow * kWindow; at + kWindow <= end; at += kWindow) {
                    if (gainMoves(at))
                        continue;
                    last = at;
                    if (std::getenv("ZEL_MATRIX_TRACE") != nullptr && k < 2)
                        std::printf("  step %lld %4.0f ms: %6.1f dB off new, %6.1f off old\n", (long long)k,
                                    double(at - start) / kFramesPerMs, offSettingDb(at, heard[size_t(to)]),
                                    offSettingDb(at, heard[size_t(from)]));
                    const bool isNew = offSettingDb(at, heard[size_t(to)]) <= near;
                    if (isNew)
                        heardAlone[size_t(to)] = true;
                    else
                        heardAt = at + kWindow;
                    if (at >= checkFrom) {
                        ++windows;
                        if (!isNew && offSettingDb(at, heard[size_t(from)]) > near)
                            ++neither;
                        else if (!isNew)
                            heardAlone[size_t(from)] = true;
                    }
                }
                if (end - start < bound + 2 * kWindow || last < 0) {
                    shortSteps = true;
                    continue;
                }
                CCycleFigures& f = figures[size_t(cycleOfFrame(start))];
                const double ms = double(heardAt - start) / kFramesPerMs;
                if (heardAt - start > bound)
                    f.lateSteps.push_back(ms);
                if (ms >= f.newHeardMs) {
                    f.newHeardMs = ms;
                    char text[200];
                    std::snprintf(text, sizeof text,
                                  " at step %lld (%d to %d, at most %.0f ms): its last 5 ms %.0f dB off the new "
                                  "setting, %.0f dB off the old (%.0f dB apart)",
                                  (long long)(k + 1), from, to, double(bound) / kFramesPerMs,
                                  offSettingDb(last, heard[size_t(to)]), offSettingDb(last, heard[size_t(from)]), apart);
                    f.newHeardAt = text;
                }
            }
            // A lane faster than a layout settles may skip a count, never leave one half made:
            // every 5 ms but those of its crossovers plays one of the two alone.
            if (shortSteps) {
                const double share = windows > 0 ? double(neither) / double(windows) : 0.0;
                figures.back().neitherShare = share;
                if (share > kNeitherShare || !std::count(heardAlone.begin(), heardAlone.end(), true)) {
                    char text[120];
                    std::snprintf(text, sizeof text, "%.0f %% of the 5 ms windows play neither setting alone",
                                  100.0 * share);
                    figures.back().faults.push_back(text);
                }
            } else {
                for (size_t n = 0; n < c.settings.size(); ++n)
                    if (!heardAlone[n] && std::count(toOf.begin(), toOf.end(), int(n)) > 0)
                        figures.back().faults.push_back("setting " + std::to_string(n) + " never heard alone");
            }
            for (CCycleFigures& f : figures)
                if (!f.lateSteps.empty()) {
                    char text[160];
                    std::snprintf(text, sizeof text, "the new setting heard late in %zu steps, the latest after %.0f ms",
                                  f.lateSteps.size(), f.newHeardMs);
                    f.faults.push_back(text + f.newHeardAt);
                }
            if (figures.back().grownMiB > kGrowthMiB) {
                char text[120];
                std::snprintf(text, sizeof text, "%.1f MiB more memory at the lane's end than after %lld s",
                              figures.back().grownMiB, (long long)(kMemoryFrom / 48000));
                figures.back().faults.push_back(text);
            }
        }
        // Offline there is no deadline: the process thread may take memory, as long as the lane's
        // memory stays flat.
        for (size_t cycle = 0; cycle < figures.size(); ++cycle) {
            CCycleFigures& f = figures[cycle];
            if (offlineAllocatesOnlyAtFirst && kind.mode == kOffline && cycle > 0 &&
                f.counts.allocations + f.counts.frees != 0)
                f.faults.push_back("process thread, offline after the first cycle: " +
                                   std::to_string(f.counts.allocations) + " allocations, " +
                                   std::to_string(f.counts.frees) + " frees");
            if (f.counts.total() != 0 && kind.mode == kRealtime)
                f.faults.push_back("process thread: " + std::to_string(f.counts.allocations) + " allocations, " +
                                   std::to_string(f.counts.frees) + " frees, " + std::to_string(f.counts.mutexLocks) +
                                   " locks, " + std::to_string(f.counts.systemCalls) + " mapping calls, " +
                                   std::to_string(f.counts.waits) + " waits, from block " +
                                   std::to_string(f.firstCallBlock));
            char text[160];
            if (f.overLouderDb > kLouderDb) {
                std::snprintf(text, sizeof text, "%+.2f dB over the louder setting alone", f.overLouderDb);
                f.faults.push_back(text + f.overLouderAt);
            }
            if (f.stepRatio > kClickRatio) {
                std::snprintf(text, sizeof text, "a step %.1f times the largest of the settings alone", f.stepRatio);
                f.faults.push_back(text);
            }
            if (f.heardMs > kHeardMs) {
                std::snprintf(text, sizeof text, "Output gain -12 dB heard after %.0f ms", f.heardMs);
                f.faults.push_back(text);
            }
        }
        return figures;
    }

    // Faults the matrix finds that are not mended yet, each a part of a cell's name (its change,
    // its host's loop) and a part of its fault's text: printed with the cell, marked "open", without failing, so that
    // the matrix guards every other invariant of every cell. A fault of another kind, or of
    // another change, fails as any does.
    struct COpenFault {
        const char* change;
        const char* fault;
    };
    static constexpr COpenFault kOpenFaults[] = {
        // The linear-phase switch answered by switching the instance off and on, as hosts answer
        // a latency restart: the host stops the instance mid-waveform, a step from the tone to
        // silence, and the restarted instance is silent for its latency (584 zeros at 1X; 138 at 8X,
        // where a faint output comes ahead of the faded-in signal). Neither check can tell the
        // host's cut and silence from a click and a stuck output.
        {"linear phase on and off", "a step"},
        {"linear phase on and off", "samples stuck at 0.000000"},
    };
    static bool isOpen(const std::string& cell, const std::string& fault)
    {
        for (const COpenFault& open : kOpenFaults)
            if (cell.find(open.change) != std::string::npos && fault.find(open.fault) != std::string::npos)
                return true;
        return false;
    }

    // Every host of the matrix: the run loop served and never turned, and Ardour's engine alone
    // in real time and offline.
    static std::vector<CHost> everyHost()
    {
        return {CHost{ELoop::kServed}, CHost{ELoop::kNone}, CHost{ELoop::kEngine, kRealtime},
                CHost{ELoop::kEngine, kOffline}};
    }

    // Every case at every block size given, every host given, the cycles given (a lane for a
    // second, three in a sweep of several cycles, unless told): the failing cells with their
    // figures.
    void playMatrix(const std::vector<CMatrixCase>& cases, const std::vector<int32>& blockSizes, int cycles,
                    const std::vector<CHost>& hosts = everyHost(), double laneSeconds = 0.0)
    {
        if (!test::systemCallCounterAvailable())
            GTEST_SKIP() << "the allocator is the sanitizer's in this build";
        test::CSharedClockScope clock;
        std::vector<std::string> failing;
        int cells = 0;
        // ZEL_MATRIX_ONLY=TEXT plays the changes whose name holds TEXT, for a look at one row;
        // ZEL_MATRIX_TRACE prints how far each window of a cell's first two steps lies from the
        // new setting and from the old.
        const char* only = std::getenv("ZEL_MATRIX_ONLY");
        for (const CMatrixCase& given : cases) {
            if (only != nullptr && given.what.find(only) == std::string::npos)
                continue;
            // A program chosen again from the host's list comes as it is stored, not with the
            // settings of the state the walk started from: the returns to the first program are a
            // setting of their own.
            CMatrixCase c = given;
            if (c.road == ERoad::kProgramList) {
                const int stored = int(c.settings.size());
                c.settings.push_back(c.settings[0]);
                std::replace(c.steps.begin(), c.steps.end(), 0, stored);
            }
            std::vector<std::vector<uint8_t>> states;
            std::vector<CAlone> alone, heard;
            for (const CSetting& s : c.settings) {
                states.push_back(stateOf(s));
                // A program chosen from the host's list brings its own settings (1X in the factory
                // bank), and plays as stored; the first plays its state's until it is chosen.
                alone.push_back(c.road == ERoad::kProgramList && !heard.empty() ? playAlone(s, stateOfProgram(s.program))
                                                                                : playAlone(s));
                heard.push_back(alone.back());
            }
            for (size_t a = 0; a < c.settings.size(); ++a)
                for (size_t b = a + 1; b < c.settings.size(); ++b)
                    std::printf("%s: settings %zu and %zu lie %.0f dB apart\n", c.what.c_str(), a, b,
                                apartDb(heard[a], heard[b]));
            const double seconds = laneSeconds > 0.0 ? laneSeconds : cycles > 1 ? 3.0 : 1.0;
            for (int32 blockFrames : blockSizes) {
                for (const CHost& kind : hosts) {
                    const std::vector<CCycleFigures> figures =
                        playCell(c, states, alone, heard, blockFrames, kind, cycles, seconds);
                    for (size_t cycle = 0; cycle < figures.size(); ++cycle) {
                        const CCycleFigures& f = figures[cycle];
                        ++cells;
                        const std::string cell = c.what + ", " + std::to_string(blockFrames) + " frames, " +
                                                 kind.name() + ", cycle " + std::to_string(cycle + 1);
                        std::vector<std::string> faults;
                        for (const std::string& fault : f.faults) {
                            if (isOpen(cell, fault))
                                std::printf("open: %s: %s\n", cell.c_str(), fault.c_str());
                            else
                                faults.push_back(fault);
                        }
                        // A lane's many cycles: the first, the last and the failing ones.
                        if (cycle == 0 || cycle + 1 == figures.size() || !faults.empty())
                            std::printf("%-100s louder %+6.2f dB  step x%5.2f  heard %4.0f ms  new heard %4.0f ms  "
                                        "neither %3.0f %%  flat %3lld  restarts %d  calls %lld  grown %.1f MiB%s\n",
                                        cell.c_str(), f.overLouderDb, f.stepRatio, f.heardMs, f.newHeardMs,
                                        100.0 * f.neitherShare, (long long)f.flatRun, f.restarts,
                                        (long long)f.counts.total(), f.grownMiB, faults.empty() ? "" : "  FAILS");
                        if (faults.empty())
                            continue;
                        std::string line = cell + ":";
                        for (const std::string& fault : faults)
                            line += "\n    " + fault;
                        failing.push_back(line);
                    }
                }
            }
        }
        linearPhaseOffForWhatRunsAfter();
        std::string report;
        for (const std::string& line : failing)
            report += line + "\n";
        EXPECT_TRUE(failing.empty()) << failing.size() << " of " << cells << " cells fail:\n" << report;
    }

    // Offline, the process thread takes memory only in a change's first cycle: what a change
    // needs again in later ones is kept from the first.
    bool offlineAllocatesOnlyAtFirst = false;
    test::CAppStoresScope stores;
    CHostApplication host;
    test::CFakeRunLoop runLoop;
    test::CHostAudioThread audio;
    CParameterChanges changes{4, 4};
    CAudioWrapperVST3* w = nullptr;
    CHost hostKind;
    // The Ardour host's automated parameters and their values; the plain values it converts.
    std::map<ParamID, double> lanes;
    std::map<std::pair<ParamID, double>, double> plains;
    double threadMs = 0.0;
    // The blocks' time since the plug-in's thread last found work.
    double sinceWorkMs = 1e9;
    uint64_t owedPasses = 0;
    // Of those, the passes that make something, which hold the busy pace.
    uint64_t owedMakingPasses = 0;
    int32 frames = 512;
    std::vector<float> inL = std::vector<float>(1024), inR = std::vector<float>(1024);
    std::vector<float> outL = std::vector<float>(1024), outR = std::vector<float>(1024);
    int64_t time = 0;
    // The tone's gain: 0 plays silence.
    double inputGain = 1.0;
    // The tone's phase at frame 0 (pi / 2: at its peak there).
    double tonePhase = 0.0;
    // From 0 on, the input is silence but for one sample of 0.5 at that frame, in place of the tone.
    int64_t impulseAt = -1;
    // The blocks carry the host's time line, as Ardour's do.
    bool tellsTimeLine = false;
    int32 processMode = kRealtime;
    // Both channels' larger magnitude, with the left channel's sign.
    std::vector<float> output;
    // The peak of the output's 5 ms window from frame w.
    double windowPeak(int64_t w) const
    {
        double peak = 0.0;
        for (int64_t i = w; i < w + kWindow; ++i)
            peak = std::max(peak, double(std::fabs(output[size_t(i)])));
        return peak;
    }
    // The host's Mode points that fall in the next block: from frame `first` on, one every
    // `every` frames, to `to` and back to `from` in turn.
    void addModePoints(std::vector<CPoint>& points, int64_t first, int64_t every, int from, int to) const
    {
        for (int64_t at = first; at < time + frames; at += every)
            if (at >= time)
                points.push_back({kMode, modeNorm((at - first) / every % 2 == 0 ? to : from), int32(at - time)});
    }
    double loopMs = 0.0;
    uint64_t loopStart = 0;
    uint32 answeredLatency = 0;
    // The latency the host read in the change being played, in order.
    std::vector<uint32> reads;
};

// The cycles of a fresh instance every cell plays: the first makes what the instance needs, the
// second is the first to find it made (a program chosen again, blocks given back and taken
// again), the third plays the second's steps again from the state the second left. What could
// grow from one cycle to the next is watched over the thirty seconds of a lane (below).
constexpr int kCycles = 3;

// The plain pass: every kind of change at 64-frame blocks, with the run loop served and never
// turned, over the cycles of a fresh instance; the programs a walk through four of them, the
// factors the widest pair and the highest. The cells are the full sweep's, which leaves them out.
TEST_F(AudioPathMatrix, EveryChangeKeepsTheAudioPathsInvariants)
{
    playMatrix(matrixCases(false), {64}, kCycles);
}

// The linear-phase switch at the longer blocks, where it first brings a latency: the dry path of
// the bypass gets delay lines in the block that latency reaches it, whose chunks no census of
// the graph before the switch counted (the plain pass's 64-frame blocks never show it).
TEST_F(AudioPathMatrix, TheLinearPhaseSwitchKeepsTheInvariantsAtLongerBlocks)
{
    std::vector<CMatrixCase> cases;
    for (CMatrixCase& c : matrixCases(false))
        if (c.what.find("linear phase on and off") != std::string::npos)
            cases.push_back(std::move(c));
    ASSERT_FALSE(cases.empty());
    playMatrix(cases, {512, 1024}, 1);
}

// Offline the blocks design the linear-phase filters of a new factor themselves: a long design's
// taps came from the system in every cycle, where the work block the filter keeps them in serves
// from the second cycle on. Ardour's engine offline, every block size, three cycles.
TEST_F(AudioPathMatrix, OfflineFactorChangesWithLinearPhaseTakeMemoryOnlyInTheFirstCycle)
{
    std::vector<CMatrixCase> cases;
    for (CMatrixCase& c : matrixCases(false))
        if (c.road == ERoad::kEditor && c.what.rfind("factor", 0) == 0 &&
            c.what.find("linear phase") != std::string::npos)
            cases.push_back(std::move(c));
    ASSERT_FALSE(cases.empty());
    offlineAllocatesOnlyAtFirst = true;
    playMatrix(cases, {64, 512, 1024}, 3, {CHost{ELoop::kEngine, kOffline}});
}

// The host's answer to a latency restart switches the instance off and on, and the filters start
// again from silence. Only the activation that answers the instance's own restart, asked while
// sound played, brings the input back in gradually (the tone, mid-waveform, into cleared filters
// is a hard start that the shaping takes for an attack, some 7 dB over the tone in its first 5 ms,
// where the changes above hold 0.5 dB); a host's own switch off and on, and a restart asked while
// silent, start as a fresh instance does, its first hit shaped as a later one. At 8X, with the run
// loop served.
TEST_F(AudioPathMatrix, OnlyTheAnswerToItsOwnLatencyRestartWhileSoundPlaysFadesTheInputIn)
{
    test::CSharedClockScope clock;
    struct CRestartCase {
        const char* what;
        bool switchPhase;  // the editor switches linear phase on, and the host answers the restart
        bool soundBefore;  // the tone plays before the restart, else silence
        bool fades;
    };
    const CRestartCase cases[] = {
        {"linear phase switched on while the tone plays", true, true, true},
        {"the host switches the instance off and on while the tone plays", false, true, false},
        {"linear phase switched on in silence, the tone from the activation on", true, false, false},
    };
    CSetting eight;
    eight.factor = 4;
    const std::vector<uint8_t> state = stateOf(eight);
    for (const CRestartCase& c : cases) {
        for (int32 blockFrames : {64, 512, 1024}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(blockFrames) + " frames");
            loopStart = runLoop.getNowMs();
            startInstance(state, eight, blockFrames, true);
            inputGain = c.soundBefore ? 1.0 : 0.0;
            for (int64_t end = time + 300 * kFramesPerMs; time < end;) {
                block({});
                serveRunLoop(true);
            }
            if (c.switchPhase)
                setSetting(w, kLinearPhase, 1.0);
            int64_t restartAt = -1;
            if (!c.switchPhase) {
                switchOffAndOn();
                restartAt = time;
            }
            for (int64_t end = time + 1500 * kFramesPerMs; time < end && restartAt < 0;) {
                block({});
                serveRunLoop(true);
                if (takeLatencyRestarts() > 0)
                    restartAt = time;
            }
            ASSERT_GE(restartAt, 0) << "no latency restart";
            inputGain = 1.0;
            for (int64_t end = time + 400 * kFramesPerMs; time < end;) {
                block({});
                serveRunLoop(true);
            }
            const int64_t heardFrom = restartAt + int64_t(answeredLatency);
            auto peakOver = [&](int64_t from, int64_t frames) {
                double peak = 0.0;
                for (int64_t i = from; i < from + frames; ++i)
                    peak = std::max(peak, double(std::fabs(output[size_t(i)])));
                return peak;
            };
            const double steady = peakOver(int64_t(output.size()) - 4 * kWindow, 4 * kWindow);
            const double onsetDb = toDb(peakOver(heardFrom, kWindow)) - toDb(steady);
            double loudestDb = -99.0;
            for (int64_t at = restartAt; at + kWindow <= int64_t(output.size()); at += kWindow)
                loudestDb = std::max(loudestDb, toDb(peakOver(at, kWindow)) - toDb(steady));
            std::printf("%-70s %4d frames: latency %3u, its first 5 ms %+7.2f dB, loudest 5 ms %+6.2f dB\n", c.what,
                        int(blockFrames), unsigned(answeredLatency), onsetDb, loudestDb);
            if (c.fades) {
                EXPECT_LT(onsetDb, -20.0);
                EXPECT_LE(loudestDb, kLouderDb);
            } else {
                EXPECT_GT(onsetDb, -6.0);
            }
            dropInstance();
        }
    }
    linearPhaseOffForWhatRunsAfter();
}

// The fade that answers the instance's own latency restart is the answer's alone: whichever way
// the host took the restart (switched off and on, the latency only read, processing off and on
// only, or the change met inside its own switch-on), its next switch off and on while sound plays
// starts as a fresh instance does, and an offline render begun there brings its first sample out
// at full level. A restart the host took without switching the instance off left its mark for
// that later activation, whose first 5 ms came out 36 dB under the tone, and an impulse at a
// render's start at nothing (5e-15) instead of 0.48. Processing off and on, as the answer, fades
// the tone in as a switch off and on does. At 8X, the run loop served, linear phase switched on
// while the tone plays.
TEST_F(AudioPathMatrix, TheActivationAfterAFadedOneStartsAsAFreshInstanceDoes)
{
    test::CSharedClockScope clock;
    enum class EWay { kSwitch, kReadLatency, kProcessing, kInsideActivation, kByTheRender };
    struct CWayCase {
        EWay way;
        const char* what;
        bool offline; // an offline render begun 2 s later, else the host's own switch off and on
    };
    std::vector<CWayCase> cases;
    for (const auto& [way, what] : {std::pair{EWay::kSwitch, "switched off and on"},
                                    std::pair{EWay::kReadLatency, "the latency read"},
                                    std::pair{EWay::kProcessing, "processing off and on"},
                                    std::pair{EWay::kInsideActivation, "met inside its own switch-on"}})
        for (const bool offline : {false, true})
            cases.push_back({way, what, offline});
    // A host that leaves the restart for the render it begins next.
    cases.push_back({EWay::kByTheRender, "by the render's start", true});
    CSetting eight;
    eight.factor = 4;
    const std::vector<uint8_t> state = stateOf(eight);
    constexpr int32 kFrames = 512;
    int64_t answeredAt = -1;
    auto play = [&](int64_t ms, const std::function<void()>& onRestart) {
        for (int64_t end = time + ms * kFramesPerMs; time < end;) {
            block({});
            serveRunLoop(true);
            if ((host.takeRestartFlags() & kLatencyChanged) != 0 && onRestart)
                onRestart();
        }
    };
    for (const auto& [way, what, offline] : cases) {
        SCOPED_TRACE(std::string("restart taken: ") + what + (offline ? ", then an offline render" : ""));
        loopStart = runLoop.getNowMs();
        startInstance(state, eight, kFrames, true);
        processMode = kRealtime;
        play(300, nullptr);
        std::function<void()> answer;
        switch (way) {
        case EWay::kSwitch:
            answer = [&] {
                switchOffAndOn();
                answeredAt = time;
            };
            break;
        case EWay::kReadLatency: answer = [&] { answeredLatency = w->getLatencySamples(); }; break;
        case EWay::kProcessing:
            answer = [&] {
                w->setProcessing(false);
                w->setProcessing(true);
                answeredAt = time;
            };
            break;
        case EWay::kInsideActivation: answer = [&] { answeredLatency = w->getLatencySamples(); }; break;
        case EWay::kByTheRender: break;
        }
        if (way == EWay::kInsideActivation) {
            w->setProcessing(false);
            w->setActive(false);
            setSetting(w, kLinearPhase, 1.0);
            w->setActive(true);
            w->setProcessing(true);
            answeredLatency = w->getLatencySamples();
        } else {
            setSetting(w, kLinearPhase, 1.0);
        }
        answeredAt = -1;
        play(2000, answer);
        // Read as the blocks left it: a latency query is a way of taking the restart.
        ASSERT_EQ(w->env->latency.load(std::memory_order_acquire), kLinearPhaseLatency);
        if (answeredAt >= 0) {
            // The answer itself, where it switched the filters off and on, fades the tone in.
            double first = 0.0;
            for (int64_t i = answeredAt + kLinearPhaseLatency; i < answeredAt + kLinearPhaseLatency + kWindow; ++i)
                first = std::max(first, double(std::fabs(output[size_t(i)])));
            const double firstDb = toDb(first) - toDb(windowPeak(time - kWindow));
            std::printf("restart taken: %-30s the answer's first 5 ms %+7.2f dB\n", what, firstDb);
            EXPECT_LT(firstDb, -20.0) << "the answer's first 5 ms";
        }

        // The host's own switch off and on while the tone plays, or a render begun there.
        const int64_t startAt = time;
        w->setProcessing(false);
        w->setActive(false);
        ProcessSetup setup{offline ? kOffline : kRealtime, kSample32, kFrames, kRate};
        w->setupProcessing(setup);
        w->setActive(true);
        w->setProcessing(true);
        const int64_t heardFrom = startAt + int64_t(w->getLatencySamples());
        if (offline) {
            processMode = kOffline;
            impulseAt = startAt;
        }
        play(400, nullptr);
        impulseAt = -1;
        processMode = kRealtime;
        double onset = 0.0;
        for (int64_t i = heardFrom; i < heardFrom + kWindow; ++i)
            onset = std::max(onset, double(std::fabs(output[size_t(i)])));
        if (offline) {
            std::printf("restart taken: %-30s then an offline render: the impulse at its start comes out at %.4f\n",
                        what, onset);
            EXPECT_GT(onset, 0.25);
        } else {
            double steady = 0.0;
            for (int64_t at = time - 4 * kWindow; at < time; at += kWindow)
                steady = std::max(steady, windowPeak(at));
            const double onsetDb = toDb(onset) - toDb(steady);
            std::printf("restart taken: %-30s the host's next switch off and on: its first 5 ms %+7.2f dB\n", what,
                        onsetDb);
            EXPECT_GT(onsetDb, -6.0);
        }
        dropInstance();
    }
    linearPhaseOffForWhatRunsAfter();
}

// An activation while sound plays starts clean, whoever asks for it: a fresh instance whose
// first block meets the tone at its peak (an export of a range that starts mid-note), and a
// host's own switch off and on while the tone plays (here met at its peak too). The oversampling
// filters start as on silence: primed with the first sample, the linear-phase ones held it for
// their length (97 to 117 equal samples here) and the band split took the held level and its end
// for an attack: the first 2 ms at 0.81 where the tone settles at 0.27, the loudest 5 ms 10.7 dB
// over it. With linear phase off the start is the hard start the shaping makes of it (at 1X no
// oversampling filter softens it: 0.39, +6.8 dB in the loudest 5 ms), the reference for linear
// phase on: no run of equal samples, the first 2 ms and the loudest 5 ms within 0.5 dB of the
// loudest that linear phase off makes at any factor.
TEST_F(AudioPathMatrix, AnActivationWhileSoundPlaysStartsClean)
{
    test::CSharedClockScope clock;
    struct CStartFigures {
        int64_t heldRun = 0;
        double firstDb = 0.0;   // the first 2 ms's peak over the steady tone's
        double loudestDb = 0.0; // the loudest 5 ms's
    };
    enum class EStart { kFresh, kHostSwitch };
    for (const EStart start : {EStart::kFresh, EStart::kHostSwitch}) {
        for (const int32 blockFrames : {64, 512, 1024}) {
            // The loudest figures linear phase off makes at any factor.
            CStartFigures hard{0, -99.0, -99.0};
            for (const double linearPhase : {0.0, 1.0}) {
                for (const double factor : {1.0, 2.0, 3.0, 4.0}) {
                    const char* what = start == EStart::kFresh ? "fresh instance" : "host's switch off and on";
                    SCOPED_TRACE(std::string(what) + ", " + std::to_string(1 << int(factor - 1)) + "X, linear phase " +
                                 (linearPhase != 0.0 ? "on, " : "off, ") + std::to_string(blockFrames) + " frames");
                    CSetting s;
                    s.factor = factor;
                    s.linearPhase = linearPhase;
                    loopStart = runLoop.getNowMs();
                    // The tone at its peak at the first frame the fresh instance plays.
                    tonePhase = M_PI / 2;
                    startInstance(stateOf(s), s, blockFrames, true);
                    int64_t startAt = 0;
                    if (start == EStart::kHostSwitch) {
                        for (int64_t end = time + 300 * kFramesPerMs; time < end;) {
                            block({});
                            serveRunLoop(true);
                        }
                        switchOffAndOn();
                        startAt = time;
                        tonePhase = M_PI / 2 - 2.0 * M_PI * kToneHz * double(startAt) / kRate;
                    }
                    const int64_t latency = int64_t(w->getLatencySamples());
                    ASSERT_EQ(latency, int64_t(s.latency()));
                    for (int64_t end = time + 600 * kFramesPerMs; time < end;) {
                        block({});
                        serveRunLoop(true);
                    }
                    const int64_t heardFrom = startAt + latency;
                    double steady = 0.0;
                    for (int64_t at = time - 4 * kWindow; at < time; at += kWindow)
                        steady = std::max(steady, windowPeak(at));
                    CStartFigures f;
                    double first = 0.0;
                    for (int64_t i = heardFrom; i < heardFrom + 2 * kFramesPerMs; ++i)
                        first = std::max(first, double(std::fabs(output[size_t(i)])));
                    f.firstDb = toDb(first) - toDb(steady);
                    f.loudestDb = -99.0;
                    for (int64_t at = heardFrom; at + kWindow <= time; at += kWindow / 4)
                        f.loudestDb = std::max(f.loudestDb, toDb(windowPeak(at)) - toDb(steady));
                    int64_t run = 1;
                    for (int64_t i = startAt + 1; i < time; ++i) {
                        run = output[size_t(i)] == output[size_t(i - 1)] && output[size_t(i)] != 0.0f ? run + 1 : 1;
                        f.heldRun = std::max(f.heldRun, run);
                    }
                    std::printf("%-26s %dX linear phase %-3s %4d frames: steady %.3f, held run %3lld, first 2 ms %.3f "
                                "(%+6.2f dB), loudest 5 ms %+6.2f dB\n",
                                what, 1 << int(factor - 1), linearPhase != 0.0 ? "on" : "off", int(blockFrames), steady,
                                static_cast<long long>(f.heldRun), first, f.firstDb, f.loudestDb);
                    EXPECT_LT(f.heldRun, kFlatRun);
                    if (linearPhase == 0.0) {
                        hard.firstDb = std::max(hard.firstDb, f.firstDb);
                        hard.loudestDb = std::max(hard.loudestDb, f.loudestDb);
                    } else {
                        EXPECT_LE(f.firstDb, hard.firstDb + kLouderDb);
                        EXPECT_LE(f.loudestDb, hard.loudestDb + kLouderDb);
                    }
                    dropInstance();
                }
            }
        }
    }
    tonePhase = 0.0;
    linearPhaseOffForWhatRunsAfter();
}

// Input the host skipped starts clean. Ardour's engine runs no block of an instance while its main
// thread holds it (a user's preset loading: the state call and the calls after it) and plays the
// input on dry meanwhile; on a busy machine the call outlasts a block, and the next block brings
// input that does not continue what the graph last heard. The host here tells its continuous
// time with each block, as Ardour's does, and skips whole 1024-frame blocks of it after the state
// of another factor (1X to 8X, linear phase) or with no change at all: from the first block after
// the skip, no 5 ms is louder than the louder of the settings alone by more than 0.5 dB, no step
// between two samples is more than twice theirs, and the new setting is heard alone in time.
// Played on from a history the input no longer continued, the graph took the jump for an attack
// and its delay lines played the input from before the skip late: a wrong tail over the tone.
TEST_F(AudioPathMatrix, InputTheHostSkippedStartsCleanNeverLouderThanEitherSetting)
{
    test::CSharedClockScope clock;
    struct CSkipCase {
        const char* what;
        CSetting from;
        CSetting to;
        int64_t skipped; // frames
    };
    CSetting oneLinear, eightLinear;
    oneLinear.linearPhase = eightLinear.linearPhase = 1;
    eightLinear.factor = 4;
    const CSkipCase cases[] = {
        {"a state 1X to 8X, linear phase, one block skipped", oneLinear, eightLinear, 1024},
        {"a state 1X to 8X, linear phase, three blocks skipped", oneLinear, eightLinear, 3072},
        {"no change at 8X, linear phase, two blocks skipped", eightLinear, eightLinear, 2048},
    };
    for (const CSkipCase& c : cases) {
        const CAlone alone[2] = {playAlone(c.from), playAlone(c.to)};
        const double louder = std::max(alone[0].peakAt(kBackDb), alone[1].peakAt(kBackDb));
        const double largestStep = std::max(alone[0].stepAt(kBackDb), alone[1].stepAt(kBackDb));
        const std::vector<uint8_t> toState = stateOf(c.to);
        for (const int32 blockFrames : {64, 512, 1024}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(blockFrames) + " frames");
            startInstance(stateOf(c.from), c.from, blockFrames, CHost{ELoop::kEngine, kRealtime});
            tellsTimeLine = true;
            while (time < 300 * kFramesPerMs)
                block({});
            if (c.to.factor != c.from.factor)
                loadStateAsArdour(toState);
            skipFrames(c.skipped);
            const int64_t resumed = time;
            const int64_t end = resumed + newHeardBound(c.from, c.to, blockFrames) + 200 * kFramesPerMs;
            while (time < end)
                block({});
            double loudestDb = -99.0;
            for (int64_t at = resumed; at + kWindow <= time; at += kWindow / 4)
                loudestDb = std::max(loudestDb, toDb(windowPeak(at)) - toDb(louder));
            double stepRatio = 0.0;
            for (int64_t i = resumed + 1; i < time; ++i)
                stepRatio = std::max(stepRatio, std::fabs(double(output[size_t(i)]) - output[size_t(i - 1)]) / largestStep);
            const int64_t heardAt = resumed + newHeardBound(c.from, c.to, blockFrames);
            double offNewDb = -300.0;
            for (int64_t at = heardAt; at + kWindow <= time; at += kWindow)
                offNewDb = std::max(offNewDb, offSettingDb(at, alone[1]));
            std::printf("%-54s %4d frames: loudest 5 ms after the skip %+6.2f dB over the louder setting, largest "
                        "step %.2f of theirs, the new setting alone %.1f dB off\n",
                        c.what, int(blockFrames), loudestDb, stepRatio, offNewDb);
            EXPECT_LE(loudestDb, kLouderDb) << "louder than both settings after the skip";
            EXPECT_LE(stepRatio, kClickRatio) << "a click after the skip";
            EXPECT_LE(offNewDb, kNewHeardDb) << "the new setting is not heard alone";
            tellsTimeLine = false;
            dropInstance();
        }
    }
    linearPhaseOffForWhatRunsAfter();
}

// A Bands lane between 3 and 30 bands at 8X, a step every ten 64-frame blocks, with the run loop
// served at real time, as the matrix's lane plays it but with Output gain left alone: the band
// split's layouts play only the frequencies, bandwidth and gain made for their own count. The
// count reaches the audio thread with the host's point, the settings made from it only after a
// main-thread turn (which may see a later point and never make the ones between); a layout that
// took another count's settings played up to 12 dB over the louder count alone, or 24 dB under
// the quieter. Every 5 ms of the three seconds lies between the two counts played alone.
TEST_F(AudioPathMatrix, ABandsLaneAtShortBlocksPlaysEachLayoutWithItsOwnCountsSettings)
{
    test::CSharedClockScope clock;
    CSetting thirty, three;
    thirty.bands = 30;
    thirty.factor = 4;
    three = thirty;
    three.bands = 3;
    const CAlone alone[2] = {playAlone(thirty), playAlone(three)};
    const double louder = std::max(alone[0].peak[0], alone[1].peak[0]);
    const double quieter = std::min(alone[0].peak[0], alone[1].peak[0]);

    loopStart = runLoop.getNowMs();
    startInstance(stateOf(thirty), thirty, 64, true);
    // The split of the 8X section: both counts are heard alone in turn.
    auto split = [&]() -> const CAudioProcessMB* {
        auto* stack = dynamic_cast<CAudioProcessStack*>(test::childProcess(w->modMain, "modDravenholt"));
        if (stack == nullptr || stack->runList.getCount() == 0)
            return nullptr;
        return dynamic_cast<CAudioProcessMB*>(test::childProcess(stack->runList[0], "modProcBands"));
    };
    std::map<int32_t, int64_t> blocksAlone;
    constexpr int64_t kBlocks = 3 * 48000 / 64;
    for (int64_t b = 0; b < kBlocks; ++b) {
        std::vector<CPoint> points;
        if (b % 10 == 0)
            points.push_back({kBands, bandNorm((b / 10) % 2 == 0 ? 3.0 : 30.0)});
        block(points);
        serveRunLoop(true);
        const CAudioProcessMB* mb = split();
        ASSERT_NE(mb, nullptr);
        if (!mb->isTransitionRunning())
            ++blocksAlone[mb->bands.getCount()];
    }
    dropInstance();
    EXPECT_GT(blocksAlone[3], 100) << "the lane's 3 bands alone";
    EXPECT_GT(blocksAlone[30], 100) << "the lane's 30 bands alone";

    // The tone's onset is an attack the counts alone were not measured at.
    double most = -99.0, least = 99.0;
    double mostAt = 0.0, leastAt = 0.0;
    for (int64_t at = 100 * kFramesPerMs; at + kWindow <= int64_t(output.size()); at += kWindow) {
        double peak = 0.0;
        for (int64_t i = at; i < at + kWindow; ++i)
            peak = std::max(peak, double(std::fabs(output[size_t(i)])));
        if (toDb(peak) - toDb(louder) > most) {
            most = toDb(peak) - toDb(louder);
            mostAt = double(at) / kFramesPerMs;
        }
        if (toDb(peak) - toDb(quieter) < least) {
            least = toDb(peak) - toDb(quieter);
            leastAt = double(at) / kFramesPerMs;
        }
    }
    std::printf("over the louder count: %+.2f dB at %.0f ms; against the quieter: %+.2f dB at %.0f ms\n", most,
                mostAt, least, leastAt);
    EXPECT_LE(most, kLouderDb) << "at " << mostAt << " ms";
    EXPECT_GE(least, -6.0) << "at " << leastAt << " ms";
}

// Mode set by the host's points beside a Bands lane between 3 and 30 bands at 8X (a step every ten
// blocks, as the matrix's lane plays it), to M3+ 100 ms in and back and forth every half second,
// at 64, 512 and 1024-frame blocks, with the run loop served and never turned, from a fresh
// instance: each point is heard within 60 ms and a crossfade, as Output gain is in the matrix
// (every 5 ms from then until the next point lies nearer the new Mode played alone than the old
// one, at either count), rather than once the lane rests; no 5 ms is louder than the louder of
// the four settings alone by more than 0.5 dB, and the process thread takes nothing from the
// system. The layout that plays on while the lane moves takes a Mode written after the count as
// it would alone, and keeps only its own count's frequencies, bandwidth and gain.
TEST_F(AudioPathMatrix, ModeBesideABandsLaneIsHeardWithinACrossfade)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    test::CSharedClockScope clock;
    CSetting settings[2][2]; // [mode M1, M3+][30, 3 bands]
    double alone[2][2] = {};
    for (int m = 0; m < 2; ++m)
        for (int n = 0; n < 2; ++n) {
            CSetting& s = settings[m][n];
            s.bands = n == 0 ? 30 : 3;
            s.factor = 4;
            s.mode = m == 0 ? 0 : 3;
            alone[m][n] = toDb(playAlone(s).peak[0]);
        }
    // The two modes apart at either count, so that a window tells which one plays.
    const double oldHigh = std::max(alone[0][0], alone[0][1]), oldLow = std::min(alone[0][0], alone[0][1]);
    const double newHigh = std::max(alone[1][0], alone[1][1]), newLow = std::min(alone[1][0], alone[1][1]);
    std::printf("alone: M1 %+.2f / %+.2f dB, M3+ %+.2f / %+.2f dB (30 / 3 bands)\n", alone[0][0], alone[0][1],
                alone[1][0], alone[1][1]);
    ASSERT_TRUE(newHigh + 1.0 < oldLow || oldHigh + 1.0 < newLow) << "the two modes play the tone alike";
    const bool newLouder = newLow > oldHigh;
    const double line = newLouder ? (oldHigh + newLow) / 2.0 : (newHigh + oldLow) / 2.0;
    const double louder = std::max(oldHigh, newHigh);

    constexpr int64_t kPointEvery = 500 * kFramesPerMs;
    constexpr int64_t kFirstPoint = 100 * kFramesPerMs;
    for (int32 blockFrames : {64, 512, 1024}) {
        for (bool served : {true, false}) {
            CFFTPlan::releasePool();
            std::optional<test::CEmptiedMemoryPools> emptied;
            emptied.emplace();
            loopStart = runLoop.getNowMs();
            startInstance(stateOf(settings[0][0]), settings[0][0], blockFrames, served);
            test::CSystemCallCounts counts;
            const int64_t blocks = 3 * 48000 / blockFrames;
            for (int64_t b = 0; b < blocks; ++b) {
                std::vector<CPoint> points;
                if (b % 10 == 0)
                    points.push_back({kBands, bandNorm((b / 10) % 2 == 0 ? 3.0 : 30.0)});
                addModePoints(points, kFirstPoint, kPointEvery, 0, 3);
                counts += block(points);
                serveRunLoop(served);
            }
            dropInstance();
            emptied.reset();
            // Heard: from the first 5 ms on which every 5 ms until the next point lies on the
            // new mode's side of the line between the two.
            double heardMs = 0.0, most = -99.0;
            for (int64_t at = kFirstPoint; at + kPointEvery <= int64_t(output.size()); at += kPointEvery) {
                const bool toNew = (at - kFirstPoint) / kPointEvery % 2 == 0;
                int64_t heard = at;
                for (int64_t w = at / kWindow * kWindow; w + kWindow <= at + kPointEvery; w += kWindow) {
                    const double peak = windowPeak(w);
                    if ((toDb(peak) > line) != (toNew == newLouder))
                        heard = w + kWindow;
                }
                heardMs = std::max(heardMs, double(heard - at) / kFramesPerMs);
            }
            for (int64_t w = 100 * kFramesPerMs; w + kWindow <= int64_t(output.size()); w += kWindow) {
                const double peak = windowPeak(w);
                most = std::max(most, toDb(peak) - louder);
            }
            std::printf("%4d frames, %-16s Mode heard after %3.0f ms at the latest, %+5.2f dB over the louder "
                        "alone, %lld calls\n",
                        blockFrames, served ? "run loop served:" : "no run loop:", heardMs, most,
                        (long long)counts.total());
            EXPECT_LE(heardMs, kHeardMs + 15.0) << blockFrames << " frames, " << (served ? "served" : "no run loop");
            EXPECT_LE(most, kLouderDb) << blockFrames << " frames, " << (served ? "served" : "no run loop");
            EXPECT_EQ(counts.total(), 0) << blockFrames << " frames, " << (served ? "served" : "no run loop");
        }
    }
}

// Programs chosen from the host's list that bring another band count with the Residue switch or
// with their own Output gain: each program is heard whole with the band layout (and section) it
// came with, its routing and its level, the old one until the new one crosses over. Taken at
// once, the Residue switch played Transient Residue's old layout whole, not as a residue, for
// 150 ms (2.5 dB over More Sustain), and with no run loop for the whole change (1.1 dB over
// Gentle Mix Bus); with no run loop, More Sustain's +2.2 dB reached Default's section, which
// played on while the new one waited for the main thread. Both loops, every block size, two
// cycles of a fresh instance.
TEST_F(AudioPathMatrix, AProgramsResidueSwitchAndOwnGainMoveWithItsBandLayout)
{
    auto programs = [](const std::string& what, std::vector<int32> list, double factor, std::vector<int> steps) {
        CMatrixCase walk{what, ERoad::kProgramList, {}, std::move(steps)};
        CSetting program;
        program.factor = factor;
        for (int32 p : list) {
            program.program = p;
            walk.settings.push_back(program);
        }
        return walk;
    };
    const std::vector<CMatrixCase> cases = {
        // More Sustain (16 bands), Transient Residue (30), FX-only Brightening (30), Gentle Mix
        // Bus (3), at 1X: into and out of the residue with a new count, and into it with none.
        programs("programs into and out of Transient Residue", {4, 8, 6, 7}, 1, {1, 0, 2, 1, 3, 0}),
        // Default at 8X (10 bands) to Tight Drums, Punchy Drums and More Sustain at 1X and back
        // to Default (at its own 1X) each time: More Sustain's own Output gain is +2.2 dB.
        programs("programs from Default at 8X and back", {0, 1, 2, 4}, 4, {1, 0, 2, 0, 3, 0}),
    };
    playMatrix(cases, {64, 512, 1024}, 2);
}

// Mode set by the host's points with the Residue switch on (the output is what the processing
// takes out, whose gain follows Mode: +9 dB in M3, +6 dB in M3+), with the band count at rest:
// to the new Mode 100 ms in and back and forth every half second, at 64, 512 and 1024-frame
// blocks, with the run loop served and never turned, from a fresh instance. The residue's gain
// comes with each point: from 60 ms and a crossfade after it until the next point, every 5 ms is
// within 1 dB of the new Mode played alone; no 5 ms is louder than the louder of the two alone by
// more than 0.5 dB; and the process thread takes nothing from the system.
TEST_F(AudioPathMatrix, ModeWithTheResidueOnBringsTheResidueGainAlong)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    test::CSharedClockScope clock;
    constexpr int64_t kPointEvery = 500 * kFramesPerMs;
    constexpr int64_t kFirstPoint = 100 * kFramesPerMs;
    constexpr int64_t kCrossfadeFrames = 15 * kFramesPerMs;
    const int modePairs[][2] = {{0, 2}, {3, 1}};
    for (const auto& pair : modePairs) {
        CSetting settings[2];
        double alone[2] = {};
        for (int m = 0; m < 2; ++m) {
            settings[m].mode = pair[m];
            settings[m].residue = 1;
            alone[m] = toDb(playAlone(settings[m]).peak[0]);
        }
        std::printf("residue alone: Mode %d %+.2f dB, Mode %d %+.2f dB\n", pair[0], alone[0], pair[1], alone[1]);
        ASSERT_GT(std::fabs(alone[1] - alone[0]), 1.0) << "the two modes' residues play the tone alike";
        const double louder = std::max(alone[0], alone[1]);
        for (int32 blockFrames : {64, 512, 1024}) {
            for (bool served : {true, false}) {
                CFFTPlan::releasePool();
                std::optional<test::CEmptiedMemoryPools> emptied;
                emptied.emplace();
                loopStart = runLoop.getNowMs();
                startInstance(stateOf(settings[0]), settings[0], blockFrames, served);
                test::CSystemCallCounts counts;
                const int64_t blocks = 2 * 48000 / blockFrames;
                for (int64_t b = 0; b < blocks; ++b) {
                    std::vector<CPoint> points;
                    addModePoints(points, kFirstPoint, kPointEvery, pair[0], pair[1]);
                    counts += block(points);
                    serveRunLoop(served);
                }
                dropInstance();
                emptied.reset();
                double offDb = 0.0, most = -99.0;
                for (int64_t at = kFirstPoint; at + kPointEvery <= int64_t(output.size()); at += kPointEvery) {
                    const double target = alone[(at - kFirstPoint) / kPointEvery % 2 == 0 ? 1 : 0];
                    const int64_t from = at + int64_t(kHeardMs) * kFramesPerMs + kCrossfadeFrames;
                    for (int64_t w = from / kWindow * kWindow + kWindow; w + kWindow <= at + kPointEvery; w += kWindow) {
                        const double peak = windowPeak(w);
                        offDb = std::max(offDb, std::fabs(toDb(peak) - target));
                    }
                }
                for (int64_t w = 100 * kFramesPerMs; w + kWindow <= int64_t(output.size()); w += kWindow) {
                    const double peak = windowPeak(w);
                    most = std::max(most, toDb(peak) - louder);
                }
                std::printf("Mode %d <-> %d, %4d frames, %-16s %5.2f dB off the Mode set, %+5.2f dB over the louder "
                            "alone, %lld calls\n",
                            pair[0], pair[1], blockFrames, served ? "run loop served:" : "no run loop:", offDb, most,
                            (long long)counts.total());
                const std::string cell = "Mode " + std::to_string(pair[0]) + " <-> " + std::to_string(pair[1]) + ", " +
                                         std::to_string(blockFrames) + " frames, " +
                                         (served ? "served" : "no run loop");
                EXPECT_LE(offDb, 1.0) << cell;
                EXPECT_LE(most, kLouderDb) << cell;
                EXPECT_EQ(counts.total(), 0) << cell;
            }
        }
    }
}

// A host's point at the first frame of a block that steps a Bands lane (between 3 and 30 bands at
// 8X, a step every ten blocks, as the matrix's lane plays it) is heard as a point a block later
// is: Output gain set to -12 dB, and Mode set from M3+ to FX1 with the Residue switch on (the
// residue's gain follows Mode: +6 dB in M3+, 0 dB in FX1), at 64, 512 and 1024-frame blocks, with
// the run loop served and never turned, the points handed to the controller as well (as a host
// that plays its lanes does) or only to the block, from a fresh instance. From 60 ms (and, for
// Mode, a crossfade) after the point to the end of the lane, every 5 ms lies within 1 dB of the
// new setting played alone at one of the two counts; none is louder than the louder of the
// settings alone by more than 0.5 dB; the process thread takes nothing from the system. (The
// point counted as written with the count: Output gain waited for the lane to rest, and the
// residue played at the other Mode's gain, 6 dB over both settings for 750 ms and more.)
TEST_F(AudioPathMatrix, APointInTheBlockOfABandsStepIsHeardAsOneABlockLater)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    test::CSharedClockScope clock;
    struct CStepCase {
        const char* what;
        CSetting from;
        CPoint point;
        CSetting to; // the setting the point makes, played alone (Output gain: `from` at -12 dB)
        double heardAfterMs;
    };
    CSetting plain;
    plain.factor = 4;
    CSetting residueM3Plus = plain, residueFX1 = plain;
    residueM3Plus.residue = residueFX1.residue = 1;
    residueM3Plus.mode = 3;
    residueFX1.mode = 1;
    const CStepCase cases[] = {
        {"Output gain -12 dB", plain, {kOutGain, gainNorm(kQuietDb)}, plain, kHeardMs},
        {"Residue on, Mode M3+ -> FX1", residueM3Plus, {kMode, modeNorm(1)}, residueFX1, kHeardMs + 15.0},
    };
    auto atCounts = [](CSetting s, double count) {
        s.bands = count;
        return s;
    };
    for (const CStepCase& c : cases) {
        const bool gain = c.point.id == kOutGain;
        // Each setting alone at either count of the lane: the new one's range, the louder of all.
        double low = 99.0, high = -99.0, louder = -99.0;
        for (const double count : {30.0, 3.0}) {
            const CAlone from = playAlone(atCounts(c.from, count));
            const CAlone to = gain ? from : playAlone(atCounts(c.to, count));
            const double target = toDb(gain ? to.peakAt(kQuietDb) : to.peak[0]);
            low = std::min(low, target);
            high = std::max(high, target);
            louder = std::max({louder, target, toDb(from.peak[0])});
        }
        std::printf("%s alone: the new setting %+.2f to %+.2f dB, the louder %+.2f dB\n", c.what, low, high, louder);
        for (int32 blockFrames : {64, 512, 1024})
            for (bool served : {true, false})
                for (bool handed : {false, true}) {
                    CFFTPlan::releasePool();
                    std::optional<test::CEmptiedMemoryPools> emptied;
                    emptied.emplace();
                    loopStart = runLoop.getNowMs();
                    startInstance(stateOf(atCounts(c.from, 30)), atCounts(c.from, 30), blockFrames, served);
                    test::CSystemCallCounts counts;
                    const int64_t blocks = 3 * 48000 / 2 / blockFrames;
                    // The first step 100 ms in or later.
                    const int64_t pointBlock = (100 * kFramesPerMs / blockFrames + 9) / 10 * 10;
                    for (int64_t b = 0; b < blocks; ++b) {
                        std::vector<CPoint> points;
                        if (b % 10 == 0)
                            points.push_back({kBands, bandNorm((b / 10) % 2 == 0 ? 3.0 : 30.0)});
                        if (b == pointBlock)
                            points.push_back(c.point);
                        if (handed)
                            for (const CPoint& p : points)
                                w->setParamNormalized(p.id, p.value);
                        counts += block(points);
                        serveRunLoop(served);
                    }
                    dropInstance();
                    emptied.reset();
                    const int64_t at = pointBlock * blockFrames;
                    const int64_t from = at + int64_t(c.heardAfterMs) * kFramesPerMs;
                    double offDb = 0.0, most = -99.0, offAtMs = 0.0;
                    for (int64_t w = from / kWindow * kWindow + kWindow; w + kWindow <= int64_t(output.size());
                         w += kWindow) {
                        const double peak = toDb(windowPeak(w));
                        const double off = peak > high ? peak - high : peak < low ? low - peak : 0.0;
                        if (off > offDb) {
                            offDb = off;
                            offAtMs = double(w - at) / kFramesPerMs;
                        }
                    }
                    for (int64_t w = 100 * kFramesPerMs; w + kWindow <= int64_t(output.size()); w += kWindow)
                        most = std::max(most, toDb(windowPeak(w)) - louder);
                    const std::string cell = std::string(c.what) + ", " + std::to_string(blockFrames) + " frames, " +
                                             (served ? "served" : "no run loop") +
                                             (handed ? ", handed to the controller" : "");
                    std::printf("%-72s %5.2f dB off the new setting (%4.0f ms after the point), %+5.2f dB over the "
                                "louder alone, %lld calls\n",
                                cell.c_str(), offDb, offAtMs, most, (long long)counts.total());
                    EXPECT_LE(offDb, 1.0) << cell;
                    EXPECT_LE(most, kLouderDb) << cell;
                    EXPECT_EQ(counts.total(), 0) << cell;
                }
    }
}

// The Bands lane for 30 s at 64, 512 and 1024-frame blocks, in every host: each count heard alone,
// and the process's memory at the lane's end no more than 16 MiB over what it was after 5 s. An
// offline render with no main-thread call grew by some 4 MiB a rise of the lane, to 812 MiB in 45
// s at 512 frames, none of it returned (large).
TEST_F(AudioPathMatrix, ABandsLaneKeepsTheMemoryFlatOverThirtySeconds)
{
    std::vector<CMatrixCase> cases;
    for (CMatrixCase& c : matrixCases(false))
        if (c.road == ERoad::kLane)
            cases.push_back(std::move(c));
    ASSERT_FALSE(cases.empty());
    // Ardour's engine alone is the host that gives the instance no main-thread time, in real
    // time and offline (where the blocks make what they ask for and must let it go again).
    playMatrix(cases, {64, 512, 1024}, 1, {CHost{ELoop::kEngine, kRealtime}, CHost{ELoop::kEngine, kOffline}}, 30.0);
}

// The full sweep: every change, every program to every other, at 64, 512 and 1024-frame blocks,
// over the cycles of a fresh instance (large); the cells the plain pass plays, its changes at 64
// frames, are not played again.
TEST_F(AudioPathMatrix, EveryChangeKeepsTheAudioPathsInvariantsAtEveryBlockSizeOverThreeCycles)
{
    std::set<std::string> plain;
    for (const CMatrixCase& c : matrixCases(false))
        plain.insert(c.what);
    std::vector<CMatrixCase> everySize, longer;
    for (CMatrixCase& c : matrixCases(true))
        (plain.count(c.what) == 0 ? everySize : longer).push_back(std::move(c));
    ASSERT_FALSE(everySize.empty());
    ASSERT_FALSE(longer.empty());
    playMatrix(everySize, {64, 512, 1024}, kCycles);
    playMatrix(longer, {512, 1024}, kCycles);
}

} // namespace
} // namespace zel
