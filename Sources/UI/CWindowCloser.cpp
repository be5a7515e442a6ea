/*
 * Runs a vote among root views before a target window closes. A caller makes a queue with
 * createQueue, fills it with addToQueue and starts it with performCloseQueue, which asks the views
 * in turn. Their answers come back as events, are recorded by mark, and lead to tryPerformClose,
 * which closes the target once all entries are confirmed. Between calls a queue is known by its id
 * alone, since an answer given during the asking can already delete it.
 */
#include "UI/CWindowCloser.h"

#include "Core/CAttrMap.h"
#include "Core/CError.h"

namespace zel {

void CWindowCloser::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT_PARAMS(CWindowCloser, "confirm-close-window", onConfirmCloseWindow),
        ZEL_EVENT_PARAMS(CWindowCloser, "deny-close-window", onDenyCloseWindow),
    };
    descriptor->declare(schema);
}

CWindowCloser::~CWindowCloser()
{
    for (auto* node = queues.first(); node != nullptr; node = CTreeMap<int32_t, CWindowCloseQueue*>::next(node))
        delete node->value;
    queues.clear();
}

int32_t CWindowCloser::createQueue(const CString& targetPath)
{
    const int32_t id = nextQueueId++;
    auto* queue = new CWindowCloseQueue;
    queue->targetPath = targetPath;
    queues.findOrInsert(id)->value = queue;
    return id;
}

void CWindowCloser::addToQueue(int32_t queueId, const CString& rootViewPath)
{
    auto* node = queues.find(queueId);
    if (node == nullptr)
        return;
    // The three arrays are parallel: index i means the same root view in each, so they must grow
    // together.
    node->value->viewPaths.add(rootViewPath);
    node->value->isAnswered.add(0);
    node->value->isConfirmed.add(0);
}

void CWindowCloser::removeQueue(int32_t queueId)
{
    auto* node = queues.find(queueId);
    if (node == nullptr)
        return;
    CWindowCloseQueue* queue = node->value;
    queues.removeKey(queueId);
    delete queue;
}

CError* CWindowCloser::performCloseQueue(int32_t queueId)
{
    auto* node = queues.find(queueId);
    if (node == nullptr)
        return nullptr;
    // The answers may remove the queue: its paths are copied first, and it is looked up again
    // after each question.
    CPtrArray<CString> paths;
    paths.appendCopies(node->value->viewPaths);
    for (const CString* path : paths) {
        CObject* view = nullptr;
        if (CError* e = findObjectChecked(view, *path))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        CAttrMap params;
        params.setInt(CString("queue-id"), queueId);
        params.setText(CString("window-closer"), getFullName());
        if (CError* e = view->runEvent(CString("pre-close-window"), &params)) {
            // A view that cannot take part cancels the close; nothing to report.
            releaseError(e);
            removeQueue(queueId);
            return nullptr;
        }
        // An answer given during the question has ended the vote, so the remaining views are not
        // asked.
        if (!hasQueue(queueId))
            return nullptr;
    }
    // Needed for a queue without views, which nobody would answer: it closes at once. While
    // answers are still due this does nothing.
    if (CError* e = tryPerformClose(queueId))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowCloser::tryPerformClose(int32_t queueId)
{
    auto* node = queues.find(queueId);
    if (node == nullptr)
        return nullptr;
    CWindowCloseQueue* queue = node->value;
    for (int32_t i = 0; i < queue->viewPaths.getCount(); ++i)
        if (!queue->isAnswered[i] || !queue->isConfirmed[i])
            return nullptr;
    CObject* target = nullptr;
    if (CError* e = findObjectChecked(target, queue->targetPath))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The queue goes before the target hears of it, so a repeated answer cannot close the target
    // twice. It is freed here, which is why the target was looked up from its path first.
    removeQueue(queueId);
    if (CError* e = target->runEvent(CString("perform-close-window")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Reads the votes in queue order and stops at the first that is not a confirmation. Confirmed then
// refused gives true; unanswered then refused gives false, because the earlier view still owes its
// answer.
bool CWindowCloser::isDenied(int32_t queueId) const
{
    auto* node = queues.find(queueId);
    if (node == nullptr)
        return false;
    const CWindowCloseQueue* queue = node->value;
    for (int32_t i = 0; i < queue->viewPaths.getCount(); ++i) {
        if (!queue->isAnswered[i])
            return false;
        if (!queue->isConfirmed[i])
            return true;
    }
    return false;
}

// Stores the vote in the entry with the given root view name; an unknown queue or view changes
// nothing. Without params the id is 0, which no queue has. The id is handed back because both
// callers go on to judge that queue.
void CWindowCloser::mark(CAttrMap* params, bool confirmed, int32_t& queueId)
{
    queueId = params != nullptr ? params->getInt(CString("queue-id")) : 0;
    const CString window = params != nullptr ? params->getText(CString("window")) : CString::emptyString;
    auto* node = queues.find(queueId);
    if (node == nullptr)
        return;
    CWindowCloseQueue* queue = node->value;
    for (int32_t i = 0; i < queue->viewPaths.getCount(); ++i) {
        if (*queue->viewPaths[i] == window) {
            queue->isAnswered[i] = 1;
            queue->isConfirmed[i] = confirmed ? 1 : 0;
            return;
        }
    }
}

CError* CWindowCloser::onConfirmCloseWindow(CAttrMap* params)
{
    int32_t queueId = 0;
    mark(params, true, queueId);
    if (CError* e = tryPerformClose(queueId))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CWindowCloser::onDenyCloseWindow(CAttrMap* params)
{
    int32_t queueId = 0;
    mark(params, false, queueId);
    if (isDenied(queueId)) {
        removeQueue(queueId);
        return nullptr;
    }
    if (CError* e = tryPerformClose(queueId))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
