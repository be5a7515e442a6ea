/*
 * Plays the part of a plug-in host against a small gain effect and checks the samples that come
 * back. Most tests go one way: open the bundle, create and start an instance, queue parameter
 * changes with a sample offset, process a block, and compare the output with the input times a
 * known factor. Queued changes wait in the instance until the next process or flush call takes
 * them, so the order of queueing and processing matters throughout. The run loop and the WAV
 * reader and writer are tested separately, without a plug-in.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/CScratchFolder.h"
#include "support/CSystemCallCounter.h"
#include "CTestGainEffect.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CHostRunLoop.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"
#include "vsthost/CWavFile.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using zel::CHostApplication;
using zel::CVstBundle;
using zel::CVstEffect;
using zel::test::CTestGainEffect;

// The block the host tests hand the test gain effect.
constexpr int32 kGainEffectBlock = 256;

// Fills the channels one after the other from a single generator, so they differ from each other
// and a swap of channels would show. The same seed gives the same samples again within a build,
// which keeps a failure repeatable.
std::vector<std::vector<float>> noise(int32 channels, int32 frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (auto& channel : out)
        for (float& sample : channel)
            sample = value(random);
    return out;
}

// The test bundle opened through the host's loader, and a way to make started instances of its
// effect.
class Host : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may dereference
    // findAudioEffect() without checking it again.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(bundle.open(ZEL_TEST_EFFECT_BUNDLE, error)) << error;
        ASSERT_NE(bundle.findAudioEffect(), nullptr);
    }

    // Failures are reported with EXPECT because the ASSERT macros only work in functions returning
    // void; after one, the caller still gets the instance. The caller owns it and must let it go
    // before the bundle closes, which a local variable in a test body does by itself.
    std::unique_ptr<CVstEffect> makeEffect(bool use64 = false)
    {
        auto effect = std::make_unique<CVstEffect>();
        std::string error;
        EXPECT_TRUE(effect->create(bundle, bundle.findAudioEffect()->cid, host, error)) << error;
        EXPECT_TRUE(effect->start(48000, kGainEffectBlock, use64, false, error)) << error;
        return effect;
    }

    // One block of planar audio in and out.
    template <class Sample>
    std::vector<std::vector<Sample>> run(CVstEffect& effect, const std::vector<std::vector<Sample>>& in, int32 frames)
    {
        // The fill value -9 lies outside the range of the noise, so a sample the effect left
        // unwritten cannot pass for audio. At least one sample is kept per channel, so the
        // pointers refer to real storage even when frames is 0.
        std::vector<std::vector<Sample>> out(2, std::vector<Sample>(size_t(std::max(frames, 1)), Sample(-9)));
        // Two channels are taken for granted in the input. Sample must also agree with the use64
        // the instance was started with: float for false, double for true.
        const Sample* inPointers[2] = {in[0].data(), in[1].data()};
        Sample* outPointers[2] = {out[0].data(), out[1].data()};
        EXPECT_EQ(effect.process(inPointers, 2, outPointers, 2, frames), kResultOk);
        return out;
    }

    // Members are destroyed in reverse order, so the bundle, declared first, outlives the host
    // application.
    CVstBundle bundle;
    CHostApplication host;
};

TEST_F(Host, ScansTheBundleAsAHostDoes)
{
    const CVstBundle::CClassInfo* info = bundle.findAudioEffect();
    EXPECT_EQ(info->name, "Dravenholt");
    EXPECT_EQ(info->category, "Audio Module Class");
    EXPECT_EQ(info->subCategories, "Fx|Dynamics");
    EXPECT_STREQ(bundle.getFactoryInfo().vendor, "Kelvorn");
    EXPECT_EQ(CVstBundle::libraryPath(ZEL_TEST_EFFECT_BUNDLE), ZEL_TEST_EFFECT_PATH);

    // A bundle object of its own, so the failing opens leave the fixture's open one alone. It is
    // used for both failures, so an open that failed must not stop the next one from getting as
    // far as its own error.
    CVstBundle missing;
    std::string error;
    EXPECT_FALSE(missing.open("/nonexistent/Nothing.vst3", error));
    EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
    // A library that loads but offers no factory.
    EXPECT_FALSE(missing.open(ZEL_NO_EFFECT_MODULE_PATH, error));
    EXPECT_NE(error.find("no plug-in factory"), std::string::npos) << error;
}

TEST_F(Host, RendersWithTimedParameterChanges)
{
    auto effect = makeEffect();
    const auto in = noise(2, kGainEffectBlock, 1);
    // The default gain is unity.
    auto out = run(*effect, in, kGainEffectBlock);
    // Exact comparison is right here, since multiplying by one changes no bits. ASSERT ends the
    // test at the first wrong sample instead of reporting up to 512 of them.
    for (int32 c = 0; c < 2; ++c)
        for (int32 s = 0; s < kGainEffectBlock; ++s)
            ASSERT_EQ(out[size_t(c)][size_t(s)], in[size_t(c)][size_t(s)]);

    // Half gain from frame 100, bypass from frame 200 on.
    ASSERT_TRUE(effect->queueChange(CTestGainEffect::kGainId, 100, 0.25));
    // Both changes are queued before a single process call; their offsets alone decide where in
    // the block they act.
    ASSERT_TRUE(effect->queueChange(CTestGainEffect::kBypassId, 200, 1.0));
    out = run(*effect, in, kGainEffectBlock);
    for (int32 s = 0; s < kGainEffectBlock; ++s) {
        // Samples 0 to 99 still have unity gain, 100 to 199 are halved and 200 to 255 are
        // bypassed. The switch is expected on the exact sample, without a ramp: sample 99 is
        // unchanged and sample 100 is already half. Multiplying by 0.5 is exact in float, so
        // equality holds.
        const float expected = s < 100 || s >= 200 ? in[0][size_t(s)] : in[0][size_t(s)] * 0.5f;
        ASSERT_EQ(out[0][size_t(s)], expected) << s;
    }
}

TEST_F(Host, SixtyFourBitProcessingMatchesThirtyTwoBit)
{
    auto effect32 = makeEffect(false);
    auto effect64 = makeEffect(true);
    const auto in32 = noise(2, kGainEffectBlock, 2);
    std::vector<std::vector<double>> in64(2);
    for (size_t c = 0; c < 2; ++c)
        in64[c].assign(in32[c].begin(), in32[c].end());
    // Both instances get the same two points for one parameter in one block: 0.3 for samples 0 to
    // 76, then 0.9 from sample 77 on.
    for (CVstEffect* effect : {effect32.get(), effect64.get()}) {
        effect->queueChange(CTestGainEffect::kGainId, 0, 0.3);
        effect->queueChange(CTestGainEffect::kGainId, 77, 0.9);
    }
    const auto out32 = run(*effect32, in32, kGainEffectBlock);
    const auto out64 = run(*effect64, in64, kGainEffectBlock);
    // The double input was widened from the float one without loss, so only the rounding of the
    // 32-bit processing can differ. The tolerance scales with the sample for that, and the small
    // constant covers samples near zero, where a relative bound shrinks to nothing.
    for (size_t c = 0; c < 2; ++c)
        for (size_t s = 0; s < size_t(kGainEffectBlock); ++s)
            ASSERT_NEAR(out32[c][s], out64[c][s], 1e-6 * std::fabs(out64[c][s]) + 1e-9) << c << " " << s;
}

TEST_F(Host, ZeroFramesStillDeliversTheChanges)
{
    auto effect = makeEffect();
    const auto in = noise(2, kGainEffectBlock, 3);
    ASSERT_TRUE(effect->queueChange(CTestGainEffect::kGainId, 0, 0.25));
    // No sample is rendered here, but the call must still take the queued gain out of the queue
    // and apply it.
    run(*effect, in, 0);
    // Nothing is queued for this block, so the halved sample can only come from the change handed
    // over with the empty one.
    const auto out = run(*effect, in, kGainEffectBlock);
    EXPECT_EQ(out[1][5], in[1][5] * 0.5f);
}

// The flush hosts send while the transport stops: no frames and no buses at all.
TEST_F(Host, AFlushWithoutBuffersDeliversTheChanges)
{
    auto effect = makeEffect();
    const auto in = noise(2, kGainEffectBlock, 4);
    ASSERT_TRUE(effect->queueChange(CTestGainEffect::kGainId, 0, 0.25));
    // Takes the place of the zero-frame process call in the test before; the block after it again
    // has no change of its own.
    EXPECT_EQ(effect->flush(), kResultOk);
    const auto out = run(*effect, in, kGainEffectBlock);
    EXPECT_EQ(out[1][5], in[1][5] * 0.5f);
}

// What a host does after the plug-in asks for a restart: the instance keeps its values and
// processes on.
TEST_F(Host, ReactivationAfterARestartKeepsTheInstanceProcessing)
{
    auto effect = makeEffect();
    const auto in = noise(2, kGainEffectBlock, 5);
    ASSERT_TRUE(effect->queueChange(CTestGainEffect::kGainId, 0, 0.25));
    run(*effect, in, kGainEffectBlock);
    std::string error;
    ASSERT_TRUE(effect->reactivate(error)) << error;
    // No change is queued after the reactivation, so the factor 0.5 shows that the gain set before
    // it survived.
    const auto out = run(*effect, in, kGainEffectBlock);
    EXPECT_EQ(out[0][9], in[0][9] * 0.5f);
    // Once stopped, the instance must refuse to reactivate rather than start by itself.
    effect->stop();
    EXPECT_FALSE(effect->reactivate(error)) << "nothing runs that could be reactivated";
}

TEST_F(Host, RestartRequestsAreCollectedForTheHost)
{
    // Taking the flags also clears them, so a restart is acted on once. The two requests below are
    // merged with a bitwise or, and the second take after them finds 0 again.
    EXPECT_EQ(host.takeRestartFlags(), 0);
    host.restartComponent(kLatencyChanged);
    host.restartComponent(kParamValuesChanged);
    EXPECT_EQ(host.takeRestartFlags(), kLatencyChanged | kParamValuesChanged);
    EXPECT_EQ(host.takeRestartFlags(), 0);
    // The merged flags and the record of calls are kept apart: taking the flags leaves both calls
    // in the record, one entry for each request.
    EXPECT_EQ(host.takeCalls().size(), 2u) << "the record of calls keeps them too";
}

TEST_F(Host, NegotiatesBusArrangements)
{
    // The instance is made by hand because makeEffect() also starts it, and here the arrangements
    // are to be settled before the start.
    auto effect = std::make_unique<CVstEffect>();
    std::string error;
    ASSERT_TRUE(effect->create(bundle, bundle.findAudioEffect()->cid, host, error)) << error;
    EXPECT_EQ(effect->setBusArrangements({SpeakerArr::kMono}, {SpeakerArr::kMono}), kResultTrue);
    EXPECT_EQ(effect->getBusArrangement(kInput, 0), SpeakerArr::kMono);
    EXPECT_EQ(effect->getBusArrangement(kOutput, 0), SpeakerArr::kMono);
    // Refused: the effect falls back to stereo on both sides and says so.
    EXPECT_EQ(effect->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kMono}), kResultFalse);
    EXPECT_EQ(effect->getBusArrangement(kInput, 0), SpeakerArr::kStereo);
    EXPECT_EQ(effect->getBusArrangement(kOutput, 0), SpeakerArr::kStereo);
    // More buses than the effect has.
    EXPECT_EQ(effect->setBusArrangements({SpeakerArr::kStereo, SpeakerArr::kStereo}, {SpeakerArr::kStereo}),
              kResultFalse);
    // Asking for a bus the effect does not have gives the empty arrangement, so a caller can ask
    // without knowing the number of buses.
    EXPECT_EQ(effect->getBusArrangement(kInput, 1), SpeakerArr::kEmpty);

    // The refusals above left the effect in stereo, so mono has to be agreed again before the
    // start.
    ASSERT_EQ(effect->setBusArrangements({SpeakerArr::kMono}, {SpeakerArr::kMono}), kResultTrue);
    ASSERT_TRUE(effect->start(44100, 64, false, true, error)) << error;
    EXPECT_EQ(effect->getInputChannels(), 1);
    EXPECT_EQ(effect->getOutputChannels(), 1);
    // The host's extra channel is not touched; a missing one would read silence.
    std::vector<float> in(64, 0.5f), out0(64, 0.0f), out1(64, 7.0f);
    const float* inPointers[1] = {in.data()};
    // The host offers two output channels to an effect that has one. The second buffer starts at
    // 7, so both a copied signal and a cleared buffer would be noticed.
    float* outPointers[2] = {out0.data(), out1.data()};
    ASSERT_EQ(effect->process(inPointers, 1, outPointers, 2, 64), kResultOk);
    // Index 63 is the last sample of the block; at the default unity gain the input of 0.5 comes
    // through as it is.
    EXPECT_EQ(out0[63], 0.5f);
    EXPECT_EQ(out1[63], 7.0f);
}

TEST_F(Host, ParametersAreDescribedAndClamped)
{
    auto effect = makeEffect();
    const auto& parameters = effect->getParameters();
    ASSERT_EQ(parameters.size(), 3u);
    // Each flag is compared in both directions: the bypass flag must be on "Bypass" and on no
    // other parameter, and "Program" must be the one parameter that cannot be automated.
    for (const auto& parameter : parameters) {
        SCOPED_TRACE(parameter.title);
        EXPECT_EQ((parameter.flags & ParameterInfo::kIsBypass) != 0, parameter.title == "Bypass");
        EXPECT_EQ((parameter.flags & ParameterInfo::kCanAutomate) != 0, parameter.title != "Program");
    }
    IEditController* controller = effect->getController();
    // A value above the range is accepted and stored as 1.0, not refused with an error.
    EXPECT_EQ(controller->setParamNormalized(CTestGainEffect::kGainId, 1.7), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(CTestGainEffect::kGainId), 1.0);
    EXPECT_EQ(effect->valueText(CTestGainEffect::kBypassId, 1.0), "On");
    // The processing side follows the controller without a message.
    const auto in = noise(2, kGainEffectBlock, 4);
    const auto out = run(*effect, in, kGainEffectBlock);
    // The clamped value 1.0 stands for a gain of 2, as 0.25 stands for 0.5 in the tests above.
    // Nothing was queued by the test, so the value came from the controller.
    EXPECT_EQ(out[0][9], in[0][9] * 2.0f);
}

TEST_F(Host, SwitchesProgramsThroughTheProgramParameter)
{
    auto effect = makeEffect();
    const CVstEffect::CParameter* program = effect->findProgramParameter();
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->id, CTestGainEffect::kProgramId);
    EXPECT_EQ(program->stepCount, CTestGainEffect::kProgramCount - 1);
    // With three programs the step count is 2, and the normalized value 0.5 falls on index 1, the
    // middle one.
    EXPECT_EQ(effect->valueText(program->id, 0.5), "Drums:Tight Kick");

    // Index 2 is the last program. The two refused indices lie just outside either end and must
    // leave program 2 selected, which the doubled output below confirms.
    ASSERT_TRUE(effect->selectProgram(2));
    EXPECT_FALSE(effect->selectProgram(3));
    EXPECT_FALSE(effect->selectProgram(-1));
    const auto in = noise(2, kGainEffectBlock, 5);
    const auto out = run(*effect, in, kGainEffectBlock);
    EXPECT_EQ(out[0][3], in[0][3] * 2.0f);
    // Selecting a program moves the gain parameter too, and the controller has to show the new
    // value along with the processing side.
    EXPECT_EQ(effect->getController()->getParamNormalized(CTestGainEffect::kGainId), 1.0);
    // A change the host made is not echoed back to it.
    EXPECT_TRUE(host.takeCalls().empty());
}

TEST_F(Host, StateRestoresIntoANewInstanceByteForByte)
{
    auto first = makeEffect();
    first->queueChange(CTestGainEffect::kGainId, 0, 0.8);
    first->queueChange(CTestGainEffect::kBypassId, 0, 1.0);
    const auto in = noise(2, kGainEffectBlock, 6);
    // The queued values reach the effect only with a processed block, so the state is taken after
    // one.
    run(*first, in, kGainEffectBlock);
    std::vector<uint8_t> saved;
    ASSERT_EQ(first->getState(saved), kResultOk);
    ASSERT_EQ(saved.size(), size_t(CTestGainEffect::kStateSize));

    auto second = makeEffect();
    std::vector<uint8_t> fresh;
    ASSERT_EQ(second->getState(fresh), kResultOk);
    // Guards the test itself: if a new instance already had the saved state, restoring it would
    // prove nothing.
    EXPECT_NE(fresh, saved);
    ASSERT_EQ(second->setState(saved), kResultOk);
    std::vector<uint8_t> restored;
    ASSERT_EQ(second->getState(restored), kResultOk);
    EXPECT_EQ(restored, saved);
    EXPECT_EQ(second->getController()->getParamNormalized(CTestGainEffect::kGainId), 0.8);
    // Equal bytes alone would not show that the processing side took the state over, so both
    // instances also render the same input and must agree exactly.
    EXPECT_EQ(run(*second, in, kGainEffectBlock), run(*first, in, kGainEffectBlock));

    // Damaged states are refused and change nothing.
    std::vector<std::vector<uint8_t>> damaged = {{}, {'Z', 'T', 'G', 'E'}, saved, saved, saved};
    damaged[2][0] = 'X';
    damaged[3].push_back(0);
    // Eight bytes of 0xFF make a double whose exponent bits are all set and whose fraction is not
    // zero, which is a NaN in any byte order.
    for (int i = 4; i < 12; ++i)
        damaged[4][size_t(i)] = 0xFF; // a NaN gain
    for (const auto& bytes : damaged) {
        EXPECT_EQ(second->setState(bytes), kResultFalse) << bytes.size();
        std::vector<uint8_t> after;
        // Read back after every refusal, so a state that was applied in part before being refused
        // would show as well.
        second->getState(after);
        EXPECT_EQ(after, saved);
    }
}

// The host's block road and the effect's process: queued changes delivered, both sample sizes,
// without the system allocator or a mutex on the calling thread.
TEST_F(Host, ProcessingNeitherAllocatesNorLocks)
{
    // Without the interposed calls there is nothing to count, so the test is skipped rather than
    // passed.
    if (!zel::test::systemCallCounterAvailable())
        GTEST_SKIP() << "no interposed allocator in this build";
    for (bool use64 : {false, true}) {
        SCOPED_TRACE(use64 ? "64-bit" : "32-bit");
        auto effect = makeEffect(use64);
        // The instance, the buffers and the pointer arrays are all made before the counting scope
        // opens, so their allocations are not counted. Both channels share one buffer on each
        // side, which does no harm because they carry the same signal.
        std::vector<float> in32(size_t(kGainEffectBlock), 0.5f), out32(size_t(kGainEffectBlock), 0.0f);
        std::vector<double> in64(size_t(kGainEffectBlock), 0.5), out64(size_t(kGainEffectBlock), 0.0);
        const float* inPointers32[2] = {in32.data(), in32.data()};
        float* outPointers32[2] = {out32.data(), out32.data()};
        const double* inPointers64[2] = {in64.data(), in64.data()};
        double* outPointers64[2] = {out64.data(), out64.data()};
        zel::test::CSystemCallScope scope;
        // The gain change moves from offset 0 to 19 over the blocks and the bypass change sits on
        // the last sample, 255. Block 3 has no frames, so its changes, at offsets 3 and 255, take
        // the empty-block path under the same count.
        for (int block = 0; block < 20; ++block) {
            effect->queueChange(CTestGainEffect::kGainId, block, 0.25);
            effect->queueChange(CTestGainEffect::kBypassId, kGainEffectBlock - 1, 0.0);
            if (use64)
                effect->process(inPointers64, 2, outPointers64, 2, block == 3 ? 0 : kGainEffectBlock);
            else
                effect->process(inPointers32, 2, outPointers32, 2, block == 3 ? 0 : kGainEffectBlock);
        }
        // The counts are taken before the checks, which may allocate or lock on their own.
        const zel::test::CSystemCallCounts counts = scope.take();
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
        // Shows that the blocks were really processed: 0.5 in at a gain of 0.5 gives 0.25. Sample
        // 9 comes before the last block's change at offset 19, but earlier blocks had already set
        // the same gain.
        EXPECT_EQ(use64 ? out64[9] : double(out32[9]), 0.25);
    }
}

TEST_F(Host, ManyInstancesComeAndGoInOneProcess)
{
    const auto in = noise(2, kGainEffectBlock, 7);
    for (int cycle = 0; cycle < 100; ++cycle) {
        // Odd cycles run in 64 bits and even ones in 32. Each instance is destroyed at the end of
        // its cycle, so none is left when the module is closed further down.
        auto effect = makeEffect(cycle % 2 == 1);
        effect->queueChange(CTestGainEffect::kGainId, cycle % kGainEffectBlock, 0.1);
        if (cycle % 2 == 1) {
            std::vector<std::vector<double>> in64(2, std::vector<double>(size_t(kGainEffectBlock), 0.25));
            run(*effect, in64, kGainEffectBlock);
        } else {
            run(*effect, in, kGainEffectBlock);
        }
    }
    // And the whole module again, a few times.
    for (int cycle = 0; cycle < 3; ++cycle) {
        bundle.close();
        std::string error;
        ASSERT_TRUE(bundle.open(ZEL_TEST_EFFECT_BUNDLE, error)) << error;
        // The temporary instance lives until the end of this statement, so it is gone before the
        // next cycle closes the bundle. The last cycle leaves the bundle open for the fixture.
        run(*makeEffect(), in, kGainEffectBlock);
    }
}

TEST_F(Host, TwoInstancesProcessOnTwoThreadsAtOnce)
{
    auto first = makeEffect();
    auto second = makeEffect();
    const auto in = noise(2, kGainEffectBlock, 8);
    std::vector<std::vector<float>> results[2];
    // Each thread has its own instance and its own result, and run() makes its output buffers
    // locally. The input is shared but only read, so the test needs no lock.
    auto work = [&](CVstEffect* effect, double gain, std::vector<std::vector<float>>* result) {
        for (int block = 0; block < 200; ++block) {
            effect->queueChange(CTestGainEffect::kGainId, block % kGainEffectBlock, gain);
            *result = run(*effect, in, kGainEffectBlock);
        }
    };
    std::thread a(work, first.get(), 0.25, &results[0]);
    std::thread b(work, second.get(), 1.0, &results[1]);
    a.join();
    b.join();
    // The last block, number 199, has its change at sample 199, so the last sample, 255, lies
    // behind it. The gains differ between the threads, so a value leaking from one instance into
    // the other would change a result.
    EXPECT_EQ(results[0][0][kGainEffectBlock - 1], in[0][kGainEffectBlock - 1] * 0.5f);
    EXPECT_EQ(results[1][0][kGainEffectBlock - 1], in[0][kGainEffectBlock - 1] * 2.0f);
}

// The run loop the headless host offers: timers one period after registration and then every
// period (missed ones not made up), readable descriptors and their hang-up (a writer gone with
// nothing left to read), handlers that unregister from inside their call, and every reference
// given back.
TEST(HostRunLoop, ServesTimersAndDescriptorsAsAHostLoopDoes)
{
    // Counts its calls and references. It lives on the stack and does not delete itself when the
    // count reaches 0; since the count also starts at 0, any value left over is a reference the
    // loop still holds.
    struct CHandler : Linux::ITimerHandler, Linux::IEventHandler {
        void PLUGIN_API onTimer() override
        {
            ++timerCalls;
            if (onCall)
                onCall();
        }
        void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override
        {
            char byte = 0;
            // Reads a single byte, so the descriptor does not stay readable after the one byte
            // written below. A result of 0 is the end of the pipe, once the writer is closed and
            // nothing is left to read.
            const ssize_t n = ::read(fd, &byte, 1);
            if (n == 0)
                ++hangUps;
            else
                EXPECT_EQ(n, 1);
            ++fdCalls;
        }
        tresult PLUGIN_API queryInterface(const TUID, void** obj) override
        {
            *obj = nullptr;
            return kNoInterface;
        }
        uint32 PLUGIN_API addRef() override { return ++refs; }
        uint32 PLUGIN_API release() override { return --refs; }
        int timerCalls = 0;
        int fdCalls = 0;
        int hangUps = 0;
        uint32 refs = 0;
        std::function<void()> onCall;
    };
    using std::chrono::milliseconds;
    zel::CHostRunLoop loop;
    CHandler ten, selfRemoving, watcher;
    const auto start = zel::CHostRunLoop::Clock::now();
    // The loop times a timer from its registration, a moment after `start`: the times asked
    // below leave that moment 10 ms (a thread of a loaded machine may lose the processor).
    ASSERT_EQ(loop.registerTimer(&ten, 100), kResultOk);
    ASSERT_EQ(loop.registerTimer(&selfRemoving, 50), kResultOk);
    EXPECT_NE(loop.registerTimer(&ten, 100), kResultOk) << "a handler registers once";
    EXPECT_NE(loop.registerTimer(nullptr, 100), kResultOk);
    // The handler takes itself out while the loop is calling it, so the loop must cope with its
    // list of timers changing, and its reference going, during the call.
    selfRemoving.onCall = [&] { loop.unregisterTimer(&selfRemoving); };

    // runDue() is given the time instead of reading the clock, so the test need not sleep, and it
    // returns the number of handlers called.
    EXPECT_EQ(loop.runDue(start), 0);
    // At 120 ms both first periods, 50 and 100 ms, have passed, which makes two calls. The 50 ms
    // timer is gone after its own.
    EXPECT_EQ(loop.runDue(start + milliseconds(120)), 2);
    EXPECT_EQ(selfRemoving.refs, 0u);
    EXPECT_EQ(loop.getTimerCount(), 1);
    // Late by three periods: one call, and the phase is kept.
    EXPECT_EQ(loop.runDue(start + milliseconds(450)), 1);
    // The calls due at 200, 300 and 400 ms were served as one at 450. The next is due at 500 and
    // not at 550, so nothing happens at 490 and one call comes at 510.
    EXPECT_EQ(loop.runDue(start + milliseconds(490)), 0);
    EXPECT_EQ(loop.runDue(start + milliseconds(510)), 1);
    EXPECT_EQ(ten.timerCalls, 3);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(loop.registerEventHandler(&watcher, fds[0]), kResultOk);
    // The pipe is still empty. The remaining timer is next due at about 600 ms, so from here to
    // 540 ms the counts come from the descriptor alone.
    EXPECT_EQ(loop.runDue(start + milliseconds(520)), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(loop.runDue(start + milliseconds(530)), 1);
    EXPECT_EQ(watcher.fdCalls, 1);
    ::close(fds[1]);
    // With a wait of zero this only asks whether something is ready; the closed writer counts as
    // ready although there is no byte to read.
    EXPECT_TRUE(loop.wait(milliseconds(0)));
    EXPECT_EQ(loop.runDue(start + milliseconds(540)), 1);
    EXPECT_EQ(watcher.hangUps, 1);
    // The handlers were declared after the loop and are destroyed before it, so they have to be
    // unregistered while they still exist.
    EXPECT_EQ(loop.unregisterEventHandler(&watcher), kResultOk);
    EXPECT_EQ(loop.unregisterTimer(&ten), kResultOk);
    EXPECT_EQ(ten.refs + watcher.refs, 0u);
    ::close(fds[0]);
}

TEST(HostWavFile, WritesAndReadsPlanarFloatAudio)
{
    zel::test::CScratchFolder folder;
    const std::string path = folder.file("two.wav");
    const auto written = noise(2, 1000, 9);
    std::string error;
    ASSERT_TRUE(zel::CWavFile::write(path, written, 44100, error)) << error;
    zel::CWavFile::CChannels read;
    double rate = 0;
    ASSERT_TRUE(zel::CWavFile::read(path, read, rate, error)) << error;
    EXPECT_EQ(rate, 44100);
    // Exact equality: the samples must come back as the floats they were, without scaling or
    // rounding to integers.
    EXPECT_EQ(read, written);

    // Channels of different lengths, here one sample and none, are refused.
    EXPECT_FALSE(zel::CWavFile::write(path, {{1.0f}, {}}, 44100, error));
    const std::string text = folder.file("text.wav");
    zel::test::writeFileBytes(text, "not a sound file");
    EXPECT_FALSE(zel::CWavFile::read(text, read, rate, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
