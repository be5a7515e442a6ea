#pragma once

#include <memory>

#include "UI/VST/CEditorRoot.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace Steinberg::Linux {
class IRunLoop;
}

namespace zel {

class CAudioWrapperVST3;

// The instance's editor as the host sees it: a view inside the host's X11 window, run by the
// host's loop. Attaching hands the frame's run loop to the main loop, makes the editor's object
// tree and has the editor root build the windows in it; removal undoes all of it in reverse, so
// that nothing of the editor stays registered with the host or runs afterwards.
//
// Sizes are pixels: the instance's editor size, which follows "main-window-size" and the UI
// scale. The host calls from its main thread, and may serve the run loop from another: each
// call is one CMainLoop::CHostEntry, so the editor runs on one thread at a time and follows
// the serving thread only between calls.
class CAudioWrapperVST3Editor : public Steinberg::Vst::EditorView,
                                public Steinberg::IPlugViewContentScaleSupport,
                                private CEditorRoot::CFrame {
public:
    using tresult = Steinberg::tresult;

    // The instance's view, with the wrapper's current editor size (the instance's createView
    // hook). The view holds a reference to the wrapper.
    static Steinberg::IPlugView* create(CAudioWrapperVST3& wrapper, const Steinberg::ViewRect& rect);

    // Who builds the editor's windows on attach; null restores the plain root.
    static void setRootBuilder(CEditorRoot::Builder builder) noexcept;

    CAudioWrapperVST3Editor(CAudioWrapperVST3& wrapper, const Steinberg::ViewRect& rect);
    ~CAudioWrapperVST3Editor() override;

    // --- IPlugView ---
    // Only "X11EmbedWindowID".
    tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    // Refused while attached, for another platform type or without a parent window.
    tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    tresult PLUGIN_API removed() override;
    tresult PLUGIN_API onWheel(float distance) override;
    tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    tresult PLUGIN_API canResize() override;
    tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;
    tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;

    // --- IPlugViewContentScaleSupport ---
    // The editor keeps its own UI scale.
    tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

    // A new UI scale for the open editor: kept as the user's "ui-scale", the size worked out
    // again, and the host asked through IPlugFrame::resizeView. False for a scale that is no
    // positive number or when the host refused. Inside a host entry (the editor's own calls
    // from the host's loop) the host is asked once the entry ends (CMainLoop::callHost), and a
    // refusal then keeps the size the view has.
    bool changeScale(double scale) override;

    bool isOpen() const noexcept { return root != nullptr; }
    CEditorRoot* getRoot() const noexcept { return root.get(); }
    double getUIScale() const noexcept { return uiScale; }

    OBJ_METHODS(CAudioWrapperVST3Editor, Steinberg::Vst::EditorView)
    DEFINE_INTERFACES
        DEF_INTERFACE(Steinberg::IPlugViewContentScaleSupport)
    END_DEFINE_INTERFACES(Steinberg::Vst::EditorView)
    Steinberg::uint32 PLUGIN_API addRef() override { return Steinberg::Vst::EditorView::addRef(); }
    // Nothing in a forked child's copy of the parent's view, as removed (isForkedCopy).
    Steinberg::uint32 PLUGIN_API release() override;

private:
    // Root, object tree and run loop, last made first.
    void closeEditor();
    void attachRunLoop();
    void detachRunLoop();
    // The host serves the editor from another thread now: the editor's tree moves to it.
    static void onLoopThreadMoved(void* user);
    // The new size into the view and the root.
    void applySize(const Steinberg::ViewRect& size);
    // IPlugFrame::resizeView outside any host entry, then the size it agreed to; false when
    // refused or without a frame.
    bool askHostToResize(const Steinberg::ViewRect& wanted);

    CAudioWrapperVST3& wrapper;
    double uiScale = 1.0;
    // The editor's object tree (owned while attached) and the windows built in it.
    CObject* uiObject = nullptr;
    // The thread the tree's event bridges are bound to: the one that built it, then each thread
    // the host's loop moves to.
    uint64_t uiThread = 0;
    std::unique_ptr<CEditorRoot> root;
    Steinberg::Linux::IRunLoop* runLoop = nullptr; // attached to the main loop while held
    bool followsLoopThread = false;
};

} // namespace zel
