#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/CWindowEventSink.h"
#include "UI/VST/CEditorRoot.h"

namespace zel {

class CPlatformWindow;
class CWindowSystem;

// The editor's root when no builder is set (the module sets the document's): one child
// window of the host's parent, on a connection of its own to the host's display, painted in the
// editor's background colour.
class CPlainEditorRoot : public CEditorRoot, private CWindowEventSink {
public:
    // The palette's "Background" base tone.
    static constexpr uint8_t kBackground[3] = {0x3b, 0x3c, 0x45};

    // The builder the view uses when no other is set.
    static CError* build(const CFacts& facts, CFrame& frame, std::unique_ptr<CEditorRoot>& root);

    CPlainEditorRoot() = default;
    CPlainEditorRoot(const CPlainEditorRoot&) = delete;
    CPlainEditorRoot& operator=(const CPlainEditorRoot&) = delete;
    ~CPlainEditorRoot() override;

    void setSize(int32_t width, int32_t height) override;
    void onHostMouseWheel(bool) override {}

    // Paints put so far (tests wait for the first one).
    int32_t getPaintCount() const noexcept { return paints; }
    // The names of the other events the window handed up, oldest first (the first 64): the
    // input that reached the editor through the host's loop.
    const std::vector<std::string>& getEventNames() const noexcept { return eventNames; }
    CPlatformWindow* getWindow() const noexcept { return window.get(); }

private:
    CError* open(const CFacts& facts);
    void onWindowEvent(CPlatformWindow& source, const CWindowEvent& event) override;
    void fillPixels(int32_t width, int32_t height);

    std::unique_ptr<CWindowSystem> windowSystem;
    std::unique_ptr<CPlatformWindow> window;
    // The whole window in the background colour, rows of red, green, blue and a spare byte.
    std::vector<uint8_t> pixels;
    int32_t pixelWidth = 0;
    int32_t pixelHeight = 0;
    int32_t paints = 0;
    std::vector<std::string> eventNames;
};

} // namespace zel
