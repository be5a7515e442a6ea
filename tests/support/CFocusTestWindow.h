#pragma once

#include <cstdint>

#include "Core/CAttrMap.h"
#include "Core/CClassDescriptor.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/CView.h"

namespace zel::test {

// The window's side of the key focus as the text views rely on it: "change-key-focus" blurs the
// old view and focuses the new one, "focus-lost" blurs the focused view.
class CFocusTestWindow : public CObject {
public:
    virtual CError* onChangeKeyFocus(CAttrMap* params)
    {
        if (CError* e = blurFocused())
            return e;
        auto* next = dynamic_cast<CView*>(findObject(params->getText(CString("key-focus-view"))));
        if (next == nullptr || next->getAttrBool("is-hidden"))
            return nullptr;
        focused = next;
        CAttrMap focus;
        focus.setInt(CString("is-tab"), params->getInt(CString("is-tab")));
        return next->runEvent(CString("focus"), &focus);
    }
    virtual CError* onFocusLost() { return blurFocused(); }
    virtual CError* onResetAutoClick()
    {
        ++autoClickResets;
        return nullptr;
    }

    static void declareAttributes(CClassDescriptor* d)
    {
        CObject::declareAttributes(d);
        static const CSchemaEntry schema[] = {
            ZEL_EVENT_PARAMS(CFocusTestWindow, "change-key-focus", onChangeKeyFocus),
            ZEL_EVENT(CFocusTestWindow, "focus-lost", onFocusLost),
            ZEL_EVENT(CFocusTestWindow, "reset-auto-click", onResetAutoClick),
        };
        d->declare(schema);
    }

    CView* focused = nullptr;
    int32_t autoClickResets = 0;

private:
    CError* blurFocused()
    {
        CView* old = focused;
        focused = nullptr;
        return old != nullptr ? old->runEvent(CString("blur")) : nullptr;
    }
};

} // namespace zel::test
