#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioBypassState.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/Preparation/CPreparationJob.h"
#include "Core/CArray.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CAudioProcessBypassStateDef;
class CAudioProcessDef;
struct CAudioProcessChild;

// One wanted connection into a child or into the container's output. Equal routes (same source
// and ports) are counted, not repeated.
struct CAudioRoute {
    CAudioProcessChild* source = nullptr; // null: the container's input
    uint32_t sourcePort = 0; // a child's output group, or the container's input port
    uint32_t destPort = 0;   // input port of the destination child
    int32_t uses = 0;        // asked for by the current rebuild
    int32_t prevUses = 0;    // asked for by the previous one
    uint8_t isHeld = 0;      // no longer asked for, kept until the output's crossfade is over
};

// One child definition of a container and, while a route uses it, its process.
struct CAudioProcessChild {
    CAudioProcessChild() = default;
    CAudioProcessChild(const CAudioProcessChild&) = delete;
    CAudioProcessChild& operator=(const CAudioProcessChild&) = delete;
    ~CAudioProcessChild();

    CString fullName;
    uint8_t isJunction = 0; // an "audio:modNode": no process; routes through it are resolved
    CAudioProcessDefBase* def = nullptr;  // not owned
    CAudioProcessBase* process = nullptr; // owned
    CArray<CAudioRoute> routes;
    int32_t seqIndex = -1; // scratch of the run-order computation
};

// The process of an "audio:process-def": turns the automatic chain, the links and the bypass
// states of its definition into connections between its children, makes a child's process when
// a route first uses it and deletes it when the last route goes, and runs the live children so
// that every child runs after its sources. Rebuilds run on the audio thread, inside the update
// step, only after something changed.
//
// With a crossfade length in its definition, a bypass-state change that gives the output other
// sources is not heard as a jump from the old signal to the new one: the old routes are kept
// beside the new ones for the crossfade, the old sources fade out while the new ones fade in
// (the destination adds them up), and the next update after it removes the old routes. A change
// that comes during the crossfade waits for its end. Without a change running, the output is
// left as the children wrote it.
class CAudioProcess : public CAudioProcessBase {
public:
    CAudioProcess() noexcept;
    ~CAudioProcess() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void unlinkAll() override;

    CError* addProcess(const CString& shortName, CAudioProcessDefBase* childDef);
    void addBypassState(const CAudioProcessBypassStateDef* stateDef);
    // A use of a child (null: the output); the first use of a child makes its process.
    void acquireChild(CAudioProcessChild* child);
    // The last use of a child unlinks and deletes its process, and cuts the links into it from
    // the old section of a running crossover, which no route counts.
    void releaseChild(CAudioProcessChild* child);
    void rebuild();
    // Adds the routes of junction J's sources into dest (null: the output) on port p.
    void routeThroughNode(CAudioProcessChild* junction, CAudioProcessChild* dest, uint32_t p);

    CArray<CAudioRoute> outputRoutes;
    CTreeMap<CString, CAudioProcessChild*> childrenByName; // owns the records
    CArray<CAudioProcessChild*> childList;                 // the same, in order of adding
    CPtrArray<CAudioBypassState> bypassStates;
    CTreeMap<int32_t, CAudioBypassState*> bypassById;
    uint8_t dirty = 1;
    CTreeMap<CAudioProcessChild*, uint32_t> usedChildren; // key null: the output
    CArray<CAudioProcessBase*> runSequence;                // not owned

    // The running output crossfade: its length in frames (0 while none runs), the frames of it
    // played, and the children that fed the output before the change and those that feed it after.
    int32_t outputFadeFrames = 0;
    int32_t outputFadeDone = 0;
    CArray<CAudioProcessChild*> fadingOutSources;
    CArray<CAudioProcessChild*> fadingInSources;
    bool isOutputFadeRunning() const noexcept { return outputFadeFrames > 0; }
    // A routing written with a change that a band split's old layout holds (a program's or a
    // state's Residue switch, in the run that delivered them or in which the split saw the new
    // count: CAudioEnv::changeRun) moves with the layouts: the old routes play whole beside the
    // old layout, which holds the old settings, until the new layout crosses over, and fade over
    // that crossfade, frame for frame. Taken at once, the old layout would be heard through the
    // new routes, a sound neither setting makes. kFadeMayWait until the block's children have run
    // (the split holds after the container's update step), kFadeWaits while it waits.
    static constexpr uint8_t kFadeMayWait = 1;
    static constexpr uint8_t kFadeWaits = 2;
    uint8_t outputFadeWaits = 0;
    // The run of the graph (CAudioEnv::graphRuns) in which the running output crossfade began.
    uint32_t outputFadeRun = 0;

    // The oversampled section: the children from the upsampling resampler to the downsampling one
    // (childList indexes, -1 without one). Everything in it runs at the raised rate, so a change
    // of the factor while it plays would restart the effect's filters and followers under the
    // listener's ear: instead the section's processes are left playing at the old factor, new
    // ones are made beside them for the new factor, run unheard until they have settled on the
    // signal, and take over in a short crossfade, after which the old ones are deleted.
    int32_t sectionFirst = -1;
    int32_t sectionLast = -1;
    // The old section's processes while the new one takes over (owned), in run order.
    CArray<CAudioProcessBase*> retiringSection;
    // Children whose new process was made beside a retiring one of the same definition without
    // registrations of its own, and that retiring process, whose registrations it takes over.
    CArray<CAudioProcessChild*> twinChildren;
    CArray<CAudioProcessBase*> twinSources;
    // Frames since the new section was made; whether the section has played since the last reset
    // (before that, a change is made at once: nothing of the old section has been heard).
    int32_t sectionFrames = 0;
    uint8_t sectionHasRun = 0;
    uint8_t isSectionDetachPending = 0;
    // A section change waits for the main thread's answer: each block's update step looks again.
    uint8_t isSectionChangeWaiting = 0;
    static constexpr double kSectionSettleSeconds = 0.15;
    static constexpr double kSectionCrossfadeSeconds = 0.015;
    int32_t sectionSettleFrames() const noexcept;
    int32_t sectionCrossfadeFrames() const noexcept;
    bool isSectionTransitionRunning() const noexcept { return !retiringSection.isEmpty(); }
    // While the new section settles: how many of its processes have started.
    int32_t startedSectionParts() const noexcept { return sectionPartsStarted; }
    // Audio thread: a resampler of the new section, not heard yet, followed a change of the
    // factor in place (CModResampler::update). What runs behind it starts anew at the new rate
    // (band layouts, followers): the section settles again from this block.
    void noteSectionChangedInPlace() noexcept;

    // Main thread, while the audio thread waits for the memory of the section change it asked
    // for (CAudioEnv::sectionAsker): makes the processes the new section's children will take,
    // with the elements of its stacks and their children, the modules their terminals place
    // first, and the resamplers' filter chains, so that the audio thread's rebuild links them in
    // rather than making them. What the
    // rebuild does not take is deleted as the crossover ends.
    void premakeSection();
    // Main thread, on a process linked into no graph yet: makes the processes of every child
    // that is no junction, for its first rebuild to take, their terminals' modules stocked for
    // `channels` input channels.
    void premakeChildren(int32_t channels);
    // The premade processes (by childList index) belong to the main thread while it may make
    // them and to the audio thread once handed over.
    static constexpr uint8_t kPremadeMain = 0;
    static constexpr uint8_t kPremadeAudio = 1;
    // Processes the rebuilds made for children (childrenMade) and took premade (childrenTaken).
    int32_t childrenMade = 0;
    int32_t childrenTaken = 0;
    // Processes of a section (old ones and premade ones not taken) deleted on the audio thread
    // as a crossover ends, for want of a main-thread job to take them.
    int32_t sectionProcessesDeletedInPlace = 0;

private:
    // Section crossover (CAudioProcessSection.cpp).
    bool inSection(const CAudioProcessChild* child) const noexcept;
    void joinSection(CAudioProcessBase* process) noexcept;
    void findSection();
    // Whether the section asks for other processes or another rate than it has.
    bool sectionWantsChange() const noexcept;
    // Decides, at the update step, whether the section crosses over; false: the rebuild waits.
    bool updateSection();
    // Whether the memory of a section change has been made (CAudioEnv::isSectionChangePrepared).
    bool isSectionChangePrepared() noexcept;
    void holdSectionChains(bool hold);
    void detachSection();
    // Marks the links by which the old section leaves (CAudioLink::isRetiring).
    void markRetiringLinks();
    void finishSectionTransition();
    void placeRetiringSection();
    // The job that takes the old section's processes to the main thread to be deleted (made by
    // premakeSection); without one they are deleted at once.
    struct CRetiredSection : public CPreparationJob {
        void runOffTheAudioThread() override;
        CArray<CAudioProcessBase*> processes; // owned; room made with the job
    };
    void releaseRetiringSection(CRetiredSection* job = nullptr);
    // Unlinks a retiring process from every process outside `taken` (a predicate on the processes
    // of this container's level), its links into those inside left as they are.
    template <class Taken>
    void cutLinksLeaving(CAudioProcessBase& p, const Taken& taken);
    // Cuts every link from a retiring process into one that is about to be deleted.
    void cutRetiringLinksInto(const CAudioProcessBase* process);
    CRetiredSection* retiredJob = nullptr; // owned, with the premade processes
    void fadeSection();
    void runWithSection();
    // Index in runSequence after which the section's outputs are faded.
    int32_t sectionFadeAfter = -1;
    // While the new section settles: how many of its processes (in run order) have started, and
    // the host block (CAudioEnv::hostBlocks) in which the last of them started.
    int32_t sectionPartsStarted = 0;
    uint32_t sectionStartBlock = 0;
    // How many of them (in run order) have run and put their latency on the links they leave
    // the section by (CAudioLink::isUnstarted); the frames run since the last of them started
    // (up to the settling time), and the largest latency on those links, which the last one to
    // start needs to have run to fill what it delays.
    int32_t sectionPartsPublished = 0;
    int32_t sectionStartedFrames = 0;
    int32_t sectionFillFrames = 0;
    // The host block of the last run with the new section: a process starts only in the first
    // sub-block of a host block, whose later sub-blocks may join bands.
    uint32_t sectionRunBlock = 0;
    bool isNewSectionProcess(const CAudioProcessBase* p) const noexcept;
    // Whether a linear-phase filter in a started process of the new section waits for its design.
    bool startedPartWaitsForDesign() const noexcept;
    // Whether the new section may be heard: every process of it runs, has filled what it
    // delays, and has its filter designs.
    bool isNewSectionReady() const noexcept;
    // Audio thread: fills the links by which a new-section process not started yet leaves the
    // section with silence, as the process would if it had run unheard. Every channel of every
    // such link holds `silence`, one zeroed run of the block, made at the first need (null until
    // then); the caller lets go of its own hold after the block.
    void silenceLeavingLinks(const CAudioProcessBase& p, double*& silence);
    // Audio thread, after a new-section process has run for the first time: the links it leaves
    // the section by carry its latency from now on.
    void publishLeavingLatency(const CAudioProcessBase& p);

    // Premade processes (premakeSection, premakeChildren).
    struct CPremadeChild {
        CAudioProcessBase* process = nullptr; // owned until taken
        uint8_t sharesRegistrations = 0;
    };
    CArray<CPremadeChild> premade;
    std::atomic<uint8_t> premadeOwner{kPremadeMain};
    // Audio thread, before it asks for a section change: bit i set when section child
    // sectionFirst + i has a process, whose successor then shares its registrations.
    uint64_t sectionHadProcess = 0;
    // And the channels of the container's main input.
    int32_t sectionChannels = 0;
    uint8_t isSectionAskNoted = 0;
    void premakeChild(int32_t index, bool sharesRegistrations, int32_t channels);
    // Makes the premade processes of children first..last that are no junction (none for the
    // other children); bit i of `sharing` is set when child first + i shares its registrations.
    void premakeRange(int32_t first, int32_t last, uint64_t sharing, int32_t channels);
    // Audio thread: the premade process of a child, when one was made with the same sharing.
    CAudioProcessBase* takePremade(const CAudioProcessChild* child, bool sharesRegistrations) noexcept;
    // Deletes the premade processes not taken, or puts them into `job` (while it has room) to be
    // deleted on the main thread, and hands the list back to the main thread.
    void dropPremade(CRetiredSection* job = nullptr);

    bool isTakenOut(const CAudioProcessChild* child) const noexcept;
    bool isStateActive(int32_t id) const noexcept;
    void addRoute(CAudioProcessChild* dest, CAudioProcessChild* source, uint32_t sourcePort, uint32_t destPort);
    void countAutoChain(const CAudioProcessDef& processDef);
    void countLinks(const CAudioProcessDef& processDef);
    void cutOffUnfedChildren();
    void applyRoutes(CArray<CAudioRoute>& routes, CAudioProcessChild* dest);
    void computeRunOrder();
    void resolveNode(CAudioProcessChild* junction, CAudioProcessChild* dest, uint32_t p, int32_t depth);
    // After a rebuild's count: whether the output's sources changed in a way a crossfade can
    // carry, and if so, keeps the old routes and starts it.
    void startOutputFade();
    // Drops the routes kept for the crossfade that has played to its end.
    void finishOutputFade();
    // Drops the new routes of a crossfade that waits for a band layout and has not been heard,
    // and keeps the old ones, as if it had not begun.
    void cancelOutputFade();
    // What both do: the routes settled, the fade cleared, the routes connected again.
    void endOutputFade(bool cancelled);
    // Whether the output crossfade waits for a band layout in this block, worked out once the
    // block's children have run; when it stops waiting it takes the layout's crossfade length.
    bool outputFadeWaitsForLayout() noexcept;
    // Scales the output blocks of the fading sources by this block's stretch of the crossfade.
    void fadeOutput();
    void connectRoutes();

    CArray<CAudioProcessChild*> chain;  // scratch of the automatic chain
    CArray<uint8_t> scheduled;          // scratch of the run order, by position
};

} // namespace zel
