// The product's first editor: the CPU time from asking the controller for the editor to its
// first painted window, and the resident memory the editor adds by the end of a short use, each
// run in a child process of its own (a fresh process reads the fonts and image sets, as a host's
// first editor does) on a private X server. What its fonts cost it: FontBench.
//
// Reported per repetition and as mean and median: the CPU time (as the benchmark's time),
// "paint_ms" (the same in ms), "private_MiB" and "resident_MiB" (growth of the child's resident
// memory across the editor's open and use). $ZEL_EDITOR_OPEN_MODULE names another build of the
// module to measure instead of this build's. $ZEL_EDITOR_OPEN_PERF_CTL names the control FIFO of a
// `perf record -D -1 --control fifo:FIFO` that runs the benchmark: the profiler then records the
// open to the first paint only.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "support/CTestDisplay.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CHostRunLoop.h"
#include "vsthost/CMeasure.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEditor.h"
#include "vsthost/CVstEffect.h"

namespace {

using namespace zel;

double processCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Switches the profiler that runs the benchmark on or off, when there is one.
void profilerCommand(const char* command)
{
    const char* fifo = std::getenv("ZEL_EDITOR_OPEN_PERF_CTL");
    if (fifo == nullptr || fifo[0] == 0)
        return;
    const int fd = open(fifo, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t written = write(fd, command, std::strlen(command));
    (void)written;
    close(fd);
}

struct CFigures {
    int ok = 0;
    double paintCpu = 0;   // seconds, open to the first painted window
    double privateBytes = 0;
    double residentBytes = 0;
};

// In the child: an instance, its editor opened and served until its first paint shows, then
// used (served) for half a second.
CFigures firstEditor(const char* display)
{
    CFigures figures;
    std::string error;
    CVstBundle bundle;
    // Another build of the module (to compare one with another): $ZEL_EDITOR_OPEN_MODULE.
    const char* module = std::getenv("ZEL_EDITOR_OPEN_MODULE");
    if (!bundle.open(module != nullptr && module[0] != 0 ? module : ZEL_PRODUCT_MODULE, error)
        || bundle.findAudioEffect() == nullptr) {
        std::fprintf(stderr, "editor_open_bench: %s\n", error.c_str());
        return figures;
    }
    CHostApplication host;
    CHostRunLoop runLoop;
    host.offerRunLoop(&runLoop);
    CVstEffect effect;
    if (!effect.create(bundle, bundle.findAudioEffect()->cid, host, error)) {
        std::fprintf(stderr, "editor_open_bench: %s\n", error.c_str());
        return figures;
    }
    serveEditorLoop(runLoop, nullptr, 0.1);
    const CResidentMemory before = residentMemory();
    CVstEditor editor(&runLoop);
    profilerCommand("enable\n");
    const double cpu0 = processCpu();
    if (!editor.open(effect.getController(), display, "Dravenholt", error)) {
        std::fprintf(stderr, "editor_open_bench: %s\n", error.c_str());
        return figures;
    }
    for (int slice = 0; slice < 1000 && figures.ok == 0; ++slice) {
        serveEditorLoop(runLoop, &editor, 0.003);
        if (isFirstPaintShown(editor)) {
            figures.paintCpu = processCpu() - cpu0;
            profilerCommand("disable\n");
            figures.ok = 1;
        }
    }
    if (figures.ok == 0)
        profilerCommand("disable\n");
    serveEditorLoop(runLoop, &editor, 0.5);
    const CResidentMemory after = residentMemory();
    figures.residentBytes = after.total - before.total;
    figures.privateBytes = (after.total - after.fileBacked) - (before.total - before.fileBacked);
    editor.close();
    runLoop.runDue();
    return figures;
}

// One child process per run, so every run is a host's first editor.
CFigures firstEditorInChild(const char* display)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const CFigures figures = firstEditor(display);
        const ssize_t written = write(fds[1], &figures, sizeof figures);
        _exit(written == ssize_t(sizeof figures) ? 0 : 1);
    }
    close(fds[1]);
    CFigures figures;
    if (child < 0 || read(fds[0], &figures, sizeof figures) != ssize_t(sizeof figures))
        figures = {};
    close(fds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return figures;
}

void BM_FirstEditorOpen(benchmark::State& state)
{
    const char* display = test::CTestDisplay::name();
    if (display == nullptr) {
        state.SkipWithError("no X server (Xvfb) for the editor");
        return;
    }
    // The plug-in opens its own connection, to $DISPLAY.
    setenv("DISPLAY", display, 1);
    // The plug-in keeps its settings for the user: here in a folder of the benchmark's own.
    static const bool privateHome = [] {
        char folder[] = "/tmp/zel-editor-open-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return false;
        setenv("HOME", folder, 1);
        setenv("XDG_CONFIG_HOME", (std::string(folder) + "/.config").c_str(), 1);
        return true;
    }();
    if (!privateHome) {
        state.SkipWithError("no private settings folder");
        return;
    }
    CFigures figures;
    for (auto _ : state) {
        figures = firstEditorInChild(display);
        if (figures.ok == 0) {
            state.SkipWithError("the editor did not paint");
            return;
        }
        state.SetIterationTime(figures.paintCpu);
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["paint_ms"] = 1e3 * figures.paintCpu;
    state.counters["private_MiB"] = figures.privateBytes / kMiB;
    state.counters["resident_MiB"] = figures.residentBytes / kMiB;
}
BENCHMARK(BM_FirstEditorOpen)->UseManualTime()->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);

} // namespace
