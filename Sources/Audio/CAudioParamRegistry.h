#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Audio/CAudioPreset.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/COwnedUpdateListener.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/CSpinLock.h"

namespace zel {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamUndo;
class CAudioParamUndoData;
class CAudioPresetBank;
class CAudioProgramObserver;
class CAudioRoutingInfoProvider;
class CInputStream;
class COutputStream;
struct CAudioParamUndoHistory;
struct CAudioParamUpdate;
struct CAudioParamUpdateContext;

// One pair of "def-name-remap": a parameter whose full name begins with from finds its
// definition at to followed by the rest of the name.
struct CDefNameRemap {
    CString from;
    CString to;
};

class CAudioParamRegistry;

// Follows the registry's preset-name parameter: a change of its group 0 that the registry did
// not make renames the current program.
class CAudioParamRegistryNameListener : public COwnedUpdateListener<CAudioParamRegistry> {
public:
    explicit CAudioParamRegistryNameListener(CAudioParamRegistry* owner) noexcept
        : COwnedUpdateListener<CAudioParamRegistry>(owner)
    {
    }
    void onUpdate(const void* record) override;
};

// The parameters whose full names begin with one prefix ("hierarchy" + "."), the unit presets,
// programs and banks are made of. The master registry owns the programs the host sees (the
// session bank), the read-only factory bank, the current program, a per-program undo history
// and the A/B shadow preset; a plain registry captures and applies presets of one group or of
// all; an enumerated registry applies the preset its selector parameter chooses.
//
// All operations run on the host's main thread (the thread that initialised the registry),
// except setCurrentProgram: called on another thread (the host's program parameter automated in
// its process call) it only records the request, without allocating or blocking, and the main
// thread makes the switch (runPendingProgramChange, from the registry's main-loop timer).
//
// Lock order: registryMutex, then the collector's registry hold with paramMapMutex, then the
// undo object's mutex, then one parameter lock at a time, then programNameMutex;
// pendingMutex is innermost beside it. The name listener runs under the preset-name
// parameter's lock, so it renames the program under programNameMutex alone, and the program
// list and the current program are read without registryMutex.
//
// Listeners attach with update id 0 and receive a CNotification whenever the program list or
// the current program changes.
class CAudioParamRegistry : public CObject, public CUpdateNotifier {
public:
    // Both bases bring the pool allocation operators; they are the same.
    using CObject::operator new;
    using CObject::operator delete;

    // The record sent to the registry's listeners.
    struct CNotification {
        const void* sender;
        uint64_t updateId;
    };

    // The group and element numbers that mean every group or element.
    static constexpr uint32_t kAll = ~uint32_t(0);

    CAudioParamRegistry();
    ~CAudioParamRegistry() override;

    CError* init() override;
    // Attaches the name listener and enters the registry in the collector; a master registry
    // installs the main-loop timer that makes program changes requested on other threads.
    CError* initChilds() override;
    void deinit() override;

    // --- Program queries ---
    int32_t getProgramCount();
    int32_t getCurrentProgram();
    CString getProgramName(int32_t index);
    void getProgramList(bool factory, CPtrArray<CString>& list, int32_t& current);

    // --- Membership (the collector's hooks) ---
    // Claims a parameter below the hierarchy; it enters params at the next flush.
    bool registerParam(const CString& fullName, CAudioParam* param);
    void flushPendingParams();

    // Prefix before the first ':' and the rest; without ':' the prefix is empty.
    static void splitPresetName(const CString& name, CString& prefix, CString& rest);
    bool isPresetCompatible(const CAudioPreset& preset) const;

    // --- Programs and presets ---
    // On another thread than the registry's own, the request is only recorded (the newest
    // wins) for runPendingProgramChange. keepEdits: the live values are captured into the
    // outgoing program first, so that choosing it again brings them back (the editor's program
    // list); without it they are let go, and every program comes as it is stored (a host's
    // choice from its preset list, which shows the programs by name).
    void setCurrentProgram(int32_t index, const void* sender, bool keepEdits = true);
    // Main thread: makes the program change last requested on another thread, if any.
    void runPendingProgramChange();
    bool hasPendingProgramChange();
    // The host's main thread moved (a host that builds an instance on one thread and drives it
    // from another): program changes are made on thread (a CNativeThread handle) from now on.
    void setOwnerThread(uint64_t thread) noexcept { ownerThread.store(thread, std::memory_order_release); }
    // The owner thread: when a program other than the current one has this full name, switches
    // to it (as setCurrentProgram does, letting the live values go: the state replaces them) and
    // answers true; false when none has or another thread asks. A state restored there lands in
    // the program it was saved from.
    bool switchToProgramNamed(const CString& fullName, const void* sender);
    // The owner thread: switches to the program at index when that is another valid program
    // than the current one (as switchToProgramNamed does); true when the index is a program
    // (switched to or current), false otherwise or when another thread asks.
    bool switchToProgramAt(int32_t index, const void* sender);
    void renamePreset(int32_t index, const CString& name, const void* sender);
    // Caller holds registryMutex.
    void setPresetName(const CString& fullName, bool makeUndoEntry, bool setProgramName, bool setNameParam,
                       const void* sender, CAudioParamUndoData* undoData, uint32_t group);
    void activateFactoryPreset(int32_t index);
    void applyPreset(const CAudioPreset& preset, CAudioParamUndoData* undoData, bool withPersistent, uint32_t group);
    CError* activatePreset(CInputStream* stream, bool withPersistent, uint32_t group);
    // The same for a preset already read; changed, when given, tells whether any value it
    // applied differs from the value it replaced.
    CError* activatePreset(const CAudioPreset& preset, bool withPersistent, uint32_t group, bool* changed = nullptr);
    // changed as for activatePreset: whether the current program's values it applied changed any.
    CError* activateBank(CInputStream* stream, bool withPersistent, bool* changed = nullptr);
    CError* acquirePreset(bool factory, int32_t index, uint32_t group, COutputStream* stream);
    CError* acquireBank(bool factory, COutputStream* stream);
    // The preset becomes what a reset restores; nothing audible changes.
    void setDefaultPreset(CInputStream* stream);
    // The master reset: every storable parameter back to its reset values, one undo entry.
    void activateDefaultPreset();
    void updateShadowPreset();
    void exchangeShadowPreset();
    // A state the host loads starts the comparison afresh: it is state A, the other state is
    // made from it at the next switch, and the A/B parameter ("ab-state-param") shows A.
    void restartComparison();

    // --- Applying and capturing entries ---
    // Tests: called on the applying thread before each entry, with the entries applied so far and
    // their count, so that a test can hold a load halfway as a slow machine would. Null
    // (the default) calls nothing.
    using CEntryAppliedHook = void (*)(CAudioParamRegistry* registry, int32_t applied, int32_t count);
    static void setEntryAppliedHook(CEntryAppliedHook hook) noexcept;
    // Stops at the first entry that fails to load and returns its error; what was applied
    // before it still reaches the audio thread.
    CError* applyEntries(const CAudioPreset::Entries& entries, bool toResetValues, bool withPersistent,
                         const CAudioParamUpdateContext& context, uint32_t group, uint32_t element, bool truncate);
    void acquireEntries(CAudioPreset& preset, uint32_t group);
    void acquireProgramForBank(CAudioPreset& current);
    // Caller holds registryMutex: the current program with the live values captured over its
    // stored ones (for a bank: as acquireProgramForBank), the program itself left as it is
    // stored. A host saves its project at any time, and a program it picks from its list later
    // must not bring what was moved before that save.
    void copyLiveProgram(CAudioPreset& live, bool forBank);
    void resetParams(const CAudioParamUpdateContext& context, uint32_t group, uint32_t element, bool truncate);
    // Master only: program 0 into the live and the reset values, once the parameters are bound.
    void applyInitialProgram();
    // A write of a parameter that selects presets of this (enumerated) registry.
    void onSelectorUpdate(const CAudioParamUpdate& update, const CAudioParamUpdateContext& context);

    // The name listener's work.
    void onPresetNameChanged(const void* record);

    // The group label of undo entry names: the group-names parameter's text, else g + 1.
    CString getGroupLabel(uint32_t group);

    const CString& getHierarchy() const noexcept { return hierarchy; }
    const CString& getId() const noexcept { return id; }
    bool isMaster() const noexcept { return master != 0; }
    bool isEnumerated() const noexcept { return enumerated != 0; }
    bool isElementEnum() const noexcept { return elementEnum != 0; }
    bool isGlobalStorable() const noexcept { return globalParamStorable != 0; }
    bool isDefaultPresetLoaded() const noexcept { return defaultPresetLoaded != 0; }
    const CPtrArray<CDefNameRemap>& getRemaps() const noexcept { return remaps; }
    CAudioParamCollector* getCollector() const noexcept { return collector; }
    CAudioParamUndo* getUndo() const noexcept { return undo; }
    CAudioParam* getPresetNameParam() const noexcept { return presetNameParam; }
    CAudioParam* getGroupNamesParam() const noexcept { return groupNamesParam; }
    // The banks are guarded by registryMutex; the factory bank never changes after init. The
    // factory bank of a file is decoded once and shared, read-only, by every registry that
    // names the file while any of them lives.
    const CAudioPresetBank* getFactoryBank() const noexcept { return factoryBank.get(); }
    const CAudioPresetBank* getSessionBank() const noexcept { return sessionBank; }
    const CAudioPresetBank* getSelectorList() const noexcept { return selectorList; }
    void setRoutingProvider(CAudioRoutingInfoProvider* provider) noexcept { routingProvider = provider; }
    void setProgramObserver(CAudioProgramObserver* observer) noexcept { programObserver = observer; }
    std::recursive_mutex& getRegistryMutex() noexcept { return registryMutex; }
    // How often the main loop looks for a program change requested on another thread: the pace
    // of the instance's other hand-over timers, so that all of them wake the host once.
    static constexpr uint64_t kProgramTimerNs = 25000000;
    // The parameters by relative name; flushes first. Only for callers that hold nothing else.
    int32_t getParamCount();

private:
    bool takesPart(const CAudioParam* param, bool withPersistent, bool forCapture) const;
    void sendNotification(const void* sender);
    // A new undo record with that name when the registry has an undo object, else null.
    CAudioParamUndoData* createUndoRecord(const CString& name) const;
    // The relative name of a full name below the hierarchy.
    CString relativeName(const CString& fullName) const;
    void clearHistories();
    bool onOwnerThread() const noexcept;
    // setCurrentProgram's work, on the main thread.
    void switchProgram(int32_t index, const void* sender, bool keepEdits = true);
    void removeProgramTimer();
    static void onProgramTimer(uint64_t timer, void* user);
    // The current program's name, under programNameMutex; false when there is no such program.
    bool setCurrentProgramName(const CString& fullName);

    CString hierarchy;
    CPtrArray<CDefNameRemap> remaps;
    uint8_t enumerated = 0;
    uint8_t elementEnum = 0;
    uint8_t master = 0;
    uint8_t globalParamStorable = 0;
    uint8_t defaultPresetLoaded = 0;
    CString id;
    CAudioParamCollector* collector = nullptr;
    CString presetNaming;
    CAudioParamUndo* undo = nullptr;
    std::shared_ptr<const CAudioPresetBank> factoryBank;
    std::recursive_mutex registryMutex;
    CAudioPresetBank* sessionBank = nullptr;
    CAudioPreset* shadowPreset = nullptr;
    CAudioParamUndoHistory* shadowHistory = nullptr;
    // Written under registryMutex and programNameMutex; read by the queries without a lock.
    std::atomic<int32_t> currentProgram{0};
    CAudioParam* presetNameParam = nullptr;
    CAudioParam* groupNamesParam = nullptr;
    CAudioParam* abStateParam = nullptr;
    CAudioParamRegistryNameListener nameListener;
    std::recursive_mutex paramMapMutex;
    CTreeMap<CString, CAudioParam*> params;
    // One slot per session program; null is an empty history; the current program's history
    // lives in the undo object.
    CArray<CAudioParamUndoHistory*> programHistories;
    std::recursive_mutex pendingMutex;
    // Claimed parameters not yet in params; each enters under its own full name (the
    // collector's key).
    CArray<CAudioParam*> pendingParams;
    CAudioPresetBank* selectorList = nullptr;
    CAudioRoutingInfoProvider* routingProvider = nullptr;
    CAudioProgramObserver* programObserver = nullptr;

    // Guards the session programs' names and the pairing of the list with currentProgram. Held
    // only for copies of names and for writing a program or bank out; nothing is locked
    // under it.
    std::mutex programNameMutex;
    // The host's main thread: the one that initialised the registry, until the plug-in names
    // another. Read on the audio thread.
    std::atomic<uint64_t> ownerThread{0};
    // A program change asked for on another thread: index, sender and whether it keeps the
    // outgoing program's edits, under the spin lock.
    CSpinLock pendingProgramLock;
    bool hasPendingProgram = false;
    int32_t pendingProgram = -1;
    const void* pendingProgramSender = nullptr;
    bool pendingProgramKeepsEdits = true;
    uint64_t programTimer = 0;
    bool programTimerInstalled = false;
};

} // namespace zel
