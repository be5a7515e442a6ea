#pragma once

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace zel {

// A view without drawing of its own laid over another view (tag "ui:mouse-move-notifier"): it
// hands every mouse event it receives on, unchanged to its parent view when "is-send-to-parent"
// is set, and under a configured name ("mouse-press-event" and so on; empty: not forwarded) to
// the view named by "target-view". Lets a label act as part of its checkbox, or a readout tell
// its knob about hover. The names are read once, at init.
class CMouseMoveNotifier : public CView {
public:
    // The mouse events in the order of the forwarded names.
    enum Event : int32_t {
        kCancel,
        kCancelR,
        kEnter,
        kEnterTop,
        kExit,
        kExitTop,
        kMove,
        kPress,
        kPressR,
        kRelease,
        kReleaseR,
        kTopExit,
        kWheel,
        kXButtonPress,
        kXButtonRelease,
        kEventCount
    };

    CMouseMoveNotifier() = default;
    ~CMouseMoveNotifier() override;

    CError* init() override;

    CError* onMouseCancel() override;
    CError* onMouseCancelR() override;
    CError* onMouseEnter() override;
    CError* onMouseEnterTop() override;
    CError* onMouseExit() override;
    CError* onMouseExitTop() override;
    CError* onMouseTopExit() override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMousePressR(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onMouseReleaseR(CAttrMap* params) override;
    CError* onMouseWheel(CAttrMap* params) override;
    CError* onMouseXButtonPress(CAttrMap* params) override;
    CError* onMouseXButtonRelease(CAttrMap* params) override;

    CError* forwardEvent(Event event, CAttrMap* params);

    CString forwardedNames[kEventCount];
    CView* parentTarget = nullptr;
    CTarget<CView*> targetView;
};

} // namespace zel
