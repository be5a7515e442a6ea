#pragma once

#include <cstdint>

#include "Core/CAttrMap.h"
#include "Core/CObject.h"
#include "Core/CPtrArray.h"

namespace zel {

class CUpdateTimer;

// A pending request to make a window view under a view.
struct CWindowOpenRequest {
    CString openerViewPath;
    CString windowTag; // run-time template of the window view
    CString childName;
    CAttrMap params; // the new view's initial attributes
    uint8_t isShowError = 0;
    // An object whose existence delays the request (a popup still closing); empty for none.
    CString waitForPath;
    double requestTime = 0.0; // seconds, on the main loop's clock
    double waitTimeout = 0.0; // seconds
};

// "ui:window-opener", the child "window-opener" of the window shared data: makes window views
// from run-time templates, retrying a request that waits for an object to go on a main-loop
// timer (the child "update-timer", every "update-interval" seconds) until it opens or its
// "wait-timeout" runs out. The opener view and the opener's window hear of the new window
// ("popup-created", "popup-changed").
//
// Main thread only.
class CWindowOpener : public CObject {
public:
    ~CWindowOpener() override = default;

    // A request for the same opener view and template renews the pending one.
    CError* openWindow(const CString& openerViewPath, const CString& windowTag, const CString& childName,
                       CAttrMap* params, const CString& waitForPath, bool isShowError);
    // A pass over the pending requests (the event "update-timer").
    virtual CError* onUpdateTimer();

    static void declareAttributes(CClassDescriptor* descriptor);

    // Seconds on the main loop's clock, which tests replace.
    static double now() noexcept;

    CPtrArray<CWindowOpenRequest> requests;
    CUpdateTimer* updateTimer = nullptr;

private:
    CError* openRequest(const CWindowOpenRequest& request);
    CError* updateRetryTimer();
    // Set while a pass runs: a request made by a handler of the pass joins the next one.
    bool isPassRunning = false;
};

} // namespace zel
