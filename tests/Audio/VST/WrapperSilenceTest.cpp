// Silence through the VST3 face of the product: once the graph has come to rest on a silent input
// its work is skipped, the output holds zeros flagged silent, and the first sound after it comes
// out as a run that never skipped would make it, meters included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Audio/CAudioVizCollector.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "support/CAppStoresScope.h"
#include "support/CTestAudioWrapper.h"
#include "support/CVizRecordReader.h"
#include "vsthost/CDrumSignal.h"
#include "vsthost/CHostApplication.h"
#include "VSTTestKit.h"

namespace zel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using test::kBlock;
using test::kRate;

const char* const kListenedMeters[] = {"plugin.modMain.modMeterOut", "plugin.modMain.modDravenholt.modMeterGR"};

// One instance on stereo buses with the output and gain-reduction meters listened to, and its
// last block's output; its blocks are of `frames` frames.
struct CSilenceInstance {
    explicit CSilenceInstance(IHostApplication* host, bool mayRest, int32 blockFrames = kBlock) : frames(blockFrames)
    {
        w = new CAudioWrapperVST3;
        EXPECT_EQ(w->initialize(host), kResultOk);
        SpeakerArrangement ins[1] = {SpeakerArr::kStereo};
        SpeakerArrangement outs[1] = {SpeakerArr::kStereo};
        EXPECT_EQ(w->setBusArrangements(ins, 1, outs, 1), kResultOk);
        ProcessSetup setup{kRealtime, kSample32, frames, kRate};
        EXPECT_EQ(w->setupProcessing(setup), kResultOk);
        EXPECT_EQ(w->setProcessing(true), kResultOk);
        w->mayRestInSilence = mayRest;
        for (const char* key : kListenedMeters)
            w->vizCollector->addListen(w->vizCollector->findOrAddListener(CString(key)));
        for (auto& channel : out)
            channel.assign(size_t(frames), 0.0f);
    }
    ~CSilenceInstance()
    {
        w->setProcessing(false);
        w->terminate();
        w->release();
    }

    // One block of the input at `at` (zeros past its end, or when silent), with the input's
    // silence flags; answers the output's flags.
    uint64 block(const CWavFile::CChannels& input, size_t at, bool silent, uint64 inputFlags)
    {
        std::vector<float> in[2];
        float* ip[2] = {};
        float* op[2] = {};
        for (int32 c = 0; c < 2; ++c) {
            in[c].assign(size_t(frames), 0.0f);
            for (size_t i = 0; !silent && i < size_t(frames) && at + i < input[size_t(c)].size(); ++i)
                in[c][i] = input[size_t(c)][at + i];
            ip[c] = in[c].data();
            // What a host's buffer held before: the plug-in writes every sample.
            std::fill(out[c].begin(), out[c].end(), 0.5f);
            op[c] = out[c].data();
        }
        test::COneBusBlock hostBlock(ip, op, 2, frames);
        hostBlock.inputs.silenceFlags = inputFlags;
        EXPECT_EQ(w->process(hostBlock.data), kResultOk);
        return hostBlock.outputs.silenceFlags;
    }

    // The main thread's part of a listen: the meters' switches.
    void applySwitches() { w->vizCollector->applyEnableSwitches(); }

    const int32 frames;
    CAudioWrapperVST3* w = nullptr;
    std::vector<float> out[2];
};

class WrapperSilenceTest : public test::AudioWrapperTest {
protected:
    test::CAppStoresScope stores;
    CHostApplication host;
};

// The meter records of one key, in the order they were made.
std::vector<test::CMeterRecord> recordsOfKey(const std::vector<test::CMeterRecord>& records, const std::string& key)
{
    std::vector<test::CMeterRecord> out;
    for (const test::CMeterRecord& r : records)
        if (r.key == key)
            out.push_back(r);
    return out;
}

// Drums, seconds of silence, drums again: once the graph rests (output below -150 dBFS, the
// gain computers settled, the meters read nothing) the blocks skip it and are flagged silent
// until the input brings sound; the resting instance's output and meter records equal those of
// one that never skips, the attack after the silence included. Silence comes as zeros or, with
// zeros too, flagged silent by the host.
TEST_F(WrapperSilenceTest, SilenceAtRestIsSkippedFlaggedAndLeftAsAnUnskippedRunWould)
{
    const CWavFile::CChannels drums = CDrumSignal::make(kRate, 1.0);
    const size_t half = drums[0].size() / 2 / size_t(kBlock) * size_t(kBlock);
    for (bool flagged : {false, true}) {
        SCOPED_TRACE(flagged ? "flagged silent" : "zeros");
        CSilenceInstance resting(&host, true);
        CSilenceInstance plain(&host, false);
        std::string where;
        int32_t block = 0;
        int32_t firstSkipped = -1;
        int32_t skipped = 0;
        float resumePeak = 0.0f;
        auto both = [&](size_t at, bool silent) {
            const uint64 in = silent && flagged ? 0x3 : 0;
            const uint64 restingFlags = resting.block(drums, at, silent, in);
            EXPECT_EQ(plain.block(drums, at, silent, in), 0u);
            if (restingFlags != 0) {
                firstSkipped = firstSkipped < 0 ? block : firstSkipped;
                ++skipped;
                if (restingFlags != 0x3 && where.empty())
                    where = "flags " + std::to_string(restingFlags);
            }
            for (int32 c = 0; c < 2; ++c)
                for (int32 i = 0; i < kBlock; ++i) {
                    const float r = resting.out[c][size_t(i)];
                    const float p = plain.out[c][size_t(i)];
                    if (restingFlags != 0 && r != 0.0f && where.empty())
                        where = "a flagged block holds " + std::to_string(r);
                    // While the input is silent the skip may only take away what lies below
                    // -150 dBFS (10^-7.5); elsewhere the runs agree to -120 dBFS.
                    const float tolerance = silent ? 3.1622777e-8f : 1e-6f;
                    if (std::fabs(r - p) > tolerance && where.empty())
                        where = "block " + std::to_string(block) + " channel " + std::to_string(c) + " frame " +
                                std::to_string(i) + ": " + std::to_string(r) + " against " + std::to_string(p);
                }
            ++block;
        };
        // The meters switch on with the main thread's answer to the listens.
        both(0, false);
        resting.applySwitches();
        plain.applySwitches();
        for (size_t at = size_t(kBlock); at < half; at += size_t(kBlock))
            both(at, false);
        EXPECT_EQ(firstSkipped, -1) << "sound is never skipped";
        const int32_t silenceStart = block;
        test::takeMeterRecords(resting.w->vizCollector);
        test::takeMeterRecords(plain.w->vizCollector);
        const int32_t silenceBlocks = int32_t(12.0 * kRate) / kBlock;
        for (int32_t b = 0; b < silenceBlocks; ++b)
            both(0, true);
        ASSERT_GE(firstSkipped, silenceStart) << where;
        EXPECT_LT(firstSkipped - silenceStart, int32_t(10.0 * kRate) / kBlock) << "the graph rests within 10 s";
        EXPECT_EQ(skipped, block - firstSkipped) << "once at rest, every silent block is skipped";
        const std::vector<test::CMeterRecord> restingSilence = test::takeMeterRecords(resting.w->vizCollector);
        const std::vector<test::CMeterRecord> plainSilence = test::takeMeterRecords(plain.w->vizCollector);
        for (const char* key : kListenedMeters) {
            SCOPED_TRACE(key);
            const std::vector<test::CMeterRecord> r = recordsOfKey(restingSilence, key);
            const std::vector<test::CMeterRecord> p = recordsOfKey(plainSilence, key);
            ASSERT_FALSE(p.empty());
            ASSERT_LT(r.size(), p.size()) << "the skipped blocks make no records";
            // The meters fall as they do without the skip, down to what the skipped blocks
            // would have shown: nothing.
            for (size_t i = 0; i < r.size(); ++i) {
                EXPECT_NEAR(r[i].level, p[i].level, 1e-9) << "record " << i;
                EXPECT_NEAR(r[i].peak, p[i].peak, 1e-9) << "record " << i;
            }
            EXPECT_EQ(r.back().level, 0.0);
            for (size_t i = r.size(); i < p.size(); ++i) {
                EXPECT_EQ(p[i].level, 0.0) << "record " << i;
                EXPECT_EQ(p[i].peak, 0.0) << "record " << i;
            }
        }
        // The sound comes back with its first hit, in the first block, as it does unskipped.
        const int32_t resume = block;
        both(0, false);
        for (int32 c = 0; c < 2; ++c)
            for (float v : resting.out[c])
                resumePeak = std::max(resumePeak, std::fabs(v));
        EXPECT_GT(resumePeak, 0.05f) << "the attack is there";
        EXPECT_EQ(skipped, resume - firstSkipped) << "the first block of sound runs";
        for (size_t at = size_t(kBlock); at < half; at += size_t(kBlock))
            both(at, false);
        EXPECT_EQ(where, "");
        const std::vector<test::CMeterRecord> restingAfter = test::takeMeterRecords(resting.w->vizCollector);
        const std::vector<test::CMeterRecord> plainAfter = test::takeMeterRecords(plain.w->vizCollector);
        // The meters take the sound up again; their frames lie where the skipped time left them,
        // so a reading differs from the unskipped one by what a part of a frame moves it.
        for (const char* key : kListenedMeters) {
            const std::vector<test::CMeterRecord> r = recordsOfKey(restingAfter, key);
            const std::vector<test::CMeterRecord> p = recordsOfKey(plainAfter, key);
            ASSERT_FALSE(p.empty()) << key;
            ASSERT_NEAR(double(r.size()), double(p.size()), 2.0) << key;
            double restingTop = 0.0;
            double plainTop = 0.0;
            for (const test::CMeterRecord& m : r)
                restingTop = std::max(restingTop, m.peak);
            for (const test::CMeterRecord& m : p)
                plainTop = std::max(plainTop, m.peak);
            EXPECT_NEAR(restingTop, plainTop, 0.02 * plainTop) << key;
        }
    }
}

// A host that flags its input silent by a level of its own, while a faint tone (-130 dBFS)
// remains in the buffers: the tone keeps the gain computers from rest, so the graph runs on, and
// every block comes out as a run that never skips makes it, unflagged. At every block size.
TEST_F(WrapperSilenceTest, AFaintToneFlaggedSilentIsProcessedAsAnUnskippedRunWould)
{
    const CWavFile::CChannels drums = CDrumSignal::make(kRate, 0.5);
    const size_t toneFrames = size_t(4.0 * kRate);
    CWavFile::CChannels faint(2, std::vector<float>(toneFrames));
    const double amplitude = std::pow(10.0, -130.0 / 20.0);
    for (size_t i = 0; i < toneFrames; ++i)
        faint[0][i] = faint[1][i] = float(amplitude * std::sin(2.0 * M_PI * 1000.0 * double(i) / kRate));
    for (int32 frames : {64, 512, 1024}) {
        SCOPED_TRACE("blocks of " + std::to_string(frames));
        CSilenceInstance resting(&host, true, frames);
        CSilenceInstance plain(&host, false, frames);
        resting.applySwitches();
        plain.applySwitches();
        for (size_t at = 0; at < drums[0].size(); at += size_t(frames)) {
            resting.block(drums, at, false, 0);
            plain.block(drums, at, false, 0);
        }
        int32_t skipped = 0;
        double largestGap = 0.0;
        double tonePeak = 0.0;
        for (size_t at = 0; at + size_t(frames) <= toneFrames; at += size_t(frames)) {
            skipped += resting.block(faint, at, false, 0x3) != 0 ? 1 : 0;
            EXPECT_EQ(plain.block(faint, at, false, 0x3), 0u);
            for (int32 c = 0; c < 2; ++c)
                for (int32 i = 0; i < frames; ++i) {
                    const double p = plain.out[c][size_t(i)];
                    largestGap = std::max(largestGap, std::fabs(double(resting.out[c][size_t(i)]) - p));
                    if (at >= toneFrames / 2)
                        tonePeak = std::max(tonePeak, std::fabs(p));
                }
        }
        EXPECT_GT(tonePeak, amplitude / 2.0) << "the tone comes through";
        EXPECT_EQ(skipped, 0);
        EXPECT_LE(largestGap, 1e-9) << "the output differs from a run that never skips";
    }
}

// The output's own part of the rest: in this graph the gain computers rest only once the output
// lies far below -150 dBFS, so a run never shows it, and it is asked directly, on the buffers of
// an instance's host output (stereo, 32-bit). A block counts as at rest only while every sample
// of every channel, of either sign, stays below -150 dBFS.
TEST_F(WrapperSilenceTest, AnOutputBlockIsAtRestOnlyBelowTheRestLevel)
{
    CSilenceInstance instance(&host, true);
    const CWavFile::CChannels nothing(2, std::vector<float>(size_t(kBlock), 0.0f));
    instance.block(nothing, 0, true, 0);
    struct CCase {
        double dbfs; // of the one sample that is not zero; below -1000: none
        int32 channel;
        int32 frame;
        float sign;
        bool atRest;
    };
    const CCase cases[] = {
        {-2000.0, 0, 0, 1.0f, true},   {-200.0, 1, 100, -1.0f, true}, {-150.5, 0, kBlock - 1, 1.0f, true},
        {-149.5, 1, 0, -1.0f, false},  {-120.0, 0, 7, 1.0f, false},   {-100.0, 1, kBlock - 1, -1.0f, false},
        {-60.5, 0, 300, 1.0f, false},  {-20.0, 1, 1, 1.0f, false},
    };
    for (const CCase& k : cases) {
        SCOPED_TRACE(std::to_string(k.dbfs) + " dBFS on channel " + std::to_string(k.channel));
        std::vector<float> out[2];
        void* buffers[2] = {};
        for (int32 c = 0; c < 2; ++c) {
            out[c].assign(size_t(kBlock), 0.0f);
            buffers[c] = out[c].data();
        }
        if (k.dbfs > -1000.0)
            out[k.channel][size_t(k.frame)] = k.sign * float(std::pow(10.0, k.dbfs / 20.0));
        EXPECT_EQ(instance.w->isOutputAtRest(buffers, kBlock), k.atRest);
    }
}

} // namespace
} // namespace zel
