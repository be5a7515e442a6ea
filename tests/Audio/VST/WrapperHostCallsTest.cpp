// The VST3 face of an instance made in this process, called as hosts call it out of the usual
// order or range: values that are no numbers, set-ups the filters cannot run, outputs without
// channels, indexes past the parameter list, calls between terminate and initialize, flushes
// without buffers, and the changes a host makes itself (state, programs), which must not come
// back to it as the user's edits.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Preparation/CPreparationThread.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3ProgramParameter.h"
#include "Platform/CMainLoop.h"
#include "Platform/CProcess.h"
#include "public.sdk/source/common/memorystream.h"
#include "support/CAppStoresScope.h"
#include "support/CFakeRunLoop.h"
#include "support/CObjectTestKit.h"
#include "support/CPreparationTurn.h"
#include "support/CTestAudioWrapper.h"
#include "support/CWorkerThread.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CParameterChanges.h"
#include "VSTTestKit.h"

namespace zel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Call = CHostApplication::CCall;
using Kind = CHostApplication::CCallKind;

using test::kRate;
using test::kFrames;
// The product's host parameter "Trim".
using test::kTrim;
using test::kOutGain;
// The product's host parameter "OutGain".
constexpr ParamID kProgram = CAudioWrapperVST3::kProgramListId;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every performEdit must lie inside a beginEdit/endEdit of its id: hosts record automation and
// undo steps by gestures.
::testing::AssertionResult editsBracketed(const std::vector<Call>& calls)
{
    std::vector<int32> open;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if (c.kind == Kind::BeginEdit)
            open.push_back(c.id);
        else if (c.kind == Kind::EndEdit) {
            auto it = std::find(open.begin(), open.end(), c.id);
            if (it == open.end())
                return ::testing::AssertionFailure() << "endEdit(" << c.id << ") without beginEdit at call " << i;
            open.erase(it);
        } else if (c.kind == Kind::PerformEdit && std::find(open.begin(), open.end(), c.id) == open.end())
            return ::testing::AssertionFailure() << "performEdit(" << c.id << ") outside a gesture at call " << i;
    }
    if (!open.empty())
        return ::testing::AssertionFailure() << "beginEdit(" << open.front() << ") never ended";
    return ::testing::AssertionSuccess();
}

size_t countOf(const std::vector<Call>& calls, Kind kind)
{
    return size_t(std::count_if(calls.begin(), calls.end(), [kind](const Call& c) { return c.kind == kind; }));
}

// The product's instance, initialised with the recording host as context and component
// handler, negotiated to stereo and processing in real time at 48 kHz.
class WrapperHostCallsTest : public test::AudioWrapperTest {
protected:
    void SetUp() override
    {
        AudioWrapperTest::SetUp();
        w = new CAudioWrapperVST3;
        ASSERT_EQ(w->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
        ASSERT_EQ(w->setComponentHandler(&host), kResultTrue);
        SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
        ASSERT_EQ(w->setBusArrangements(&in, 1, &out, 1), kResultOk);
        ASSERT_EQ(w->setupProcessing(setup), kResultOk);
        ASSERT_EQ(w->setProcessing(true), kResultOk);
        trim = w->extParamList->getParams()[int32_t(kTrim)];
        ASSERT_EQ(test::utf8(trim->getExtName()), "Trim");
        programs = w->getProgramParameter()->getProgramCount();
        host.takeCalls();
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

    // One block of stereo audio on a thread of its own, as the host's audio thread runs it,
    // with the given points of Trim, of w or another instance; the peak of its first output.
    double processOnAudioThread(std::vector<std::pair<int32, double>> trimPoints, int32 frames = kFrames,
                                CAudioWrapperVST3* instance = nullptr, ParamID pointsOf = kTrim)
    {
        double peak = 0.0;
        std::thread audio([&] { peak = processHere(trimPoints, frames, instance, pointsOf); });
        audio.join();
        return peak;
    }

    // The same block on the calling thread.
    double processHere(const std::vector<std::pair<int32, double>>& trimPoints, int32 frames = kFrames,
                       CAudioWrapperVST3* instance = nullptr, ParamID pointsOf = kTrim)
    {
        CAudioWrapperVST3* target = instance != nullptr ? instance : w;
        double peak = 0.0;
        std::vector<float> samples[4];
        float* in[2];
        float* out[2];
        for (int c = 0; c < 4; ++c)
            samples[c].assign(size_t(std::max(frames, 1)), 0.25f);
        // A 1 kHz tone at the same level, continued from block to block, when asked.
        for (int c = 0; c < 2 && sineInput; ++c)
            for (int32 i = 0; i < frames; ++i)
                samples[c][size_t(i)] = float(0.25 * std::sin(2.0 * M_PI * 1000.0 * double(sineFrames + i) / kRate));
        sineFrames += frames;
        for (int c = 0; c < 2; ++c) {
            in[c] = samples[c].data();
            out[c] = samples[2 + c].data();
        }
        CParameterChanges changes(2, 8);
        for (const auto& [offset, value] : trimPoints)
            changes.addPoint(pointsOf, offset, value);
        test::COneBusBlock hostBlock(in, out, 2, frames, kRealtime, &changes);
        EXPECT_EQ(target->process(hostBlock.data), kResultOk);
        for (int32 i = 0; i < frames; ++i)
            peak = std::max(peak, double(std::fabs(out[0][i])));
        return peak;
    }

    std::vector<uint8_t> saveState()
    {
        MemoryStream stream;
        EXPECT_EQ(w->getState(&stream), kResultOk);
        return std::vector<uint8_t>(stream.getData(), stream.getData() + stream.getSize());
    }

    tresult loadState(std::vector<uint8_t> bytes)
    {
        MemoryStream stream(bytes.data(), TSize(bytes.size()));
        return w->setState(&stream);
    }

    double programValue(int32_t index) const { return w->getProgramParameter()->toNormalized(index); }

    // Another instance as a host makes it, on the calling thread: initialised with onHost as
    // context and component handler.
    static CAudioWrapperVST3* makeInstance(CHostApplication& onHost)
    {
        auto* made = new CAudioWrapperVST3;
        EXPECT_EQ(made->initialize(static_cast<IHostApplication*>(&onHost)), kResultOk);
        EXPECT_EQ(made->setComponentHandler(&onHost), kResultTrue);
        return made;
    }

    // The host's set-up of such an instance: stereo buses, real time, active and processing.
    void startInstance(CAudioWrapperVST3* made)
    {
        SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
        EXPECT_EQ(made->setBusArrangements(&in, 1, &out, 1), kResultOk);
        EXPECT_EQ(made->setupProcessing(setup), kResultOk);
        EXPECT_EQ(made->setActive(true), kResultOk);
        EXPECT_EQ(made->setProcessing(true), kResultOk);
    }

    static void endInstance(CAudioWrapperVST3* made)
    {
        made->setProcessing(false);
        made->setActive(false);
        made->terminate();
        made->release();
    }

    static tresult loadInto(CAudioWrapperVST3* made, const std::vector<uint8_t>& bytes)
    {
        MemoryStream stream(const_cast<uint8_t*>(bytes.data()), TSize(bytes.size()));
        return made->setState(&stream);
    }

    // A lock of the host's own, held while the host calls in: the calls the plug-in makes into the
    // host meanwhile, which would wait for the host's own thread (the recording host's call hook
    // notes them).
    struct CHostLock {
        void run(const std::function<void()>& call)
        {
            held = true;
            call();
            held = false;
        }
        void note(const Call& c)
        {
            if (held)
                calledBackInside.push_back("call kind " + std::to_string(int(c.kind)) + " id " + std::to_string(c.id));
        }
        bool held = false;
        std::vector<std::string> calledBackInside;
    };

    test::CAppStoresScope stores;
    CHostApplication host;
    CAudioWrapperVST3* w = nullptr;
    CAudioExtParam* trim = nullptr;
    bool sineInput = false;
    int64_t sineFrames = 0;
    int32_t programs = 0;
    ProcessSetup setup{kRealtime, kSample32, 512, kRate};
};

// A value that is no number is refused and changes nothing; finite values outside 0..1 are
// clamped, and the clamped value is what the controller reports and the plug-in plays.
TEST_F(WrapperHostCallsTest, ValuesThatAreNoNumbersAreRefusedAndOthersClamped)
{
    ASSERT_EQ(w->setParamNormalized(kTrim, 0.25), kResultTrue);
    for (double bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(w->setParamNormalized(kTrim, bad), kResultFalse);
        EXPECT_EQ(w->getParamNormalized(kTrim), 0.25);
        EXPECT_EQ(trim->getNormValue(), 0.25);
    }
    struct Case {
        double given, kept;
    };
    for (const Case c : {Case{1.7, 1.0}, Case{-0.3, 0.0}, Case{1e300, 1.0}, Case{0.5, 0.5}}) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(w->setParamNormalized(kTrim, c.given), kResultTrue);
        EXPECT_EQ(w->getParamNormalized(kTrim), c.kept);
        EXPECT_EQ(trim->getNormValue(), c.kept);
    }

    // The program parameter: refused alike, and its index is clamped before it becomes one.
    ASSERT_GT(programs, 3);
    ASSERT_EQ(w->setParamNormalized(kProgram, programValue(2)), kResultTrue);
    for (double bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(w->setParamNormalized(kProgram, bad), kResultFalse);
        EXPECT_EQ(w->paramRegistry->getCurrentProgram(), 2);
        EXPECT_DOUBLE_EQ(w->getParamNormalized(kProgram), programValue(2));
    }
    CAudioWrapperVST3ProgramParameter* program = w->getProgramParameter();
    EXPECT_EQ(program->programOf(kNaN), 0);
    EXPECT_EQ(program->programOf(-kInf), 0);
    EXPECT_EQ(program->programOf(-1e300), 0);
    EXPECT_EQ(program->programOf(kInf), programs - 1);
    EXPECT_EQ(program->programOf(1e300), programs - 1);
    for (double bad : {kNaN, kInf, -kInf, 1e300, -1e300}) {
        SCOPED_TRACE(bad);
        String128 text{};
        text[0] = 'x';
        EXPECT_EQ(w->getParamStringByValue(kProgram, bad, text), kResultTrue);
        EXPECT_EQ(text[0], 0) << "a value beyond the list names no program";
    }
    EXPECT_EQ(w->setParamNormalized(kProgram, 7.0), kResultTrue);
    EXPECT_EQ(w->paramRegistry->getCurrentProgram(), programs - 1);
}

// Set-ups the instance cannot run are refused and the previous one stays, down to the filters'
// rate.
TEST_F(WrapperHostCallsTest, SetUpsItCannotRunAreRefusedAndThePreviousOneKept)
{
    struct Case {
        const char* what;
        int32 sampleSize;
        int32 maxBlock;
        double rate;
    };
    const Case refused[] = {
        {"no rate", kSample32, 512, 0.0},
        {"negative rate", kSample32, 512, -48000.0},
        {"NaN rate", kSample32, 512, kNaN},
        {"infinite rate", kSample32, 512, kInf},
        {"rate of 1e300", kSample32, 512, 1e300},
        {"below 8 kHz", kSample32, 512, 7999.0},
        {"above 1.536 MHz", kSample32, 512, 1536001.0},
        {"unknown sample size", 2, 512, kRate},
        {"negative sample size", -1, 512, kRate},
        {"blocks of no frames", kSample32, 0, kRate},
        {"negative blocks", kSample64, -512, kRate},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        ProcessSetup bad{kOffline, c.sampleSize, c.maxBlock, c.rate};
        EXPECT_EQ(w->setupProcessing(bad), kResultFalse);
        EXPECT_EQ(w->getProcessSetup().sampleRate, kRate);
        EXPECT_EQ(w->getProcessSetup().symbolicSampleSize, kSample32);
        EXPECT_EQ(w->getProcessSetup().maxSamplesPerBlock, 512);
        EXPECT_EQ(w->getProcessSetup().processMode, kRealtime);
        EXPECT_EQ(w->getSampleRate(), kRate);
        EXPECT_FALSE(w->offline.load());
    }
    for (double rate : {8000.0, 1536000.0, kRate}) {
        SCOPED_TRACE(rate);
        ProcessSetup good{kRealtime, kSample64, 256, rate};
        EXPECT_EQ(w->setupProcessing(good), kResultOk);
        EXPECT_EQ(w->getSampleRate(), rate);
    }
}

// An output without channels is refused and the buses stay as they were.
TEST_F(WrapperHostCallsTest, AnOutputWithoutChannelsIsRefused)
{
    SpeakerArrangement in = SpeakerArr::kMono, out = SpeakerArr::kStereo;
    ASSERT_EQ(w->setBusArrangements(&in, 1, &out, 1), kResultOk);
    for (SpeakerArrangement input : {SpeakerArr::kMono, SpeakerArr::kStereo, SpeakerArr::kEmpty}) {
        SCOPED_TRACE(input);
        SpeakerArrangement none = SpeakerArr::kEmpty;
        EXPECT_EQ(w->setBusArrangements(&input, 1, &none, 1), kResultFalse);
        SpeakerArrangement arr = 0;
        ASSERT_EQ(w->getBusArrangement(kInput, 0, arr), kResultTrue);
        EXPECT_EQ(arr, SpeakerArr::kMono);
        ASSERT_EQ(w->getBusArrangement(kOutput, 0, arr), kResultTrue);
        EXPECT_EQ(arr, SpeakerArr::kStereo);
        EXPECT_EQ(w->getBusCount(kAudio, kInput), 1);
        EXPECT_EQ(w->getBusCount(kAudio, kOutput), 1);
    }
}

// Indexes outside the parameter list are answered, never thrown at the host: also after
// terminate, when the list is empty.
TEST_F(WrapperHostCallsTest, ParameterInfoOutsideTheListIsAnInvalidArgument)
{
    const int32 count = w->getParameterCount();
    ASSERT_GT(count, int32(kTrim));
    ParameterInfo info{};
    EXPECT_EQ(w->getParameterInfo(int32(kTrim), info), kResultTrue);
    EXPECT_EQ(info.id, kTrim);
    for (int32 index : {-1, count, count + 1000, std::numeric_limits<int32>::min()}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(w->getParameterInfo(index, info), kInvalidArgument);
    }
    w->setProcessing(false);
    ASSERT_EQ(w->terminate(), kResultOk);
    EXPECT_EQ(w->getParameterInfo(0, info), kInvalidArgument);
}

// Between terminate and initialize the calls that need an initialised instance are refused;
// initialize then restores the whole instance: parameters, program list, buses, processing.
TEST_F(WrapperHostCallsTest, InitializeAfterTerminateRestoresTheWholeInstance)
{
    const int32 parameterCount = w->getParameterCount();
    ProgramListInfo list{};
    ASSERT_EQ(w->getProgramListInfo(0, list), kResultOk);
    const std::vector<uint8_t> state = saveState();

    w->setProcessing(false);
    ASSERT_EQ(w->terminate(), kResultOk);
    SpeakerArrangement in = SpeakerArr::kMono, out = SpeakerArr::kMono;
    EXPECT_EQ(w->setBusArrangements(&in, 1, &out, 1), kResultFalse);
    EXPECT_EQ(w->setupProcessing(setup), kResultFalse);
    EXPECT_EQ(w->setProcessing(true), kResultFalse);
    EXPECT_EQ(loadState(state), kResultFalse);
    MemoryStream out1;
    EXPECT_EQ(w->getState(&out1), kResultFalse);
    EXPECT_EQ(w->getProgramListInfo(0, list), kResultFalse);
    EXPECT_EQ(w->setParamNormalized(kTrim, 0.5), kResultFalse);
    EXPECT_EQ(w->getBusCount(kAudio, kInput), 0);

    ASSERT_EQ(w->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
    ASSERT_EQ(w->setComponentHandler(&host), kResultTrue);
    EXPECT_EQ(w->getParameterCount(), parameterCount);
    ParameterInfo info{};
    ASSERT_EQ(w->getParameterInfo(parameterCount - 1, info), kResultTrue);
    EXPECT_EQ(info.id, kProgram);
    ASSERT_EQ(w->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.programCount, programs);
    EXPECT_EQ(w->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(w->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(w->getBusCount(kEvent, kInput), 1);
    SpeakerArrangement arr = 0;
    ASSERT_EQ(w->getBusArrangement(kOutput, 0, arr), kResultTrue);
    EXPECT_EQ(arr, SpeakerArr::kStereo);

    // And it works as before: values, state, processing.
    EXPECT_EQ(w->setParamNormalized(kTrim, 0.5), kResultTrue);
    EXPECT_EQ(trim->getNormValue(), 0.5);
    EXPECT_EQ(loadState(state), kResultOk);
    EXPECT_EQ(w->setupProcessing(setup), kResultOk);
    EXPECT_EQ(w->setProcessing(true), kResultOk);
    processOnAudioThread({{0, 0.75}});
    EXPECT_EQ(w->getParamNormalized(kTrim), 0.75);
}

// A process call between terminate and initialize, or before the first initialize, has no graph
// to run: it is refused, and every output buffer the host gave holds silence (and is flagged
// so), whatever it held before, in both sample sizes.
TEST_F(WrapperHostCallsTest, ProcessWithoutAnInitialisedInstanceIsRefusedWithSilence)
{
    auto refusedBlock = [](CAudioWrapperVST3* instance, bool is64) {
        constexpr int32 frames = 64;
        std::vector<float> in32(frames, 0.5f), out32[2] = {std::vector<float>(frames, 0.75f), std::vector<float>(frames, 0.75f)};
        std::vector<double> in64(frames, 0.5), out64[2] = {std::vector<double>(frames, 0.75), std::vector<double>(frames, 0.75)};
        float* in32p[2] = {in32.data(), in32.data()};
        float* out32p[2] = {out32[0].data(), out32[1].data()};
        double* in64p[2] = {in64.data(), in64.data()};
        double* out64p[2] = {out64[0].data(), out64[1].data()};
        AudioBusBuffers inputs{}, outputs{};
        inputs.numChannels = outputs.numChannels = 2;
        if (is64) {
            inputs.channelBuffers64 = in64p;
            outputs.channelBuffers64 = out64p;
        } else {
            inputs.channelBuffers32 = in32p;
            outputs.channelBuffers32 = out32p;
        }
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = is64 ? kSample64 : kSample32;
        data.numSamples = frames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputs;
        data.outputs = &outputs;
        EXPECT_EQ(instance->process(data), kNotInitialized);
        EXPECT_EQ(outputs.silenceFlags, uint64(3));
        for (int c = 0; c < 2; ++c)
            for (int32 i = 0; i < frames; ++i) {
                ASSERT_EQ(is64 ? out64[c][size_t(i)] : double(out32[c][size_t(i)]), 0.0) << "channel " << c;
            }
        // The input is the host's and stays as it was.
        EXPECT_EQ(is64 ? in64[0] : double(in32[0]), 0.5);
    };

    w->setProcessing(false);
    ASSERT_EQ(w->terminate(), kResultOk);
    for (bool is64 : {false, true}) {
        SCOPED_TRACE(is64 ? "after terminate, 64-bit" : "after terminate, 32-bit");
        refusedBlock(w, is64);
    }

    auto* fresh = new CAudioWrapperVST3;
    for (bool is64 : {false, true}) {
        SCOPED_TRACE(is64 ? "before initialize, 64-bit" : "before initialize, 32-bit");
        refusedBlock(fresh, is64);
    }
    fresh->release();
}

// A call without frames and without buffers, as hosts flush changes while the transport stops,
// applies its points at once, to the plug-in and its audio copy, and keeps nothing for later.
TEST_F(WrapperHostCallsTest, AFlushWithoutBuffersAppliesItsPointsAtOnce)
{
    CAudioParam* param = trim->getParam();
    std::thread audio([&] {
        auto flush = [&](double first, double last) {
            CParameterChanges changes(2, 8);
            changes.addPoint(kTrim, 10, first);
            changes.addPoint(kTrim, 40, last);
            ProcessData data{};
            data.processMode = kRealtime;
            data.symbolicSampleSize = kSample32;
            data.inputParameterChanges = &changes;
            EXPECT_EQ(w->process(data), kResultOk);
        };
        for (int i = 0; i < 200; ++i)
            flush(0.1 + i * 0.001, 0.2 + i * 0.002);
        flush(0.2, 0.7);
    });
    audio.join();
    EXPECT_EQ(w->getHostEvents().getCount(), 0);
    EXPECT_EQ(trim->getNormValue(), 0.7);
    CAudioParamChangeList* left = w->paramCollector->takePendingUpdates();
    EXPECT_EQ(left, nullptr) << "the flushes' points wait for a block";
    if (left != nullptr) {
        CAudioParamCollector::destroyChangeList(left);
        delete left;
    }
    const double played = CAudioParam::readValue(param->getAudioValues(), trim->getGroup(), trim->getElementIndex(), 0);
    // The main thread writes the point for the editors and the state: both copies agree.
    EXPECT_DOUBLE_EQ(w->getParamNormalized(kTrim), 0.7);
    EXPECT_DOUBLE_EQ(CAudioParam::readValue(param->getValues(), trim->getGroup(), trim->getElementIndex(), 0), played);
}

// A program the host picks is the program as stored: the value the host automated before belongs
// to no program, also when the host's program change is made by the main loop after a request
// from another thread, and when the host saved its project or loaded a state of another program
// (a user's preset) in between.
TEST_F(WrapperHostCallsTest, AHostProgramChangeBringsTheProgramNotTheOutgoingAutomation)
{
    ASSERT_GT(programs, 2);
    ASSERT_EQ(w->setParamNormalized(kProgram, programValue(2)), kResultTrue);
    const std::vector<uint8_t> ofProgram2 = saveState();
    ASSERT_EQ(w->setParamNormalized(kProgram, programValue(0)), kResultTrue);
    const double stored = trim->getNormValue();
    const double automated = stored < 0.5 ? 0.875 : 0.125;
    struct Case {
        const char* between;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"nothing", [] {}},
        {"a save", [&] { saveState(); }},
        {"a state of another program", [&] { EXPECT_EQ(loadState(ofProgram2), kResultOk); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.between);
        ASSERT_EQ(w->paramRegistry->getCurrentProgram(), 0);
        processOnAudioThread({{0, automated}});
        w->getParamNormalized(0); // a main-thread call: the point is written
        ASSERT_DOUBLE_EQ(trim->getNormValue(), automated);
        c.run();
        // Requested where the registry does not live: the switch waits for the main thread.
        std::thread other([&] { w->getProgramParameter()->setNormalized(programValue(1)); });
        other.join();
        w->getParamNormalized(0); // a main-thread call: the switch runs
        ASSERT_EQ(w->paramRegistry->getCurrentProgram(), 1);

        ASSERT_EQ(w->setParamNormalized(kProgram, programValue(0)), kResultTrue);
        ASSERT_EQ(w->paramRegistry->getCurrentProgram(), 0);
        EXPECT_DOUBLE_EQ(trim->getNormValue(), stored);
        EXPECT_DOUBLE_EQ(w->getParamNormalized(kTrim), stored);
    }
}

// Ardour 7's VST3 host as traced at the plug-in's entry points around a program the user picks
// from its preset list, the editor never opened. It keeps a single precision copy of every value,
// and marks a control as set when the user, a script or its project's load sets one: the value
// converts on the controller, goes into the queue for the next block, and is set on the
// controller once more at Ardour's next read of that control, before the read converts the copy.
// Its queue keeps one point a parameter at a frame (a later one replaces it), in the order first
// queued, until a block takes them all. A pick queues the program's point and then sets the
// program on the controller. Told that values changed, it reads every value back inside the
// restart and queues a point for each that differs from its copy, which takes it. A save reads
// every control, then the state; a project's load sets every control from its saved values, then
// loads the state. Its engine thread runs the blocks.
class CArdourImitation {
public:
    CArdourImitation(CAudioWrapperVST3& instance, CHostApplication& handler)
        : w(instance), host(handler), queue(16, 4)
    {
        count = uint32_t(w.getParameterCount()) - 1;
        for (uint32_t id = 0; id < count; ++id)
            copy.push_back(float(w.getParamNormalized(id)));
        setAtRead.assign(count, false);
        handler.setCallHook([this](const Call& c) {
            if (c.kind == Kind::RestartComponent && (c.id & kParamValuesChanged) != 0)
                readBack();
        });
        for (auto& channel : samples)
            channel.assign(size_t(kFrames), 0.25f);
    }
    ~CArdourImitation() { host.setCallHook({}); }
    CArdourImitation(const CArdourImitation&) = delete;
    CArdourImitation& operator=(const CArdourImitation&) = delete;

    void pick(double program)
    {
        queue.addPoint(kProgram, 0, double(float(program)));
        w.setParamNormalized(kProgram, double(float(program)));
    }

    // A control set as the user sets it in Ardour's window or a script does.
    void set(ParamID id, double value)
    {
        const double normalized = w.plainParamToNormalized(id, value);
        queue.addPoint(id, 0, double(float(normalized)));
        copy[id] = float(normalized);
        setAtRead[id] = true;
    }

    // The value Ardour shows for a control.
    float read(ParamID id)
    {
        if (setAtRead[id]) {
            setAtRead[id] = false;
            w.setParamNormalized(id, copy[id]);
        }
        return float(w.normalizedParamToPlain(id, copy[id]));
    }

    void save()
    {
        for (uint32_t id = 0; id < count; ++id)
            read(id);
        MemoryStream stream;
        EXPECT_EQ(w.getState(&stream), kResultOk);
    }

    // The project saved with the state of bytes and the values it brings opened again.
    void loadProject(std::vector<uint8_t> bytes, const std::vector<double>& values)
    {
        for (uint32_t id = 0; id < count; ++id)
            set(id, values[id]);
        MemoryStream stream(bytes.data(), TSize(bytes.size()));
        EXPECT_EQ(w.setState(&stream), kResultOk);
    }

    void block()
    {
        engine.run([this] {
            float* in[2] = {samples[0].data(), samples[1].data()};
            float* out[2] = {samples[2].data(), samples[3].data()};
            test::COneBusBlock hostBlock(in, out, 2, kFrames, kRealtime, &queue);
            EXPECT_EQ(w.process(hostBlock.data), kResultOk);
        });
        queue.clear();
    }

    std::vector<float> copy;

private:
    void readBack()
    {
        for (uint32_t id = 0; id < count; ++id) {
            const double value = w.getParamNormalized(id);
            if (copy[id] != float(value)) {
                queue.addPoint(id, 0, value);
                copy[id] = float(value);
            }
        }
    }

    CAudioWrapperVST3& w;
    CHostApplication& host;
    uint32_t count = 0;
    std::vector<bool> setAtRead;
    CParameterChanges queue;
    test::CWorkerThread engine;
    std::vector<float> samples[4];
};

// Ardour's calls around a program the user picks from its preset list after moving controls, the
// editor never opened (CArdourImitation). Picks of two programs in turn, with the moves before
// each, read and played, and a save every other pick, are each the program in the plug-in and in
// what Ardour holds, as a fresh instance picks it; a move after a pick applies.
TEST_F(WrapperHostCallsTest, AProgramPickedInArdourAfterMovesIsTheProgramThroughItsReadBack)
{
    ASSERT_GT(programs, 2);
    const uint32_t count = uint32_t(w->extParamList->getCount());
    const ParamID moved[] = {kTrim, kOutGain};
    constexpr double kMove = 0.123;
    // Each program's values as a fresh instance picks it.
    std::vector<double> programValues[2];
    {
        CHostApplication otherHost;
        CAudioWrapperVST3* fresh = makeInstance(otherHost);
        startInstance(fresh);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(fresh->setParamNormalized(kProgram, programValue(i + 1)), kResultTrue);
            for (uint32_t id = 0; id < count; ++id)
                programValues[i].push_back(fresh->getParamNormalized(id));
            for (const ParamID id : moved)
                EXPECT_GT(std::fabs(programValues[i][id] - kMove), 1e-3) << "program " << i + 1 << ", parameter " << id;
        }
        endInstance(fresh);
    }

    CArdourImitation ardour(*w, host);
    for (int pick = 0; pick < 6; ++pick) {
        const int program = pick % 2;
        SCOPED_TRACE("pick " + std::to_string(pick) + " of program " + std::to_string(program + 1));
        for (const ParamID id : moved)
            ardour.set(id, kMove);
        ardour.block();
        for (uint32_t id = 0; id < count; ++id)
            ardour.read(id);
        // A save every other pick, with the moved values.
        if (pick % 2 == 1)
            ardour.save();
        ardour.pick(programValue(program + 1));
        // Ardour's next calls: its reads of the controls (told at the first).
        for (uint32_t id = 0; id < count; ++id)
            ardour.read(id);
        ardour.block();
        for (uint32_t id = 0; id < count; ++id)
            ardour.read(id);
        ardour.block();
        for (uint32_t id = 0; id < count; ++id) {
            EXPECT_DOUBLE_EQ(w->getParamNormalized(id), programValues[program][id]) << "the plug-in's parameter " << id;
            EXPECT_DOUBLE_EQ(w->extParamList->getParams()[int32_t(id)]->getNormValue(), programValues[program][id])
                << "the value of parameter " << id << " that plays";
            EXPECT_EQ(ardour.copy[id], float(programValues[program][id])) << "Ardour's copy of parameter " << id;
        }
    }
    // A move after the pick applies.
    ardour.set(kTrim, kMove);
    ardour.block();
    ardour.read(kTrim);
    EXPECT_DOUBLE_EQ(w->getParamNormalized(kTrim), double(float(kMove)));
    EXPECT_DOUBLE_EQ(trim->getNormValue(), double(float(kMove)));
}

// A program picked in Ardour is the program whatever Ardour calls next: a read of a control, a
// save, a control set, or nothing but blocks for a while, each right after the pick and after a
// block. What Ardour queued before the pick and sends with the pick's block (the values it read
// back from the program before, the user's moves, its project's values) and its own copies it
// sets again at its next read leave the program whole: what plays, what the plug-in saves and,
// from its second read on, what Ardour shows. A control set after the pick plays and shows.
TEST_F(WrapperHostCallsTest, AProgramPickedInArdourIsTheProgramWhateverItCallsNext)
{
    ASSERT_GT(programs, 3);
    const uint32_t count = uint32_t(w->extParamList->getCount());
    // Each program's values as a fresh instance picks it, and its state.
    std::vector<double> values[4];
    std::vector<uint8_t> states[4];
    {
        CHostApplication otherHost;
        CAudioWrapperVST3* fresh = makeInstance(otherHost);
        startInstance(fresh);
        for (int p = 1; p < 4; ++p) {
            ASSERT_EQ(fresh->setParamNormalized(kProgram, programValue(p)), kResultTrue);
            for (uint32_t id = 0; id < count; ++id)
                values[p].push_back(fresh->getParamNormalized(id));
            MemoryStream stream;
            ASSERT_EQ(fresh->getState(&stream), kResultOk);
            states[p].assign(stream.getData(), stream.getData() + stream.getSize());
        }
        endInstance(fresh);
    }
    constexpr double kMove = 0.123;
    constexpr double kSet = 0.25;
    constexpr double kSinglePrecision = double(std::numeric_limits<float>::epsilon());
    // What Ardour holds when the user picks, and what it calls next.
    enum class EBefore { kMoves, kProject, kReadBack };
    enum class ENext { kRead, kSave, kSet, kBlocks };
    struct Case {
        const char* what;
        EBefore before;
        ENext next;
    };
    const Case cases[] = {
        {"moves, then a read", EBefore::kMoves, ENext::kRead},
        {"moves, then a save", EBefore::kMoves, ENext::kSave},
        {"moves, then a set", EBefore::kMoves, ENext::kSet},
        {"moves, then blocks", EBefore::kMoves, ENext::kBlocks},
        {"a project opened, then a read", EBefore::kProject, ENext::kRead},
        {"a project opened, then a save", EBefore::kProject, ENext::kSave},
        {"a project opened, then a set", EBefore::kProject, ENext::kSet},
        {"a project opened, then blocks", EBefore::kProject, ENext::kBlocks},
        {"another program read back, then a read", EBefore::kReadBack, ENext::kRead},
        {"another program read back, then a save", EBefore::kReadBack, ENext::kSave},
        {"another program read back, then a set", EBefore::kReadBack, ENext::kSet},
        {"another program read back, then blocks", EBefore::kReadBack, ENext::kBlocks},
    };
    CArdourImitation ardour(*w, host);
    int pick = 0;
    for (const Case& c : cases)
        for (const bool blockFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (blockFirst ? ", a block after the pick" : ", right after the pick"));
            // Programs 1 and 2 in turn; the one before is settled, read and played.
            const int program = 1 + pick++ % 2;
            const int before = 3 - program;
            ardour.pick(programValue(before));
            ardour.block();
            for (uint32_t id = 0; id < count; ++id)
                ardour.read(id);
            ardour.block();
            switch (c.before) {
            case EBefore::kMoves:
                ardour.set(kTrim, kMove);
                ardour.set(kOutGain, kMove);
                ardour.block();
                break;
            case EBefore::kProject:
                ardour.loadProject(states[before], values[before]);
                ardour.block();
                break;
            case EBefore::kReadBack:
                ardour.pick(programValue(3));
                ardour.read(kTrim);
                break;
            }
            ardour.pick(programValue(program));
            if (blockFirst)
                ardour.block();
            std::vector<double> expected = values[program];
            switch (c.next) {
            case ENext::kRead:
                ardour.read(kTrim);
                break;
            case ENext::kSave:
                ardour.save();
                break;
            case ENext::kSet:
                ardour.set(kOutGain, kSet);
                expected[kOutGain] = double(float(kSet));
                break;
            case ENext::kBlocks:
                break;
            }
            for (int b = 0; b < 3; ++b)
                ardour.block();
            ardour.save();
            // Ardour sets its single precision copies of the program's values once it has them.
            for (uint32_t id = 0; id < count; ++id)
                EXPECT_NEAR(w->extParamList->getParams()[int32_t(id)]->getNormValue(), expected[id], kSinglePrecision)
                    << "the value of parameter " << id << " that plays and is saved";
            for (uint32_t id = 0; id < count; ++id)
                ardour.read(id);
            for (uint32_t id = 0; id < count; ++id)
                EXPECT_EQ(ardour.read(id), float(expected[id])) << "Ardour's control " << id << " at its second read";
            ardour.block();
        }
}

// A host that picks a program and sets values of its own right after, before it reads anything
// (as the headless host's program and parameters on its command line, or a host restoring its
// project's values), gets the values it sets, those equal to what stood before the pick too;
// the points it sends with the pick's block carry the same values.
TEST_F(WrapperHostCallsTest, ValuesAHostSetsRightAfterItsPickStand)
{
    ASSERT_GT(programs, 2);
    const double before = w->getParamNormalized(kTrim);
    struct Case {
        const char* what;
        double trim;
    };
    const Case cases[] = {{"the value before the pick", before}, {"another value", before < 0.5 ? 0.75 : 0.25}};
    int program = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CParameterChanges changes(4, 4);
        changes.addPoint(kProgram, 0, programValue(program));
        ASSERT_EQ(w->setParamNormalized(kProgram, programValue(program)), kResultTrue);
        ASSERT_NE(w->extParamList->getParams()[int32_t(kTrim)]->getNormValue(), c.trim) << "the program keeps Trim";
        changes.addPoint(kTrim, 0, c.trim);
        w->setParamNormalized(kTrim, c.trim);
        std::vector<float> samples[4];
        for (auto& channel : samples)
            channel.assign(size_t(kFrames), 0.25f);
        float* in[2] = {samples[0].data(), samples[1].data()};
        float* out[2] = {samples[2].data(), samples[3].data()};
        test::COneBusBlock hostBlock(in, out, 2, kFrames, kRealtime, &changes);
        std::thread audio([&] { EXPECT_EQ(w->process(hostBlock.data), kResultOk); });
        audio.join();
        EXPECT_DOUBLE_EQ(trim->getNormValue(), c.trim) << "the value that plays";
        EXPECT_DOUBLE_EQ(w->getParamNormalized(kTrim), c.trim) << "the controller's value";
        // Back to the value before for the next case, and another program.
        w->setParamNormalized(kTrim, before);
        ++program;
    }
}

// What the host changes itself (a state, a program) reaches the controller's values silently
// and is told with one restart; what starts in the plug-in is an edit inside a gesture.
TEST_F(WrapperHostCallsTest, HostChangesAreNotToldAsEditsAndPluginChangesAreGestures)
{
    ASSERT_GT(programs, 3);
    const std::vector<uint8_t> state = saveState();
    const double before = w->getParamNormalized(kTrim);
    const double changed = before < 0.5 ? 0.875 : 0.125;
    ASSERT_EQ(w->setParamNormalized(kTrim, changed), kResultTrue);
    host.takeCalls();

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case hostChanges[] = {
        {"state", [&] { EXPECT_EQ(loadState(state), kResultOk); }},
        {"program", [&] { EXPECT_EQ(w->setParamNormalized(kProgram, programValue(2)), kResultTrue); }},
        {"program back", [&] { EXPECT_EQ(w->setParamNormalized(kProgram, programValue(0)), kResultTrue); }},
    };
    for (const Case& c : hostChanges) {
        SCOPED_TRACE(c.what);
        c.change();
        // The host's next main-thread calls let the notifications out.
        w->getLatencySamples();
        w->getLatencySamples();
        const std::vector<Call> calls = host.takeCalls();
        EXPECT_EQ(countOf(calls, Kind::PerformEdit), 0u);
        EXPECT_EQ(countOf(calls, Kind::BeginEdit), 0u);
        EXPECT_EQ(countOf(calls, Kind::EndEdit), 0u);
        ASSERT_EQ(countOf(calls, Kind::RestartComponent), 1u);
        for (const Call& call : calls) {
            if (call.kind == Kind::RestartComponent) {
                EXPECT_EQ(call.id & kParamValuesChanged, kParamValuesChanged);
            }
        }
        // The controller reports what the plug-in holds.
        for (uint32_t i = 0; i < uint32_t(w->extParamList->getCount()); ++i)
            EXPECT_EQ(w->getParamNormalized(ParamID(i)), w->extParamList->getParams()[int32_t(i)]->getNormValue()) << i;
    }
    EXPECT_EQ(w->getParamNormalized(kTrim), before);

    // A plug-in change without an editor's gesture gets one of its own.
    trim->getParam()->setValue(trim->getGroup(), this, nullptr, 2.0);
    std::vector<Call> calls = host.takeCalls();
    EXPECT_TRUE(editsBracketed(calls));
    EXPECT_EQ(countOf(calls, Kind::PerformEdit), 1u);

    // So does every value a program change made in the plug-in brings, and the program itself.
    w->paramRegistry->setCurrentProgram(3, this);
    w->getLatencySamples();
    calls = host.takeCalls();
    EXPECT_TRUE(editsBracketed(calls));
    EXPECT_GE(countOf(calls, Kind::PerformEdit), 1u);
    EXPECT_EQ(countOf(calls, Kind::ProgramListChange), 1u);
    EXPECT_EQ(countOf(calls, Kind::RestartComponent), 0u);
}

// A host that holds a lock of its own while it loads a state, chooses a program or sets or
// reads a value, and takes that lock again in every call the plug-in makes into it (as Ardour
// does when it loads a preset file), called back inside none of them: such a call would wait for
// the host's own thread. The host also reads the program back while it answers a list change,
// under its lock. What the host's call raised reaches it at its next main-thread call that is
// none of these (the latency query here): the restart after its own changes, and the list change
// with the program that plays after one the plug-in made.
TEST_F(WrapperHostCallsTest, AHostThatHoldsItsLockWhileItCallsInIsNotCalledBackInside)
{
    ASSERT_GT(programs, 4);
    ASSERT_EQ(w->setParamNormalized(kProgram, programValue(3)), kResultTrue);
    const std::vector<uint8_t> stateOfProgram3 = saveState();
    ASSERT_EQ(w->setParamNormalized(kProgram, programValue(1)), kResultTrue);
    w->getLatencySamples();
    host.takeCalls();

    CHostLock lock;
    std::vector<int32_t> programsRead;
    // Under the lock, as the host's own code would be.
    auto locked = [&](const std::function<void()>& call) { lock.run(call); };
    std::vector<std::string>& calledBackInside = lock.calledBackInside;
    host.setCallHook([&](const Call& c) {
        lock.note(c);
        if (c.kind == Kind::ProgramListChange)
            locked([&] { programsRead.push_back(int32_t(std::lround(w->getParamNormalized(kProgram) * (programs - 1)))); });
    });

    struct Case {
        const char* what;
        int32_t before;             // a program the plug-in chooses first, or -1
        std::function<void()> call; // made under the host's lock
        int32_t program;            // the program that plays afterwards
        bool listChange;            // whether the host hears of the program list
        bool restart;               // and is asked to read the values again
    };
    const Case cases[] = {
        {"a state with program 3 loaded", 0, [&] { EXPECT_EQ(loadState(stateOfProgram3), kResultOk); }, 3, false, true},
        {"a value set", -1, [&] { EXPECT_EQ(w->setParamNormalized(kTrim, 0.25), kResultTrue); }, 3, false, false},
        {"program 4 chosen", -1, [&] { EXPECT_EQ(w->setParamNormalized(kProgram, programValue(4)), kResultTrue); }, 4,
         false, true},
        {"program 2 chosen in the plug-in on another thread, made in the host's call", -1,
         [&] { std::thread([&] { w->paramRegistry->setCurrentProgram(2, this); }).join(); }, 2, true, false},
        {"the state again, after program 0 chosen in the plug-in", 0,
         [&] { EXPECT_EQ(loadState(stateOfProgram3), kResultOk); }, 3, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before >= 0) {
            w->paramRegistry->setCurrentProgram(c.before, this);
            w->getLatencySamples();
        }
        programsRead.clear();
        host.takeCalls();
        host.takeRestartFlags();
        locked([&] {
            c.call();
            w->getParamNormalized(kTrim);
        });
        EXPECT_TRUE(calledBackInside.empty()) << "called back under the host's lock: " << calledBackInside.front();
        calledBackInside.clear();
        w->getLatencySamples();
        const std::vector<Call> calls = host.takeCalls();
        EXPECT_TRUE(calledBackInside.empty()) << "called back under the host's lock: " << calledBackInside.front();
        calledBackInside.clear();
        EXPECT_EQ(w->paramRegistry->getCurrentProgram(), c.program);
        EXPECT_EQ(countOf(calls, Kind::ProgramListChange), c.listChange ? 1u : 0u);
        if (c.listChange) {
            ASSERT_FALSE(programsRead.empty());
            EXPECT_EQ(programsRead.back(), c.program) << "the program the host read back";
        }
        if (c.restart) {
            EXPECT_EQ(host.takeRestartFlags() & kParamValuesChanged, kParamValuesChanged);
        }
    }
    host.setCallHook(nullptr);
}

// The same host, which turns no run loop (the editor never opened) and, after it chose a program
// under its lock, makes no set-up call: its next call of any kind on its main thread, outside the
// lock (a value it converts to show it, a text, its parameter or program list), brings the
// restart, so that it reads the program's values from then on. After a state it reads the values
// back under its lock, setting and converting each it finds changed (as Ardour loads a preset
// file): nothing is called back there, whatever was chosen before, and the restart waits for its
// next set-up or latency call.
TEST_F(WrapperHostCallsTest, AProgramTheHostChoseIsToldAtItsNextCallOfAnyKind)
{
    ASSERT_GT(programs, 3);
    ASSERT_EQ(w->setParamNormalized(kProgram, programValue(1)), kResultTrue);
    const std::vector<uint8_t> stateOfProgram1 = saveState();

    CHostLock lock;
    host.setCallHook([&](const Call& c) { lock.note(c); });
    auto chooseProgram = [&](int32_t index) {
        EXPECT_EQ(w->setParamNormalized(kProgram, programValue(index)), kResultTrue);
    };
    // Ardour's preset file: the state, then each value read back, and the one found changed set
    // and converted.
    auto loadAndReadBack = [&] {
        EXPECT_EQ(loadState(stateOfProgram1), kResultOk);
        const double trimValue = w->getParamNormalized(kTrim);
        EXPECT_EQ(w->setParamNormalized(kTrim, trimValue), kResultTrue);
        w->normalizedParamToPlain(kTrim, trimValue);
        w->getParamNormalized(kOutGain);
    };
    String128 text;
    ParameterInfo info;
    struct Case {
        const char* what;
        std::function<void()> underLock;
        std::function<void()> next; // the host's next call, outside its lock
        bool toldThere;             // the restart comes with it, or with the latency query after it
    };
    const Case cases[] = {
        {"a program chosen, then a value converted", [&] { chooseProgram(3); },
         [&] { w->normalizedParamToPlain(kTrim, 0.5); }, true},
        {"a program chosen, then a value's text", [&] { chooseProgram(2); },
         [&] { w->getParamStringByValue(kTrim, 0.5, text); }, true},
        {"a program chosen, then the parameter list", [&] { chooseProgram(3); },
         [&] { w->getParameterInfo(0, info); }, true},
        {"a program chosen, then the program list", [&] { chooseProgram(2); },
         [&] { w->getProgramName(kProgram, 0, text); }, true},
        {"a state loaded and read back", loadAndReadBack, [&] { w->normalizedParamToPlain(kTrim, 0.5); }, false},
        {"a program chosen, then a state loaded and read back",
         [&] {
             chooseProgram(3);
             loadAndReadBack();
         },
         [&] { w->normalizedParamToPlain(kTrim, 0.5); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chooseProgram(0);
        w->getLatencySamples();
        host.takeCalls();
        host.takeRestartFlags();
        lock.run(c.underLock);
        EXPECT_TRUE(lock.calledBackInside.empty()) << "called back under the host's lock: " << lock.calledBackInside.front();
        lock.calledBackInside.clear();
        c.next();
        const int32 toldAtNext = host.takeRestartFlags();
        w->getLatencySamples();
        const int32 toldAtLatency = host.takeRestartFlags();
        EXPECT_EQ(toldAtNext & kParamValuesChanged, c.toldThere ? kParamValuesChanged : 0);
        EXPECT_EQ(toldAtLatency & kParamValuesChanged, c.toldThere ? 0 : kParamValuesChanged);
        // Nothing the host made itself comes back as the user's edit.
        const std::vector<Call> calls = host.takeCalls();
        EXPECT_EQ(countOf(calls, Kind::PerformEdit), 0u);
    }
    host.setCallHook(nullptr);
}

// A host that makes the instance and loads its state on a loader thread, then drives it from
// its own main thread: the restart the state raised reaches the host from the main thread, at
// its first calls there, and nothing stays held (with the loader thread, nothing is lost).
TEST_F(WrapperHostCallsTest, AStateLoadedOnALoaderThreadIsToldFromTheThreadThatDrivesIt)
{
    const std::vector<uint8_t> state = saveState();
    CHostApplication other;
    CAudioWrapperVST3* made = nullptr;
    {
        test::CWorkerThread loader;
        loader.run([&] {
            made = makeInstance(other);
            EXPECT_EQ(loadInto(made, state), kResultOk);
        });
    }
    ASSERT_NE(made, nullptr);
    other.takeCalls();
    other.takeRestartFlags();
    startInstance(made);
    made->getLatencySamples();
    const std::vector<Call> calls = other.takeCalls();
    EXPECT_EQ(other.takeRestartFlags() & kParamValuesChanged, kParamValuesChanged);
    for (const Call& call : calls)
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << "call kind " << int(call.kind);
    EXPECT_EQ(CMainLoop::getHeldCallCount(made->mainLoopOwner()), 0);
    endInstance(made);
}

// A host that sets the instance up on an engine thread (initialize, set-up, activation), which
// then runs the blocks or ends with another thread running them, and loads a state or picks a
// program on its main thread: the host hears the new values at its next main-thread call, from
// that thread, as when its main thread had set the instance up; and so at each load after.
TEST_F(WrapperHostCallsTest, AStateOrProgramTheHostLoadsIsToldWhereverTheInstanceWasSetUp)
{
    CMainLoop* loop = CMainLoop::getMain();
    uint64_t nowNs = 0;
    loop->setClock([&nowNs] { return nowNs; });
    const std::vector<uint8_t> state = saveState();
    enum class SetUp { onMainThread, onEngineThatProcesses, onEngineThatEnds };
    struct Case {
        const char* what;
        SetUp setUp;
    };
    // The host's main-thread calls after a load, 20 ms apart: the index of the first that told
    // the host (restart with new values), -1 for none of the five.
    auto toldAt = [&](CAudioWrapperVST3* made, CHostApplication& onHost) {
        const std::function<void()> calls[] = {
            [&] { made->getLatencySamples(); },          [&] { made->getParameterCount(); },
            [&] { made->normalizedParamToPlain(kTrim, 0.5); }, [&] { made->getTailSamples(); },
            [&] { made->getUnitCount(); },
        };
        for (int i = 0; i < 5; ++i) {
            nowNs += 20000000;
            calls[i]();
            if (onHost.takeRestartFlags() & kParamValuesChanged)
                return i;
        }
        return -1;
    };
    for (const Case c : {Case{"set up on the main thread", SetUp::onMainThread},
                         Case{"set up on an engine thread that then processes", SetUp::onEngineThatProcesses},
                         Case{"set up on an engine thread that then ends", SetUp::onEngineThatEnds}}) {
        SCOPED_TRACE(c.what);
        CHostApplication other;
        CAudioWrapperVST3* made = nullptr;
        auto setUp = [&] {
            made = makeInstance(other);
            EXPECT_EQ(made->setupProcessing(setup), kResultOk);
            EXPECT_EQ(made->setActive(true), kResultOk);
            EXPECT_EQ(made->setProcessing(true), kResultOk);
        };
        if (c.setUp == SetUp::onMainThread) {
            setUp();
            processOnAudioThread({}, kFrames, made);
        } else {
            test::CWorkerThread engine;
            engine.run(setUp);
            if (c.setUp == SetUp::onEngineThatProcesses)
                for (int b = 0; b < 4; ++b)
                    engine.run([&] { processHere({}, kFrames, made); });
        }
        if (c.setUp == SetUp::onEngineThatEnds)
            processOnAudioThread({}, kFrames, made);
        ASSERT_NE(made, nullptr);
        other.takeCalls();
        other.takeRestartFlags();

        EXPECT_EQ(loadInto(made, state), kResultOk);
        EXPECT_EQ(toldAt(made, other), 0) << "a state";
        for (const int32_t program : {3, 1}) {
            EXPECT_EQ(made->setParamNormalized(kProgram, made->getProgramParameter()->toNormalized(program)),
                      kResultTrue);
            EXPECT_EQ(toldAt(made, other), 0) << "program " << program;
        }
        EXPECT_EQ(loadInto(made, state), kResultOk);
        EXPECT_EQ(toldAt(made, other), 0) << "a state again";
        for (const Call& call : other.takeCalls())
            EXPECT_EQ(call.thread, std::this_thread::get_id()) << "call kind " << int(call.kind);
        endInstance(made);
    }
    loop->setClock({});
}

// An instance set up on a host's engine thread that then ends: the main thread is lost, and the
// next thread that makes a state or value call takes it, but never the host's audio thread, which
// reads a value and the latency between its blocks (as hosts convert values there). A program the
// plug-in chose meanwhile (its editor's) is told to the host from its main thread once that thread
// calls, never from the audio thread.
TEST_F(WrapperHostCallsTest, TheAudioThreadNeverTakesALostMainThread)
{
    CHostApplication other;
    CAudioWrapperVST3* made = nullptr;
    {
        test::CWorkerThread engine;
        engine.run([&] {
            made = makeInstance(other);
            startInstance(made);
        });
    }
    ASSERT_NE(made, nullptr);
    test::CWorkerThread audio;
    audio.run([&] { processHere({}, kFrames, made); });
    other.takeCalls();
    made->paramRegistry->setCurrentProgram(3, this);
    for (int b = 0; b < 4; ++b)
        audio.run([&] {
            processHere({}, kFrames, made);
            made->getParamNormalized(kTrim);
            made->getLatencySamples();
        });
    for (const Call& call : other.takeCalls())
        ADD_FAILURE() << "call kind " << int(call.kind) << " from the audio thread";
    made->getParamNormalized(kTrim);
    made->getLatencySamples();
    const std::vector<Call> calls = other.takeCalls();
    EXPECT_GE(countOf(calls, Kind::PerformEdit), 1u);
    EXPECT_EQ(countOf(calls, Kind::ProgramListChange), 1u);
    for (const Call& call : calls)
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << "call kind " << int(call.kind);
    audio.run([&] { endInstance(made); });
}

// The main thread moves only between the entries of threads, as the host's loop moves it: while
// another thread's entry lasts (an editor painting on the thread that serves the host's loop), a
// state the host loads and the calls after it on its main thread neither take a lost main thread
// nor wait for that entry; the host hears of its state at its first call once the entry ended.
TEST_F(WrapperHostCallsTest, ALostMainThreadIsTakenOnlyBetweenOtherThreadsEntries)
{
    const std::vector<uint8_t> state = saveState();
    CHostApplication other;
    CAudioWrapperVST3* made = nullptr;
    test::CWorkerThread engine;
    engine.run([&] {
        made = makeInstance(other);
        startInstance(made);
        // The engine thread runs the blocks from now on: the host makes its other calls elsewhere.
        processHere({}, kFrames, made);
    });
    ASSERT_NE(made, nullptr);
    other.takeCalls();
    other.takeRestartFlags();

    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, done = false;
    std::thread painter([&] {
        const CMainLoop::CHostEntry paint;
        std::unique_lock<std::mutex> guard(lock);
        entered = true;
        changed.notify_all();
        // A generous limit: a call that waited for this entry is let go, and counted.
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return entered; });
    }
    const uint64_t waitsBefore = CMainLoop::CHostEntry::getWaitCount();
    EXPECT_EQ(loadInto(made, state), kResultOk);
    made->getParamNormalized(kTrim);
    made->getLatencySamples();
    EXPECT_EQ(CMainLoop::CHostEntry::getWaitCount(), waitsBefore) << "a call waited for the paint";
    EXPECT_EQ(other.takeRestartFlags(), 0) << "told inside another thread's entry";
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    changed.notify_all();
    painter.join();

    made->getParamNormalized(kTrim);
    made->getLatencySamples();
    EXPECT_EQ(other.takeRestartFlags() & kParamValuesChanged, kParamValuesChanged);
    for (const Call& call : other.takeCalls())
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << "call kind " << int(call.kind);
    engine.run([&] { endInstance(made); });
}

// A host that forks while the plug-in's thread makes the memory of a state the host loaded, which
// it does under the instance's lock, and whose child ends with exit, where the host's static
// object switches the instance off, terminates and releases it: the fork returns while that work
// goes on, and the child ends, leaving its copy of the parent's instance as it is. (Taking the
// instance's lock there waited for ever for the thread the child does not have; the fork itself
// waited for the work.) The parent's instance plays on.
TEST_F(WrapperHostCallsTest, AForkedChildLeavesItsParentsInstanceAsItIs)
{
    // As the module's start-up does.
    CProcess::watchForks();
    preparationHeld.reset();
    // Set while the plug-in's thread is in the work.
    static std::atomic<bool> making{false}, letGo{false};
    making.store(false);
    letGo.store(false);
    processOnAudioThread({});
    const std::vector<uint8_t> state = saveState();
    ASSERT_EQ(w->setParamNormalized(kTrim, 0.9), kResultTrue);
    // Held in the work until the test lets it go, or a generous limit passed.
    CAudioWrapper::setTransitionStockHook([](CAudioWrapper*) {
        making.store(true);
        test::eventually([] { return letGo.load(); });
        making.store(false);
    });
    ASSERT_EQ(loadState(state), kResultOk);
    ASSERT_TRUE(test::eventually([] { return making.load(); }));
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        w->setProcessing(false);
        w->setActive(false);
        w->terminate();
        w->release();
        _exit(0);
    }
    const bool returnedWhileMaking = making.load();
    ASSERT_GT(child, 0);
    int status = 0;
    const bool ended = test::eventually([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    letGo.store(true);
    EXPECT_TRUE(returnedWhileMaking) << "the fork waited for the plug-in's thread";
    EXPECT_TRUE(ended) << "the child hung in its release of the instance";
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(test::eventually([&] { return !w->holdsBlockChanges(); }));
    CAudioWrapper::setTransitionStockHook(nullptr);
    EXPECT_GT(processOnAudioThread({}), 0.0);
}

// The calls an instance holds back belong to it: terminate drops them, whichever thread raised
// them and whichever thread ends the instance, and no later turn of any thread lets them out (a
// host that frees its handler with the plug-in would be called into freed memory).
TEST_F(WrapperHostCallsTest, TerminateDropsTheCallsTheInstanceHoldsFromEveryThread)
{
    const std::vector<uint8_t> state = saveState();
    struct Case {
        const char* what;
        bool madeOnLoader; // else made and driven on the main thread, ended on the loader
    };
    for (const Case c : {Case{"made and loaded on a loader thread, ended on the main thread", true},
                         Case{"made and loaded on the main thread, ended on a loader thread", false}}) {
        SCOPED_TRACE(c.what);
        CHostApplication other;
        test::CWorkerThread loader;
        CAudioWrapperVST3* made = nullptr;
        // A state loaded under the host's lock, as Ardour loads one: what it raises is held.
        auto makeAndLoad = [&] {
            made = makeInstance(other);
            const CMainLoop::CHoldHostCalls hostLocked;
            EXPECT_EQ(loadInto(made, state), kResultOk);
        };
        if (c.madeOnLoader)
            loader.run(makeAndLoad);
        else
            makeAndLoad();
        ASSERT_NE(made, nullptr);
        EXPECT_GT(CMainLoop::getHeldCallCount(made->mainLoopOwner()), 0) << "the state's restart waits";
        other.takeCalls();

        auto terminate = [&] {
            EXPECT_EQ(made->terminate(), kResultOk);
            EXPECT_TRUE(other.takeCalls().empty()) << "called inside terminate";
        };
        if (c.madeOnLoader)
            terminate();
        else
            loader.run(terminate);
        // Turns of both threads: an entry of the library's on each, the main loop, the other
        // instance's calls.
        auto turn = [&] {
            { const CMainLoop::CHostEntry entry; }
            CMainLoop::releaseHeldCalls();
        };
        loader.run(turn);
        turn();
        CMainLoop::getMain()->pump();
        w->getLatencySamples();
        EXPECT_TRUE(other.takeCalls().empty()) << "the host was called after terminate";
        EXPECT_EQ(CMainLoop::getHeldCallCount(made->mainLoopOwner()), 0);
        if (c.madeOnLoader)
            made->release();
        else
            loader.run([&] { made->release(); });
    }
}

// An input stream whose first read waits until the test lets it go: a state load held in the
// middle.
class CPausedStream : public MemoryStream {
public:
    explicit CPausedStream(std::vector<uint8_t>& bytes) : MemoryStream(bytes.data(), TSize(bytes.size())) {}
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        {
            std::unique_lock<std::mutex> guard(mutex);
            reading = true;
            changed.notify_all();
            changed.wait(guard, [this] { return letGoOf; });
        }
        return MemoryStream::read(buffer, numBytes, numBytesRead);
    }
    void waitUntilReading()
    {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [this] { return reading; });
    }
    void letGo()
    {
        std::lock_guard<std::mutex> guard(mutex);
        letGoOf = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false;
    bool letGoOf = false;
};

// An instance with two pauses for a state load in progress, each run on the loading thread: where
// a change is noted (a value written and its notification made, the writes not yet handed to the
// audio copy), and where the load is counted for the blocks (the writes handed over, the load
// not yet ended).
class CNotingWrapper : public CAudioWrapperVST3 {
public:
    bool isHostChange() const noexcept override
    {
        if (onNoted)
            onNoted();
        return CAudioWrapperVST3::isHostChange();
    }
    void noteLoadQueued() noexcept override
    {
        if (onQueued)
            onQueued();
        CAudioWrapperVST3::noteLoadQueued();
    }
    std::function<void()> onNoted;
    std::function<void()> onQueued;
};

// The host's point of a parameter that comes while a state it loads is written: the state's
// value stands on both sides and the point is dropped; the host then hears the value that
// stands, which is its own state's, never as the user's edit, whichever thread loads it and
// whichever applies the point. The block plays the point where the load has written the band
// count and not yet queued it for the audio copy (the point then counts as older than the
// state's write), and the plug-in's preparation thread applies the point once the load has
// queued its writes, before the load ends.
TEST_F(WrapperHostCallsTest, APointDroppedForAStateLoadedMeanwhileIsNoEdit)
{
    // Only the pass the test makes serves the instance.
    const CPreparationThread::CPause pause;
    for (const bool onLoaderThread : {true, false}) {
        SCOPED_TRACE(onLoaderThread ? "loaded on a loader thread" : "loaded on the main thread");
        CHostApplication other;
        auto* made = new CNotingWrapper;
        ASSERT_EQ(made->initialize(static_cast<IHostApplication*>(&other)), kResultOk);
        ASSERT_EQ(made->setComponentHandler(&other), kResultTrue);
        startInstance(made);
        int32_t bandsIndex = -1;
        for (int32_t i = 0; i < made->extParamList->getCount(); ++i)
            if (test::utf8(made->extParamList->getParams()[i]->getExtName()) == "Bands")
                bandsIndex = i;
        ASSERT_GE(bandsIndex, 0);
        const ParamID bands = ParamID(bandsIndex);
        const CAudioExtParam* bandsParam = made->extParamList->getParams()[bandsIndex];
        // The state's count, the one before it, and the point's: three steps of the 27.
        const double stateValue = 10.0 / 27.0, before = 3.0 / 27.0, point = 20.0 / 27.0;
        ASSERT_EQ(made->setParamNormalized(bands, stateValue), kResultTrue);
        MemoryStream saved;
        ASSERT_EQ(made->getState(&saved), kResultOk);
        std::vector<uint8_t> state(saved.getData(), saved.getData() + saved.getSize());
        ASSERT_EQ(made->setParamNormalized(bands, before), kResultTrue);
        made->getLatencySamples();
        other.takeCalls();

        std::thread::id loader;
        bool played = false;
        bool prepared = false;
        made->onNoted = [&] {
            if (played || std::this_thread::get_id() != loader || bandsParam->getNormValue() != stateValue)
                return;
            played = true;
            processOnAudioThread({{0, point}}, kFrames, made, bands);
        };
        made->onQueued = [&] {
            if (!played || prepared || std::this_thread::get_id() != loader)
                return;
            prepared = true;
            std::thread([&] { made->prepare(); }).join();
        };
        auto load = [&] {
            loader = std::this_thread::get_id();
            EXPECT_EQ(loadInto(made, state), kResultOk);
        };
        if (onLoaderThread)
            std::thread(load).join();
        else
            load();
        made->onNoted = nullptr;
        made->onQueued = nullptr;
        EXPECT_TRUE(played) << "the load never paused where it had written the band count";
        EXPECT_TRUE(prepared) << "the load never handed its writes to the blocks";
        // The main thread's next calls tell the host what the load and the point left.
        made->getLatencySamples();
        made->getLatencySamples();
        EXPECT_DOUBLE_EQ(made->getParamNormalized(bands), stateValue);
        const std::vector<Call> calls = other.takeCalls();
        EXPECT_EQ(countOf(calls, Kind::BeginEdit) + countOf(calls, Kind::PerformEdit) + countOf(calls, Kind::EndEdit),
                  0u);
        endInstance(made);
    }
}

// A state loaded on a loader thread while the main thread switches the program: each holds the
// blocks' changes for as long as it lasts, whichever ends first, and once both ended the blocks
// take changes again: an output gain the host sets is heard.
TEST_F(WrapperHostCallsTest, AStateLoadAndAProgramSwitchHoldTheBlocksEachForItsOwnLength)
{
    ASSERT_EQ(test::utf8(w->extParamList->getParams()[int32_t(kOutGain)]->getExtName()), "OutGain");
    std::vector<uint8_t> state = saveState();
    sineInput = true;
    // The output of the last of several blocks, with the main thread's calls between them.
    auto level = [&] {
        double peak = 0.0;
        for (int b = 0; b < 12; ++b) {
            peak = processOnAudioThread({}, 512);
            w->getLatencySamples();
        }
        return peak;
    };
    struct Case {
        const char* what;
        bool loadEndsFirst;
    };
    for (const Case c : {Case{"the load ends inside the switch", true}, Case{"the switch ends inside the load", false}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(w->setParamNormalized(kOutGain, 0.25), kResultTrue);
        const double atLowGain = level();
        ASSERT_EQ(w->setParamNormalized(kOutGain, 0.5), kResultTrue);
        const double before = level();
        ASSERT_GT(before, 0.01);
        ASSERT_GT(20.0 * std::log10(before / atLowGain), 3.0) << "the two gains sound alike";
        CPausedStream stream(state);
        std::thread loader([&] { EXPECT_EQ(w->setState(&stream), kResultOk); });
        stream.waitUntilReading();
        w->beforeProgramSwitch(this);
        if (c.loadEndsFirst) {
            stream.letGo();
            loader.join();
            w->afterProgramSwitch(this);
        } else {
            w->afterProgramSwitch(this);
            stream.letGo();
            loader.join();
        }
        // The host then sets the output gain low again: it is heard.
        ASSERT_EQ(w->setParamNormalized(kOutGain, 0.25), kResultTrue);
        EXPECT_NEAR(20.0 * std::log10(level() / atLowGain), 0.0, 0.5) << "the blocks still hold the changes back";
    }
}

// A host that initialises the instance on its main thread and whose first call after that comes
// from a worker thread that then ends: the worker does not stay the instance's main thread. The
// host hears as much from the instance as when its main thread made that call: the edits and the
// program list of a program chosen in the plug-in, the restart of its own program change, all
// from its main thread.
TEST_F(WrapperHostCallsTest, AWorkersFirstCallDoesNotTakeTheMainThreadForGood)
{
    CMainLoop* loop = CMainLoop::getMain();
    uint64_t nowNs = 0;
    loop->setClock([&nowNs] { return nowNs; });
    // 400 ms of the main loop's turns on the main thread.
    auto turns = [&] {
        for (int i = 0; i < 40; ++i) {
            nowNs += 10000000;
            loop->pump();
        }
    };
    auto run = [&](bool firstCallOnWorker) {
        CHostApplication other;
        CAudioWrapperVST3* made = makeInstance(other);
        auto firstCall = [&] {
            SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
            EXPECT_EQ(made->setBusArrangements(&in, 1, &out, 1), kResultOk);
        };
        if (firstCallOnWorker)
            std::thread(firstCall).join();
        else
            firstCall();
        EXPECT_EQ(made->setupProcessing(setup), kResultOk);
        EXPECT_EQ(made->setActive(true), kResultOk);
        EXPECT_EQ(made->setProcessing(true), kResultOk);
        for (int b = 0; b < 8; ++b)
            processOnAudioThread({{0, 0.125 * b}}, kFrames, made);
        turns();
        made->paramRegistry->setCurrentProgram(3, this);
        turns();
        EXPECT_EQ(made->setParamNormalized(kProgram, made->getProgramParameter()->toNormalized(2)), kResultTrue);
        made->getLatencySamples();
        turns();
        std::vector<Call> calls = other.takeCalls();
        endInstance(made);
        return calls;
    };
    const std::vector<Call> reference = run(false);
    const std::vector<Call> calls = run(true);
    loop->setClock({});
    ASSERT_GE(countOf(reference, Kind::PerformEdit), 1u);
    for (Kind kind : {Kind::PerformEdit, Kind::ProgramListChange, Kind::RestartComponent})
        EXPECT_EQ(countOf(calls, kind), countOf(reference, kind)) << "call kind " << int(kind);
    for (const Call& call : calls)
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << "call kind " << int(call.kind);
}

// The controller is the component: a host that hands the controller the component's state (as
// hosts with a separate controller do after every load) hears it taken, and the controller's
// values stay the plug-in's; no state, or no initialised instance, is refused.
TEST_F(WrapperHostCallsTest, TheControllerTakesTheComponentsState)
{
    std::vector<uint8_t> state = saveState();
    ASSERT_EQ(w->setParamNormalized(kTrim, 0.125), kResultTrue);
    MemoryStream stream(state.data(), TSize(state.size()));
    EXPECT_EQ(w->setComponentState(&stream), kResultOk);
    for (uint32_t i = 0; i < uint32_t(w->extParamList->getCount()); ++i)
        EXPECT_EQ(w->getParamNormalized(ParamID(i)), w->extParamList->getParams()[int32_t(i)]->getNormValue()) << i;
    EXPECT_EQ(w->getParamNormalized(kTrim), 0.125);
    EXPECT_EQ(w->setComponentState(nullptr), kResultFalse);
    ASSERT_EQ(w->setProcessing(false), kResultOk);
    ASSERT_EQ(w->terminate(), kResultOk);
    EXPECT_EQ(w->setComponentState(&stream), kResultFalse);
    ASSERT_EQ(w->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
    EXPECT_EQ(w->setComponentState(&stream), kResultOk);
}

// While the blocks play, a value the host tells the controller takes the road of the host's
// points: the next block takes it as a point at its first frame, and a point of its own there
// stands instead (the host's word on when). Until a block takes it, the controller reads it, a
// state saved or processing stopped writes it as the host's value, and a state loaded or a
// change made in the plug-in stands instead of it.
TEST_F(WrapperHostCallsTest, AValueToldWhileTheBlocksPlayIsKeptUntilABlockTakesIt)
{
    CAudioParam* param = trim->getParam();
    auto valueOf = [&](const CAudioParamStorage& storage) {
        return CAudioParam::readValue(storage, trim->getGroup(), trim->getElementIndex(), 0);
    };
    // Trim's values at three normalised values, written before anything was heard; the state at
    // the last.
    std::map<double, double> plain;
    for (const double norm : {0.5, 0.75, 0.25}) {
        ASSERT_EQ(w->setParamNormalized(kTrim, norm), kResultTrue);
        plain[norm] = valueOf(param->getValues());
    }
    const std::vector<uint8_t> quarter = saveState();
    // Blocks with the main thread's turns between them, the first with the given points.
    auto play = [&](const std::vector<std::pair<int32, double>>& firstPoints) {
        for (int b = 0; b < 8; ++b) {
            processOnAudioThread(b == 0 ? firstPoints : std::vector<std::pair<int32, double>>{});
            w->getLatencySamples();
        }
    };
    struct CCase {
        const char* between;
        std::function<void()> step;
        // The value that stands: the told one, or the loaded state's.
        double kept;
    };
    const CCase cases[] = {
        {"nothing", [] {}, 0.75},
        {"a state saved", [&] {
             saveState();
             EXPECT_EQ(valueOf(param->getValues()), plain[0.75]) << "the state holds the host's value";
         }, 0.75},
        {"processing off and on", [&] {
             ASSERT_EQ(w->setProcessing(false), kResultOk);
             EXPECT_EQ(valueOf(param->getValues()), plain[0.75]) << "the stop writes the host's value";
             ASSERT_EQ(w->setProcessing(true), kResultOk);
         }, 0.75},
        {"a state loaded", [&] { EXPECT_EQ(loadState(quarter), kResultOk); }, 0.25},
        // The editor's write, as its message sets the parameter.
        {"a change in the plug-in", [&] { param->setValue(trim->getGroup(), this, nullptr, plain[0.5]); }, 0.5},
    };
    for (const CCase& c : cases)
        for (const bool blockPoint : {false, true}) {
            // A point of the block after a state's load comes before the load is heard.
            if (blockPoint && c.kept != 0.75)
                continue;
            SCOPED_TRACE(std::string(c.between) + (blockPoint ? ", the block brings a point" : ""));
            ASSERT_EQ(w->setParamNormalized(kTrim, 0.25), kResultTrue);
            play({});
            ASSERT_EQ(valueOf(param->getAudioValues()), plain[0.25]);
            ASSERT_EQ(w->setParamNormalized(kTrim, 0.75), kResultTrue);
            EXPECT_EQ(w->getParamNormalized(kTrim), 0.75);
            c.step();
            const double played = blockPoint ? 0.5 : c.kept;
            play(blockPoint ? std::vector<std::pair<int32, double>>{{10, 0.5}} : std::vector<std::pair<int32, double>>{});
            EXPECT_EQ(valueOf(param->getAudioValues()), plain[played]);
            EXPECT_EQ(valueOf(param->getValues()), plain[played]);
            EXPECT_EQ(w->getParamNormalized(kTrim), played);
        }
}

// The same instance with a host that offers its run loop, on the run loop's clock: set up and
// even processing, but not activated.
class WrapperIdleTest : public WrapperHostCallsTest {
protected:
    void SetUp() override
    {
        loop = CMainLoop::getMain();
        ASSERT_NE(loop, nullptr);
        loop->setClock([this] { return runLoop.getNowNs(); });
        host.offerRunLoop(&runLoop);
        WrapperHostCallsTest::SetUp();
    }

    void TearDown() override
    {
        if (w != nullptr)
            w->setActive(false);
        WrapperHostCallsTest::TearDown();
        host.offerRunLoop(nullptr);
        loop->setClock({});
        EXPECT_EQ(runLoop.refs, 0u) << "the instance gave the host's loop back";
    }

    static constexpr uint64_t kHandOverMs = CMainLoop::kHandOverIntervalNs / 1000000;

    test::CFakeRunLoop runLoop;
    CMainLoop* loop = nullptr;
};

// An instance the host has not activated can get nothing from an audio block, so it leaves no
// timer with the host's loop; what still reaches it (a post, a program asked for on another
// thread) wakes the loop and is done. Activation brings the poll back for as long as it lasts.
TEST_F(WrapperIdleTest, AnInactiveInstanceRegistersNoHostTimerAndLosesNothing)
{
    ASSERT_EQ(runLoop.getTimerCount(), 1) << "one shared poll from creation on";
    // The first ticks take what creation left, find nothing new and leave the host.
    runLoop.advance(4 * kHandOverMs);
    EXPECT_EQ(runLoop.getTimerCount(), 0);
    EXPECT_GE(loop->getParkedTimerCount(), 4);
    const int ticks = runLoop.timerCalls;
    runLoop.advance(3000);
    EXPECT_EQ(runLoop.timerCalls, ticks) << "an idle instance never wakes the host";

    // A post made while idle runs from the host's loop, which needs no timer for it.
    bool posted = false;
    loop->post([&] { posted = true; });
    EXPECT_EQ(runLoop.runEvents(), 1);
    EXPECT_TRUE(posted);
    EXPECT_EQ(runLoop.getTimerCount(), 0);

    // A program asked for on another thread: the loop is woken, the poll comes back and makes it.
    std::thread other([&] { w->getProgramParameter()->setNormalized(programValue(1)); });
    other.join();
    EXPECT_EQ(runLoop.runEvents(), 1);
    EXPECT_EQ(runLoop.getTimerCount(), 1);
    EXPECT_EQ(w->paramRegistry->getCurrentProgram(), 0);
    runLoop.advance(kHandOverMs);
    EXPECT_EQ(w->paramRegistry->getCurrentProgram(), 1);
    runLoop.advance(4 * kHandOverMs);
    EXPECT_EQ(runLoop.getTimerCount(), 0);

    // Activation: the poll is back at once and stays, at its idle pace while no block comes.
    ASSERT_EQ(w->setActive(true), kResultOk);
    EXPECT_EQ(runLoop.getTimerCount(), 1);
    EXPECT_EQ(runLoop.registeredPeriods.back(), kHandOverMs);
    runLoop.advance(3000);
    EXPECT_EQ(runLoop.getTimerCount(), 1);
    EXPECT_EQ(loop->getParkedTimerCount(), 0);
    // Blocks come, and a program asked for on the audio thread waits for the poll's next tick,
    // which needs no wake-up.
    processOnAudioThread({{0, 0.25}});
    std::thread audio([&] { w->getProgramParameter()->setNormalized(programValue(2)); });
    audio.join();
    EXPECT_EQ(runLoop.runEvents(), 0);
    runLoop.advance(CMainLoop::kPollIdleIntervalNs / 1000000);
    EXPECT_EQ(w->paramRegistry->getCurrentProgram(), 2);

    // Deactivated: what the last blocks left is taken, then the host is left alone again.
    ASSERT_EQ(w->setActive(false), kResultOk);
    runLoop.advance(3 * CMainLoop::kPollIdleIntervalNs / 1000000);
    EXPECT_EQ(runLoop.getTimerCount(), 0);
}


// A state with another factor loaded while the instance plays, in a host that offers its run
// loop: the call makes none of the memory of the transitions it starts, nor does the loop's turn
// before the next block; the plug-in's thread makes it while the old setting plays. Made in the
// call, the first such state held the host's main thread for 25 to 83 ms.
TEST_F(WrapperIdleTest, AStateWithAnotherFactorLeavesItsMemoryToThePluginsThread)
{
    const std::vector<uint8_t> oneX = saveState();
    ASSERT_EQ(w->setProcessing(false), kResultOk);
    ASSERT_EQ(w->setActive(true), kResultOk);
    ASSERT_EQ(w->setProcessing(true), kResultOk);
    CAudioParam* oversampling = w->paramCollector->findParam(CString("plugin.modMain.oversampling"));
    ASSERT_NE(oversampling, nullptr);
    oversampling->setValue(0, nullptr, nullptr, 4); // 8X
    // Played until the loop's turns have made the 8X chain and it took over.
    const uint64_t blockMs = uint64_t(1000 * kFrames / kRate) + 1;
    for (int block = 0; block < 100; ++block) {
        processHere({});
        runLoop.advance(blockMs);
    }
    ASSERT_FALSE(w->holdsBlockChanges());
    auto freeBlocks = [&] {
        int64_t n = 0;
        for (int32_t k = 0; k < CAudioBlockPool::kListCount; ++k)
            n += w->blockPool->freeCountOf(k);
        return n;
    };
    const int64_t before = freeBlocks();
    ASSERT_EQ(loadState(oneX), kResultOk);
    EXPECT_EQ(freeBlocks(), before) << "the state call made the memory itself";
    EXPECT_TRUE(w->holdsBlockChanges());
    runLoop.advance(blockMs);
    EXPECT_EQ(freeBlocks(), before) << "the loop's turn before the next block made the memory itself";
    preparationHeld.reset();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (w->holdsBlockChanges() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    preparationHeld.emplace();
    EXPECT_FALSE(w->holdsBlockChanges()) << "the plug-in's thread never made the memory";
    EXPECT_GT(freeBlocks(), before);
}

} // namespace
} // namespace zel
