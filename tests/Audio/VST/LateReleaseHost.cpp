// A host whose object owning the instance is a static made before the module is loaded, as hosts,
// test harnesses and plug-in caches have it: the instance goes when that object does, in exit,
// after every static object the module made at its load.
//
//   late-release-host BUNDLE exit          plays, returns from main; the static stops, terminates
//                                          and releases the instance, then unloads the module
//   late-release-host BUNDLE module-exit   the same, with the factory released and ModuleExit
//                                          called before main returns
//   late-release-host BUNDLE leak          plays with a band count changing, leaks the instance and
//                                          unloads the module at once, its thread serving it
//   late-release-host BUNDLE exit-playing  plays on an audio thread of its own, block after block,
//                                          and another thread of the host's calls exit(0) meanwhile;
//                                          the host leaves its instance and the module to the
//                                          process's end, so that the module's own finalisation
//                                          runs beside the audio thread
//   late-release-host BUNDLE fork [N [WITH]]
//                                          plays on an audio thread of its own with a band count
//                                          changing, and meanwhile forks N children (3 unless
//                                          given) that end at once with exit(0), then N with
//                                          _exit(0); each child releases the instance in its exit
//                                          as the parent would, and finalises the module. A child
//                                          that has not ended after a generous wait hangs: it is
//                                          killed and counted. The parent then plays on. WITH,
//                                          at each fork: "values", another thread of the host's
//                                          sets a value again and again; "state", it loads states
//                                          again and again; "editor", the instance's editor is
//                                          open in a window of the host's on $DISPLAY, the user
//                                          having copied the preset's name from it, and the
//                                          children release its view in their exit too: after
//                                          each child the parent's editor still has its windows
//                                          and its clipboard still answers with the name.
//
// Exit status 0 and "host done" when every step went through.

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "Platform/CX11Clipboard.h"
#include "support/CXTestInput.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEditor.h"
#include "vsthost/CVstEffect.h"

namespace {
// Set in a forked child: what the parent's other threads held is the child's only as a copy that
// nothing points to (those threads are not in it), which the leak checker would report at its exit.
bool inForkedChild = false;
} // namespace

// The leak checker asks this at exit (sanitizer builds); a forked child is not checked.
extern "C" int __lsan_is_turned_off()
{
    return inForkedChild ? 1 : 0;
}

namespace {

struct CHostAtExit {
    zel::CHostApplication host;
    zel::CVstBundle bundle;
    std::unique_ptr<zel::CVstEffect> effect;
    // The editor's view while it is open (a reference of the host's object's own).
    Steinberg::IPlugView* view = nullptr;

    // The view, the instance, then the module (its members in reverse).
    ~CHostAtExit()
    {
        releaseView();
        effect.reset();
    }
    void releaseView()
    {
        if (view == nullptr)
            return;
        view->removed();
        view->release();
        view = nullptr;
    }
};

CHostAtExit held;

void play(zel::CVstEffect& effect, int blocks, const zel::CVstEffect::CParameter* bands)
{
    std::vector<float> left(256), right(256);
    for (int block = 0; block < blocks; ++block) {
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = (i % 64) < 2 ? 0.8f : 0.0f;
        if (bands != nullptr)
            effect.queueChange(bands->id, 0, (block % 28) / 27.0);
        float* channels[] = {left.data(), right.data()};
        effect.process(channels, 2, channels, 2, 256);
    }
}

// The voluntary context switches of this process's thread of that name (as the kernel keeps it),
// each time it waited; -1 while there is no such thread.
long waitsOfThread(const char* name)
{
    long waits = -1;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            const std::string task = std::string("/proc/self/task/") + entry->d_name;
            std::ifstream comm(task + "/comm");
            std::string line;
            if (entry->d_name[0] == '.' || !std::getline(comm, line) || line != name)
                continue;
            std::ifstream status(task + "/status");
            while (std::getline(status, line))
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                    waits = std::atol(line.c_str() + 24);
        }
        closedir(dir);
    }
    return waits;
}

// The editor's window in the parent, while it is open: its events and run loop are served
// wherever the host waits.
zel::CVstEditor* openEditor = nullptr;

// A few milliseconds of the host's main thread.
void idle()
{
    if (openEditor != nullptr)
        openEditor->run(0.005);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Waits for the condition with a generous limit; false when it never held.
template <class Condition> bool eventually(Condition condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        idle();
    }
    return true;
}

// The user copies the preset's name from the title bar of the open editor: a click on it, Ctrl+A,
// Ctrl+C and Escape, through XTest, again until the copy is there (an editor still being shown
// takes no click). The copied text, read back through the system's clipboard by a connection of
// the host's own; empty when nothing was copied within a generous limit.
std::string copyPresetName(zel::CVstEditor& editor, zel::CX11Clipboard& reader)
{
    xcb_connection_t* c = editor.getConnection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    zel::test::CXTestInput input(c);
    const xcb_keycode_t control = input.keycodeOf(0xffe3);
    auto settle = [] {
        for (int i = 0; i < 10; ++i)
            idle();
    };
    auto chord = [&](xcb_keysym_t key) {
        input.keyDown(control);
        input.tap(key);
        input.keyUp(control);
        input.sync();
        settle();
    };
    std::string text;
    eventually([&] {
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, editor.getWindow(), root, 0, 0), nullptr);
        if (at == nullptr)
            return false;
        // The preset's name in the middle of the title bar.
        input.moveTo(int16_t(at->dst_x + 303), int16_t(at->dst_y + 13));
        std::free(at);
        input.click(1);
        input.sync();
        settle();
        chord('a');
        chord('c');
        input.tap(0xff1b);
        input.sync();
        settle();
        text = reader.getText();
        return !text.empty();
    });
    return text;
}

// Whether the parent's editor is as it was: as many windows of the plug-in inside the host's, and
// the clipboard answers with the text copied.
bool editorKept(zel::CVstEditor& editor, size_t windows, zel::CX11Clipboard& reader, const std::string& copied)
{
    for (int i = 0; i < 10; ++i)
        idle();
    return editor.getChildWindows().size() == windows && reader.getText() == copied;
}

// Forks a child that ends at once, by exit or _exit, and waits for it: 0 when it ended with
// status 0, 1 when it ended otherwise, 2 when it hung (killed after the wait).
int forkAndEnd(bool byExit)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        inForkedChild = true;
        if (byExit)
            std::exit(0);
        _exit(0);
    }
    if (pid < 0)
        return 1;
    int status = 0;
    if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return 2;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// The fork mode: false when a child hung or failed, the parent did not play on, or (with the
// editor) the parent's editor lost a window or its clipboard.
bool forkWhilePlaying(zel::CVstEffect& effect, const zel::CVstEffect::CParameter* bands, int children,
                      const std::string& with)
{
    std::unique_ptr<zel::CVstEditor> editor;
    std::unique_ptr<zel::CX11Clipboard> reader;
    std::string copied;
    size_t windows = 0;
    if (with == "editor") {
        std::string error;
        editor = std::make_unique<zel::CVstEditor>();
        reader = zel::CX11Clipboard::open();
        if (reader == nullptr || !editor->open(effect.getController(), nullptr, "late-release-host", error)) {
            std::printf("no editor: %s\n", error.c_str());
            return false;
        }
        openEditor = editor.get();
        held.view = editor->getView();
        held.view->addRef();
        copied = copyPresetName(*editor, *reader);
        windows = editor->getChildWindows().size();
        if (copied.empty() || windows == 0) {
            std::printf("the preset's name was not copied from the editor\n");
            return false;
        }
    }
    // Another thread of the host's inside the plug-in at the forks.
    std::atomic<bool> busy{with == "values" || with == "state"};
    std::vector<uint8_t> states[2];
    const zel::CVstEffect::CParameter* gain = nullptr;
    for (const zel::CVstEffect::CParameter& p : effect.getParameters())
        if (p.title == "OutGain")
            gain = &p;
    if (with == "state") {
        effect.getState(states[0]);
        effect.getController()->setParamNormalized(gain->id, 0.25);
        effect.getState(states[1]);
    }
    std::thread other([&] {
        for (long i = 0; busy.load(); ++i) {
            if (with == "values")
                effect.getController()->setParamNormalized(gain->id, double(i % 100) / 99.0);
            else
                effect.setState(states[i % 2]);
        }
    });
    int editorLost = 0;
    std::atomic<bool> playing{true};
    std::atomic<long> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        const auto start = std::chrono::steady_clock::now();
        for (long block = 0; playing.load(); ++block) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(block * 256 * 1000000 / 48000));
            for (size_t i = 0; i < left.size(); ++i)
                left[i] = right[i] = (i % 64) < 2 ? 0.8f : 0.0f;
            if (bands != nullptr && block % 10 == 0)
                effect.queueChange(bands->id, 0, (block / 10 % 28) / 27.0);
            float* channels[] = {left.data(), right.data()};
            effect.process(channels, 2, channels, 2, 256);
            for (size_t i = 0; i < left.size(); ++i)
                if (!std::isfinite(left[i]))
                    finite.store(false);
            blocks.store(block + 1);
        }
    });
    bool started = eventually([&] { return blocks.load() >= 40 && waitsOfThread("zel preparation") >= 0; });
    int hung[2] = {0, 0};
    int failed[2] = {0, 0};
    for (const bool byExit : {true, false})
        for (int i = 0; i < children && started; ++i) {
            const int result = forkAndEnd(byExit);
            hung[byExit ? 0 : 1] += result == 2 ? 1 : 0;
            failed[byExit ? 0 : 1] += result == 1 ? 1 : 0;
            if (editor != nullptr && !editorKept(*editor, windows, *reader, copied))
                ++editorLost;
        }
    busy.store(false);
    other.join();
    // The parent plays on: its blocks come and its preparation thread still looks.
    const long blocksAfter = blocks.load();
    const long waitsAfter = waitsOfThread("zel preparation");
    const bool playsOn = started && eventually([&] {
        return blocks.load() >= blocksAfter + 40 && waitsOfThread("zel preparation") > waitsAfter;
    });
    playing.store(false);
    audio.join();
    std::printf("children that hung: exit %d of %d, _exit %d of %d; that failed: exit %d, _exit %d\n", hung[0],
                children, hung[1], children, failed[0], failed[1]);
    if (!playsOn)
        std::printf("the parent did not play on\n");
    if (!finite.load())
        std::printf("the parent played samples that are no numbers\n");
    if (editor != nullptr) {
        std::printf("the parent's editor lost windows or its clipboard after %d of %d children\n", editorLost,
                    2 * children);
        editor->close();
        openEditor = nullptr;
        held.view->release();
        held.view = nullptr;
    }
    return playsOn && finite.load() && hung[0] + hung[1] + failed[0] + failed[1] + editorLost == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc >= 3 ? argv[2] : "";
    const std::string with = argc >= 5 ? argv[4] : "lane";
    const bool forking = mode == "fork" && argc <= 5 &&
                         (with == "lane" || with == "values" || with == "state" || with == "editor");
    if ((mode != "exit" && mode != "module-exit" && mode != "leak" && mode != "exit-playing" && !forking) ||
        (!forking && argc != 3)) {
        std::fprintf(stderr, "usage: %s BUNDLE exit|module-exit|leak|exit-playing|fork [N [lane|values|state|editor]]\n",
                     argv[0]);
        return 2;
    }
    std::string error;
    if (!held.bundle.open(argv[1], error) || held.bundle.findAudioEffect() == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    held.effect = std::make_unique<zel::CVstEffect>();
    if (!held.effect->create(held.bundle, held.bundle.findAudioEffect()->cid, held.host, error) ||
        !held.effect->start(48000.0, 256, false, false, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const zel::CVstEffect::CParameter* bands = nullptr;
    for (const zel::CVstEffect::CParameter& p : held.effect->getParameters())
        if (p.title == "Bands")
            bands = &p;
    if (forking) {
        if (!forkWhilePlaying(*held.effect, bands, argc >= 4 ? std::atoi(argv[3]) : 3, with))
            return 1;
        std::printf("host done\n");
        std::fflush(stdout);
        return 0;
    }
    if (mode == "exit-playing") {
        // A reference of its own keeps the module loaded through the host's static object's end.
        if (dlopen(zel::CVstBundle::libraryPath(argv[1]).c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr)
            return 1;
        zel::CVstEffect* effect = held.effect.release();
        std::atomic<long> blocks{0};
        std::thread([effect, bands, &blocks] {
            std::vector<float> left(256), right(256);
            for (long block = 0;; ++block) {
                for (size_t i = 0; i < left.size(); ++i)
                    left[i] = right[i] = (i % 64) < 2 ? 0.8f : 0.0f;
                if (block % 5 == 0)
                    effect->queueChange(bands->id, 0, (block / 5 % 28) / 27.0);
                float* channels[] = {left.data(), right.data()};
                effect->process(channels, 2, channels, 2, 256);
                blocks.store(block + 1);
            }
        }).detach();
        eventually([&] { return blocks.load() >= 200; });
        std::printf("host done\n");
        std::fflush(stdout);
        std::thread([] { std::exit(0); }).join();
    }
    play(*held.effect, 40, mode == "leak" ? bands : nullptr);
    if (mode == "module-exit")
        held.bundle.exitModule();
    if (mode == "leak") {
        // Never released: the module goes from under it while its thread still looks at it.
        (void)held.effect.release();
        held.bundle.close();
    }
    std::printf("host done\n");
    std::fflush(stdout);
    return 0;
}
