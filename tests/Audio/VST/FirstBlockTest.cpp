// A new instance of the product, activated as a host activates it, builds its routing, graph
// and work blocks before the audio thread calls: its first process call makes no system call,
// as a steady one makes none.
#include <gtest/gtest.h>

#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/VST/CAudioWrapperVST3.h"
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
        ProcessSetup setup{mode, kSample32, kMaxFrames, kRate};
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
};

struct LayoutCase {
    const char* name;
    SpeakerArrangement arrangement;
    int32 channels;
};

TEST_F(FirstBlockTest, TheFirstFullBlockMakesNoSystemCalls)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    const LayoutCase cases[] = {{"stereo", SpeakerArr::kStereo, 2}, {"mono", SpeakerArr::kMono, 1}};
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.arrangement);
        const test::CSystemCallCounts first = block(c.channels, kMaxFrames);
        EXPECT_EQ(first.allocations, 0);
        EXPECT_EQ(first.frees, 0);
        EXPECT_EQ(first.mutexLocks, 0);
        // Shorter blocks after it take smaller work blocks, which the first one did not need.
        block(c.channels, kMaxFrames / 2);
        const test::CSystemCallCounts steady = block(c.channels, kMaxFrames);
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

} // namespace
} // namespace zel
