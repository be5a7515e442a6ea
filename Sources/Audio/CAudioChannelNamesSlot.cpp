/*
 * Swaps the current set of names for a new one and keeps replaced sets while readers share them.
 */
#include "Audio/CAudioChannelNamesSlot.h"

#include "Audio/CAudioChannelNames.h"

namespace zel {

CAudioChannelNamesSlot::CAudioChannelNamesSlot() : current(new CAudioChannelNames) {}

CAudioChannelNamesSlot::~CAudioChannelNamesSlot()
{
    current->release();
    for (int32_t i = 0; i < retired.getCount(); ++i)
        retired[i]->release();
}

void CAudioChannelNamesSlot::publish(CAudioChannelNames* names)
{
    CAudioChannelNames* old = current;
    current = names;
    // Readers retain only under the caller's mutex, so a set nobody shares now stays unshared.
    int32_t kept = 0;
    // Compacts in place: with three retired sets and only the middle one unshared, that one is
    // released and kept ends at 2.
    for (int32_t i = 0; i < retired.getCount(); ++i) {
        if (retired[i]->isShared())
            retired[kept++] = retired[i];
        else
            retired[i]->release();
    }
    retired.setCount(kept);
    // The slot's own reference counts as one, so shared means a reader still holds the old set.
    if (old->isShared())
        retired.add(old);
    else
        old->release();
}

CAudioChannelNames* CAudioChannelNamesSlot::acquire()
{
    current->retain();
    return current;
}

} // namespace zel
