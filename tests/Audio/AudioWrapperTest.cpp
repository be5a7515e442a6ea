// The plug-in core over the product's embedded data: one instance as a host face makes it, its
// identity, services and host parameters, and host blocks cut into sub-blocks at timed events
// and run through the real graph in every buffer format a host uses.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/Processes/CModOutput.h"
#include "support/CRecordingConsole.h"

#include "AudioWrapperTestKit.h"

namespace zel {
namespace {

using namespace test;

TEST_F(AudioWrapperTest, InitReadsTheProductAndWiresTheInstance)
{
    test::CRecordingConsole console;
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);

    EXPECT_TRUE(w->productName == CString("Dravenholt"));
    EXPECT_TRUE(w->vendorName == CString("Kelvorn"));
    EXPECT_EQ(w->pluginCode, uint32_t('D') << 24 | uint32_t('r') << 16 | uint32_t('v') << 8 | uint32_t('h'));
    EXPECT_EQ(std::make_tuple(w->versionMajor, w->versionMinor, w->versionPatch), std::make_tuple(1, 0, 0));
    EXPECT_EQ(w->tailSeconds, 0.0);
    EXPECT_EQ(w->getIntChannelCount(), 16);
    EXPECT_EQ(w->getGroupCount(), 8);
    EXPECT_TRUE(w->useRouting);
    EXPECT_TRUE(w->useDenorm);
    EXPECT_FALSE(w->useSidechain);
    EXPECT_FALSE(w->useMidSide);
    EXPECT_EQ(w->autoOversamplingRtMode, 1);

    // Services found in the instance's own tree, both process trees made, the output one as
    // what the core copies from.
    ASSERT_NE(w->env, nullptr);
    EXPECT_NE(w->paramCollector, nullptr);
    EXPECT_NE(w->vizCollector, nullptr);
    EXPECT_NE(w->interfaceBase, nullptr);
    EXPECT_NE(w->ccTable, nullptr);
    EXPECT_NE(w->paramRegistry, nullptr);
    EXPECT_NE(w->modMain, nullptr);
    EXPECT_NE(w->outputProcess, nullptr);
    EXPECT_NE(w->inputLink, nullptr);
    EXPECT_EQ(w->processContext[0], w->env);
    EXPECT_EQ(w->processContext[2], w->paramCollector);
    EXPECT_TRUE(w->initialised.load());
    // Post-init started and stopped once: inactive, primed.
    EXPECT_EQ(w->env->active, 0);
    EXPECT_NE(w->hostOfflineParam, nullptr);
    EXPECT_NE(w->hostLatencyChangeParam, nullptr);
    EXPECT_NE(w->inRoutingParam, nullptr);
    EXPECT_EQ(w->msPairsParam, nullptr);

    // Every host parameter reports to this wrapper under its position.
    const CArray<CAudioExtParam*>& hostParams = w->extParamList->getParams();
    ASSERT_EQ(hostParams.getCount(), 10);
    for (int32_t i = 0; i < hostParams.getCount(); ++i) {
        EXPECT_EQ(hostParams[i]->getHostBridge(), static_cast<CAudioExtParamHostBridge*>(w.get())) << i;
        EXPECT_EQ(hostParams[i]->getHostIndex(), uint32_t(i)) << i;
    }

    bool timed = false;
    for (const std::string& line : console.lines()) {
        double spent = -1.0;
        double since = -1.0;
        if (std::sscanf(line.c_str(), "CAudioWrapper init time: %lf s @ %lf s", &spent, &since) == 2) {
            timed = true;
            EXPECT_GE(spent, 0.0);
            EXPECT_GE(since, spent);
        }
    }
    EXPECT_TRUE(timed);
}

// What init checks beyond the rules themselves: each refused project value ends init with its
// message and a location line of the core, and the half-built instance is freed whole.
TEST_F(AudioWrapperTest, InitRefusesBadProjectValuesAndMissingApplication)
{
    const struct {
        const char* attribute;
        const char* text;
        const char* message;
    } cases[] = {
        {"app-name", "", "Plug-in name is empty."},
        {"app-vendor", "", "Vendor name is empty."},
        {"plugin-intchannel-count", "17", "Invalid 'plugin-intchannel-count' attribute value."},
        {"plugin-group-count", "0", "Invalid 'plugin-group-count' attribute value."},
        {"plugin-code", "Drv", "Invalid plug-in code in string 'Drv'."},
        {"app-version", "1.x.3", "Invalid version text in string '1.x.3'."},
    };
    CObject* project = shared->findObject(CString("shared::project"));
    ASSERT_NE(project, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute);
        const CString before = project->getAttrString(c.attribute);
        ASSERT_EQ(project->setAttr(CString(c.attribute), CString(c.text), true), nullptr);
        CTestAudioWrapperPtr w(new CTestAudioWrapper);
        const std::vector<std::string> lines = test::takeErrorLines(w->init());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.message);
        bool located = false;
        for (const std::string& line : lines)
            located = located || line.rfind("Sources/Audio/CAudioWrapper(", 0) == 0;
        EXPECT_TRUE(located) << lines[1];
        EXPECT_FALSE(w->initialised.load());
        w.reset();
        ASSERT_EQ(project->setAttr(CString(c.attribute), before, true), nullptr);
    }

    CApplication::setApplication(nullptr);
    CTestAudioWrapperPtr orphan(new CTestAudioWrapper);
    EXPECT_EQ(test::takeErrorMessage(orphan->init()), "No application object created.");
    orphan.reset();
    CApplication::setApplication(application);
    EXPECT_NE(makeInstance(), nullptr);

    // An output definition of another process class: both trees are made, then init refuses.
    CObject* audio = shared->findObject(CString("shared::audio"));
    ASSERT_NE(audio, nullptr);
    CObject* output = shared->findObject(CString("shared::audio.modOutput"));
    ASSERT_NE(output, nullptr);
    output->destroy();
    CObject* other = nullptr;
    ASSERT_EQ(test::takeErrorMessage(audio->createChild(other, CString("audio:process-def"), CString("modOutput"), false)),
              "");
    {
        CTestAudioWrapperPtr w(new CTestAudioWrapper);
        const std::vector<std::string> lines = test::takeErrorLines(w->init());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "Output process object 'shared::audio.modOutput' is not of required 'CModOutput' type.");
        EXPECT_NE(w->modMain, nullptr);
        EXPECT_FALSE(w->initialised.load());
    }
}

// The editors' gestures reach the host under the host parameter's index, and only for host
// parameters of the same group and element.
TEST_F(AudioWrapperTest, EditGesturesMapToHostIndexes)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    CAudioParam* trim = w->extParamList->getParams()[int32_t(kTrim)]->getParam();
    CAudioParam* fxLo = w->extParamList->getParams()[int32_t(kFXLo)]->getParam();
    w->beginParamEdit(trim, 0, 0);
    w->beginParamEdit(fxLo, 0, 0);
    w->endParamEdit(trim, 0, 0);
    w->beginParamEdit(trim, 1, 0); // another group: no host parameter
    w->beginParamEdit(trim, 0, 1); // another element
    w->beginParamEdit(w->hostOfflineParam, 0, 0);
    const std::vector<std::pair<uint32_t, bool>> expected = {{kTrim, true}, {kFXLo, true}, {kTrim, false}};
    EXPECT_EQ(w->edits, expected);
}

// Records the sub-blocks of each block, with the audio values the graph saw in them.
class CSubBlockRecorder : public CTestAudioWrapper {
public:
    struct CSubBlock {
        int32_t offset;
        int32_t frames;
        bool first;
        bool exchange;
        double bypass; // audio values after the sub-block's exchange
        double trim;

        bool operator==(const CSubBlock& o) const
        {
            return std::tie(offset, frames, first, exchange, bypass, trim)
                   == std::tie(o.offset, o.frames, o.first, o.exchange, o.bypass, o.trim);
        }
    };

    void runSubBlock(int32_t frameOffset, int32_t frames, bool first, bool exchange) override
    {
        mxcsr = _mm_getcsr();
        CAudioWrapper::runSubBlock(frameOffset, frames, first, exchange);
        const CArray<CAudioExtParam*>& hostParams = extParamList->getParams();
        subBlocks.push_back({frameOffset, frames, first, exchange, audioValue(hostParams[int32_t(kBypass)]),
                             audioValue(hostParams[int32_t(kTrim)])});
    }

    std::vector<CSubBlock> subBlocks;
    unsigned mxcsr = 0; // as the last sub-block found it
};

std::ostream& operator<<(std::ostream& os, const CSubBlockRecorder::CSubBlock& b)
{
    return os << "{" << b.offset << ", " << b.frames << ", " << b.first << ", " << b.exchange << ", " << b.bypass
              << ", " << b.trim << "}";
}

TEST_F(AudioWrapperTest, BlocksAreCutAtEventsWhichTheGraphSeesAtTheirSubBlock)
{
    CTestAudioWrapper* made = new CSubBlockRecorder;
    CTestAudioWrapperPtr owner(made);
    ASSERT_EQ(test::takeErrorMessage(made->init()), "");
    made->postInit();
    auto* w = static_cast<CSubBlockRecorder*>(made);
    configure(*w, 2, 2, 48000.0, true, false);
    CHostBuffers in(2, 1300, true, false);
    CHostBuffers out(2, 1300, true, false);
    in.fill(0.25);
    CAudioExtParam* trim = w->extParamList->getParams()[int32_t(kTrim)];
    const double trimBefore = audioValue(trim);

    // Without events: 512, 512, 276; only the first sub-block exchanges.
    w->process(in.data(), out.data(), 1300);
    const std::vector<CSubBlockRecorder::CSubBlock> plain = {{0, 512, true, true, 0.0, trimBefore},
                                                             {512, 512, false, false, 0.0, trimBefore},
                                                             {1024, 276, false, false, 0.0, trimBefore}};
    EXPECT_EQ(w->subBlocks, plain);

    // Events at 0, 100 and 100 (given out of order): two sub-blocks, each starting with its
    // events already delivered to the graph.
    w->subBlocks.clear();
    w->getHostEvents().add(paramEvent(100, kBypass, 0.0));
    w->getHostEvents().add(paramEvent(0, kBypass, 1.0));
    w->getHostEvents().add(paramEvent(100, kTrim, 1.0));
    w->process(in.data(), out.data(), 300);
    ASSERT_EQ(w->subBlocks.size(), 2u);
    EXPECT_EQ(w->subBlocks[0], (CSubBlockRecorder::CSubBlock{0, 100, true, true, 1.0, trimBefore}));
    const double trimMax = audioValue(trim);
    EXPECT_GT(trimMax, trimBefore);
    EXPECT_EQ(w->subBlocks[1], (CSubBlockRecorder::CSubBlock{100, 200, false, true, 0.0, trimMax}));
    EXPECT_EQ(trim->getNormValue(), 1.0);

    // An event at or after the block's end is dropped, not carried into the next block. (A
    // crossfade also begins a sub-block where it ends: the Bypass switch's is over first.)
    w->process(in.data(), out.data(), 1300);
    w->subBlocks.clear();
    w->getHostEvents().add(paramEvent(700, kTrim, 0.0));
    w->process(in.data(), out.data(), 600);
    EXPECT_EQ(w->getHostEvents().getCount(), 0);
    ASSERT_EQ(w->subBlocks.size(), 2u);
    EXPECT_EQ(w->subBlocks[1].frames, 88);
    w->process(in.data(), out.data(), 600);
    EXPECT_EQ(audioValue(trim), trimMax);
    EXPECT_EQ(trim->getNormValue(), 1.0);

    // A block of no frames runs nothing and forgets its events.
    w->subBlocks.clear();
    w->getHostEvents().add(paramEvent(0, kTrim, 0.0));
    w->process(in.data(), out.data(), 0);
    EXPECT_TRUE(w->subBlocks.empty());
    EXPECT_EQ(w->getHostEvents().getCount(), 0);
    EXPECT_EQ(trim->getNormValue(), 1.0);

    // Indexes beyond the host parameters are ignored.
    w->getHostEvents().add(paramEvent(0, 999, 0.0));
    w->getHostEvents().add(paramEvent(0, 10, 0.0));
    w->process(in.data(), out.data(), 64);
    EXPECT_EQ(trim->getNormValue(), 1.0);
}

// Denormals flush to zero while a block runs, whatever the host set, and the host's register is
// given back unchanged; a host that already flushes keeps its setting.
TEST_F(AudioWrapperTest, BlocksRunWithDenormalsFlushedAndRestoreTheHostsRegister)
{
    CTestAudioWrapper* made = new CSubBlockRecorder;
    CTestAudioWrapperPtr owner(made);
    ASSERT_EQ(test::takeErrorMessage(made->init()), "");
    made->postInit();
    auto* w = static_cast<CSubBlockRecorder*>(made);
    configure(*w, 2, 2, 48000.0, false, false);
    CHostBuffers in(2, 64, false, false);
    CHostBuffers out(2, 64, false, false);
    in.fill(1e-30);

    const unsigned host = _mm_getcsr();
    for (const unsigned bits : {0u, 0x8000u, 0x40u, 0x8040u}) {
        const unsigned before = (host & ~0x8040u) | bits;
        _mm_setcsr(before);
        w->process(in.data(), out.data(), 64);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(host);
        EXPECT_EQ(w->mxcsr & 0x8040u, 0x8040u) << std::hex << bits;
        // The exception flags (low six bits) are sticky status, not settings.
        EXPECT_EQ(after & ~0x3Fu, before & ~0x3Fu) << std::hex << bits;
    }
}

// Bypassed, the instance hands the input back (the product reports no latency in real time):
// the round trip through the host's buffers in every format, across sub-block boundaries, with
// only the anti-denormal noise added.
TEST_F(AudioWrapperTest, BypassedInstanceReturnsTheInputInEveryBufferFormat)
{
    for (const bool is64 : {false, true}) {
        for (const bool interleaved : {false, true}) {
            SCOPED_TRACE(std::string(is64 ? "f64" : "f32") + (interleaved ? " interleaved" : " planar"));
            CTestAudioWrapperPtr w = makeInstance();
            ASSERT_NE(w, nullptr);
            configure(*w, 2, 2, 44100.0, is64, interleaved);
            constexpr int32_t kFrames = 1300;
            CHostBuffers in(2, kFrames, is64, interleaved);
            CHostBuffers out(2, kFrames, is64, interleaved);
            int64_t t = 0;
            w->getHostEvents().add(paramEvent(0, kBypass, 1.0));
            for (int block = 0; block < 6; ++block) {
                for (int32_t ch = 0; ch < 2; ++ch)
                    for (int32_t i = 0; i < kFrames; ++i)
                        in.set(ch, i, signal(ch, t + i));
                out.fill(9.0);
                w->process(in.data(), out.data(), kFrames);
                t += kFrames;
            }
            EXPECT_EQ(w->env->latency.load(), 0u);
            // Past the bypass crossfade: the input itself.
            const double tolerance = is64 ? 1e-12 : 1e-7;
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < kFrames; ++i)
                    ASSERT_NEAR(out.get(ch, i), in.get(ch, i), tolerance) << "channel " << ch << " frame " << i;
        }
    }
}

// Not bypassed, the effect changes the signal; an output channel that no link reaches is
// silence, and a null planar output pointer is left alone.
TEST_F(AudioWrapperTest, ProcessedOutputUnlinkedChannelsAndNullPointers)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    configure(*w, 2, 3, 48000.0, false, false);
    constexpr int32_t kFrames = 512;
    CHostBuffers in(2, kFrames, false, false);
    CHostBuffers out(3, kFrames, false, false);
    double differs = 0.0;
    for (int block = 0; block < 8; ++block) {
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < kFrames; ++i)
                in.set(ch, i, signal(ch, int64_t(block) * kFrames + i));
        out.fill(9.0);
        void* outputs[3] = {out.pointers[0], nullptr, out.pointers[2]};
        w->process(in.data(), outputs, kFrames);
        for (int32_t i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(std::isfinite(out.get(0, i)));
            ASSERT_LT(std::fabs(out.get(0, i)), 8.0);
            differs = std::max(differs, std::fabs(out.get(0, i) - in.get(0, i)));
            ASSERT_EQ(out.get(1, i), 9.0) << i;
            ASSERT_EQ(out.get(2, i), 0.0) << i;
        }
    }
    EXPECT_GT(differs, 1e-4);
}

// Silent host channels (null pointers) become the noise the input's key, the channel and the
// frames' place give, bit for bit: two instances add the same noise to the same frames, whatever
// was made in the process before them (a render made again is the same render), the channels
// differ, and later frames draw other noise.
TEST_F(AudioWrapperTest, NullInputsCarryTheNoiseOfTheirFrames)
{
    CTestAudioWrapperPtr a = makeInstance();
    CTestAudioWrapperPtr b = makeInstance();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    configure(*a, 2, 2, 48000.0, true, false);
    configure(*b, 2, 2, 48000.0, true, false);
    void* silent[2] = {nullptr, nullptr};

    std::vector<double> blocks[2];
    for (CTestAudioWrapper* w : {a.get(), b.get()}) {
        CDenormNoise expected;
        expected.setKey(CAudioWrapper::kInputNoiseKey);
        w->copyInput(silent, 100, 0, false, true, 0, 2);
        std::vector<double> reference(100);
        for (int32_t ch = 0; ch < 2; ++ch) {
            expected.seek(uint32_t(ch), w->env->soundFrame());
            expected.fill(reference.data(), 100);
            const double* block = w->inputLink->format.slots[ch].data;
            ASSERT_NE(block, nullptr);
            for (int32_t i = 0; i < 100; ++i) {
                ASSERT_EQ(block[i], reference[size_t(i)]) << "channel " << ch << " sample " << i;
                ASSERT_LE(std::fabs(block[i]), 2.2737367544323206e-13);
            }
        }
        int sameChannels = 0;
        for (int32_t i = 0; i < 100; ++i)
            sameChannels += w->inputLink->format.slots[0].data[i] == w->inputLink->format.slots[1].data[i];
        EXPECT_LT(sameChannels, 5);
        blocks[w == a.get() ? 0 : 1].assign(w->inputLink->format.slots[0].data,
                                            w->inputLink->format.slots[0].data + 100);
        // The graph takes the blocks as any others.
        w->process(silent, silent, 100);
    }
    EXPECT_EQ(blocks[0], blocks[1]);
    // Both instances ran a block since: the next one draws other noise.
    a->copyInput(silent, 100, 0, false, true, 0, 2);
    int same = 0;
    for (int32_t i = 0; i < 100; ++i)
        same += a->inputLink->format.slots[0].data[i] == blocks[0][size_t(i)];
    EXPECT_LT(same, 5);
}

// A NaN, an infinity or a finite sample beyond +80 dBFS from the host counts as a silent
// sample: the output is the one of the same signal with 0 there (up to the instances' own
// denormal noise), on both channels, in mode M1 (the default), whether the bad sample came on
// one channel or on both. A huge finite sample on one channel would otherwise hold the linked
// detector, and with it the other channel, down for seconds.
TEST_F(AudioWrapperTest, NonFiniteInputSamplesAreSilence)
{
    struct Case {
        const char* what;
        double bad;
        bool left, right;
        bool is64;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"NaN on the left, 32-bit", std::numeric_limits<double>::quiet_NaN(), true, false, false},
        {"+Inf on the right, 32-bit", inf, false, true, false},
        {"-Inf on both, 64-bit", -inf, true, true, true},
        {"NaN on both, 64-bit", std::numeric_limits<double>::quiet_NaN(), true, true, true},
        {"1e30 on the left, 32-bit", 1e30, true, false, false},
        {"-1e30 on the right, 64-bit", -1e30, false, true, true},
        {"just beyond +80 dBFS on the left, 64-bit", 10000.001, true, false, true},
    };
    constexpr int32_t kFrames = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr bad = makeInstance();
        CTestAudioWrapperPtr clean = makeInstance();
        ASSERT_NE(bad, nullptr);
        ASSERT_NE(clean, nullptr);
        configure(*bad, 2, 2, 48000.0, c.is64, false);
        configure(*clean, 2, 2, 48000.0, c.is64, false);
        CHostBuffers in(2, kFrames, c.is64, false);
        CHostBuffers outBad(2, kFrames, c.is64, false);
        CHostBuffers outClean(2, kFrames, c.is64, false);
        double shaped[2] = {0.0, 0.0};
        for (int block = 0; block < 10; ++block) {
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < kFrames; ++i)
                    in.set(ch, i, signal(ch, int64_t(block) * kFrames + i));
            // Samples the block's clicks make loud: where a dead follower would show.
            const int32_t at = block == 2 ? 7 : -1;
            if (at >= 0) {
                in.set(0, at, 0.0);
                in.set(1, at, 0.0);
            }
            clean->process(in.data(), outClean.data(), kFrames);
            if (at >= 0) {
                if (c.left)
                    in.set(0, at, c.bad);
                if (c.right)
                    in.set(1, at, c.bad);
            }
            bad->process(in.data(), outBad.data(), kFrames);
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < kFrames; ++i) {
                    ASSERT_TRUE(std::isfinite(outBad.get(ch, i))) << "block " << block << " channel " << ch;
                    ASSERT_NEAR(outBad.get(ch, i), outClean.get(ch, i), 1e-6)
                        << "block " << block << " channel " << ch << " sample " << i;
                    shaped[ch] = std::max(shaped[ch], std::fabs(outBad.get(ch, i) - in.get(ch, i)));
                }
        }
        // Both channels still go through the effect, not around it.
        EXPECT_GT(shaped[0], 1e-4);
        EXPECT_GT(shaped[1], 1e-4);
    }
}

// Input so loud that it would overflow the filters and followers (a 64-bit host can send 1e300;
// it is read as silence, as every sample beyond +80 dBFS is) puts out no NaN or infinity,
// and once the input is sane again the output is back within a block: the same as that of an
// instance that never heard the loud block, once both have settled.
TEST_F(AudioWrapperTest, StateThatOverflowedIsResetAtTheNextBlock)
{
    constexpr int32_t kFrames = 512;
    CTestAudioWrapperPtr loud = makeInstance();
    CTestAudioWrapperPtr calm = makeInstance();
    ASSERT_NE(loud, nullptr);
    ASSERT_NE(calm, nullptr);
    configure(*loud, 2, 2, 48000.0, true, false);
    configure(*calm, 2, 2, 48000.0, true, false);
    CHostBuffers in(2, kFrames, true, false);
    CHostBuffers outLoud(2, kFrames, true, false);
    CHostBuffers outCalm(2, kFrames, true, false);
    double lastLevel[2] = {0.0, 0.0};
    for (int block = 0; block < 12; ++block) {
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < kFrames; ++i)
                in.set(ch, i, signal(ch, int64_t(block) * kFrames + i));
        calm->process(in.data(), outCalm.data(), kFrames);
        if (block == 2)
            for (int32_t i = 0; i < kFrames; ++i)
                in.set(0, i, (i % 2 == 0 ? 1e300 : -1e300));
        loud->process(in.data(), outLoud.data(), kFrames);
        for (int32_t ch = 0; ch < 2; ++ch) {
            double level = 0.0;
            for (int32_t i = 0; i < kFrames; ++i) {
                ASSERT_TRUE(std::isfinite(outLoud.get(ch, i))) << "block " << block << " channel " << ch;
                if (block >= 4) {
                    ASSERT_LT(std::fabs(outLoud.get(ch, i)), 8.0) << "block " << block << " channel " << ch;
                }
                level = std::max(level, std::fabs(outLoud.get(ch, i)));
            }
            lastLevel[ch] = level;
        }
    }
    // Not silenced for good either: the last block carries the signal on both channels.
    for (int32_t ch = 0; ch < 2; ++ch) {
        double calmLevel = 0.0;
        for (int32_t i = 0; i < kFrames; ++i)
            calmLevel = std::max(calmLevel, std::fabs(outCalm.get(ch, i)));
        EXPECT_NEAR(lastLevel[ch], calmLevel, 0.5 * calmLevel) << "channel " << ch;
    }
}

} // namespace
} // namespace zel
