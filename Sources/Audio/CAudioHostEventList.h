#pragma once

#include <cstdint>

#include "Audio/CAudioHostEvent.h"
#include "Core/CArray.h"

namespace zel {

// What a block's run hands its events and sub-blocks to (the plug-in core).
class CAudioHostEventSink {
public:
    virtual ~CAudioHostEventSink() = default;
    virtual void onHostEventNone(const CAudioHostEvent& event) = 0;
    virtual void applyHostParamEvent(const CAudioHostEvent& event) = 0;
    // frames from frameOffset; exchange is set for the first sub-block and for every one that
    // starts with handled events.
    virtual void runSubBlock(int32_t frameOffset, int32_t frames, bool first, bool exchange) = 0;
    // The length of the next sub-block, cut shorter where the sink needs one to begin (at
    // least 1 of the frames it may have).
    virtual int32_t limitSubBlock(int32_t frames) const noexcept { return frames; }
};

// The timed events of one host block and the cut of the block into sub-blocks of at most 512
// frames, each starting at an event (or where the sink asks for one to start). Events at or
// after the block's end are dropped.
class CAudioHostEventList {
public:
    static constexpr int32_t kMaxSubBlock = 512;

    // Capacity reserved ahead, so that a host's usual event load never grows the list on the
    // audio thread.
    void reserve(int32_t capacity);
    void add(const CAudioHostEvent& event);

    int32_t getCount() const noexcept { return events.getCount(); }
    const CAudioHostEvent& operator[](int32_t i) const noexcept { return events[i]; }

    // Sorts by offset, runs the whole block through sink and empties the list.
    void runBlock(int32_t frameCount, CAudioHostEventSink* sink);
    // Sorts, dispatches the events at offset 0 only, and empties the list (the silent sample).
    void dispatchAtStart(CAudioHostEventSink* sink);
    void clear() noexcept { events.clear(); }

private:
    void sortEvents() noexcept;
    // Hands sink the events at position; returns the sub-block length cut at the next event.
    int32_t dispatch(uint32_t position, int32_t length, CAudioHostEventSink* sink, int32_t& handled);

    CArray<CAudioHostEvent> events;
    int32_t cursor = 0;
};

} // namespace zel
