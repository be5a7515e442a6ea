#pragma once

namespace zel {

class CError;
class CString;
class CViewCommand;
class CViewState;
class CViewStateData;

// What a view's named states ("ui:view-state") and bound commands ("ui:view-command") need of
// the view they are children of. The views implement it (CViewBaseState).
//
// Main thread only.
class CViewStateOwner {
public:
    virtual ~CViewStateOwner() = default;

    virtual CError* declareState(const CString& name, CViewState* stateObject) = 0;
    virtual void undeclareState(const CString& name) = 0;
    virtual void bindCommand(const CString& eventName, CViewCommand* command) = 0;
    virtual void unbindCommand(const CString& eventName, CViewCommand* command) = 0;
    // The view's state record; null before it has one.
    virtual CViewStateData* getOwnerStateData() const noexcept = 0;
};

} // namespace zel
