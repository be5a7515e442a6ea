#include "Audio/CAudioHostEventList.h"

#include <algorithm>
#include <cstdlib>

namespace zel {

int compareHostEvents(const void* a, const void* b) noexcept
{
    const uint32_t x = static_cast<const CAudioHostEvent*>(a)->offset;
    const uint32_t y = static_cast<const CAudioHostEvent*>(b)->offset;
    return x < y ? -1 : (x > y ? 1 : 0);
}

void CAudioHostEventList::reserve(int32_t capacity)
{
    if (capacity > events.getCapacity())
        events.setCapacity(capacity);
}

void CAudioHostEventList::add(const CAudioHostEvent& event)
{
    const int32_t capacity = events.getCapacity();
    if (events.getCount() >= capacity)
        events.setCapacity(capacity + capacity * 10 / 16 + 1);
    events.addSlot() = event;
}

void CAudioHostEventList::sortEvents() noexcept
{
    if (events.getCount() > 1)
        std::qsort(events.data(), size_t(events.getCount()), sizeof(CAudioHostEvent), compareHostEvents);
    cursor = 0;
}

int32_t CAudioHostEventList::dispatch(uint32_t position, int32_t length, CAudioHostEventSink* sink,
                                      int32_t& handled)
{
    while (cursor < events.getCount()) {
        const CAudioHostEvent& event = events[cursor];
        if (event.offset != position) {
            // Sorted, and the position only ever reaches event offsets, so the event lies ahead.
            length = int32_t(std::min<uint32_t>(uint32_t(length), event.offset - position));
            break;
        }
        if (event.type == CAudioHostEvent::kTypeNone)
            sink->onHostEventNone(event);
        else if (event.type == CAudioHostEvent::kTypeParam)
            sink->applyHostParamEvent(event);
        ++cursor;
        ++handled;
    }
    return length;
}

void CAudioHostEventList::runBlock(int32_t frameCount, CAudioHostEventSink* sink)
{
    sortEvents();
    uint32_t position = 0;
    bool first = true;
    for (int32_t remaining = frameCount; remaining > 0;) {
        int32_t handled = 0;
        const int32_t length = dispatch(position, std::min(remaining, kMaxSubBlock), sink, handled);
        sink->runSubBlock(int32_t(position), length, first, first || handled > 0);
        first = false;
        position += uint32_t(length);
        remaining -= length;
    }
    events.clear();
    cursor = 0;
}

void CAudioHostEventList::dispatchAtStart(CAudioHostEventSink* sink)
{
    sortEvents();
    int32_t handled = 0;
    dispatch(0, 1, sink, handled);
    events.clear();
    cursor = 0;
}

} // namespace zel
