// A new instance of the product, activated as a host activates it, builds its routing, graph
// and work blocks before the audio thread calls: its first process call makes no system call,
// as a steady one makes none.
#include <gtest/gtest.h>

#include <vector>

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

    // The host's sequence: buses, set-up, bus activation, activation, processing on.
    void start(SpeakerArrangement arrangement)
    {
        w = new CAudioWrapperVST3;
        ASSERT_EQ(w->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        SpeakerArrangement ins[1] = {arrangement};
        SpeakerArrangement outs[1] = {arrangement};
        ASSERT_EQ(w->setBusArrangements(ins, 1, outs, 1), kResultOk);
        ProcessSetup setup{kRealtime, kSample32, kMaxFrames, kRate};
        ASSERT_EQ(w->setupProcessing(setup), kResultOk);
        ASSERT_EQ(w->activateBus(kAudio, kInput, 0, true), kResultTrue);
        ASSERT_EQ(w->activateBus(kAudio, kOutput, 0, true), kResultTrue);
        ASSERT_EQ(w->setActive(true), kResultOk);
        ASSERT_EQ(w->setProcessing(true), kResultOk);
    }

    test::CSystemCallCounts block(int32 channels, int32 frames)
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
        data.processMode = kRealtime;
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
        w->setProcessing(false);
        w->setActive(false);
        w->terminate();
        w->release();
        w = nullptr;
    }
}

} // namespace
} // namespace zel
