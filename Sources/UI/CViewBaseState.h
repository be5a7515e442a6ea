#pragma once

#include "UI/CViewBasePlacement.h"
#include "UI/CViewStateData.h"
#include "UI/CViewStateOwner.h"

namespace zel {

class CViewCommand;

// The view layer of named states: declared by CViewState children, any number active at once;
// changing the active set recomputes the view's attributes from its base values, cross-fades its
// visual state and eases "opacity", "width" and "height". Also runs the commands bound to the
// view's events. Morphs are paced by the window renderer's "render" event, which the view
// listens to only while one runs. Main thread only.
class CViewBaseState : public CViewBasePlacement, public CViewStateOwner {
public:
    CViewBaseState() = default;
    ~CViewBaseState() override;

    CError* init() override;
    CError* initChilds() override;

    // ---- virtual operations of the layer, in schema order
    // Seconds of UI time; 0 here.
    virtual double getUITime();
    virtual CError* onSetState(CAttrMap* params);
    virtual CError* onTimer();
    virtual CError* onUnsetState(CAttrMap* params);

    static void declareAttributes(CClassDescriptor* descriptor);

    // names: state names separated by blanks.
    CError* setState(const CString& names, bool isImmediate);
    CError* unsetState(const CString& names, bool isImmediate);
    CError* toggleState(const CString& name, bool isImmediate);
    CError* applyStates(bool isImmediate);
    CError* addViewState(CObject* stateObject, CAttrMap& outValues);
    CError* declareState(const CString& name, CViewState* stateObject) override;
    void undeclareState(const CString& name) override;

    // params: the triggering event's parameters, or null.
    CError* runCommand(const CString& eventName, CAttrMap* params);
    void bindCommand(const CString& eventName, CViewCommand* command) override;
    void unbindCommand(const CString& eventName, CViewCommand* command) override;

    CViewStateData* getStateData() const noexcept { return stateData; }
    CViewStateData* getOwnerStateData() const noexcept override { return stateData; }
    bool isStateActive(const CString& name) const;

protected:
    CViewStateData* ensureStateData();
    // Subscribes "timer" to the window renderer's "render" event, or cancels it.
    void listenRender();
    void unlistenRender();
    // The full name of the window object named by the root view's "window".
    CString getWindowSenderName() const;

    // Set while something besides the morphs (the gradient animation) needs the window's
    // "render" event: the object model keeps one handler per sender and event, so all of a
    // view's per-frame work shares the "timer" subscription.
    uint8_t isRenderKept = 0;

private:
    CError* startVisualMorph(const CViewVisualState& visual, double duration);
    void stepVisualMorph();
    CError* startNumericMorph(CViewMorphChannel& channel, const CString& name, const CString& targetText,
                              double duration);
    CError* stepNumericMorphs();
    CError* stepMorphChannel(CViewMorphChannel& channel);
    CError* writeChannelValue(CViewMorphChannel& channel, double value);
    CError* runOneCommand(CViewCommand* command, const CString& eventName, CAttrMap* params);

    CViewStateData* stateData = nullptr;
};

} // namespace zel
