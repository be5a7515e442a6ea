#pragma once

namespace zel {

// What the preparation thread (CPreparationThread) serves: one plug-in instance whose audio
// thread asks for memory and objects it may not make itself. The thread only looks at a client
// through these calls, never at its graph.
class CPreparationClient {
public:
    // Any thread, the audio thread never: whether something waits to be made or freed. Atomic
    // reads only, so that the thread may look often.
    virtual bool hasPreparationWork() const noexcept = 0;
    // The same calls: whether what waits is to be made or freed (a layout, a section's memory,
    // filter designs), which the blocks wait for and which is often followed by more, as against
    // values to write for the editors and the state alone (a host's points), which need nothing
    // made: only the first keeps the thread at its fast pace.
    virtual bool hasWorkToMake() const noexcept = 0;
    // Any thread: whether the client's audio thread plays sound now. While one does, the thread
    // looks at short intervals (a count change asked there must be heard soon); while none
    // does, rarely.
    virtual bool isPreparationUrgent() const noexcept = 0;
    // The preparation thread: makes and frees what waits, where nothing else of the instance is
    // doing the same (the host's main thread may be); answers false, with nothing done, when
    // it would have to wait for that.
    virtual bool prepare() = 0;

protected:
    ~CPreparationClient() = default;
};

} // namespace zel
