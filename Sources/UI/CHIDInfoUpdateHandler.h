#pragma once

#include "Core/CCheckedObject.h"

namespace zel {

// Told when the program itself moved the pointer, so that whoever measures pointer movement
// (the drag tracking) does not take the jump for a move of the user's.
class CHIDInfoUpdateHandler : public CCheckedObject {
public:
    virtual ~CHIDInfoUpdateHandler() = default;
    virtual void onHIDInfoUpdate() = 0;
};

} // namespace zel
