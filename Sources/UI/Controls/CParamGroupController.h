#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CTarget.h"

namespace zel {

class CAudioInterfaceClient;
class CParamBridge;
class CParamGroupSelector;

// Acts on one set of parameters for a whole channel group at once (tag
// "ui:param-group-controller"): copies another group into the current group, or resets the
// current group to the defaults, each as one undo entry. The set is named by the children: a
// child with "bridge" adds that bridge, a child whose "object" names another controller adds
// that controller's set as far as it is built. The current group comes from "group-selector",
// the undo entry goes through "interface-client". Main thread only.
class CParamGroupController : public CObject {
public:
    CParamGroupController();
    ~CParamGroupController() override;

    // Binds the selector and the client, then builds the bridge list from the children, once.
    CError* initChilds() override;
    void deinit() override;

    // Handlers of "copy-group-from" ("text": the source group counted from 1, or a group
    // item's full text ending in ";" and the number), "group-change" and "reset-group".
    virtual CError* onCopyGroupFrom(CAttrMap* params);
    virtual CError* onGroupChange(CAttrMap* params);
    virtual CError* onResetGroup();

    static void declareAttributes(CClassDescriptor* descriptor);

    const CPtrArray<CTarget<CParamBridge*>>& getBridges() const noexcept { return bridges; }

    // The source group counted from 1 that a "copy-group-from" text names; 0 when none.
    static int32_t sourceNumberOf(const CString& text);

    // The typed references as bound, for the class's contract to be checked.
    const CTarget<CParamGroupSelector*>& getGroupSelectorReference() const noexcept { return groupSelector; }
    const CTarget<CAudioInterfaceClient*>& getInterfaceClientReference() const noexcept { return interfaceClient; }

private:
    // Both references resolve and the selector's group is usable; group is that group.
    bool resolveTargets(CAudioInterfaceClient*& client, int32_t& group);
    CString titleSuffix() const;

    CPtrArray<CTarget<CParamBridge*>> bridges;
    CTarget<CParamGroupSelector*> groupSelector;
    CTarget<CAudioInterfaceClient*> interfaceClient;
};

} // namespace zel
