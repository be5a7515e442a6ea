/*
 * Collects the parameters under one name prefix and carries their values between the live
 * parameters, presets and banks. A master registry holds a shared factory bank and its own session
 * bank with one undo history per program; an enumerated one applies presets from a stored list
 * when a selector changes; another registry captures and applies single presets. Applying goes
 * through applyEntries and capturing through acquireEntries. Where locks nest, registryMutex comes
 * first, then paramMapMutex, then a parameter's lock, while programNameMutex guards the program
 * names for short spells. Program changes asked for on a foreign thread wait until the owner
 * thread makes them.
 */
#include "Audio/CAudioParamRegistry.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamNotification.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/CAudioParamUndoHistory.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Audio/CAudioPresetBank.h"
#include "Audio/CAudioProgramObserver.h"
#include "Audio/CAudioRoutingInfoProvider.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceMap.h"
#include "Platform/CMainLoop.h"
#include "Platform/CNativeThread.h"

namespace zel {

// initChilds starts the program timer with kProgramTimerNs, so a change to either constant has to
// be made to both.
static_assert(CAudioParamRegistry::kProgramTimerNs == CMainLoop::kHandOverIntervalNs);

namespace {

// One hook for the whole process, not one per registry. It is atomic because applyEntries may read
// it on one thread while setEntryAppliedHook stores it on another.
std::atomic<CAudioParamRegistry::CEntryAppliedHook> entryAppliedHook{nullptr};

// Undo entries of the registry are never merged.
constexpr uint32_t kRegistryNoMergeId = ~uint32_t(0);

// A record of one action's values before and after, merged with no other.
CAudioParamUndoData* newUndoRecord(const CString& name)
{
    auto* record = new CAudioParamUndoData;
    record->name = name;
    record->mergeable = 0;
    record->mergeId = kRegistryNoMergeId;
    return record;
}

bool startsWith(const CString& text, const CString& prefix) noexcept
{
    // Checked first so that the loop does not read past the end of text. An empty prefix matches
    // everything.
    if (prefix.length() > text.length())
        return false;
    for (int32_t i = 0; i < prefix.length(); ++i)
        if (text.charAt(i) != prefix.charAt(i))
            return false;
    return true;
}

CString joined(const CString& a, const char* separator, const CString& b)
{
    CString out = a;
    out.append(CString(separator));
    out.append(b);
    return out;
}

// The factory banks registries hold, by embedded resource. A resource's bank is decoded by the
// first registry that names it and shared with every later one while any holder lives: its
// bytes never change. A bank read from a file on disk is read by each registry, as is one that
// does not load, so each registry handles its error alike.
class CSharedFactoryBanks {
public:
    // The bank of that resource or file named "Factory ROM", or null with the load's error.
    std::shared_ptr<const CAudioPresetBank> get(const CString& file, CError*& error)
    {
        error = nullptr;
        const CResourceEntry* resource = CResourceMap::find(file);
        // A name that is no embedded resource is read from disk on each call, outside the lock and
        // without an entry in the table.
        if (resource == nullptr)
            return load(file, error);
        // Held while decoding, so that instances made at once on two threads decode it once.
        std::lock_guard<std::mutex> guard(lock);
        for (auto at = entries.begin(); at != entries.end();) {
            // lock() gives a bank while some registry still holds it. When the last holder is gone
            // it gives null, the entry is erased just below as expired, and the resource is
            // decoded again after the loop. Expired entries of other resources met on the way are
            // erased too.
            if (at->resource == resource)
                if (std::shared_ptr<const CAudioPresetBank> bank = at->bank.lock())
                    return bank;
            if (at->bank.expired())
                at = entries.erase(at);
            else
                ++at;
        }
        std::shared_ptr<const CAudioPresetBank> bank = load(file, error);
        // A failed load leaves no entry, so the next registry tries again and gets an error of its
        // own.
        if (bank != nullptr)
            entries.push_back({resource, bank});
        return bank;
    }

private:
    static std::shared_ptr<const CAudioPresetBank> load(const CString& file, CError*& error)
    {
        auto bank = std::make_shared<CAudioPresetBank>();
        if (CError* e = bank->loadFile(file)) {
            error = e;
            return nullptr;
        }
        bank->setName(CString("Factory ROM"));
        return bank;
    }

    struct CEntry {
        const CResourceEntry* resource;
        // Weak, so the table alone does not keep a bank in memory; the registries' shared pointers
        // decide how long it lives.
        std::weak_ptr<const CAudioPresetBank> bank;
    };
    std::mutex lock;
    std::vector<CEntry> entries;
};

CSharedFactoryBanks& sharedFactoryBanks()
{
    static CSharedFactoryBanks banks;
    return banks;
}

int32_t signedIndex(uint32_t n) noexcept
{
    // The parameters take -1 for every group or element, while the registry's interface uses the
    // unsigned kAll. Any other index passes through unchanged.
    return n == CAudioParamRegistry::kAll ? -1 : int32_t(n);
}

// The change list an application collects its audio-thread copies in when the caller gave
// neither a list nor the immediate flag; handed over as one batch at the end.
class COwnChangeList {
public:
    COwnChangeList(const CAudioParamUpdateContext& given, CAudioParamCollector* collector)
        : context(given), collector(collector)
    {
        // The caller's context was copied, so the list is set in the copy and the caller's own
        // context stays as it was. With a list or the immediate flag given, nothing is created and
        // the destructor has nothing to hand over.
        if (context.changeList == nullptr && context.immediate == 0) {
            list = new CAudioParamChangeList;
            context.changeList = list;
        }
    }
    ~COwnChangeList()
    {
        if (list == nullptr)
            return;
        // The collector gets the address of the pointer and may take the list by clearing it. A
        // list that is still here afterwards, or that had no collector to go to, is emptied and
        // deleted below.
        if (collector != nullptr)
            collector->queueUpdates(&list);
        if (list != nullptr) {
            CAudioParamCollector::destroyChangeList(list);
            delete list;
        }
    }
    COwnChangeList(const COwnChangeList&) = delete;
    COwnChangeList& operator=(const COwnChangeList&) = delete;

    // Code inside the scope must pass this context on, not the one it was given; otherwise its
    // updates miss the batch.
    CAudioParamUpdateContext context;

private:
    CAudioParamCollector* collector;
    CAudioParamChangeList* list = nullptr;
};

// The collector's registry hold with the registry's map mutex, for one scope.
class CRegistryHold {
public:
    CRegistryHold(CAudioParamCollector* collector, std::recursive_mutex& mapMutex)
        : collector(collector), mapMutex(mapMutex)
    {
        // The destructor makes the same choice from the same collector pointer, so a hold begun
        // through the collector is also ended through it.
        if (collector != nullptr)
            collector->beginRegistryHold(mapMutex);
        else
            mapMutex.lock();
    }
    ~CRegistryHold()
    {
        if (collector != nullptr)
            collector->endRegistryHold(mapMutex);
        else
            mapMutex.unlock();
    }
    CRegistryHold(const CRegistryHold&) = delete;
    CRegistryHold& operator=(const CRegistryHold&) = delete;

private:
    CAudioParamCollector* collector;
    std::recursive_mutex& mapMutex;
};

} // namespace

void CAudioParamRegistryNameListener::onUpdate(const void* record)
{
    owner->onPresetNameChanged(record);
}

CAudioParamRegistry::CAudioParamRegistry() : nameListener(this) {}

CAudioParamRegistry::~CAudioParamRegistry()
{
    // First, because the timer calls back with a plain pointer to this registry.
    removeProgramTimer();
    // Nobody may attach from now on; the listeners' ids are plain numbers.
    leaveRegistry();
    nameListener.setNotifier(nullptr, 0);
    delete selectorList;
    clearHistories();
    CAudioParamUndo::destroyHistory(shadowHistory);
    delete shadowPreset;
    delete sessionBank;
    // Gives up this registry's share; the bank itself goes when its last holder does.
    factoryBank.reset();
}

void CAudioParamRegistry::clearHistories()
{
    for (int32_t i = programHistories.getCount(); i-- > 0;)
        CAudioParamUndo::destroyHistory(programHistories[i]);
    programHistories.clear();
}

// --- initialisation ------------------------------------------------------------------

CError* CAudioParamRegistry::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The thread that runs init becomes the owner. onOwnerThread compares against it to decide
    // whether a program switch may run at once or has to wait.
    ownerThread.store(CNativeThread::currentHandle(), std::memory_order_release);
    hierarchy = getAttrString("hierarchy");
    // The trailing dot makes the prefix end at a whole name part: with "plugin.mod." the parameter
    // "plugin.mod.gain" belongs here under the key "gain", while "plugin.model.gain" does not.
    hierarchy.append(CString("."));

    const CString& remapText = getAttrString("def-name-remap");
    if (remapText.length() > 0) {
        CPtrArray<CString> pieces;
        remapText.split(pieces, ' ', true, true);
        for (const CString* piece : pieces) {
            CPtrArray<CString> parts;
            piece->split(parts, '=', true, true);
            // Each piece has the form from=to. "old=new" adds one remapping, while "old" alone or
            // "a=b=c" makes the whole init fail.
            if (parts.getCount() != 2)
                return ZEL_ADD_ERROR(nullptr, getFullName(),
                                     "@zelstr_CAudioParamRegistry_init_InvalidRemap Invalid remapping string '%1' "
                                     "defined.",
                                     remapText);
            CDefNameRemap* remap = remaps.addNew();
            remap->from = *parts[0];
            remap->to = *parts[1];
        }
    }

    master = getAttrBool("is-master") ? 1 : 0;
    enumerated = getAttrBool("is-enumerated") ? 1 : 0;
    elementEnum = getAttrBool("is-element-enum") ? 1 : 0;
    id = getAttrString("id");
    globalParamStorable = getAttrBool("is-global-param-storable") ? 1 : 0;
    defaultPresetLoaded = 0;

    CAudioParamCollector* found = nullptr;
    if (CError* e = findObjectByAttr<CAudioParamCollector>(found, CString("param-collector"), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    collector = found;
    presetNaming = getAttrString("preset-naming");

    // The parameters are found before the registry mutex is taken: the collector's mutex is
    // never taken inside it elsewhere than through a registry operation's parameter lookups.
    const CString& nameParamPath = getAttrString("preset-name-param");
    CAudioParam* nameParam = nameParamPath.length() > 0 ? collector->findParam(nameParamPath) : nullptr;
    const CString& groupNamesPath = getAttrString("group-names-param");
    CAudioParam* groupNames = groupNamesPath.length() > 0 ? collector->findParam(groupNamesPath) : nullptr;
    const CString& abStatePath = getAttrString("ab-state-param");
    CAudioParam* abState = abStatePath.length() > 0 ? collector->findParam(abStatePath) : nullptr;

    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    currentProgram = 0;
    const CString& undoPath = getAttrString("param-undo");
    // An object of another type at that path gives null, the same as no path. The registry then
    // works without undo: createUndoRecord returns null and nothing is submitted.
    undo = undoPath.length() > 0 ? dynamic_cast<CAudioParamUndo*>(findObject(undoPath)) : nullptr;
    presetNameParam = nameParam;
    groupNamesParam = groupNames;
    abStateParam = abState;

    // A registry that is neither master nor enumerated keeps no banks and is finished here. It
    // still serves acquirePreset and activatePreset.
    if (master == 0 && enumerated == 0)
        return nullptr;

    if (master == 0) {
        const CString& storeName = getAttrString("store-name");
        if (storeName.length() == 0)
            return nullptr;
        // A leading slash selects the global store and is not part of the key: "/Styles" loads
        // "Styles" from there, while "Styles" loads the same key from the local store.
        const bool global = storeName.charAt(0) == '/';
        CAppData* store = global ? CAppGlobals::getAppDataGlobal() : CAppGlobals::getAppDataLocal();
        if (store == nullptr)
            return nullptr;
        CByteArray bytes;
        store->loadData(global ? storeName.mid(1) : storeName, bytes, CAudioPresetBank::listContainerId, false);
        // With nothing stored selectorList stays null, and onSelectorUpdate then ignores its
        // updates.
        if (bytes.getSize() <= 0)
            return nullptr;
        CMemoryReader reader(bytes.getData(), bytes.getSize());
        uint8_t countBytes[4];
        if (CError* e = reader.read(countBytes, 4))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // The data starts with four bytes that must hold a number of at least 1; the list is read
        // from where they end. A number with the top bit set turns negative here and is treated
        // like 0.
        if (int32_t(loadU32(countBytes)) < 1)
            return nullptr;
        auto* list = new CAudioPresetBank;
        if (CError* e = list->read(&reader)) {
            // A list that fails halfway is dropped, and selectorList is replaced after a complete
            // read.
            delete list;
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        delete selectorList;
        selectorList = list;
        return nullptr;
    }

    factoryBank.reset();
    delete sessionBank;
    sessionBank = new CAudioPresetBank;
    const CString& file = getAttrString("file");
    if (file.length() > 0) {
        CError* loadError = nullptr;
        factoryBank = sharedFactoryBanks().get(file, loadError);
        // A missing or unreadable factory bank is not an error: the registry works with an
        // empty one and one default program.
        releaseError(loadError);
    }
    if (factoryBank == nullptr) {
        auto empty = std::make_shared<CAudioPresetBank>();
        empty->setName(CString("Factory ROM"));
        factoryBank = std::move(empty);
    }
    // The session's programs start as the factory's and change on their own.
    sessionBank->assign(factoryBank->getPresets());
    sessionBank->setName(CString("Session Bank"));
    // currentProgram starts at 0 and is used as an index into this bank, so there has to be at
    // least one program. With the id "eq" it is named "eq:Default", a name that isPresetCompatible
    // accepts.
    if (sessionBank->getPresetCount() == 0)
        sessionBank->addPreset()->setName(joined(id, "", CString(":Default")));

    clearHistories();
    programHistories.setCapacity(sessionBank->getPresetCount());
    // One slot per session program, at the same index. A slot is null until a switch away from its
    // program leaves a history there.
    for (int32_t i = 0; i < sessionBank->getPresetCount(); ++i)
        programHistories.add(nullptr);

    // Only a default preset that reads completely replaces program 0.
    if (CAppData* local = CAppGlobals::getAppDataLocal()) {
        CByteArray bytes;
        local->loadData(CString("default-preset"), bytes, CAudioPreset::containerId, false);
        if (bytes.getSize() > 0) {
            CMemoryReader reader(bytes.getData(), bytes.getSize());
            CAudioPreset stored;
            CError* e = stored.read(&reader);
            if (e == nullptr) {
                CAudioPreset* first = sessionBank->getPreset(0);
                // Name and entries are copied into the existing program, so its other content
                // stays. The flag set below keeps applyInitialProgram from resetting the instance
                // name.
                first->setName(stored.getName());
                first->copyEntries(stored.getEntries());
                defaultPresetLoaded = 1;
            } else {
                releaseError(e);
            }
        }
    }
    return nullptr;
}

CError* CAudioParamRegistry::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The parameter's address is the update id in the collector's notifications, so the listener
    // subscribes to changes of this one parameter.
    if (presetNameParam != nullptr)
        nameListener.setNotifier(collector, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(presetNameParam)));
    if (collector != nullptr)
        collector->addRegistry(this);
    // Only a master has programs to switch. The flag records whether the timer was really added,
    // so a second call does not add another and removeProgramTimer knows whether there is one to
    // remove.
    if (master != 0 && !programTimerInstalled)
        if (CMainLoop* loop = CMainLoop::getMain())
            // A poll timer: requests come from other threads, mostly a processing audio thread.
            programTimerInstalled = loop->addPollTimer(kProgramTimerNs, &onProgramTimer, this, programTimer) == 0;
    return nullptr;
}

void CAudioParamRegistry::removeProgramTimer()
{
    // deinit and the destructor both come through here; the second call finds the flag cleared and
    // does nothing.
    if (!programTimerInstalled)
        return;
    programTimerInstalled = false;
    if (CMainLoop* loop = CMainLoop::getMain())
        loop->removeTimer(programTimer);
}

void CAudioParamRegistry::onProgramTimer(uint64_t, void* user)
{
    static_cast<CAudioParamRegistry*>(user)->runPendingProgramChange();
}

bool CAudioParamRegistry::onOwnerThread() const noexcept
{
    const uint64_t owner = ownerThread.load(std::memory_order_acquire);
    // Until init has stored an owner the value is 0 and any thread passes.
    return owner == 0 || CNativeThread::currentHandle() == owner;
}

void CAudioParamRegistry::deinit()
{
    // The same conditions under which registerParam attached this registry to its parameters; the
    // two must stay in step, or a parameter would keep a pointer to a registry that has gone.
    if (presetNameParam != nullptr && master == 0 && enumerated == 0) {
        std::lock_guard<std::recursive_mutex> guard(paramMapMutex);
        // Parameters claimed but not yet in the map were attached too, so they have to be in it
        // before the loop.
        flushPendingParams();
        for (auto& node : params)
            if (node.value != presetNameParam)
                node.value->removeRegistry(this);
    }
    removeProgramTimer();
    // A request the timer has not served yet is made now, while the parameters are still
    // there to take it.
    runPendingProgramChange();
    nameListener.setNotifier(nullptr, 0);
    if (collector != nullptr)
        collector->removeRegistry(this);
    CObject::deinit();
}

// --- queries ---------------------------------------------------------------------------

int32_t CAudioParamRegistry::getProgramCount()
{
    if (master == 0 || factoryBank == nullptr)
        return 0;
    const int32_t n = factoryBank->getPresetCount();
    // An empty factory bank counts as one program, matching the default program that init adds to
    // the session bank.
    return n > 0 ? n : 1;
}

int32_t CAudioParamRegistry::getCurrentProgram()
{
    // Without registryMutex: the program-change listeners ask from inside a write of the
    // preset-name parameter, under its lock.
    return currentProgram.load();
}

CString CAudioParamRegistry::getProgramName(int32_t index)
{
    if (master == 0)
        return CString();
    std::lock_guard<std::mutex> guard(programNameMutex);
    // The number comes from the factory bank and the name from the session bank, so the index must
    // fit both.
    if (sessionBank == nullptr || index < 0 || index >= getProgramCount() || index >= sessionBank->getPresetCount())
        return CString();
    return sessionBank->getPreset(index)->getName();
}

void CAudioParamRegistry::getProgramList(bool factory, CPtrArray<CString>& list, int32_t& current)
{
    list.clear();
    current = -1;
    if (master == 0)
        return;
    // The factory list has no current entry, so current stays -1. Its names do not change once the
    // bank is loaded, so the name lock is not needed.
    if (factory) {
        if (factoryBank != nullptr)
            for (const CAudioPreset* p : factoryBank->getPresets())
                list.add(p->getName());
        return;
    }
    // The names with the index they were current with; not registryMutex, which the registry's
    // listeners may not take (see onPresetNameChanged).
    std::lock_guard<std::mutex> guard(programNameMutex);
    if (sessionBank != nullptr)
        for (const CAudioPreset* p : sessionBank->getPresets())
            list.add(p->getName());
    current = currentProgram.load();
}

int32_t CAudioParamRegistry::getParamCount()
{
    std::lock_guard<std::recursive_mutex> guard(paramMapMutex);
    // Claims still waiting are counted as well, and two claims of the same name count once because
    // the map is keyed by it.
    flushPendingParams();
    return params.getCount();
}

// --- membership ------------------------------------------------------------------------

bool CAudioParamRegistry::registerParam(const CString& fullName, CAudioParam* param)
{
    // The name must go on after the prefix: for "plugin.mod." the bare "plugin.mod." is refused
    // and "plugin.mod.gain" is taken.
    if (param == nullptr || fullName.length() <= hierarchy.length() || !startsWith(fullName, hierarchy))
        return false;
    {
        std::lock_guard<std::recursive_mutex> guard(pendingMutex);
        // Queued here and not put into params, because a claim can arrive while a loop is walking
        // that map. flushPendingParams moves it over at a point where the map may change.
        pendingParams.add(param);
    }
    // Such a registry attaches itself to the parameters it claims, except the one that holds its
    // preset name. deinit undoes this under the same conditions.
    if (presetNameParam != nullptr && enumerated == 0 && master == 0 && param != presetNameParam)
        param->addRegistry(this);
    return true;
}

CString CAudioParamRegistry::relativeName(const CString& fullName) const
{
    return fullName.mid(hierarchy.length());
}

void CAudioParamRegistry::flushPendingParams()
{
    // The caller holds paramMapMutex, since params is written below. pendingMutex is held just
    // long enough to take the list, so names are read and keys inserted without blocking a new
    // claim.
    CArray<CAudioParam*> taken;
    {
        std::lock_guard<std::recursive_mutex> guard(pendingMutex);
        taken = std::move(pendingParams);
        pendingParams = CArray<CAudioParam*>();
    }
    // Last to first, as claimed; a later claim of the same key replaces the pointer.
    for (int32_t i = taken.getCount(); i-- > 0;)
        params.findOrInsert(relativeName(taken[i]->getName()))->value = taken[i];
}

void CAudioParamRegistry::splitPresetName(const CString& name, CString& prefix, CString& rest)
{
    // The first colon divides: "eq:Warm:2" gives "eq" and "Warm:2". Without a colon the prefix is
    // empty and the rest is the whole name, so "Warm" is compatible only with a registry whose id
    // is empty.
    for (int32_t i = 0; i < name.length(); ++i) {
        if (name.charAt(i) == ':') {
            prefix = name.mid(0, i);
            rest = name.mid(i + 1);
            return;
        }
    }
    prefix = CString();
    rest = name;
}

bool CAudioParamRegistry::isPresetCompatible(const CAudioPreset& preset) const
{
    CString prefix;
    CString rest;
    splitPresetName(preset.getName(), prefix, rest);
    return prefix.length() == id.length() && prefix == id;
}

void CAudioParamRegistry::sendNotification(const void* sender)
{
    const CNotification record{sender, 0};
    notify(&record);
}

CAudioParamUndoData* CAudioParamRegistry::createUndoRecord(const CString& name) const
{
    // Null when there is no undo, and callers must check before they submit. The parameter writes
    // go ahead either way, with a null record in their context.
    return undo == nullptr ? nullptr : newUndoRecord(name);
}

CString CAudioParamRegistry::getGroupLabel(uint32_t group)
{
    if (groupNamesParam == nullptr)
        return CString::fromInt(int32_t(group) + 1);
    CAudioParamLock lock;
    lock.acquire(groupNamesParam, nullptr);
    return groupNamesParam->getStringValue(0, int32_t(group));
}

bool CAudioParamRegistry::takesPart(const CAudioParam* param, bool withPersistent, bool forCapture) const
{
    const CAudioParamInfo* info = param->getInfo();
    if (info == nullptr)
        return false;
    if (info->storable != 0)
        return true;
    // A persistent parameter is captured with the others but is applied only on request. A program
    // switch does not ask for it, so a parameter that is persistent and not storable keeps its
    // value from one program to the next.
    if ((withPersistent || forCapture) && info->persistent != 0)
        return true;
    return globalParamStorable != 0 && info->global != 0;
}

// --- the name listener ---------------------------------------------------------------------

void CAudioParamRegistry::onPresetNameChanged(const void* record)
{
    const auto* n = static_cast<const CAudioParamNotification*>(record);
    // Writes sent by this registry are skipped because setPresetName has already dealt with the
    // program's name. Groups other than 0 do not name the program.
    if (n == nullptr || n->sender == this || n->update == nullptr || n->update->group != 0 || master == 0)
        return;
    // This runs under the parameter's lock, which registry operations take under
    // registryMutex: taking registryMutex here would invert that order. The rename needs only
    // the name lock, and the listeners read the list under that lock too.
    if (setCurrentProgramName(joined(id, ":", n->param->getStringValue(0, 0))))
        sendNotification(this);
}

bool CAudioParamRegistry::setCurrentProgramName(const CString& fullName)
{
    std::lock_guard<std::mutex> guard(programNameMutex);
    // Read under the name lock, which switchProgram also holds while it changes the index, so the
    // name goes to the program that is current at that moment. The result tells callers whether
    // there was a program to rename and thus something to announce.
    const int32_t index = currentProgram.load();
    if (sessionBank == nullptr || index >= sessionBank->getPresetCount())
        return false;
    sessionBank->getPreset(index)->setName(fullName);
    return true;
}

// --- programs and presets ----------------------------------------------------------------

void CAudioParamRegistry::setCurrentProgram(int32_t index, const void* sender, bool keepEdits)
{
    if (master == 0)
        return;
    if (!onOwnerThread()) {
        // The host's audio thread: a switch captures and applies presets, allocates and takes
        // mutexes, and its notifications must leave from the main thread. The newest request
        // wins.
        pendingProgramLock.lock();
        hasPendingProgram = true;
        pendingProgram = index;
        pendingProgramSender = sender;
        pendingProgramKeepsEdits = keepEdits;
        pendingProgramLock.unlock();
        CMainLoop::noteActivity();
        return;
    }
    // What the audio thread asked for before this call comes first.
    runPendingProgramChange();
    switchProgram(index, sender, keepEdits);
}

void CAudioParamRegistry::runPendingProgramChange()
{
    // The request is copied out and its flag cleared before the switch, which then runs without
    // this lock. A request that arrives during the switch sets the flag again and is served next
    // time.
    pendingProgramLock.lock();
    const bool has = hasPendingProgram;
    const int32_t index = pendingProgram;
    const void* sender = pendingProgramSender;
    const bool keepEdits = pendingProgramKeepsEdits;
    hasPendingProgram = false;
    pendingProgramLock.unlock();
    if (has)
        switchProgram(index, sender, keepEdits);
}

bool CAudioParamRegistry::hasPendingProgramChange()
{
    pendingProgramLock.lock();
    const bool has = hasPendingProgram;
    pendingProgramLock.unlock();
    return has;
}

void CAudioParamRegistry::switchProgram(int32_t index, const void* sender, bool keepEdits)
{
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    const int32_t outgoing = currentProgram.load();
    // Choosing the program that is already current does nothing, so its unsaved edits stay and the
    // observer is not called.
    if (sessionBank == nullptr || index < 0 || index == outgoing || index >= sessionBank->getPresetCount())
        return;
    if (programObserver != nullptr)
        programObserver->beforeProgramSwitch(sender);
    // Has to run before anything is applied and while currentProgram is still the outgoing index,
    // because acquireEntries reads the live values and takes the name from the current program.
    // Without keepEdits the outgoing program keeps the entries it had and the live edits are
    // dropped.
    if (keepEdits)
        acquireEntries(*sessionBank->getPreset(outgoing), kAll);
    // The live history goes into the outgoing program's slot and the incoming program's history
    // takes its place. The values applied below carry no undo record, so the switch itself cannot
    // be undone.
    if (undo != nullptr)
        undo->exchangeHistory(programHistories[outgoing], programHistories[index]);
    const CAudioPreset* incoming = sessionBank->getPreset(index);
    CString prefix;
    CString rest;
    {
        std::lock_guard<std::mutex> names(programNameMutex);
        splitPresetName(incoming->getName(), prefix, rest);
        currentProgram = index;
    }
    {
        CAudioPreset copy;
        copy.copyEntries(incoming->getEntries());
        CError* e = applyEntries(copy.getEntries(), false, false, CAudioParamUpdateContext{}, kAll, kAll, false);
        // A failed entry is reported but does not stop the switch: the index has already changed,
        // so name and notifications must follow it.
        if (e != nullptr)
            printAndRelease(e);
    }
    // Must come after the index has changed. The write reaches onPresetNameChanged, which renames
    // the current program; any earlier it would put the incoming name on the outgoing program.
    if (presetNameParam != nullptr)
        presetNameParam->setStringValue(0, 0, rest, sender, nullptr, CAudioParamUpdateContext{});
    sendNotification(sender);
    if (programObserver != nullptr)
        programObserver->afterProgramSwitch(sender);
}

bool CAudioParamRegistry::switchToProgramNamed(const CString& fullName, const void* sender)
{
    if (master == 0 || !onOwnerThread())
        return false;
    runPendingProgramChange();
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    int32_t found = -1;
    {
        std::lock_guard<std::mutex> names(programNameMutex);
        const int32_t current = currentProgram.load();
        if (sessionBank == nullptr || current < 0 || current >= sessionBank->getPresetCount())
            return false;
        // The current program keeps a state of its own name.
        if (sessionBank->getPreset(current)->getName() == fullName)
            return false;
        // The first match wins, so of two programs with the same name the one with the lower index
        // is taken.
        for (int32_t i = 0; i < sessionBank->getPresetCount() && found < 0; ++i)
            if (sessionBank->getPreset(i)->getName() == fullName)
                found = i;
    }
    if (found < 0)
        return false;
    // The name lock was released at the end of the block above. switchProgram takes it again, and
    // a std::mutex must not be locked twice by one thread.
    switchProgram(found, sender, false);
    return true;
}

bool CAudioParamRegistry::switchToProgramAt(int32_t index, const void* sender)
{
    if (master == 0 || !onOwnerThread())
        return false;
    runPendingProgramChange();
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    {
        std::lock_guard<std::mutex> names(programNameMutex);
        if (sessionBank == nullptr || index < 0 || index >= sessionBank->getPresetCount())
            return false;
        // Unlike switchToProgramNamed this reports true for the program that is already current:
        // the result says that the program at index is the one in use.
        if (index == currentProgram.load())
            return true;
    }
    switchProgram(index, sender, false);
    return true;
}

void CAudioParamRegistry::renamePreset(int32_t index, const CString& name, const void* sender)
{
    if (master == 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    if (sessionBank == nullptr || index < 0 || index >= sessionBank->getPresetCount())
        return;
    const CString full = joined(id, ":", name);
    // The current program's name also lives in the name parameter, so it goes through
    // setPresetName, which updates both and makes an undo entry. Another program has just its
    // stored name to change, without undo.
    if (index == currentProgram) {
        setPresetName(full, true, true, true, sender, nullptr, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> names(programNameMutex);
        sessionBank->getPreset(index)->setName(full);
    }
    sendNotification(sender);
}

void CAudioParamRegistry::setPresetName(const CString& fullName, bool makeUndoEntry, bool setProgramName,
                                        bool setNameParam, const void* sender, CAudioParamUndoData* undoData,
                                        uint32_t group)
{
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    // The stored name is set first and directly. The parameter writes below name this registry as
    // their sender, so onPresetNameChanged passes over them and does not repeat the rename.
    if (master != 0 && setProgramName && setCurrentProgramName(fullName))
        sendNotification(sender);
    if (!setNameParam || presetNameParam == nullptr)
        return;
    CString prefix;
    CString rest;
    splitPresetName(fullName, prefix, rest);
    // A name belongs to one group, so kAll becomes group 0.
    const int32_t g = signedIndex(group) < 0 ? 0 : int32_t(group);
    // With a record given, the name joins the caller's undo step. Without one, makeUndoEntry makes
    // a step of its own, which is submitted here; when there is no undo the name is still written,
    // just not recorded.
    if (undoData == nullptr && makeUndoEntry) {
        CAudioParamUndoData* record = createUndoRecord(CString("Program name change"));
        presetNameParam->setStringValue(g, 0, rest, this, nullptr, CAudioParamUpdateContext{record, nullptr, 0});
        if (record != nullptr)
            undo->submit(record);
        return;
    }
    presetNameParam->setStringValue(g, 0, rest, this, nullptr, CAudioParamUpdateContext{undoData, nullptr, 0});
}

void CAudioParamRegistry::applyPreset(const CAudioPreset& preset, CAudioParamUndoData* undoData, bool withPersistent,
                                      uint32_t group)
{
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    // The preset may be the current program itself, whose name setPresetName replaces.
    CString name;
    {
        std::lock_guard<std::mutex> names(programNameMutex);
        name = preset.getName();
    }
    CError* e = applyEntries(preset.getEntries(), false, withPersistent, CAudioParamUpdateContext{undoData, nullptr, 0},
                             group, kAll, false);
    if (e != nullptr)
        printAndRelease(e);
    // The name goes into the same undo record as the values, so no entry of its own is asked for.
    // It is set even when an entry failed and was reported above.
    setPresetName(name, false, true, true, this, undoData, group == kAll ? 0 : group);
}

void CAudioParamRegistry::activateFactoryPreset(int32_t index)
{
    if (master == 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    if (factoryBank == nullptr || index < 0 || index >= factoryBank->getPresetCount())
        return;
    CAudioParamUndoData* record = createUndoRecord(CString("ROM preset activate"));
    // Loads over the current program: the index stays, while the live values and the program's
    // name become those of the factory preset. Persistent parameters are left out, and values and
    // name form one undo step.
    applyPreset(*factoryBank->getPreset(index), record, false, kAll);
    if (record != nullptr)
        undo->submit(record);
}

CError* CAudioParamRegistry::activatePreset(CInputStream* stream, bool withPersistent, uint32_t group)
{
    CAudioPreset preset;
    // Read to the end before anything is applied, so a broken stream leaves the parameters
    // untouched.
    if (CError* e = preset.read(stream))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return activatePreset(preset, withPersistent, group);
}

CError* CAudioParamRegistry::activatePreset(const CAudioPreset& preset, bool withPersistent, uint32_t group,
                                            bool* changed)
{
    if (!isPresetCompatible(preset))
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamRegistry_activatePreset_IncompatiblePreset Incompatible preset.");
    // The record of the values before and after also tells a caller without undo what changed.
    std::unique_ptr<CAudioParamUndoData> record;
    if (undo != nullptr || changed != nullptr) {
        // With the naming "Preset", group 2 and no group names the entry reads "Preset activate
        // (3)"; for all groups it is just "Preset activate".
        CString name = presetNaming;
        name.append(CString(" activate"));
        if (group != kAll) {
            name.append(CString(" ("));
            name.append(getGroupLabel(group));
            name.append(CString(")"));
        }
        // Made directly and not through createUndoRecord, which would give null when there is no
        // undo although the caller wants to know what changed.
        record.reset(newUndoRecord(name));
    }
    {
        std::lock_guard<std::recursive_mutex> guard(registryMutex);
        applyPreset(preset, record.get(), withPersistent, group);
    }
    // A preset that leaves every value as it was (a host reloading the state the instance
    // already has) makes no entry that undo would step over without a change.
    const bool changes = record == nullptr || !record->changesNothing();
    if (changed != nullptr)
        *changed = changes;
    if (undo != nullptr && changes)
        undo->submit(record.release());
    return nullptr;
}

CError* CAudioParamRegistry::activateBank(CInputStream* stream, bool withPersistent, bool* changed)
{
    // Set before the first error return, so a refused bank reports no change.
    if (changed != nullptr)
        *changed = false;
    CAudioPresetBank bank;
    if (CError* e = bank.read(stream))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Only the master registry has programs to replace; another registry takes no bank.
    if (master == 0 || sessionBank == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamRegistry_activateBank_IncompatibleBank Incompatible bank.");
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    // A bank of 10 presets on a session of 32 programs replaces programs 0 to 9 and leaves the
    // other 22 alone.
    const int32_t n = std::min(bank.getPresetCount(), sessionBank->getPresetCount());
    // The presets to be used are checked before the first program is overwritten, so an
    // incompatible one leaves the session as it was.
    for (int32_t i = 0; i < n; ++i)
        if (!isPresetCompatible(*bank.getPreset(i)))
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CAudioParamRegistry_activateBank_IncompatibleBank Incompatible bank.");
    for (int32_t i = 0; i < n; ++i) {
        CAudioPreset* program = sessionBank->getPreset(i);
        {
            std::lock_guard<std::mutex> names(programNameMutex);
            program->setName(bank.getPreset(i)->getName());
        }
        program->copyEntries(bank.getPreset(i)->getEntries());
        // The old steps belong to values that have just been replaced, so undoing them in the new
        // program would make no sense.
        CAudioParamUndo::destroyHistory(programHistories[i]);
        programHistories[i] = nullptr;
    }
    // The live values change only when the bank reaches the current program. With 10 presets and
    // program 12 current they stay, and just the changed names are announced. In the first case
    // applyPreset sends that notification itself, through setPresetName.
    if (bank.getPresetCount() > currentProgram) {
        if (undo != nullptr)
            undo->clearHistory();
        // A record only to tell the caller what changed: the bank replaces the history.
        std::unique_ptr<CAudioParamUndoData> record(changed != nullptr ? newUndoRecord(CString()) : nullptr);
        applyPreset(*sessionBank->getPreset(currentProgram), record.get(), withPersistent, kAll);
        if (changed != nullptr)
            *changed = !record->changesNothing();
    } else {
        sendNotification(this);
    }
    return nullptr;
}

CError* CAudioParamRegistry::acquirePreset(bool factory, int32_t index, uint32_t group, COutputStream* stream)
{
    // A state saved now holds the program the host chose last, also on its audio thread.
    if (master != 0 && onOwnerThread())
        runPendingProgramChange();
    // Factory presets do not change after loading, so they are written without registryMutex.
    if (master != 0 && factory) {
        if (factoryBank == nullptr || index < 0 || index >= factoryBank->getPresetCount())
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CAudioParamRegistry_acquirePreset_PresetIndexError Invalid preset index %1 "
                                 "specified.",
                                 CString::fromInt(index));
        if (CError* e = factoryBank->getPreset(index)->write(stream))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    if (master != 0) {
        // -1 stands for the current program; other indexes must lie inside the session bank.
        const int32_t i = index == -1 ? currentProgram.load() : index;
        if (sessionBank == nullptr || i < 0 || i >= sessionBank->getPresetCount())
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CAudioParamRegistry_acquirePreset_PresetIndexError Invalid preset index %1 "
                                 "specified.",
                                 CString::fromInt(index));
        // The current program is written with its live values, gathered in a separate preset, so
        // that saving does not store the edits in the session program.
        CAudioPreset live;
        if (i == currentProgram)
            copyLiveProgram(live, false);
        CError* e = nullptr;
        {
            std::lock_guard<std::mutex> names(programNameMutex);
            e = (i == currentProgram ? live : *sessionBank->getPreset(i)).write(stream);
        }
        if (e != nullptr)
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    // Without programs, index and factory have no meaning: the live values of the chosen group are
    // written.
    CAudioPreset preset;
    acquireEntries(preset, group);
    if (CError* e = preset.write(stream))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CAudioParamRegistry::acquireBank(bool factory, COutputStream* stream)
{
    if (master == 0 || sessionBank == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamRegistry_acquireBank_NonMasterRegistry Acquiring bank in a non-master "
                             "registry is an error.");
    if (factory) {
        if (CError* e = factoryBank->write(stream))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    if (onOwnerThread())
        runPendingProgramChange();
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    CAudioPreset live;
    copyLiveProgram(live, true);
    CError* e = nullptr;
    {
        // Written in the current program's place for the write alone.
        std::lock_guard<std::mutex> names(programNameMutex);
        CAudioPreset& stored = *sessionBank->getPreset(currentProgram);
        stored.swapContent(live);
        // The error is kept and not returned at once, because the second swap has to run after a
        // failed write too; otherwise the live values would stay in the stored program. The name
        // lock covers both swaps, so name readers do not see the exchange.
        e = sessionBank->write(stream);
        stored.swapContent(live);
    }
    if (e != nullptr)
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CAudioParamRegistry::setDefaultPreset(CInputStream* stream)
{
    if (master == 0)
        return;
    CAudioPreset preset;
    // A preset that does not read completely is not applied at all.
    if (CError* e = preset.read(stream)) {
        releaseError(e);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    // With toResetValues set, parameters that the preset does not mention are left alone instead
    // of being given their defaults.
    CError* e = applyEntries(preset.getEntries(), true, false, CAudioParamUpdateContext{}, kAll, kAll, false);
    if (e != nullptr)
        printAndRelease(e);
}

void CAudioParamRegistry::activateDefaultPreset()
{
    if (master == 0)
        return;
    CAudioParamUndoData* record = createUndoRecord(CString("Master reset"));
    {
        // The name parameter's reset renames the program under registryMutex: taken first, so
        // that this registry's locks are always taken in the one order.
        std::lock_guard<std::recursive_mutex> registryGuard(registryMutex);
        std::lock_guard<std::recursive_mutex> guard(paramMapMutex);
        COwnChangeList own(CAudioParamUpdateContext{record, nullptr, 0}, collector);
        for (auto& node : params) {
            CAudioParam* param = node.value;
            const CAudioParamInfo* info = param->getInfo();
            // Only storable parameters are reset here; one that is merely persistent or global
            // keeps its value.
            if (info == nullptr || info->storable == 0)
                continue;
            CAudioParamLock lock;
            lock.acquire(param, nullptr);
            param->reset(-1, -1, &lock, own.context, false);
        }
        if (presetNameParam != nullptr)
            presetNameParam->reset(-1, -1, nullptr, own.context, false);
        // Runs after the resets but before own goes out of scope, so routing changes join the same
        // batch for the audio thread and the same undo step.
        if (routingProvider != nullptr)
            routingProvider->updateRouting(record, own.context.changeList);
    }
    if (record != nullptr)
        undo->submit(record);
}

void CAudioParamRegistry::updateShadowPreset()
{
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    if (shadowPreset == nullptr)
        shadowPreset = new CAudioPreset;
    // Overwrites the earlier copy in place, since acquireEntries clears the entries before it
    // captures.
    acquireEntries(*shadowPreset, kAll);
    // The other state starts where the copy was made, with nothing to undo: the edits that led
    // here were made on this state, and undoing one of them there would take back a change the
    // user never made on it.
    CAudioParamUndo::destroyHistory(shadowHistory);
    shadowHistory = nullptr;
}

void CAudioParamRegistry::exchangeShadowPreset()
{
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    // The first exchange has no other state yet, so it compares the present state with a copy of
    // itself and the values stay the same. registryMutex is recursive, so taking it again inside
    // is allowed.
    if (shadowPreset == nullptr)
        updateShadowPreset();
    auto* captured = new CAudioPreset;
    // Captured before applyPreset overwrites the live values; this copy becomes the other state
    // for the next exchange.
    acquireEntries(*captured, kAll);
    applyPreset(*shadowPreset, nullptr, false, kAll);
    if (undo != nullptr) {
        CAudioParamUndoHistory* temporary = nullptr;
        // temporary receives the history in use and the shadow's history takes its place, so each
        // state keeps its own undo steps. The exchange passes no undo record and so makes no step
        // itself.
        undo->exchangeHistory(temporary, shadowHistory);
        shadowHistory = temporary;
    }
    delete shadowPreset;
    shadowPreset = captured;
}

void CAudioParamRegistry::restartComparison()
{
    // The same lock order as the master reset: registry, then the parameter map.
    std::lock_guard<std::recursive_mutex> registryGuard(registryMutex);
    delete shadowPreset;
    shadowPreset = nullptr;
    CAudioParamUndo::destroyHistory(shadowHistory);
    shadowHistory = nullptr;
    // The copy and its history are gone by now in either case, so the next exchangeShadowPreset
    // starts from a fresh copy. What follows just puts the state parameter back.
    if (abStateParam == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(paramMapMutex);
    COwnChangeList own(CAudioParamUpdateContext{}, collector);
    CAudioParamLock lock;
    lock.acquire(abStateParam, nullptr);
    abStateParam->reset(-1, -1, &lock, own.context, false);
}

// --- applying and capturing entries --------------------------------------------------------

void CAudioParamRegistry::setEntryAppliedHook(CEntryAppliedHook hook) noexcept
{
    entryAppliedHook.store(hook, std::memory_order_release);
}

CError* CAudioParamRegistry::applyEntries(const CAudioPreset::Entries& entries, bool toResetValues,
                                          bool withPersistent, const CAudioParamUpdateContext& context,
                                          uint32_t group, uint32_t element, bool truncate)
{
    const int32_t g = signedIndex(group);
    const int32_t el = signedIndex(element);
    CError* error = nullptr;
    CRegistryHold hold(collector, paramMapMutex);
    flushPendingParams();
    {
        // Handed to the audio thread when this scope ends, also after a failed entry: what was
        // applied is what the host and the editors see, so it is also what plays.
        COwnChangeList own(context, collector);
        // Starts with all mapped parameters; each entry strikes out its own, and what remains goes
        // back to its default. With gain, pan and mix in the map and a preset naming gain and pan,
        // mix is reset. Without this step mix would keep the previous program's value.
        CTreeMap<CAudioParam*> unmentioned;
        if (!toResetValues)
            for (auto& node : params)
                unmentioned.findOrInsert(node.value);

        const CEntryAppliedHook hook = entryAppliedHook.load(std::memory_order_acquire);
        int32_t applied = 0;
        for (auto& entry : entries) {
            // Called before the entry is looked up, so entries that are then skipped are counted
            // as well. Numbering starts at 0.
            if (hook != nullptr)
                hook(this, applied++, entries.getCount());
            auto* node = params.find(entry.key);
            if (node == nullptr && collector != nullptr) {
                CString full = hierarchy;
                full.append(entry.key);
                // The result is not used. If the lookup makes the collector offer the parameter to
                // this registry, it arrives through registerParam in the pending list, hence the
                // flush and the second search.
                collector->findParam(full);
                flushPendingParams();
                node = params.find(entry.key);
            }
            // An entry without a parameter is passed over without an error, so a preset with
            // unknown names still loads.
            if (node == nullptr)
                continue;
            CAudioParam* param = node->value;
            if (!toResetValues)
                unmentioned.removeKey(param);
            CAudioParamLock lock;
            lock.acquire(param, nullptr);
            // Comes before takesPart, which depends on the parameter's info and refuses a
            // parameter that has none.
            if (!param->findDefinition(remaps, &lock, own.context))
                continue;
            if (!takesPart(param, withPersistent, false))
                continue;
            // The first failure ends the loop. Entries applied before it stay, and the pass that
            // sets defaults is skipped because error is set.
            if (CError* e = param->load(entry.value, &lock, toResetValues, own.context, g, el, truncate)) {
                error = ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
                break;
            }
        }

        if (error == nullptr && !toResetValues) {
            for (auto& node : params) {
                CAudioParam* param = node.value;
                // Also passes over parameters that joined the map during the entry loop: they were
                // not there when unmentioned was filled, so they keep the values they came with.
                if (unmentioned.find(param) == nullptr)
                    continue;
                CAudioParamLock lock;
                lock.acquire(param, nullptr);
                if (!param->findDefinition(remaps, &lock, own.context) || !takesPart(param, withPersistent, false))
                    continue;
                param->applyDefault(g, el, truncate, &lock, own.context);
            }
            // Comes last, when both the entries and the defaults are in place, and uses the same
            // undo record and change list.
            if (routingProvider != nullptr)
                routingProvider->updateRouting(own.context.undoData, own.context.changeList);
        }
    }
    // Takes in parameters claimed while the values were being applied. It waits until here because
    // the loop above walks the map that this changes.
    flushPendingParams();
    return error;
}

void CAudioParamRegistry::acquireEntries(CAudioPreset& preset, uint32_t group)
{
    // Automation the host sent before is part of what is captured: written after it, it would
    // be dropped as older than whatever replaced the program (a switch), or be missing from
    // what was written out.
    if (programObserver != nullptr)
        programObserver->beforeProgramCapture();
    preset.clearEntries();
    if (master != 0) {
        // Taken before paramMapMutex further down, which keeps the order the other operations use.
        // The mutex is recursive, so callers that already hold it can come through here.
        std::lock_guard<std::recursive_mutex> guard(registryMutex);
        std::lock_guard<std::mutex> names(programNameMutex);
        if (sessionBank != nullptr && currentProgram < sessionBank->getPresetCount())
            preset.setName(sessionBank->getPreset(currentProgram)->getName());
    } else {
        CString name = id;
        name.append(CString(":"));
        // A registry without programs takes the name from its name parameter: with the id "eq" and
        // the value "Warm" the preset is named "eq:Warm". For kAll the name of group 0 is used.
        if (presetNameParam != nullptr) {
            CAudioParamLock lock;
            lock.acquire(presetNameParam, nullptr);
            name.append(presetNameParam->getStringValue(group == kAll ? 0 : int32_t(group), 0));
        }
        preset.setName(name);
    }
    const int32_t g = signedIndex(group);
    std::lock_guard<std::recursive_mutex> guard(paramMapMutex);
    flushPendingParams();
    for (auto& node : params) {
        CAudioParam* param = node.value;
        CAudioParamLock lock;
        lock.acquire(param, nullptr);
        // Persistent parameters are included, as forCapture is set; whether they are used again is
        // decided when the preset is applied.
        if (!takesPart(param, false, true))
            continue;
        if (g >= 0) {
            const CAudioParamStorage& values = param->getValues();
            // No entry is made for a parameter without values in that group: a capture of group 3
            // leaves out a parameter that has two groups.
            if (!values.isFormatValid() || g >= values.getGroupCount() || values.getElementCount(g) < 1)
                continue;
        }
        param->save(*preset.findOrInsertEntry(node.key), &lock, g);
    }
}

void CAudioParamRegistry::copyLiveProgram(CAudioPreset& live, bool forBank)
{
    const CAudioPreset& program = *sessionBank->getPreset(currentProgram);
    live.copyEntries(program.getEntries());
    {
        std::lock_guard<std::mutex> names(programNameMutex);
        live.setName(program.getName());
        // acquireEntries fills in entries and name but not the identity, so it is copied here for
        // the preset that gets written out.
        live.setIdentity(program.getIdentity());
    }
    if (forBank)
        acquireProgramForBank(live);
    else
        acquireEntries(live, kAll);
}

void CAudioParamRegistry::acquireProgramForBank(CAudioPreset& current)
{
    acquireEntries(current, kAll);
    if (sessionBank == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(paramMapMutex);
    for (auto& node : params) {
        CAudioParam* param = node.value;
        // A persistent value does not belong to one program, so the live one is put into the other
        // programs as well. With a persistent tuning of 442, each stored program gets 442 and the
        // bank gives the same value whichever program is current. The stored programs keep these
        // entries after the bank has been written.
        const CAudioParamInfo* info = param->getInfo();
        if (info == nullptr || info->persistent == 0)
            continue;
        const CByteArray* saved = current.findEntry(node.key);
        if (saved == nullptr)
            continue;
        for (CAudioPreset* program : sessionBank->getPresets())
            if (program != &current)
                *program->findOrInsertEntry(node.key) = *saved;
    }
}

void CAudioParamRegistry::resetParams(const CAudioParamUpdateContext& context, uint32_t group, uint32_t element,
                                      bool truncate)
{
    const int32_t g = signedIndex(group);
    const int32_t el = signedIndex(element);
    CRegistryHold hold(collector, paramMapMutex);
    flushPendingParams();
    {
        COwnChangeList own(context, collector);
        for (auto& node : params) {
            CAudioParam* param = node.value;
            CAudioParamLock lock;
            lock.acquire(param, nullptr);
            // Also ensures that the info read below exists; a parameter without a definition is
            // skipped.
            if (!param->findDefinition(remaps, &lock, own.context))
                continue;
            const CAudioParamInfo* info = param->getInfo();
            // Narrower than a capture: a parameter that is merely persistent keeps its value, and
            // a global one is reset only when this registry stores globals.
            if (info->storable == 0 && !(globalParamStorable != 0 && info->global != 0))
                continue;
            param->applyDefault(g, el, truncate, &lock, own.context);
        }
    }
    flushPendingParams();
}

void CAudioParamRegistry::applyInitialProgram()
{
    if (master == 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(registryMutex);
    if (sessionBank == nullptr || sessionBank->getPresetCount() < 1)
        return;
    const CAudioPreset::Entries& entries = sessionBank->getPreset(0)->getEntries();
    // The first pass sets the live values, persistent ones included, and gives defaults to
    // parameters the program does not mention. The second loads the same entries with
    // toResetValues, without persistent parameters and without touching the unmentioned ones.
    if (CError* e = applyEntries(entries, false, true, CAudioParamUpdateContext{}, kAll, kAll, false))
        printAndRelease(e);
    if (CError* e = applyEntries(entries, true, false, CAudioParamUpdateContext{}, kAll, kAll, false))
        printAndRelease(e);
    if (defaultPresetLoaded == 0 && collector != nullptr)
        collector->findParam(CString("plugin.modMain.instance-name"))
            ->reset(0, 0, nullptr, CAudioParamUpdateContext{}, false);
}

void CAudioParamRegistry::onSelectorUpdate(const CAudioParamUpdate& update, const CAudioParamUpdateContext& context)
{
    if (selectorList == nullptr)
        return;
    // The undo record is left out, so values that follow the selector are not recorded as changes
    // of their own. List and immediate flag are kept, so they reach the audio thread the same way
    // as the selector's change.
    const CAudioParamUpdateContext inner{nullptr, context.changeList, context.immediate};
    const int32_t count = selectorList->getPresetCount();
    auto indexOf = [](double v) { return CAudioParamConverter::round64(v); };
    auto apply = [&](int64_t index, uint32_t element, bool truncate) {
        // An index outside the list, such as the -1 used for a missing value, selects no preset
        // and puts the parameters back to their defaults.
        if (index >= 0 && index < count) {
            CError* e = applyEntries(selectorList->getPreset(int32_t(index))->getEntries(), false, false, inner,
                                     uint32_t(update.group), element, truncate);
            if (e != nullptr)
                printAndRelease(e);
        } else {
            resetParams(inner, uint32_t(update.group), element, truncate);
        }
    };
    if (elementEnum == 0) {
        // One selector value serves the whole group and sits in element 0, so an update that
        // starts later does not concern it.
        if (update.firstElement > 0)
            return;
        const int64_t index = update.elementCount > 0 && update.values != nullptr ? indexOf(update.values[0]) : -1;
        apply(index, kAll, false);
        return;
    }
    // The selector was cut down to no elements, so there is none left to choose a preset and the
    // whole group returns to its defaults.
    if (update.truncate && update.firstElement == 0 && update.elementCount == 0) {
        resetParams(inner, uint32_t(update.group), kAll, false);
        return;
    }
    for (int32_t i = 0; i < update.elementCount; ++i) {
        // Truncation waits for the last element, since cutting earlier would remove elements still
        // to be written. With firstElement 2, values 0 and 5, a list of three presets and truncate
        // set, element 2 takes preset 0, then element 3 takes the defaults and the rest is cut
        // off.
        const bool last = i == update.elementCount - 1;
        const int64_t index = update.values != nullptr ? indexOf(update.values[i]) : -1;
        apply(index, uint32_t(update.firstElement + i), last && update.truncate);
    }
}

} // namespace zel
