#pragma once

namespace zel {

class CError;
class CObject;
class CView;

// What the views need of their window: its object in the tree (events and attributes), the top
// window's root view, whether it is shown and holds the pointer, its pixel ratio and its place
// on the screen. The window object (CWindowRenderer) implements it; a view finds its window
// through its root view's "window" path.
//
// Main thread only.
class CViewWindow {
public:
    virtual ~CViewWindow() = default;

    virtual CObject* getWindowObject() noexcept = 0;
    // The root view of the window whose root view is not inside another window's view tree.
    virtual CView* getTopRootView() = 0;
    virtual bool isWindowShown() const noexcept = 0;
    virtual bool isPointerInWindow() const noexcept = 0;
    virtual double getPixelRatio() const noexcept = 0;
    virtual double getInversePixelRatio() const noexcept = 0;
    // Reads the window's place on the screen again.
    virtual CError* updateActualPos(bool isQuiet) = 0;
    // The window's top-left corner on the screen in points, as last read, and after reading it
    // again.
    virtual const double* getLastActualPos() const noexcept = 0;
    virtual const double* getActualPos() = 0;
};

} // namespace zel
