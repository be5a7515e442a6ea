#pragma once

#include <cstdint>

namespace zel {

class CAudioParamChangeList;
class CAudioParamUndoData;

// Travels with every parameter write and says where its side effects go.
struct CAudioParamUpdateContext {
    // The undo record being collected, or null.
    CAudioParamUndoData* undoData = nullptr;
    // When set, the copies for the audio thread are appended here instead of being queued.
    CAudioParamChangeList* changeList = nullptr;
    // When set (and changeList is null), the audio copy is written at once: only while no
    // other thread processes the graph.
    uint8_t immediate = 0;
    // How many filters the write has passed through: a filter writes its destinations one
    // deeper, and a chain that reaches the limit (a cycle among filters) is cut off with an
    // error instead of recursing without end.
    uint8_t filterDepth = 0;
    // Set when the audio copy of this very write is already queued (host automation that the
    // audio thread queued itself): the parameter queues nothing more. Filters and listeners
    // see it cleared, so their own writes reach the audio copy as usual.
    uint8_t audioCopyQueued = 0;
    // Set on a value the host set itself, outside a program or a state it loads: an
    // automation point the main thread follows, or a value handed to the controller (a host
    // that plays its lanes does both). Like the points the audio thread queues, such a write,
    // and what filters make of it, is never part of a program's or a state's change
    // (CAudioParam::settingWriteRun).
    uint8_t hostsOwn = 0;
};

} // namespace zel
