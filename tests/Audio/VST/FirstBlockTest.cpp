// A new instance of the product, activated as a host activates it, builds its routing, graph
// and work blocks before the audio thread calls: its first process call makes no system call,
// as a steady one makes none. The latency a host reads from the first block on, also through
// the changes of a playing instance, as hosts that follow its restarts read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Platform/CMainLoop.h"
#include "public.sdk/source/common/memorystream.h"
#include "support/CAppStoresScope.h"
#include "support/CFakeRunLoop.h"
#include "support/CHostAudioThread.h"
#include "support/CEmptiedMemoryPools.h"
#include "support/CSystemCallCounter.h"
#include "support/CTestAudioWrapper.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CParameterChanges.h"
#include "VSTTestKit.h"

namespace zel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int32 kMaxFrames = 512;
using test::kRate;

class FirstBlockTest : public test::AudioWrapperTest {
protected:
    void TearDown() override
    {
        if (w != nullptr) {
            w->setProcessing(false);
            w->setActive(false);
            w->terminate();
            w->release();
        }
        AudioWrapperTest::TearDown();
    }

    // The host's sequence: buses, set-up, bus activation, activation, processing on; before the
    // set-up, a setting the editor has (linear phase, oversampling) when one is named.
    void start(SpeakerArrangement arrangement, const char* setting = nullptr, double value = 0.0,
               int32 mode = kRealtime)
    {
        std::vector<std::pair<const char*, double>> settings;
        if (setting != nullptr)
            settings.emplace_back(setting, value);
        start(arrangement, settings, mode);
    }

    // The same with several of the editor's settings, in order.
    void start(SpeakerArrangement arrangement, const std::vector<std::pair<const char*, double>>& settings,
               int32 mode = kRealtime)
    {
        w = new CAudioWrapperVST3;
        ASSERT_EQ(w->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        for (const auto& [setting, value] : settings)
            setSetting(setting, value);
        SpeakerArrangement ins[1] = {arrangement};
        SpeakerArrangement outs[1] = {arrangement};
        ASSERT_EQ(w->setBusArrangements(ins, 1, outs, 1), kResultOk);
        ProcessSetup setup{mode, kSample32, maxFrames, kRate};
        ASSERT_EQ(w->setupProcessing(setup), kResultOk);
        ASSERT_EQ(w->activateBus(kAudio, kInput, 0, true), kResultTrue);
        ASSERT_EQ(w->activateBus(kAudio, kOutput, 0, true), kResultTrue);
        ASSERT_EQ(w->setActive(true), kResultOk);
        ASSERT_EQ(w->setProcessing(true), kResultOk);
    }

    // As the editor sets it: the parameter of that full name, group 0, on the main thread.
    void setSetting(const char* name, double value)
    {
        CAudioParam* param = w->paramCollector->findParam(CString(name));
        ASSERT_NE(param, nullptr) << name;
        param->setValue(0, nullptr, nullptr, value);
    }

    void stop()
    {
        w->setProcessing(false);
        w->setActive(false);
        w->terminate();
        w->release();
        w = nullptr;
    }

    test::CSystemCallCounts block(int32 channels, int32 frames, int32 mode = kRealtime)
    {
        std::vector<std::vector<float>> samples(size_t(2 * channels), std::vector<float>(size_t(frames)));
        std::vector<float*> in, out;
        for (int32 c = 0; c < channels; ++c) {
            for (int32 i = 0; i < frames; ++i)
                samples[size_t(c)][size_t(i)] = (i % 97 == 0 ? 0.9f : 0.01f) * float(c + 1);
            in.push_back(samples[size_t(c)].data());
            out.push_back(samples[size_t(channels + c)].data());
        }
        test::CSystemCallScope scope;
        EXPECT_EQ(processBuffers(in.data(), out.data(), channels, frames, mode), kResultOk);
        return scope.take();
    }

    // One block of `channels` input and output buffers through the instance, with the host's
    // parameter changes when given.
    tresult processBuffers(float** in, float** out, int32 channels, int32 frames, int32 mode = kRealtime,
                           IParameterChanges* changes = nullptr)
    {
        test::COneBusBlock hostBlock(in, out, channels, frames, mode, changes);
        return w->process(hostBlock.data);
    }

    // A real-time block of two channels: the input in samples 0 and 1, the output into 2 and 3.
    tresult processStereo(std::vector<float> (&samples)[4], int32 frames, IParameterChanges* changes = nullptr)
    {
        float* in[2] = {samples[0].data(), samples[1].data()};
        float* out[2] = {samples[2].data(), samples[3].data()};
        return processBuffers(in, out, 2, frames, kRealtime, changes);
    }

    // The renders compared with an all-offline one: host blocks of kRenderFrames, stereo.
    static constexpr int32 kRenderFrames = 1024;
    static constexpr int kRenderBlocks = 24;
    using CRender = std::array<std::vector<float>, 2>;

    // Half a second of hits, a decaying 60 Hz burst every 100 ms from the first sample on.
    static const CRender& renderInput()
    {
        static const CRender input = [] {
            CRender made;
            for (int32 ch = 0; ch < 2; ++ch)
                for (int64_t i = 0; i < int64_t(kRenderBlocks) * kRenderFrames; ++i) {
                    const double t = double(i % 4800) / kRate;
                    made[size_t(ch)].push_back(
                        float(0.8 * std::exp(-t * 60.0) * std::sin(2.0 * M_PI * 60.0 * t) * (ch == 0 ? 1.0 : 0.7)));
                }
            return made;
        }();
        return input;
    }

    // The input's blocks on a thread of their own, as the host's audio thread runs them: the
    // first ones in real time, the rest offline.
    static CRender render(CAudioWrapperVST3* made, int realTimeBlocks)
    {
        const CRender& input = renderInput();
        CRender output;
        std::thread audio([&] {
            std::vector<float> out[2] = {std::vector<float>(kRenderFrames), std::vector<float>(kRenderFrames)};
            for (int b = 0; b < kRenderBlocks; ++b) {
                float* in[2] = {const_cast<float*>(input[0].data()) + size_t(b) * kRenderFrames,
                                const_cast<float*>(input[1].data()) + size_t(b) * kRenderFrames};
                float* outPtr[2] = {out[0].data(), out[1].data()};
                test::COneBusBlock hostBlock(in, outPtr, 2, kRenderFrames, b < realTimeBlocks ? kRealtime : kOffline);
                EXPECT_EQ(made->process(hostBlock.data), kResultOk);
                for (int ch = 0; ch < 2; ++ch)
                    output[size_t(ch)].insert(output[size_t(ch)].end(), out[ch].begin(), out[ch].end());
            }
        });
        audio.join();
        return output;
    }

    // A new instance with linear phase as its settings have it (its anti-denormal noise is every
    // other one's: any difference between two renders shows).
    CAudioWrapperVST3* makeInstance(double linearPhase)
    {
        auto* made = new CAudioWrapperVST3;
        EXPECT_EQ(made->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        CAudioParam* param = made->paramCollector->findParam(CString("plugin.modMain.lp-oversampling-enable"));
        EXPECT_NE(param, nullptr);
        if (param != nullptr)
            param->setValue(0, nullptr, nullptr, linearPhase);
        return made;
    }

    // The same output from the given frame on, to -100 dB of the reference's peak.
    static void expectSameRender(const CRender& rendered, const CRender& reference, size_t from)
    {
        double worst = 0.0;
        double peak = 0.0;
        size_t differing = 0;
        for (size_t ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(rendered[ch].size(), reference[ch].size());
            for (size_t i = from; i < reference[ch].size(); ++i) {
                worst = std::max(worst, double(std::fabs(rendered[ch][i] - reference[ch][i])));
                peak = std::max(peak, double(std::fabs(reference[ch][i])));
                differing += rendered[ch][i] != reference[ch][i];
            }
        }
        ASSERT_GT(peak, 0.1) << "the hits came through";
        const double apartDb = worst > 0.0 ? 20.0 * std::log10(worst / peak) : -400.0;
        EXPECT_LE(apartDb, -100.0) << differing << " samples differ; the largest difference against the peak";
    }

    test::CAppStoresScope stores;
    CHostApplication host;
    CAudioWrapperVST3* w = nullptr;
    // The longest block the next start announces.
    int32 maxFrames = kMaxFrames;
};

struct LayoutCase {
    const char* name;
    SpeakerArrangement arrangement;
    int32 channels;
    // The host's longest block, and the oversampling setting (1X .. 8X: 1 .. 4; 0 leaves it).
    int32 maxFrames;
    double oversampling;
};

TEST_F(FirstBlockTest, TheFirstFullBlockMakesNoSystemCalls)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    // A host block longer than the longest sub-block runs as several of them: the work blocks
    // made at activation are those of the longest sub-block, which at 8X some of a 4096-frame
    // block's would exceed the pools' largest class.
    const LayoutCase cases[] = {{"stereo", SpeakerArr::kStereo, 2, kMaxFrames, 0},
                                {"mono", SpeakerArr::kMono, 1, kMaxFrames, 0},
                                {"stereo, 4096 frames at 8X", SpeakerArr::kStereo, 2, 4096, 4},
                                {"stereo, 4096 frames at 1X", SpeakerArr::kStereo, 2, 4096, 1}};
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        maxFrames = c.maxFrames;
        if (c.oversampling > 0)
            start(c.arrangement, "plugin.modMain.oversampling", c.oversampling);
        else
            start(c.arrangement);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE("block " + std::to_string(k));
            const test::CSystemCallCounts first = block(c.channels, c.maxFrames);
            EXPECT_EQ(first.allocations, 0);
            EXPECT_EQ(first.frees, 0);
            EXPECT_EQ(first.mutexLocks, 0);
        }
        // Shorter blocks after it take smaller work blocks, which the first one did not need.
        block(c.channels, c.maxFrames / 2);
        const test::CSystemCallCounts steady = block(c.channels, c.maxFrames);
        EXPECT_EQ(steady.allocations, 0);
        stop();
    }
}

// A host reads the latency once the instance is active, before its first block, and an offline
// export may serve no main loop at all: the answer must already be the first block's latency,
// for every setting that changes it, made while the instance was switched off (as the editor
// does between two renders), with or without a new set-up, in real time and offline.
TEST_F(FirstBlockTest, TheLatencyAfterActivationIsTheFirstBlocksLatency)
{
    struct Case {
        const char* what;
        double linearBefore;  // linear phase while the instance first runs
        const char* setting;  // changed while it is off
        double value;
        int32 mode;           // of the set-up and blocks after the change
        bool newSetUp;        // the host sets up again before it switches the instance on
        uint32 latency;       // of the first block after the change
    };
    const char* linear = "plugin.modMain.lp-oversampling-enable";
    const char* factor = "plugin.modMain.oversampling";
    const Case cases[] = {
        {"linear phase on", 0.0, linear, 1.0, kRealtime, false, 584},
        {"linear phase off", 1.0, linear, 0.0, kRealtime, false, 0},
        {"linear phase on, offline render", 0.0, linear, 1.0, kOffline, true, 584},
        {"linear phase off, offline render", 1.0, linear, 0.0, kOffline, true, 0},
        {"4X with linear phase on", 1.0, factor, 3.0, kRealtime, false, 584},
        {"8X with linear phase on, offline render", 1.0, factor, 4.0, kOffline, true, 584},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(SpeakerArr::kStereo, linear, c.linearBefore);
        block(2, kMaxFrames);
        ASSERT_EQ(w->setProcessing(false), kResultOk);
        ASSERT_EQ(w->setActive(false), kResultOk);
        setSetting(c.setting, c.value);
        if (c.newSetUp) {
            ProcessSetup setup{c.mode, kSample32, kMaxFrames, kRate};
            ASSERT_EQ(w->setupProcessing(setup), kResultOk);
        }
        ASSERT_EQ(w->setActive(true), kResultOk);
        const uint32 announced = w->getLatencySamples();
        ASSERT_EQ(w->setProcessing(true), kResultOk);
        block(2, kMaxFrames, c.mode);
        EXPECT_EQ(w->env->latency.load(), c.latency) << "the first block's latency";
        EXPECT_EQ(announced, c.latency) << "the latency answered after activation";
        stop();
    }
}

// A command-line export host activates the instance, reads the latency and sets the state while
// the instance is active, then processes at once and never gives the main thread time again. A
// setting that changes the latency after the activation (here the editor's linear phase, then
// the host's state) is made by that state call: the host reads what the first block has, and
// the first block designs no filter of its own (it would ask the main thread, allocating, and
// play without it). The host hears of the new latency at its next main-thread call, not inside
// the state call, where it may hold a lock that its restart takes.
TEST_F(FirstBlockTest, AChangeAfterActivationIsMadeByTheHostsNextCall)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    const char* linear = "plugin.modMain.lp-oversampling-enable";
    start(SpeakerArr::kStereo, linear, 0.0);
    w->setComponentHandler(&host);
    ASSERT_EQ(w->getLatencySamples(), 0u);
    MemoryStream saved;
    ASSERT_EQ(w->getState(&saved), kResultOk);
    host.takeRestartFlags();

    setSetting(linear, 1.0);
    saved.seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(w->setState(&saved), kResultOk);
    EXPECT_EQ(host.takeRestartFlags(), 0) << "told inside the state call";
    EXPECT_EQ(w->getLatencySamples(), 584u);
    EXPECT_EQ(host.takeRestartFlags() & kLatencyChanged, kLatencyChanged) << "told by the host's next call";
    const test::CSystemCallCounts first = block(2, kMaxFrames, kOffline);
    EXPECT_EQ(first.allocations, 0);
    EXPECT_EQ(w->env->latency.load(), 584u) << "the first block's latency";
    w->setComponentHandler(nullptr);
    setSetting(linear, 0.0);
}

// A new instance runs nothing at creation, before the host has said its rate or channels. Side
// by side with an instance that runs the graph there for one frame of silence at the default rate
// and channels (primed at creation), from creation on: the same saved state, the same latency
// when first asked before any start, and once the host has set it up and switched it on, the
// same latency and bit for bit the same output, transients and all.
TEST_F(FirstBlockTest, AnInstanceThatRanNothingAtCreationActsAsOnePrimedThere)
{
    auto make = [&](bool primedAtCreation) {
        auto* made = new CAudioWrapperVST3;
        EXPECT_EQ(made->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        if (primedAtCreation)
            made->primeGraph();
        return made;
    };
    auto drop = [](CAudioWrapperVST3* made) {
        made->setProcessing(false);
        made->setActive(false);
        made->terminate();
        made->release();
    };
    auto saved = [](CAudioWrapperVST3* made) {
        MemoryStream stream;
        EXPECT_EQ(made->getState(&stream), kResultOk);
        return std::vector<uint8_t>(stream.getData(), stream.getData() + stream.getSize());
    };

    {
        CAudioWrapperVST3* lazy = make(false);
        CAudioWrapperVST3* primed = make(true);
        EXPECT_EQ(saved(lazy), saved(primed)) << "the state saved right after creation";
        EXPECT_EQ(lazy->getLatencySamples(), primed->getLatencySamples()) << "the latency asked before any start";
        drop(lazy);
        drop(primed);
    }

    struct Case {
        const char* what;
        double linearPhase; // set before the host's set-up, as a loaded session would
        int32 mode;
        SpeakerArrangement arrangement;
        int32 channels;
    };
    const Case cases[] = {
        {"stereo in real time", 0.0, kRealtime, SpeakerArr::kStereo, 2},
        {"mono with linear phase (a latency)", 1.0, kRealtime, SpeakerArr::kMono, 1},
        {"stereo with linear phase, offline", 1.0, kOffline, SpeakerArr::kStereo, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioWrapperVST3* pair[2] = {make(false), make(true)};
        uint32 latency[2] = {};
        std::vector<float> output[2];
        for (int k = 0; k < 2; ++k) {
            CAudioWrapperVST3* made = pair[k];
            CAudioParam* param = made->paramCollector->findParam(CString("plugin.modMain.lp-oversampling-enable"));
            ASSERT_NE(param, nullptr);
            param->setValue(0, nullptr, nullptr, c.linearPhase);
            SpeakerArrangement ins[1] = {c.arrangement};
            SpeakerArrangement outs[1] = {c.arrangement};
            ASSERT_EQ(made->setBusArrangements(ins, 1, outs, 1), kResultOk);
            ProcessSetup setup{c.mode, kSample32, kMaxFrames, kRate};
            ASSERT_EQ(made->setupProcessing(setup), kResultOk);
            ASSERT_EQ(made->activateBus(kAudio, kInput, 0, true), kResultTrue);
            ASSERT_EQ(made->activateBus(kAudio, kOutput, 0, true), kResultTrue);
            ASSERT_EQ(made->setActive(true), kResultOk);
            latency[k] = made->getLatencySamples();
            ASSERT_EQ(made->setProcessing(true), kResultOk);

            // Half a second of hits from silence: a decaying 60 Hz burst every 100 ms, the first
            // at the first sample, where a graph left unprimed would show first.
            std::vector<std::vector<float>> in(size_t(c.channels), std::vector<float>(kMaxFrames));
            std::vector<std::vector<float>> out(size_t(c.channels), std::vector<float>(kMaxFrames));
            std::vector<float*> inPtr, outPtr;
            for (int32 ch = 0; ch < c.channels; ++ch) {
                inPtr.push_back(in[size_t(ch)].data());
                outPtr.push_back(out[size_t(ch)].data());
            }
            for (int64_t at = 0; at < int64_t(kRate / 2); at += kMaxFrames) {
                for (int32 ch = 0; ch < c.channels; ++ch)
                    for (int32 i = 0; i < kMaxFrames; ++i) {
                        const double t = double((at + i) % 4800) / kRate;
                        in[size_t(ch)][size_t(i)] =
                            float(0.8 * std::exp(-t * 60.0) * std::sin(2.0 * M_PI * 60.0 * t) * (ch == 0 ? 1.0 : 0.7));
                    }
                test::COneBusBlock hostBlock(inPtr.data(), outPtr.data(), c.channels, kMaxFrames, c.mode);
                ASSERT_EQ(made->process(hostBlock.data), kResultOk);
                for (int32 ch = 0; ch < c.channels; ++ch)
                    output[k].insert(output[k].end(), out[size_t(ch)].begin(), out[size_t(ch)].end());
            }
        }
        EXPECT_EQ(latency[0], latency[1]) << "the latency answered after activation";
        EXPECT_EQ(latency[0], c.linearPhase > 0.0 ? 584u : 0u);
        ASSERT_EQ(output[0].size(), output[1].size());
        size_t differing = 0;
        float loudest = 0.0f;
        for (size_t i = 0; i < output[0].size(); ++i) {
            differing += std::memcmp(&output[0][i], &output[1][i], sizeof(float)) != 0;
            loudest = std::max(loudest, std::fabs(output[0][i]));
        }
        EXPECT_EQ(differing, 0u) << "of " << output[0].size() << " samples";
        EXPECT_GT(loudest, 0.1f) << "the hits came through";
        drop(pair[0]);
        drop(pair[1]);
    }
}


// Activation takes the channels of the main buses a block will bring: those of a bus declared
// active by default count until the host switches it off, whether or not it ever calls
// activateBus, and a new arrangement keeps what the host switched.
TEST_F(FirstBlockTest, ActivationTakesTheChannelsOfTheBusesAsDeclaredOrSwitched)
{
    struct Case {
        const char* what;
        int switchInput;  // -1 not called, else the state activateBus is given
        int switchOutput;
        bool newArrangement; // stereo again, after the switches
        int32_t inputs, outputs;
    };
    const Case cases[] = {
        {"never switched", -1, -1, false, 2, 2},
        {"switched on", 1, 1, false, 2, 2},
        {"input switched off", 0, -1, false, 0, 2},
        {"input switched off, then a new arrangement", 0, -1, true, 0, 2},
        {"output switched off, then a new arrangement", -1, 0, true, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w = new CAudioWrapperVST3;
        ASSERT_EQ(w->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        if (c.switchInput >= 0) {
            ASSERT_EQ(w->activateBus(kAudio, kInput, 0, c.switchInput != 0), kResultTrue);
        }
        if (c.switchOutput >= 0) {
            ASSERT_EQ(w->activateBus(kAudio, kOutput, 0, c.switchOutput != 0), kResultTrue);
        }
        if (c.newArrangement) {
            SpeakerArrangement ins[1] = {SpeakerArr::kStereo};
            SpeakerArrangement outs[1] = {SpeakerArr::kStereo};
            ASSERT_EQ(w->setBusArrangements(ins, 1, outs, 1), kResultOk);
        }
        ProcessSetup setup{kRealtime, kSample32, kMaxFrames, kRate};
        ASSERT_EQ(w->setupProcessing(setup), kResultOk);
        EXPECT_EQ(w->getInputChannelCount(), c.inputs) << "after the set-up";
        ASSERT_EQ(w->setActive(true), kResultOk);
        EXPECT_EQ(w->getInputChannelCount(), c.inputs);
        EXPECT_EQ(w->getOutputChannelCount(), c.outputs);
        stop();
    }
}

// A change made before anything was heard is applied by the next main-thread call, here a latency
// query, in runs of the graph on the main thread; between its runs the graph is the blocks'. A
// block that brings sound then plays, and the query leaves the rest of its work to the blocks
// from then on: no block of the sound comes back silent. The audio thread brings its blocks when
// the test says, at a moment between two runs (work the query's first run finds in the main
// loop), and again after the query.
TEST_F(FirstBlockTest, SoundThatComesDuringALatencyQueryIsNotSwallowed)
{
    constexpr int32 kSoundFrames = 1024;
    const char* linear = "plugin.modMain.lp-oversampling-enable";
    maxFrames = kSoundFrames;
    start(SpeakerArr::kStereo, linear, 1.0);
    const uint32 latency = w->getLatencySamples();
    ASSERT_LT(latency, uint32(kSoundFrames)) << "each block's output holds some of its sound";

    // Blocks of a 1 kHz sine from the first one's first sample on, each on a thread of its own.
    int64_t played = 0;
    std::vector<std::string> silent;
    auto playSound = [&](int blocks, const char* when) {
        std::thread audio([&] {
            std::vector<float> samples[4];
            for (auto& channel : samples)
                channel.assign(kSoundFrames, 0.0f);
            for (int b = 0; b < blocks; ++b) {
                for (int32 i = 0; i < kSoundFrames; ++i)
                    samples[0][size_t(i)] = samples[1][size_t(i)] =
                        float(0.5 * std::sin(2.0 * M_PI * 1000.0 * double(played + i) / kRate));
                played += kSoundFrames;
                EXPECT_EQ(processStereo(samples, kSoundFrames), kResultOk);
                float peak = 0.0f;
                for (int c = 2; c < 4; ++c)
                    for (float x : samples[c])
                        peak = std::max(peak, std::fabs(x));
                if (peak < 0.05f)
                    silent.push_back(std::string(when) + " block " + std::to_string(b));
            }
        });
        audio.join();
    };

    struct Case {
        const char* what;
        double oversampling; // 1X .. 8X: 1 .. 4
    };
    for (const Case& c : {Case{"to 8X", 4.0}, Case{"to 2X", 2.0}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(w->setProcessing(false), kResultOk);
        ASSERT_EQ(w->setProcessing(true), kResultOk);
        silent.clear();
        played = 0;
        // An editor's change before the first sound: made at the next main-thread call.
        setSetting("plugin.modMain.oversampling", c.oversampling);
        CMainLoop* loop = CMainLoop::getMain();
        ASSERT_NE(loop, nullptr);
        bool cameDuringQuery = false;
        // The query's entry runs the first post, which leaves the second for the query's runs.
        loop->post([&] {
            loop->post([&] {
                cameDuringQuery = true;
                playSound(3, "during the query,");
            });
        });
        w->getLatencySamples();
        EXPECT_TRUE(cameDuringQuery);
        playSound(4, "after the query,");
        EXPECT_TRUE(silent.empty()) << ::testing::PrintToString(silent);
    }
}

// A desktop host's exporter, called as traced at the instance's entry points: set-up in real time
// twice, activation and processing on, the latency, the state twice, then blocks on another
// thread, the first two in real time and the rest offline, with no main-thread call among them;
// at the end processing off, a new activation and the latency once more. It never activates a
// bus: the buses are active as they are declared. Side by side with an all-offline render of the
// same settings, state and input (buses activated, the state loaded before the set-up), at every
// factor with linear phase on and off: the latency the settings imply from the first set-up on
// (the all-offline render's), no latency restart since that answer never changes, and the same
// output sample for sample.
TEST_F(FirstBlockTest, TheExportersCallOrderRendersAsAnOfflineRender)
{
    constexpr int kRealTimeBlocks = 2;
    const char* factor = "plugin.modMain.oversampling";
    struct Case {
        const char* what;
        double factor; // 1X .. 8X: 1 .. 4
        double linearPhase;
        uint32 latency;
    };
    const Case cases[] = {
        {"1X", 1, 0, 0},
        {"2X", 2, 0, 0},
        {"4X", 3, 0, 0},
        {"8X", 4, 0, 0},
        {"1X, linear phase", 1, 1, 584},
        {"2X, linear phase", 2, 1, 584},
        {"4X, linear phase", 3, 1, 584},
        {"8X, linear phase", 4, 1, 584},
    };

    auto drop = [](CAudioWrapperVST3* made) {
        made->setProcessing(false);
        made->setActive(false);
        made->terminate();
        made->release();
    };
    auto loadState = [](CAudioWrapperVST3* made, std::vector<uint8_t>& bytes) {
        MemoryStream stream(bytes.data(), TSize(bytes.size()));
        EXPECT_EQ(made->setState(&stream), kResultOk);
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> state;
        {
            CAudioWrapperVST3* donor = makeInstance(c.linearPhase);
            CAudioParam* param = donor->paramCollector->findParam(CString(factor));
            ASSERT_NE(param, nullptr);
            param->setValue(0, nullptr, nullptr, c.factor);
            MemoryStream stream;
            ASSERT_EQ(donor->getState(&stream), kResultOk);
            state.assign(stream.getData(), stream.getData() + stream.getSize());
            drop(donor);
        }

        // The all-offline render: state, offline set-up, buses activated, activation, latency.
        CAudioWrapperVST3* offline = makeInstance(c.linearPhase);
        loadState(offline, state);
        ProcessSetup offlineSetup{kOffline, kSample32, kRenderFrames, kRate};
        ASSERT_EQ(offline->setupProcessing(offlineSetup), kResultOk);
        ASSERT_EQ(offline->activateBus(kAudio, kInput, 0, true), kResultTrue);
        ASSERT_EQ(offline->activateBus(kAudio, kOutput, 0, true), kResultTrue);
        ASSERT_EQ(offline->setActive(true), kResultOk);
        const uint32 expected = offline->getLatencySamples();
        ASSERT_EQ(offline->setProcessing(true), kResultOk);
        const auto reference = render(offline, 0);
        EXPECT_EQ(offline->getLatencySamples(), expected) << "the all-offline render's latency after it";
        drop(offline);
        EXPECT_EQ(expected, c.latency) << "the latency the settings imply";

        // The exporter's order.
        CAudioWrapperVST3* w2 = makeInstance(c.linearPhase);
        ASSERT_EQ(w2->setComponentHandler(&host), kResultTrue);
        host.takeRestartFlags();
        std::vector<std::string> restarted;
        std::vector<std::string> wrong;
        auto point = [&](const char* where, uint32 answered) {
            if ((host.takeRestartFlags() & kLatencyChanged) != 0)
                restarted.push_back(where);
            if (answered != expected)
                wrong.push_back(std::string(where) + ": " + std::to_string(answered));
        };
        ProcessSetup realTimeSetup{kRealtime, kSample32, kRenderFrames, kRate};
        ASSERT_EQ(w2->setupProcessing(realTimeSetup), kResultOk);
        point("first set-up", w2->env->latency.load());
        ASSERT_EQ(w2->setupProcessing(realTimeSetup), kResultOk);
        point("second set-up", w2->env->latency.load());
        ASSERT_EQ(w2->setActive(true), kResultOk);
        point("activation", w2->env->latency.load());
        ASSERT_EQ(w2->setProcessing(true), kResultOk);
        point("processing on", w2->env->latency.load());
        point("latency asked", w2->getLatencySamples());
        loadState(w2, state);
        point("first state", w2->env->latency.load());
        loadState(w2, state);
        point("second state", w2->env->latency.load());
        const auto exported = render(w2, kRealTimeBlocks);
        point("after the blocks", w2->env->latency.load());
        ASSERT_EQ(w2->setProcessing(false), kResultOk);
        ASSERT_EQ(w2->setActive(false), kResultOk);
        ASSERT_EQ(w2->setActive(true), kResultOk);
        point("latency asked at the end", w2->getLatencySamples());
        w2->setComponentHandler(nullptr);
        drop(w2);
        EXPECT_TRUE(wrong.empty()) << "wrong latency at " << ::testing::PrintToString(wrong);
        EXPECT_TRUE(restarted.empty()) << "latency restart asked at " << ::testing::PrintToString(restarted);

        expectSameRender(exported, reference, 0);
    }
}

// An offline block has no deadline, and its host may give the main thread no time until the
// render ends: the filters it needs and no main-thread call made are designed in it. Here the
// host switched the buses off before the activation, which thus made the graph for no channels,
// and then feeds stereo offline blocks: the first one builds the graph for them, linear-phase
// filters and all, and the render is the one whose activation knew the channels. After real-time
// blocks, which left the designs to the main thread and played without them, the first offline
// block makes them: the render joins the other once the hits of those blocks have passed.
TEST_F(FirstBlockTest, AnOfflineBlockMakesTheFiltersItNeeds)
{
    struct Case {
        const char* what;
        double factor; // 1X .. 8X: 1 .. 4
        int realTimeBlocks;
    };
    for (const Case& c : {Case{"2X", 2, 0}, Case{"8X", 4, 0}, Case{"8X after real-time blocks", 4, 2}}) {
        SCOPED_TRACE(c.what);
        CRender rendered[2];
        uint32 latency[2] = {};
        for (int k = 0; k < 2; ++k) {
            const bool busesOn = k == 0;
            CAudioWrapperVST3* made = makeInstance(1.0);
            CAudioParam* param = made->paramCollector->findParam(CString("plugin.modMain.oversampling"));
            ASSERT_NE(param, nullptr);
            param->setValue(0, nullptr, nullptr, c.factor);
            ProcessSetup setup{kOffline, kSample32, kRenderFrames, kRate};
            ASSERT_EQ(made->setupProcessing(setup), kResultOk);
            ASSERT_EQ(made->activateBus(kAudio, kInput, 0, busesOn), kResultTrue);
            ASSERT_EQ(made->activateBus(kAudio, kOutput, 0, busesOn), kResultTrue);
            ASSERT_EQ(made->setActive(true), kResultOk);
            ASSERT_EQ(made->setProcessing(true), kResultOk);
            rendered[k] = render(made, busesOn ? 0 : c.realTimeBlocks);
            latency[k] = made->env->latency.load();
            made->setProcessing(false);
            made->setActive(false);
            made->terminate();
            made->release();
        }
        EXPECT_EQ(latency[1], latency[0]);
        expectSameRender(rendered[1], rendered[0], size_t(c.realTimeBlocks > 0 ? 16 : 0) * kRenderFrames);
    }
}

// A host that offers its run loop and turns it between blocks, on the loop's clock as far as the
// blocks have played; it reads the latency after every block and follows each restart it is asked
// for by reading the latency again, or, as many hosts do, by switching the instance off and on
// with the set-up it had (processing off, deactivation, set-up, activation, processing on).
class LatencyFollowingHostTest : public FirstBlockTest {
protected:
    void SetUp() override
    {
        FirstBlockTest::SetUp();
        loop = CMainLoop::getMain();
        ASSERT_NE(loop, nullptr);
        loop->setClock([this] { return runLoop.getNowNs(); });
        host.offerRunLoop(&runLoop);
    }

    void TearDown() override
    {
        if (w != nullptr)
            stop();
        host.offerRunLoop(nullptr);
        if (loop != nullptr)
            loop->setClock({});
        FirstBlockTest::TearDown();
    }

    static constexpr const char* kLinear = "plugin.modMain.lp-oversampling-enable";
    static constexpr const char* kFactor = "plugin.modMain.oversampling"; // 1X .. 8X: 1 .. 4
    static constexpr uint32 kLinearLatency = 584;

    // One run from a fresh instance with linear phase as given (on) at factor `from`: the factor
    // `to` and, when not negative, linear phase `linearPhaseTo` set in the editor before the block
    // at `changeAt`, and the host's Bands moved to 3 at `bandsAt`.
    struct CRun {
        int from = 1;
        int to = 1;
        double linearPhase = 1.0;
        double linearPhaseTo = -1.0;
        size_t changeAt = SIZE_MAX;
        size_t bandsAt = SIZE_MAX;
        int32 frames = kMaxFrames;
        bool switchesOffAndOn = false;
    };
    struct CPlayed {
        std::vector<float> out; // channel 0
        std::vector<std::pair<std::string, uint32>> latencies; // each the host read, and when
        int restarts = 0;

        // Where the host read another latency than `expected`.
        std::vector<std::string> latenciesOtherThan(uint32 expected) const
        {
            std::vector<std::string> other;
            for (const auto& [when, latency] : latencies)
                if (latency != expected)
                    other.push_back(when + ": " + std::to_string(latency));
            return other;
        }
    };

    ParamID bandsParameter()
    {
        for (int32 i = 0; i < w->getParameterCount(); ++i) {
            ParameterInfo info{};
            if (w->getParameterInfo(i, info) == kResultOk &&
                std::u16string(reinterpret_cast<const char16_t*>(info.title)) == u"Bands")
                return info.id;
        }
        ADD_FAILURE() << "no Bands parameter";
        return 0;
    }

    CPlayed play(const CRun& r, const std::vector<float>& input)
    {
        CPlayed played;
        maxFrames = r.frames;
        start(SpeakerArr::kStereo, {{kLinear, r.linearPhase}, {kFactor, double(r.from)}});
        if (w == nullptr)
            return played;
        w->setComponentHandler(&host);
        const ParamID bands = bandsParameter();
        const ProcessSetup setup{kRealtime, kSample32, r.frames, kRate};
        auto readLatency = [&](const std::string& when) {
            played.latencies.emplace_back(when, w->getLatencySamples());
        };
        auto followRestarts = [&](const std::string& when) {
            for (int k = 0; k < 4 && (host.takeRestartFlags() & kLatencyChanged) != 0; ++k) {
                ++played.restarts;
                if (r.switchesOffAndOn) {
                    EXPECT_EQ(w->setProcessing(false), kResultOk);
                    EXPECT_EQ(w->setActive(false), kResultOk);
                    ProcessSetup again = setup;
                    EXPECT_EQ(w->setupProcessing(again), kResultOk);
                    EXPECT_EQ(w->setActive(true), kResultOk);
                }
                readLatency("the restart " + when);
                if (r.switchesOffAndOn) {
                    EXPECT_EQ(w->setProcessing(true), kResultOk);
                }
            }
        };
        readLatency("activation");
        host.takeRestartFlags();

        test::CHostAudioThread audio;
        CParameterChanges changes(4, 4);
        std::vector<float> in[2] = {std::vector<float>(size_t(r.frames)), std::vector<float>(size_t(r.frames))};
        std::vector<float> out[2] = {std::vector<float>(size_t(r.frames)), std::vector<float>(size_t(r.frames))};
        float* inPtr[2] = {in[0].data(), in[1].data()};
        float* outPtr[2] = {out[0].data(), out[1].data()};
        for (size_t pos = 0; pos < input.size(); pos += size_t(r.frames)) {
            const int32 n = int32(std::min(input.size() - pos, size_t(r.frames)));
            if (pos == r.changeAt && r.to != r.from)
                setSetting(kFactor, double(r.to));
            if (pos == r.changeAt && r.linearPhaseTo >= 0.0)
                setSetting(kLinear, r.linearPhaseTo);
            changes.clear();
            if (r.bandsAt >= pos && r.bandsAt < pos + size_t(n))
                changes.addPoint(bands, int32(r.bandsAt - pos), 0.0);
            for (int ch = 0; ch < 2; ++ch)
                std::copy(input.begin() + ptrdiff_t(pos), input.begin() + ptrdiff_t(pos) + n, in[ch].begin());
            test::COneBusBlock hostBlock(inPtr, outPtr, 2, n, kRealtime, &changes);
            const std::function<void()> block = [&] { EXPECT_EQ(w->process(hostBlock.data), kResultOk); };
            audio.run(block);
            played.out.insert(played.out.end(), out[0].begin(), out[0].begin() + n);
            // The main thread's turn: the loop's timers as far as the blocks have played.
            const uint64_t playedMs = uint64_t(double(pos + size_t(n)) * 1000.0 / kRate);
            runLoop.advance(playedMs - std::min(playedMs, runLoop.getNowMs()));
            const std::string when = "after the block at " + std::to_string(pos);
            followRestarts(when);
            readLatency(when);
            followRestarts(when);
        }
        w->setComponentHandler(nullptr);
        stop();
        return played;
    }

    test::CFakeRunLoop runLoop;
    CMainLoop* loop = nullptr;
};

// A 200 Hz tone at -12 dBFS.
std::vector<float> toneOf(double seconds)
{
    std::vector<float> tone(size_t(seconds * kRate));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(std::pow(10.0, -12.0 / 20.0) * std::sin(2.0 * M_PI * 200.0 * double(i) / kRate));
    return tone;
}

// How a change compares with the static renders of the old and the new setting: whether it is the
// old one's up to the change, how far any sample strays outside the span of the two renders from
// then on (a crossfade between them stays inside it), its largest step between samples beside
// theirs (from 0.3 s before the change), its longest run of one value after the change, and how
// far it is from the new one's at the end.
struct CAgainstRenders {
    double beforeApart = 0.0;
    double outside = 0.0;
    size_t outsideAt = 0;
    double step = 0.0;
    double staticStep = 0.0;
    double peak = 0.0;
    double staticPeak = 0.0;
    int32 stuck = 0;
    double endApart = 0.0;
};

CAgainstRenders againstRenders(const std::vector<float>& out, const std::vector<float>& before,
                               const std::vector<float>& after, size_t changeAt, size_t endFrom)
{
    CAgainstRenders r;
    int32 run = 0;
    for (size_t i = changeAt - size_t(0.3 * kRate); i < out.size(); ++i) {
        const double a = before[i], b = after[i], x = out[i];
        if (i < changeAt) {
            r.beforeApart = std::max(r.beforeApart, std::fabs(x - a));
        } else {
            const double low = std::min(a, b), high = std::max(a, b);
            const double outside = x < low ? low - x : x > high ? x - high : 0.0;
            if (outside > r.outside) {
                r.outside = outside;
                r.outsideAt = i;
            }
            run = out[i] == out[i - 1] ? run + 1 : 0;
            r.stuck = std::max(r.stuck, run + 1);
        }
        if (i >= endFrom)
            r.endApart = std::max(r.endApart, std::fabs(x - b));
        r.step = std::max(r.step, double(std::fabs(out[i] - out[i - 1])));
        r.staticStep = std::max({r.staticStep, double(std::fabs(before[i] - before[i - 1])),
                                 double(std::fabs(after[i] - after[i - 1]))});
        r.peak = std::max(r.peak, std::fabs(x));
        r.staticPeak = std::max({r.staticPeak, std::fabs(a), std::fabs(b)});
    }
    return r;
}

void printAgainstRenders(const std::string& what, const CAgainstRenders& f, size_t changeAt)
{
    std::printf("%-66s before %.1e, outside %.4f at %+6.1f ms, step %.4f (static %.4f), peak %.3f (static %.3f), "
                "stuck %d, end %.1e\n",
                what.c_str(), f.beforeApart, f.outside, (double(f.outsideAt) - double(changeAt)) * 1000.0 / kRate,
                f.step, f.staticStep, f.peak, f.staticPeak, f.stuck, f.endApart);
}

// The old setting's render up to the change, a clean crossfade, the new one's at the end: no
// sample beyond the two renders by more than -28 dB of the tone's peak, no step beyond the tone's
// own, no peak beyond the louder render's, no run of one value.
void expectCrossfadeBetween(const CAgainstRenders& f)
{
    EXPECT_LT(f.beforeApart, 1e-6) << "the old setting's render before the change";
    EXPECT_LT(f.outside, 0.01) << "outside the two renders' span";
    EXPECT_LT(f.step, 1.5 * f.staticStep);
    EXPECT_LT(f.peak, std::pow(10.0, 0.5 / 20.0) * f.staticPeak);
    EXPECT_LE(f.stuck, 2);
    EXPECT_LT(f.endApart, 1e-3) << "the new setting's render at the end";
}

// With linear phase on, the latency is the filters' at every factor: a factor change while
// playing, alone or with the band count (Bands 10 -> 3 in the same block), crosses over to the new
// section without the latency the host reads moving, after any block or restart, and asks no
// restart. Every factor pair at blocks of 64, 512 and 1024 frames. A host that switches the
// instance off and on at each restart hears what the other hears: the old setting's render, a
// clean crossfade, then the new one's. (The new section's last process, which sets its latency,
// starts some blocks after the section is linked: the latency read 0 meanwhile, two restarts
// came, and a host that followed them cut the crossover short with unsettled filters.)
TEST_F(LatencyFollowingHostTest, AFactorChangeWithLinearPhaseKeepsTheLatencyAndAsksNoRestart)
{
    const std::vector<float> tone = toneOf(1.0);
    const char* const names[] = {"", "1X", "2X", "4X", "8X"};
    for (const int32 frames : {64, 512, 1024}) {
        const size_t changeAt = size_t(0.5 * kRate) / size_t(frames) * size_t(frames);
        // Each factor alone, with ten bands and (from the first block) with three.
        std::vector<float> statics[2][5];
        for (int bands = 0; bands < 2; ++bands)
            for (int factor = 1; factor <= 4; ++factor) {
                CRun r;
                r.from = r.to = factor;
                r.frames = frames;
                r.bandsAt = bands == 1 ? 0 : SIZE_MAX;
                statics[bands][factor] = play(r, tone).out;
            }
        for (const bool withBands : {false, true}) {
            for (int from = 1; from <= 4; ++from) {
                for (int to = 1; to <= 4; ++to) {
                    if (from == to)
                        continue;
                    for (const bool offAndOn : {false, true}) {
                        const std::string what = std::string(names[from]) + " -> " + names[to] +
                                                 (withBands ? " with Bands -> 3" : "") + ", blocks of " +
                                                 std::to_string(frames) +
                                                 (offAndOn ? ", host switches off and on" : "");
                        SCOPED_TRACE(what);
                        CRun r;
                        r.from = from;
                        r.to = to;
                        r.frames = frames;
                        r.changeAt = changeAt;
                        r.bandsAt = withBands ? changeAt : SIZE_MAX;
                        r.switchesOffAndOn = offAndOn;
                        const CPlayed played = play(r, tone);
                        const CAgainstRenders f = againstRenders(played.out, statics[0][from], statics[withBands][to],
                                                                 changeAt, changeAt + size_t(0.4 * kRate));
                        printAgainstRenders(what + ", restarts " + std::to_string(played.restarts), f, changeAt);
                        EXPECT_EQ(played.restarts, 0);
                        const std::vector<std::string> other = played.latenciesOtherThan(kLinearLatency);
                        EXPECT_TRUE(other.empty()) << ::testing::PrintToString(other);
                        expectCrossfadeBetween(f);
                    }
                }
            }
        }
    }
}

// A factor change up to 8X and a band-count change that meet within 50 ms of each other, the
// band count first or the factor: the new section's filters wait for their designs past its
// settling time, and its processes behind them start one a block after that. The crossfade
// starts only once every process of the new section runs and has filled what it delays: it
// started at the end of the settling time, was wound back at the end of each block that still
// waited and played the old section fading towards the new one's silence, then the new one's
// delay line while it filled (steps of 0.2 on a tone whose own are 0.007).
TEST_F(LatencyFollowingHostTest, AFactorChangeNearABandCountChangeCrossesOverWithoutAClick)
{
    const std::vector<float> tone = toneOf(1.0);
    struct CPair {
        int from, to;
    };
    for (const int32 frames : {64, 512, 1024}) {
        const size_t changeAt = size_t(0.5 * kRate) / size_t(frames) * size_t(frames);
        for (const CPair pair : {CPair{1, 4}, CPair{2, 4}, CPair{1, 3}}) {
            CRun alone;
            alone.frames = frames;
            alone.from = alone.to = pair.from;
            const std::vector<float> before = play(alone, tone).out;
            alone.from = alone.to = pair.to;
            alone.bandsAt = 0;
            const std::vector<float> after = play(alone, tone).out;
            for (const double offsetMs : {-50.0, -20.0, 20.0, 50.0}) {
                const std::string what = std::to_string(1 << (pair.from - 1)) + "X -> " +
                                         std::to_string(1 << (pair.to - 1)) + "X, Bands -> 3 at " +
                                         std::to_string(int(offsetMs)) + " ms, blocks of " + std::to_string(frames);
                SCOPED_TRACE(what);
                CRun r;
                r.from = pair.from;
                r.to = pair.to;
                r.frames = frames;
                r.changeAt = changeAt;
                r.bandsAt = size_t(double(changeAt) + offsetMs * kRate / 1000.0);
                const CPlayed played = play(r, tone);
                const size_t firstChange = std::min(changeAt, r.bandsAt) / size_t(frames) * size_t(frames);
                const CAgainstRenders f =
                    againstRenders(played.out, before, after, firstChange, changeAt + size_t(0.4 * kRate));
                printAgainstRenders(what, f, changeAt);
                EXPECT_EQ(played.restarts, 0);
                expectCrossfadeBetween(f);
            }
        }
    }
}

// The linear-phase setting switched while playing changes the latency: what the host reads after
// every block and restart goes from the old latency to the new one once, and the host is asked to
// restart once, also a host that switches the instance off and on for it.
TEST_F(LatencyFollowingHostTest, SwitchingLinearPhaseAsksOneRestart)
{
    const std::vector<float> tone = toneOf(1.0);
    for (const int32 frames : {64, 512, 1024}) {
        for (const int factor : {1, 4}) {
            for (const double linearPhase : {0.0, 1.0}) {
                for (const bool offAndOn : {false, true}) {
                    const std::string what = std::to_string(1 << (factor - 1)) + "X, linear phase " +
                                             (linearPhase != 0.0 ? "on -> off" : "off -> on") + ", blocks of " +
                                             std::to_string(frames) + (offAndOn ? ", host switches off and on" : "");
                    SCOPED_TRACE(what);
                    CRun r;
                    r.from = r.to = factor;
                    r.linearPhase = linearPhase;
                    r.linearPhaseTo = 1.0 - linearPhase;
                    r.frames = frames;
                    r.changeAt = size_t(0.5 * kRate) / size_t(frames) * size_t(frames);
                    r.switchesOffAndOn = offAndOn;
                    const CPlayed played = play(r, tone);
                    const uint32 before = linearPhase != 0.0 ? kLinearLatency : 0;
                    const uint32 after = linearPhase != 0.0 ? 0 : kLinearLatency;
                    size_t changes = 0;
                    std::string firstNew;
                    for (size_t i = 1; i < played.latencies.size(); ++i)
                        changes += played.latencies[i].second != played.latencies[i - 1].second;
                    for (const auto& [when, latency] : played.latencies)
                        if (latency == after && firstNew.empty())
                            firstNew = when;
                    double peak = 0.0;
                    for (size_t i = r.changeAt; i < played.out.size(); ++i)
                        peak = std::max(peak, double(std::fabs(played.out[i])));
                    std::printf("%-62s restarts %d, latency %u -> %u from %s, peak %.3f\n", what.c_str(),
                                played.restarts, played.latencies.front().second, played.latencies.back().second,
                                firstNew.c_str(), peak);
                    EXPECT_EQ(played.restarts, 1);
                    EXPECT_EQ(changes, 1u);
                    EXPECT_EQ(played.latencies.front().second, before);
                    EXPECT_EQ(played.latencies.back().second, after);
                }
            }
        }
    }
}

// What a change takes from the first block of an instance on is made before the process thread
// needs it: at the activation for the graph that plays (the spares of its first crossfade to new
// settings, their timed events and filter stages), and at the main-thread call that makes a new
// layout or section for it. A host lane moving the band count from block 0 has no main-thread
// call of its own: with the run loop turned after every block, and with none turned at all (the
// process thread is the instance's only caller after the activation), its first returns to the
// count that plays let that layout's held settings go, every crossfading module of it at once.
// The memory pools' lists are emptied first, as in a fresh host process; each block is counted
// on the thread that runs the blocks.
TEST_F(FirstBlockTest, TransitionsFromTheFirstBlockTakeNothingFromTheSystem)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    constexpr ParamID kBandsId = 6;
    constexpr int32 kLaneStep = 10; // blocks between the lane's points
    struct Case {
        const char* what;
        int32 frames;
        double factor; // 1X .. 8X: 1 .. 4, played from the start
        double linearPhase;
        // Bands 3 at block 0, 30 ten blocks later, and so on, from 30 bands; else 8X from the
        // editor at the bands of a new instance
        bool lane;
        bool servesLoop; // the main loop turned every 5 ms of blocks
        int32 blocks;
    };
    const Case cases[] = {
        {"a Bands lane from block 0, 30 bands at 8X, 64 frames", 64, 4, 0, true, true, 60},
        {"a Bands lane from block 0, 30 bands at 8X, 512 frames", 512, 4, 0, true, true, 60},
        {"a Bands lane from block 0, 30 bands at 8X, 64 frames, no run loop", 64, 4, 0, true, false, 100},
        {"1X to 8X from the editor at block 10, linear phase, 64 frames", 64, 1, 1, false, true, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::CEmptiedMemoryPools emptied;
        maxFrames = c.frames;
        w = new CAudioWrapperVST3;
        ASSERT_EQ(w->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        setSetting("plugin.modMain.lp-oversampling-enable", c.linearPhase);
        setSetting("plugin.modMain.oversampling", c.factor);
        if (c.lane)
            setSetting("plugin.modMain.modDravenholt.param-group-mb.band-count", 30.0);
        SpeakerArrangement ins[1] = {SpeakerArr::kStereo};
        SpeakerArrangement outs[1] = {SpeakerArr::kStereo};
        ASSERT_EQ(w->setBusArrangements(ins, 1, outs, 1), kResultOk);
        ProcessSetup setup{kRealtime, kSample32, c.frames, kRate};
        ASSERT_EQ(w->setupProcessing(setup), kResultOk);
        ASSERT_EQ(w->setActive(true), kResultOk);
        ASSERT_EQ(w->setProcessing(true), kResultOk);

        // The blocks on a process thread of their own, each after the main thread's turn before
        // it (a change made there, the loop turned) when there is one.
        CParameterChanges changes(4, 4);
        std::vector<float> samples[4];
        for (auto& channel : samples)
            channel.assign(size_t(c.frames), 0.0f);
        std::string failure;
        test::CHostAudioThread audio;
        int64_t played = 0;
        CMainLoop* loop = CMainLoop::getMain();
        for (int32 b = 0; b < c.blocks; ++b) {
            if (!c.lane && b == 10)
                setSetting("plugin.modMain.oversampling", 4.0);
            audio.run([&] {
                changes.clear();
                if (c.lane && b % kLaneStep == 0)
                    changes.addPoint(kBandsId, 0, (b / kLaneStep) % 2 == 0 ? 0.0 : 1.0);
                for (int32 i = 0; i < c.frames; ++i, ++played)
                    samples[0][size_t(i)] = samples[1][size_t(i)] =
                        float((played % 4800 < 480 ? 0.8 : 0.2) * std::sin(2.0 * M_PI * 200.0 * double(played) / kRate));
                test::CSystemCallScope scope;
                const tresult result = processStereo(samples, c.frames, &changes);
                const test::CSystemCallCounts n = scope.take();
                if (result != kResultOk || n.total() != 0)
                    failure += "block " + std::to_string(b) + ": result " + std::to_string(result) + ", " +
                               std::to_string(n.allocations) + " allocations, " + std::to_string(n.frees) +
                               " frees, " + std::to_string(n.systemCalls) + " mapping calls, " +
                               std::to_string(n.mutexLocks) + " locks, " + std::to_string(n.waits) + " waits\n";
            });
            // As a desktop host turns its loop, about every 5 ms.
            if (c.servesLoop && loop != nullptr && (b + 1) % std::max(240 / c.frames, 1) == 0)
                loop->pump();
        }
        EXPECT_EQ(failure, "");
        stop();
    }
}

} // namespace
} // namespace zel
