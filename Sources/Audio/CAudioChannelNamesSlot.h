#pragma once

#include "Core/CArray.h"

namespace zel {

class CAudioChannelNames;

// Where an instance keeps the host's current channel names. Publishing a new set swaps the
// pointer; a reader takes its own reference, so the set it reads stays whole and alive while a
// new one is published. Sets that readers still hold are kept here and freed by a later publish
// (or with the slot), so that no reader, on whatever thread, ever frees one.
//
// Both operations run under the owner's label mutex, which is held only for the swap or the
// reference: the slot itself takes no lock.
class CAudioChannelNamesSlot {
public:
    CAudioChannelNamesSlot();
    ~CAudioChannelNamesSlot();
    CAudioChannelNamesSlot(const CAudioChannelNamesSlot&) = delete;
    CAudioChannelNamesSlot& operator=(const CAudioChannelNamesSlot&) = delete;

    // Takes over the caller's reference of names. Main thread.
    void publish(CAudioChannelNames* names);
    // The current set with a reference for the caller, who releases it. Never null.
    CAudioChannelNames* acquire();

private:
    CAudioChannelNames* current;
    CArray<CAudioChannelNames*> retired;
};

} // namespace zel
