#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/CMemorySurface.h"
#include "Platform/CPlatformWindow.h"
#include "Platform/CWindowEvent.h"
#include "Platform/CWindowEventSink.h"
#include "Platform/CWindowOptions.h"

namespace zel::test {

// A platform window for tests of the window layer above the platform: it keeps what it is
// told (frame, visibility, invalidations, keyboard focus) for the test to read, draws into
// memory, and sends the events the test hands it to its sink, as the platform would.
// Made by CFakeWindowSystem, which it tells when it goes.
class CFakeWindow : public CPlatformWindow {
public:
    CFakeWindow(const CWindowOptions& windowOptions, CWindowEventSink* eventSink, uintptr_t nativeId,
                std::function<void(CFakeWindow*)> onDestroyed)
        : options(windowOptions), sink(eventSink), frame(windowOptions.frame), screenRect(toScreen(windowOptions.frame)),
          id(nativeId), destroyed(std::move(onDestroyed))
    {
    }
    ~CFakeWindow() override
    {
        if (destroyed)
            destroyed(this);
    }

    // --- CPlatformWindow ---

    void setEventSink(CWindowEventSink* eventSink) override { sink = eventSink; }
    void setFrame(const CWindowFrame& f) override
    {
        frame = f;
        frame.width = std::max(frame.width, 1);
        frame.height = std::max(frame.height, 1);
        // Unless the test says otherwise, the platform puts the window where it was asked.
        if (!isScreenRectPinned)
            screenRect = toScreen(frame);
        ++frameSets;
    }
    CWindowFrame getFrame() const override { return frame; }
    CScreenRect getScreenRect() override { return screenRect; }
    void show() override { visible = true; }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    void orderFront() override { ++orderFronts; }
    void orderBack() override { ++orderBacks; }
    void minimize() override { ++minimizes; }
    void invalidate(const CScreenRect& rect) override { invalidations.push_back(rect); }
    CSurfaceTarget* getSurface() override
    {
        const int32_t w = int32_t(std::lround(frame.width * backingScale));
        const int32_t h = int32_t(std::lround(frame.height * backingScale));
        if (surface == nullptr || surface->getWidth() != w || surface->getHeight() != h)
            surface = std::make_unique<CMemorySurface>(w, h);
        return surface.get();
    }
    double getBackingScale() const override { return backingScale; }
    void setKeyFocus(bool wanted) override { keyFocus = wanted; }
    bool hasKeyFocus() const override { return keyFocus; }
    uintptr_t getNativeId() const override { return id; }
    uintptr_t getDialogParentId() override { return id; }

    // --- Driving ---

    // Sends event to the sink as the platform would; false without a sink. The sink may destroy
    // this window inside the call.
    bool send(const CWindowEvent& event)
    {
        if (sink == nullptr)
            return false;
        sink->onWindowEvent(*this, event);
        return true;
    }
    // Where getScreenRect says the window is from now on (a window manager that moved it).
    void pinScreenRect(const CScreenRect& rect)
    {
        screenRect = rect;
        isScreenRectPinned = true;
    }
    // The memory the last paint went to (null before the first getSurface).
    CMemorySurface* getMemorySurface() const { return surface.get(); }

    const CWindowOptions options;
    CWindowEventSink* sink;
    CWindowFrame frame;
    CScreenRect screenRect;
    bool isScreenRectPinned = false;
    bool visible = false;
    bool keyFocus = false;
    double backingScale = 1.0; // what getBackingScale answers; tests set it (0 included)
    int frameSets = 0;
    int orderFronts = 0;
    int orderBacks = 0;
    int minimizes = 0;
    std::vector<CScreenRect> invalidations;

private:
    static CScreenRect toScreen(const CWindowFrame& f)
    {
        return CScreenRect{double(f.x), double(f.y), double(f.width), double(f.height)};
    }

    const uintptr_t id;
    std::function<void(CFakeWindow*)> destroyed;
    std::unique_ptr<CMemorySurface> surface;
};

} // namespace zel::test
