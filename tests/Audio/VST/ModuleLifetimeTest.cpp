#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ModuleTestHooks.h"
#include "support/CScratchFolder.h"
#include "support/CTestDisplay.h"
#include "support/CVstHostCommand.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"

using zel::test::CModuleTestHooks;

namespace {

// What the module told this host: its console lines and its hooks.
std::mutex hostMutex;
std::vector<std::string> consoleLines;
const CModuleTestHooks* moduleHooks = nullptr;

std::vector<std::string> takeLines()
{
    std::lock_guard<std::mutex> guard(hostMutex);
    std::vector<std::string> lines;
    lines.swap(consoleLines);
    return lines;
}

long countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return std::count(lines.begin(), lines.end(), line);
}

long indexOfPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0)
            return long(i);
    return -1;
}

long indexOfSubstring(const std::vector<std::string>& lines, const std::string& text)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return long(i);
    return -1;
}

bool isLoaded(const char* path)
{
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

std::string readAttr(void* root, const char* path, const char* name)
{
    char text[256] = {};
    if (!moduleHooks->readAttr(root, path, name, text, sizeof text))
        return "<no object>";
    return text;
}

} // namespace

// Found by the test build of the module in the global scope while it loads.
extern "C" __attribute__((visibility("default"))) void zelTestHostConsoleLine(const char* text)
{
    std::lock_guard<std::mutex> guard(hostMutex);
    consoleLines.emplace_back(text);
}

extern "C" __attribute__((visibility("default"))) void zelTestHostAttach(const CModuleTestHooks* hooks)
{
    moduleHooks = hooks;
}

namespace {

// Every cycle starts the module afresh: its globals are rebuilt by the load and gone after the
// unload, so nothing of one cycle (context serials, console state, pools) reaches the next.
TEST(ModuleLifetime, StartsAndStopsOnEveryLoadAndUnload)
{
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        takeLines();
        void* handle = dlopen(ZEL_TEST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        ASSERT_NE(moduleHooks, nullptr);

        std::vector<std::string> loadLines = takeLines();
        EXPECT_EQ(countOf(loadLines, "Initializing application..."), 1);
        EXPECT_EQ(countOf(loadLines, "Finalizing application..."), 0);
        // The shared tree came from the embedded document, after the application started.
        const long initLine = indexOfPrefix(loadLines, "Initializing application...");
        const long sharedLine = indexOfPrefix(loadLines, "loadXMLData \"SharedData.xml\" init time: ");
        EXPECT_GE(sharedLine, 0);
        EXPECT_GT(sharedLine, initLine);
        // Its second figure counts from the load, not from some earlier clock reading: the
        // start-up ran after the loader's own initialiser.
        if (sharedLine >= 0) {
            const std::string& line = loadLines[size_t(sharedLine)];
            const size_t at = line.find(" @ ");
            ASSERT_NE(at, std::string::npos) << line;
            EXPECT_LT(std::stod(line.substr(at + 3)), 60.0) << line;
        }
        // No error was printed (a failed creator table, a document error): every error carries
        // a location line naming a source file.
        EXPECT_EQ(indexOfSubstring(loadLines, "Sources/"), -1) << ::testing::PrintToString(loadLines);
        EXPECT_TRUE(moduleHooks->hasApplication());

        char bundle[1024] = {};
        moduleHooks->getBundlePath(bundle, sizeof bundle);
        EXPECT_TRUE(std::string(bundle).ends_with("/DravenholtTestHooks.vst3")) << bundle;

        // Two instances' roots: fresh contexts numbered from 1 in each load.
        uint32_t firstSerial = 0;
        uint32_t secondSerial = 0;
        void* first = moduleHooks->createRoot(&firstSerial);
        void* second = moduleHooks->createRoot(&secondSerial);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(firstSerial, 1u);
        EXPECT_EQ(secondSerial, 2u);
        EXPECT_EQ(readAttr(first, "shared::project", "app-name"), "Dravenholt");
        EXPECT_EQ(readAttr(second, "shared::project", "app-vendor"), "Kelvorn");
        EXPECT_EQ(readAttr(second, "shared::project", "plugin-uuid"), "C4653DA8-8888-4164-BD1B-33C70EFE0610");
        moduleHooks->destroyRoot(second);
        moduleHooks->destroyRoot(first);
        uint32_t thirdSerial = 0;
        void* third = moduleHooks->createRoot(&thirdSerial);
        ASSERT_NE(third, nullptr);
        EXPECT_EQ(thirdSerial, 3u);
        moduleHooks->destroyRoot(third);

        moduleHooks->countBench();
        EXPECT_TRUE(takeLines().empty());

        ASSERT_EQ(dlclose(handle), 0) << dlerror();
        EXPECT_EQ(moduleHooks, nullptr);
        EXPECT_FALSE(isLoaded(ZEL_TEST_MODULE_PATH)) << "the module stayed mapped after dlclose";

        // The application goes first; the benchmark report comes after every tree is gone.
        std::vector<std::string> unloadLines = takeLines();
        ASSERT_FALSE(unloadLines.empty());
        EXPECT_EQ(unloadLines.front(), "Finalizing application...");
        EXPECT_EQ(countOf(unloadLines, "Finalizing application..."), 1);
        EXPECT_EQ(countOf(unloadLines, "Initializing application..."), 0);
        EXPECT_GT(indexOfPrefix(unloadLines, "BENCH 9: "), 0) << ::testing::PrintToString(unloadLines);
    }
}

// The plug-in as shipped: no console, no hooks, and still fully unloaded by each dlclose.
TEST(ModuleLifetime, ShippedModuleUnloadsCompletely)
{
    for (int cycle = 0; cycle < 3; ++cycle) {
        void* handle = dlopen(ZEL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        EXPECT_EQ(moduleHooks, nullptr);
        ASSERT_EQ(dlclose(handle), 0) << dlerror();
        EXPECT_FALSE(isLoaded(ZEL_MODULE_PATH)) << "the module stayed mapped after dlclose";
    }
    EXPECT_TRUE(takeLines().empty());
}

// Whether a loaded library's dynamic section carries DF_STATIC_TLS, as readelf -d shows it.
bool asksForStaticTls(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return false;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_STATIC_TLS) != 0)
            return true;
    return false;
}

// A library that asks for static TLS and ships with the compiler (OpenMP's runtime): the kind of
// library hosts load beside plug-ins, which takes room of glibc's fixed static TLS reserve.
constexpr const char* kStaticTlsLibrary = "libgomp.so.1";

// A module that asks for static TLS takes room of glibc's small fixed reserve at each load, and
// the room of one unloaded before a library loaded after it is not given back: after some twenty
// cycles in one host process the module, or the host's own library, no longer loads. The shipped
// module and the build of it the tests drive ask for none.
TEST(ModuleLifetime, AsksForNoStaticTls)
{
    for (const char* path : {ZEL_MODULE_PATH, ZEL_TEST_MODULE_PATH}) {
        SCOPED_TRACE(path);
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        EXPECT_FALSE(asksForStaticTls(handle));
        dlclose(handle);
    }
#if !defined(__SANITIZE_ADDRESS__)
    // The check itself sees the flag where it is (not under the leak checker, which reports the
    // few bytes of its own set-up the library leaves at its unload).
    void* other = dlopen(kStaticTlsLibrary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(other, nullptr) << dlerror();
    EXPECT_TRUE(asksForStaticTls(other));
    dlclose(other);
#endif
}

// A host that adds and removes the plug-in for as long as it runs, beside a library of its own
// with static TLS loaded and unloaded around each removal (stock Carla failed at cycle 20 this
// way): sixty cycles of load, an instance made and set up, removal, all in one process.
TEST(ModuleLifetime, LoadsAndMakesAnInstanceSixtyTimesBesideALibraryWithStaticTls)
{
#if defined(__SANITIZE_ADDRESS__)
    // The static-TLS library leaves a few bytes of its own set-up behind at each unload, which
    // the leak checker reports at exit; the plain build runs this test.
    GTEST_SKIP() << "the leak checker reports the static-TLS library's own set-up left at its unloads";
#endif
    ASSERT_FALSE(isLoaded(kStaticTlsLibrary)) << "loaded already: its room would not be taken anew";
    zel::CHostApplication host;
    for (int cycle = 0; cycle < 60; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        zel::CVstBundle bundle;
        std::string error;
        ASSERT_TRUE(bundle.open(ZEL_PRODUCT_BUNDLE, error)) << error;
        ASSERT_NE(bundle.findAudioEffect(), nullptr);
        auto effect = std::make_unique<zel::CVstEffect>();
        ASSERT_TRUE(effect->create(bundle, bundle.findAudioEffect()->cid, host, error)) << error;
        void* other = dlopen(kStaticTlsLibrary, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(other, nullptr) << dlerror();
        effect.reset();
        bundle.close();
        ASSERT_FALSE(isLoaded(ZEL_MODULE_PATH)) << "the module stayed mapped after its close";
        ASSERT_EQ(dlclose(other), 0) << dlerror();
        host.takeCalls();
    }
}

// Hosts that let an instance go late: one whose static object owning the instance was made before
// the module was loaded, so that it stops, terminates and releases the instance in exit, after
// the module's own static objects (as harnesses and plug-in caches do); the same with the module
// exit called first; one that leaks an instance while it plays, its band count changing, and
// unloads the module at once, while the plug-in's thread still looks at the instance; and one
// whose other thread calls exit while its audio thread plays on, so that the module's
// finalisation runs beside the blocks (five times: each crashed where the blocks met the module's
// objects going, in some of the runs).
TEST(ModuleLifetime, AnInstanceLetGoInExitOrLeftAtTheUnloadDoesNoHarm)
{
    for (const std::string mode : {"exit", "module-exit", "leak", "exit-playing", "exit-playing", "exit-playing",
                                   "exit-playing", "exit-playing"}) {
        SCOPED_TRACE(mode);
        zel::test::CScratchFolder folder;
        // The leaking hosts leak by design: the leak checker is not asked about them.
        const std::string environment =
            mode == "leak" || mode == "exit-playing" ? "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"" : "";
        const zel::test::CVstHostRun run = zel::test::runVstHost(
            ZEL_LATE_RELEASE_HOST, folder, "'" ZEL_PRODUCT_BUNDLE "' " + mode, std::string(), environment);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("host done"), std::string::npos) << run.output;
    }
}

// A host that forks while an instance plays (to run a helper, or a sandboxed scan): children that
// end at once with exit(0), which releases the host's instance (and view) and finalises the module
// in the child, and children that end with _exit(0). Each ends, and leaves what it copied of the
// parent as it is: at the fork the plug-in's thread makes the layouts of a band count that
// changes, and in turn another thread of the host's sets a value again and again, or loads states
// again and again, or the editor is open (its windows, and the clipboard the user copied the
// preset's name to, are on the X connections the child shares with the parent). The children hung
// on what those threads, which a child does not have, held or waited on (a lock of the memory
// pools, a worker thread's condition variable), and a child's exit destroyed the parent's
// clipboard window on the server and shut the connection both share. The parent plays on, its
// thread still looking, and its editor keeps its windows and its clipboard. The host waits for
// each child with a generous limit and kills one that hangs, so that none is left behind.
TEST(ModuleLifetime, AProcessForkedWhileAnInstancePlaysEndsWithExitAndLeavesTheParentAsItIs)
{
    struct Case {
        const char* with;
        int children;
    };
    // Another host thread inside the plug-in holds what it holds only a short while: more
    // children fork beside it.
    for (const Case c : {Case{"lane", 3}, Case{"values", 12}, Case{"state", 12}, Case{"editor", 3}}) {
        SCOPED_TRACE(c.with);
        std::string environment;
        if (std::string(c.with) == "editor") {
            const char* display = zel::test::CTestDisplay::name();
            if (display == nullptr) {
                std::printf("no test display: the editor's case is skipped\n");
                continue;
            }
            environment = std::string("DISPLAY=") + display;
        }
        zel::test::CScratchFolder folder;
        const std::string n = std::to_string(c.children);
        const zel::test::CVstHostRun run = zel::test::runVstHost(
            ZEL_LATE_RELEASE_HOST, folder, "'" ZEL_PRODUCT_BUNDLE "' fork " + n + " " + c.with, std::string(), environment);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("children that hung: exit 0 of " + n + ", _exit 0 of " + n +
                                  "; that failed: exit 0, _exit 0"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("host done"), std::string::npos) << run.output;
    }
}

// The module's fork handler (the child's count of its fork generation) goes with it: a process that
// loads, plays and unloads it again and again, forking after each unload, calls nothing of a
// module no longer mapped (the C library ties the handler to the module that registered it), and
// a fork while it is loaded still finds it.
TEST(ModuleLifetime, AForkAfterTheModuleIsUnloadedCallsNothingOfIt)
{
    zel::CHostApplication host;
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        zel::CVstBundle bundle;
        std::string error;
        ASSERT_TRUE(bundle.open(ZEL_PRODUCT_BUNDLE, error)) << error;
        auto effect = std::make_unique<zel::CVstEffect>();
        ASSERT_TRUE(effect->create(bundle, bundle.findAudioEffect()->cid, host, error)) << error;
        ASSERT_TRUE(effect->start(48000.0, 256, false, false, error)) << error;
        std::vector<float> left(256, 0.5f), right(256, 0.5f);
        float* channels[] = {left.data(), right.data()};
        effect->process(channels, 2, channels, 2, 256);
        for (const bool loaded : {true, false}) {
            if (!loaded) {
                effect.reset();
                bundle.close();
                ASSERT_FALSE(isLoaded(ZEL_MODULE_PATH));
            }
            const pid_t child = fork();
            if (child == 0)
                _exit(0);
            ASSERT_GT(child, 0);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (loaded ? "loaded" : "unloaded");
        }
        host.takeCalls();
    }
}

} // namespace
