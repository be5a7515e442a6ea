// The VST3 face's process call on an instance of the product made in this process, given a
// sidechain bus: the channel counts, sidechain buffers, offline mode and parameter points it
// hands the plug-in core, in blocks of frames and in calls of none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioLink.h"
#include "Audio/Processes/CModOutput.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "support/CAppStoresScope.h"
#include "support/CObjectTestKit.h"
#include "support/CSystemCallCounter.h"
#include "support/CTestAudioWrapper.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CParameterChanges.h"
#include "VSTTestKit.h"

namespace zel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using test::kFrames;
using test::kRate;
// The product's host parameter "Trim".
using test::kTrim;

// One process call's buffers as a host lays them out: stereo main input and output, and a
// sidechain bus whose channel count, silence flags and buffers each case sets.
struct CHostBlock {
    CHostBlock()
    {
        // Filled before the pointers are taken: an empty vector has none to give.
        for (auto& s : samples)
            s.assign(kFrames, 0.25f);
        for (int32 c = 0; c < 2; ++c) {
            mainIn[c] = samples[c].data();
            sidechain[c] = samples[2 + c].data();
            out[c] = samples[4 + c].data();
        }
        inputs[0].numChannels = 2;
        inputs[0].channelBuffers32 = mainIn;
        inputs[1].numChannels = 2;
        inputs[1].channelBuffers32 = sidechain;
        outputs[0].numChannels = 2;
        outputs[0].channelBuffers32 = out;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kFrames;
        data.numInputs = 2;
        data.numOutputs = 1;
        data.inputs = inputs;
        data.outputs = outputs;
    }

    std::vector<float> samples[6];
    float* mainIn[2] = {};
    float* sidechain[2] = {};
    float* out[2] = {};
    AudioBusBuffers inputs[2] = {};
    AudioBusBuffers outputs[1] = {};
    ProcessData data{};
};

// The product's shared tree with "use-sidechain" on (the product itself has no sidechain), and
// one instance of the VST3 face on it, negotiated to stereo with a stereo sidechain and
// processing in real time.
class WrapperProcessTest : public test::AudioWrapperTest {
protected:
    void SetUp() override
    {
        AudioWrapperTest::SetUp();
        CObject* project = shared->findObject(CString("shared::project"));
        ASSERT_NE(project, nullptr);
        ASSERT_EQ(project->setAttr(CString("use-sidechain"), CString("true"), true), nullptr);

        w = new CAudioWrapperVST3;
        ASSERT_EQ(w->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        ASSERT_EQ(w->getBusCount(kAudio, kInput), 2);
        SpeakerArrangement ins[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
        SpeakerArrangement outs[1] = {SpeakerArr::kStereo};
        ASSERT_EQ(w->setBusArrangements(ins, 2, outs, 1), kResultOk);
        ProcessSetup setup{kRealtime, kSample32, 512, kRate};
        ASSERT_EQ(w->setupProcessing(setup), kResultOk);
        ASSERT_EQ(w->setProcessing(true), kResultOk);
    }

    void TearDown() override
    {
        if (w != nullptr) {
            w->setProcessing(false);
            w->terminate();
            w->release();
        }
        AudioWrapperTest::TearDown();
    }

    int32_t linkChannels() const { return w->inputLink->format.channelCount; }

    test::CAppStoresScope stores;
    CHostApplication host;
    CAudioWrapperVST3* w = nullptr;
};

// A sidechain takes part in a call only when one of its channels is not flagged silent and it
// brings buffers; otherwise the input count drops to the main channels, and the graph's input
// follows either way, also in calls of no frames.
TEST_F(WrapperProcessTest, ASilentOrMissingSidechainDropsOutOfTheInputCount)
{
    struct Case {
        const char* what;
        int32 buses;
        int32 channels;
        uint64 silence;
        bool buffers;
        int32_t used; // sidechain channels handed to the core
    };
    const Case cases[] = {
        {"audible", 2, 2, 0, true, 2},
        {"all flagged silent", 2, 2, 0x3, true, 0},
        {"left audible", 2, 2, 0x2, true, 2},
        {"right audible", 2, 2, 0x1, true, 2},
        {"flags beyond its channels", 2, 2, ~uint64(0x3), true, 2},
        {"mono, flagged silent", 2, 1, 0x1, true, 0},
        {"mono", 2, 1, 0, true, 1},
        {"no buffers", 2, 2, 0, false, 0},
        {"no channels", 2, 0, 0, true, 0},
        {"no sidechain bus", 1, 2, 0, true, 0},
        {"audible again", 2, 2, 0, true, 2},
    };
    CHostBlock block;
    for (int32 frames : {kFrames, 0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << frames << " frames");
            block.data.numSamples = frames;
            block.data.numInputs = c.buses;
            block.inputs[1].numChannels = c.channels;
            block.inputs[1].silenceFlags = c.silence;
            block.inputs[1].channelBuffers32 = c.buffers ? block.sidechain : nullptr;
            block.outputs[0].silenceFlags = ~uint64(0);
            ASSERT_EQ(w->process(block.data), kResultOk);

            EXPECT_EQ(w->getInputChannelCount(), 2 + c.used);
            EXPECT_EQ(w->getSidechainChannelCount(), c.used);
            EXPECT_EQ(w->getOutputChannelCount(), 2);
            EXPECT_EQ(w->sidechainBuffers, c.used > 0 ? reinterpret_cast<void* const*>(block.sidechain) : nullptr);
            EXPECT_EQ(linkChannels(), 2 + c.used);
            EXPECT_FALSE(w->channelConfigChanged.load());
            EXPECT_EQ(block.outputs[0].silenceFlags, 0u);
        }
    }
}

// A call of no frames, as hosts make to flush changes, applies the new channel counts and the
// offline mode, and every parameter point at once; nothing of it waits for the next block.
TEST_F(WrapperProcessTest, ACallOfNoFramesAppliesCountsOfflineModeAndPoints)
{
    ASSERT_FALSE(w->offline.load());
    ASSERT_EQ(w->oversamplingMode.load(), 0);
    CAudioExtParam* trim = w->extParamList->getParams()[int32_t(kTrim)];
    ASSERT_EQ(test::utf8(trim->getExtName()), "Trim");

    CHostBlock block;
    CParameterChanges changes(2, 8);
    ASSERT_TRUE(changes.addPoint(kTrim, 10, 0.2));
    ASSERT_TRUE(changes.addPoint(kTrim, 40, 0.7));
    block.data.inputParameterChanges = &changes;
    block.data.processMode = kOffline;
    block.data.numSamples = 0;
    block.data.numInputs = 1;
    block.inputs[0].numChannels = 1;
    block.outputs[0].numChannels = 1;
    ASSERT_EQ(w->process(block.data), kResultOk);

    EXPECT_TRUE(w->offline.load());
    // Offline below 72 kHz: one oversampling step above the stored level of 1.
    EXPECT_EQ(w->oversamplingMode.load(), 2);
    EXPECT_EQ(w->getInputChannelCount(), 1);
    EXPECT_EQ(w->getOutputChannelCount(), 1);
    EXPECT_EQ(w->outputProcess->hostChannelCount, 1);
    EXPECT_EQ(linkChannels(), 1);
    EXPECT_DOUBLE_EQ(trim->getNormValue(), 0.7);
    EXPECT_EQ(w->getHostEvents().getCount(), 0);

    // Back to real time in stereo, again without frames.
    changes.clear();
    block.data.processMode = kRealtime;
    block.inputs[0].numChannels = 2;
    block.outputs[0].numChannels = 2;
    ASSERT_EQ(w->process(block.data), kResultOk);
    EXPECT_FALSE(w->offline.load());
    EXPECT_EQ(w->oversamplingMode.load(), 0);
    EXPECT_EQ(w->getInputChannelCount(), 2);
    EXPECT_EQ(w->getOutputChannelCount(), 2);
    EXPECT_EQ(linkChannels(), 2);
    EXPECT_DOUBLE_EQ(trim->getNormValue(), 0.7);
}

// After warm-up, blocks with an audible sidechain take nothing from the system and wait on no
// mutex: steady, with host automation, and with a sidechain falling silent and back.
TEST_F(WrapperProcessTest, SidechainBlocksMakeNoSystemCallsAfterWarmUp)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    CHostBlock block;
    CParameterChanges changes(2, 8);
    block.data.inputParameterChanges = &changes;
    auto run = [&](bool automate) {
        test::CSystemCallCounts counts;
        for (int i = 0; i < 8; ++i) {
            changes.clear();
            if (automate)
                for (int32 p = 0; p < 4; ++p)
                    changes.addPoint(kTrim, p * 16, 0.1 * (i % 4) + 0.02 * p);
            test::CSystemCallScope scope;
            EXPECT_EQ(w->process(block.data), kResultOk);
            counts += scope.take();
        }
        return counts;
    };
    for (int pass = 0; pass < 4; ++pass) {
        run(false);
        run(true);
    }
    ASSERT_EQ(w->getSidechainChannelCount(), 2);
    const test::CSystemCallCounts steady = run(false);
    EXPECT_EQ(steady.allocations, 0);
    EXPECT_EQ(steady.frees, 0);
    EXPECT_EQ(steady.mutexLocks, 0);
    const test::CSystemCallCounts automated = run(true);
    EXPECT_EQ(automated.allocations, 0);
    EXPECT_EQ(automated.frees, 0);
    EXPECT_EQ(automated.mutexLocks, 0);

    // A sidechain that falls silent and comes back changes the counts every block: the routing
    // for them is left to the main loop.
    auto toggle = [&] {
        test::CSystemCallCounts counts;
        for (int i = 0; i < 8; ++i) {
            block.inputs[1].silenceFlags = (i % 2) != 0 ? 3 : 0;
            test::CSystemCallScope scope;
            EXPECT_EQ(w->process(block.data), kResultOk);
            counts += scope.take();
        }
        block.inputs[1].silenceFlags = 0;
        return counts;
    };
    for (int pass = 0; pass < 4; ++pass)
        toggle();
    const test::CSystemCallCounts toggled = toggle();
    EXPECT_EQ(toggled.allocations, 0);
    EXPECT_EQ(toggled.frees, 0);
    EXPECT_EQ(toggled.mutexLocks, 0);
}

// A call with frames and outputs but no input bus processes silence: every output sample is
// written (the host's 0.25 is gone); the main channels stay as the last block left them, and the
// sidechain, absent with every other input bus, drops out.
TEST_F(WrapperProcessTest, ACallWithoutInputBusWritesItsOutputs)
{
    struct Case {
        const char* what;
        int32 buses;
        bool buffers;
    };
    const Case cases[] = {{"no input buses", 0, true}, {"no input array", 2, false}};
    CHostBlock block;
    EXPECT_EQ(w->process(block.data), kResultOk);
    ASSERT_EQ(linkChannels(), 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        block.data.numInputs = c.buses;
        block.data.inputs = c.buffers ? block.inputs : nullptr;
        for (int pass = 0; pass < 3; ++pass) {
            block.samples[4].assign(kFrames, 0.25f);
            block.samples[5].assign(kFrames, 0.25f);
            EXPECT_EQ(w->process(block.data), kResultOk);
            for (int32 ch = 0; ch < 2; ++ch)
                for (int32 i = 0; i < kFrames; ++i)
                    ASSERT_NE(block.out[ch][i], 0.25f) << "channel " << ch << " frame " << i;
        }
        EXPECT_EQ(linkChannels(), 2);
    }
    // Silence in, nothing but the tail of the last input out: a block later it has died away.
    for (int32 ch = 0; ch < 2; ++ch)
        for (int32 i = 0; i < kFrames; ++i)
            EXPECT_LT(std::fabs(block.out[ch][i]), 0.25f);
}

// Filter and follower state from before a stop, a start or a deactivation is gone after it, also
// when the blocks before came while processing was off: silence then comes out as silence, not
// as the ringing of the loud block.
TEST_F(WrapperProcessTest, StopStartAndDeactivationClearTheSignalState)
{
    struct Case {
        const char* what;
        bool offBefore; // the loud block arrives while processing is off
        bool stop, start, deactivate;
    };
    const Case cases[] = {
        {"none (the ringing is there)", false, false, false, false},
        {"start after blocks while off", true, false, true, false},
        {"stop after blocks while off", true, true, false, false},
        {"stop and start", false, true, true, false},
        {"deactivate and activate", false, false, false, true},
    };
    CHostBlock block;
    block.data.numInputs = 1;
    float tails[5] = {};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.offBefore) {
            ASSERT_EQ(w->setProcessing(false), kResultOk);
        }
        // A loud click: every filter and follower holds something of it afterwards.
        for (int32 ch = 0; ch < 2; ++ch)
            for (int32 i = 0; i < kFrames; ++i)
                block.samples[size_t(ch)][size_t(i)] = i >= kFrames - 8 ? 0.9f : 0.0f;
        EXPECT_EQ(w->process(block.data), kResultOk);
        if (c.stop) {
            ASSERT_EQ(w->setProcessing(false), kResultOk);
        }
        if (c.deactivate) {
            ASSERT_EQ(w->setActive(false), kResultOk);
            ASSERT_EQ(w->setActive(true), kResultOk);
        }
        if (c.start || c.deactivate || c.stop || c.offBefore) {
            ASSERT_EQ(w->setProcessing(true), kResultOk);
        }
        for (int32 ch = 0; ch < 2; ++ch)
            block.samples[size_t(ch)].assign(kFrames, 0.0f);
        EXPECT_EQ(w->process(block.data), kResultOk);
        float tail = 0.0f;
        for (int32 ch = 0; ch < 2; ++ch)
            for (int32 i = 0; i < kFrames; ++i)
                tail = std::max(tail, std::fabs(block.out[ch][i]));
        tails[k++] = tail;
        // Let the ringing die before the next case.
        for (int quiet = 0; quiet < 200; ++quiet)
            EXPECT_EQ(w->process(block.data), kResultOk);
    }
    EXPECT_GT(tails[0], 1e-3f);
    for (int i = 1; i < k; ++i)
        EXPECT_LT(tails[i], 1e-6f) << cases[i].what;
}

} // namespace
} // namespace zel
