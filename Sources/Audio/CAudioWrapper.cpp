/*
 * Builds and takes down one plug-in instance: its object tree, its two linked processes and the
 * parameters through which host and editors reach them. Init runs its steps in a fixed order, each
 * using pointers the earlier ones stored, and stops at the first error. PostInit then connects the
 * editors' side and opens the instance to notifications by setting the initialised flag last. The
 * destructor undoes this in an order set by who refers to whom, and copes with an init that
 * stopped midway. Edit gestures are turned into host indices through a map filled during init.
 */
#include "Audio/CAudioWrapper.h"

#include <cstdio>
#include <mutex>

#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioWrapperSetup.h"
#include "Audio/Processes/CFIRWorkshop.h"
#include "Audio/Processes/CModOutput.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/Application/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CWorkerThreadPool.h"
#include "Platform/CMonotonicClock.h"

namespace zel {

namespace {

// Unlinks the process from its neighbours before deleting it, and clears the caller's pointer.
// Null is accepted, as after an init that failed before the process was made.
void destroyProcess(CAudioProcessBase*& process)
{
    if (process == nullptr)
        return;
    process->unlinkAll();
    delete process;
    process = nullptr;
}

} // namespace

void CAudioWrapper::CProgramChangeListener::onUpdate(const void* record)
{
    if (record == nullptr)
        return;
    const auto& n = *static_cast<const CAudioParamRegistry::CNotification*>(record);
    // Writes that carry the wrapper's own sender are dropped, so the host is not told of changes
    // that came through the wrapper. The listener is attached before postInit ends, so records
    // arriving before the flag is set are dropped too.
    if (n.sender != owner->getSender() && owner->initialised.load(std::memory_order_acquire))
        owner->onProgramChanged(n);
}

void CAudioWrapper::CWinSizeParamListener::onUpdate(const void*)
{
    owner->onWindowSizeParamChanged();
}

CAudioWrapper::CAudioWrapper()
{
    // Reserved here, on the main thread, so that filling a block's events never allocates on
    // the audio thread.
    hostEvents.reserve(kReservedHostEvents);
    // The same noise in every instance, however many were made before it in the process: a
    // render made again is the same render.
    denormNoise.setKey(kInputNoiseKey);
}

CAudioWrapper::~CAudioWrapper()
{
    // The preparation thread has to let go of the instance before anything it reaches is taken
    // down.
    stopPreparation();
    programChangeListener.setNotifier(nullptr, 0);
    delete winSizeListener;
    winSizeListener = nullptr;
    // The editors' side must not call back into a wrapper that is going away.
    if (interfaceBase != nullptr)
        interfaceBase->setDataProvider(nullptr);
    // Null when init failed before finding it, as with the other objects tested here.
    if (paramRegistry != nullptr) {
        paramRegistry->setRoutingProvider(nullptr);
        paramRegistry->setProgramObserver(nullptr);
    }
    if (extParamList != nullptr) {
        // Only the bridge is cleared; each parameter is given back its own index, so that stays as
        // it was.
        for (CAudioExtParam* p : extParamList->getParams())
            p->setHostBridge(nullptr, p->getHostIndex());
    }
    // The trees hold listener nodes of the collector's parameters and blocks of the pool set:
    // they go first, the instance tree next, the pools last. Band layouts the audio thread
    // left to be destroyed go right after them.
    destroyProcess(modMain);
    destroyProcess(modOutput);
    serveJobsNow();
    // What the filters of the graph asked for or gave up goes back to the system now.
    CFIRWorkshop::serve();
    // Both pointed into the processes just destroyed: outputProcess is modOutput under another
    // type, and inputLink was made by modMain.
    outputProcess = nullptr;
    inputLink = nullptr;
    if (root != nullptr) {
        root->destroy();
        root = nullptr;
    }
    // Idle workers would otherwise outlive the last instance; they are made again on demand.
    CWorkerThreadPool::deleteIdleList();
    editGestureMap.clear();
    // blockPool is a pool of this set, not an object of its own, so it is cleared rather than
    // deleted.
    delete poolSet;
    poolSet = nullptr;
    blockPool = nullptr;
}

CAudioParam* CAudioWrapper::takeSlot(const char* name)
{
    return paramCollector->findParam(CString(name));
}

// Order matters: the tree supplies root, root the project, and both together with the collector
// serve the slot lookups; the processes need the context and block pool that findPluginObjects
// fills. Links and host bindings come after the processes exist. An error leaves everything made
// so far to the destructor.
CError* CAudioWrapper::init()
{
    initStartNs = CMonotonicClock::nanoseconds();
    if (CError* e = createPluginTree())
        return ZEL_PASS_ERROR(e);
    if (CError* e = readProjectSettings())
        return ZEL_PASS_ERROR(e);
    if (CError* e = findPluginObjects())
        return ZEL_PASS_ERROR(e);
    takeHostSlots();
    if (CError* e = createProcesses())
        return ZEL_PASS_ERROR(e);
    takeWindowAndIOSlots();

    useDenorm = project->getAttrBool("use-denorm");
    paramRegistry->setRoutingProvider(this);
    paramRegistry->setProgramObserver(this);

    // The host's input enters at port 0 of modMain, whose output feeds modOutput.
    inputLink = modMain->addInputLink(0, 0);
    modMain->addOutputLink(modOutput, 0, 0);
    bindHostParams();

    // One channel in, one out and no sidechain stand until the host states its layout. The counts
    // are shared with the audio thread, hence the lock.
    env->lock.lock();
    inputChannelCount = 1;
    outputChannelCount = 1;
    sidechainChannelCount = 0;
    env->lock.unlock();
    // Raised after the counts are written, so whoever sees the flag finds the new counts.
    channelConfigChanged.store(true, std::memory_order_release);

    updateOversampling(false);

    const uint64_t now = CMonotonicClock::nanoseconds();
    char line[128];
    // The clock counts nanoseconds, so 1e-9 gives seconds: a difference of 250000000 prints as
    // 0.2500. The second figure is measured from the application's start.
    std::snprintf(line, sizeof line, "CAudioWrapper init time: %.4f s @ %.4f s", double(now - initStartNs) * 1e-9,
                  double(now - CAppGlobals::getStartTime()) * 1e-9);
    consolePrint(line, true);
    return nullptr;
}

CError* CAudioWrapper::createPluginTree()
{
    CApplication* app = CApplication::getApplication();
    if (app == nullptr)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioWrapper_init_NoApp No application object created.");
    if (CError* e = app->initRootObject(root, CString::emptyString))
        return ZEL_PASS_ERROR(e);

    CObject* sharedAudio = nullptr;
    if (CError* e = root->findObjectChecked(sharedAudio, CString("shared::audio")))
        return ZEL_PASS_ERROR(e);
    CObject* made = nullptr;
    // The project's "plugin-tag" attribute decides what is created; the name "plugin" is fixed,
    // because every "plugin." path looked up later depends on it. The member pointer comes from
    // the lookup that follows, not from made.
    if (CError* e = root->createChild(made, sharedAudio->getAttrString("plugin-tag"), CString("plugin"), true))
        return ZEL_PASS_ERROR(e);
    if (CError* e = root->findObjectChecked(plugin, CString("plugin")))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

// Reads and checks the project's settings before any process is made, so a bad name, count, code
// or version ends init early. The tail alone is parsed without an error path.
CError* CAudioWrapper::readProjectSettings()
{
    if (CError* e = root->findObjectChecked(project, CString("shared::project")))
        return ZEL_PASS_ERROR(e);
    productName = project->getAttrString("app-name");
    vendorName = project->getAttrString("app-vendor");
    if (productName.isEmpty())
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioWrapper_init_PluginNameEmpty Plug-in name is empty.");
    if (vendorName.isEmpty())
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioWrapper_init_VendorNameEmpty Vendor name is empty.");

    intChannelCount = project->getAttrInt("plugin-intchannel-count");
    if (CError* e = CAudioWrapperSetup::checkIntChannelCount(intChannelCount))
        return ZEL_PASS_ERROR(e);
    groupCount = project->getAttrInt("plugin-group-count");
    if (CError* e = CAudioWrapperSetup::checkGroupCount(groupCount))
        return ZEL_PASS_ERROR(e);
    if (CError* e = CAudioWrapperSetup::acquirePluginCode(project->getAttrString("plugin-code"), pluginCode))
        return ZEL_PASS_ERROR(e);
    if (CError* e = CAudioWrapperSetup::parseVersion(project->getAttrString("app-version"), versionMajor,
                                                     versionMinor, versionPatch))
        return ZEL_PASS_ERROR(e);
    tailSeconds = CAudioWrapperSetup::parseTail(project->getAttrString("plugin-tail"));
    return nullptr;
}

CError* CAudioWrapper::findPluginObjects()
{
    if (CError* e = root->findObjectChecked(env, CString("plugin.audio-env")))
        return ZEL_PASS_ERROR(e);
    // The jobs get their wrapper before the environment learns of the preparer, since a job run
    // without it would have no instance to work on.
    sectionPreparer.wrapper = this;
    transitionStocker.wrapper = this;
    env->setSectionPreparer(&sectionPreparer);
    if (CError* e = root->findObjectChecked(paramCollector, CString("plugin.param-collector")))
        return ZEL_PASS_ERROR(e);
    if (CError* e = root->findObjectChecked(vizCollector, CString("plugin.viz-collector")))
        return ZEL_PASS_ERROR(e);
    if (CError* e = root->findObjectChecked(interfaceBase, CString("plugin.interface-base")))
        return ZEL_PASS_ERROR(e);
    if (CError* e = root->findObjectChecked(extParamList, CString("plugin.ext-param-list")))
        return ZEL_PASS_ERROR(e);
    if (CError* e = root->findObjectChecked(ccTable, CString("plugin.cctable")))
        return ZEL_PASS_ERROR(e);
    if (CError* e = root->findObjectChecked(paramRegistry, CString("plugin.param-registry")))
        return ZEL_PASS_ERROR(e);

    // Deleting first keeps a set from being leaked should one exist; on the first run the pointer
    // is null.
    delete poolSet;
    poolSet = new CAudioBlockPoolSet;
    // Processes receive this array as untyped pointers, so the positions are a contract:
    // environment, pool set, parameter collector, visualisation collector. Swapping two would
    // compile and be misread.
    processContext[0] = env;
    processContext[1] = poolSet;
    processContext[2] = paramCollector;
    processContext[3] = vizCollector;
    blockPool = poolSet->getPool(0);
    return nullptr;
}

void CAudioWrapper::takeHostSlots()
{
    hostOversamplingModeParam = takeSlot("plugin.modMain.host-oversampling-mode");
    oversamplingParam = takeSlot("plugin.modMain.oversampling");
    hostOfflineParam = takeSlot("plugin.modMain.host-offline");
    hostLatencyChangeParam = takeSlot("plugin.modMain.host-latency-change");
    hostTrackNameParam = takeSlot("plugin.modMain.host-track-name");
    hostSampleRateParam = takeSlot("plugin.modMain.host-sample-rate");
    // The rate the instance starts with reaches the band layout with the first start, also
    // when the host never sets another one.
    raiseHostValues(kHostSampleRate);
    bypassEnableParam = takeSlot("plugin.modMain.bypass-enable");

    autoOversamplingRtMode = project->getAttrInt("auto-oversampling-rtmode");
    isVizAlwaysActive = project->getAttrBool("is-viz-always-active");
    isSymmetricIO = project->getAttrBool("is-symmetric-io");
    useHostBpm = project->getAttrBool("use-host-bpm");
    useHostRecording = project->getAttrBool("use-host-recording");
    // hostBpmParam, and likewise hostRecParam below, stays null when the project does not use the
    // feature, so the switch has to be tested before the pointer is used.
    if (useHostBpm) {
        lastTempo = -1.0;
        hostBpmParam = takeSlot("plugin.modMain.host-bpm");
    }
    if (useHostRecording) {
        lastRecording = false;
        hostRecParam = takeSlot("plugin.modMain.host-rec");
    }
}

CError* CAudioWrapper::createProcesses()
{
    CAudioProcessDefBase* mainDef = nullptr;
    if (CError* e = root->findObjectChecked(mainDef, CString("shared::audio.modMain")))
        return ZEL_PASS_ERROR(e);
    modMainName = CString("plugin.modMain");
    if (CError* e = CAudioProcessDefBase::createProcess(mainDef, &modMain, modMainName, processContext, 0, 0,
                                                        blockPool, false, false))
        return ZEL_PASS_ERROR(e);
    CAudioProcessDefBase* outDef = nullptr;
    if (CError* e = root->findObjectChecked(outDef, CString("shared::audio.modOutput")))
        return ZEL_PASS_ERROR(e);
    modOutputName = CString("plugin.modOutput");
    if (CError* e = CAudioProcessDefBase::createProcess(outDef, &modOutput, modOutputName, processContext, 0, 0,
                                                        blockPool, false, false))
        return ZEL_PASS_ERROR(e);
    // The output definition comes from project data, so its type is known only at run time. The
    // cast adds a typed view; modOutput remains the owning pointer, also when the cast fails and
    // init returns the error.
    outputProcess = dynamic_cast<CModOutput*>(modOutput);
    if (outputProcess == nullptr)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioWrapper_init_InvalidOutProcessType Output process object "
                             "'shared::audio.modOutput' is not of required 'CModOutput' type.");
    return nullptr;
}

void CAudioWrapper::takeWindowAndIOSlots()
{
    mainWindowSizeParam = takeSlot("plugin.modMain.main-window-size");
    updateWindowSize();
    useWindowResizing = project->getAttrBool("use-window-resizing");
    if (useWindowResizing) {
        // Called once by hand because the listener made next reports only later changes; this
        // picks up the value the parameter already has.
        onWindowSizeParamChanged();
        delete winSizeListener;
        winSizeListener = new CWinSizeParamListener(this);
        // The parameter's address serves as the notification key, which ties the listener to this
        // one parameter of the collector.
        winSizeListener->setNotifier(paramCollector,
                                     static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mainWindowSizeParam)));
    }

    useSidechain = project->getAttrBool("use-sidechain");
    if (useSidechain) {
        sidechainParam = takeSlot("plugin.modMain.io-params.sidechain");
        sidechainMuteParam = takeSlot("plugin.modMain.io-params.sidechain-mute");
    }
    useRouting = project->getAttrBool("use-routing");
    // Mid-side depends on routing: with routing off it stays false whatever the project's
    // "use-mid-side" says, and msPairsParam stays null.
    useMidSide = false;
    if (useRouting) {
        useMidSide = project->getAttrBool("use-mid-side");
        inChannelNamesParam = takeSlot("plugin.modMain.io-params.in-channel-names");
        groupNamesParam = takeSlot("plugin.modMain.io-params.group-names");
        inRoutingParam = takeSlot("plugin.modMain.io-params.in-routing");
        groupingParam = takeSlot("plugin.modMain.io-params.grouping");
        outRoutingParam = takeSlot("plugin.modMain.io-params.out-routing");
        if (useMidSide)
            msPairsParam = takeSlot("plugin.modMain.io-params.ms-pairs");
    }
}

void CAudioWrapper::bindHostParams()
{
    const CArray<CAudioExtParam*>& hostParams = extParamList->getParams();
    for (int32_t i = 0; i < hostParams.getCount(); ++i) {
        CAudioExtParam* p = hostParams[i];
        p->setHostBridge(this, uint32_t(i));
        // Element and group share one key, the group in the low 8 bits: element 3, group 2 gives 3
        // * 256 + 2 = 770. A group must stay below 256 or it would run into the element. If two
        // host parameters share a parameter, element and group, the later index replaces the
        // earlier.
        const uint32_t key = (uint32_t(p->getElementIndex()) << 8) | uint32_t(p->getGroup());
        editGestureMap.findOrInsert(p->getParam())->value.findOrInsert(key)->value = uint32_t(i);
    }
}

void CAudioWrapper::postInit()
{
    interfaceBase->setDataProvider(this);
    programChangeListener.setNotifier(paramRegistry, 0);
    paramCollector->bindParams();
    // What the start would hand over first: the host values init raised (the oversampling
    // mode), so the parameters read and saved before any start are those of a started instance.
    // The graph itself runs first at the host's start of processing, which sets it up for the
    // host's rate and channels anyway: a run here, for a rate and a channel count the host
    // replaces, cost most of an instance's creation, and a host scanning its plug-ins or
    // loading a session makes many instances that never process.
    hostValueTimer.start(this);
    deliverHostValues();
    // Comes last, with release order: a thread that reads true with acquire also sees the gesture
    // map and everything else set up before it.
    initialised.store(true, std::memory_order_release);
}

void CAudioWrapper::primeGraph()
{
    // Once the graph has run there is nothing to prime, and a further start and stop would disturb
    // processing that may be on.
    if (graphPrimed.load(std::memory_order_relaxed))
        return;
    startProcessing();
    stopProcessing();
}

bool CAudioWrapper::requestEditorResize(int32_t, int32_t)
{
    return false;
}

// Looks the gesture up first by parameter, then by the packed element and group, and leaves
// hostIndex untouched when it answers false. The map is read without a lock because it is filled
// during init and cleared only in the destructor; the acquire read of the flag makes its contents
// visible here.
bool CAudioWrapper::findEditGesture(CAudioParam* param, int32_t group, int32_t element, uint32_t& hostIndex) const
{
    if (!initialised.load(std::memory_order_acquire))
        return false;
    const auto* byParam = editGestureMap.find(param);
    if (byParam == nullptr)
        return false;
    // The packing has to match the one in bindHostParams, or gestures would miss or reach another
    // host parameter.
    const auto* entry = byParam->value.find((uint32_t(element) << 8) | uint32_t(group));
    if (entry == nullptr)
        return false;
    hostIndex = entry->value;
    return true;
}

// A gesture on a parameter the host does not know is dropped silently. The end call uses the same
// lookup, so both name the same host index.
void CAudioWrapper::beginParamEdit(CAudioParam* param, int32_t group, int32_t element)
{
    uint32_t hostIndex = 0;
    if (findEditGesture(param, group, element, hostIndex))
        hostBeginEdit(hostIndex);
}

void CAudioWrapper::endParamEdit(CAudioParam* param, int32_t group, int32_t element)
{
    uint32_t hostIndex = 0;
    if (findEditGesture(param, group, element, hostIndex))
        hostEndEdit(hostIndex);
}

} // namespace zel
