// The module's process-wide globals. The loader builds them, in the order of this file, before
// the host can call any exported entry point; each is torn down by the destructor of the object
// that built it, registered right after it was built, so dlclose runs the teardown in reverse.
//
// The destructors of the module's static objects (the rows here, every function-local static of
// the framework, the SDK's) are not the process's exit handlers: the link wraps __cxa_atexit
// (-Wl,--wrap=__cxa_atexit), so they land in the module's own list, which its finalisation runs,
// last registered first. At dlclose that is where C++ would run them. At the process's exit it is
// after every exit handler, where C++ would run them before the handlers registered before the
// module was loaded: those of a host's static object that owns an instance, which stops,
// terminates and releases it there, and finds every object the instance reaches still alive.
//
// Static initialisation order between files is unspecified, so the order lives here, in one
// file, as objects defined one after the other. The first group is prioritised and runs before
// every other initialiser of the module, any of which may allocate and take seeds; their
// exit-time destructors (the benchmark report among them) therefore run before the pools go. The
// rest runs at the default priority: the module takes its layers whole, lowest first, and this
// file belongs to the last of them, so the linker puts it after the initialisers of the
// framework's other files (the load-time base of the document loader, the benchmark counters);
// the SDK's come after it.

#include <atomic>
#include <cstddef>
#include <thread>

#include "Audio/CAudioVizSlotManager.h"
#include "Audio/Preparation/CPreparationThread.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/Application/CApplication.h"
#include "Core/CClassDescriptor.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Core/CSeedCounter.h"
#include "Core/CString.h"
#include "Core/CSystem.h"
#include "Core/CThread.h"
#include "Core/CUpdateNotifier.h"
#include "Core/CWorkerThreadPool.h"
#include "Platform/CMonotonicClock.h"
#include "Platform/CNativeThread.h"
#include "Platform/CProcess.h"
#include "UI/VST/CAudioWrapperVST3Editor.h"
#include "UI/VST/CDocumentEditorRoot.h"
#include "dsp/convolution/CFFTPlan.h"
#include "dsp/fft/FftDispatch.h"
#include "product/CCreatorTables.h"

namespace zel {

extern const CResourceRow productResourceTable[];

namespace {

constexpr char kBuildInfo[] = "_build-arch-list=x86_64;"
                              "_build-plat=gcc-linux64;"
                              "_bundle-id=com.kelvorn.VST3.Dravenholt;"
                              "_is-release-version=true;"
                              "_plugin-format=VST3";

constexpr CAppIdentity kIdentity = {
    "Kelvorn",        // author
    "Kelvorn",        // vendor
    "Audio Plug-Ins", // product group
    "Dravenholt",     // product name
    "VST3",           // plug-in format
};

// ---- Before every other initialiser of the module.

struct CStartTimeRow {
    CStartTimeRow() noexcept { CAppGlobals::setStartTime(CMonotonicClock::nanoseconds()); }
};

// Before anything is made that a forked child must leave to its parent (finalizeModule).
struct CForkWatchRow {
    CForkWatchRow() noexcept { CProcess::watchForks(); }
};

struct CSeedCounterRow {
    CSeedCounterRow() noexcept { seedCounter.seed(); }
    ~CSeedCounterRow() { seedCounter.release(); }
};

// The log mutex comes next; it is constant-initialised and needs no teardown.

// The pool table is constant-initialised; only its teardown has a place in the order.
struct CPoolTableRow {
    ~CPoolTableRow() { freePoolTable(); }
};

[[gnu::init_priority(101)]] CStartTimeRow startTimeRow;
[[gnu::init_priority(101)]] CForkWatchRow forkWatchRow;
[[gnu::init_priority(101)]] CSeedCounterRow seedCounterRow;
[[gnu::init_priority(101)]] CPoolTableRow poolTableRow;

// ---- After the framework's other initialisers.
//
// The benchmark counters and CString::emptyString live in their own files: the counters report
// from their own exit-time destructors, which therefore run after everything below is gone;
// the empty string is constant-initialised.

struct CProcessorCountRow {
    CProcessorCountRow() noexcept { CAppGlobals::setProcessorCount(CNativeThread::getOnlineProcessorCount()); }
};

// The build-information map, then the bundle path and folder, which CSystem::init fills later.
struct CBuildInfoRow {
    CBuildInfoRow() { CSystem::parseBuildInfo(CString(kBuildInfo), CSystem::getBuildInfo()); }
    ~CBuildInfoRow() { CSystem::releaseGlobals(); }
};

struct CIdentityRow {
    CIdentityRow() { CAppGlobals::buildIdentity(kIdentity); }
    ~CIdentityRow() { CAppGlobals::releaseIdentity(); }
};

// The thread-name map and its lock are constant-initialised.
struct CThreadNamesRow {
    ~CThreadNamesRow() { CThread::releaseThreadNames(); }
};

// The idle list and its lock are constant-initialised; the list goes before its lock.
struct CIdleListLockRow {
    ~CIdleListLockRow() { CWorkerThreadPool::releaseIdleListLock(); }
};

struct CIdleListRow {
    ~CIdleListRow() { CWorkerThreadPool::deleteIdleList(); }
};

// The stripes of the live-notifier registry are constant-initialised; their sets are freed.
struct CNotifierRegistryRow {
    ~CNotifierRegistryRow() { CUpdateNotifier::releaseRegistry(); }
};

struct CResourceMapRow {
    ~CResourceMapRow() { CResourceMap::clear(); }
};

struct CAppDataGlobalRow {
    CAppDataGlobalRow() { CAppGlobals::createAppDataGlobal(); }
    ~CAppDataGlobalRow() { CAppGlobals::destroyAppDataGlobal(); }
};

struct CAppDataGroupRow {
    CAppDataGroupRow() { CAppGlobals::createAppDataGroup(); }
    ~CAppDataGroupRow() { CAppGlobals::destroyAppDataGroup(); }
};

struct CAppDataLocalRow {
    CAppDataLocalRow() { CAppGlobals::createAppDataLocal(); }
    ~CAppDataLocalRow() { CAppGlobals::destroyAppDataLocal(); }
};

// The shared object pointer starts null; its tree is torn down further below.

struct CDefaultDescriptorRow {
    CDefaultDescriptorRow() { CClassDescriptor::getDefault(); }
    ~CDefaultDescriptorRow() { delete &CClassDescriptor::getDefault(); }
};

// The creator registry needs nothing built; it goes with the descriptor registry below.

// The context map and its lock. The map is empty by now: every tree with a context is gone.
struct CContextMapRow {
    ~CContextMapRow() { CObjectContext::releaseContextMap(); }
};

// The descriptor registry: every descriptor, last made first, and with them the creators.
struct CDescriptorRegistryRow {
    ~CDescriptorRegistryRow() { CCreatorRegistry::destroyAll(); }
};

// The shared tree is destroyed here, before the class descriptors, the creator registry and the
// default descriptor that its objects still use, and while the stores it listens to, the
// resource map and the notifier registry still exist.
struct CSharedTreeRow {
    ~CSharedTreeRow()
    {
        if (CObject* shared = CObject::getSharedObject()) {
            shared->destroy();
            CObject::setSharedObject(nullptr);
        }
    }
};

// The globals of the subsystems above the object model (visualisation slots, parameter data,
// windows, file dialogs, event bridges, image layers, FFT plans) take their places here.

// FFT plans are pooled for the life of the module: the plans no stage holds any more go at
// unload, after the last instance, while the pools that hold their buffers still exist.
struct CFFTPlanPoolRow {
    ~CFFTPlanPoolRow() { CFFTPlan::releasePool(); }
};

// The export slots outlive every instance; the names and records left in them go at unload.
struct CVizSlotManagerRow {
    ~CVizSlotManagerRow() { CAudioVizSlotManager::releaseManager(); }
};

// The instances' editor: the VST3 face, below the editor's layer, makes its view through this
// hook, and the view builds the product's editor from its document. Cleared at unload, after the
// last instance has gone.
struct CEditorViewRow {
    CEditorViewRow() noexcept
    {
        CAudioWrapperVST3Editor::setRootBuilder(&CDocumentEditorRoot::build);
        CAudioWrapperVST3::setEditorViewHook(&CAudioWrapperVST3Editor::create);
    }
    ~CEditorViewRow()
    {
        CAudioWrapperVST3::setEditorViewHook(nullptr);
        CAudioWrapperVST3Editor::setRootBuilder(nullptr);
    }
};

const CCreatorTableRow* creatorTableList[CCreatorTables::kTableCount] = {};
CProductTables productTables;

CError* bootstrap()
{
    // The FFT's code level is chosen before anything can transform.
    cpuDispatchInit();
    CSystem::init();

    for (size_t i = 0; i < CCreatorTables::kTableCount; ++i)
        creatorTableList[i] = CCreatorTables::get().getTable(i);
    productTables.creatorTables = creatorTableList;
    productTables.creatorTableCount = CCreatorTables::kTableCount;
    productTables.resourceTable = productResourceTable;
    CApplication::setProductTables(&productTables);

    CApplication* application = new CApplication;
    CApplication::setApplication(application);
    if (CError* e = application->init()) {
        application->finalize();
        CApplication::setApplication(nullptr);
        return e;
    }
    return nullptr;
}

// The bootstrap, then the application object pointer: at unload the application is finalised
// before any other global goes.
struct CApplicationRow {
    CApplicationRow()
    {
        CError* error = bootstrap();
        reportFatalError(error);
    }
    ~CApplicationRow()
    {
        if (CApplication* application = CApplication::getApplication()) {
            application->finalize();
            CApplication::setApplication(nullptr);
        }
        CApplication::setProductTables(nullptr);
    }
};

CProcessorCountRow processorCountRow;
CBuildInfoRow buildInfoRow;
CIdentityRow identityRow;
CThreadNamesRow threadNamesRow;
CIdleListLockRow idleListLockRow;
CIdleListRow idleListRow;
CNotifierRegistryRow notifierRegistryRow;
CResourceMapRow resourceMapRow;
CAppDataGlobalRow appDataGlobalRow;
CAppDataGroupRow appDataGroupRow;
CAppDataLocalRow appDataLocalRow;
CDefaultDescriptorRow defaultDescriptorRow;
CContextMapRow contextMapRow;
CDescriptorRegistryRow descriptorRegistryRow;
CSharedTreeRow sharedTreeRow;
CFFTPlanPoolRow fftPlanPoolRow;
CVizSlotManagerRow vizSlotManagerRow;
CEditorViewRow editorViewRow;
CApplicationRow applicationRow;

// ---- The module's own list of exit-time destructors.

struct CExitEntry {
    void (*destroy)(void*);
    void* object;
    std::atomic<bool> listed;
};

// Every static object with a destructor that the module makes registers once per load (about
// 130); one more than this goes to the C library's list, which dlclose and exit still run.
constexpr size_t kExitEntries = 1024;
constinit CExitEntry exitEntries[kExitEntries] = {};
constinit std::atomic<size_t> exitCount{0};

// The destructors, last registered first. One registered by a destructor runs next.
void runExitEntries() noexcept
{
    for (size_t n = exitCount.load(std::memory_order_acquire); n > 0; n = exitCount.load(std::memory_order_acquire)) {
        CExitEntry& entry = exitEntries[n - 1];
        // A registration that took the place has not filled it yet.
        while (!entry.listed.load(std::memory_order_acquire))
            std::this_thread::yield();
        void (*destroy)(void*) = entry.destroy;
        void* object = entry.object;
        entry.listed.store(false, std::memory_order_relaxed);
        exitCount.store(n - 1, std::memory_order_release);
        destroy(object);
    }
}

// The module's finalisation: the plug-in's own thread first, which may be serving an instance a
// host left alive, so that it touches none of the objects that go after it.
//
// Not in a process forked from the one that loaded the module (a host's child that ends with exit
// rather than exec or _exit, which is all POSIX lets a threaded process's child call): every
// object here is its parent's, without the parent's threads, which may hold their locks and wait
// on their condition variables (a destruction would wait for them for ever), and the X
// connections are the parent's too (the clipboard's going would destroy the parent's window on
// the server and shut the connection both processes share). The child's end returns the memory.
//
// A host may end the process on another thread while its audio thread still plays (a host that
// calls exit there): from here on no process call touches the module, and the objects go once none
// is inside. One that stays inside leaves them as they are.
[[gnu::destructor]] void finalizeModule() noexcept
{
    if (CProcess::getForkGeneration() != 0)
        return;
    if (!CAudioWrapperVST3::closeBlocksForModuleEnd())
        return;
    CPreparationThread::endWithModule();
    runExitEntries();
}

} // namespace

} // namespace zel

extern "C" int __real___cxa_atexit(void (*destroy)(void*), void* object, void* dso);

// Any thread (a function-local static made first on an audio thread): no lock, no memory.
extern "C" int __wrap___cxa_atexit(void (*destroy)(void*), void* object, void* dso)
{
    using namespace zel;
    size_t n = exitCount.load(std::memory_order_relaxed);
    do {
        if (n >= kExitEntries)
            return __real___cxa_atexit(destroy, object, dso);
    } while (!exitCount.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    exitEntries[n].destroy = destroy;
    exitEntries[n].object = object;
    exitEntries[n].listed.store(true, std::memory_order_release);
    return 0;
}
