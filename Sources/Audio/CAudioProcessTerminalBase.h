#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CPtrArray.h"

namespace zel {

class CAudioModule;
class CAudioParamStorage;

// Raised-cosine weight of one output of a crossfade: w runs 0.5·cos(πi/L) by the recurrence
// w' = coefficient·w − previousWeight, one multiply and one subtract a sample.
struct CCrossfadeOscillator {
    double weight = 0.0;
    double previousWeight = 0.0;
    double coefficient = 0.0;
};

// One hosted module position: the module it delivers and, while a crossfade runs, the one
// being faded out.
struct CModuleSlot {
    CAudioModule* currentModule = nullptr; // owned
    CAudioModule* oldModule = nullptr;     // owned; only while crossfading
    uint8_t isCrossfading = 0;
    // Set by the process's timed event once the crossfade's time has passed.
    uint8_t isCrossfadeDone = 0;
    // A parameter changed during the crossfade: one more starts when this one ends.
    uint8_t isRestartPending = 0;
    int32_t holdFrames = 0;
    int32_t crossfadeFramesLeft = 0;
    CArray<CCrossfadeOscillator> oscillators; // one per output channel
};

// One "audio:param-alloc" child of the definition, bound for the modules.
struct CModuleParamRecord {
    int32_t index = 0;
    // Bit g mod 32 set by the parameter model when the values of group g changed.
    uint32_t changeMask = 0;
    uint8_t isSmoothUpdate = 0;
    uint8_t useAllGroups = 0;
    const CAudioParamStorage* valueBlock = nullptr;
};

// A process that does its work through modules: one per channel of its main port, or one for
// all of them ("is-terminal-whole"). It binds the module parameters, updates its modules in
// place or crossfades to a freshly configured module ("is-smooth-update"), rebuilds them when
// its input changes and hands their output blocks to its output links. Module objects are
// recycled through a spare list, so nothing is allocated from the system in steady state.
class CAudioProcessTerminalBase : public CAudioProcessBase {
public:
    static constexpr int32_t kMaxDelivered = 32;

    CAudioProcessTerminalBase() noexcept = default;
    ~CAudioProcessTerminalBase() override;

    // Binds the parameters of the definition's "audio:param-alloc" children, reads "xfade-length".
    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    // A new zeroed module of the terminal's module class.
    virtual CAudioModule* createModule() = 0;
    // The size of the modules createModule makes, for memory made for them beforehand.
    virtual size_t moduleBytes() const noexcept = 0;
    // Before the terminal is linked into a running graph, on the thread that made it: the
    // modules its first update places (one per channel of `channels`, one for a whole
    // terminal), made and prepared as spares, so that the audio thread's first block takes them
    // rather than making them. A terminal that crossfades to new settings also gets as many
    // again for its first crossfade (its old modules serve the later ones), and the room and
    // timed events that crossfade takes. The slots the first update places the modules in are
    // made too. Answers how many modules the terminal then holds for those.
    int32_t stockModules(int32_t channels);
    // Main thread, after stockModules, before the terminal is linked into a running graph: the
    // spares its first update places work out what of their first full update depends only on
    // the parameters' values (filter designs), from the main thread's values, for a run at
    // `rate` (the rate of the terminal's input when it first runs). A module that finds other
    // values or another rate when it is placed works it out there as before. Answers how many
    // modules had such a part.
    int32_t prepareFirstUpdate(double rate);
    // Main thread, the terminal placed and not running (activation): for a terminal that
    // crossfades to new settings, a spare module for each slot it has, made and prepared, and the
    // room and timed events a crossfade of every slot at once takes, so that the first change of
    // the playing graph (a layout that holds its settings let go, with no main-thread turn
    // since) takes nothing on the audio thread. Answers how many modules it made.
    int32_t stockCrossfade();
    // Main thread: the main thread's values of `block`, the value block of a module parameter,
    // for work done ahead of the audio thread's; a block bound for good is its own.
    const CAudioParamStorage* mainThreadBlock(const CAudioParamStorage* block) const noexcept;
    // The parameter whose lock guards those values, or null (see mainThreadParam).
    CAudioParam* mainThreadBlockParam(const CAudioParamStorage* block) const noexcept;
    // The modules one run places for `channels`.
    int32_t modulesFor(int32_t channels) const noexcept;
    // Whether a change of the module parameters is crossfaded with fresh modules.
    bool crossfadesUpdates() const noexcept;

    // For modules. Writes the value block bound to module-parameter `index` into *valueBlock;
    // an index the definition does not bind is reported on the console and leaves it unchanged.
    void regModuleParam(int32_t index, const CAudioParamStorage** valueBlock);
    // Where the terminal keeps the value block of module-parameter `index` (CModuleParamRef::
    // binding), or null for an index the definition does not bind.
    const CAudioParamStorage* const* recordBlock(int32_t index) const noexcept;
    // For each of the count wanted input entries (addresses of main-port inputs entries), the
    // matching entry of the input port `portId`, or null (see the matching rules in the .cpp).
    void findInputChannels(CAudioChannel* const** found, CAudioChannel* const* const* wanted, int32_t count,
                           uint32_t portId);

    CAudioChannel* deliveredChannels[kMaxDelivered] = {};
    uint32_t deliveredChannelCount = 0;
    uint8_t isFormatDirty = 0;
    uint8_t isOutputListDirty = 0;
    uint8_t isRunListDirty = 0;
    CPtrArray<CModuleSlot> slots;
    CArray<CAudioModule*> runList; // null-terminated when not empty
    int32_t runListCount = 0;
    CArray<CAudioModule*> spareModules; // owned; taken last-in first-out
    CArray<CModuleSlot*> spareSlots;    // owned, made by COwnedItem; taken last-in first-out
    // Modules made where they were needed because no spare was left, on whichever thread runs
    // the graph; a terminal stocked for its first placement and crossfade makes none for them.
    int32_t modulesMadeInPlace = 0;
    // Modules whose first full update took what prepareFirstUpdate had worked out for it.
    int32_t firstUpdatesPremade = 0;
    CArray<CModuleSlot*> crossfadingSlots;
    int32_t crossfadeFrames = 1;
    double crossfadeSeconds = 0.0001;
    int32_t highestParamIndex = -1;
    // A hash of the name, made once in init (CAudioModule::placementKey).
    uint64_t nameKey = 0;
    CArray<CModuleParamRecord> paramRecords; // ascending index; addresses stay fixed after init
    int32_t paramRecordCount = 0;

protected:
    // The smallest crossfade time, also used when "xfade-length" is absent or not positive.
    static constexpr double kMinCrossfadeSeconds = 0.0001;

    // Runs the runListCount modules of runList for one block, each with frameCount set. A
    // terminal whose modules can share one call of a kernel overrides it; every module must
    // have set its outputs when it returns.
    virtual void runModules();
    // What a block does after its modules ran: crossfades, hands the outputs on, lets the
    // inputs go. For a terminal whose modules' results arrive later than runModules returns.
    void finishBlock();

private:
    void updateParams();
    void rebuildUpdate();
    void finishUpdate();
    void rebuildModules();
    bool startCrossfade(CModuleSlot* slot);
    void abortCrossfades();
    // Ends the crossfade of a slot: the old module becomes a spare.
    void endCrossfade(CModuleSlot* slot);
    CAudioModule* obtainModule();
    // A slot added at the end of slots, a spare one when there is one.
    CModuleSlot* addSlot();
    // Removes slot i (its modules already taken out), keeping it as a spare while there is room.
    void removeSlot(int32_t i);
    // A module of the terminal's class, bound and prepared.
    CAudioModule* makeModule();
    void retireModule(CAudioModule* module);
    // Placement after init: every flag set, a full update, flags cleared.
    void fullUpdate(CAudioModule* module);
    void setAllChangedFlags(CAudioModule* module, uint8_t value);
    void setOutputsFromInputs(CAudioModule* module);
    void publishFormat();
    void rebuildDelivered();
    void rebuildRunList();
    void dropTimedEvents();
    void mixCrossfade(CModuleSlot* slot, int32_t n);
    void writeOutputs(int32_t n);
    // Releases outputs left out of deliveredChannels (beyond 32) so that no block is lost.
    void releaseUndelivered();

    uint8_t hasUndelivered = 0;
    // The spares the first update places (the last ones of spareModules), as stocked.
    int32_t stockedPlacements = 0;
};

} // namespace zel
