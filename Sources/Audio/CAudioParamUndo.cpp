#include "Audio/CAudioParamUndo.h"

#include "Audio/CAudioParamUndoData.h"
#include "Audio/CAudioParamUndoHistory.h"

namespace zel {

CAudioParamUndo::~CAudioParamUndo()
{
    destroyHistory(history);
    history = nullptr;
}

void CAudioParamUndo::destroyHistory(CAudioParamUndoHistory* h)
{
    // The entries go last to first with the array.
    delete h;
}

CError* CAudioParamUndo::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const int32_t count = getAttrInt("undo-count-max");
    undoCountMax = count < 5 ? kMinUndoCount : count;
    return nullptr;
}

void CAudioParamUndo::onHistoryChanged() {}

void CAudioParamUndo::submit(CAudioParamUndoData* data)
{
    if (data == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (data->getGroupRecordCount() == 0) {
        delete data;
        return;
    }
    if (history == nullptr)
        history = new CAudioParamUndoHistory;
    CPtrArray<CAudioParamUndoData>& entries = history->entries;
    if (history->position >= 1 && data->mergeable != 0) {
        CAudioParamUndoData* last = entries[history->position - 1];
        if (last->mergeable != 0 && last->mergeId == data->mergeId && last->merge(*data)) {
            delete data;
            return;
        }
    }
    while (entries.getCount() > history->position)
        entries.removeAt(entries.getCount() - 1);
    if (entries.getCount() >= undoCountMax)
        entries.removeAt(0);
    else
        ++history->position;
    entries.adopt(data);
    onHistoryChanged();
}

void CAudioParamUndo::getHistory(CPtrArray<CString>& list, int32_t& pos)
{
    list.clear();
    list.addCStr("Undo history start");
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (history == nullptr) {
        pos = 0;
        return;
    }
    for (const CAudioParamUndoData* entry : history->entries)
        list.add(entry->name);
    pos = history->position;
}

void CAudioParamUndo::setHistoryPos(int32_t pos, bool notify)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (pos < 0 || history == nullptr || pos > history->getCount() || pos == history->position)
        return;
    while (pos < history->position) {
        --history->position;
        history->entries[history->position]->applyBefore(collector);
    }
    while (pos > history->position) {
        history->entries[history->position]->applyAfter(collector);
        ++history->position;
    }
    if (notify)
        onHistoryChanged();
}

void CAudioParamUndo::copyHistory(CAudioParamUndoHistory*& slot)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    CAudioParamUndoHistory* copy = nullptr;
    if (history != nullptr) {
        copy = new CAudioParamUndoHistory;
        for (const CAudioParamUndoData* entry : history->entries)
            copy->entries.adopt(entry->clone());
        copy->position = history->position;
    }
    destroyHistory(slot);
    slot = copy;
}

void CAudioParamUndo::exchangeHistory(CAudioParamUndoHistory*& out, CAudioParamUndoHistory*& in)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    destroyHistory(out);
    out = history;
    history = in;
    in = nullptr;
    onHistoryChanged();
}

void CAudioParamUndo::clearHistory()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    CAudioParamUndoHistory* old = history;
    history = nullptr;
    destroyHistory(old);
    onHistoryChanged();
}

} // namespace zel
