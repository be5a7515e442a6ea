// Instances of the built product driven from more than one host thread: hosts that run several
// instances on several threads at once, and hosts that build an instance on a loader thread and
// drive it from their main thread.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "vsthost/CDrumSignal.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using zel::CHostApplication;
using zel::CVstBundle;
using zel::CVstEffect;
using Channels = std::vector<std::vector<float>>;

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 128;

class InstanceThreads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bundle = new CVstBundle;
        std::string error;
        ASSERT_TRUE(bundle->open(ZEL_PRODUCT_BUNDLE, error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete bundle;
        bundle = nullptr;
    }

    void SetUp() override { ASSERT_NE(bundle->findAudioEffect(), nullptr); }

    static bool make(CVstEffect& effect, CHostApplication& host)
    {
        std::string error;
        const bool made = effect.create(*bundle, bundle->findAudioEffect()->cid, host, error);
        EXPECT_TRUE(made) << error;
        return made;
    }

    static bool start(CVstEffect& effect)
    {
        EXPECT_EQ(effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
        std::string error;
        const bool started = effect.start(kRate, kBlock, false, false, error);
        EXPECT_TRUE(started) << error;
        return started;
    }

    static ParamID findId(const CVstEffect& effect, const std::string& title)
    {
        for (const auto& p : effect.getParameters())
            if (p.title == title)
                return p.id;
        ADD_FAILURE() << "no parameter " << title;
        return 0;
    }

    // One block of the signal from frame at; false when the output holds a non-finite sample.
    static bool processBlock(CVstEffect& effect, const Channels& in, size_t at)
    {
        float left[kBlock], right[kBlock];
        const float* ip[2] = {in[0].data() + at, in[1].data() + at};
        float* op[2] = {left, right};
        EXPECT_EQ(effect.process(ip, 2, op, 2, kBlock), kResultOk);
        for (int32 i = 0; i < kBlock; ++i)
            if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
                return false;
        return true;
    }

    static CVstBundle* bundle;
};

CVstBundle* InstanceThreads::bundle = nullptr;

// Two host threads, each making, processing and releasing its own instances through the VST3
// face, with main-thread calls between blocks; one instance per thread lives throughout, so
// that its timers come due while the others come and go. Whatever the plug-in tells a host, it
// tells on that host's thread.
TEST_F(InstanceThreads, TwoHostThreadsEachRunThreeHundredLifecycles)
{
    const Channels drums = zel::CDrumSignal::make(kRate, 0.25);
    const size_t blocks = drums[0].size() / kBlock;
    auto run = [&drums, blocks](int thread) {
        CHostApplication host;
        CVstEffect keeper;
        if (!make(keeper, host) || !start(keeper))
            return;
        const ParamID automated = findId(keeper, thread == 0 ? "FXLo" : "SnapTim");
        for (int cycle = 0; cycle < 300; ++cycle) {
            CVstEffect effect;
            if (!make(effect, host) || !start(effect))
                return;
            for (size_t b = 0; b < 4; ++b) {
                effect.queueChange(automated, int32(b * 16), double((cycle + int(b)) % 10) / 10.0);
                ASSERT_TRUE(processBlock(effect, drums, (b * kBlock) % (blocks * kBlock))) << "cycle " << cycle;
                effect.getController()->getParamNormalized(automated);
            }
            if (cycle % 16 == 0) {
                std::vector<uint8_t> state;
                EXPECT_EQ(effect.getState(state), kResultOk);
                EXPECT_EQ(keeper.setState(state), kResultOk);
            }
            effect.destroy();
            ASSERT_TRUE(processBlock(keeper, drums, (size_t(cycle) % blocks) * kBlock)) << "cycle " << cycle;
            keeper.getController()->getParamNormalized(automated);
        }
        keeper.destroy();
        for (const CHostApplication::CCall& call : host.takeCalls())
            EXPECT_EQ(call.thread, std::this_thread::get_id()) << "a host call of kind " << int(call.kind);
    };
    std::thread a(run, 0);
    std::thread b(run, 1);
    a.join();
    b.join();
}

// A host that builds the instance on a loader thread and drives it from its main thread: what
// the audio thread applied reaches the controller with the main thread's next call.
TEST_F(InstanceThreads, AnInstanceBuiltOnALoaderThreadServesTheThreadThatDrivesIt)
{
    const Channels drums = zel::CDrumSignal::make(kRate, 0.1);
    CHostApplication host;
    CVstEffect effect;
    std::thread loader([&] { make(effect, host); });
    loader.join();
    ASSERT_NE(effect.getController(), nullptr);

    ASSERT_TRUE(start(effect));
    const ParamID automated = findId(effect, "FXLo");
    const double before = effect.getController()->getParamNormalized(automated);
    const double automatedValue = before > 0.5 ? 0.2 : 0.8;
    std::thread audio([&] {
        effect.queueChange(automated, 0, automatedValue);
        processBlock(effect, drums, 0);
    });
    audio.join();
    EXPECT_DOUBLE_EQ(effect.getController()->getParamNormalized(automated), automatedValue);

    // The same for a value the plug-in's own state brings: the host hears it on this thread.
    std::vector<uint8_t> state;
    ASSERT_EQ(effect.getState(state), kResultOk);
    EXPECT_EQ(effect.setState(state), kResultOk);
    effect.destroy();
    for (const CHostApplication::CCall& call : host.takeCalls())
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << "a host call of kind " << int(call.kind);
}

} // namespace
