#pragma once

#include "UI/CViewBaseCtlEvents.h"

namespace zel {

// The step between the event layer and the view; it adds nothing of its own.
class CViewBase : public CViewBaseCtlEvents {
};

} // namespace zel
