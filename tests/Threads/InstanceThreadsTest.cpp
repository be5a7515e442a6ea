// Instances of the built product driven from more than one host thread: hosts that run several
// instances on several threads at once, and hosts that build an instance on a loader thread and
// drive it from their main thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/common/memorystream.h"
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
using Kind = CHostApplication::CCallKind;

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

    // The begin, perform and end edits among the host's calls since the last take, the program
    // list's left out.
    static int edits(CHostApplication& host)
    {
        int count = 0;
        for (const CHostApplication::CCall& call : host.takeCalls())
            if (call.kind == Kind::BeginEdit || call.kind == Kind::PerformEdit || call.kind == Kind::EndEdit)
                ++count;
        return count;
    }

    // Two states that differ in many parameters: those of two factory programs.
    static void twoStates(CVstEffect& effect, std::vector<uint8_t> (&states)[2])
    {
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(effect.selectProgram(i + 1));
            ASSERT_EQ(effect.getState(states[i]), kResultOk);
        }
        ASSERT_NE(states[0], states[1]);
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

// A host that loads states on a loader thread while its audio thread plays and its main thread
// reads values, their texts and the latency, and (in the second case) chooses programs, or (in
// the third) while its audio thread plays a lane of the band count and one of the mode: what the
// host loads or chooses itself is never told back to it as the user's edit, whichever thread lets
// the plug-in's notifications out, and the load and the switch touch no value of the other's
// unordered (the ThreadSanitizer pass sees that).
TEST_F(InstanceThreads, StatesLoadedOnALoaderThreadAreNeverTheUsersEdits)
{
    struct Case {
        const char* what;
        bool programs;   // the main thread chooses programs between its reads
        bool automation; // the audio thread plays Bands and Mode points in every block
    };
    const Case cases[] = {{"the main thread reads", false, false},
                          {"the main thread reads and chooses programs", true, false},
                          {"the audio thread plays Bands and Mode lanes", false, true}};
    const Channels drums = zel::CDrumSignal::make(kRate, 0.25);
    const size_t blocks = drums[0].size() / kBlock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CHostApplication host;
        CVstEffect effect;
        ASSERT_TRUE(make(effect, host));
        ASSERT_TRUE(start(effect));
        std::vector<uint8_t> states[2];
        twoStates(effect, states);
        const ParamID program = effect.findProgramParameter()->id;
        const ParamID bands = findId(effect, "Bands");
        const ParamID mode = findId(effect, "Mode");
        effect.getLatencySamples();
        host.takeCalls();

        std::atomic<bool> done{false};
        std::thread loader([&] {
            for (int i = 0; i < 500; ++i)
                EXPECT_EQ(effect.setState(states[i % 2]), kResultOk) << "load " << i;
            done = true;
        });
        std::thread audio([&] {
            for (size_t b = 0; !done.load(); ++b) {
                if (c.automation) {
                    effect.queueChange(bands, 0, double(b % 8) / 8.0);
                    effect.queueChange(mode, int32(kBlock / 2), double(b % 3) / 5.0);
                }
                ASSERT_TRUE(processBlock(effect, drums, (b % blocks) * kBlock));
            }
        });
        for (int turn = 0; !done.load(); ++turn) {
            for (const CVstEffect::CParameter& p : effect.getParameters()) {
                String128 text;
                effect.getController()->getParamStringByValue(
                    p.id, effect.getController()->getParamNormalized(p.id), text);
            }
            effect.getLatencySamples();
            if (c.programs && turn % 8 == 0)
                effect.getController()->setParamNormalized(program, (turn / 8) % 2 == 0 ? 0.0 : 1.0);
            std::this_thread::yield();
        }
        loader.join();
        audio.join();
        // What the loads left for the main thread reaches the host now.
        effect.getLatencySamples();
        effect.getLatencySamples();
        EXPECT_EQ(edits(host), 0);
        effect.destroy();
    }
}

// More host threads inside setState at once than any table of threads holds: every load is the
// host's own change. Each thread's stream lets it read only once all of them are inside.
TEST_F(InstanceThreads, SeventyTwoLoaderThreadsInsideSetStateAtOnceMakeNoEdits)
{
    constexpr int kThreads = 72;
    CHostApplication host;
    CVstEffect effect;
    ASSERT_TRUE(make(effect, host));
    ASSERT_TRUE(start(effect));
    std::vector<uint8_t> states[2];
    twoStates(effect, states);
    effect.getLatencySamples();
    host.takeCalls();

    // All threads meet in their first read, or go on after a generous limit (the test then
    // proves less, but does not hang).
    std::mutex meeting;
    std::condition_variable met;
    int arrived = 0;
    class CMeetingStream : public MemoryStream {
    public:
        CMeetingStream(std::vector<uint8_t>& bytes, const std::function<void()>& meet)
            : MemoryStream(bytes.data(), TSize(bytes.size())), meet(meet)
        {
        }
        tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            if (!met) {
                met = true;
                meet();
            }
            return MemoryStream::read(buffer, numBytes, numBytesRead);
        }

    private:
        std::function<void()> meet;
        bool met = false;
    };
    const std::function<void()> meet = [&] {
        std::unique_lock<std::mutex> lock(meeting);
        if (++arrived == kThreads)
            met.notify_all();
        met.wait_for(lock, std::chrono::seconds(120), [&] { return arrived == kThreads; });
    };
    std::vector<std::thread> loaders;
    for (int t = 0; t < kThreads; ++t)
        loaders.emplace_back([&, t] {
            std::vector<uint8_t> bytes = states[t % 2];
            CMeetingStream stream(bytes, meet);
            EXPECT_EQ(effect.getComponent()->setState(&stream), kResultOk);
        });
    for (std::thread& t : loaders)
        t.join();
    EXPECT_EQ(arrived, kThreads);
    effect.getLatencySamples();
    effect.getLatencySamples();
    EXPECT_EQ(edits(host), 0);
    effect.destroy();
}

} // namespace
