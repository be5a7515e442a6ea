#pragma once

#include <cstdint>
#include <memory>

namespace zel {

class CError;
class CObject;

// What the host's editor view asks of whoever builds the editor's windows and draws them: what
// the view makes when the host attaches it, and tears down when the host removes it.
class CEditorRoot {
public:
    // What the root is given to build the editor from.
    struct CFacts {
        // The editor's own object tree, already made, with the view's attributes set; owned by
        // the view, which destroys it after the root.
        CObject* uiObject = nullptr;
        // The instance's audio-side root object.
        CObject* audioRoot = nullptr;
        // The host's parent window (the X window id).
        uintptr_t parentWindow = 0;
        double visualScale = 1.0;
        // The view's size in pixels.
        int32_t width = 0;
        int32_t height = 0;
    };

    // How the root reaches back to the host's view.
    class CFrame {
    public:
        virtual ~CFrame() = default;
        // The editor wants a new UI scale: the view works out the new size and asks the host to
        // resize; false when the host refused. The root hears the outcome through setSize.
        virtual bool changeScale(double scale) = 0;
    };

    // Makes the root and opens its windows; null and root set, or an error.
    using Builder = CError* (*)(const CFacts& facts, CFrame& frame, std::unique_ptr<CEditorRoot>& root);

    // Closes every window, timer and watch of the editor: nothing of it runs afterwards.
    virtual ~CEditorRoot() = default;

    // The host resized the view to this many pixels.
    virtual void setSize(int32_t width, int32_t height) = 0;
    // A wheel turn the host took over the view and hands on (down: towards the user).
    virtual void onHostMouseWheel(bool down) = 0;
};

} // namespace zel
