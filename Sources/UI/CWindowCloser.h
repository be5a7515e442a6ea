#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CTreeMap.h"

namespace zel {

// The windows one close asks, by the full names of their root views.
struct CWindowCloseQueue {
    CPtrArray<CString> viewPaths;
    CArray<uint8_t> isAnswered;
    CArray<uint8_t> isConfirmed;
    CString targetPath; // the window object that closes once all confirmed
};

// "ui:window-closer", the child "window-closer" of the window shared data: closing a group of
// windows is a vote. Each root view of a queue is asked with "pre-close-window" and answers now
// or later with "confirm-close-window" or "deny-close-window"; when all confirmed, the target
// window gets "perform-close-window". A refusal cancels the queue once every earlier window
// has answered.
//
// Main thread only; answers may come from inside the asking.
class CWindowCloser : public CObject {
public:
    ~CWindowCloser() override;

    // "queue-id" (integer) and "window" (text) name the entry.
    virtual CError* onConfirmCloseWindow(CAttrMap* params);
    virtual CError* onDenyCloseWindow(CAttrMap* params);

    static void declareAttributes(CClassDescriptor* descriptor);

    // Ids start at 1 and are never reused.
    int32_t createQueue(const CString& targetPath);
    void addToQueue(int32_t queueId, const CString& rootViewPath);
    CError* performCloseQueue(int32_t queueId);
    CError* tryPerformClose(int32_t queueId);
    bool isDenied(int32_t queueId) const;
    bool hasQueue(int32_t queueId) const { return queues.find(queueId) != nullptr; }

    int32_t nextQueueId = 1;
    CTreeMap<int32_t, CWindowCloseQueue*> queues; // owned

private:
    void mark(CAttrMap* params, bool confirmed, int32_t& queueId);
    void removeQueue(int32_t queueId);
};

} // namespace zel
