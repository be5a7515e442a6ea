#pragma once

#include <cstdint>

namespace zel {

class CAudioParam;
class CAudioParamStorage;

// One process listening to one parameter: delivery sets *changed and *groupMask when an update
// concerns the group and element of interest. Lives in the collector's node pool.
struct CAudioParamListenerNode {
    CAudioParam* param = nullptr;
    uint8_t* changed = nullptr;
    uint32_t* groupMask = nullptr;
    // While the process holds its settings (CAudioProcessBase::holdsParams): this parameter's
    // changes are dropped; the others still reach the process.
    uint8_t isHeld = 0;
    // Whether the parameter is one of the settings a band split keeps while it holds
    // (CAudioProcessMB): 0 not worked out yet, 1 it is, 2 it is not. Worked out once per node,
    // by the thread that made a band's processes when that thread is the main thread.
    uint8_t splitMatch = 0;
    // Where the process keeps the values it reads (written with the parameter's audio copy when
    // the node is added): a band split points it at a held layout's own values for a while.
    const CAudioParamStorage** slot = nullptr;
    // -1: every group / every element.
    int32_t group = -1;
    int32_t element = -1;
    CAudioParamListenerNode* previous = nullptr;
    CAudioParamListenerNode* next = nullptr;
};

} // namespace zel
