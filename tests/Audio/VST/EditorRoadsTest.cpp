// How an instance tells its host about changes the host did not make: program changes and
// knob gestures from the editor, and changes raised on another thread. The editor is stood in
// for by the hooks of a test build of the module.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "EditorTestHooks.h"
#include "support/CNoiseHead.h"
#include "support/CScratchFolder.h"
#include "support/CVstHostCommand.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CHostRunLoop.h"
#include "vsthost/CLoopThread.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"
#include "vsthost/CWavFile.h"

using zel::test::CEditorTestHooks;

namespace {
const CEditorTestHooks* editorHooks = nullptr;
}

// Found by the test build of the module in the global scope while it loads.
extern "C" __attribute__((visibility("default"))) void zelTestHostAttachEditor(const CEditorTestHooks* hooks)
{
    editorHooks = hooks;
}

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Call = zel::CHostApplication::CCall;
using Kind = zel::CHostApplication::CCallKind;

class EditorRoads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Settings the editor changes are kept for the user: here in a folder of the test's own.
        settings = new zel::test::CScratchFolder;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        oldConfigHome = old != nullptr ? old : "";
        hadConfigHome = old != nullptr;
        setenv("XDG_CONFIG_HOME", settings->path.c_str(), 1);
        bundle = new zel::CVstBundle;
        std::string error;
        ASSERT_TRUE(bundle->open(ZEL_EDITOR_HOOKS_BUNDLE, error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete bundle;
        bundle = nullptr;
        if (hadConfigHome)
            setenv("XDG_CONFIG_HOME", oldConfigHome.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        delete settings;
        settings = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(editorHooks, nullptr);
        ASSERT_NE(bundle->findAudioEffect(), nullptr);
        std::string error;
        ASSERT_TRUE(effect.create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
        ASSERT_EQ(effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
        ASSERT_TRUE(effect.start(48000, 512, false, false, error)) << error;
        programs = effect.findProgramParameter()->stepCount + 1;
        for (const auto& p : effect.getParameters())
            if (p.title == "Trim")
                trim = p.id;
        host.takeCalls();
    }

    FUnknown* instance() const { return effect.getComponent(); }

    // A main-thread call of the host that is no value or state call (its latency query): what
    // the main loop holds for the host leaves there.
    void mainThreadTurn() { effect.getLatencySamples(); }

    // The calls of one kind about one id, in order.
    static std::vector<Call> only(const std::vector<Call>& calls, std::vector<Kind> kinds, int32 id)
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            for (Kind k : kinds)
                if (c.kind == k && c.id == id)
                    out.push_back(c);
        return out;
    }

    // The calls of these kinds about any id.
    static size_t count(const std::vector<Call>& calls, std::vector<Kind> kinds)
    {
        size_t n = 0;
        for (const Call& c : calls)
            n += size_t(std::find(kinds.begin(), kinds.end(), c.kind) != kinds.end());
        return n;
    }

    // Every performEdit, of any id, inside a beginEdit and endEdit of its id: hosts write
    // automation and undo steps by gestures.
    static ::testing::AssertionResult bracketed(const std::vector<Call>& calls)
    {
        std::vector<int32> open;
        for (size_t i = 0; i < calls.size(); ++i) {
            const Call& c = calls[i];
            if (c.kind == Kind::BeginEdit) {
                open.push_back(c.id);
            } else if (c.kind == Kind::EndEdit) {
                auto it = std::find(open.begin(), open.end(), c.id);
                if (it == open.end())
                    return ::testing::AssertionFailure() << "endEdit(" << c.id << ") unopened at call " << i;
                open.erase(it);
            } else if (c.kind == Kind::PerformEdit && std::find(open.begin(), open.end(), c.id) == open.end()) {
                return ::testing::AssertionFailure() << "performEdit(" << c.id << ") outside a gesture at call " << i;
            }
        }
        if (!open.empty())
            return ::testing::AssertionFailure() << "beginEdit(" << open.front() << ") never ended";
        return ::testing::AssertionSuccess();
    }

    // One block of silence-free audio, processed on the calling thread.
    void processBlocks(int blocks)
    {
        std::vector<float> in(512, 0.25f), out[2] = {std::vector<float>(512), std::vector<float>(512)};
        const float* ip[2] = {in.data(), in.data()};
        float* op[2] = {out[0].data(), out[1].data()};
        for (int b = 0; b < blocks; ++b)
            EXPECT_EQ(effect.process(ip, 2, op, 2, 512), kResultOk);
    }

    static zel::test::CScratchFolder* settings;
    static std::string oldConfigHome;
    static bool hadConfigHome;
    static zel::CVstBundle* bundle;
    zel::CHostApplication host;
    zel::CVstEffect effect;
    int32 programs = 0;
    ParamID trim = 0;
};

zel::test::CScratchFolder* EditorRoads::settings = nullptr;
std::string EditorRoads::oldConfigHome;
bool EditorRoads::hadConfigHome = false;
zel::CVstBundle* EditorRoads::bundle = nullptr;

TEST_F(EditorRoads, AProgramChangeInTheEditorIsToldOnceAndTheHostsOwnIsNot)
{
    ASSERT_GT(programs, 3);
    ASSERT_TRUE(editorHooks->selectProgram(instance(), 2));
    // Told from the main loop: the host's next main-thread call lets it run.
    mainThreadTurn();
    const std::vector<Call> calls = host.takeCalls();
    // The values the program brings are the plug-in's edits too: each in a gesture.
    EXPECT_TRUE(bracketed(calls));
    const std::vector<Call> program =
        only(calls, {Kind::BeginEdit, Kind::PerformEdit, Kind::EndEdit, Kind::ProgramListChange}, 999);
    ASSERT_EQ(program.size(), 4u);
    EXPECT_EQ(program[0].kind, Kind::BeginEdit);
    EXPECT_EQ(program[1].kind, Kind::PerformEdit);
    EXPECT_DOUBLE_EQ(program[1].value, 2.0 / (programs - 1));
    EXPECT_EQ(program[2].kind, Kind::EndEdit);
    EXPECT_EQ(program[3].kind, Kind::ProgramListChange);
    EXPECT_EQ(program[3].value, -1.0);
    EXPECT_DOUBLE_EQ(effect.getController()->getParamNormalized(999), 2.0 / (programs - 1));

    // The host's own change is not echoed back to it, neither for the program nor for any value
    // the program brings: the host hears one restart and reads the values again.
    ASSERT_EQ(effect.getController()->setParamNormalized(999, 3.0 / (programs - 1)), kResultOk);
    mainThreadTurn();
    const std::vector<Call> echoed = host.takeCalls();
    EXPECT_EQ(count(echoed, {Kind::BeginEdit, Kind::PerformEdit, Kind::EndEdit, Kind::ProgramListChange}), 0u);
    ASSERT_EQ(count(echoed, {Kind::RestartComponent}), 1u);
    for (const Call& c : echoed) {
        if (c.kind == Kind::RestartComponent) {
            EXPECT_EQ(c.id & kParamValuesChanged, kParamValuesChanged);
        }
    }
}

// Every program change the editor makes reaches the host as an edit of the program parameter,
// and the host's value of it names what plays: a program chosen (the menu, previous and next),
// and a factory preset activated (the preset manager, the title bar's menu), which the current
// program takes under its name.
TEST_F(EditorRoads, TheHostsProgramFollowsEveryProgramChangeOfTheEditor)
{
    struct Case {
        const char* what;
        bool activate; // a factory preset into the current program, else a program chosen
        int32 index;
    };
    const Case cases[] = {{"program 2 chosen", false, 2}, {"factory preset 4 activated", true, 4},
                          {"program 1 chosen", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = effect.valueText(999, double(c.index) / (programs - 1));
        ASSERT_TRUE(c.activate ? editorHooks->activateFactoryPreset(instance(), c.index)
                               : editorHooks->selectProgram(instance(), c.index));
        mainThreadTurn();
        const std::vector<Call> calls = host.takeCalls();
        EXPECT_TRUE(bracketed(calls));
        const std::vector<Call> edits = only(calls, {Kind::PerformEdit}, 999);
        ASSERT_EQ(edits.size(), 1u);
        const double hostValue = edits.back().value;
        EXPECT_DOUBLE_EQ(effect.getController()->getParamNormalized(999), hostValue);
        EXPECT_EQ(effect.valueText(999, hostValue), name) << "what the host's selector shows";
        EXPECT_EQ(only(calls, {Kind::ProgramListChange}, 999).size(), 1u);
    }
}

// A desktop DAW's VST3 host (Ardour 7.3) follows a program change the plug-in makes only
// through IUnitHandler::notifyProgramListChange: inside that call it reads the program
// parameter's value back (getParamNormalized, kept as a float), takes the program number
// value * (count - 1) cut toward zero, and shows its preset record of that number, named by
// getProgramName, as the preset loaded. Edits of the program parameter it ignores (the
// parameter is not one of its automatable ones). Every program change the editor makes must
// leave that reading naming what the plug-in plays, whatever the block of the change. A state
// the host loads itself (a user's preset file, its project) it shows under its own name: told of
// the list then, it would show a user's preset made from a program, with values of its own, as
// that program ("My Soft Hats" as "Softened Attacks"). It reads the values, the program's among
// them, after the restart.
TEST_F(EditorRoads, AHostThatReadsTheProgramBackOnAListChangeNamesWhatPlays)
{
    IUnitInfo* units = nullptr;
    ASSERT_EQ(effect.getController()->queryInterface(IUnitInfo::iid, reinterpret_cast<void**>(&units)), kResultOk);
    std::vector<int32> read; // the program number the host takes each time it is told
    std::string shown;       // the preset the host shows
    auto programName = [&](int32 index) {
        String128 name = {};
        if (units->getProgramName(999, index, name) != kResultTrue)
            return std::string("?");
        std::string text;
        for (int32 i = 0; i < 128 && name[i] != 0; ++i)
            text.push_back(char(name[i] < 0x80 ? name[i] : '?'));
        return text;
    };
    auto programRead = [&] {
        const float value = float(effect.getController()->getParamNormalized(999));
        return int32(value * float(programs - 1));
    };
    host.setCallHook([&](const Call& c) {
        if (c.kind != Kind::ProgramListChange)
            return;
        read.push_back(programRead());
        shown = programName(read.back());
    });
    std::vector<std::string> factory;
    for (int32 i = 0; i < programs; ++i)
        factory.push_back(programName(i));
    // Every program chosen in turn: the float reading cuts to the right number at each.
    for (int32 k = programs - 1; k >= 0; --k) {
        SCOPED_TRACE("program " + std::to_string(k) + " chosen");
        read.clear();
        ASSERT_TRUE(editorHooks->selectProgram(instance(), k));
        mainThreadTurn();
        ASSERT_FALSE(read.empty()) << "the host was not told";
        EXPECT_EQ(read.back(), k);
        EXPECT_EQ(shown, factory[size_t(k)]);
    }

    // Program 3 as the factory has it, and a user's preset made from it with a Trim of its own.
    ASSERT_TRUE(editorHooks->selectProgram(instance(), 3));
    mainThreadTurn();
    std::vector<uint8_t> stateOfProgram3, userPreset;
    ASSERT_EQ(effect.getState(stateOfProgram3), kResultOk);
    const double factoryTrim = effect.getController()->getParamNormalized(trim);
    const double userTrim = factoryTrim < 0.5 ? 0.875 : 0.125;
    ASSERT_EQ(effect.getController()->setParamNormalized(trim, userTrim), kResultOk);
    ASSERT_EQ(effect.getState(userPreset), kResultOk);

    struct Case {
        const char* what;
        std::function<void()> change;
        int32 program;     // the program that plays afterwards
        double trimValue;  // and its Trim
        std::string shown; // what the host shows
        bool told;         // whether the host was told of the list
    };
    // The host loads a preset file of the user's: it shows the file's name, and sets the state.
    auto hostLoads = [&](const char* file, const std::vector<uint8_t>& state) {
        shown = file;
        EXPECT_EQ(effect.setState(state), kResultOk);
    };
    const Case cases[] = {
        {"program 7 chosen on another thread",
         [&] { std::thread([&] { editorHooks->selectProgram(instance(), 7); }).join(); }, 7, -1.0, factory[7], true},
        {"factory preset 5 activated into program 7", [&] { editorHooks->activateFactoryPreset(instance(), 5); }, 7,
         -1.0, factory[5], true},
        {"the user's preset made from program 3 loaded by the host", [&] { hostLoads("My Soft Hats", userPreset); }, 3,
         userTrim, "My Soft Hats", false},
        {"program 1 chosen in the editor", [&] { editorHooks->selectProgram(instance(), 1); }, 1, -1.0, factory[1],
         true},
        {"program 3 as the factory has it loaded by the host from a file of the user's",
         [&] { hostLoads("Mine", stateOfProgram3); }, 3, factoryTrim, "Mine", false},
        {"program 6 chosen in the editor", [&] { editorHooks->selectProgram(instance(), 6); }, 6, -1.0, factory[6],
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        read.clear();
        host.takeCalls();
        c.change();
        // Told from the main loop: the host's next main-thread call lets it run.
        mainThreadTurn();
        const std::vector<Call> calls = host.takeCalls();
        EXPECT_EQ(!read.empty(), c.told) << "whether the host was told of the program list";
        if (!read.empty()) {
            EXPECT_EQ(read.back(), c.program);
        }
        EXPECT_EQ(shown, c.shown) << "the preset the host shows";
        // What it reads with the values names what plays all the same.
        EXPECT_EQ(programRead(), c.program);
        if (c.trimValue >= 0.0) {
            EXPECT_NEAR(effect.getController()->getParamNormalized(trim), c.trimValue, 1e-6);
        }
        if (!c.told) {
            ASSERT_EQ(count(calls, {Kind::RestartComponent}), 1u);
            for (const Call& call : calls) {
                if (call.kind == Kind::RestartComponent) {
                    EXPECT_EQ(call.id & kParamValuesChanged, kParamValuesChanged);
                }
            }
        }
    }
    host.setCallHook(nullptr);
    units->release();
}

TEST_F(EditorRoads, AnEditorGestureBracketsTheValueItReports)
{
    // Values in the parameter's own units: a gain factor of 2 is about 6 dB.
    ASSERT_TRUE(editorHooks->editParam(instance(), trim, 2.0));
    const std::vector<Call> calls = only(host.takeCalls(), {Kind::BeginEdit, Kind::PerformEdit, Kind::EndEdit}, int32(trim));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, Kind::BeginEdit);
    EXPECT_EQ(calls[1].kind, Kind::PerformEdit);
    EXPECT_EQ(calls[2].kind, Kind::EndEdit);
    EXPECT_DOUBLE_EQ(effect.getController()->getParamNormalized(trim), calls[1].value);
    EXPECT_EQ(effect.valueText(trim, calls[1].value).rfind("6", 0), 0u) << effect.valueText(trim, calls[1].value);

    // Host values are clamped before they reach the plug-in, and are not echoed.
    ASSERT_EQ(effect.getController()->setParamNormalized(trim, 1.7), kResultOk);
    EXPECT_EQ(effect.getController()->getParamNormalized(trim), 1.0);
    EXPECT_EQ(count(host.takeCalls(), {Kind::BeginEdit, Kind::PerformEdit, Kind::EndEdit}), 0u);
}

// Changes raised on a thread other than the host's main thread wait there; the host hears of
// them from its main thread, the newest value only.
TEST_F(EditorRoads, ChangesRaisedOnAnotherThreadReachTheHostFromTheMainThread)
{
    std::thread audio([&] {
        EXPECT_TRUE(editorHooks->changeParam(instance(), trim, 0.5));
        EXPECT_TRUE(editorHooks->changeParam(instance(), trim, 4.0));
        EXPECT_TRUE(editorHooks->selectProgram(instance(), 1));
    });
    audio.join();
    EXPECT_TRUE(host.takeCalls().empty());

    mainThreadTurn();
    const double reported = effect.getController()->getParamNormalized(trim);
    const std::vector<Call> calls = host.takeCalls();
    EXPECT_TRUE(bracketed(calls));
    // The two values raised there reach the host as one, the newer. The program that followed
    // them sets the parameter too: when the main loop's timer told the value before it made
    // the switch (the timer runs when due, so this depends on the machine's load), the
    // program's value follows as a second edit; the host ends on what the plug-in holds.
    const std::vector<Call> values = only(calls, {Kind::PerformEdit}, int32(trim));
    ASSERT_GE(values.size(), 1u);
    EXPECT_LE(values.size(), 2u);
    EXPECT_DOUBLE_EQ(values.back().value, reported);
    EXPECT_EQ(only(calls, {Kind::ProgramListChange}, 999).size(), 1u);
    for (const Call& c : calls)
        EXPECT_EQ(c.thread, std::this_thread::get_id());
}

// A latency change made on the audio thread reaches the host as a restart, from the main thread
// only, once; the new latency is what the host reads from then on. (Switched while playing,
// linear phase crosses over to a new oversampled section, whose memory the plug-in's own thread
// or the host's main thread makes first, whichever comes to it first: the host is told at
// whichever main-thread turn follows the switch, so every turn's calls count.)
TEST_F(EditorRoads, LatencyChangesReachTheHostOnItsMainThread)
{
    processBlocks(2);
    const uint32 before = effect.getLatencySamples();
    ASSERT_TRUE(editorHooks->setSetting(instance(), "plugin.modMain.lp-oversampling-enable", 1.0));
    host.takeCalls();

    int restarts = 0;
    auto tally = [&](const char* where) {
        for (const Call& call : host.takeCalls())
            if (call.kind == Kind::RestartComponent) {
                ++restarts;
                EXPECT_EQ(call.id & kLatencyChanged, kLatencyChanged);
                EXPECT_EQ(call.thread, std::this_thread::get_id()) << "told " << where;
            }
    };
    auto blocksAndATurn = [&] {
        std::thread audio([&] { processBlocks(8); });
        audio.join();
        tally("while the blocks ran, on another thread than the host's main thread");
        mainThreadTurn();
        tally("at a main-thread turn");
    };
    // Blocks and turns until the host is told, waited for with a generous limit: the plug-in's
    // thread may be slow to come round on a loaded machine.
    for (int turn = 0; restarts == 0; ++turn) {
        ASSERT_LT(turn, 5000) << "the host was never told of the new latency";
        blocksAndATurn();
        if (restarts == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Told once: the blocks and turns after it tell nothing more.
    for (int turn = 0; turn < 3; ++turn)
        blocksAndATurn();
    EXPECT_EQ(restarts, 1);
    EXPECT_GT(effect.getLatencySamples(), before);
}

// An offline export as hosts run one that serve no run loop: between two renders the instance
// is switched off, the user turns linear phase on in the editor, and the host switches the
// instance on again (with the set-up it had), reads the latency once and aligns the render by
// it; nothing tells it of a later change. Bypassed, the render is the input delayed by the
// latency: an impulse must come out exactly where the host expects it, and the latency must not
// change during the render.
TEST_F(EditorRoads, AnOfflineRenderLinesUpWithTheLatencyReadAfterActivation)
{
    // The setting is machine-wide: another test may have left it on.
    ASSERT_TRUE(editorHooks->setSetting(instance(), "plugin.modMain.lp-oversampling-enable", 0.0));
    std::string error;
    ASSERT_TRUE(effect.start(48000, 512, false, true, error)) << error;
    // The first render, with linear phase off and bypass on, past the bypass's crossfade.
    effect.queueChange(0, 0, 1.0);
    processBlocks(12);
    ASSERT_EQ(effect.getLatencySamples(), 0u);
    effect.stop();
    ASSERT_TRUE(editorHooks->setSetting(instance(), "plugin.modMain.lp-oversampling-enable", 1.0));
    ASSERT_TRUE(effect.resume());
    const uint32 announced = effect.getActivationLatency();
    EXPECT_EQ(announced, 584u);
    // Whatever the switch-on told the host has been told; only the render counts from here.
    effect.getLatencySamples();
    host.takeRestartFlags();

    constexpr int32 kImpulseAt = 100;
    std::vector<float> rendered;
    std::vector<float> in(512, 0.0f), out[2] = {std::vector<float>(512), std::vector<float>(512)};
    const float* ip[2] = {in.data(), in.data()};
    float* op[2] = {out[0].data(), out[1].data()};
    for (int b = 0; b < 4; ++b) {
        std::fill(in.begin(), in.end(), 0.0f);
        if (b == 0)
            in[kImpulseAt] = 0.5f;
        ASSERT_EQ(effect.process(ip, 2, op, 2, 512), kResultOk);
        rendered.insert(rendered.end(), out[0].begin(), out[0].end());
    }
    const auto peak = std::max_element(rendered.begin(), rendered.end(),
                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(peak - rendered.begin(), kImpulseAt + int32(announced));
    EXPECT_NEAR(*peak, 0.5f, 1e-3f);
    EXPECT_EQ(effect.getLatencySamples(), announced);
    EXPECT_EQ(host.takeRestartFlags() & kLatencyChanged, 0) << "the latency changed during the render";
    ASSERT_TRUE(editorHooks->setSetting(instance(), "plugin.modMain.lp-oversampling-enable", 0.0));
}


// A command-line export host renders a saved project so: it never serves a run loop; it sets
// processing up for real time in blocks of 1024 frames, activates the instance, reads the
// latency, sets the saved state and processes every block at once, silence first, with no
// main-thread time in between (vsthost --export-host). With linear-phase oversampling on and the
// state at 4X in M3 with 30 bands, its render, aligned by the latency it was told, equals that of
// a host that serves its run loop and loads the state before activation.
TEST_F(EditorRoads, AnExportHostRendersAsAHostThatServesItsRunLoop)
{
    // The settings are machine-wide: whatever happens here, the next test finds them off.
    struct CAtExit {
        std::function<void()> run;
        ~CAtExit() { run(); }
    } settingsBack{[this] {
        editorHooks->setSetting(instance(), "plugin.modMain.lp-oversampling-enable", 0.0);
        mainThreadTurn();
    }};
    ASSERT_TRUE(editorHooks->setSetting(instance(), "plugin.modMain.lp-oversampling-enable", 1.0));
    ASSERT_TRUE(editorHooks->setSetting(instance(), "plugin.modMain.oversampling", 3.0));
    for (const auto& p : effect.getParameters()) {
        if (p.title == "Mode")
            effect.getController()->setParamNormalized(p.id, 2.0 / 5.0);
        if (p.title == "Bands")
            effect.getController()->setParamNormalized(p.id, 1.0);
    }
    // A main-thread call: the main loop stores the setting where the host's process finds it.
    mainThreadTurn();
    std::vector<uint8_t> state;
    ASSERT_EQ(effect.getState(state), kResultOk);
    zel::test::CScratchFolder folder;
    const std::string statePath = folder.file("state.bin");
    std::ofstream(statePath, std::ios::binary).write(reinterpret_cast<const char*>(state.data()), std::streamsize(state.size()));

    auto render = [&](const std::string& arguments, zel::CWavFile::CChannels& out, uint32& latency) {
        const zel::test::CVstHostRun run =
            zel::test::runVstHost(ZEL_VSTHOST, folder, "'" ZEL_PRODUCT_BUNDLE "' " + arguments, settings->path);
        ASSERT_EQ(run.status, 0) << run.output;
        std::smatch found;
        ASSERT_TRUE(std::regex_search(run.output, found, std::regex("\\nlatency ([0-9]+) samples \\(")))
            << run.output;
        latency = uint32(std::stoul(found[1]));
        std::string error;
        double rate = 0;
        ASSERT_TRUE(zel::CWavFile::read(folder.file("out.wav"), out, rate, error)) << error;
    };
    zel::CWavFile::CChannels served, exported;
    uint32 servedLatency = 0, exportedLatency = 0;
    render("--seconds 3 --block 1024 --load-state '" + statePath + "' -o '" + folder.file("out.wav") + "'", served,
           servedLatency);
    ASSERT_FALSE(HasFatalFailure());
    // The export host plays silence while its transport stands and while it prepares; after a
    // second of quiet noise ahead of the drums, both hosts' instances are in the same state when
    // the drums begin.
    zel::CWavFile::CChannels input;
    const size_t head = 48000;
    {
        std::string error;
        double rate = 0;
        ASSERT_TRUE(zel::CWavFile::read(folder.file("drum-test-signal.wav"), input, rate, error)) << error;
        zel::test::prependNoiseHead(input, head);
        ASSERT_TRUE(zel::CWavFile::write(folder.file("in.wav"), input, rate, error)) << error;
    }
    render("'" + folder.file("in.wav") + "' --block 1024 --load-state '" + statePath + "' -o '" +
               folder.file("out.wav") + "'",
           served, servedLatency);
    render("'" + folder.file("in.wav") + "' --export-host --load-state '" + statePath + "' -o '" +
               folder.file("out.wav") + "'",
           exported, exportedLatency);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(servedLatency, 584u);
    EXPECT_EQ(exportedLatency, servedLatency) << "the latency the export host was told";
    ASSERT_EQ(served.size(), 2u);
    ASSERT_EQ(exported.size(), 2u);
    // From the drums on.
    const size_t frames = served[0].size() - std::max(servedLatency, exportedLatency) - head;
    double signal = 0.0, difference = 0.0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t f = head; f < head + frames; ++f) {
            const double a = served[c][f + servedLatency];
            const double d = exported[c][f + exportedLatency] - a;
            signal += a * a;
            difference += d * d;
        }
    ASSERT_GT(signal, 0.0);
    const double differenceDb = 10.0 * std::log10(std::max(difference, 1e-300) / signal);
    std::printf("export against the run-loop render: %.1f dB\n", differenceDb);
    EXPECT_LT(differenceDb, -140.0);
}


// A host whose engine thread serves the run loop (the instance's main loop moves there), and
// whose handler callbacks take a lock of the host's own that its main thread holds while it
// calls the controller, as hosts guard their tables. What the instance tells the host from its
// main loop leaves after the library's host entry is released, and the controller's value and
// state calls take no host entry: the two threads never wait for each other in a circle.
class HostLock : public EditorRoads {
protected:
    void SetUp() override
    {
        ASSERT_NE(editorHooks, nullptr);
        host.offerRunLoop(&loop);
        if (engineFromStart)
            startEngine();
        host.setCallHook([this](const Call&) {
            ++waitingCallbacks;
            const std::lock_guard<std::mutex> guard(hostLock);
            --waitingCallbacks;
        });
        std::string error;
        ASSERT_TRUE(effect.create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
        ASSERT_EQ(effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
        ASSERT_TRUE(effect.start(48000, 512, false, false, error)) << error;
        for (const auto& p : effect.getParameters())
            if (p.title == "Trim")
                trim = p.id;
        ASSERT_EQ(effect.getState(state), kResultOk);
        // The engine has called in often enough to serve the instance's main loop from now on.
        if (engineFromStart) {
            ASSERT_TRUE(waitFor([this] { return loop.getCalls() >= 8; }));
        }
    }

    void TearDown() override
    {
        // The instance goes while the engine still serves, as a host closes a project.
        effect.destroy();
        if (engine != nullptr)
            engine->stop();
        host.setCallHook(nullptr);
    }

    void startEngine() { engine = std::make_unique<zel::CLoopThread>(loop); }

    // Polls the condition for up to a generous limit; false when it never held.
    static bool waitFor(const std::function<bool()>& condition)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // False: the engine starts serving only when the test says, and the instance stays on the
    // test's thread until then.
    bool engineFromStart = true;
    zel::CHostRunLoop loop;
    std::unique_ptr<zel::CLoopThread> engine;
    std::mutex hostLock;
    std::atomic<int> waitingCallbacks{0};
    std::vector<uint8_t> state;
};

// A thousand cycles of setParamNormalized and setState under the host's lock, each state leaving
// a restart for the engine thread to tell; in every 50th cycle the main thread makes its value
// call only once the engine is inside a callback, waiting for that lock. A deadlock ends the
// run after a generous limit with a message rather than a hang.
TEST_F(HostLock, TheMainThreadsCallsNeverWaitForAnEngineThreadThatWaitsForTheHost)
{
    constexpr int kCycles = 1000;
    std::atomic<int> done{0};
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        int seen = -1;
        auto lastProgress = std::chrono::steady_clock::now();
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (done != seen) {
                seen = done;
                lastProgress = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(60)) {
                std::fprintf(stderr, "deadlock: cycle %d made no progress in 60 s (the main thread holds the "
                                     "host's lock, the engine thread waits for it inside a callback)\n", seen);
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    });
    int overlaps = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const std::lock_guard<std::mutex> guard(hostLock);
        ASSERT_EQ(effect.setState(state), kResultOk);
        if (cycle % 50 == 0 && waitFor([this] { return waitingCallbacks > 0; }))
            ++overlaps;
        ASSERT_EQ(effect.getController()->setParamNormalized(trim, double(cycle % 11) / 10.0), kResultOk);
        ++done;
    }
    finished = true;
    watchdog.join();
    EXPECT_EQ(overlaps, kCycles / 50) << "the engine thread called back fewer times than asked";
    int restarts = 0;
    for (const Call& c : host.takeCalls())
        if (c.kind == Kind::RestartComponent) {
            ++restarts;
            EXPECT_NE(c.thread, std::this_thread::get_id()) << "told from the host's main thread";
        }
    EXPECT_GT(restarts, 0);
}

// While the editor paints on the engine thread (the host entry held there, as long as the test
// likes), the main thread's value and state calls run without waiting for it: the library counts
// every wait of a thread for another's entry, and the main thread's count does not move.
TEST_F(HostLock, ValueAndStateCallsDoNotWaitForThePaint)
{
    struct CPaint {
        std::mutex mutex;
        std::condition_variable changed;
        bool painting = false;
        bool release = false;
    } paint;
    std::thread painter([&] {
        editorHooks->holdHostEntry(
            [](void* user) {
                auto* p = static_cast<CPaint*>(user);
                std::unique_lock<std::mutex> lock(p->mutex);
                p->painting = true;
                p->changed.notify_all();
                // A controller call that waits for the paint is let go after the limit, and fails.
                p->changed.wait_for(lock, std::chrono::seconds(20), [p] { return p->release; });
            },
            &paint);
    });
    {
        std::unique_lock<std::mutex> lock(paint.mutex);
        ASSERT_TRUE(paint.changed.wait_for(lock, std::chrono::seconds(30), [&] { return paint.painting; }));
    }
    const uint64_t waitsBefore = editorHooks->hostEntryWaits();
    std::vector<uint8_t> saved;
    {
        const std::lock_guard<std::mutex> guard(hostLock);
        EXPECT_EQ(effect.getController()->setParamNormalized(trim, 0.3), kResultOk);
        EXPECT_DOUBLE_EQ(effect.getController()->getParamNormalized(trim), 0.3);
        EXPECT_EQ(effect.setState(state), kResultOk);
        EXPECT_EQ(effect.getState(saved), kResultOk);
    }
    const uint64_t waits = editorHooks->hostEntryWaits() - waitsBefore;
    {
        const std::lock_guard<std::mutex> lock(paint.mutex);
        paint.release = true;
    }
    paint.changed.notify_all();
    painter.join();
    EXPECT_EQ(waits, 0u) << "a controller call waited for the paint";
    EXPECT_FALSE(saved.empty());
}

// The same host before its engine thread has come round to the instance's loop: the editor asks
// for a paint, which a controller call on the main thread made meanwhile leaves to the loop's
// turn rather than make it itself. When the engine comes round it paints (held there as long as
// the test likes), and the main thread's calls made meanwhile do not wait for it.
class HostLockLateEngine : public HostLock {
protected:
    HostLockLateEngine() { engineFromStart = false; }
};

TEST_F(HostLockLateEngine, ValueAndStateCallsLeaveAnAskedPaintToTheHostsLoop)
{
    struct CPaint {
        std::mutex mutex;
        std::condition_variable changed;
        std::thread::id thread;
        int started = 0;
        int finished = 0;
        bool release = false;
    } paint;
    auto during = [](void* user) {
        auto* p = static_cast<CPaint*>(user);
        std::unique_lock<std::mutex> lock(p->mutex);
        p->thread = std::this_thread::get_id();
        ++p->started;
        p->changed.notify_all();
        // A controller call that makes the paint itself is let go after the limit, and fails.
        p->changed.wait_for(lock, std::chrono::seconds(20), [p] { return p->release; });
        ++p->finished;
        p->changed.notify_all();
    };
    auto started = [&paint] {
        const std::lock_guard<std::mutex> lock(paint.mutex);
        return paint.started;
    };
    auto controllerCalls = [this](double value) {
        EXPECT_EQ(effect.getController()->setParamNormalized(trim, value), kResultOk);
        EXPECT_DOUBLE_EQ(effect.getController()->getParamNormalized(trim), value);
        EXPECT_EQ(effect.setState(state), kResultOk);
        std::vector<uint8_t> saved;
        EXPECT_EQ(effect.getState(saved), kResultOk);
        EXPECT_FALSE(saved.empty());
    };
    editorHooks->postPaint(during, &paint);
    controllerCalls(0.3);
    EXPECT_EQ(started(), 0) << "a controller call made the paint on the host's main thread";
    const uint64_t waitsBefore = editorHooks->hostEntryWaits();
    startEngine();
    ASSERT_TRUE(waitFor([&] { return started() > 0; })) << "the paint starved";
    controllerCalls(0.7);
    const uint64_t waits = editorHooks->hostEntryWaits() - waitsBefore;
    {
        std::unique_lock<std::mutex> lock(paint.mutex);
        paint.release = true;
        paint.changed.notify_all();
        EXPECT_TRUE(paint.changed.wait_for(lock, std::chrono::seconds(30), [&] { return paint.finished > 0; }));
        EXPECT_EQ(paint.started, 1);
        EXPECT_EQ(paint.thread, engine->id()) << "painted elsewhere than on the thread that serves the loop";
    }
    EXPECT_EQ(waits, 0u) << "a controller call waited for the paint";
}

} // namespace
