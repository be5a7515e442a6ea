#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CError;
class CObject;
class CUIParam;

// What an update of a registered UI parameter tells a table-mode handler.
struct CUIParamUpdateInfo {
    int32_t elementOffset = 0;
    // 0: the whole group (group switch, replacement of all elements, element or shared-value
    // change, first update).
    int32_t elementCount = 0;
    CUIParam* param = nullptr;
    int32_t slotId = -1;
};

// What a handler that is a view offers to the disabling by its slots (the views implement it).
class CUIParamDisableTarget {
public:
    virtual ~CUIParamDisableTarget() = default;

    // disabled: the object's own "is-disabled" or what its slots call for.
    virtual CError* applySlotsDisabled(bool disabled) = 0;
};

// The mix-in through which an object learns what happens to the UI parameters among its
// children: registration, activity and value updates. In direct mode (the default) every
// notification goes to a hook. Table mode starts with the first registerUIParam: the derived
// class names the UI parameters it expects; the handler is active while every required slot
// holds an active parameter, hears of updates only then, and a handler that is a view disables
// itself while a required parameter is missing or inactive.
//
// Main thread only, inside init, attribute handlers and events of the tree.
class CUIParamUpdateHandler : public CCheckedObject {
public:
    CUIParamUpdateHandler() noexcept = default;
    CUIParamUpdateHandler(const CUIParamUpdateHandler&) = delete;
    CUIParamUpdateHandler& operator=(const CUIParamUpdateHandler&) = delete;
    virtual ~CUIParamUpdateHandler();

    // Hooks; the defaults do nothing.
    virtual void onRegisterUIParam(CUIParam* param);
    virtual void onUIParamActivated(CUIParam* param);
    virtual void onUIParamDeactivated(CUIParam* param);
    virtual CError* onHandleUIParam(CUIParam* param, int32_t elementOffset, int32_t elementCount);
    virtual CError* onUIParamUpdate(const CUIParamUpdateInfo& info, CUIParam* param, int32_t slotId);
    virtual CError* onUIParamActivityChanged(bool isActive);

    // Declares a slot for the UI parameter at the path (relative to the handler's object) and
    // returns its id; ids count 0, 1, 2 ... in registration order. Called in the owner's init,
    // before the child UI parameters initialise.
    int32_t registerUIParam(const CString& name, bool required);
    // The UI parameter's side of the protocol (see CUIParam).
    CError* performRegisterUIParam(CUIParam* param);
    CError* activateUIParam(CUIParam* param);
    CError* deactivateUIParam(CUIParam* param);
    CError* handleUIParam(CUIParam* param, int32_t elementOffset, int32_t elementCount);
    CError* checkUIParamActivity();

    // The UI parameter a slot holds while the handler is active; null otherwise.
    CUIParam* findUIParam(int32_t slotId) const;
    // The UI parameter a slot holds, active or not.
    CUIParam* getSlotUIParam(int32_t slotId) const;

    bool isUIParamActive() const noexcept { return active; }
    bool isTableMode() const noexcept { return tableMode; }

protected:
    bool active = false;
    bool disableIfAbsent = true;
    bool disableIfInactive = true;
    bool allowAbsent = false;

private:
    struct CSlot {
        int32_t id = 0;
        bool required = true;
        CString name;
        CUIParam* param = nullptr; // not owned: a child of the handler's object
    };

    // Step 3 of the activity check: the disabled state of a handler that is a view.
    CError* updateViewDisabled();

    bool tableMode = false;
    int32_t nextId = 0;
    CTreeMap<int32_t, CSlot> slots;
};

} // namespace zel
