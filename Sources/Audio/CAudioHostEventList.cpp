#include "Audio/CAudioHostEventList.h"

#include <algorithm>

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

namespace {

bool before(const CAudioHostEvent& a, const CAudioHostEvent& b) noexcept
{
    return a.offset < b.offset;
}

// Runs this short are sorted by insertion before they are merged.
constexpr int32_t kInsertionRun = 16;

void insertionSort(CAudioHostEvent* first, CAudioHostEvent* last) noexcept
{
    for (CAudioHostEvent* i = first + 1; i < last; ++i) {
        if (!before(*i, i[-1]))
            continue;
        const CAudioHostEvent moving = *i;
        CAudioHostEvent* j = i;
        for (; j > first && before(moving, j[-1]); --j)
            *j = j[-1];
        *j = moving;
    }
}

// Merges the sorted ranges [first, middle) and [middle, last) in place by rotations, so that
// equal offsets keep their order and nothing is allocated (std::inplace_merge asks the system
// for a buffer). Recursion depth is logarithmic in the length.
void mergeInPlace(CAudioHostEvent* first, CAudioHostEvent* middle, CAudioHostEvent* last) noexcept
{
    while (first < middle && middle < last) {
        if (!before(*middle, middle[-1]))
            return; // already in order: the common case of queues that arrive sorted
        if (middle - first == 1 || last - middle == 1) {
            // One element moves to its place among the others.
            if (middle - first == 1) {
                CAudioHostEvent* to = std::lower_bound(middle, last, *first, before);
                std::rotate(first, middle, to);
            } else {
                CAudioHostEvent* to = std::upper_bound(first, middle, *middle, before);
                std::rotate(to, middle, last);
            }
            return;
        }
        CAudioHostEvent* cutFirst;
        CAudioHostEvent* cutSecond;
        if (middle - first >= last - middle) {
            cutFirst = first + (middle - first) / 2;
            cutSecond = std::lower_bound(middle, last, *cutFirst, before);
        } else {
            cutSecond = middle + (last - middle) / 2;
            cutFirst = std::upper_bound(first, middle, *cutSecond, before);
        }
        CAudioHostEvent* newMiddle = std::rotate(cutFirst, middle, cutSecond);
        // The shorter side recurses, the longer one loops.
        if (newMiddle - first < last - newMiddle) {
            mergeInPlace(first, cutFirst, newMiddle);
            first = newMiddle;
            middle = cutSecond;
        } else {
            mergeInPlace(newMiddle, cutSecond, last);
            last = newMiddle;
            middle = cutFirst;
        }
    }
}

} // namespace

void CAudioHostEventList::sortEvents() noexcept
{
    // Stable: points of one parameter at one offset apply in the order the host gave them.
    CAudioHostEvent* data = events.data();
    const int32_t count = events.getCount();
    for (int32_t start = 0; start < count; start += kInsertionRun)
        insertionSort(data + start, data + std::min(count, start + kInsertionRun));
    for (int32_t width = kInsertionRun; width < count; width *= 2)
        for (int32_t start = 0; start + width < count; start += 2 * width)
            mergeInPlace(data + start, data + start + width, data + std::min(count, start + 2 * width));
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
        const int32_t length =
            sink->limitSubBlock(dispatch(position, std::min(remaining, kMaxSubBlock), sink, handled));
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
