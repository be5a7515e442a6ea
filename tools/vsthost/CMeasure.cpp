#include "vsthost/CMeasure.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "vsthost/CDrumSignal.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CHostRunLoop.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEditor.h"
#include "vsthost/CVstEffect.h"

namespace zel {
namespace {

using Steinberg::kResultOk;

double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

double processCpu()
{
    return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

struct CServed {
    double cpu = 0;       // process CPU seconds
    double wall = 0;      // seconds served
    int64_t wakes = 0;    // returns from the loop's wait that found something to run
    int64_t timerCalls = 0;
};

// Serves the run loop (and the editor's window, when there is one) as a desktop host's UI loop
// does, sleeping until a timer is due or a descriptor is readable.
CServed serve(CHostRunLoop& runLoop, CVstEditor* editor, double seconds)
{
    using Clock = CHostRunLoop::Clock;
    CServed served;
    const int64_t calls0 = runLoop.getTimerCalls();
    const double cpu0 = processCpu();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (Clock::time_point now = start; now < end; now = Clock::now()) {
        const int fd = editor != nullptr ? xcb_get_file_descriptor(editor->getConnection()) : -1;
        runLoop.wait(end - now, fd);
        int ran = runLoop.runDue();
        if (editor != nullptr) {
            editor->run(0);
            ++ran; // the window's events were looked at
        }
        if (ran > 0 && Clock::now() < end)
            ++served.wakes;
    }
    served.cpu = processCpu() - cpu0;
    served.wall = std::chrono::duration<double>(Clock::now() - start).count();
    served.timerCalls = runLoop.getTimerCalls() - calls0;
    return served;
}

void printServed(const char* what, const CServed& s, double cpuGoalPct, const CHostRunLoop& runLoop)
{
    std::printf("%-22s %7.3f %% of one core (goal %.1f %%), %.1f wake-ups/s, %.1f timer calls/s\n", what,
                s.wall > 0 ? 100.0 * s.cpu / s.wall : 0.0, cpuGoalPct, s.wall > 0 ? double(s.wakes) / s.wall : 0.0,
                s.wall > 0 ? double(s.timerCalls) / s.wall : 0.0);
    std::printf("%-22s", "  host timers (ms)");
    for (int64_t ms : runLoop.getTimerPeriodsMs())
        std::printf(" %lld", static_cast<long long>(ms));
    std::printf("\n");
}

} // namespace

// Resident memory from /proc: the private part is heap and written data.
CResidentMemory residentMemory()
{
    long pages = 0;
    long resident = 0;
    long shared = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld %ld", &pages, &resident, &shared) != 3)
            resident = shared = 0;
        std::fclose(f);
    }
    const double page = double(sysconf(_SC_PAGESIZE));
    return {double(resident) * page, double(shared) * page};
}

void serveEditorLoop(CHostRunLoop& runLoop, CVstEditor* editor, double seconds)
{
    serve(runLoop, editor, seconds);
}

// True once anything but the host window's black shows on its middle row: the plug-in's child
// window has no background of its own, so the row stays black until the editor's first paint
// reaches the server. One row is read, so that looking costs next to nothing beside the paint.
bool isFirstPaintShown(CVstEditor& editor)
{
    xcb_connection_t* connection = editor.getConnection();
    const Steinberg::ViewRect rect = editor.getViewRect();
    if (connection == nullptr || rect.getWidth() < 1 || rect.getHeight() < 1)
        return false;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, editor.getWindow(), 0, int16_t(rect.getHeight() / 2),
                      uint16_t(rect.getWidth()), 1, ~0u),
        nullptr);
    if (image == nullptr)
        return false;
    bool shown = false;
    const uint8_t* data = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    for (int i = 0; i < length && !shown; ++i)
        shown = data[i] != 0;
    std::free(image);
    return shown;
}

int runMeasure(const CMeasureOptions& options)
{
    std::string error;
    CVstBundle bundle;
    const CResidentMemory rss0 = residentMemory();
    double cpu0 = processCpu();
    if (!bundle.open(options.bundle, error)) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return 1;
    }
    const double loadCpu = processCpu() - cpu0;
    const CResidentMemory rss1 = residentMemory();
    const double loadRss = rss1.total - rss0.total;
    const double loadFileRss = rss1.fileBacked - rss0.fileBacked;
    const CVstBundle::CClassInfo* effectClass = bundle.findAudioEffect();
    if (effectClass == nullptr) {
        std::fprintf(stderr, "vsthost: %s lists no audio effect\n", options.bundle.c_str());
        return 1;
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    std::printf("module load            %7.2f ms CPU (goal 10), %.2f MiB resident (goal 3): %.2f MiB private, %.2f "
                "MiB file-backed code and read-only data\n",
                1e3 * loadCpu, loadRss / kMiB, (loadRss - loadFileRss) / kMiB, loadFileRss / kMiB);

    CHostApplication host;
    CHostRunLoop runLoop;
    host.offerRunLoop(&runLoop);
    const int count = std::max(1, options.instances);
    std::vector<std::unique_ptr<CVstEffect>> effects;
    double firstCreate = 0;
    double laterCreate = 0;
    for (int i = 0; i < count; ++i) {
        auto effect = std::make_unique<CVstEffect>();
        cpu0 = processCpu();
        if (!effect->create(bundle, effectClass->cid, host, error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            return 1;
        }
        (i == 0 ? firstCreate : laterCreate) += processCpu() - cpu0;
        effects.push_back(std::move(effect));
    }
    // A few more beyond the idle ones, so that the figure for a later instance is an average.
    for (int i = count; i < 4; ++i) {
        CVstEffect extra;
        cpu0 = processCpu();
        if (!extra.create(bundle, effectClass->cid, host, error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            return 1;
        }
        laterCreate += processCpu() - cpu0;
    }
    std::printf("instance creation      %7.3f ms CPU first, %.3f ms each later one (goal 2)\n", 1e3 * firstCreate,
                1e3 * laterCreate / double(std::max(count, 4) - 1));

    std::vector<uint8_t> state;
    cpu0 = processCpu();
    if (effects[0]->getState(state) != kResultOk) {
        std::fprintf(stderr, "vsthost: the effect did not save its state\n");
        return 1;
    }
    const double firstSave = processCpu() - cpu0;
    constexpr int kSaves = 50;
    cpu0 = processCpu();
    for (int i = 0; i < kSaves; ++i)
        effects[0]->getState(state);
    const double save = (processCpu() - cpu0) / kSaves;
    std::printf("state save             %7.3f ms CPU first, %.3f ms each later one (goal 0.5), %zu bytes\n",
                1e3 * firstSave, 1e3 * save, state.size());

    serve(runLoop, nullptr, 0.5); // what creation left to do settles first
    char what[64];
    std::snprintf(what, sizeof what, "idle, %d instance%s", count, count == 1 ? "" : "s");
    printServed(what, serve(runLoop, nullptr, options.seconds), 0.1 * count, runLoop);

    if (!options.editor)
        return 0;
    const CResidentMemory editorRss0 = residentMemory();
    CVstEditor editor(&runLoop);
    cpu0 = processCpu();
    if (!editor.open(effects[0]->getController(), nullptr, effectClass->name, error)) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return 1;
    }
    const double openCpu = processCpu() - cpu0;
    // What the user waits for: the window painted. Served in short slices and looked at after
    // each, for at most a few seconds (a window manager may keep it unmapped).
    double paintCpu = -1;
    for (int slice = 0; slice < 1000; ++slice) {
        serve(runLoop, &editor, 0.003);
        if (isFirstPaintShown(editor)) {
            paintCpu = processCpu() - cpu0;
            break;
        }
    }
    const double painted = processCpu();
    const CServed first = serve(runLoop, &editor, 1.0);
    if (paintCpu >= 0)
        std::printf("editor open            %7.2f ms CPU in open, %.2f ms to the first painted window (goal 100), "
                    "%.2f ms with a second more served\n",
                    1e3 * openCpu, 1e3 * paintCpu, 1e3 * (painted - cpu0 + first.cpu));
    else
        std::printf("editor open            %7.2f ms CPU in open, no painted window seen in 3 s, %.2f ms with a "
                    "second more served\n",
                    1e3 * openCpu, 1e3 * (painted - cpu0 + first.cpu));
    printServed("editor idle", serve(runLoop, &editor, options.seconds), 0.3, runLoop);

    // Meters moving: a drum signal through the first instance in real time, on an audio thread
    // whose own CPU time, its waits for the next block included (they are this host's audio
    // driver, not the editor), is taken out of the editor's figure.
    const double rate = 48000;
    constexpr int32_t kBlock = 512;
    if (!effects[0]->start(rate, kBlock, false, false, error)) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return 1;
    }
    const auto signal = CDrumSignal::make(rate, options.seconds + 1.0);
    std::atomic<bool> stop{false};
    std::atomic<double> audioCpu{0};
    std::thread audio([&] {
        std::vector<float> left(kBlock), right(kBlock);
        std::vector<float> outLeft(kBlock), outRight(kBlock);
        const auto start = std::chrono::steady_clock::now();
        size_t at = 0;
        double c0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (int64_t block = 0; !stop.load(); ++block) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(double(block) * kBlock / rate));
            const size_t frames = signal[0].size();
            for (int32_t i = 0; i < kBlock; ++i, at = (at + 1) % frames) {
                left[size_t(i)] = signal[0][at];
                right[size_t(i)] = signal[signal.size() > 1 ? 1 : 0][at];
            }
            const float* in[2] = {left.data(), right.data()};
            float* out[2] = {outLeft.data(), outRight.data()};
            effects[0]->process(in, 2, out, 2, kBlock);
            const double c1 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            audioCpu.store(audioCpu.load() + c1 - c0);
            c0 = c1;
        }
    });
    serve(runLoop, &editor, 0.5);
    const double audio0 = audioCpu.load();
    CServed meters = serve(runLoop, &editor, options.seconds);
    meters.cpu -= audioCpu.load() - audio0;
    stop = true;
    audio.join();
    printServed("editor, meters moving", meters, 2.0, runLoop);
    // What the editor holds after use (its fonts and images read, its windows painted), beside
    // what the process held before it opened.
    const CResidentMemory editorRss1 = residentMemory();
    std::printf("editor memory          %7.2f MiB resident more after use: %.2f MiB private, %.2f MiB file-backed\n",
                (editorRss1.total - editorRss0.total) / kMiB,
                (editorRss1.total - editorRss1.fileBacked - editorRss0.total + editorRss0.fileBacked) / kMiB,
                (editorRss1.fileBacked - editorRss0.fileBacked) / kMiB);
    effects[0]->stop();
    editor.close();
    runLoop.runDue();
    return 0;
}

} // namespace zel
