#pragma once

#include "Audio/CAudioParamCollector.h"
#include "Core/CAppDataListener.h"
#include "Core/CString.h"
#include "Core/CUpdateListener.h"

namespace zel {

class CAppData;
class CAudioParamLock;

// Keeps one parameter and one application data item in step both ways: a change of the
// parameter is stored in the item, a store of the item (by another instance, or at start)
// is written into the parameter. Each side writes with this object as sender and ignores its
// own records, so nothing echoes.
class CAudioParamCollector::CSharedParam : public CUpdateListener {
public:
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

    CDataListener dataListener;
    CAudioParam* param = nullptr;
    CAppData* store = nullptr;
    CString dataName;
    // The parameter's default as text, taken when the link is made; used while the item is absent.
    CString defaultText;

private:
    uint64_t senderId() const noexcept { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)); }
};

} // namespace zel
