#pragma once

#include <memory>
#include <mutex>

#include "Audio/CAudioParamCollector.h"
#include "Core/CAppDataListener.h"
#include "Core/CByteArray.h"
#include "Core/CString.h"
#include "Core/CUpdateListener.h"

namespace zel {

class CAppData;
class CAudioParamLock;

// Keeps one parameter and one application data item in step both ways: a change of the
// parameter is stored in the item, a store of the item (by another instance, or at start)
// is written into the parameter. Each side writes with this object as sender and ignores its
// own records, so nothing echoes.
//
// The item is written on the main loop, never from the change itself: the change runs under
// the parameter's lock (and maybe on the audio thread), and a write syncs the store's file to
// disk and then runs the other instances' listeners, which take their own parameter locks.
class CAudioParamCollector::CSharedParam : public CUpdateListener {
public:
    // The latest value waiting for the main loop. Shared with the posted call, which may run
    // after the link is gone: the link writes what is still waiting when it goes.
    struct CPendingSave {
        std::mutex mutex;
        // A value waits to be written.
        bool queued = false;
        // A call to write it is posted and has not run yet.
        bool posted = false;
        CAppData* store = nullptr;
        CString dataName;
        uint64_t sender = 0;
        int32_t dataType = 0;
        CByteArray bytes; // raw items
        CString text;     // strings and floats
    };

    class CDataListener : public CAppDataListener<CSharedParam> {
    public:
        using CAppDataListener<CSharedParam>::CAppDataListener;
        ~CDataListener() override;
        void onUpdate(const void* record) override;
    };

    CSharedParam();
    // Leaves both notifiers before the parts the listeners read go.
    ~CSharedParam() override;

    // A change of the parameter (a CAudioParamNotification): stores group 0, element 0.
    void onUpdate(const void* record) override;
    // Writes the item's value into the parameter, under the given lock or its own.
    void loadFromAppData(CAudioParamLock* lock = nullptr);
    // Writes the waiting value, if any, into the store. Main thread, no parameter lock held.
    static void savePending(CPendingSave& pending);

    CDataListener dataListener;
    CAudioParam* param = nullptr;
    CAppData* store = nullptr;
    CString dataName;
    // The parameter's default as text, taken when the link is made; used while the item is absent.
    CString defaultText;

private:
    std::shared_ptr<CPendingSave> pending;

    uint64_t senderId() const noexcept { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)); }
};

} // namespace zel
