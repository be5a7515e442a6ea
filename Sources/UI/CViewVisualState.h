#pragma once

#include "Core/CString.h"

namespace zel {

// What a view shows: the names of its active states, its colour state and its image-set range.
// The drawing code cross-fades between two of them. Two visual states are the same when their
// state names are; the colour state and range follow from the names.
struct CViewVisualState {
    CString stateNames;
    CString colorState;
    CString imageSetRange;

    bool isSameAs(const CViewVisualState& other) const { return stateNames == other.stateNames; }
};

} // namespace zel
