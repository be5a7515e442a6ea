#pragma once

#include <cstdint>

#include "Audio/CAudioChannel.h"
#include "Audio/CChannelCombiner.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

class CAudioBlockPool;
class CAudioProcessBase;
class CAudioBlockPoolSet;
class CAudioLink;
class CAudioParam;
class CAudioParamAllocDef;
class CAudioParamFilter;
class CAudioParamFilterDef;
class CAudioParamStorage;
struct CAudioParamListenerNode;
class CAudioPort;
class CAudioProcessDefBase;
class CAudioSlotDelay;
class CError;

// An output link of a process: which port of which process it feeds, from which output port.
struct CAudioOutLink {
    CAudioProcessBase* target = nullptr;
    uint32_t targetPort = 0;
    uint32_t sourcePort = 0;
};

// One forward of one port, as acquireInputs hands blocks on.
struct CAudioForwardEntry {
    CAudioLink* link = nullptr;
    CAudioChannel* const* inputs = nullptr; // the forwarding port's inputs
    int32_t channelCount = 0;
};

// A pending timed event: when its frames are used up, the next update step sets *flag.
struct CAudioTimedEvent {
    int64_t frames = 0;
    uint8_t* flag = nullptr;
    CAudioTimedEvent* next = nullptr;
};

// The base of every audio process: input ports and their links, alignment of input latencies
// by delay lines, combination of the sources that meet on a channel, forwards, output links
// and the format advertised on them, the update step and timed events. Everything runs on the
// audio thread (or in set-up and teardown, which do not overlap it); no locks.
class CAudioProcessBase : public CCheckedObject {
public:
    static constexpr int32_t kMaxOutLinks = 17;
    static constexpr int32_t kMaxOutputChannels = 32;
    // Samples per chunk of the latency delay lines.
    static constexpr int32_t kDelayChunkFrames = 1024;
    // The chunks a latency delay line of a slot takes at its longest, delaying by `delay`
    // samples at `rate` (its crossfade's span counts as well).
    static int32_t slotDelayChunks(int32_t delay, double rate) noexcept;

    CAudioProcessBase() noexcept;
    CAudioProcessBase(const CAudioProcessBase&) = delete;
    CAudioProcessBase& operator=(const CAudioProcessBase&) = delete;
    virtual ~CAudioProcessBase();

    virtual CError* init();
    // Resets every latency delay line; derived resets call it.
    virtual void reset();
    virtual void update();
    virtual void process();
    // Detaches the process from every other process before it is deleted.
    virtual void unlinkAll();
    virtual void registerParams();

    // Ports and links.
    CAudioPort* getPort(uint32_t id);
    void addOutputLink(CAudioProcessBase* target, uint32_t targetPort, uint32_t sourcePort);
    CAudioLink* addInputLink(uint32_t portId, uint32_t sourcePort);
    void connectInput(uint32_t portId, CAudioProcessBase* target, uint32_t targetPort);
    void removeOutputLink(CAudioProcessBase* target, uint32_t targetPort, uint32_t sourcePort);
    void disconnectInput(uint32_t portId, CAudioProcessBase* target, uint32_t targetPort);
    void addSubProcess(CAudioProcessBase* sub);
    void removeSubProcess(CAudioProcessBase* sub);
    void rebuildLinkList();
    void rebuildForwardList();

    // Sets the output format and hands it to every output link this process writes. More than
    // 32 channels are left out with a console line.
    void setOutputFormat(const CAudioChannelDesc* channels, int32_t count, double rate);

    // Block-time operations: first and last step of every derived process.
    void acquireInputs();
    bool rebuildInputs();
    void releaseInputs();
    void runUpdate();
    void updateSlotDelays(bool makeNew);
    void runSlotDelay(CAudioSlotDelay* record);

    // Sets *flag to 1 at the first update step that finds `frames` of the process's runs used
    // up: counted in frames, so that the step is the same wherever the host cuts its blocks.
    void addTimedEvent(int64_t frames, uint8_t* flag);
    // Makes the nodes of timed events if none is free, so that the next addTimedEvent takes one
    // made here.
    void stockTimedEvents();

    // Parameter binding. *slot receives the value block the process reads on the audio thread,
    // *changeFlag the change mask the update step reads and clears.
    void bindParam(const CAudioParamAllocDef* item, const CAudioParamStorage** slot, uint32_t* changeFlag);
    // bindParam for the definition's allocation of that index; nothing when there is none.
    void regProcessParam(int32_t index, const CAudioParamStorage** slot, uint32_t* changeFlag);
    void listenParam(const CString& paramName, const CAudioParamStorage** slot, uint32_t* changeFlag, bool anyGroup,
                     bool anyElement);
    // Main thread: the main thread's values of the parameter bound to `slot` with changeFlag, for
    // work made ahead of the audio thread's; a fixed binding's values are the same on both.
    const CAudioParamStorage* mainThreadValues(const CAudioParamStorage* slot, const uint32_t* changeFlag) const noexcept;
    // The parameter whose values mainThreadValues answers with, or null for a fixed binding: its
    // lock is held while they are read, since a load on another thread replaces them under it.
    CAudioParam* mainThreadParam(const uint32_t* changeFlag) const noexcept;
    // Makes, initialises and keeps a parameter filter of the definition; its names are resolved
    // against the process name followed by `suffix`. The filter's error comes back with this
    // process's name, and nothing is kept.
    CError* addParamFilter(const CAudioParamFilterDef* filterDef, const CString& suffix);

    uint8_t hasOwnOutput = 1;
    CAudioBlockPoolSet* poolSet = nullptr; // not owned
    CAudioBlockPool* blockPool = nullptr;  // not owned
    CString name;                          // full dotted name
    CAudioProcessDefBase* def = nullptr;   // the shared definition; outlives the process
    void** context = nullptr;              // the instance context of the tree; not owned
    uint32_t groupIndex = 0;
    uint8_t isStackElement = 0;
    uint32_t elementIndex = 0;
    // Copied from the definition when the process is made, so the audio thread need not look.
    uint8_t isCompInput = 0;
    EChannelComboMode inputComboMode = EChannelComboMode::sum;

    CArray<CAudioPort*> ports; // owned, creation order
    CAudioPort* mainPort = nullptr;
    double inputRate = 1.0;
    int32_t inputLatency = 0;
    uint8_t inputChanged = 0;
    uint32_t frameCount = 0;
    CArray<CAudioProcessBase*> subProcesses; // not owned
    CAudioLink* outLinkLinks[kMaxOutLinks] = {};
    CArray<CAudioOutLink> outLinks;
    int32_t outLinkCount = 0;
    int32_t lastOutLink = -1;
    double outputRate = 44100.0;
    CAudioChannelDesc outputChannels[kMaxOutputChannels];
    int32_t outputChannelCount = 0;
    int32_t pendingChanges = 1;
    CArray<CAudioLink*> inLinkList; // null-terminated
    CArray<CAudioChannel*> mixSources;
    int32_t mixSourceCount = 0;
    CAudioChannel* mixList = nullptr;
    CArray<CAudioForwardEntry> forwardList; // ends with an entry whose link is null
    CArray<CAudioSlotDelay*> delayList;     // null-terminated
    uint8_t updateRequested = 0;
    uint8_t paramsChanged = 0;
    // Set on the processes of a band layout that plays on while another replaces it: they drop
    // the changes of the parameters whose listener nodes are marked held (those that belong to
    // the layout replacing them), and take every other change as they would alone. At 2 they
    // read no change at all: what changed stays marked, unread, for their first update after the
    // hold. A change of their inputs still updates them fully. At 3 (a band's hold only) they
    // read none either, and drop what changed rather than keep it: the layout reads every
    // setting when let go, or is taken out, and a mark left standing would send each of its
    // hundreds of processes through the update step at every block of the hold, for nothing.
    // One with timed events pending keeps its marks, which keep those events counting down.
    uint8_t holdsParams = 0;
    // Set with holdsParams 1 on a process of a band layout that has been heard and plays on
    // beside another (CAudioProcessMB::keepOwnSettings): the split's settings it reads are the
    // layout's own, kept by the split, and a setting written with the count change waits (as a
    // level-only one does) for the new layout; one written later, or the host's own value in
    // that run, is read at once.
    uint8_t keepsLayoutSettings = 0;
    // The count change (CAudioEnv::changeRun) a change waits with, while levelWaits says so.
    uint32_t waitedChange = 0;
    // A level-only process (CAudioProcessDefBase::isLevelOnly) keeps a change that came with the
    // change now held for it, until the hold ends or another is written.
    uint8_t levelWaits = 0;
    // The hold of the band a band split made the process for (a container passes its own to the
    // children it makes): the split holds a whole layout by its bands, without visiting every
    // process. The process holds at the higher of the two.
    const uint8_t* bandHold = nullptr;
    uint8_t holdLevel() const noexcept
    {
        const uint8_t band = bandHold != nullptr ? *bandHold : uint8_t(0);
        return band > holdsParams ? band : holdsParams;
    }
    CAudioTimedEvent* timedEvents = nullptr;
    CAudioTimedEvent* timedEventsTail = nullptr;
    CAudioTimedEvent* timedEventFree = nullptr;
    CArray<uint32_t*> paramChangeFlags;
    CArray<CAudioParamListenerNode*> paramListeners; // removed from their parameters on destruction
    // The renames registered for this process in the collector, one use each, given back on
    // destruction.
    CPtrArray<CString> remapNames;
    CPtrArray<CAudioParamFilter> ownedObjects; // the parameter filters of addParamFilter

protected:
    // Takes this process's listener nodes off their parameters. A derived process whose own
    // storage the nodes write into calls it first thing in its destructor: a layout may be
    // destroyed on the main thread while the audio thread delivers changes.
    void dropParamListeners();

    CChannelCombiner combiner;

private:
    // Whether a process of a layout that keeps its own settings leaves what changed for the new
    // layout: a setting written in the run that brought the count change, until the next count
    // change or a setting written later.
    bool changeWaitsForLayout() noexcept;
    // Whether a level-only process leaves what changed for the end of a band layout's hold or of
    // its own (a retiring section's).
    bool levelWaitsForHold() noexcept;
    // Destroys a link of the target's port targetPort, if it is there, and tells the target.
    static void dropTargetLink(CAudioProcessBase* target, uint32_t targetPort, CAudioLink* link);
    void combineMixChannels();

    CArray<CAudioTimedEvent*> timedEventChunks; // storage of the event nodes, 32 a chunk
};

} // namespace zel
