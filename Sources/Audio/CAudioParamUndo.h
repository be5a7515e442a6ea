#pragma once

#include <cstdint>
#include <mutex>

#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

class CAudioParamCollector;
class CAudioParamUndoData;
struct CAudioParamUndoHistory;

// The undo history of one instance: named entries holding the values before and after each
// user action, and a position saying how many are applied. Base of the audio side of the
// interface, which sets the collector and announces the history to the editors.
//
// The mutex is held across whole operations, including the application of entries and
// onHistoryChanged; it is taken before any parameter lock.
class CAudioParamUndo : public CObject {
public:
    // The fewest entries the history keeps, whatever "undo-count-max" says.
    static constexpr int32_t kMinUndoCount = 4;

    CAudioParamUndo() = default;
    ~CAudioParamUndo() override;

    // Reads "undo-count-max"; below 5 it becomes 4.
    CError* init() override;
    // Called after every announced change of the history; empty here.
    virtual void onHistoryChanged();

    // Takes the undo data: a new entry, merged into the last applied one, or discarded when empty.
    void submit(CAudioParamUndoData* data);
    // "Undo history start", then the entry names, oldest first; pos the position.
    void getHistory(CPtrArray<CString>& list, int32_t& pos);
    void setHistoryPos(int32_t pos, bool notify);
    // The slot gets a deep copy of the history (none when there is none).
    void copyHistory(CAudioParamUndoHistory*& slot);
    // The current history goes to out, in's becomes current; in is left empty.
    void exchangeHistory(CAudioParamUndoHistory*& out, CAudioParamUndoHistory*& in);
    void clearHistory();
    static void destroyHistory(CAudioParamUndoHistory* history);

    void setParamCollector(CAudioParamCollector* value) noexcept { collector = value; }
    CAudioParamCollector* getParamCollector() const noexcept { return collector; }
    int32_t getUndoCountMax() const noexcept { return undoCountMax; }
    // Guards the history and every open undo data of the interface object.
    std::recursive_mutex& getMutex() noexcept { return mutex; }

private:
    std::recursive_mutex mutex;
    CAudioParamCollector* collector = nullptr;
    int32_t undoCountMax = kMinUndoCount;
    CAudioParamUndoHistory* history = nullptr;
};

} // namespace zel
