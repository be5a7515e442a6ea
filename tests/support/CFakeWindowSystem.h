#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "Platform/CWindowSystem.h"
#include "tests/support/CFakeWindow.h"

namespace zel::test {

// A window system for tests of the layers above the platform: screens, pointer and cursor are
// whatever the test sets, windows are CFakeWindow (in memory). Outlives its windows.
class CFakeWindowSystem : public CWindowSystem {
public:
    // One 1920 x 1080 screen with a 40-point panel at the top.
    CFakeWindowSystem() { screens.push_back(Screen{{0, 0, 1920, 1080}, {0, 40, 1920, 1040}}); }

    // --- CWindowSystem ---

    std::unique_ptr<CPlatformWindow> createWindow(const CWindowOptions& options, CWindowEventSink* sink) override
    {
        ++createCalls;
        if (refuseWindows)
            return nullptr;
        auto window = std::make_unique<CFakeWindow>(options, sink, nextId++, [this](CFakeWindow* gone) {
            windows.erase(std::remove(windows.begin(), windows.end(), gone), windows.end());
        });
        windows.push_back(window.get());
        return window;
    }
    std::vector<Screen> getScreens() override { return screens; }
    bool getPointerState(PointerState& state) override
    {
        if (!pointerReadable)
            return false;
        state = pointer;
        return true;
    }
    void warpPointer(double x, double y) override
    {
        pointer.x = x;
        pointer.y = y;
        warps.push_back(CScreenRect{x, y, 0, 0});
    }
    void setCursorHidden(bool hidden) override
    {
        if (hidden != cursorHidden)
            ++cursorChanges;
        cursorHidden = hidden;
    }
    bool isCursorHidden() const override { return cursorHidden; }
    int32_t getWindowCount() const override { return int32_t(windows.size()); }

    // The newest window alive, or null.
    CFakeWindow* last() const { return windows.empty() ? nullptr : windows.back(); }

    std::vector<Screen> screens; // the main display first
    PointerState pointer;
    bool pointerReadable = true;
    bool cursorHidden = false;
    int cursorChanges = 0;
    bool refuseWindows = false;
    int createCalls = 0;
    std::vector<CScreenRect> warps; // x, y of each warp
    std::vector<CFakeWindow*> windows; // alive, oldest first

private:
    uintptr_t nextId = 1;
};

} // namespace zel::test
