#pragma once

namespace zel {

class CAudioParamChangeList;
class CAudioParamUndoData;

// The plug-in wrapper's channel and group configuration, as the master registry sees it: after
// a full preset application or a master reset the registry asks for a pending rebuild, whose
// parameter writes join the same undo record and change list.
class CAudioRoutingInfoProvider {
public:
    virtual ~CAudioRoutingInfoProvider() = default;
    virtual void updateRouting(CAudioParamUndoData* undoData, CAudioParamChangeList* changeList) = 0;
};

} // namespace zel
