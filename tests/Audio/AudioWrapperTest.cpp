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

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/CParamInterfaceParamListener.h"
#include "Audio/CAudioModule.h"
#include "Audio/CAudioParamListenerNode.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModFilterIIRModule.h"
#include "Audio/Processes/CModOutput.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModResampler.h"
#include "Core/CAttrMap.h"
#include "Core/CMemPool.h"
#include "Core/CObjectContext.h"
#include "Other/CParamInterfaceClientConnectorUni.h"
#include "Other/MessageValues.h"
#include "dsp/convolution/CFFTPlan.h"
#include "support/CRecordedSignals.h"
#include "support/CRecordingConsole.h"
#include "support/CProcessTestKit.h"
#include "support/CRecordingOutputStream.h"
#include "support/CParamWrites.h"
#include "support/CSystemCallCounter.h"
#include "support/CTestAudioWrapper.h"

namespace zel {
namespace {

using test::AudioWrapperTest;
using test::CTestAudioWrapper;
using test::CTestAudioWrapperPtr;
using test::childProcess;

// Host parameter indexes, in the order of the product's list.
constexpr uint32_t kBypass = 0;
constexpr uint32_t kFXLo = 2;
constexpr uint32_t kBands = 6;
constexpr uint32_t kTrim = 7;
constexpr uint32_t kMode = 8;
constexpr uint32_t kResidue = 9;

CAudioHostEvent paramEvent(uint32_t offset, uint32_t index, double value)
{
    CAudioHostEvent e;
    e.offset = offset;
    e.type = CAudioHostEvent::kTypeParam;
    e.index = index;
    e.value = value;
    return e;
}

// Noise with a click every 2048 frames, different per channel.
double signal(int32_t ch, int64_t t)
{
    uint64_t x = uint64_t(t) * 6364136223846793005ull + uint64_t(ch + 1) * 1442695040888963407ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    const double noise = double(x & 0xFFFF) / 32768.0 - 1.0;
    return 0.05 * noise + 0.4 * std::exp(-double(t % 2048) / 200.0) * noise;
}

// Fails at the first of the blocks' counts that holds a system call, naming the block (counted from
// the one that carried the change) and what it made.
void expectNoSystemCallIn(const std::vector<test::CSystemCallCounts>& counts, const char* after)
{
    for (size_t k = 0; k < counts.size(); ++k) {
        const test::CSystemCallCounts& n = counts[k];
        if (n.total() == 0)
            continue;
        ADD_FAILURE() << "block " << k << " " << after << ": " << n.allocations << " allocations, " << n.frees
                      << " frees, " << n.mutexLocks << " mutex locks, " << n.systemCalls << " mapping calls, "
                      << n.waits << " waits";
        return;
    }
}

// Host buffers of one format: per channel (planar) or one interleaved buffer, f32 or f64.
class CHostBuffers {
public:
    CHostBuffers(int32_t channels, int32_t frames, bool is64, bool interleaved)
        : channels(channels), frames(frames), is64(is64), interleaved(interleaved),
          storage(size_t(channels) * size_t(frames) * (is64 ? 8 : 4)), pointers(size_t(channels), nullptr)
    {
        if (interleaved)
            pointers[0] = storage.data();
        else
            for (int32_t ch = 0; ch < channels; ++ch)
                pointers[size_t(ch)] = storage.data() + size_t(ch) * size_t(frames) * (is64 ? 8 : 4);
    }

    size_t index(int32_t ch, int32_t i) const
    {
        return interleaved ? size_t(i) * size_t(channels) + size_t(ch) : size_t(ch) * size_t(frames) + size_t(i);
    }
    double get(int32_t ch, int32_t i) const
    {
        return is64 ? reinterpret_cast<const double*>(storage.data())[index(ch, i)]
                    : double(reinterpret_cast<const float*>(storage.data())[index(ch, i)]);
    }
    void set(int32_t ch, int32_t i, double v)
    {
        if (is64)
            reinterpret_cast<double*>(storage.data())[index(ch, i)] = v;
        else
            reinterpret_cast<float*>(storage.data())[index(ch, i)] = float(v);
    }
    void fill(double v)
    {
        for (int32_t ch = 0; ch < channels; ++ch)
            for (int32_t i = 0; i < frames; ++i)
                set(ch, i, v);
    }
    void* const* data() { return pointers.data(); }

    int32_t channels;
    int32_t frames;
    bool is64;
    bool interleaved;
    std::vector<uint8_t> storage;
    std::vector<void*> pointers;
};

// What the VST3 face does before processing: counts and formats under the environment lock,
// the rate, then processing started (which applies the new channel layout).
void configure(CAudioWrapper& w, int32_t inputs, int32_t outputs, double rate, bool is64, bool interleaved)
{
    w.stopProcessing();
    w.setSampleRate(rate);
    w.env->lock.lock();
    w.inputChannelCount = inputs;
    w.outputChannelCount = outputs;
    w.sidechainChannelCount = 0;
    w.env->lock.unlock();
    w.channelConfigChanged = true;
    w.isMainInput64 = is64;
    w.isMainInputInterleaved = interleaved;
    w.isOutput64 = is64;
    w.isOutputInterleaved = interleaved;
    w.outputProcess->isDoubleOutput = is64;
    w.outputProcess->isInterleaved = interleaved;
    w.outputProcess->hostChannelCount = outputs;
    w.startProcessing();
}

// A setting of the instance's tree set by its name on the main thread, as the editor sets it.
void setSetting(CAudioWrapper& w, const char* name, double value)
{
    w.paramCollector->findParam(CString(name))->setValue(0, nullptr, nullptr, value);
}
constexpr const char* kOversampling = "plugin.modMain.oversampling";          // 1X .. 8X: 1 .. 4
constexpr const char* kLinearPhase = "plugin.modMain.lp-oversampling-enable"; // 0 or 1

double audioValue(const CAudioExtParam* p)
{
    return CAudioParam::readValue(p->getParam()->getAudioValues(), p->getGroup(), p->getElementIndex(), 0);
}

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

    // An event at or after the block's end is dropped, not carried into the next block.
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

// Silent host channels (null pointers) become noise of the instance's own generator, bit for
// bit, and two instances never add the same noise.
TEST_F(AudioWrapperTest, NullInputsCarryTheInstancesOwnNoise)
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
        CDenormNoise expected = w->denormNoise;
        w->copyInput(silent, 100, 0, false, true, 0, 2);
        std::vector<double> reference(100);
        for (int32_t ch = 0; ch < 2; ++ch) {
            expected.fill(reference.data(), 100);
            const double* block = w->inputLink->format.slots[ch].data;
            ASSERT_NE(block, nullptr);
            for (int32_t i = 0; i < 100; ++i) {
                ASSERT_EQ(block[i], reference[size_t(i)]) << "channel " << ch << " sample " << i;
                ASSERT_LE(std::fabs(block[i]), 2.2737367544323206e-13);
            }
        }
        blocks[w == a.get() ? 0 : 1].assign(w->inputLink->format.slots[0].data,
                                            w->inputLink->format.slots[0].data + 100);
        // The graph takes the blocks as any others.
        w->process(silent, silent, 100);
    }
    int same = 0;
    for (int32_t i = 0; i < 100; ++i)
        same += blocks[0][size_t(i)] == blocks[1][size_t(i)];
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

// After a warm-up with the largest settings (8X oversampling, 30 bands, linear phase off and
// on, automation, blocks of 512 and 192 frames), blocks take nothing from the system, give
// nothing back and wait on no mutex through transitions the warm-up never made: linear phase
// toggled at every oversampling factor, the factor changed (with linear phase on as well), the
// band count automated and set by an editor, and blocks of 192 frames among them.
TEST_F(AudioWrapperTest, ProcessMakesNoSystemCallsAfterWarmUp)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    configure(*w, 2, 2, 48000.0, false, false);
    // Host reports of the block are recorded without growing.
    w->changes.reserve(100000);
    constexpr int32_t kFrames = 512;
    CHostBuffers in(2, kFrames, false, false);
    CHostBuffers out(2, kFrames, false, false);
    CAudioParam* oversampling = w->paramCollector->findParam(CString(kOversampling));
    CAudioParam* linearPhase = w->paramCollector->findParam(CString(kLinearPhase));
    CAudioParam* bands = w->extParamList->getParams()[int32_t(kBands)]->getParam();
    CAudioParam* fxHi = w->paramCollector->findParam(CString("plugin.modMain.modDravenholt.fx-hi"));
    int64_t time = 0;

    // One block; the main loop's turn after it (automation reaches the editors' side there, and
    // whatever the block left for the main thread is made).
    auto runBlock = [&](int32_t frames, bool automate, double bandNorm) {
        if (automate) {
            CAudioHostEventList& events = w->getHostEvents();
            for (uint32_t k = 0; k < 8; ++k)
                events.add(paramEvent(k * uint32_t(frames) / 8, kTrim, 0.1 * k));
            events.add(paramEvent(uint32_t(frames) / 5, kFXLo, 0.1 * double(time % 7)));
        }
        if (bandNorm >= 0.0)
            w->getHostEvents().add(paramEvent(uint32_t(frames) / 3, kBands, bandNorm));
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < frames; ++i)
                in.set(ch, i, signal(ch, time + i));
        time += frames;
        test::CSystemCallScope scope;
        w->process(in.data(), out.data(), frames);
        const test::CSystemCallCounts counts = scope.take();
        w->deliverHostValues();
        return counts;
    };
    auto settle = [&](int32_t frames, bool automate) {
        test::CSystemCallCounts counts;
        for (int block = 0; block < 8; ++block)
            counts += runBlock(frames, automate, -1.0);
        return counts;
    };

    // The warm-up: the largest settings in both filter kinds, with the band count moved from its
    // largest to its smallest and back (the most work blocks a crossfade of the bands holds), and
    // the factor taken from 8X to 4X and back (the most processes a factor change holds: the new
    // section runs beside the old one until it has taken over).
    for (double lp : {1.0, 0.0, 1.0, 0.0}) {
        oversampling->setValue(0, nullptr, nullptr, 4.0);
        bands->setValue(0, nullptr, nullptr, 30.0);
        linearPhase->setValue(0, nullptr, nullptr, lp);
        fxHi->setValue(0, nullptr, nullptr, 10.0 * lp);
        settle(kFrames, true);
        settle(192, true);
        for (double norm : {0.0, 1.0}) {
            runBlock(kFrames, true, norm);
            settle(kFrames, true);
        }
        for (double factor : {3.0, 4.0}) {
            oversampling->setValue(0, nullptr, nullptr, factor);
            settle(kFrames, true);
            settle(kFrames, true);
            settle(192, true);
        }
    }

    struct Step {
        const char* what;
        double oversampling; // the factor's setting (1X .. 8X: 1 .. 4); 0 leaves it
        double linearPhase;  // -1 leaves it
        double bandNorm;     // band-count automation; -1 for none
        double editorBands;  // the editor's band count; 0 leaves it
        int32_t frames;
    };
    const Step steps[] = {
        {"linear phase on at 8X", 0, 1, -1, 0, kFrames},
        {"linear phase off at 8X", 0, 0, -1, 0, 192},
        {"2X", 2, -1, -1, 0, kFrames},
        {"linear phase on at 2X", 0, 1, -1, 0, kFrames},
        {"4X", 3, -1, -1, 0, 192},
        {"linear phase off at 4X", 0, 0, -1, 0, kFrames},
        {"1X", 1, -1, -1, 0, kFrames},
        {"linear phase on at 1X", 0, 1, -1, 0, 192},
        {"8X with linear phase", 4, -1, -1, 0, kFrames},
        {"band-count automation to 3", 0, -1, 0.0, 0, kFrames},
        {"band-count automation to 17", 0, -1, 0.5, 0, 192},
        {"editor's band count 10", 0, -1, -1, 10, kFrames},
        {"linear phase off at 8X, 10 bands", 0, 0, -1, 0, 192},
        {"2X without linear phase", 2, -1, -1, 0, 192},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.oversampling > 0)
            oversampling->setValue(0, nullptr, nullptr, step.oversampling);
        if (step.linearPhase >= 0)
            linearPhase->setValue(0, nullptr, nullptr, step.linearPhase);
        if (step.editorBands > 0)
            bands->setValue(0, nullptr, nullptr, step.editorBands);
        test::CSystemCallCounts counts = runBlock(step.frames, true, step.bandNorm);
        counts += settle(step.frames, true);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    }

    // Mode and residue switches fade between the old and the new setting: at the largest band
    // count every band fades its gain computer once the spares of a first round exist.
    struct Switch {
        const char* what;
        uint32_t index;
        double norm;
    };
    // A band-count change runs both layouts until the new one has taken over (some 8000 frames):
    // 29 to 30 bands holds the most at once.
    const Switch switches[] = {
        {"30 bands", kBands, 1.0},   {"mode FX1", kMode, 0.2},        {"mode M3+", kMode, 0.6},
        {"residue on", kResidue, 1.0}, {"mode M1", kMode, 0.0},       {"residue off", kResidue, 0.0},
        {"3 bands", kBands, 0.0},    {"mode M3", kMode, 0.4},         {"30 bands again", kBands, 1.0},
        {"29 bands", kBands, 26.0 / 27.0}, {"30 bands from 29", kBands, 1.0},
    };
    for (int round = 0; round < 2; ++round)
        for (const Switch& sw : switches) {
            SCOPED_TRACE(std::string(sw.what) + (round == 0 ? " (warm-up)" : ""));
            w->getHostEvents().add(paramEvent(uint32_t(kFrames) / 4, sw.index, sw.norm));
            test::CSystemCallCounts counts = runBlock(kFrames, false, -1.0);
            counts += settle(kFrames, false);
            counts += settle(kFrames, false);
            if (round == 0)
                continue;
            EXPECT_EQ(counts.allocations, 0);
            EXPECT_EQ(counts.frees, 0);
            EXPECT_EQ(counts.mutexLocks, 0);
        }

    // With linear phase on, the factor chosen from the editor, up from 1X to every factor and
    // between them: the new linear-phase filters are designed by the main loop, and the FFT
    // plans of their convolution are made there too. At 1X no filter holds a plan; those the
    // warm-up left in the process's pool are freed there, as in a module just loaded, so that
    // the plans the next steps need are new.
    linearPhase->setValue(0, nullptr, nullptr, 1.0);
    oversampling->setValue(0, nullptr, nullptr, 1.0);
    settle(kFrames, true);
    CFFTPlan::releasePool();
    for (const double factor : {2.0, 3.0, 4.0, 1.0, 3.0, 2.0, 4.0, 1.0}) {
        SCOPED_TRACE("linear phase on, oversampling setting " + std::to_string(int(factor)));
        oversampling->setValue(0, nullptr, nullptr, factor);
        test::CSystemCallCounts counts = runBlock(kFrames, true, -1.0);
        counts += settle(kFrames, true);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    }
}

// The band split of the instance's first transient-processor element, or null.
CAudioProcessMB* bandSplitOf(const CAudioWrapper& w)
{
    auto* stack = dynamic_cast<CAudioProcessStack*>(childProcess(w.modMain, "modDravenholt"));
    if (stack == nullptr || stack->runList.getCount() == 0)
        return nullptr;
    return dynamic_cast<CAudioProcessMB*>(childProcess(stack->runList[0], "modProcBands"));
}

// An instance started at the default band count and moved to more bands while playing: the
// block that takes the count and the blocks until the layout is made, then 32 blocks through the
// settling, the crossfade, the removal of the old layout and the new one running alone. The system
// calls are counted from the block that carries the change when fromTheChange, else from the
// block after the one that makes the new layout.
void raiseTheBandCountWhilePlaying(const std::function<CTestAudioWrapperPtr()>& makeInstance, bool fromTheChange)
{
    struct Case {
        double oversampling; // 1X .. 8X: 1 .. 4
        double linearPhase;
        double bandNorm;
        int32_t bands;
        // Nonzero: a timed event that touches no parameter cuts the blocks that make the layout
        // there, so the new bands first run a sub-block that short, then full ones.
        uint32_t cutAt;
        // The host sends the band count again, unchanged, at frame 8 of every block after the
        // change, as hosts do for a flat lane: such a point must not set the bands' parameters
        // fading (the new bands have no spare modules yet).
        bool resend;
    };
    const Case cases[] = {{1, 0, 1.0, 30, 0, false}, {4, 0, 1.0, 30, 0, false}, {4, 1, 1.0, 30, 0, false},
                          {1, 1, 0.5, 17, 0, false}, {1, 0, 1.0, 30, 8, false}, {1, 1, 1.0, 30, 8, false},
                          {4, 0, 1.0, 30, 8, false}, {4, 1, 1.0, 30, 8, false}, {1, 0, 1.0, 30, 0, true},
                          {1, 1, 0.5, 17, 0, true},  {4, 1, 1.0, 30, 0, true}};
    constexpr int32_t kFrames = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE("oversampling " + std::to_string(int(c.oversampling)) + " linear phase " +
                     std::to_string(int(c.linearPhase)) + " bands " + std::to_string(c.bands) + " cut at " +
                     std::to_string(c.cutAt) + (c.resend ? " resent" : ""));
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        w->changes.reserve(100000);
        setSetting(*w, kOversampling, c.oversampling);
        setSetting(*w, kLinearPhase, c.linearPhase);
        configure(*w, 2, 2, 48000.0, false, false);
        CHostBuffers in(2, kFrames, false, false);
        CHostBuffers out(2, kFrames, false, false);
        int64_t time = 0;
        bool resending = false;
        auto runBlock = [&](bool changeBands) {
            if (changeBands)
                w->getHostEvents().add(paramEvent(kFrames / 3, kBands, c.bandNorm));
            if (resending)
                w->getHostEvents().add(paramEvent(8, kBands, c.bandNorm));
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < kFrames; ++i)
                    in.set(ch, i, signal(ch, time + i));
            time += kFrames;
            test::CSystemCallScope scope;
            w->process(in.data(), out.data(), kFrames);
            const test::CSystemCallCounts counts = scope.take();
            w->deliverHostValues();
            return counts;
        };
        for (int block = 0; block < 24; ++block)
            runBlock(false);
        CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        ASSERT_EQ(split->bands.getCount(), 10);
        ASSERT_FALSE(split->isTransitionRunning());
        // The frequencies of the new count come from the main loop's turn after the block that
        // took the count; until then the layout is made for the bands they allow.
        test::CSystemCallCounts counts;
        counts += runBlock(true);
        for (int block = 0; block < 4 && split->bands.getCount() != c.bands; ++block) {
            if (c.cutAt != 0) {
                CAudioHostEvent cut;
                cut.offset = c.cutAt;
                w->getHostEvents().add(cut);
            }
            counts += runBlock(false);
        }
        ASSERT_TRUE(split->isTransitionRunning());
        ASSERT_EQ(split->bands.getCount(), c.bands);
        if (!fromTheChange)
            counts = test::CSystemCallCounts{};
        resending = c.resend;
        // 165 ms of settling and crossfade are 16 blocks; twice that covers the layout alone too.
        for (int block = 0; block < 32; ++block)
            counts += runBlock(false);
        EXPECT_FALSE(split->isTransitionRunning());
        EXPECT_EQ(split->fadingBands.getCount(), 0);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    }
}

// The new layout runs in step from the block after the one that makes it: nothing comes from the
// system from there on, its first block in step included.
TEST_F(AudioWrapperTest, RaisingTheBandCountWhilePlayingAllocatesOnlyInTheBlockThatMakesTheBands)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    raiseTheBandCountWhilePlaying([this] { return makeInstance(); }, false);
}

// Counted from the block that carries the change, as every transition of the audio thread is:
// the block that takes the count and the one that makes the layout take nothing from the system
// either.
TEST_F(AudioWrapperTest, RaisingTheBandCountWhilePlayingAllocatesNothingFromTheBlockThatCarriesTheChange)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    raiseTheBandCountWhilePlaying([this] { return makeInstance(); }, true);
}

// A band-layout change made while playing, on an instance that has made no such change before,
// costs the audio thread no system call from the block that carries it: no allocation, free,
// mapping or wait, through the settling, the crossfade and the old layout's removal. The main
// loop turns after every block, as a host's does.
TEST_F(AudioWrapperTest, BandLayoutChangesMakeNoSystemCallFromTheBlockThatCarriesThem)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    enum EChange { kAutomation, kEveryBlock };
    struct Case {
        const char* what;
        EChange change;
        double oversampling; // 1X .. 8X: 1 .. 4
        double linearPhase;
        int32_t frames;
        double bandNorm;  // automation's target
        uint32_t cutAt;   // nonzero: an event cuts every block there
        // The main thread does not turn for the first 4 blocks after the change (42 ms, a main
        // loop held up): the old layout plays on until it does.
        bool mainWaits;
    };
    const Case cases[] = {
        {"10 to 30 bands at 1X", kAutomation, 1, 0, 512, 1.0, 0, false},
        {"10 to 3 bands at 1X", kAutomation, 1, 0, 512, 0.0, 0, false},
        {"10 to 30 bands at 8X", kAutomation, 4, 0, 512, 1.0, 0, false},
        {"10 to 3 bands at 8X", kAutomation, 4, 0, 512, 0.0, 0, false},
        {"10 to 30 bands at 1X, linear phase", kAutomation, 1, 1, 512, 1.0, 0, false},
        {"10 to 30 bands at 8X, linear phase", kAutomation, 4, 1, 512, 1.0, 0, false},
        {"10 to 3 bands at 8X, linear phase", kAutomation, 4, 1, 512, 0.0, 0, false},
        {"10 to 30 bands in 64-frame blocks", kAutomation, 1, 0, 64, 1.0, 0, false},
        {"10 to 30 bands, blocks cut at frame 8", kAutomation, 4, 0, 512, 1.0, 8, false},
        {"a new count every block at 1X", kEveryBlock, 1, 0, 512, 0.0, 0, false},
        {"a new count every block at 8X", kEveryBlock, 4, 0, 512, 0.0, 0, false},
        {"10 to 3 bands with no main-thread turn for a while", kAutomation, 1, 0, 512, 0.0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        w->changes.reserve(100000);
        setSetting(*w, kOversampling, c.oversampling);
        setSetting(*w, kLinearPhase, c.linearPhase);
        configure(*w, 2, 2, 48000.0, false, false);
        CHostBuffers in(2, c.frames, false, false);
        CHostBuffers out(2, c.frames, false, false);
        int64_t time = 0;
        bool mainTurns = true;
        auto runBlock = [&](double bandNorm) {
            if (bandNorm >= 0.0)
                w->getHostEvents().add(paramEvent(uint32_t(c.frames) / 3, kBands, bandNorm));
            if (c.cutAt != 0) {
                CAudioHostEvent cut;
                cut.offset = c.cutAt;
                w->getHostEvents().add(cut);
            }
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < c.frames; ++i)
                    in.set(ch, i, signal(ch, time + i));
            time += c.frames;
            test::CSystemCallScope scope;
            w->process(in.data(), out.data(), c.frames);
            const test::CSystemCallCounts counts = scope.take();
            if (mainTurns)
                w->deliverHostValues();
            return counts;
        };
        const int32_t blocksPerSecond = 48000 / c.frames;
        for (int block = 0; block < blocksPerSecond / 4; ++block)
            runBlock(-1.0);
        CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        ASSERT_EQ(split->bands.getCount(), 10);

        std::vector<test::CSystemCallCounts> counts;
        if (c.change == kEveryBlock) {
            for (int block = 0; block < 24; ++block)
                counts.push_back(runBlock(double((block * 7) % 28) / 27.0));
        } else {
            mainTurns = !c.mainWaits;
            counts.push_back(runBlock(c.bandNorm));
        }
        if (c.mainWaits) {
            for (int block = 0; block < 4; ++block)
                counts.push_back(runBlock(-1.0));
            EXPECT_EQ(split->bands.getCount(), 10);
            EXPECT_FALSE(split->isTransitionRunning());
            mainTurns = true;
            w->deliverHostValues();
        }
        // A second covers the main loop's turns, the settling and the crossfade.
        for (int block = 0; block < blocksPerSecond; ++block)
            counts.push_back(runBlock(-1.0));
        EXPECT_FALSE(split->isTransitionRunning());
        if (c.change == kAutomation) {
            EXPECT_EQ(split->bands.getCount(), c.bandNorm > 0.5 ? 30 : 3);
        }
        expectNoSystemCallIn(counts, "after the change");
    }
}

// A band count automated while the host gives the main thread no time. In real time the layout
// asked of the main thread is made there only: however many blocks pass, the old layout plays on
// and the audio thread makes no system call, and the change lands in the block after the next
// main-thread call. In an offline render (the host's process mode), whose host may call nothing on
// the main thread until it ends, the audio thread makes the layout itself once 50 ms of audio
// have passed without an answer, and the render carries the change with no main-thread call; the
// request is settled then, so that a main-thread turn after the render makes nothing for it.
TEST_F(AudioWrapperTest, ABandLayoutWaitsForTheMainThreadInRealTimeAndNotInAnOfflineRender)
{
    struct Case {
        const char* what;
        bool offline;
        double oversampling; // 1X .. 8X: 1 .. 4
        double linearPhase;
        double bandNorm;     // automation's target
        int32_t bands;       // the count it asks for (fewer than 10: the frequencies of more bands
                             // come from the main thread)
    };
    const Case cases[] = {
        {"real time, 10 to 3 bands at 1X", false, 1, 0, 0.0, 3},
        {"real time, 10 to 3 bands at 8X, linear phase", false, 4, 1, 0.0, 3},
        {"offline, 10 to 3 bands at 1X", true, 1, 0, 0.0, 3},
        {"offline, 10 to 3 bands at 8X, linear phase", true, 4, 1, 0.0, 3},
    };
    constexpr int32_t kFrames = 512;
    // 50 ms at 48 kHz are 2400 frames: from the change at frame 170 of its block, the sixth
    // block passes them, and the update step of the block after that makes the layout.
    constexpr int32_t kOfflineWaitBlocks = 7;
    const bool counting = test::systemCallCounterAvailable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        w->changes.reserve(100000);
        setSetting(*w, kOversampling, c.oversampling);
        setSetting(*w, kLinearPhase, c.linearPhase);
        // The host's set-up order: stop, rate, offline flag, start.
        w->stopProcessing();
        w->setOffline(c.offline);
        configure(*w, 2, 2, 48000.0, false, false);
        CHostBuffers in(2, kFrames, false, false);
        CHostBuffers out(2, kFrames, false, false);
        int64_t time = 0;
        auto runBlock = [&](double bandNorm, bool mainTurns) {
            if (bandNorm >= 0.0)
                w->getHostEvents().add(paramEvent(kFrames / 3, kBands, bandNorm));
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < kFrames; ++i)
                    in.set(ch, i, signal(ch, time + i));
            time += kFrames;
            test::CSystemCallScope scope;
            w->process(in.data(), out.data(), kFrames);
            const test::CSystemCallCounts counts = scope.take();
            if (mainTurns)
                w->deliverHostValues();
            return counts;
        };
        for (int block = 0; block < 24; ++block)
            runBlock(-1.0, true);
        CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        ASSERT_EQ(split->bands.getCount(), 10);
        ASSERT_FALSE(split->isTransitionRunning());

        test::CSystemCallCounts counts = runBlock(c.bandNorm, false);
        if (c.offline) {
            int32_t waited = 1;
            for (; waited < 40 && !split->isTransitionRunning(); ++waited) {
                EXPECT_EQ(split->bands.getCount(), 10) << "block " << waited;
                runBlock(-1.0, false);
            }
            EXPECT_EQ(waited, kOfflineWaitBlocks) << "blocks from the change to the one that makes the layout";
            // Answered by the audio thread itself: nothing more is asked, and the split's update
            // step no longer runs every block to look for the layout.
            EXPECT_EQ(split->askedCount, 0);
        } else {
            // Two seconds of audio without a main-thread call.
            for (int block = 1; block < 188; ++block) {
                counts += runBlock(-1.0, false);
                if (split->isTransitionRunning() || split->bands.getCount() != 10) {
                    ADD_FAILURE() << "the layout changed without the main thread, block " << block;
                    break;
                }
            }
            w->deliverHostValues();
            counts += runBlock(-1.0, false);
            EXPECT_TRUE(split->isTransitionRunning()) << "the block after the main-thread call takes the layout";
        }
        EXPECT_EQ(split->bands.getCount(), c.bands);
        // The settling, the crossfade and the old layout's removal, with the main thread still
        // silent offline and turning after every block in real time.
        for (int block = 0; block < 48; ++block)
            counts += runBlock(-1.0, !c.offline);
        EXPECT_FALSE(split->isTransitionRunning());
        EXPECT_EQ(split->bands.getCount(), c.bands);
        if (c.offline) {
            // The main thread's first turn after the render makes no layout only to have it
            // thrown away.
            w->deliverHostValues();
            EXPECT_EQ(split->layoutRequest->state.load(), int32_t(CMultibandLayoutRequest::kIdle));
            EXPECT_TRUE(split->layoutRequest->built.isEmpty());
        }
        if (counting && !c.offline) {
            EXPECT_EQ(counts.allocations, 0);
            EXPECT_EQ(counts.frees, 0);
            EXPECT_EQ(counts.mutexLocks, 0);
            EXPECT_EQ(counts.systemCalls, 0);
            EXPECT_EQ(counts.waits, 0);
        }
    }
}

// A band layout the main thread makes comes with what its first run would otherwise do on the
// audio thread, beyond what depends on the stream and the parameters' values: every terminal's
// modules made and prepared (the filters' generator arrays found), and which of the bands'
// parameters the split keeps while it holds. The block that takes the layout in places exactly
// those modules.
TEST_F(AudioWrapperTest, ALayoutMadeOnTheMainThreadComesWithItsModules)
{
    struct Case {
        const char* what;
        double oversampling; // 1X .. 8X: 1 .. 4
        double bandNorm;     // automation's target
    };
    const Case cases[] = {
        {"10 to 3 bands at 1X", 1, 0.0},
        {"10 to 30 bands at 8X", 4, 1.0},
    };
    constexpr int32_t kFrames = 512;
    // The terminals of a process and of its children.
    std::function<void(CAudioProcessBase*, std::vector<CAudioProcessTerminalBase*>&)> terminalsOf =
        [&](CAudioProcessBase* p, std::vector<CAudioProcessTerminalBase*>& out) {
            if (p == nullptr)
                return;
            if (auto* t = dynamic_cast<CAudioProcessTerminalBase*>(p))
                out.push_back(t);
            if (auto* container = dynamic_cast<CAudioProcess*>(p))
                for (CAudioProcessChild* child : container->childList)
                    terminalsOf(child->process, out);
        };
    auto bandTerminals = [&](const CPtrArray<CMultibandBand>& set) {
        std::vector<CAudioProcessTerminalBase*> out;
        for (const CMultibandBand* band : set) {
            for (CAudioProcessBase* p : band->lpProcesses)
                terminalsOf(p, out);
            terminalsOf(band->modProcess, out);
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setSetting(*w, kOversampling, c.oversampling);
        configure(*w, 2, 2, 48000.0, false, false);
        CHostBuffers in(2, kFrames, false, false);
        CHostBuffers out(2, kFrames, false, false);
        int64_t time = 0;
        auto runBlock = [&](double bandNorm) {
            if (bandNorm >= 0.0)
                w->getHostEvents().add(paramEvent(kFrames / 3, kBands, bandNorm));
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < kFrames; ++i)
                    in.set(ch, i, signal(ch, time + i));
            time += kFrames;
            w->process(in.data(), out.data(), kFrames);
        };
        for (int block = 0; block < 24; ++block) {
            runBlock(-1.0);
            w->deliverHostValues();
        }
        CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        ASSERT_NE(split->layoutRequest, nullptr);
        CMultibandLayoutRequest& request = *split->layoutRequest;
        // Automation can pass a count on the way, whose layout comes back stale: the layout
        // checked is the last one made before the block that takes one in.
        std::vector<const CAudioModule*> made;
        int32_t filterModules = 0;
        runBlock(c.bandNorm);
        for (int block = 0; block < 12 && !split->isTransitionRunning(); ++block) {
            w->deliverHostValues();
            if (request.state.load() == CMultibandLayoutRequest::kReady) {
                const std::vector<CAudioProcessTerminalBase*> terminals = bandTerminals(request.built);
                ASSERT_FALSE(terminals.empty());
                made.clear();
                filterModules = 0;
                for (CAudioProcessTerminalBase* t : terminals) {
                    EXPECT_TRUE(t->slots.isEmpty());
                    EXPECT_FALSE(t->spareModules.isEmpty()) << "a terminal of the made layout without modules";
                    for (CAudioModule* m : t->spareModules) {
                        made.push_back(m);
                        if (auto* filter = dynamic_cast<CModFilterIIRModule*>(m)) {
                            ++filterModules;
                            EXPECT_EQ(filter->needsInit, 0);
                            EXPECT_NE(filter->genArray, nullptr);
                        }
                    }
                    for (const CAudioParamListenerNode* node : t->paramListeners)
                        EXPECT_NE(node->splitMatch, 0) << "a parameter the split would compare by name when it holds";
                }
                EXPECT_GT(filterModules, 0);
            }
            runBlock(-1.0);
        }
        ASSERT_TRUE(split->isTransitionRunning());
        EXPECT_EQ(split->bands.getCount(), c.bandNorm > 0.5 ? 30 : 3);
        int32_t placed = 0;
        for (CAudioProcessTerminalBase* t : bandTerminals(split->bands)) {
            for (const CModuleSlot* slot : t->slots) {
                EXPECT_NE(std::find(made.begin(), made.end(), slot->currentModule), made.end())
                    << "a module made by the block that took the layout in";
                ++placed;
            }
        }
        EXPECT_GT(placed, 0);
    }
}

// A host's audio thread: each job handed to it runs there while the handing thread waits, so
// that what the audio side takes from the system allocator comes from that thread's own arena
// and is counted on that thread alone, as in a host. Waiting happens outside every job.
class CHostAudioThread {
public:
    CHostAudioThread() : thread([this] { serve(); }) {}
    ~CHostAudioThread()
    {
        job = nullptr;
        state.store(kPosted, std::memory_order_release);
        thread.join();
    }
    CHostAudioThread(const CHostAudioThread&) = delete;
    CHostAudioThread& operator=(const CHostAudioThread&) = delete;

    void run(const std::function<void()>& f)
    {
        post(f);
        wait();
    }

    // Hands f to the thread and returns at once; wait() before the next job (f must outlive it).
    void post(const std::function<void()>& f)
    {
        job = &f;
        state.store(kPosted, std::memory_order_release);
    }

    void wait()
    {
        while (state.load(std::memory_order_acquire) != kDone)
            std::this_thread::yield();
        state.store(kIdle, std::memory_order_relaxed);
    }

private:
    enum : int32_t { kIdle, kPosted, kDone };
    void serve()
    {
        for (;;) {
            while (state.load(std::memory_order_acquire) != kPosted)
                std::this_thread::yield();
            if (job == nullptr)
                return;
            (*job)();
            state.store(kDone, std::memory_order_release);
        }
    }

    const std::function<void()>* job = nullptr;
    std::atomic<int32_t> state{kIdle};
    std::thread thread;
};

// Takes every free block of the memory pools' classes and gives them back when it goes: for its
// life the lists hold only what is released or made meanwhile, as in a host process where this
// instance is alone, and a class the audio thread draws on must have been stocked for it. No
// other thread may use the pools while it is made or goes.
class CEmptiedMemoryPools {
public:
    CEmptiedMemoryPools() noexcept
    {
        for (size_t k = 0; k < kPoolClassCount; ++k) {
            while (void* p = memPoolTable[k].popFree()) {
                std::memcpy(p, &taken, sizeof(void*));
                taken = p;
            }
        }
    }
    ~CEmptiedMemoryPools()
    {
        while (taken != nullptr) {
            void* next = nullptr;
            std::memcpy(&next, taken, sizeof(void*));
            freePoolBlock(taken);
            taken = next;
        }
    }
    CEmptiedMemoryPools(const CEmptiedMemoryPools&) = delete;
    CEmptiedMemoryPools& operator=(const CEmptiedMemoryPools&) = delete;

private:
    void* taken = nullptr;
};

// Blocks of the test signal through an instance, two channels of `frames`, each counted for system
// calls over its process() call, an event cutting every block at `cutAt` when that is nonzero;
// notes whether the oversampled section crossed over. The host's values are delivered after each.
// Given a host audio thread, the blocks run there.
class CCountedBlocks {
public:
    CCountedBlocks(CAudioWrapper& instance, int32_t frameCount, uint32_t cutFrame, CHostAudioThread* thread = nullptr)
        : w(instance), frames(frameCount), cutAt(cutFrame), in(2, frameCount, false, false),
          out(2, frameCount, false, false), main(dynamic_cast<CAudioProcess*>(instance.modMain)), audio(thread)
    {
    }
    test::CSystemCallCounts run()
    {
        test::CSystemCallCounts counts;
        const std::function<void()> block = [&] { counts = process(); };
        if (audio != nullptr)
            audio->run(block);
        else
            block();
        w.deliverHostValues();
        return counts;
    }

    // One block on the calling thread, the main loop left alone: the audio thread's part of run().
    test::CSystemCallCounts process()
    {
        if (cutAt != 0) {
            CAudioHostEvent cut;
            cut.offset = cutAt;
            w.getHostEvents().add(cut);
        }
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < frames; ++i)
                in.set(ch, i, signal(ch, time + i));
        time += frames;
        test::CSystemCallScope scope;
        w.process(in.data(), out.data(), frames);
        const test::CSystemCallCounts counts = scope.take();
        crossedOver = crossedOver || main->isSectionTransitionRunning();
        return counts;
    }

    CAudioWrapper& w;
    const int32_t frames;
    const uint32_t cutAt;
    CHostBuffers in, out;
    int64_t time = 0;
    CAudioProcess* const main;
    CHostAudioThread* const audio;
    bool crossedOver = false;
};

// A layout the main thread made is linked into the graph a few bands a block, so that no block
// runs the first update and the first run of the whole layout, and it settles from the block its
// last bands join. The joins thin out as the layout fills up: a block links at most half of the
// bands still waiting (rounded up), so the last ones, which join beside both layouts almost
// whole, come one or two a block. A count change, a restart of processing or the instance's end
// while bands are still joining leaves a whole layout (the address sanitizer build checks that
// the joining bands are freed).
TEST_F(AudioWrapperTest, ALayoutMadeOnTheMainThreadJoinsAFewBandsABlockAndSettlesFromTheLast)
{
    enum class Then { kPlayOn, kNewCount, kRestart, kEnd };
    // The bands linked after each block from the one that takes the layout in, for 30 bands (20
    // for a count of 20) and the bands a block takes at most: the first run of a band (its filter
    // designs placed, its work blocks first touched) costs about as much at any block length, so
    // a block takes one for every 128 frames it runs at the split's rate, one at least and four
    // at most; a block longer than 512 frames runs as sub-blocks of 512, each taking its own.
    const std::vector<int32_t> oneABlock = [] {
        std::vector<int32_t> linked;
        for (int32_t n = 1; n <= 30; ++n)
            linked.push_back(n);
        return linked;
    }();
    const std::vector<int32_t> twoABlock{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 29, 30};
    const std::vector<int32_t> fourABlock{4, 8, 12, 16, 20, 24, 27, 29, 30};
    const std::vector<int32_t> eightABlock{8, 16, 24, 29, 30};
    const std::vector<int32_t> twentyBandsTwoABlock{2, 4, 6, 8, 10, 12, 14, 16, 18, 19, 20};
    struct Case {
        const char* what;
        double oversampling; // 1X .. 8X: 1 .. 4
        int32_t frames;
        const std::vector<int32_t>* linked;
        Then then;
    };
    const Case cases[] = {
        {"10 to 30 bands at 1X", 1, 256, &twoABlock, Then::kPlayOn},
        {"10 to 30 bands at 1X, 64 frames", 1, 64, &oneABlock, Then::kPlayOn},
        {"10 to 30 bands at 1X, 512 frames", 1, 512, &fourABlock, Then::kPlayOn},
        {"10 to 30 bands at 4X, 64 frames", 3, 64, &twoABlock, Then::kPlayOn},
        {"10 to 30 bands at 8X", 4, 256, &fourABlock, Then::kPlayOn},
        {"10 to 30 bands at 8X, 64 frames", 4, 64, &fourABlock, Then::kPlayOn},
        {"10 to 30 bands at 8X, 1024 frames", 4, 1024, &eightABlock, Then::kPlayOn},
        {"a count of 20 while bands join", 1, 256, &twentyBandsTwoABlock, Then::kNewCount},
        {"processing restarted while bands join", 1, 256, &twoABlock, Then::kRestart},
        {"the instance ended while bands join", 4, 256, &fourABlock, Then::kEnd},
    };
    // The count's host values: 3 to 30 bands in equal steps.
    auto bandNorm = [](int32_t bands) { return double(bands - 3) / 27.0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t frames = c.frames;
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setSetting(*w, kOversampling, c.oversampling);
        configure(*w, 2, 2, 48000.0, false, false);
        CCountedBlocks blocks(*w, frames, 0);
        auto runBlock = [&](double norm) {
            if (norm >= 0.0)
                w->getHostEvents().add(paramEvent(0, kBands, norm));
            blocks.run();
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < frames; ++i)
                    ASSERT_TRUE(std::isfinite(blocks.out.get(ch, i)));
        };
        for (int block = 0; block < 24 * 256 / frames; ++block)
            runBlock(-1.0);
        CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        ASSERT_EQ(split->bands.getCount(), 10);
        auto linked = [&] { return int32_t(split->linkedBands().size()); };
        // The change, then the block that takes the layout in.
        runBlock(bandNorm(30));
        for (int block = 0; block < 4 && !split->isTransitionRunning(); ++block)
            runBlock(-1.0);
        ASSERT_TRUE(split->isTransitionRunning());
        ASSERT_EQ(split->bands.getCount(), 30);
        EXPECT_EQ(linked(), (*c.linked)[0]);
        if (c.then == Then::kNewCount) {
            runBlock(bandNorm(20));
            for (int block = 0; block < 8 && split->bands.getCount() != 20; ++block)
                runBlock(-1.0);
            ASSERT_EQ(split->bands.getCount(), 20);
        } else if (c.then == Then::kRestart) {
            w->stopProcessing();
            w->startProcessing();
            EXPECT_FALSE(split->isTransitionRunning());
            EXPECT_EQ(split->bands.getCount(), 30);
            EXPECT_EQ(linked(), 30);
            runBlock(-1.0);
            continue;
        } else if (c.then == Then::kEnd) {
            runBlock(-1.0);
            ASSERT_GT(split->joiningCount, 0);
            continue;
        }
        const int32_t count = split->bands.getCount();
        // One more group a block, each restarting the settle; then the settle from the last.
        const std::vector<int32_t>& expected = *c.linked;
        ASSERT_EQ(expected.back(), count);
        ASSERT_EQ(linked(), expected[0]);
        // The split's frames a block: a block longer than 512 frames runs as sub-blocks.
        const int32_t splitFrames = int32_t(split->frameCount) * ((frames + 511) / 512);
        for (size_t block = 1; block < expected.size(); ++block) {
            runBlock(-1.0);
            ASSERT_EQ(linked(), expected[block]) << "block " << block;
            // The settle counts from the sub-block of the last join.
            EXPECT_GE(split->transitionFrames, int32_t(split->frameCount));
            EXPECT_LE(split->transitionFrames, splitFrames);
        }
        ASSERT_EQ(linked(), count);
        int32_t settling = 1;
        while (split->transitionFrames <= split->settleFrames()) {
            runBlock(-1.0);
            ++settling;
        }
        EXPECT_EQ(settling, split->settleFrames() / splitFrames + 1);
        // The block that ends the crossover takes the old layout out of the graph at once: the
        // split feeds none of its filters, the destinations lose its links and the split its
        // band processes; the links among a band's own processes are left to the main thread
        // that deletes it.
        std::vector<CAudioProcessBase*> oldFilters;
        for (const CMultibandBand* band : split->fadingBands)
            for (CAudioProcessBase* lp : band->lpProcesses)
                if (lp != nullptr)
                    oldFilters.push_back(lp);
        ASSERT_EQ(oldFilters.size(), size_t(split->fadingBands.getCount()));
        const CAudioOutLink toDestination = split->outLinks[0];
        CAudioPort* destinationPort = toDestination.target->getPort(toDestination.targetPort);
        ASSERT_EQ(destinationPort->links.getCount(), split->fadingBands.getCount() + count);
        for (int block = 0; block < 256 && split->isTransitionRunning(); ++block)
            blocks.process();
        EXPECT_FALSE(split->isTransitionRunning());
        EXPECT_EQ(destinationPort->links.getCount(), count);
        EXPECT_EQ(split->subProcesses.getCount(), count);
        for (const CAudioPort* port : split->ports)
            for (const CAudioForward& f : port->forwards)
                EXPECT_EQ(std::count(oldFilters.begin(), oldFilters.end(), f.target), 0) << "fed after the crossover";
        for (CAudioProcessBase* lp : oldFilters)
            EXPECT_EQ(lp->outLinkCount, 1) << "a band unlinked inside on the audio thread";
        runBlock(-1.0);
        EXPECT_EQ(split->bands.getCount(), count);
        EXPECT_EQ(linked(), count);
    }
}

// A layout that keeps every setting while a new one is made for a count change, and while that
// one joins and crosses over, reads none of the changes that come meanwhile (those that came
// with the count, the split's settings that follow it from the main loop): its processes are
// left nothing to update after each block, rather than going through their update step at every
// block of the hold (a layout of 30 bands has about a hundred of them), the blocks that take the
// new layout's bands in among them. Let go again (the count back before the new layout came), it
// plays on and holds nothing.
TEST_F(AudioWrapperTest, ALayoutHeldForACountChangeLeavesItsProcessesNothingToUpdate)
{
    constexpr int32_t kFrames = 64;
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    configure(*w, 2, 2, 48000.0, false, false);
    CCountedBlocks blocks(*w, kFrames, 0);
    auto bandNorm = [](int32_t bands) { return double(bands - 3) / 27.0; };
    w->getHostEvents().add(paramEvent(0, kBands, bandNorm(30)));
    blocks.run();
    CAudioProcessMB* split = bandSplitOf(*w);
    ASSERT_NE(split, nullptr);
    for (int block = 0; block < 2048 && (split->bands.getCount() != 30 || split->isTransitionRunning()); ++block)
        blocks.run();
    ASSERT_EQ(split->bands.getCount(), 30);
    ASSERT_FALSE(split->isTransitionRunning());
    // The processes of a layout, those inside its band processes too, that would run their update
    // step at the next block; those with timed events pending keep them counting down.
    std::function<void(const CAudioProcessBase*, int32_t&, int32_t&)> tally =
        [&](const CAudioProcessBase* p, int32_t& all, int32_t& marked) {
            if (p == nullptr)
                return;
            ++all;
            if (p->timedEvents == nullptr && (p->paramsChanged != 0 || p->updateRequested != 0))
                ++marked;
            if (const auto* container = dynamic_cast<const CAudioProcess*>(p))
                for (const CAudioProcessChild* child : container->childList)
                    tally(child->process, all, marked);
        };
    auto markedIn = [&](const CPtrArray<CMultibandBand>& set) {
        int32_t all = 0;
        int32_t marked = 0;
        for (const CMultibandBand* band : set) {
            for (const CAudioProcessBase* lp : band->lpProcesses)
                tally(lp, all, marked);
            tally(band->modProcess, all, marked);
        }
        EXPECT_GE(all, 3 * set.getCount());
        return marked;
    };
    // The count and a setting of the bands with it; the main loop does not turn, so the layout
    // waits, held.
    auto change = [&](int32_t bands) {
        w->getHostEvents().add(paramEvent(0, kBands, bandNorm(bands)));
        w->getHostEvents().add(paramEvent(0, kMode, bands == 10 ? 0.6 : 0.0));
        blocks.process();
    };
    change(10);
    ASSERT_EQ(split->askedCount, 10);
    EXPECT_EQ(markedIn(split->bands), 0) << "the block that holds the layout";
    blocks.process();
    EXPECT_EQ(markedIn(split->bands), 0) << "the next block";
    // Back at 30 bands: the request is withdrawn and the layout takes every setting again.
    change(30);
    EXPECT_EQ(split->askedCount, 0);
    EXPECT_FALSE(split->isTransitionRunning());
    for (const CMultibandBand* band : split->bands)
        EXPECT_EQ(band->hold, 0);
    // It plays on until the module crossfades of the mode it took are over.
    for (int block = 0; block < 64; ++block)
        blocks.run();
    // A crossover, the main loop turning after every block.
    change(10);
    for (int block = 0; block < 4 && !split->isTransitionRunning(); ++block)
        blocks.run();
    ASSERT_TRUE(split->isTransitionRunning());
    ASSERT_EQ(split->fadingBands.getCount(), 30);
    ASSERT_GT(split->joiningCount, 0);
    for (int block = 0; block < 1024 && split->isTransitionRunning(); ++block) {
        blocks.process();
        if (split->isTransitionRunning()) {
            ASSERT_EQ(markedIn(split->fadingBands), 0) << "block " << block << " of the crossover";
        }
        w->deliverHostValues();
    }
    EXPECT_FALSE(split->isTransitionRunning());
    EXPECT_EQ(split->bands.getCount(), 10);
}

// A state or a preset that carries another oversampling factor or another bandwidth, loaded on the
// main thread while the instance plays (the host's setState, a preset chosen), costs the audio
// thread no system call from the block that carries it: the new oversampled section or the
// retuned band filters settle unheard and cross over with what the load's main-thread call left
// ready. The main loop turns after every block, as a host's does.
TEST_F(AudioWrapperTest, StatesCarryingAnotherFactorOrBandwidthMakeNoSystemCallFromTheBlockThatCarriesThem)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    struct Case {
        const char* what;
        double from;         // oversampling setting played first (1X .. 8X: 1 .. 4)
        double to;           // the state's
        double linearPhase;
        double bandwidth;    // the state's bandwidth choice (the instance plays Wide)
        bool preset;         // a preset chunk rather than the host's state
        uint32_t cutAt;      // nonzero: an event cuts every block there
    };
    const Case cases[] = {
        {"1X to 8X", 1, 4, 0, 0, false, 0},
        {"8X to 1X", 4, 1, 0, 0, false, 0},
        {"1X to 8X, linear phase", 1, 4, 1, 0, false, 0},
        {"8X to 1X, linear phase", 4, 1, 1, 0, false, 0},
        {"8X to 2X, blocks cut at frame 8", 4, 2, 0, 0, false, 8},
        {"1X to 4X by a preset, linear phase", 1, 3, 1, 0, true, 0},
        {"bandwidth Narrow at 1X", 1, 1, 0, 2, false, 0},
        {"bandwidth Minimal at 8X", 4, 4, 0, 3, false, 0},
        {"bandwidth Average at 8X, linear phase", 4, 4, 1, 1, false, 0},
        {"bandwidth Narrow at 1X by a preset, linear phase", 1, 1, 1, 2, true, 0},
        {"bandwidth Narrow at 8X, blocks cut at frame 8", 4, 4, 0, 2, false, 8},
        {"8X to 1X with bandwidth Minimal", 4, 1, 0, 3, false, 0},
    };
    constexpr int32_t kFrames = 512;
    auto setUp = [](CAudioWrapper& w, double factor, double linearPhase, double bandwidth) {
        setSetting(w, kLinearPhase, linearPhase);
        setSetting(w, kOversampling, factor);
        setSetting(w, "plugin.modMain.modDravenholt.param-group-mb.bandwidth", bandwidth);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CByteArray chunk;
        {
            CTestAudioWrapperPtr source = makeInstance();
            ASSERT_NE(source, nullptr);
            setUp(*source, c.to, c.linearPhase, c.bandwidth);
            ASSERT_EQ(source->getChunk(chunk, c.preset, true), nullptr);
        }
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        w->changes.reserve(100000);
        setUp(*w, c.from, c.linearPhase, 0.0);
        configure(*w, 2, 2, 48000.0, false, false);
        CCountedBlocks blocks(*w, kFrames, c.cutAt);
        CAudioProcess* main = blocks.main;
        ASSERT_NE(main, nullptr);
        auto runBlock = [&] { return blocks.run(); };
        for (int block = 0; block < 24; ++block)
            runBlock();
        ASSERT_FALSE(main->isSectionTransitionRunning());
        ASSERT_EQ(w->setChunk(chunk.getData(), chunk.getSize(), c.preset, true), nullptr);
        // A second covers the main loop's turns, the designs, the settling and the crossfade.
        std::vector<test::CSystemCallCounts> counts;
        for (int block = 0; block < 96; ++block)
            counts.push_back(runBlock());
        EXPECT_EQ(blocks.crossedOver, c.from != c.to);
        EXPECT_FALSE(main->isSectionTransitionRunning());
        expectNoSystemCallIn(counts, "after the load");
    }
}

// The changes a host or a user makes while an instance plays, each a cycle of steps from the
// value the instance starts with and back: band counts the host automates, oversampling factors
// chosen on the main thread (as the editor chooses them), programs, states loaded on the main
// thread (chunks made by instances set up so), and a host lane that moves the band count every
// ten blocks.
enum class ETransition { kBands, kFactor, kProgram, kState, kLane };
struct CTransitionCase {
    std::string what;
    ETransition kind;
    double oversampling; // 1X .. 8X: 1 .. 4, played from the start
    double linearPhase;
    double start;              // band count, factor, program index or state index before the first cycle
    std::vector<double> steps; // one cycle, back at start; on a lane, flick(n) as well as n
    int32_t cycles = 5;
};

// A lane's step that moves the band count to n and, kFlickBlocks later, back to the count before
// it: before the main loop turns where the change races the blocks, so that the layout asked for
// is withdrawn and the playing one takes back every setting it held.
constexpr int32_t kFlickBlocks = 4;
constexpr double flick(double bands)
{
    return -bands;
}

// The product's band count's host value for a count of 3 to 30.
double bandNormOf(double bands)
{
    return (bands - 3.0) / 27.0;
}

// How a test's main thread meets the audio thread's blocks.
enum class EMainThreadPace {
    // The main loop turns after every block, and each change is made between two blocks.
    kTurnsAfterEveryBlock,
    // Each change is made while the audio thread runs blocks back to back, and the main loop
    // is not turned until the audio thread has run a few more after the change: as with a host
    // whose main thread serves its loop at its own pace. What the change's main-thread call
    // leaves ready can come after the audio thread's first blocks with the change. Before the
    // first change the main thread makes, the memory pools' free lists are emptied and stay so
    // over its step (as in a host process where the instance is alone), so that only what was
    // made for it serves it.
    kRacesTheBlocks,
};

// Plays each case on a fresh instance on a host audio thread, the host's blocks `frames` long: a
// quarter second before the first change, then every cycle, each step given 0.4 s (ten blocks on
// a lane) with the main loop turning after every block, the change met as `pace` says. Fails if
// from the first change on the audio thread made an allocation, a free, a lock, a mapping or
// protection call or a wait, naming every step that did with its cycle, its first such block
// and its counts; checks that each step took effect.
void playTransitionsCountingSystemCalls(const std::function<CTestAudioWrapperPtr()>& makeInstance,
                                        const std::vector<CTransitionCase>& cases, int32_t frames,
                                        EMainThreadPace pace = EMainThreadPace::kTurnsAfterEveryBlock)
{
    constexpr double kStateBandwidth = 2.0; // Narrow: the other state's bandwidth
    constexpr const char* kBandwidth = "plugin.modMain.modDravenholt.param-group-mb.bandwidth";
    // Racing, the blocks the audio thread runs after the change's call returned before the main
    // loop turns.
    constexpr int32_t kUnturnedBlocks = 8;
    for (const CTransitionCase& c : cases) {
        SCOPED_TRACE(c.what + ", " + std::to_string(frames) + "-frame blocks" +
                     (pace == EMainThreadPace::kRacesTheBlocks ? ", changes racing the blocks" : ""));
        // States: the instance's own settings (0) and another factor with another bandwidth (1).
        CByteArray chunks[2];
        if (c.kind == ETransition::kState) {
            for (int32_t k = 0; k < 2; ++k) {
                CTestAudioWrapperPtr source = makeInstance();
                ASSERT_NE(source, nullptr);
                setSetting(*source, kLinearPhase, c.linearPhase);
                setSetting(*source, kOversampling, k == 0 ? c.oversampling : (c.oversampling > 2.0 ? 1.0 : 4.0));
                setSetting(*source, kBandwidth, k == 0 ? 0.0 : kStateBandwidth);
                ASSERT_EQ(source->getChunk(chunks[k], false, true), nullptr);
            }
        }
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        w->changes.reserve(1000000);
        setSetting(*w, kLinearPhase, c.linearPhase);
        setSetting(*w, kOversampling, c.kind == ETransition::kFactor ? c.start : c.oversampling);
        if (c.kind == ETransition::kProgram)
            w->paramRegistry->setCurrentProgram(int32_t(c.start), nullptr);
        configure(*w, 2, 2, 48000.0, false, false);
        CHostAudioThread audio;
        CCountedBlocks blocks(*w, frames, 0, &audio);
        const bool bandCount = c.kind == ETransition::kBands || c.kind == ETransition::kLane;
        // A lane's changes have no main-thread call: what they take was made with the layout that
        // plays, or by the lane's earlier points. Racing, its lists are emptied before the first
        // layout is made, and stay so.
        std::optional<CEmptiedMemoryPools> emptiedForLane;
        if (pace == EMainThreadPace::kRacesTheBlocks && c.kind == ETransition::kLane)
            emptiedForLane.emplace();
        if (bandCount)
            w->getHostEvents().add(paramEvent(0, kBands, bandNormOf(c.start)));
        for (int32_t block = 0; block < 12000 / frames; ++block)
            blocks.run();
        ASSERT_NE(bandSplitOf(*w), nullptr);
        const int32_t stepBlocks = c.kind == ETransition::kLane ? 10 : (19200 + frames - 1) / frames;
        std::string failure;
        double from = c.start;
        for (int32_t cycle = 1; cycle <= c.cycles; ++cycle) {
            for (size_t step = 0; step < c.steps.size(); ++step) {
                const bool flicks = c.steps[step] < 0.0;
                const double to = flicks ? -c.steps[step] : c.steps[step];
                test::CSystemCallCounts stepCounts;
                int32_t firstBlock = -1;
                int32_t block = 0;
                auto count = [&](const test::CSystemCallCounts& n) {
                    if (n.total() != 0 && firstBlock < 0)
                        firstBlock = block;
                    stepCounts += n;
                    ++block;
                };
                // A band count comes with a block, as a host's automation does; the other
                // changes are main-thread calls.
                auto hostChange = [&] {
                    if (bandCount)
                        w->getHostEvents().add(paramEvent(uint32_t(frames) / 3, kBands, bandNormOf(to)));
                };
                auto flickBack = [&](int32_t blocksSinceChange) {
                    if (flicks && blocksSinceChange == kFlickBlocks)
                        w->getHostEvents().add(paramEvent(uint32_t(frames) / 3, kBands, bandNormOf(from)));
                };
                bool changed = true;
                auto mainChange = [&] {
                    switch (c.kind) {
                    case ETransition::kFactor:
                        setSetting(*w, kOversampling, to);
                        break;
                    case ETransition::kProgram:
                        w->paramRegistry->setCurrentProgram(int32_t(to), nullptr);
                        break;
                    case ETransition::kState:
                        changed = w->setChunk(chunks[int32_t(to)].getData(), chunks[int32_t(to)].getSize(), false,
                                              true) == nullptr;
                        break;
                    default:
                        break;
                    }
                };
                std::optional<CEmptiedMemoryPools> emptied;
                if (pace == EMainThreadPace::kTurnsAfterEveryBlock) {
                    hostChange();
                    mainChange();
                } else {
                    // The first change the main thread makes finds the lists empty (one a block
                    // brings draws on the records of the host's automation, which its blocks
                    // made). Once only: what each emptying leaves made stays made.
                    if (!bandCount && cycle == 1 && step == 0) {
                        emptied.emplace();
                        // What blocks without a change take and give back again is made by one
                        // such block, left uncounted.
                        audio.run([&] { blocks.process(); });
                    }
                    std::atomic<bool> stop{false};
                    std::atomic<int32_t> run{0};
                    const std::function<void()> blocksBackToBack = [&] {
                        hostChange();
                        for (int32_t n = 0; !stop.load(std::memory_order_acquire); ++n) {
                            flickBack(n);
                            count(blocks.process());
                            run.fetch_add(1, std::memory_order_release);
                        }
                    };
                    auto waitForBlocks = [&](int32_t n) {
                        while (run.load(std::memory_order_acquire) < n)
                            std::this_thread::yield();
                    };
                    audio.post(blocksBackToBack);
                    waitForBlocks(1);
                    mainChange();
                    waitForBlocks(run.load(std::memory_order_acquire) + kUnturnedBlocks);
                    stop.store(true, std::memory_order_release);
                    audio.wait();
                }
                ASSERT_TRUE(changed) << "cycle " << cycle;
                for (int32_t turned = 0; turned < stepBlocks; ++turned) {
                    if (pace == EMainThreadPace::kTurnsAfterEveryBlock)
                        flickBack(turned);
                    count(blocks.run());
                }
                if (stepCounts.total() != 0)
                    failure += "cycle " + std::to_string(cycle) + ", " + std::to_string(int(from)) + " to " +
                               std::to_string(int(to)) + ", from block " + std::to_string(firstBlock) + ": " +
                               std::to_string(stepCounts.allocations) + " allocations, " +
                               std::to_string(stepCounts.frees) + " frees, " + std::to_string(stepCounts.mutexLocks) +
                               " mutex locks, " + std::to_string(stepCounts.systemCalls) + " mapping calls, " +
                               std::to_string(stepCounts.waits) + " waits\n";
                if (!flicks)
                    from = to;
                if (c.kind == ETransition::kLane)
                    continue;
                // A new factor makes a new section, and a new split with it.
                const CAudioProcessMB* split = bandSplitOf(*w);
                ASSERT_NE(split, nullptr);
                switch (c.kind) {
                case ETransition::kBands:
                    EXPECT_EQ(split->bands.getCount(), int32_t(to)) << "cycle " << cycle;
                    EXPECT_FALSE(split->isTransitionRunning()) << "cycle " << cycle;
                    break;
                case ETransition::kFactor:
                    EXPECT_EQ(split->inputRate, 48000.0 * std::exp2(to - 1.0)) << "cycle " << cycle;
                    break;
                case ETransition::kProgram:
                    EXPECT_EQ(w->paramRegistry->getCurrentProgram(), int32_t(to)) << "cycle " << cycle;
                    break;
                default:
                    break;
                }
            }
        }
        EXPECT_EQ(failure, "");
        if (c.kind == ETransition::kState) {
            EXPECT_TRUE(blocks.crossedOver);
        }
    }
}

// The transition cases every run checks: band counts, every pair of factors with linear phase
// off and on, programs that change the bands' processing, states with another factor and
// bandwidth, and a short host lane.
std::vector<CTransitionCase> everyRunsTransitions()
{
    std::vector<CTransitionCase> cases = {
        {"Bands 3 to 30 and back at 1X", ETransition::kBands, 1, 0, 3, {30, 3}},
        {"Bands 3 to 30 and back at 8X", ETransition::kBands, 4, 0, 3, {30, 3}},
        {"Bands 10 to 30 to 10 at 8X", ETransition::kBands, 4, 0, 10, {30, 10}},
        {"Bands 10 to 30 to 10 at 8X, linear phase", ETransition::kBands, 4, 1, 10, {30, 10}},
        {"program Default to FX-only Brightening and back", ETransition::kProgram, 1, 0, 0, {6, 0}},
        {"program Tight Drums to Transient Residue and back at 8X", ETransition::kProgram, 4, 0, 1, {8, 1}},
        {"program Default to Tight Drums and back at 8X", ETransition::kProgram, 4, 0, 0, {1, 0}},
        {"a state with another factor and bandwidth at 1X", ETransition::kState, 1, 0, 0, {1, 0}},
        {"a state with another factor and bandwidth at 8X, linear phase", ETransition::kState, 4, 1, 0, {1, 0}},
        {"a host lane moving Bands 3 and 30 every ten blocks at 8X", ETransition::kLane, 4, 0, 3, {30, 3}, 3},
    };
    for (double linearPhase : {0.0, 1.0})
        for (double from = 1; from <= 4; ++from)
            for (double to = from + 1; to <= 4; ++to)
                cases.push_back({"factor " + std::to_string(int(from)) + " to " + std::to_string(int(to)) +
                                     " and back" + (linearPhase != 0.0 ? ", linear phase" : ""),
                                 ETransition::kFactor, from, linearPhase, from, {to, from}});
    return cases;
}

// From the block that carries a change on, through five cycles of it from a fresh instance, the
// audio thread of a host takes nothing from the system: every size of work block, the new
// layout's buffers and processes, a new section's chains come from memory made beforehand on the
// main thread, at every block size.
TEST_F(AudioWrapperTest, TransitionsMakeNoSystemCallOnTheAudioThreadFromTheirFirstCycleOn)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    const std::vector<CTransitionCase> cases = everyRunsTransitions();
    for (int32_t frames : {64, 512, 1024})
        playTransitionsCountingSystemCalls([this] { return makeInstance(); }, cases, frames);
}

// The same with each change made while the audio thread runs on, the main loop left unturned for
// its next blocks: what a change's blocks take is made at the main-thread call that makes the
// change, and the audio thread takes the change in only once it is made; a lane's change, which
// has no main-thread call, finds made what it takes. Every run takes the programs, the states,
// the widest factor pair, one band count and a lane that also moves the count and back before the
// main loop turns (the rest run with the large tests).
TEST_F(AudioWrapperTest, TransitionsMadeWhileTheAudioThreadRunsOnMakeNoSystemCallThere)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    std::vector<CTransitionCase> cases;
    for (const CTransitionCase& c : everyRunsTransitions())
        if (c.kind == ETransition::kProgram || c.kind == ETransition::kState ||
            (c.kind == ETransition::kFactor && c.start == 1 && c.steps[0] == 4) ||
            c.what == "Bands 10 to 30 to 10 at 8X")
            cases.push_back(c);
    cases.push_back({"a host lane moving Bands 3 and 30 at 8X, and each way and back", ETransition::kLane, 4, 0, 3,
                     {flick(30), 30, flick(3), 3}});
    for (int32_t frames : {64, 512, 1024})
        playTransitionsCountingSystemCalls([this] { return makeInstance(); }, cases, frames,
                                           EMainThreadPace::kRacesTheBlocks);
}

// The same over every program to every other one and a host lane of 30 seconds, with the main loop
// turned after every block and with the changes racing the blocks (large: run by the label, not in
// every pass; the racing test above covers the other cases).
TEST_F(AudioWrapperTest, LongTransitionRunsMakeNoSystemCallOnTheAudioThread)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    std::vector<CTransitionCase> cases;
    // A walk through every ordered pair of the factory bank's nine programs.
    std::vector<double> walk;
    for (int32_t from = 0; from < 9; ++from)
        for (int32_t to = 0; to < 9; ++to)
            if (to != from) {
                walk.push_back(to);
                walk.push_back(from);
            }
    walk.push_back(0);
    cases.push_back({"every program to every other", ETransition::kProgram, 4, 0, 0, walk, 1});
    for (int32_t frames : {64, 512, 1024}) {
        std::vector<CTransitionCase> lane = cases;
        lane.push_back({"a host lane moving Bands 3 and 30 every ten blocks for 30 s", ETransition::kLane, 4, 0, 3,
                        {30, 3}, 48000 * 30 / (20 * frames)});
        for (EMainThreadPace pace : {EMainThreadPace::kTurnsAfterEveryBlock, EMainThreadPace::kRacesTheBlocks})
            playTransitionsCountingSystemCalls([this] { return makeInstance(); }, lane, frames, pace);
    }
}

// A state loaded while playing makes the memory of the transitions it starts on the main thread,
// but only for a state that changes something: an instance handed its own state back (as hosts
// do around a render) gets no block made, while a state with another factor gets the blocks of
// a new section.
TEST_F(AudioWrapperTest, OnlyAStateThatChangesSettingsMakesMemoryForTransitions)
{
    struct Case {
        const char* what;
        double factor; // the state's (the instance plays 8X)
        bool makes;
    };
    const Case cases[] = {{"its own state", 4, false}, {"a state at 1X", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setSetting(*w, kOversampling, 4);
        configure(*w, 2, 2, 48000.0, false, false);
        CCountedBlocks blocks(*w, 512, 0);
        for (int block = 0; block < 24; ++block)
            blocks.run();
        CByteArray chunk;
        ASSERT_EQ(w->getChunk(chunk, false, true), nullptr);
        if (c.factor != 4) {
            CTestAudioWrapperPtr source = makeInstance();
            ASSERT_NE(source, nullptr);
            setSetting(*source, kOversampling, c.factor);
            ASSERT_EQ(source->getChunk(chunk, false, true), nullptr);
        }
        auto freeBlocks = [&] {
            int64_t n = 0;
            for (int32_t k = 0; k < CAudioBlockPool::kListCount; ++k)
                n += w->blockPool->freeCountOf(k);
            return n;
        };
        const int64_t before = freeBlocks();
        ASSERT_EQ(w->setChunk(chunk.getData(), chunk.getSize(), false, true), nullptr);
        if (c.makes) {
            EXPECT_GT(freeBlocks(), before);
        } else {
            EXPECT_EQ(freeBlocks(), before);
        }
    }
}

// An editor of an instance as the product makes one: a tree of its own whose interface client
// reaches the instance's interface base through the in-process connector, subscribed to one
// parameter, which it sets as a selector does (one undo step around the change).
class CEditorOfInstance : public CParamInterfaceParamListener {
public:
    CEditorOfInstance(CAudioWrapper& w, const char* paramName) : param(w.paramCollector->findParam(CString(paramName)))
    {
        root = new CObject;
        root->initRoot(new CObjectContext);
        root->inheritBridge = 0;
        root->ownerThread = CObjectContext::currentThread();
        root->attrs.findOrInsert(CString("BaseConnectorRootPtr")).setPtr(w.root);
        connector = make<CParamInterfaceClientConnectorUni>("other:param-interface-client-connector-uni",
                                                            "interface-client-connector",
                                                            {{"base-connector", "plugin.interface-base-connector"}});
        client = make<CAudioInterfaceClient>("audio:interface-client", "interface-client",
                                             {{"client-connector", "^interface-client-connector"}});
        if (client != nullptr)
            listenerId = client->addParamListener(CString(paramName), this);
        poll();
    }
    ~CEditorOfInstance() override { root->destroy(); }
    CEditorOfInstance(const CEditorOfInstance&) = delete;
    CEditorOfInstance& operator=(const CEditorOfInstance&) = delete;

    bool isOpen() const noexcept { return client != nullptr && listenerId != 0 && param != nullptr; }

    // The change the editor's selector sends: element 0 of group 0 in the parameter's format.
    void set(double value)
    {
        const CAudioParamInfo* info = param->getInfo();
        CAudioParamUpdate record;
        record.elementCount = 1;
        record.sender = this;
        record.elementSize = info->elementSize;
        record.dataType = info->dataType;
        record.singleGroup = info->singleGroup != 0;
        record.singleElement = info->singleElement != 0;
        record.values = &value;
        const uint32_t undo = client->sendCreateUndoData(CString("Oversampling"), false, uint32_t(-1));
        client->sendChangeParam(listenerId, record, undo);
        client->sendSubmitUndoData(undo, CString());
    }

    // The editor's timer: what the audio side sent is read.
    void poll() { connector->pollBaseData(); }

    CError* readParamInfo(CInputStream* stream) override
    {
        uint32_t has = 0;
        if (CError* e = msg::readU32(stream, has))
            return e;
        if (has == 0)
            return nullptr;
        CAudioParamInfo* read = nullptr;
        CError* e = CAudioParamInfo::createFromStream(read, stream);
        delete read;
        return e;
    }
    void onParamUpdate(const CAudioParamUpdate&) override { ++updates; }

    int32_t updates = 0;

private:
    template <class T>
    T* make(const char* tag, const char* name, std::vector<std::pair<const char*, const char*>> attrs)
    {
        CAttrMap map;
        for (const auto& a : attrs)
            map.setText(CString(a.first), CString(a.second));
        T* out = nullptr;
        const std::string error =
            test::takeErrorMessage(root->createChild(out, CString(tag), CString(name), false, nullptr, &map));
        EXPECT_EQ(error, "") << name;
        return out;
    }

    CAudioParam* param = nullptr;
    CObject* root = nullptr;
    CParamInterfaceClientConnectorUni* connector = nullptr;
    CAudioInterfaceClient* client = nullptr;
    int32_t listenerId = 0;
};

// The oversampling factor chosen in the editor of an instance that has processed nothing yet or
// only a few blocks, sent through the editor's interface client as the product's selector sends
// it, costs the audio thread no system call from the block that carries it: the new section is
// made with what the main thread's calls leave ready, settles unheard and crosses over (where
// something has been heard already). The main loop and the editor's timer turn after every
// block, as in a host.
TEST_F(AudioWrapperTest, AFactorChosenInTheEditorOfAFreshInstanceMakesNoSystemCallFromTheBlockThatCarriesIt)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    struct Case {
        const char* what;
        double from; // oversampling setting (1X .. 8X: 1 .. 4)
        double to;
        double linearPhase;
        int32_t blocksBefore; // blocks processed before the change
        uint32_t cutAt;       // nonzero: an event cuts every block there
    };
    const Case cases[] = {
        {"1X to 8X before the first block", 1, 4, 0, 0, 0},
        {"1X to 8X after one block", 1, 4, 0, 1, 0},
        {"1X to 8X after four blocks", 1, 4, 0, 4, 0},
        {"8X to 1X after one block", 4, 1, 0, 1, 0},
        {"1X to 2X after two blocks", 1, 2, 0, 2, 0},
        {"2X to 4X after one block, blocks cut at frame 8", 2, 3, 0, 1, 8},
        {"1X to 8X before the first block, linear phase", 1, 4, 1, 0, 0},
        {"1X to 4X after one block, linear phase", 1, 3, 1, 1, 0},
        {"8X to 2X after four blocks, linear phase", 4, 2, 1, 4, 0},
    };
    constexpr int32_t kFrames = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        w->changes.reserve(100000);
        setSetting(*w, kLinearPhase, c.linearPhase);
        setSetting(*w, kOversampling, c.from);
        configure(*w, 2, 2, 48000.0, false, false);
        CEditorOfInstance editor(*w, kOversampling);
        ASSERT_TRUE(editor.isOpen());
        CCountedBlocks blocks(*w, kFrames, c.cutAt);
        CAudioProcess* main = blocks.main;
        ASSERT_NE(main, nullptr);
        auto runBlock = [&] {
            const test::CSystemCallCounts counts = blocks.run();
            editor.poll();
            return counts;
        };
        for (int block = 0; block < c.blocksBefore; ++block)
            runBlock();
        editor.set(c.to);
        std::vector<test::CSystemCallCounts> counts;
        for (int block = 0; block < 96; ++block)
            counts.push_back(runBlock());
        if (c.blocksBefore > 0) {
            EXPECT_TRUE(blocks.crossedOver) << "a crossover once something has been heard";
        }
        EXPECT_FALSE(main->isSectionTransitionRunning());
        const CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        EXPECT_EQ(split->inputRate, 48000.0 * std::exp2(c.to - 1.0)) << "the band split's rate";
        expectNoSystemCallIn(counts, "after the change");
    }
}

// An instance playing at one oversampling factor, with an editor open on the factor: each block
// is followed by the editor's timer, so that a factor set in the editor reaches the audio side as
// it does from the product's editor.
class CFactorEditorRig {
public:
    // A case: a change from one factor to another and back (1X .. 8X: 1 .. 4).
    struct Case {
        const char* what;
        double from;
        double to;
        double linearPhase;
        int32_t frames;
    };

    CFactorEditorRig(CAudioWrapper& w, const Case& c)
        : editor(configured(w, c), kOversampling), blocks(w, c.frames, 0), main(blocks.main)
    {
    }
    bool isReady() const noexcept { return editor.isOpen() && main != nullptr; }
    void run()
    {
        blocks.run();
        editor.poll();
    }
    // Sets the factor in the editor and plays until the section change has started (16 blocks
    // at most); whether it has.
    bool change(double factor)
    {
        editor.set(factor);
        for (int block = 0; block < 16 && !main->isSectionTransitionRunning(); ++block)
            run();
        return main->isSectionTransitionRunning();
    }

    CEditorOfInstance editor;
    CCountedBlocks blocks;
    CAudioProcess* main;

private:
    static CAudioWrapper& configured(CAudioWrapper& w, const Case& c)
    {
        setSetting(w, kLinearPhase, c.linearPhase);
        setSetting(w, kOversampling, c.from);
        configure(w, 2, 2, 48000.0, false, false);
        return w;
    }
};

// A factor changed while playing makes a new oversampled section beside the old one. Its band
// split asks the main thread for its first layout, as for a count change, rather than making
// its processes on the audio thread; the layout joins a few bands a block, at the pace of any
// layout made on the main thread (one band for every 128 frames the block runs at the new
// split's rate, one to four), so that no block takes the first update and first run of the whole
// section on top of both sections' work. A layout no larger than one block's share is made at
// once. The section stays unheard while it waits, settles from the block the last bands join,
// then crosses over. Behind linear-phase resamplers the split starts once their designs (and
// latency) are in place.
TEST_F(AudioWrapperTest, ANewOversampledSectionGrowsItsBandLayoutAFewBandsABlock)
{
    struct Case {
        const char* what;
        double from; // oversampling setting (1X .. 8X: 1 .. 4)
        double to;
        int32_t bands;
        int32_t frames;
        // The new split's bands linked after each block from the one that takes the layout in
        // (the one that makes the section, for a layout made at once).
        std::vector<int32_t> grown;
        bool restart = false;   // processing restarted after the first of them
        double linearPhase = 0; // the resamplers' filters wait for their designs
    };
    const Case cases[] = {
        {"1X to 8X, 30 bands", 1, 4, 30, 256, {4, 8, 12, 16, 20, 24, 28, 30}},
        {"8X to 2X, 10 bands", 4, 2, 10, 256, {4, 8, 10}},
        {"8X to 2X, 10 bands, 1024 frames", 4, 2, 10, 1024, {8, 10}},
        {"1X to 2X, 10 bands, 64 frames", 1, 2, 10, 64, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"1X to 2X, linear phase, 10 bands, 64 frames", 1, 2, 10, 64, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, 1},
        {"1X to 4X, 6 bands, 512 frames", 1, 3, 6, 512, {4, 6}},
        {"4X to 1X, 6 bands, 256 frames", 3, 1, 6, 256, {2, 4, 6}},
        {"2X to 8X, 4 bands, 256 frames (made whole)", 2, 4, 4, 256, {4}},
        {"processing restarted while the layout grows", 1, 3, 30, 256, {4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t kFrames = c.frames;
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setSetting(*w, kLinearPhase, c.linearPhase);
        setSetting(*w, kOversampling, c.from);
        configure(*w, 2, 2, 48000.0, false, false);
        CEditorOfInstance editor(*w, kOversampling);
        ASSERT_TRUE(editor.isOpen());
        CCountedBlocks blocks(*w, kFrames, 0);
        CAudioProcess* main = blocks.main;
        ASSERT_NE(main, nullptr);
        auto runBlock = [&] {
            blocks.run();
            editor.poll();
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < kFrames; ++i)
                    ASSERT_TRUE(std::isfinite(blocks.out.get(ch, i)));
        };
        w->getHostEvents().add(paramEvent(0, kBands, double(c.bands - 3) / 27.0));
        for (int block = 0; block < 64 * 256 / kFrames; ++block)
            runBlock();
        ASSERT_FALSE(main->isSectionTransitionRunning());
        ASSERT_EQ(bandSplitOf(*w)->bands.getCount(), c.bands);
        editor.set(c.to);
        for (int block = 0; block < 8 && !main->isSectionTransitionRunning(); ++block)
            runBlock();
        ASSERT_TRUE(main->isSectionTransitionRunning());
        // The new section's processes start one a block, front to back, within its settling: the
        // stack with the split after the upsampler, if the section has one.
        int32_t waited = 0;
        for (; waited < 8 && bandSplitOf(*w) == nullptr; ++waited)
            runBlock();
        // A layout made whole at once settles with the section, from the block that made it; a
        // growing one from the block that makes it whole.
        const int32_t settledBefore = c.grown.size() == 1 ? waited : 0;
        const CAudioProcessMB* split = bandSplitOf(*w);
        ASSERT_NE(split, nullptr);
        EXPECT_EQ(split->inputRate, 48000.0 * std::exp2(c.to - 1.0)) << "the new section's split";
        auto linked = [&] { return int32_t(split->linkedBands().size()); };
        if (c.grown[0] < c.bands) {
            // Asked of the main thread: no band made here; the layout comes with its next turn.
            EXPECT_EQ(split->bands.getCount(), 0);
            EXPECT_EQ(split->askedCount, c.bands);
            EXPECT_EQ(main->sectionFrames, 0);
            for (int block = 0; block < 4 && split->bands.isEmpty(); ++block) {
                runBlock();
                EXPECT_EQ(main->sectionFrames, 0) << "heard before its layout came";
            }
            ASSERT_EQ(split->bands.getCount(), c.bands);
        }
        if (c.restart) {
            ASSERT_EQ(linked(), c.grown[0]);
            w->stopProcessing();
            w->startProcessing();
            // The new section plays at once, with its whole layout.
            EXPECT_FALSE(main->isSectionTransitionRunning());
            EXPECT_EQ(bandSplitOf(*w)->bands.getCount(), c.bands);
            for (int block = 0; block < 4; ++block)
                runBlock();
            EXPECT_EQ(bandSplitOf(*w)->bands.getCount(), c.bands);
            EXPECT_FALSE(main->isSectionTransitionRunning());
            continue;
        }
        for (size_t block = 0; block < c.grown.size(); ++block) {
            if (block > 0)
                runBlock();
            ASSERT_EQ(linked(), c.grown[block]) << "block " << block;
            // Unheard until the layout is whole, and settled from there.
            const bool whole = block + 1 == c.grown.size();
            EXPECT_EQ(main->sectionFrames, whole ? kFrames * (1 + settledBefore) : 0) << "block " << block;
        }
        int32_t settling = 1;
        while (main->sectionFrames < main->sectionSettleFrames()) {
            runBlock();
            ++settling;
        }
        EXPECT_EQ(settling, (main->sectionSettleFrames() + kFrames - 1) / kFrames - settledBefore);
        for (int block = 0; block < 256 && main->isSectionTransitionRunning(); ++block)
            runBlock();
        EXPECT_FALSE(main->isSectionTransitionRunning());
        EXPECT_EQ(bandSplitOf(*w)->bands.getCount(), c.bands);
    }
}

// A factor changed while playing: the new section's band split grows its first layout a few
// bands a block, and no other process of the new section starts in the blocks its bands join in.
// With linear-phase resampler filters, the stack starts once the filters before it have set their
// designs up and published the latency that came with them; a latency reaching it later would be
// a new input, which makes the whole layout in one block. Each filter of a chain asks for its
// design again once the one before it changes its latency.
TEST_F(AudioWrapperTest, ANewSectionsBandSplitGrowsItsLayoutAFewBandsABlockAlone)
{
    using Case = CFactorEditorRig::Case;
    const Case cases[] = {
        {"2X and 4X, linear phase, 64 frames", 2, 3, 1, 64},
        {"1X and 8X, linear phase, 64 frames", 1, 4, 1, 64},
        {"2X and 8X, linear phase, 512 frames", 2, 4, 1, 512},
        {"1X and 8X, 64 frames", 1, 4, 0, 64},
        {"1X and 2X, 1024 frames", 1, 2, 0, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        CFactorEditorRig rig(*w, c);
        ASSERT_TRUE(rig.isReady());
        CAudioProcess* main = rig.main;
        for (int block = 0; block < 4; ++block)
            rig.run();
        for (int cycle = 0; cycle < 2; ++cycle) {
            for (const double to : {c.to, c.from}) {
                SCOPED_TRACE("cycle " + std::to_string(cycle) + " to setting " + std::to_string(int(to)));
                ASSERT_TRUE(rig.change(to));
                const CAudioProcessMB* split = nullptr;
                int32_t linked = 0;
                int32_t largestStep = 0;
                for (int block = 0; block < 4096 && main->isSectionTransitionRunning(); ++block) {
                    const CAudioProcessMB* before = bandSplitOf(*w);
                    const bool growing = before != nullptr && before == split && split->isGrowing != 0;
                    const int32_t started = main->startedSectionParts();
                    rig.run();
                    if (growing) {
                        EXPECT_EQ(main->startedSectionParts(), started) << "a process started beside joining bands";
                    }
                    const CAudioProcessMB* now = bandSplitOf(*w);
                    if (now == nullptr)
                        continue;
                    if (now != split) {
                        split = now;
                        linked = 0;
                    }
                    const auto count = int32_t(split->linkedBands().size());
                    // A host block longer than the longest sub-block runs the split more than once.
                    const int32_t runs = (c.frames + CAudioWrapper::kMaxSubBlock - 1) / CAudioWrapper::kMaxSubBlock;
                    EXPECT_LE(count - linked, runs * split->bandsJoiningPerBlock()) << "bands joined in one block";
                    largestStep = std::max(largestStep, count - linked);
                    linked = count;
                }
                ASSERT_FALSE(main->isSectionTransitionRunning());
                ASSERT_NE(split, nullptr);
                EXPECT_EQ(linked, split->bands.getCount());
                EXPECT_GT(largestStep, 0);
            }
        }
    }
}

// A factor changed while playing: the main thread that makes the memory of the new oversampled
// section makes its processes too (the stacks' elements with their children and their modules, the
// resamplers' chains with the filters the linear-phase setting picks), and the rebuild that starts
// the crossover links them in; the audio thread makes none of the section's processes, nor the
// elements' children, nor the modules their terminals place, nor a resampler's chain or filter, in
// any cycle of a fresh instance. As the crossover ends, the old section is unlinked only from what
// stays in the block. The new section's processes start one a block while it settles unheard.
TEST_F(AudioWrapperTest, ANewOversampledSectionTakesTheProcessesTheMainThreadMade)
{
    using Case = CFactorEditorRig::Case;
    const Case cases[] = {
        {"1X and 2X, 64 frames", 1, 2, 0, 64},
        {"2X and 8X, 512 frames", 2, 4, 0, 512},
        {"8X and 1X, 1024 frames", 4, 1, 0, 1024},
        {"1X and 4X, linear phase, 512 frames", 1, 3, 1, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        CFactorEditorRig rig(*w, c);
        ASSERT_TRUE(rig.isReady());
        CAudioProcess* main = rig.main;
        for (int block = 0; block < 4; ++block)
            rig.run();
        for (int cycle = 0; cycle < 3; ++cycle) {
            for (const double to : {c.to, c.from}) {
                SCOPED_TRACE("cycle " + std::to_string(cycle) + " to setting " + std::to_string(int(to)));
                const int32_t madeBefore = main->childrenMade;
                const int32_t takenBefore = main->childrenTaken;
                const int32_t deletedBefore = main->sectionProcessesDeletedInPlace;
                ASSERT_TRUE(rig.change(to));
                // The new section's processes start one a block, front to back, from the block
                // after the one that links them, which carries the rebuild: the stack has not run.
                EXPECT_EQ(bandSplitOf(*w), nullptr) << "a first run in the block that links the section";
                EXPECT_EQ(main->startedSectionParts(), 0);
                for (int block = 0; block < 6; ++block)
                    rig.run();
                ASSERT_TRUE(main->isSectionTransitionRunning());
                EXPECT_EQ(main->childrenMade, madeBefore) << "section processes made on the audio thread";
                EXPECT_GT(main->childrenTaken, takenBefore);
                auto* stack = dynamic_cast<CAudioProcessStack*>(childProcess(w->modMain, "modDravenholt"));
                ASSERT_NE(stack, nullptr);
                ASSERT_GT(stack->runList.getCount(), 0);
                auto* element = dynamic_cast<CAudioProcess*>(stack->runList[0]);
                ASSERT_NE(element, nullptr);
                EXPECT_EQ(element->childrenMade, 0) << "element children made on the audio thread";
                EXPECT_GT(element->childrenTaken, 0);
                std::vector<const CModResampler*> chains;
                for (const char* name : {"modUpsampler", "modDownsampler"}) {
                    SCOPED_TRACE(name);
                    auto* resampler = dynamic_cast<CModResampler*>(childProcess(w->modMain, name));
                    if (to == 1) {
                        EXPECT_EQ(resampler, nullptr);
                        continue;
                    }
                    ASSERT_NE(resampler, nullptr);
                    EXPECT_EQ(resampler->getChildCount(), 2 * (int32_t(to) - 1));
                    EXPECT_EQ(resampler->childrenMadeByUpdates, 0) << "chain made on the audio thread";
                    int32_t filters = 0;
                    for (int32_t i = 0; i < resampler->getChildCount(); ++i) {
                        auto* filter = dynamic_cast<CModProcessSwitch*>(resampler->getChild(i));
                        if (filter == nullptr)
                            continue;
                        ++filters;
                        EXPECT_EQ(filter->chainsBuiltByUpdates, 0) << "filter made on the audio thread";
                        EXPECT_EQ(filter->lastIndex, int32_t(c.linearPhase));
                    }
                    EXPECT_EQ(filters, int32_t(to) - 1);
                    chains.push_back(resampler);
                }
                // The block that ends the crossover unlinks the old stack from what stays; the
                // links inside it are undone by the main thread that deletes it.
                CAudioProcessStack* oldStack = nullptr;
                for (CAudioProcessBase* p : main->retiringSection)
                    if (auto* s = dynamic_cast<CAudioProcessStack*>(p))
                        oldStack = s;
                ASSERT_NE(oldStack, nullptr);
                const int32_t played = main->sectionSettleFrames() + main->sectionCrossfadeFrames();
                for (int block = 0; block < 4096 && main->sectionFrames < played; ++block)
                    rig.run();
                for (int block = 0; block < 4 && main->isSectionTransitionRunning(); ++block)
                    rig.blocks.process();
                ASSERT_FALSE(main->isSectionTransitionRunning());
                // The chains' terminals, all of which have run by now, placed the modules made
                // with the chain, and its recursive filters took the designs made with them.
                for (const CModResampler* resampler : chains) {
                    int32_t terminalsRun = 0;
                    auto checkTerminal = [&](const CAudioProcessBase* p) {
                        const auto* terminal = dynamic_cast<const CAudioProcessTerminalBase*>(p);
                        if (terminal == nullptr || terminal->slots.isEmpty())
                            return;
                        ++terminalsRun;
                        EXPECT_EQ(terminal->modulesMadeInPlace, 0) << "chain modules made on the audio thread";
                        if (dynamic_cast<const CModFilterIIR*>(terminal) != nullptr) {
                            EXPECT_EQ(terminal->firstUpdatesPremade, terminal->slots.getCount())
                                << "chain filters designed on the audio thread";
                        }
                    };
                    for (int32_t i = 0; i < resampler->getChildCount(); ++i) {
                        const CAudioProcessBase* child = resampler->getChild(i);
                        checkTerminal(child);
                        if (const auto* filter = dynamic_cast<const CModProcessSwitch*>(child))
                            for (const CAudioProcessBase* alternative : filter->children)
                                checkTerminal(alternative);
                    }
                    EXPECT_GE(terminalsRun, resampler->getChildCount() / 2) << "chain filters that have not run";
                }
                // The old resamplers and latency uniformer, and the premade processes the rebuild
                // left, go to the main thread with the rest.
                EXPECT_EQ(main->sectionProcessesDeletedInPlace, deletedBefore) << "deleted on the audio thread";
                for (int32_t l = 0; l < oldStack->outLinkCount; ++l)
                    for (const CAudioProcessChild* child : main->childList)
                        EXPECT_NE(oldStack->outLinks[l].target, child->process)
                            << "the old stack still writes to what stays";
                EXPECT_FALSE(oldStack->subProcesses.isEmpty()) << "the old stack unlinked inside on the audio thread";
                // A stack whose element is a terminal, and the terminals among the other's children,
                // once every process of the new section has started.
                auto* gainStack = dynamic_cast<CAudioProcessStack*>(childProcess(w->modMain, "modOutGain"));
                ASSERT_NE(gainStack, nullptr);
                ASSERT_GT(gainStack->runList.getCount(), 0);
                std::vector<CAudioProcessBase*> premadeTerminals{gainStack->runList[0]};
                for (const CAudioProcessChild* child : element->childList)
                    premadeTerminals.push_back(child->process);
                int32_t terminals = 0;
                for (CAudioProcessBase* p : premadeTerminals) {
                    const auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(p);
                    if (terminal == nullptr || terminal->slots.isEmpty())
                        continue;
                    ++terminals;
                    EXPECT_EQ(terminal->modulesMadeInPlace, 0) << "modules made on the audio thread";
                }
                EXPECT_GE(terminals, 2);
                // The new split's band filters were designed where its layout was made.
                CAudioProcessMB* split = bandSplitOf(*w);
                ASSERT_NE(split, nullptr);
                int32_t bandFilters = 0;
                for (const CMultibandBand* band : split->bands)
                    for (const CAudioProcessBase* p : band->lpProcesses)
                        if (const auto* filter = dynamic_cast<const CAudioProcessTerminalBase*>(p)) {
                            ++bandFilters;
                            EXPECT_EQ(filter->firstUpdatesPremade, filter->slots.getCount())
                                << "band filters designed on the audio thread";
                        }
                EXPECT_GT(bandFilters, 0);
                rig.run();
            }
        }
    }
}

// A kick every half second: a 55 Hz body falling from 110 Hz with a click on top.
constexpr int64_t kKickPeriod = 24000;

double kickSample(int64_t t)
{
    const int64_t at = t % kKickPeriod - kKickPeriod / 2;
    if (at < 0)
        return 0.0;
    const double s = double(at) / 48000.0;
    const double phase = 2.0 * M_PI * (55.0 * s + 55.0 * (1.0 - std::exp(-s * 30.0)) / 30.0);
    return 0.8 * std::exp(-s * 12.0) * std::sin(phase) + 0.2 * std::exp(-s * 600.0) * std::sin(2.0 * M_PI * 2500.0 * s);
}

// Plays the kicks through w in blocks of `frames` up to the end of the first 30 ms of the kick at
// kickAt, and answers those 30 ms' peak in dB; change(offset) makes a change in the block that
// holds frame switchAt, at that frame.
double kickPeakDb(CTestAudioWrapper& w, int32_t frames, int64_t switchAt, int64_t kickAt,
                  const std::function<void(uint32_t)>& change)
{
    CHostBuffers in(2, frames, false, false);
    CHostBuffers out(2, frames, false, false);
    double peak = 0.0;
    for (int64_t start = 0; start < kickAt + 1440; start += frames) {
        if (switchAt >= start && switchAt < start + frames)
            change(uint32_t(switchAt - start));
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < frames; ++i)
                in.set(ch, i, kickSample(start + i));
        w.process(in.data(), out.data(), frames);
        w.deliverHostValues();
        for (int32_t i = 0; i < frames; ++i)
            if (start + i >= kickAt && start + i < kickAt + 1440)
                peak = std::max(peak, std::fabs(out.get(0, i)));
    }
    return 20.0 * std::log10(peak);
}

// A Mode switch 5 ms before a kick cuts the hit; with the band count changing in the same block,
// the old layout keeps every setting it had until the new one is heard, so the hit sounds as
// before the switch (not the old split with the new mode, which neither setting makes), and the
// next kick, after the new layout has crossed over, sounds as both settings made from the start.
TEST_F(AudioWrapperTest, AModeSwitchWithABandCountChangeIsHeardWithTheNewLayout)
{
    constexpr int32_t kFrames = 512;
    constexpr int64_t kPeriod = kKickPeriod;
    const int64_t firstKick = 4 * kPeriod + kPeriod / 2;
    const int64_t switchBefore = firstKick - 240; // 5 ms before it
    // The peak over the first 30 ms of the kick at kickAt, after a switch at frame switchAt: the
    // mode goes M1 -> M3+ unless modeNorm is negative, the count 10 -> 3 when bandNorm is not.
    auto hit = [&](double modeNorm, double bandNorm, int64_t switchAt, int64_t kickAt) {
        CTestAudioWrapperPtr w = makeInstance();
        EXPECT_NE(w, nullptr);
        if (w == nullptr)
            return 0.0;
        configure(*w, 2, 2, 48000.0, false, false);
        return kickPeakDb(*w, kFrames, switchAt, kickAt, [&](uint32_t offset) {
            if (modeNorm >= 0.0)
                w->getHostEvents().add(paramEvent(offset, kMode, modeNorm));
            if (bandNorm >= 0.0)
                w->getHostEvents().add(paramEvent(offset, kBands, bandNorm));
        });
    };
    const double plain = hit(-1.0, -1.0, switchBefore, firstKick);
    const double modeAlone = hit(0.6, -1.0, switchBefore, firstKick);
    const double withBands = hit(0.6, 0.0, switchBefore, firstKick);
    const double nextWithBands = hit(0.6, 0.0, switchBefore, firstKick + kPeriod);
    const double bothFromTheStart = hit(0.6, 0.0, 0, firstKick + kPeriod);
    EXPECT_LT(modeAlone, plain - 2.0) << "the switch to M3+ cuts the hit";
    EXPECT_NEAR(withBands, plain, 1.0) << "with the band count changing too (M3+ alone: " << modeAlone << " dB)";
    EXPECT_NEAR(nextWithBands, bothFromTheStart, 1.0) << "the next kick, after the new layout took over";
}

// The same for a factor change: a Mode switch 5 ms before a kick, made with a new oversampling
// factor, leaves the old section playing with every setting it had until the new section is
// heard, so the hit sounds as before the switch (not the old factor with the new mode, which
// neither setting makes), and the next kick, after the new section has crossed over, sounds as
// both settings made from the start.
TEST_F(AudioWrapperTest, AModeSwitchWithAFactorChangeIsHeardWithTheNewSection)
{
    constexpr int32_t kFrames = 512;
    constexpr int64_t kPeriod = kKickPeriod;
    const int64_t firstKick = 4 * kPeriod + kPeriod / 2;
    const int64_t switchBefore = firstKick - 240;
    // The peak over the first 30 ms of the kick at kickAt, played at factor `from`, after a switch
    // in the block that holds frame switchAt: the mode goes M1 -> M3+ unless modeNorm is negative,
    // the factor to `to`.
    auto hit = [&](double from, double to, double modeNorm, int64_t switchAt, int64_t kickAt) {
        CTestAudioWrapperPtr w = makeInstance();
        EXPECT_NE(w, nullptr);
        if (w == nullptr)
            return 0.0;
        setSetting(*w, kOversampling, from);
        configure(*w, 2, 2, 48000.0, false, false);
        return kickPeakDb(*w, kFrames, switchAt, kickAt, [&](uint32_t offset) {
            if (modeNorm >= 0.0)
                w->getHostEvents().add(paramEvent(offset, kMode, modeNorm));
            setSetting(*w, kOversampling, to);
        });
    };
    const struct {
        const char* what;
        double from;
        double to;
    } cases[] = {{"1X to 8X", 1, 4}, {"8X to 1X", 4, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double plain = hit(c.from, c.from, -1.0, switchBefore, firstKick);
        const double modeAlone = hit(c.from, c.from, 0.6, switchBefore, firstKick);
        const double withFactor = hit(c.from, c.to, 0.6, switchBefore, firstKick);
        const double nextWithFactor = hit(c.from, c.to, 0.6, switchBefore, firstKick + kPeriod);
        const double bothFromTheStart = hit(c.to, c.to, 0.6, 0, firstKick + kPeriod);
        EXPECT_LT(modeAlone, plain - 2.0) << "the switch to M3+ cuts the hit";
        EXPECT_NEAR(withFactor, plain, 1.0) << "with the factor changing too (M3+ alone: " << modeAlone << " dB)";
        EXPECT_NEAR(nextWithFactor, bothFromTheStart, 1.0) << "the next kick, after the new section took over";
    }
}

// A band count changed with the factor (as a program or a state brings them) is made only in the
// new section: the old one plays its own layout to the end of the crossover, with no second
// layout beside it that nobody would hear, and the new section's split has the new count.
TEST_F(AudioWrapperTest, ABandCountChangedWithTheFactorIsMadeOnlyInTheNewSection)
{
    constexpr int32_t kFrames = 64;
    const struct {
        const char* what;
        double from;
        double to;
    } cases[] = {{"8X to 1X", 4, 1}, {"1X to 4X", 1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        setSetting(*w, kOversampling, c.from);
        configure(*w, 2, 2, 48000.0, false, false);
        CCountedBlocks blocks(*w, kFrames, 0);
        CAudioProcess* main = blocks.main;
        ASSERT_NE(main, nullptr);
        auto runBlock = [&] { blocks.run(); };
        for (int block = 0; block < 64; ++block)
            runBlock();
        ASSERT_EQ(bandSplitOf(*w)->bands.getCount(), 10);
        setSetting(*w, kOversampling, c.to);
        w->getHostEvents().add(paramEvent(0, kBands, 17.0 / 27.0));
        for (int block = 0; block < 16 && !main->isSectionTransitionRunning(); ++block)
            runBlock();
        ASSERT_TRUE(main->isSectionTransitionRunning());
        // The new section's stack starts a block or two after its upsampler.
        for (int block = 0; block < 8 && bandSplitOf(*w) == nullptr; ++block)
            runBlock();
        ASSERT_NE(bandSplitOf(*w), nullptr);
        EXPECT_EQ(bandSplitOf(*w)->inputRate, 48000.0 * std::exp2(c.to - 1.0)) << "the new section's split";
        auto retiringSplit = [&]() -> const CAudioProcessMB* {
            for (CAudioProcessBase* p : main->retiringSection)
                if (auto* stack = dynamic_cast<CAudioProcessStack*>(p); stack != nullptr && stack->runList.getCount() > 0)
                    return dynamic_cast<CAudioProcessMB*>(childProcess(stack->runList[0], "modProcBands"));
            return nullptr;
        };
        ASSERT_NE(retiringSplit(), nullptr);
        int blocksChecked = 0;
        for (; blocksChecked < 4096 && main->isSectionTransitionRunning(); ++blocksChecked) {
            const CAudioProcessMB* old = retiringSplit();
            ASSERT_NE(old, nullptr);
            ASSERT_EQ(old->bands.getCount(), 10) << "block " << blocksChecked;
            ASSERT_FALSE(old->isTransitionRunning()) << "block " << blocksChecked;
            ASSERT_EQ(old->askedCount, 0) << "block " << blocksChecked;
            runBlock();
        }
        EXPECT_GT(blocksChecked, 100);
        EXPECT_FALSE(main->isSectionTransitionRunning());
        EXPECT_EQ(bandSplitOf(*w)->bands.getCount(), 20);
    }
}

// The new layout of a count change, while it settles unheard, keeps no setting from a layout for
// a newer count being made, which will replace it unheard: it takes no change meanwhile. When the
// count comes back to its own before that layout was made, it is the one heard after all, with
// every change made meanwhile: here a Mode switch that came with the newer count.
TEST_F(AudioWrapperTest, AnUnheardLayoutTakesTheChangesMadeWhileANewerOneWasAskedFor)
{
    constexpr int32_t kFrames = 512;
    constexpr int64_t kPeriod = kKickPeriod;
    constexpr int64_t kKick = 4 * kPeriod + kPeriod / 2;
    struct CEvent {
        int64_t at;
        uint32_t id;
        double norm;
    };
    // The peak over the first 30 ms of the kick; the main thread turns after every block but the
    // one that starts at `noTurnAt`.
    auto hit = [&](const std::vector<CEvent>& events, int64_t noTurnAt) {
        CTestAudioWrapperPtr w = makeInstance();
        EXPECT_NE(w, nullptr);
        if (w == nullptr)
            return 0.0;
        configure(*w, 2, 2, 48000.0, false, false);
        CHostBuffers in(2, kFrames, false, false);
        CHostBuffers out(2, kFrames, false, false);
        const CAudioProcessMB* split = nullptr;
        double peak = 0.0;
        for (int64_t start = 0; start < kKick + 1440; start += kFrames) {
            for (const CEvent& e : events)
                if (e.at >= start && e.at < start + kFrames)
                    w->getHostEvents().add(paramEvent(uint32_t(e.at - start), e.id, e.norm));
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < kFrames; ++i)
                    in.set(ch, i, kickSample(start + i));
            w->process(in.data(), out.data(), kFrames);
            if (start == noTurnAt) {
                // The newer count is asked, and the unheard layout is the one taken in before.
                split = bandSplitOf(*w);
                EXPECT_NE(split, nullptr);
                if (split != nullptr) {
                    EXPECT_TRUE(split->isTransitionRunning());
                    EXPECT_EQ(split->bands.getCount(), 3);
                    EXPECT_NE(split->askedCount, 0);
                    EXPECT_NE(split->askedCount, 3);
                }
            } else {
                w->deliverHostValues();
            }
            for (int32_t i = 0; i < kFrames; ++i)
                if (start + i >= kKick && start + i < kKick + 1440)
                    peak = std::max(peak, std::fabs(out.get(0, i)));
        }
        return 20.0 * std::log10(peak);
    };
    // 10 to 3 bands 250 ms before the kick; 2048 frames later, the new layout unheard, M3+ with
    // a count of 30, the main thread not turning before the next block brings the count of 3 back.
    const int64_t change = (kKick - 12000) / kFrames * kFrames;
    const int64_t newer = change + 4 * kFrames;
    const double throughTheWait = hit({{change, kBands, 0.0},
                                       {newer, kMode, 0.6},
                                       {newer, kBands, 1.0},
                                       {newer + kFrames, kBands, 0.0}},
                                      newer);
    const double modeFromTheStart = hit({{0, kBands, 0.0}, {0, kMode, 0.6}}, -1);
    const double plainFromTheStart = hit({{0, kBands, 0.0}}, -1);
    ASSERT_LT(modeFromTheStart, plainFromTheStart - 2.0) << "M3+ cuts the hit at 3 bands";
    EXPECT_NEAR(throughTheWait, modeFromTheStart, 1.0) << "M1 at 3 bands: " << plainFromTheStart << " dB";
}

// Host automation reaches the audio copy at its sub-block without the parameter's lock, and the
// editors' side (value, filters, state) when the main loop runs. Whichever writer came last holds
// on both sides: an editor's change after a point drops the point, a point after it wins.
TEST_F(AudioWrapperTest, AutomationReachesTheEditorsSideFromTheMainLoop)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    configure(*w, 2, 2, 48000.0, false, false);
    CHostBuffers in(2, 256, false, false);
    CHostBuffers out(2, 256, false, false);
    in.fill(0.1);
    CAudioExtParam* trim = w->extParamList->getParams()[int32_t(kTrim)];
    CAudioExtParam* bands = w->extParamList->getParams()[int32_t(kBands)];
    CAudioParam* trimParam = trim->getParam();
    auto editorValue = [](const CAudioExtParam* p) {
        return CAudioParam::readValue(p->getParam()->getValues(), p->getGroup(), p->getElementIndex(), 0);
    };
    auto automateTrim = [&](double norm) {
        w->getHostEvents().add(paramEvent(10, kTrim, norm));
        w->process(in.data(), out.data(), 256);
    };
    w->process(in.data(), out.data(), 256);
    w->deliverHostValues();
    const double before = editorValue(trim);

    // The block writes the audio copy; the editors' side follows in the main loop, and the
    // host hears nothing of its own value.
    w->changes.clear();
    automateTrim(1.0);
    const double top = audioValue(trim);
    EXPECT_GT(top, before);
    EXPECT_EQ(editorValue(trim), before);
    w->deliverHostValues();
    EXPECT_EQ(editorValue(trim), top);
    EXPECT_TRUE(w->changes.empty());

    // An editor's change after the point, before the main loop: the editor's value stands on
    // both sides, and the host is told of it.
    automateTrim(0.0);
    w->changes.clear();
    trimParam->setValue(0, nullptr, nullptr, before);
    w->deliverHostValues();
    w->process(in.data(), out.data(), 256);
    EXPECT_EQ(editorValue(trim), before);
    EXPECT_EQ(audioValue(trim), before);
    ASSERT_FALSE(w->changes.empty());
    EXPECT_EQ(w->changes.back().first, kTrim);
    EXPECT_EQ(w->changes.back().second, trim->getNormValue());

    // A point after an editor's change wins on both sides.
    trimParam->setValue(0, nullptr, nullptr, before);
    automateTrim(1.0);
    w->deliverHostValues();
    EXPECT_EQ(editorValue(trim), top);
    EXPECT_EQ(audioValue(trim), top);

    // Saving takes the latest point, main loop or not.
    automateTrim(0.0);
    test::CRecordingOutputStream saved;
    ASSERT_EQ(test::takeErrorMessage(w->saveState(&saved)), "");
    EXPECT_EQ(editorValue(trim), audioValue(trim));

    // The band count's filter runs on the editors' side and its destinations reach the audio
    // copy one block later.
    CAudioParam* freqs = w->paramCollector->findParam(CString("plugin.modMain.modDravenholt.param-group-mb.freqs"));
    w->getHostEvents().add(paramEvent(0, kBands, 0.0));
    w->process(in.data(), out.data(), 256);
    w->deliverHostValues();
    w->process(in.data(), out.data(), 256);
    const int32_t fewFreqs = freqs->getAudioValues().getElementCount(0);
    EXPECT_EQ(freqs->getValues().getElementCount(0), fewFreqs);
    w->getHostEvents().add(paramEvent(0, kBands, 1.0));
    w->process(in.data(), out.data(), 256);
    w->deliverHostValues();
    w->process(in.data(), out.data(), 256);
    EXPECT_GT(freqs->getAudioValues().getElementCount(0), fewFreqs);
    EXPECT_EQ(freqs->getValues().getElementCount(0), freqs->getAudioValues().getElementCount(0));
    EXPECT_EQ(editorValue(bands), audioValue(bands));
}

using test::CParamWrites;

// The module slots crossfading in a process and everything it runs.
int32_t crossfadingSlots(const CAudioProcessBase* p)
{
    if (p == nullptr)
        return 0;
    if (auto* t = dynamic_cast<const CAudioProcessTerminalBase*>(p))
        return t->crossfadingSlots.getCount();
    int32_t n = 0;
    if (auto* c = dynamic_cast<const CAudioProcess*>(p))
        for (const CAudioProcessChild* entry : c->childList)
            n += crossfadingSlots(entry->process);
    const CArray<CAudioProcessBase*>* runs = nullptr;
    if (auto* mb = dynamic_cast<const CAudioProcessMB*>(p))
        runs = &mb->runList;
    else if (auto* stack = dynamic_cast<const CAudioProcessStack*>(p))
        runs = &stack->runList;
    if (runs != nullptr)
        for (const CAudioProcessBase* q : *runs)
            n += crossfadingSlots(q);
    return n;
}

// Many hosts send a flat automation lane as the same value in every block. The first point that
// moves the parameter is written as ever; every later one finds the value standing on both
// sides and changes nothing: no write the editors' side or a filter's destinations hear, and no
// process starts a crossfade for it.
TEST_F(AudioWrapperTest, AFlatAutomationLaneWritesOnlyItsFirstPoint)
{
    struct Case {
        const char* what;
        uint32_t index;
        double norm;
        const char* destination; // a parameter a filter writes from it, or null
    };
    const Case cases[] = {
        {"trim", kTrim, 0.9, nullptr},
        {"band count", kBands, 0.5, "plugin.modMain.modDravenholt.param-group-mb.freqs"},
        {"fx lo", kFXLo, 0.3, nullptr},
    };
    constexpr int32_t kFrames = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        configure(*w, 2, 2, 48000.0, false, false);
        CHostBuffers in(2, kFrames, false, false);
        CHostBuffers out(2, kFrames, false, false);
        int64_t time = 0;
        CAudioExtParam* ext = w->extParamList->getParams()[int32_t(c.index)];
        CParamWrites writes(w->paramCollector, ext->getParam());
        CAudioParam* destination = c.destination != nullptr ? w->paramCollector->findParam(CString(c.destination)) : nullptr;
        CParamWrites destinationWrites(destination != nullptr ? w->paramCollector : nullptr, destination);
        auto runBlock = [&](bool point) {
            if (point)
                w->getHostEvents().add(paramEvent(8, c.index, c.norm));
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < kFrames; ++i)
                    in.set(ch, i, signal(ch, time + i));
            time += kFrames;
            w->process(in.data(), out.data(), kFrames);
            w->deliverHostValues();
        };
        for (int block = 0; block < 8; ++block)
            runBlock(false);
        const double before = audioValue(ext);

        // The first point moves the value and is written the whole way.
        w->changes.clear();
        runBlock(true);
        EXPECT_NE(audioValue(ext), before);
        EXPECT_EQ(writes.count, 1);
        if (destination != nullptr) {
            EXPECT_GE(destinationWrites.count, 1);
        }
        // Whatever it set going (crossfades, a new band layout) ends while the lane goes on.
        CAudioProcessMB* split = bandSplitOf(*w);
        for (int block = 0; block < 64; ++block) {
            if (crossfadingSlots(w->modMain) == 0 && (split == nullptr || !split->isTransitionRunning()))
                break;
            runBlock(true);
        }
        ASSERT_EQ(crossfadingSlots(w->modMain), 0);
        const double held = audioValue(ext);
        const int32_t writesAfterFirst = writes.count;
        const int32_t destinationWritesAfterFirst = destinationWrites.count;

        for (int block = 0; block < 16; ++block) {
            runBlock(true);
            EXPECT_EQ(crossfadingSlots(w->modMain), 0) << "block " << block;
        }
        EXPECT_EQ(writes.count, writesAfterFirst);
        EXPECT_EQ(destinationWrites.count, destinationWritesAfterFirst);
        EXPECT_EQ(audioValue(ext), held);
        EXPECT_EQ(ext->getNormValue(), c.norm);
        // The host set every point itself: it hears of none.
        EXPECT_TRUE(w->changes.empty());

        // A block whose points go elsewhere and come back reaches the audio copy point by point,
        // but the editors' side, which sees only the last one, finds its value standing.
        w->getHostEvents().add(paramEvent(4, c.index, c.norm > 0.5 ? 0.0 : 1.0));
        runBlock(true);
        EXPECT_EQ(audioValue(ext), held);
        EXPECT_EQ(writes.count, writesAfterFirst);
        EXPECT_EQ(destinationWrites.count, destinationWritesAfterFirst);
        EXPECT_TRUE(w->changes.empty());
    }
}

// A host edit after a point the main loop has not taken yet: the edit holds on both sides, with
// the very value the host set (a stepped parameter's too, which would read back as its step's),
// and the host is told of nothing, as its parameter did not move.
TEST_F(AudioWrapperTest, AHostEditAfterAPointKeepsTheHostsValue)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    configure(*w, 2, 2, 48000.0, false, false);
    CHostBuffers in(2, 256, false, false);
    CHostBuffers out(2, 256, false, false);
    for (uint32_t k : {kTrim, kBands}) {
        CAudioExtParam* p = w->extParamList->getParams()[int32_t(k)];
        w->getHostEvents().add(paramEvent(10, k, 0.0));
        w->process(in.data(), out.data(), 256);
        w->changes.clear();
        p->setNormValue(0.5);
        w->deliverHostValues();
        w->process(in.data(), out.data(), 256);
        EXPECT_EQ(p->getNormValue(), 0.5) << k;
        EXPECT_EQ(CAudioParam::readValue(p->getParam()->getValues(), p->getGroup(), p->getElementIndex(), 0),
                  audioValue(p))
            << k;
        for (const auto& change : w->changes)
            EXPECT_NE(change.first, k) << change.second;
    }
}

// The processing thread automates while the main thread edits the same parameters and runs its
// loop: no data race (thread-sanitizer build), and once both stop the editors' side and the
// audio copy agree on whichever write came last.
// Linear phase and the oversampling factor switched by an editor while blocks run on their own
// thread and the main loop makes the filter designs they ask for: the output stays finite, and
// once the switching stops, the latency is the one an instance set up that way reports.
TEST_F(AudioWrapperTest, LinearPhaseSwitchedWhileTheMainLoopMakesTheDesigns)
{
    CTestAudioWrapperPtr w = makeInstance();
    CTestAudioWrapperPtr reference = makeInstance();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(reference, nullptr);
    configure(*w, 2, 2, 48000.0, false, false);
    CAudioParam* oversampling = w->paramCollector->findParam(CString(kOversampling));
    CAudioParam* linearPhase = w->paramCollector->findParam(CString(kLinearPhase));
    std::atomic<bool> stop{false};
    std::atomic<int32_t> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        CHostBuffers in(2, 256, false, false);
        CHostBuffers out(2, 256, false, false);
        for (int64_t block = 0; !stop.load(); ++block) {
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < 256; ++i)
                    in.set(ch, i, signal(ch, block * 256 + i));
            w->process(in.data(), out.data(), 256);
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < 256; ++i)
                    if (!std::isfinite(out.get(ch, i)))
                        finite = false;
            blocks.fetch_add(1);
        }
    });
    for (int round = 0; round < 60; ++round) {
        linearPhase->setValue(0, nullptr, nullptr, double(round % 2));
        if (round % 5 == 0)
            oversampling->setValue(0, nullptr, nullptr, double(2 + round % 3));
        const int32_t from = blocks.load();
        while (blocks.load() < from + 2) {
            w->deliverHostValues();
            std::this_thread::yield();
        }
    }
    linearPhase->setValue(0, nullptr, nullptr, 1.0);
    oversampling->setValue(0, nullptr, nullptr, 3.0);
    for (int turn = 0; turn < 6; ++turn) {
        const int32_t from = blocks.load();
        while (blocks.load() < from + 2)
            std::this_thread::yield();
        w->deliverHostValues();
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(finite.load());

    // Set up the same way before processing: the designs are made at once on this thread.
    setSetting(*reference, kOversampling, 3.0);
    setSetting(*reference, kLinearPhase, 1.0);
    configure(*reference, 2, 2, 48000.0, false, false);
    CHostBuffers in(2, 256, false, false);
    CHostBuffers out(2, 256, false, false);
    for (int block = 0; block < 4; ++block) {
        reference->process(in.data(), out.data(), 256);
        reference->deliverHostValues();
    }
    EXPECT_GT(reference->env->latency.load(), 0u);
    EXPECT_EQ(w->env->latency.load(), reference->env->latency.load());
}

TEST_F(AudioWrapperTest, AutomationAndEditsOnTwoThreadsEndInAgreement)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    configure(*w, 2, 2, 48000.0, false, false);
    w->changes.reserve(100000);
    const uint32_t automated[] = {kTrim, kFXLo, kBands};
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        CHostBuffers in(2, 128, false, false);
        CHostBuffers out(2, 128, false, false);
        in.fill(0.1);
        for (int block = 0; block < 300; ++block) {
            for (uint32_t k = 0; k < 3; ++k)
                w->getHostEvents().add(paramEvent(uint32_t(block % 4) * 30, automated[k], double((block * 7 + int(k)) % 11) / 10.0));
            w->process(in.data(), out.data(), 128);
        }
        stop = true;
    });
    int edits = 0;
    while (!stop) {
        for (uint32_t k = 0; k < 3; ++k) {
            CAudioExtParam* p = w->extParamList->getParams()[int32_t(automated[k])];
            p->setNormValue(double(edits % 5) / 4.0);
        }
        w->deliverHostValues();
        ++edits;
        // At a host's pace, not flat out: on a busy machine unthrottled edits outrun the audio
        // thread, whose pending list then grows with every block it is late.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    audio.join();
    // An edit after the last points, before the main loop saw them: the edit holds.
    for (uint32_t k : automated)
        w->extParamList->getParams()[int32_t(k)]->setNormValue(0.5);
    w->deliverHostValues();
    CHostBuffers in(2, 64, false, false);
    CHostBuffers out(2, 64, false, false);
    w->process(in.data(), out.data(), 64);
    for (uint32_t k : automated) {
        CAudioExtParam* p = w->extParamList->getParams()[int32_t(k)];
        EXPECT_EQ(CAudioParam::readValue(p->getParam()->getValues(), p->getGroup(), p->getElementIndex(), 0),
                  audioValue(p))
            << k;
        EXPECT_EQ(p->getNormValue(), 0.5) << k;
    }
    EXPECT_GT(edits, 0);
}

// Four second-order high-pass sections at 8 kHz from the signal's start (a 200 Hz tone lies some
// 250 dB down).
std::vector<double> aboveEightKilohertz(std::vector<double> s, double rate)
{
    const double w0 = 2.0 * M_PI * 8000.0 / rate;
    const double alpha = std::sin(w0) / (2.0 * M_SQRT1_2);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + std::cos(w0)) / 2.0 / a0, b1 = -(1.0 + std::cos(w0)) / a0;
    const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    for (int section = 0; section < 4; ++section) {
        double s0 = 0.0, s1 = 0.0;
        for (double& v : s) {
            const double y = b0 * v + s0;
            s0 = b1 * v - a1 * y + s1;
            s1 = b0 * v - a2 * y;
            v = y;
        }
    }
    return s;
}

double levelDb(const std::vector<double>& s, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += s[i] * s[i];
    return 10.0 * std::log10(std::max(sum / double(to - from), 1e-30));
}

// The level above 8 kHz over the loudest 50 ms from 25 ms before frame `at` to 300 ms after it.
double loudestHighAround(const std::vector<double>& s, size_t at, double rate)
{
    const std::vector<double> high = aboveEightKilohertz(s, rate);
    const size_t from = at - size_t(0.025 * rate);
    const size_t to = std::min(s.size(), at + size_t(0.3 * rate));
    const size_t burst = size_t(0.05 * rate);
    double loudest = -1e9;
    for (size_t i = from; i + burst <= to; i += burst / 10)
        loudest = std::max(loudest, levelDb(high, i, i + burst));
    return loudest;
}

// What a listener hears of a change at frame `changeAt` of a steady tone: the level above 8 kHz
// from 25 ms before it to 300 ms after (over the span and its loudest 50 ms), the largest step
// between samples and the peak after the change and in the 0.3 s before it, and the longest run
// of zeros from then on (the tone has only single ones).
struct CClickFigures {
    double highDb = 0.0;
    double loudest = 0.0;
    double step = 0.0;
    double steadyStep = 0.0;
    double peak = 0.0;
    double steadyPeak = 0.0;
    int32_t zeros = 0;
};

CClickFigures clickFigures(const std::vector<double>& out, size_t changeAt, double rate)
{
    CClickFigures f;
    const std::vector<double> high = aboveEightKilohertz(out, rate);
    f.highDb = levelDb(high, changeAt - size_t(0.025 * rate), changeAt + size_t(0.3 * rate));
    f.loudest = loudestHighAround(out, changeAt, rate);
    int32_t run = 0;
    for (size_t i = changeAt - size_t(0.3 * rate); i < out.size(); ++i) {
        const bool before = i < changeAt;
        double& step = before ? f.steadyStep : f.step;
        double& peak = before ? f.steadyPeak : f.peak;
        step = std::max(step, std::fabs(out[i] - out[i - 1]));
        peak = std::max(peak, std::fabs(out[i]));
        run = out[i] == 0.0 ? run + 1 : 0;
        f.zeros = std::max(f.zeros, run);
    }
    return f;
}

// Holds the figures to a change that does not click.
void expectNoClick(const CClickFigures& f)
{
    EXPECT_LT(f.highDb, -90.0);
    EXPECT_LT(f.loudest, -90.0);
    EXPECT_LT(f.step, 1.5 * f.steadyStep);
    EXPECT_LT(f.peak, 1.12 * f.steadyPeak);
    EXPECT_LT(f.zeros, 2);
}

void printClickFigures(const std::string& what, const CClickFigures& f, const uint32_t (&latencies)[2])
{
    std::printf("%-44s above 8 kHz %7.1f (loudest 50 ms %7.1f) dBFS, step %.4f (steady %.4f), "
                "peak %.3f (steady %.3f), zero run %d, latency %u -> %u\n",
                what.c_str(), f.highDb, f.loudest, f.step, f.steadyStep, f.peak, f.steadyPeak, f.zeros, latencies[0],
                latencies[1]);
}

// How an oversampling change reaches a playing instance: the factor from the editor or in a
// state, or the machine-wide linear-phase setting switched (the factor stays).
enum class EFactorRoad { editor, state, linearPhase };

// An instance with linear phase as given, first at factor `from` (1X .. 8X: 1 .. 4), playing
// `input` (the same on both channels) in blocks of `blockFrames` with the main loop's turn after each,
// and given factor `to` (or, on the linear-phase road, the other linear-phase setting) at frame
// `changeAt` (a block boundary) as the road brings it: channel 0.
std::vector<double> playOversamplingChange(const std::function<CTestAudioWrapperPtr()>& makeInstance,
                                           const std::vector<double>& input,
                                           double rate, double linearPhase, int from, int to, size_t changeAt,
                                           EFactorRoad road, uint32_t* latencies = nullptr, int32_t blockFrames = 512)
{
    auto setUp = [&](CAudioWrapper& w, int factor) {
        setSetting(w, kLinearPhase, linearPhase);
        setSetting(w, kOversampling, double(factor));
    };
    CTestAudioWrapperPtr w = makeInstance();
    if (w == nullptr)
        return {};
    setUp(*w, from);
    CByteArray state;
    if (road == EFactorRoad::state) {
        CTestAudioWrapperPtr other = makeInstance();
        if (other == nullptr)
            return {};
        setUp(*other, to);
        EXPECT_EQ(other->getChunk(state, false, true), nullptr);
    }
    configure(*w, 2, 2, rate, false, false);
    CHostBuffers in(2, blockFrames, false, false);
    CHostBuffers out(2, blockFrames, false, false);
    std::vector<double> played;
    for (size_t pos = 0; pos < input.size(); pos += blockFrames) {
        if (pos == changeAt) {
            if (latencies != nullptr)
                latencies[0] = w->env->latency.load();
            if (road == EFactorRoad::editor)
                setSetting(*w, kOversampling, double(to));
            else if (road == EFactorRoad::linearPhase)
                setSetting(*w, kLinearPhase, 1.0 - linearPhase);
            else
                EXPECT_EQ(w->setChunk(state.getData(), state.getSize(), false, true), nullptr);
        }
        const int32_t n = int32_t(std::min(input.size() - pos, size_t(blockFrames)));
        for (int32_t i = 0; i < n; ++i) {
            in.set(0, i, input[pos + size_t(i)]);
            in.set(1, i, input[pos + size_t(i)]);
        }
        w->process(in.data(), out.data(), n);
        for (int32_t i = 0; i < n; ++i)
            played.push_back(out.get(0, i));
        w->deliverHostValues();
    }
    if (latencies != nullptr)
        latencies[1] = w->env->latency.load();
    return played;
}

// An oversampling change while a tone plays, between every pair of factors, with linear phase off
// and on, chosen in the editor or brought by a state: the new chain settles unheard and takes over
// in a crossfade, so that nothing reaches above 8 kHz, no sample steps further than the tone itself
// does, the peak stays the tone's and the output never drops out.
TEST_F(AudioWrapperTest, AnOversamplingChangeWhilePlayingIsCrossedOverWithoutAClick)
{
    constexpr double kRate = 48000.0;
    const double amplitude = std::pow(10.0, -12.0 / 20.0);
    std::vector<double> tone(size_t(1.25 * kRate));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = amplitude * std::sin(2.0 * M_PI * 200.0 * double(i) / kRate);
    const size_t changeAt = size_t(0.6 * kRate) / 512 * 512;
    const char* const names[] = {"", "1X", "2X", "4X", "8X"};
    const auto make = [this] { return makeInstance(); };
    for (const EFactorRoad road : {EFactorRoad::editor, EFactorRoad::state}) {
        for (const double linearPhase : {0.0, 1.0}) {
            for (int from = 1; from <= 4; ++from) {
                for (int to = 1; to <= 4; ++to) {
                    if (from == to)
                        continue;
                    const std::string what = std::string(names[from]) + " -> " + names[to] +
                                             (linearPhase != 0.0 ? " linear phase" : "") +
                                             (road == EFactorRoad::state ? " by state" : " by editor");
                    SCOPED_TRACE(what);
                    uint32_t latencies[2] = {};
                    const std::vector<double> out =
                        playOversamplingChange(make, tone, kRate, linearPhase, from, to, changeAt, road, latencies);
                    ASSERT_EQ(out.size(), tone.size());
                    const CClickFigures figures = clickFigures(out, changeAt, kRate);
                    printClickFigures(what, figures, latencies);
                    expectNoClick(figures);
                }
            }
        }
    }
}

// The linear-phase setting switched while a tone plays, at every factor, both ways and at blocks of
// 64, 512 and 1024 frames (the setting is the machine's: every instance hears it at once). As a
// factor change does, the section with the new filters settles unheard and takes over in a
// crossfade: nothing above 8 kHz, no step beyond the tone's own, no peak beyond it and no gap,
// though the latency changes by the filters' delay.
TEST_F(AudioWrapperTest, SwitchingLinearPhaseWhilePlayingIsCrossedOverWithoutAClick)
{
    constexpr double kRate = 48000.0;
    const double amplitude = std::pow(10.0, -12.0 / 20.0);
    std::vector<double> tone(size_t(1.25 * kRate));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = amplitude * std::sin(2.0 * M_PI * 200.0 * double(i) / kRate);
    const char* const names[] = {"", "1X", "2X", "4X", "8X"};
    const auto make = [this] { return makeInstance(); };
    for (const int32_t frames : {64, 512, 1024}) {
        const size_t changeAt = size_t(0.6 * kRate) / size_t(frames) * size_t(frames);
        for (const double linearPhase : {0.0, 1.0}) {
            for (int factor = 1; factor <= 4; ++factor) {
                const std::string what = std::string(names[factor]) +
                                         (linearPhase != 0.0 ? " linear phase on -> off" : " linear phase off -> on") +
                                         ", blocks of " + std::to_string(frames);
                SCOPED_TRACE(what);
                uint32_t latencies[2] = {};
                const std::vector<double> out = playOversamplingChange(
                    make, tone, kRate, linearPhase, factor, factor, changeAt, EFactorRoad::linearPhase, latencies, frames);
                ASSERT_EQ(out.size(), tone.size());
                const CClickFigures figures = clickFigures(out, changeAt, kRate);
                printClickFigures(what, figures, latencies);
                expectNoClick(figures);
                EXPECT_NE(latencies[0], latencies[1]) << "the new filters' latency is reported";
            }
        }
    }
}

// The peak from 25 ms before frame `at` to 300 ms after it, in dBFS.
double peakAround(const std::vector<double>& s, size_t at, double rate)
{
    double peak = 0.0;
    for (size_t i = at - size_t(0.025 * rate); i < std::min(s.size(), at + size_t(0.3 * rate)); ++i)
        peak = std::max(peak, std::fabs(s[i]));
    return 20.0 * std::log10(std::max(peak, 1e-15));
}

// The same on recordings (held strings from freepats, a rock beat from hydrogen-data), in the
// factor pairs furthest apart: around the change nothing above 8 kHz is louder (over 50 ms), and
// no peak higher, than with the old or the new factor throughout.
TEST_F(AudioWrapperTest, AnOversamplingChangeOnRecordingsRaisesNeitherTheHighsNorThePeak)
{
    using test::CRecordedSignals;
    const double rate = CRecordedSignals::kRate;
    struct CSource {
        const char* what;
        CRecordedSignals::CSignal signal;
    };
    const CSource sources[] = {{"held strings", CRecordedSignals::sustainedStrings(1.5)},
                               {"rock beat", CRecordedSignals::drumLoop(1.5)}};
    struct CPair {
        int from, to;
        double linearPhase;
    };
    const CPair pairs[] = {{1, 4, 0.0}, {4, 1, 0.0}, {2, 4, 1.0}, {4, 2, 1.0}, {1, 3, 1.0}};
    const size_t changeAt = size_t(0.8 * rate) / 512 * 512;
    const auto make = [this] { return makeInstance(); };
    int played = 0;
    for (const CSource& source : sources) {
        if (source.signal.empty())
            continue;
        std::vector<double> mono(source.signal.samples[0].begin(), source.signal.samples[0].end());
        for (const CPair& p : pairs) {
            const std::string what = std::string(source.what) + " " + std::to_string(1 << (p.from - 1)) + "X -> " +
                                     std::to_string(1 << (p.to - 1)) + "X" + (p.linearPhase != 0.0 ? " linear phase" : "");
            SCOPED_TRACE(what);
            const std::vector<double> oldOut =
                playOversamplingChange(make, mono, rate, p.linearPhase, p.from, p.from, changeAt, EFactorRoad::editor);
            const std::vector<double> newOut =
                playOversamplingChange(make, mono, rate, p.linearPhase, p.to, p.to, changeAt, EFactorRoad::editor);
            const std::vector<double> out =
                playOversamplingChange(make, mono, rate, p.linearPhase, p.from, p.to, changeAt, EFactorRoad::editor);
            const double oldHigh = loudestHighAround(oldOut, changeAt, rate);
            const double newHigh = loudestHighAround(newOut, changeAt, rate);
            const double high = loudestHighAround(out, changeAt, rate);
            const double oldPeak = peakAround(oldOut, changeAt, rate);
            const double newPeak = peakAround(newOut, changeAt, rate);
            const double peak = peakAround(out, changeAt, rate);
            std::printf("%-34s above 8 kHz, loudest 50 ms: old %7.1f new %7.1f changed %7.1f dBFS; peak old %6.2f "
                        "new %6.2f changed %6.2f dBFS\n",
                        what.c_str(), oldHigh, newHigh, high, oldPeak, newPeak, peak);
            EXPECT_LE(high, std::max(oldHigh, newHigh) + 1.0);
            EXPECT_LE(peak, std::max(oldPeak, newPeak) + 0.5);
            ++played;
        }
    }
    if (played == 0)
        GTEST_SKIP() << "no recordings: install freepats and hydrogen-data (scripts/deps.sh)";
}

} // namespace
} // namespace zel

