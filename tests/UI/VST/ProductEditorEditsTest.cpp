// The product's editor as a user edits with it in a host: gestures reach the host as one bracketed
// edit each, every control changes its parameter, the host's automation moves the controls, and
// undo, redo, A/B and the presets work from their buttons.
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "CProductEditorKit.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "UI/CPresetManager.h"
#include "UI/CUserBanks.h"
#include "support/CFakeFileChooser.h"
#include "support/CScratchFolder.h"

namespace zel {
namespace {

using namespace Steinberg;
using Kind = CHostApplication::CCallKind;
using test::ProductEditorEdits;
using test::messageOf;
using test::popupOf;
using test::storedBanks;

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::BeginEdit:
        return "begin";
    case Kind::PerformEdit:
        return "perform";
    case Kind::EndEdit:
        return "end";
    default:
        return "other";
    }
}

// The kinds of the calls in order, repeats of one kind folded: "begin perform end".
std::string callOrder(const std::vector<CHostApplication::CCall>& calls)
{
    std::string order;
    const char* previous = nullptr;
    for (const CHostApplication::CCall& c : calls) {
        const char* kind = kindName(c.kind);
        if (previous != nullptr && std::string(previous) == kind)
            continue;
        order += (order.empty() ? "" : " ") + std::string(kind);
        previous = kind;
    }
    return order;
}

int countOf(const std::vector<CHostApplication::CCall>& calls, Kind kind)
{
    int n = 0;
    for (const CHostApplication::CCall& c : calls)
        n += c.kind == kind ? 1 : 0;
    return n;
}

TEST_F(ProductEditorEdits, EachKnobDragIsOneGestureForTheHost)
{
    const int32_t id = hostIdOf("FXHi");
    ASSERT_GE(id, 0);
    int16_t x = 0, y = 0;
    ASSERT_TRUE(centreOf("panel-knobs.fx-hi.knob", x, y));
    // Up, then down again: the second gesture is bracketed as the first.
    for (const int dy : {-40, 30}) {
        SCOPED_TRACE(dy);
        drag(x, y, dy);
        const std::vector<CHostApplication::CCall> calls = callsUntil(Kind::EndEdit);
        for (const CHostApplication::CCall& c : calls)
            EXPECT_EQ(c.id, id) << kindName(c.kind);
        EXPECT_EQ(callOrder(calls), "begin perform end");
        EXPECT_EQ(countOf(calls, Kind::BeginEdit), 1);
        EXPECT_EQ(countOf(calls, Kind::EndEdit), 1);
    }
}

// How a control is worked: a knob dragged up, a checkbox clicked, an item of a drop-down list
// chosen.
enum class Gesture { Drag, Click, Choose };

struct Control {
    const char* name;
    Gesture gesture;
    const char* path;     // the view the user works, below the main window
    const char* uiParam;  // its UI parameter, below the main window
    const char* param;    // the audio parameter
    const char* host;     // the host parameter's title; null for the editor's own settings
    int32_t item;         // the list item chosen
};

const Control kControls[] = {
    {"snap time", Gesture::Drag, "panel-knobs.snap-time.knob", "panel-knobs.snap-time.knob.ui-param",
     "plugin.modMain.modDravenholt.snap-time", "SnapTim", 0},
    {"body time", Gesture::Drag, "panel-knobs.body-time.knob", "panel-knobs.body-time.knob.ui-param",
     "plugin.modMain.modDravenholt.body-time", "BodyTim", 0},
    {"trim", Gesture::Drag, "panel-knobs.trim.knob", "panel-knobs.trim.knob.ui-param",
     "plugin.modMain.modDravenholt.trim", "Trim", 0},
    {"mode", Gesture::Choose, "panel-modes.mode.object0.button", "panel-modes.mode.ui-param-values",
     "plugin.modMain.modDravenholt.mode", "Mode", 2},
    {"FX Lo", Gesture::Drag, "panel-knobs.fx-lo.knob", "panel-knobs.fx-lo.knob.ui-param",
     "plugin.modMain.modDravenholt.fx-lo", "FXLo", 0},
    {"FX Hi", Gesture::Drag, "panel-knobs.fx-hi.knob", "panel-knobs.fx-hi.knob.ui-param",
     "plugin.modMain.modDravenholt.fx-hi", "FXHi", 0},
    {"band count", Gesture::Drag, "panel-knobs.band-count.knob", "panel-knobs.band-count.knob.ui-param",
     "plugin.modMain.modDravenholt.param-group-mb.band-count", "Bands", 0},
    {"bandwidth", Gesture::Choose, "panel-modes.bandwidth.object0.button", "panel-modes.bandwidth.ui-param-values",
     "plugin.modMain.modDravenholt.param-group-mb.bandwidth", nullptr, 2},
    {"residue", Gesture::Click, "panel-modes.residue", "panel-modes.residue.ui-param-activity",
     "plugin.modMain.modDravenholt.residue", "Residu", 0},
    {"output gain", Gesture::Drag, "panel-knobs.out-gain.knob", "panel-knobs.out-gain.knob.ui-param",
     "plugin.modMain.modOutGain.gain", "OutGain", 0},
    {"bypass", Gesture::Click, "panel-modes.bypass", "panel-modes.bypass.ui-param-activity",
     "plugin.modMain.bypass-enable", "Bypass", 0},
    {"oversampling", Gesture::Choose, "panel-modes.oversampling.object0.button",
     "panel-modes.oversampling.ui-param-values", "plugin.modMain.oversampling", nullptr, 3},
    {"linear phase", Gesture::Click, "panel-modes.linear-phase", "panel-modes.linear-phase.ui-param-activity",
     "plugin.modMain.lp-oversampling-enable", nullptr, 0},
    {"channel group", Gesture::Choose, "panel-meters.group.object0.button", "panel-meters.group.ui-param-values",
     "plugin.modMain.groupsel", nullptr, 1},
};

TEST_F(ProductEditorEdits, EveryControlChangesItsParameterAndTheHostHearsOneGesture)
{
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        const double before = audioValue(c.param);
        host.takeCalls();
        switch (c.gesture) {
        case Gesture::Drag: {
            int16_t x = 0, y = 0;
            ASSERT_TRUE(centreOf(c.path, x, y)) << "not on the screen";
            drag(x, y, -40);
            break;
        }
        case Gesture::Click:
            ASSERT_TRUE(click(c.path)) << "not on the screen";
            break;
        case Gesture::Choose:
            ASSERT_TRUE(choose(c.path, c.item)) << "no such item in the control's list";
            break;
        }
        EXPECT_TRUE(serveUntil([&] { return audioValue(c.param) != before; })) << "still " << before;
        // The lists hold the parameter's states in order.
        if (c.gesture == Gesture::Choose) {
            EXPECT_EQ(audioValue(c.param), double(c.item));
        }
        if (c.host == nullptr) {
            serveFor(20);
            EXPECT_TRUE(host.takeCalls().empty()) << "the host heard of an editor setting";
            continue;
        }
        const int32_t id = hostIdOf(c.host);
        ASSERT_GE(id, 0);
        const std::vector<CHostApplication::CCall> calls = callsUntil(Kind::EndEdit);
        for (const CHostApplication::CCall& call : calls)
            EXPECT_EQ(call.id, id) << kindName(call.kind);
        EXPECT_EQ(callOrder(calls), "begin perform end");
        EXPECT_EQ(countOf(calls, Kind::BeginEdit), 1);
        EXPECT_EQ(countOf(calls, Kind::EndEdit), 1);
        // The host's stored value is the one it heard last.
        if (calls.size() >= 2) {
            EXPECT_DOUBLE_EQ(w->getParamNormalized(Vst::ParamID(id)), calls[calls.size() - 2].value);
        }
    }
}

TEST_F(ProductEditorEdits, HostAutomationOfEachHostParameterMovesItsControl)
{
    for (const Control& c : kControls) {
        if (c.host == nullptr)
            continue;
        SCOPED_TRACE(c.name);
        const int32_t id = hostIdOf(c.host);
        ASSERT_GE(id, 0);
        auto* uiParam = dynamic_cast<CUIParam*>(mainWindow()->rootView->findObject(CString((std::string(".") + c.uiParam).c_str())));
        ASSERT_NE(uiParam, nullptr);
        // The far end from where it stands, as an automation lane played on the main thread.
        const double now = w->getParamNormalized(Vst::ParamID(id));
        const double target = now < 0.5 ? 1.0 : 0.0;
        ASSERT_EQ(w->setParamNormalized(Vst::ParamID(id), target), kResultTrue);
        EXPECT_TRUE(serveUntil([&] { return uiParam->getNormValues(0, -1)[0] == target; }))
            << "the control still holds " << uiParam->getNormValues(0, -1)[0] << " for " << target;
        EXPECT_TRUE(host.takeCalls().empty()) << "the host's own change came back as an edit";
    }
}

TEST_F(ProductEditorEdits, UndoAndRedoTakeBackAndReapplyTwoEdits)
{
    const char* lo = "plugin.modMain.modDravenholt.fx-lo";
    const char* hi = "plugin.modMain.modDravenholt.fx-hi";
    const double lo0 = audioValue(lo);
    const double hi0 = audioValue(hi);
    int16_t x = 0, y = 0;
    ASSERT_TRUE(centreOf("panel-knobs.fx-lo.knob", x, y));
    drag(x, y, -30);
    ASSERT_TRUE(serveUntil([&] { return audioValue(lo) != lo0; }));
    callsUntil(Kind::EndEdit);
    ASSERT_TRUE(centreOf("panel-knobs.fx-hi.knob", x, y));
    drag(x, y, 30);
    ASSERT_TRUE(serveUntil([&] { return audioValue(hi) != hi0; }));
    callsUntil(Kind::EndEdit);
    const double lo1 = audioValue(lo);
    const double hi1 = audioValue(hi);

    struct Step {
        const char* button;
        double lo;
        double hi;
    };
    // Each click moves one step through the history; the last edit goes back first.
    const Step steps[] = {
        {"window-title.history.button-undo", lo1, hi0},
        {"window-title.history.button-undo", lo0, hi0},
        {"window-title.history.button-redo", lo1, hi0},
        {"window-title.history.button-redo", lo1, hi1},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(++n);
        ASSERT_TRUE(click(s.button));
        EXPECT_TRUE(serveUntil([&] { return audioValue(lo) == s.lo && audioValue(hi) == s.hi; }))
            << "FX Lo " << audioValue(lo) << ", FX Hi " << audioValue(hi);
        // The knob shows what the audio side holds, and the host hears of it.
        auto* knobParam = dynamic_cast<CUIParam*>(view("panel-knobs.fx-hi.knob")->findObject(CString(".ui-param")));
        ASSERT_NE(knobParam, nullptr);
        EXPECT_TRUE(serveUntil([&] {
            return knobParam->getNormValues(0, -1)[0] == w->getParamNormalized(Vst::ParamID(hostIdOf("FXHi")));
        }));
    }
}

TEST_F(ProductEditorEdits, TheABButtonSwitchesBetweenTwoStates)
{
    const char* lo = "plugin.modMain.modDravenholt.fx-lo";
    int16_t x = 0, y = 0;
    ASSERT_TRUE(centreOf("panel-knobs.fx-lo.knob", x, y));
    const auto dragTo = [&](int dy) {
        const double before = audioValue(lo);
        drag(x, y, dy);
        EXPECT_TRUE(serveUntil([&] { return audioValue(lo) != before; }));
        callsUntil(Kind::EndEdit);
        return audioValue(lo);
    };
    auto* ab = view("window-title.ab");
    ASSERT_NE(ab, nullptr);
    const double a = dragTo(-30);
    // B starts as a copy of A, then gets its own value.
    ASSERT_TRUE(click("window-title.ab"));
    EXPECT_TRUE(serveUntil([&] { return ab->isStateActive(CString("b-state")); }));
    EXPECT_EQ(audioValue(lo), a);
    const double b = dragTo(40);
    ASSERT_NE(a, b);

    const struct {
        bool bState;
        double value;
    } expected[] = {{false, a}, {true, b}, {false, a}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.bState ? "B" : "A");
        ASSERT_TRUE(click("window-title.ab"));
        EXPECT_TRUE(serveUntil([&] { return audioValue(lo) == e.value; })) << audioValue(lo);
        EXPECT_EQ(ab->isStateActive(CString("b-state")), e.bState);
        EXPECT_EQ(view("window-title.ab-copy")->isStateActive(CString("b-state")), e.bState);
    }
}

TEST_F(ProductEditorEdits, TheQuickPresetPopupActivatesAFactoryPresetTheHostReadsBack)
{
    const int32_t snap = hostIdOf("SnapTim");
    const int32_t bands = hostIdOf("Bands");
    ASSERT_GE(snap, 0);
    ASSERT_GE(bands, 0);
    ASSERT_NE(w->getParamNormalized(Vst::ParamID(snap)), 0.0);
    host.takeRestartFlags();
    // "Factory ROM", then its second preset, "Tight Drums": snap time 20 ms (the least), 20 bands.
    ASSERT_TRUE(choose("window-title.button-popup-presets-quick", 1, 1));
    EXPECT_TRUE(serveUntil([&] { return audioValue("plugin.modMain.modDravenholt.param-group-mb.band-count") == 20.0; }));
    auto* bandsParam = dynamic_cast<CUIParam*>(view("panel-knobs.band-count.knob")->findObject(CString(".ui-param")));
    ASSERT_NE(bandsParam, nullptr);
    EXPECT_TRUE(serveUntil([&] {
        return w->getParamNormalized(Vst::ParamID(snap)) == 0.0
               && w->getParamNormalized(Vst::ParamID(bands)) == bandsParam->getNormValues(0, -1)[0];
    })) << "the host reads " << w->getParamNormalized(Vst::ParamID(snap)) << " and "
        << w->getParamNormalized(Vst::ParamID(bands));
    Vst::String128 name{};
    const Vst::ParamValue program = w->getParamNormalized(CAudioWrapperVST3::kProgramListId);
    Vst::ProgramListInfo info{};
    ASSERT_EQ(w->getProgramListInfo(0, info), kResultOk);
    const int32_t index = int32_t(program * (info.programCount - 1) + 0.5);
    ASSERT_EQ(w->getProgramName(CAudioWrapperVST3::kProgramListId, index, name), kResultOk);
    std::string text;
    for (const Vst::TChar* c = name; *c != 0; ++c)
        text += char(*c);
    EXPECT_EQ(text, "Tight Drums");
}

TEST_F(ProductEditorEdits, ThePresetManagerStoresTheStateAsAUserPresetAndRoundTripsABankFile)
{
    test::CFakeFileChooser chooser;
    test::CScratchFolder files;
    const char* lo = "plugin.modMain.modDravenholt.fx-lo";
    const int32_t id = hostIdOf("FXLo");
    ASSERT_GE(id, 0);
    ASSERT_EQ(w->setParamNormalized(Vst::ParamID(id), 0.25), kResultTrue);
    serveFor(10);
    const double stored = audioValue(lo);

    ASSERT_TRUE(click("window-title.presets"));
    ASSERT_TRUE(serveUntil([&] {
        return popupWindow() != nullptr && dynamic_cast<CPresetManager*>(popupWindow()->rootView) != nullptr;
    }));
    CWindowRenderer* window = popupWindow();
    auto* pm = dynamic_cast<CPresetManager*>(window->rootView);
    ASSERT_TRUE(serveUntil([&] { return pm->getBankList()->getEditor()->getParagraphCount() == 2; }));

    // A new bank, and the state as its first preset.
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
    ASSERT_TRUE(serveUntil([&] { return storedBanks().size() == 1; })) << ::testing::PrintToString(storedBanks());
    ASSERT_TRUE(clickIn(window, "c.presets.buttons.add"));
    ASSERT_TRUE(serveUntil([&] { return storedBanks().size() == 2; })) << ::testing::PrintToString(storedBanks());
    const std::vector<std::string> oneBank = storedBanks();
    EXPECT_EQ(oneBank[0], "[Bank]");
    EXPECT_EQ(oneBank[1].substr(0, 5), "tvti:") << "the preset carries the product's id";

    // Another value, then the preset activated brings the stored one back.
    ASSERT_EQ(w->setParamNormalized(Vst::ParamID(id), 0.75), kResultTrue);
    ASSERT_TRUE(serveUntil([&] { return audioValue(lo) != stored; }));
    // The new preset is the selected one.
    EXPECT_EQ(pm->getSelectedPreset(), 0);
    ASSERT_TRUE(clickIn(window, "c.presets.buttons.activate"));
    EXPECT_TRUE(serveUntil([&] { return audioValue(lo) == stored; })) << audioValue(lo) << " for " << stored;

    // The bank out to a file through the desktop's chooser, and back in as a second bank.
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.save"));
    ASSERT_TRUE(serveUntil([&] { return chooser.pending.size() == 1; }));
    EXPECT_EQ(chooser.requests.back().filters,
              (std::vector<std::pair<std::string, std::string>>{{"cbf", "Compressed bank files"}}));
    ASSERT_TRUE(chooser.answer({files.file("Mine")}));
    ASSERT_TRUE(serveUntil([&] { return !test::readFileBytes(files.file("Mine.cbf")).empty(); }));
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.load"));
    ASSERT_TRUE(serveUntil([&] { return chooser.pending.size() == 1; }));
    ASSERT_TRUE(chooser.answer({files.file("Mine.cbf")}));
    EXPECT_TRUE(serveUntil([&] { return storedBanks().size() == 4; })) << ::testing::PrintToString(storedBanks());
    std::vector<std::string> twice = oneBank;
    twice.insert(twice.end(), oneBank.begin(), oneBank.end());
    EXPECT_EQ(storedBanks(), twice);
}

// A save of the banks that the settings folder refuses (a file stands where the folder was):
// the new bank's name box opens first, and once it closes the error window names the folder and
// the reason; the refused bank stays in the list and is stored with the next save that succeeds.
TEST_F(ProductEditorEdits, ABankSaveTheFolderRefusesIsShownAndKeptForTheNextSave)
{
    ASSERT_TRUE(click("window-title.presets"));
    ASSERT_TRUE(serveUntil([&] {
        return popupWindow() != nullptr && dynamic_cast<CPresetManager*>(popupWindow()->rootView) != nullptr;
    }));
    CWindowRenderer* window = popupWindow();
    auto* pm = dynamic_cast<CPresetManager*>(window->rootView);
    auto shownBanks = [&] { return pm->getBankList()->getEditor()->getParagraphCount(); };
    ASSERT_TRUE(serveUntil([&] { return shownBanks() == 2; }));
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
    ASSERT_TRUE(serveUntil([&] { return storedBanks().size() == 1 && shownBanks() == 3; }));

    const std::string folder = test::utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder());
    const std::string folderPath = folder.substr(0, folder.size() - 1);
    ASSERT_EQ(std::rename(folderPath.c_str(), (folderPath + ".moved").c_str()), 0);
    test::writeFileBytes(folderPath, "not a folder");
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
    CTextView* banks = pm->getBankList();
    ASSERT_TRUE(serveUntil([&] { return !banks->getEditBoxName().isEmpty(); })) << "no name box for the new bank";
    serveFor(10);
    EXPECT_EQ(popupOf(pm), nullptr) << "the error window opened over the name box";
    ASSERT_TRUE(input->tap(XKB_KEY_Escape));
    input->sync();
    CWindowRenderer* error = nullptr;
    ASSERT_TRUE(serveUntil([&] { return (error = popupOf(pm)) != nullptr; }));
    // Nothing could be written: the edit stays in the window, which says so.
    EXPECT_EQ(messageOf(error), "Unable to save \"shared-banks\" in the folder '" + folder +
                                    "': Not a directory. They could not be kept either. The edits stay in this window "
                                    "until they can be stored.");
    serveFor(10);
    EXPECT_EQ(shownBanks(), 4);

    ASSERT_EQ(std::remove(folderPath.c_str()), 0);
    ASSERT_EQ(std::rename((folderPath + ".moved").c_str(), folderPath.c_str()), 0);
    ASSERT_TRUE(clickIn(error, "buttons.close"));
    ASSERT_TRUE(serveUntil([&] { return popupOf(pm) == nullptr; }));
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
    EXPECT_TRUE(serveUntil([&] { return storedBanks().size() == 3 && shownBanks() == 5; }))
        << ::testing::PrintToString(storedBanks());
    EXPECT_EQ(storedBanks(), (std::vector<std::string>{"[Bank]", "[Bank]", "[Bank]"}));
}

// User banks that cannot be read: opening the preset manager notes it once on the console, the
// first change keeps the damaged file aside and the error window tells the user what was kept and
// where, once the new bank's name box has closed.
TEST_F(ProductEditorEdits, DamagedUserBanksAreKeptAsideAndTheUserIsToldWhereOnce)
{
    const std::string folder = test::utf8(CAppGlobals::getAppDataLocal()->getPrimaryFolder());
    std::filesystem::create_directories(folder);
    const std::string damaged = "not a list of banks";
    test::writeFileBytes(folder + "shared-banks", damaged);

    test::CRecordingConsole console;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(click("window-title.presets"));
    const bool opened = serveUntil([&] {
        return popupWindow() != nullptr && dynamic_cast<CPresetManager*>(popupWindow()->rootView) != nullptr;
    });
    serveFor(20);
    std::string printed = testing::internal::GetCapturedStdout();
    for (const std::string& line : console.lines())
        printed += line + "\n";
    ASSERT_TRUE(opened);
    size_t notes = 0;
    for (size_t at = printed.find("cannot be read"); at != std::string::npos; at = printed.find("cannot be read", at + 1))
        ++notes;
    EXPECT_EQ(notes, 1u) << printed;

    CWindowRenderer* window = popupWindow();
    auto* pm = dynamic_cast<CPresetManager*>(window->rootView);
    ASSERT_TRUE(clickIn(window, "c.banks.buttons.add"));
    // The notice waits for the new bank's name box, whose keys it would take.
    CTextView* banks = pm->getBankList();
    ASSERT_TRUE(serveUntil([&] { return !banks->getEditBoxName().isEmpty(); })) << "no name box for the new bank";
    serveFor(10);
    EXPECT_EQ(popupOf(pm), nullptr) << "the notice opened over the name box";
    ASSERT_TRUE(input->tap(XKB_KEY_Escape));
    input->sync();
    CWindowRenderer* notice = nullptr;
    ASSERT_TRUE(serveUntil([&] { return (notice = popupOf(pm)) != nullptr; }));
    EXPECT_EQ(messageOf(notice), "The stored user banks could not be read; they were kept as '" + folder +
                                     "shared-banks-unreadable'.");
    EXPECT_EQ(test::readFileBytes(folder + "shared-banks-unreadable"), damaged);
    EXPECT_EQ(storedBanks(), std::vector<std::string>{"[Bank]"});
}

} // namespace
} // namespace zel
