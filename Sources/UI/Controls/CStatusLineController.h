#pragma once

#include "UI/Controls/CFrame.h"

namespace zel {

// The frame that carries the window's status line (tag "ui:status-line-controller"). It is docked
// to the bottom or the top of its parent and moves to the other edge whenever the pointer enters
// it, so that the hint never hides what the pointer is over.
class CStatusLineController : public CFrame {
public:
    CError* onMouseEnter() override;
};

} // namespace zel
