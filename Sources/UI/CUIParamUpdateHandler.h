#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CError;
class CObject;
class CUIParam;

// What an update of a registered UI parameter tells its handler.
struct CUIParamUpdate {
    int32_t paramId = -1;
};

// The mix-in through which an object follows UI parameters: it registers parameter names, which
// are bound later, and hears of their updates under the ids it was given.
class CUIParamUpdateHandler {
public:
    explicit CUIParamUpdateHandler(int32_t firstId = 0) noexcept : nextId(firstId) {}
    virtual ~CUIParamUpdateHandler() = default;

    // Records the name (a path from the owner) and flag under the next id and returns the id.
    int32_t registerUIParam(const CString& name, int32_t flag);
    // Binds every registered name that owner finds as a CUIParam.
    void bindUIParams(CObject* owner);
    // Active when some registered parameter is bound.
    void checkUIParamActivity();
    // The bound parameter of an id, when the handler is active and something was registered.
    CUIParam* findUIParam(int32_t id) const;
    // Passes an update on to the after-update slot.
    CError* notifyUIParamUpdated(const CUIParamUpdate& update) { return afterUIParamUpdate(update); }

    bool isUIParamActive() const noexcept { return active; }

protected:
    virtual CError* afterUIParamUpdate(const CUIParamUpdate& update);

private:
    struct CRegistration {
        CString name;
        int32_t flag = 0;
    };

    int32_t nextId;
    bool active = false;
    bool anyRegistered = false;
    CTreeMap<int32_t, CRegistration> registrations;
    CTreeMap<int32_t, CUIParam*> bound;
};

} // namespace zel
