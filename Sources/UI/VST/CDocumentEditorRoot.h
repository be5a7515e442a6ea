#pragma once

#include <cstdint>
#include <memory>

#include "Core/CString.h"
#include "UI/CWindowHostFrame.h"
#include "UI/VST/CEditorRoot.h"

namespace zel {

class CWindowRenderer;
class CWindowSystem;

// The editor's root built from its document: the editor's window system is handed to the
// window shared data, "UserInterface.xml" is loaded below the editor's object, and its main
// window ("ui.main-window.window-renderer") shows itself inside the host's window as it
// initialises. A scale change of that window asks the host for the new size through the view.
//
// Teardown destroys the document's objects (every window, timer and posted call of the editor)
// before the window system they use, so that the view's object holds nothing afterwards.
class CDocumentEditorRoot : public CEditorRoot, private CWindowHostFrame {
public:
    using WindowSystemMaker = std::unique_ptr<CWindowSystem> (*)();

    // The builder the product's module sets.
    static CError* build(const CFacts& facts, CFrame& frame, std::unique_ptr<CEditorRoot>& root);

    // Where editors get their window system: null (the default) opens the X11 display of
    // $DISPLAY; tests give a fake one.
    static void setWindowSystemMaker(WindowSystemMaker maker) noexcept;
    // The document loaded; null (the default) is "UserInterface.xml". Tests load their own.
    static void setDocumentName(const char* name) noexcept;

    CDocumentEditorRoot(const CDocumentEditorRoot&) = delete;
    CDocumentEditorRoot& operator=(const CDocumentEditorRoot&) = delete;
    ~CDocumentEditorRoot() override;

    // The main window follows its document's size (the host's size reaches it through
    // "main-window-size"); nothing to do here.
    void setSize(int32_t, int32_t) override {}
    void onHostMouseWheel(bool down) override;

    // The main window's object; null once it is gone.
    CWindowRenderer* getMainWindow() const;
    CWindowSystem* getWindowSystem() const noexcept { return windowSystem.get(); }

private:
    CDocumentEditorRoot(CObject* uiObject, CFrame& frame);
    CError* open(const CFacts& facts);
    void closeDocument();
    void onEmbeddedScaleChanged(double visualScale) override;

    CObject* uiObject;
    CFrame& frame;
    std::unique_ptr<CWindowSystem> windowSystem;
    CString mainWindowPath;
};

} // namespace zel
