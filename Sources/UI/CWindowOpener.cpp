/*
 * Makes popup and other window views on request, at once or after another object has gone.
 * openWindow files or renews a request and runs a pass, onUpdateTimer, which opens what is ready,
 * keeps what still waits and drops what waited too long. updateRetryTimer then makes or removes
 * the timer whose ticks run the later passes. Opening a window runs event handlers that can call
 * back in here, so isPassRunning keeps passes from nesting and the request list is moved aside
 * while one runs.
 */
#include "UI/CWindowOpener.h"

#include <cmath>

#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Platform/CMainLoop.h"
#include "Platform/CMonotonicClock.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"

namespace zel {

void CWindowOpener::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CWindowOpener, "update-timer", onUpdateTimer),
    };
    descriptor->declare(schema);
}

double CWindowOpener::now() noexcept
{
    // The monotonic clock stands in when there is no main loop. Both give nanoseconds:
    // 1,500,000,000 becomes 1.5.
    const uint64_t ns = CMainLoop::getMain() != nullptr ? CMainLoop::getMain()->now() : CMonotonicClock::nanoseconds();
    return double(ns) * 1e-9;
}

CError* CWindowOpener::openWindow(const CString& openerViewPath, const CString& windowTag, const CString& childName,
                                  CAttrMap* params, const CString& waitForPath, bool isShowError)
{
    CWindowOpenRequest* request = nullptr;
    for (CWindowOpenRequest* r : requests) {
        if (r->openerViewPath == openerViewPath && r->windowTag == windowTag) {
            request = r;
            break;
        }
    }
    if (request == nullptr)
        request = requests.addNew();
    // A renewed request takes every value of the new call and starts its wait again, but keeps its
    // place in the list.
    request->openerViewPath = openerViewPath;
    request->windowTag = windowTag;
    request->childName = childName;
    request->params.clear();
    if (params != nullptr)
        request->params = *params;
    request->isShowError = isShowError ? 1 : 0;
    request->waitForPath = waitForPath;
    request->requestTime = now();
    request->waitTimeout = getAttrDouble("wait-timeout");
    if (isPassRunning)
        return nullptr;
    // The pass runs right away, so a request with nothing to wait for opens within this call. It
    // covers all pending requests, so an error returned here may belong to another one.
    if (CError* e = onUpdateTimer())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowOpener::onUpdateTimer()
{
    if (isPassRunning)
        return nullptr;
    isPassRunning = true;
    const double time = now();
    CError* firstError = nullptr;
    // Each request is taken out before it is opened: the handlers of an opening may add
    // requests (kept for the next pass) and may destroy any window.
    CPtrArray<CWindowOpenRequest> pass = std::move(requests);
    CPtrArray<CWindowOpenRequest> kept;
    while (!pass.isEmpty()) {
        CWindowOpenRequest* r = pass.detachAt(0);
        // The wait ends as soon as the named object can no longer be found. With a timeout of 2 s
        // and a request made at 10.0, a pass at 11.9 keeps it and one at 12.1 drops it unopened.
        const bool waiting = !r->waitForPath.isEmpty() && findObject(r->waitForPath) != nullptr;
        if (waiting) {
            if (time - r->requestTime <= r->waitTimeout)
                kept.adopt(r);
            else
                COwnedItem<CWindowOpenRequest>::destroy(r);
            continue;
        }
        // A window that cannot be made is reported once and forgotten: retried, it would fail
        // on every tick for good.
        CError* e = openRequest(*r);
        COwnedItem<CWindowOpenRequest>::destroy(r);
        if (e != nullptr) {
            if (firstError == nullptr)
                firstError = e;
            else
                printErrorsAndRelease(e);
        }
    }
    // Requests made meanwhile are newer than the kept ones.
    for (int32_t i = 0; i < requests.getCount(); ++i)
        kept.adopt(requests.detachAt(i--));
    // The loop above empties the list from the front: i-- cancels ++i, so index 0 is taken each
    // time and the order is kept.
    requests = std::move(kept);
    isPassRunning = false;
    if (CError* e = updateRetryTimer()) {
        if (firstError == nullptr)
            firstError = e;
        else
            printErrorsAndRelease(e);
    }
    if (firstError != nullptr)
        return ZEL_ADD_ERROR(firstError, getFullName(), CString::emptyString);
    return nullptr;
}

// Keeps the timer only while requests are pending: the pass that first leaves one behind makes it,
// and the pass that leaves none removes it.
CError* CWindowOpener::updateRetryTimer()
{
    if (!requests.isEmpty() && updateTimer == nullptr) {
        CAttrMap attrs;
        const double seconds = getAttrDouble("update-interval");
        // Zero, negative and non-finite intervals become 0.2 s.
        attrs.setDouble(CString("interval"), std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.2);
        CUpdateTimer* made = nullptr;
        CError* e = createChild(made, CString("ui:update-timer"), CString("update-timer"), false, nullptr, &attrs);
        if (e != nullptr) {
            if (made != nullptr)
                made->destroy();
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        updateTimer = made;
        listenObject(made->getFullName(), CString("tick"), CString("update-timer"));
    } else if (requests.isEmpty() && updateTimer != nullptr) {
        unlistenObject(updateTimer->getFullName(), CString("tick"));
        CUpdateTimer* gone = updateTimer;
        updateTimer = nullptr;
        gone->destroy();
    }
    return nullptr;
}

CError* CWindowOpener::openRequest(const CWindowOpenRequest& r)
{
    // A request whose opener has gone ends quietly, since there is no view left to put the window
    // under.
    auto* opener = dynamic_cast<CView*>(r.openerViewPath.isEmpty() ? nullptr : findObject(r.openerViewPath));
    if (opener == nullptr)
        return nullptr;
    CAttrMap params = r.params;
    CView* view = nullptr;
    CError* e = opener->createChild(view, r.windowTag, r.childName, true, &params);
    if (e != nullptr) {
        if (view != nullptr) {
            // The map given to createChild is local to this function, so the view must not keep a
            // pointer to it, not even while it is destroyed.
            view->initAttrMap = nullptr;
            view->destroy();
        }
        if (!r.isShowError)
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // The user sees it; the caller carries on.
        printErrorsAndRelease(e);
        return nullptr;
    }
    view->initAttrMap = nullptr;
    // What the events below need is copied out of the view now: their handlers may destroy it, and
    // it is not touched once the first event has run.
    const CString viewName = view->getFullName();
    int32_t isLocal = view->getAttrBool("is-local-popup") ? 1 : 0;
    const CString windowText = view->getAttrString("window");
    if (view->getAttrBool("is-popup-window")) {
        CObject* window = nullptr;
        if (opener->rootCView != nullptr) {
            const CString& path = opener->rootCView->getAttrString("window");
            window = path.isEmpty() ? nullptr : opener->rootCView->findObject(path);
        }
        if (window != nullptr) {
            CAttrMap changed;
            changed.setText(CString("opener"), opener->getFullName());
            changed.setText(CString("popup"), viewName);
            if (CError* e2 = window->runEvent(CString("popup-changed"), &changed))
                return ZEL_ADD_ERROR(e2, getFullName(), CString::emptyString);
        }
        isLocal = 1;
    }
    CAttrMap created;
    created.setInt(CString("is-local-popup"), isLocal);
    created.setText(CString("window"), windowText);
    created.setText(CString("window-tag"), r.windowTag);
    if (CError* e2 = opener->runEvent(CString("popup-created"), &created))
        return ZEL_ADD_ERROR(e2, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
