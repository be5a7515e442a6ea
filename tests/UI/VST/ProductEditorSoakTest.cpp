// Random use of the product's editor while the host plays: the editor embedded in the headless
// host's window under openbox on the private Xvfb, a drum loop processed on a host audio thread
// in real time, and seeded random XTest input over the editor and the windows it opens (clicks,
// drags, wheel turns, keys), the host reactivating the instance whenever its latency changes.
// Judged on the process staying alive and the instance's block pool staying sound, never on
// timing. The suite plays a few seeds briefly; scripts/soak.sh plays them for minutes
// (ZEL_SOAK_SEEDS, ZEL_SOAK_SECONDS).
#include <time.h>
#include <unistd.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Audio/CAudioBlockPoolSet.h"
#include "CPlayingEditorKit.h"
#include "CProductEditorRealUseKit.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "support/CAppStoresScope.h"
#include "support/CBlockPoolLedger.h"
#include "support/CHostAudioThread.h"
#include "vsthost/CParameterChanges.h"

namespace zel::test {

namespace {

using namespace Steinberg;

std::vector<uint32_t> seedsToPlay()
{
    std::vector<uint32_t> seeds;
    const char* text = std::getenv("ZEL_SOAK_SEEDS");
    std::istringstream in(text != nullptr && text[0] != 0 ? text : "1 2");
    for (uint32_t s = 0; in >> s;)
        seeds.push_back(s);
    return seeds;
}

double secondsToPlay()
{
    const char* text = std::getenv("ZEL_SOAK_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 0.0;
    return seconds > 0.0 ? seconds : 12.0;
}

// Resident memory of this process, MB.
double residentMB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

void say(const char* format, auto... args)
{
    std::fprintf(stderr, format, args...);
    std::fflush(stderr);
}

} // namespace

class ProductEditorSoak : public CPlayingEditor<ProductEditorRealUseWindows> {
protected:
    void SetUp() override
    {
        // What the random keys and clicks save lands in the scratch folder of the stores.
        stores.emplace();
        offerHeadlessHostLoop();
        CPlayingEditor<ProductEditorRealUseWindows>::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        w->poolSet->setLedger(&ledger);
        // The plug-in's own thread makes what the blocks ask for, as in a host.
        preparationHeld.reset();
        mapUdiaeresis();
        edits.reserve(kMostEdits);
        startProcessing();
        // As a host reads it after activating: only a latency the host has is worth a restart.
        w->getLatencySamples();
    }
    void TearDown() override
    {
        stopAudio();
        if (w != nullptr && w->poolSet != nullptr)
            checkPools("at the end");
        CPlayingEditor<ProductEditorRealUseWindows>::TearDown();
        // The pool set went with the instance: every block released once.
        EXPECT_EQ(ledger.doubleReleases, 0) << "blocks released after they were free";
        stores.reset();
    }

    // The host's audio thread: blocks of the drum loop in real time until stopped.
    void startAudio()
    {
        stopping.store(false);
        job = [this] {
            timespec due{};
            clock_gettime(CLOCK_MONOTONIC, &due);
            while (!stopping.load(std::memory_order_relaxed)) {
                {
                    // What the editor told the host since the last block comes with this one,
                    // as a host sends a controller's edits to its processor.
                    const std::lock_guard<std::mutex> hold(editsLock);
                    changes.clear();
                    for (const auto& [id, value] : edits)
                        changes.addPoint(Vst::ParamID(id), 0, value);
                    edits.clear();
                }
                processBlock(true, &changes);
                ++blocksPlayed;
                due.tv_nsec += long(1e9 * kBlock / kRate);
                if (due.tv_nsec >= 1000000000L) {
                    due.tv_nsec -= 1000000000L;
                    ++due.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            }
        };
        audio.post(job);
        audioRuns = true;
    }
    void stopAudio()
    {
        if (!audioRuns)
            return;
        stopping.store(true);
        audio.wait();
        audioRuns = false;
    }

    // What a host does at a restart for a new latency: the audio thread stopped, processing
    // switched off, the instance deactivated, set up, activated and switched on again.
    void answerRestarts()
    {
        if ((host.takeRestartFlags() & (Vst::kLatencyChanged | Vst::kIoChanged | Vst::kReloadComponent)) == 0)
            return;
        stopAudio();
        checkPools("at a restart");
        w->setProcessing(false);
        w->setActive(false);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, kRate};
        ASSERT_EQ(w->setupProcessing(setup), kResultOk);
        ASSERT_EQ(w->setActive(true), kResultOk);
        const uint32 latency = w->getLatencySamples();
        ASSERT_EQ(w->setProcessing(true), kResultOk);
        ++restarts;
        if (verbose)
            say("soak    action %d: the host reactivated, latency %u\n", actions, unsigned(latency));
        startAudio();
    }

    // Every free list of every pool holds blocks of its own pool and class marked free, and ends.
    void checkPools(const char* when)
    {
        std::string why;
        for (CAudioBlockPool* pool : w->poolSet->pools)
            if (pool != nullptr && !poolListsSound(*pool, why))
                ADD_FAILURE() << "a broken free list " << when << " (action " << actions << "): " << why;
    }

    // ü on a key of the core map (the default map has none), as a German layout gives it.
    void mapUdiaeresis()
    {
        if (input->keycodeOf(XKB_KEY_udiaeresis) != 0)
            return;
        const xcb_setup_t* setup = xcb_get_setup(user);
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            user, xcb_get_keyboard_mapping(user, setup->max_keycode, 1), nullptr);
        if (map == nullptr)
            return;
        const uint8_t per = map->keysyms_per_keycode;
        std::free(map);
        std::vector<xcb_keysym_t> syms(per, XKB_KEY_udiaeresis);
        syms[1 % per] = XKB_KEY_Udiaeresis;
        xcb_change_keyboard_mapping(user, 1, setup->max_keycode, per, syms.data());
        input->sync();
    }

    // The editor's open, painted windows: the main window first.
    std::vector<CWindowRenderer*> openWindows() const
    {
        std::vector<CWindowRenderer*> out;
        CWindowRenderer* main = mainWindow();
        if (main == nullptr)
            return out;
        out.push_back(main);
        auto* shared = dynamic_cast<CWindowSharedData*>(main->findObject(CString("ui.window-shared-data")));
        if (shared == nullptr)
            return out;
        for (const CString* name : shared->windows) {
            CWindowRenderer* w = name != nullptr ? shared->findWindow(*name) : nullptr;
            if (w != nullptr && w != main && w->getPlatformWindow() != nullptr && w->paintCount > 0 && !w->isClosing)
                out.push_back(w);
        }
        return out;
    }

    // The views of a window's tree that show on it, each as its rectangle in the window.
    static void viewsOf(CView* v, std::vector<CScreenRect>& out)
    {
        if (v == nullptr)
            return;
        if (v->area != nullptr) {
            const double* clip = v->area->getClipRect();
            if (clip[2] >= 2 && clip[3] >= 2)
                out.push_back(CScreenRect{clip[0], clip[1], clip[2], clip[3]});
        }
        for (CObject* child : v->children)
            viewsOf(dynamic_cast<CView*>(child), out);
    }

    // A point on one of the views of one of the editor's windows, as a hand aims at what a window
    // shows (its small buttons and lists as often as its panels); or anywhere on the screen.
    void pointIn(std::mt19937& rng, bool anywhere, int16_t& x, int16_t& y)
    {
        CScreenRect r{0, 0, double(CTestDisplay::kWidth), double(CTestDisplay::kHeight)};
        if (!anywhere) {
            const std::vector<CWindowRenderer*> windows = openWindows();
            if (!windows.empty()) {
                CWindowRenderer* window = windows[rng() % windows.size()];
                const CScreenRect at = screenRectOf(window);
                std::vector<CScreenRect> views;
                viewsOf(window->rootView, views);
                if (at.width >= 1 && at.height >= 1) {
                    r = at;
                    if (!views.empty()) {
                        const CScreenRect& v = views[rng() % views.size()];
                        r = CScreenRect{at.x + v.x, at.y + v.y, std::min(v.width, at.width), std::min(v.height, at.height)};
                    }
                }
            }
        }
        x = int16_t(r.x + double(rng() % std::max(uint32_t(r.width), 1u)));
        y = int16_t(r.y + double(rng() % std::max(uint32_t(r.height), 1u)));
    }

    // The host's loop served for a while: 5 ms turns, restarts answered.
    void rest(int turns)
    {
        for (int i = 0; i < turns && !HasFatalFailure(); ++i) {
            turnHostLoop(5);
            takeEdits();
            answerRestarts();
        }
    }

    // The editor's edits, for the next block.
    void takeEdits()
    {
        const std::vector<CHostApplication::CCall> calls = host.takeCalls();
        const std::lock_guard<std::mutex> hold(editsLock);
        for (const CHostApplication::CCall& call : calls)
            if (call.kind == CHostApplication::CCallKind::PerformEdit && edits.size() < kMostEdits)
                edits.emplace_back(call.id, call.value);
    }

    void tapWith(xcb_keysym_t key, std::initializer_list<xcb_keysym_t> modifiers)
    {
        std::vector<xcb_keycode_t> held;
        for (xcb_keysym_t m : modifiers)
            if (const xcb_keycode_t code = input->keycodeOf(m); code != 0) {
                input->keyDown(code);
                held.push_back(code);
            }
        input->tap(key);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            input->keyUp(*it);
        input->sync();
    }

    // One action of a user's random hand.
    void act(std::mt19937& rng)
    {
        int16_t x = 0, y = 0;
        const uint32_t roll = rng() % 100;
        const char* what = "";
        uint32_t detail = 0;
        if (roll < 55) { // left clicks: in a window 45 %, anywhere 10 %
            // A quarter of those in a window come back soon to where the last click went, as a
            // hand clicks a control again (a switch set back, a list opened again).
            const bool again = roll < 45 && lastClick && rng() % 4 == 0;
            if (again) {
                x = lastX;
                y = lastY;
            } else {
                pointIn(rng, roll >= 45, x, y);
            }
            what = again ? "click again" : roll >= 45 ? "click anywhere" : "click";
            input->moveTo(x, y);
            input->sync();
            rest(2 + int(rng() % 6));
            input->click(1);
            input->sync();
            lastClick = true;
            lastX = x;
            lastY = y;
        } else if (roll < 75) { // drags of five random moves
            pointIn(rng, false, x, y);
            what = "drag";
            input->moveTo(x, y);
            input->sync();
            rest(4);
            input->press(1);
            input->sync();
            for (int i = 0; i < 5; ++i) {
                rest(3);
                input->moveBy(int16_t(int(rng() % 121) - 60), int16_t(int(rng() % 121) - 60));
                input->sync();
            }
            rest(3);
            input->release(1);
            input->sync();
        } else if (roll < 82) { // wheel turns, plain, with Shift or with Ctrl
            pointIn(rng, false, x, y);
            input->moveTo(x, y);
            input->sync();
            rest(3);
            const uint32_t how = rng() % 3;
            what = how == 0 ? "wheel" : how == 1 ? "wheel with Shift" : "wheel with Ctrl";
            const xcb_keycode_t modifier =
                how == 0 ? 0 : input->keycodeOf(how == 1 ? XKB_KEY_Shift_L : XKB_KEY_Control_L);
            if (modifier != 0)
                input->keyDown(modifier);
            const uint8_t button = rng() % 2 == 0 ? 4 : 5;
            for (uint32_t n = 1 + rng() % 4; n > 0; --n)
                input->click(button);
            if (modifier != 0)
                input->keyUp(modifier);
            input->sync();
        } else if (roll < 87) { // double clicks
            pointIn(rng, false, x, y);
            input->moveTo(x, y);
            input->sync();
            what = "double click";
            rest(3);
            input->click(1);
            input->click(1);
            input->sync();
        } else if (roll < 90) { // right clicks
            pointIn(rng, false, x, y);
            input->moveTo(x, y);
            input->sync();
            what = "right click";
            rest(3);
            input->click(3);
            input->sync();
        } else { // keys
            static const xcb_keysym_t plain[] = {
                XKB_KEY_Tab,  XKB_KEY_Return, XKB_KEY_Escape, XKB_KEY_a,       XKB_KEY_k,         XKB_KEY_z,
                XKB_KEY_1,    XKB_KEY_5,      XKB_KEY_0,      XKB_KEY_Left,    XKB_KEY_Right,     XKB_KEY_Up,
                XKB_KEY_Down, XKB_KEY_Delete, XKB_KEY_Home,   XKB_KEY_End,     XKB_KEY_F1,        XKB_KEY_Page_Up,
                XKB_KEY_Next, XKB_KEY_udiaeresis, XKB_KEY_BackSpace, XKB_KEY_space, XKB_KEY_minus, XKB_KEY_period};
            static const xcb_keysym_t withCtrl[] = {XKB_KEY_z, XKB_KEY_a, XKB_KEY_c, XKB_KEY_v, XKB_KEY_x};
            const uint32_t which = rng() % 10;
            if (which < 7) {
                what = "key";
                detail = plain[rng() % std::size(plain)];
                tapWith(detail, {});
            } else if (which < 9) {
                what = "Ctrl and key";
                detail = withCtrl[rng() % std::size(withCtrl)];
                tapWith(detail, {XKB_KEY_Control_L});
            } else {
                what = "Ctrl, Shift and key";
                detail = XKB_KEY_z;
                tapWith(detail, {XKB_KEY_Control_L, XKB_KEY_Shift_L});
            }
        }
        ++actions;
        if (verbose)
            say("soak    action %d: %s at %d,%d (%#x)\n", actions, what, int(x), int(y), unsigned(detail));
    }

    // Plays one seed for that many seconds of real time; false when it could not go on.
    void soak(uint32_t seed, double seconds)
    {
        std::mt19937 rng(seed);
        const double startMB = residentMB();
        double peakMB = startMB;
        actions = 0;
        restarts = 0;
        startAudio();
        const auto start = CHostRunLoop::Clock::now();
        const auto end = start + std::chrono::milliseconds(int64_t(seconds * 1000.0));
        while (CHostRunLoop::Clock::now() < end && !HasFatalFailure()) {
            act(rng);
            // Mostly a pause to look; now and then the next action follows at once.
            rest(rng() % 4 == 0 ? int(rng() % 8) : 10 + int(rng() % 50));
            if (mainWindow() == nullptr) {
                ADD_FAILURE() << "the editor's main window went away at action " << actions;
                break;
            }
            if (actions % 100 == 0) {
                const double mb = residentMB();
                peakMB = std::max(peakMB, mb);
                if (verbose)
                    say("soak    seed %u: %d actions, %d restarts, %lld blocks, resident %.1f MB\n", seed, actions,
                        restarts, (long long)blocksPlayed.load(), mb);
            }
        }
        stopAudio();
        checkPools("after the seed");
        const double endMB = residentMB();
        say("soak    seed %u: alive after %d actions in %.0f s, %d restarts, %lld blocks, resident %.1f MB at the "
            "start, %.1f MB at the end, %.1f MB at most\n",
            seed, actions, seconds, restarts, (long long)blocksPlayed.load(), startMB, endMB, std::max(peakMB, endMB));
    }

    static constexpr size_t kMostEdits = 64;
    std::mutex editsLock;
    std::vector<std::pair<int32_t, double>> edits;
    CParameterChanges changes{kMostEdits, kMostEdits};
    std::optional<CAppStoresScope> stores;
    CAudioBlockLedger ledger;
    CHostAudioThread audio;
    std::function<void()> job;
    std::atomic<bool> stopping{false};
    std::atomic<int64_t> blocksPlayed{0};
    bool audioRuns = false;
    bool lastClick = false;
    int16_t lastX = 0, lastY = 0;
    int actions = 0;
    int restarts = 0;
    const bool verbose = std::getenv("ZEL_SOAK_SECONDS") != nullptr;
};

// Seeded random use while the drum loop plays: the host's audio thread never takes a broken
// block, and every free list stays sound through every restart the clicks cause.
TEST_F(ProductEditorSoak, RandomUseWhileTheHostPlaysKeepsTheAudioThreadAndItsPoolsSound)
{
    for (const uint32_t seed : seedsToPlay()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        soak(seed, secondsToPlay());
        if (HasFatalFailure())
            return;
    }
}

} // namespace zel::test

