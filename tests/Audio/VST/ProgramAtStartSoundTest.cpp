// A program a host chooses right after it switched the instance on, before any block (as
// `vsthost --program N` and so `scripts/run.sh --preset` do), is heard from the first hit on: the
// first hit sounds as it does through an instance that had the program's state before it was
// switched on, for every factory preset, on the generated drums and on a recorded drum loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/CRecordedSignals.h"
#include "vsthost/CDrumSignal.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"
#include "VSTTestKit.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Channels = std::vector<std::vector<float>>;
using zel::test::kBlock;

// Google Test builds a new fixture object for each test, so `host` is new each time, while the
// static `bundle` is opened once for the whole suite and outlives the instances made from it.
class ProgramAtStart : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Assigned before `open` is tried, so that TearDownTestSuite deletes the bundle after a
        // failed opening too.
        bundle = new zel::CVstBundle;
        std::string error;
        ASSERT_TRUE(bundle->open(ZEL_PRODUCT_BUNDLE, error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete bundle;
        bundle = nullptr;
    }

    // The instance comes back created and set to stereo but not started: the test itself decides
    // whether a state goes in before `start` or a program is chosen after it. Failures are
    // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<zel::CVstEffect> make()
    {
        auto effect = std::make_unique<zel::CVstEffect>();
        std::string error;
        EXPECT_TRUE(effect->create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
        EXPECT_EQ(effect->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
        return effect;
    }

    // The signal in whole blocks, the main thread's turn between them as a host's idle loop gives.
    static Channels render(zel::CVstEffect& effect, const Channels& in)
    {
        // The left channel gives the length for both, so `in` needs two channels of equal length.
        // The output is just as long, which means the last frames, delayed by the latency, are not
        // collected.
        const size_t frames = in[0].size();
        Channels out(2, std::vector<float>(frames, 0.0f));
        for (size_t at = 0; at < frames; at += kBlock) {
            // The last block may be shorter: 1000 frames in blocks of 512 would run as 512 and
            // 488.
            const int32 n = int32(std::min(frames - at, size_t(kBlock)));
            const float* ip[2] = {in[0].data() + at, in[1].data() + at};
            float* op[2] = {out[0].data() + at, out[1].data() + at};
            EXPECT_EQ(effect.process(ip, 2, op, 2, n), kResultOk);
            effect.getLatencySamples();
        }
        return out;
    }

    // Takes the larger peak of the channels over [from, to), stopping at the end of a channel that
    // is shorter.
    static double peakDb(const Channels& s, size_t from, size_t to)
    {
        // Keeps the logarithm finite: pure silence reads as -600 dB.
        double peak = 1e-30;
        for (const auto& channel : s)
            for (size_t f = from; f < to && f < channel.size(); ++f)
                peak = std::max(peak, double(std::fabs(channel[f])));
        return 20.0 * std::log10(peak);
    }

    // The sum holds squares, hence the factor 10 instead of 20: a constant 0.5 in both channels
    // has a mean square of 0.25, which is -6.02 dB. The divisor counts two channels and the full
    // window even where the samples end early, and `to` must lie above `from`.
    static double rmsDb(const Channels& s, size_t from, size_t to)
    {
        double sum = 1e-30;
        for (const auto& channel : s)
            for (size_t f = from; f < to && f < channel.size(); ++f)
                sum += double(channel[f]) * channel[f];
        return 10.0 * std::log10(sum / double(2 * (to - from)));
    }

    static zel::CVstBundle* bundle;
    zel::CHostApplication host;
};

zel::CVstBundle* ProgramAtStart::bundle = nullptr;

TEST_F(ProgramAtStart, TheFirstHitSoundsAsTheProgramsStateMakesIt)
{
    // Each signal carries its own rate, because the recorded loop is played at the rate of its
    // recording and not at kRate.
    struct CSignalCase {
        const char* what;
        Channels samples;
        double rate;
        size_t firstHit; // frames
        size_t hitLength;
    };
    std::vector<CSignalCase> signals;
    signals.push_back({"generated drums", zel::CDrumSignal::make(zel::test::kRate, 1.0), zel::test::kRate, 0,
                       size_t(0.25 * zel::test::kRate)});
    const zel::test::CRecordedSignals::CSignal loop = zel::test::CRecordedSignals::drumLoop(1.5);
    const double loopRate = zel::test::CRecordedSignals::kRate;
    // `hits[0]` may be read only when the loop was found, so the case is added behind this check.
    if (!loop.empty())
        signals.push_back({"recorded drum loop", loop.samples, loopRate, loop.hits[0], size_t(0.25 * loopRate)});

    std::string error;
    // Never started, it only serves the parameter list. It stays alive to the end of the test
    // because `program` is a pointer obtained from it.
    const auto probe = make();
    const zel::CVstEffect::CParameter* program = probe->findProgramParameter();
    ASSERT_NE(program, nullptr);
    // stepCount counts the steps between values, so nine steps mean ten programs.
    const int32 programs = program->stepCount + 1;
    ASSERT_GT(programs, 1);
    for (const CSignalCase& s : signals) {
        for (int32 index = 0; index < programs; ++index) {
            auto source = make();
            // Turns an index into the normalised value of a stepped parameter: with nine steps,
            // index 3 is 3/9. The lower limit of 1 rules out a division by zero.
            const std::string name =
                source->valueText(program->id, double(index) / std::max(program->stepCount, 1));
            SCOPED_TRACE(std::string(s.what) + ", " + name);
            // The program's state, as a host saved it with the project.
            ASSERT_TRUE(source->start(s.rate, kBlock, false, false, error)) << error;
            ASSERT_TRUE(source->selectProgram(index));
            // Gives the instance a main-thread turn between the choice and the save, so that the
            // state is taken after the program had its chance to complete.
            source->getLatencySamples();
            std::vector<uint8_t> state;
            ASSERT_EQ(source->getState(state), kResultOk);

            auto restored = make();
            // The state goes in before `start`, which makes this render the reference for the one
            // below.
            ASSERT_EQ(restored->setState(state), kResultOk);
            ASSERT_TRUE(restored->start(s.rate, kBlock, false, false, error)) << error;
            const uint32 restoredLatency = restored->getActivationLatency();
            const Channels expected = render(*restored, s.samples);

            // The host's order: switched on, the latency read, then the program.
            auto chosen = make();
            ASSERT_TRUE(chosen->start(s.rate, kBlock, false, false, error)) << error;
            // No block has been processed between `start` and this choice, so the first block
            // rendered is already the program's.
            ASSERT_TRUE(chosen->selectProgram(index));
            const uint32 chosenLatency = chosen->getLatencySamples();
            const Channels heard = render(*chosen, s.samples);
            // Both renders are measured over the same frames below; with unequal latencies the
            // windows would cover different parts of the hit.
            ASSERT_EQ(chosenLatency, restoredLatency);

            // The output lags the input by the latency: a hit at frame 100 with a latency of 256
            // is measured from frame 356.
            const size_t from = s.firstHit + restoredLatency;
            const size_t to = from + s.hitLength;
            const double peaks[2] = {peakDb(expected, from, to), peakDb(heard, from, to)};
            const double levels[2] = {rmsDb(expected, from, to), rmsDb(heard, from, to)};
            std::printf("%-20s %-22s first hit: peak %7.2f / %7.2f, RMS %7.2f / %7.2f dBFS (state / chosen)\n",
                        s.what, name.c_str(), peaks[0], peaks[1], levels[0], levels[1]);
            // The peak follows the attack and the RMS level the energy of the quarter second, so a
            // hit with the right peak but a wrong body fails as well.
            EXPECT_NEAR(peaks[1], peaks[0], 0.5);
            EXPECT_NEAR(levels[1], levels[0], 0.5);
        }
    }
    // Placed last, because GTEST_SKIP leaves the test at once and the generated drums must have
    // been checked by then.
    if (loop.empty())
        GTEST_SKIP() << "the generated drums passed; no recorded drum kit: install hydrogen-data (scripts/deps.sh)";
}

} // namespace
