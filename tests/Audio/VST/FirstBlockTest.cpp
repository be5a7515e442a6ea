// A new instance of the product, activated as a host activates it, builds its routing, graph
// and work blocks before the audio thread calls: its first process call makes no system call,
// as a steady one makes none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "public.sdk/source/common/memorystream.h"
#include "support/CAppStoresScope.h"
#include "support/CSystemCallCounter.h"
#include "support/CTestAudioWrapper.h"
#include "vsthost/CHostApplication.h"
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
        w = new CAudioWrapperVST3;
        ASSERT_EQ(w->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        if (setting != nullptr)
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
        AudioBusBuffers inputs[1] = {};
        AudioBusBuffers outputs[1] = {};
        inputs[0].numChannels = channels;
        inputs[0].channelBuffers32 = in.data();
        outputs[0].numChannels = channels;
        outputs[0].channelBuffers32 = out.data();
        ProcessData data{};
        data.processMode = mode;
        data.symbolicSampleSize = kSample32;
        data.numSamples = frames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = inputs;
        data.outputs = outputs;
        test::CSystemCallScope scope;
        EXPECT_EQ(w->process(data), kResultOk);
        return scope.take();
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
// the host's state) is made by that state call: the host hears the new latency from it, reads
// what the first block has, and the first block designs no filter of its own (it would ask the
// main thread, allocating, and play without it).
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
    EXPECT_EQ(host.takeRestartFlags() & kLatencyChanged, kLatencyChanged) << "told by the state call";
    EXPECT_EQ(w->getLatencySamples(), 584u);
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
            // Each instance takes its own anti-denormal noise (2^-42 at most) where the signal is
            // silent: both take the same here, so that any other difference shows.
            made->denormNoise.seedWith(7);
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
                AudioBusBuffers inputs[1] = {};
                AudioBusBuffers outputs[1] = {};
                inputs[0].numChannels = c.channels;
                inputs[0].channelBuffers32 = inPtr.data();
                outputs[0].numChannels = c.channels;
                outputs[0].channelBuffers32 = outPtr.data();
                ProcessData data{};
                data.processMode = c.mode;
                data.symbolicSampleSize = kSample32;
                data.numSamples = kMaxFrames;
                data.numInputs = 1;
                data.numOutputs = 1;
                data.inputs = inputs;
                data.outputs = outputs;
                ASSERT_EQ(made->process(data), kResultOk);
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

} // namespace
} // namespace zel
