#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Core/CAttrMap.h"
#include "Core/CTimerQueued.h"
#include "Platform/CMainLoop.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CStdEventBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/CView.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "support/CFakeWindowSystem.h"
#include "support/CViewTreeKit.h"

namespace zel::test {

// What the recording views heard, in order: "<event> <view's name below ui>" with the
// parameters a test asked to keep.
inline std::vector<std::string>& viewLog()
{
    static std::vector<std::string> log;
    return log;
}

// A view that records the hover, focus, button, key and window events it gets. A hook, when
// set, runs after the record (handlers that call back into the window layer).
class CRecordingView : public CView {
public:
    CError* onBlur() override { return note("blur"); }
    CError* onFocus(CAttrMap* p) override { return note("focus", p, {"is-tab"}); }
    CError* onKeyPress(CAttrMap* p) override { return note("key-press", p, {"keycode"}); }
    CError* onKeyRelease(CAttrMap* p) override { return note("key-release", p, {"keycode"}); }
    CError* onMouseCancel() override { return note("mouse-cancel"); }
    CError* onMouseCancelR() override { return note("mouse-cancel-r"); }
    CError* onMouseEnter() override { return note("mouse-enter"); }
    CError* onMouseEnterTop() override { return note("mouse-enter-top"); }
    CError* onMouseExit() override { return note("mouse-exit"); }
    CError* onMouseExitTop() override { return note("mouse-exit-top"); }
    CError* onMouseTopExit() override { return note("mouse-top-exit"); }
    CError* onMouseMove(CAttrMap* p) override { return note("mouse-move", p, {"x", "y"}); }
    CError* onMousePress(CAttrMap* p) override { return note("mouse-press", p, {"x", "y"}); }
    CError* onMousePressR(CAttrMap* p) override { return note("mouse-press-r", p, {"x", "y"}); }
    CError* onMouseRelease(CAttrMap* p) override { return note("mouse-release", p, {"x", "y"}); }
    CError* onMouseReleaseR(CAttrMap* p) override { return note("mouse-release-r", p, {"x", "y"}); }
    CError* onMouseWheel(CAttrMap* p) override { return note("mouse-wheel", p, {"delta"}); }
    // Without a hook, agrees at once as every view does.
    CError* onPreCloseWindow(CAttrMap* p) override
    {
        if (hook)
            return note("pre-close-window", p, {"queue-id"});
        if (CError* e = note("pre-close-window", p, {"queue-id"}))
            return e;
        return CView::onPreCloseWindow(p);
    }
    CError* onPopupCreated(CAttrMap* p) override
    {
        if (CError* e = note("popup-created", p, {"is-local-popup", "window-tag"}))
            return e;
        return CView::onPopupCreated(p);
    }
    CError* onPopupClosed() override { return note("popup-closed"); }
    CError* onCloseWindow() override
    {
        if (CError* e = note("close-window"))
            return e;
        return CView::onCloseWindow();
    }
    CError* onMouseXButtonPress(CAttrMap* p) override { return note("mouse-xbutton-press", p, {"xbutton"}); }
    CError* onMouseXButtonRelease(CAttrMap* p) override { return note("mouse-xbutton-release", p, {"xbutton"}); }
    virtual CError* onAutoClick(CAttrMap* p) { return note("auto-click", p, {"x", "y"}); }
    virtual CError* onTakeScreenshot() { return note("take-screenshot"); }

    static void declareAttributes(CClassDescriptor* d)
    {
        CView::declareAttributes(d);
        static const CSchemaEntry schema[] = {
            ZEL_EVENT_PARAMS(CRecordingView, "auto-click", onAutoClick),
            ZEL_EVENT(CRecordingView, "take-screenshot", onTakeScreenshot),
        };
        d->declare(schema);
    }

    std::function<CError*(CRecordingView*, const std::string&, CAttrMap*)> hook;

protected:
    CError* note(const std::string& event, CAttrMap* params = nullptr, std::vector<const char*> keep = {})
    {
        std::string line = event + " " + shortPath();
        for (const char* k : keep) {
            CAttrValue* v = params != nullptr ? params->find(CString(k)) : nullptr;
            if (v == nullptr)
                continue;
            // Numbers as the shortest text: "40", "-60", "12.5".
            std::string text = utf8(v->asText());
            if (text.find('.') != std::string::npos && text.find_first_not_of("-0123456789.") == std::string::npos) {
                text.erase(text.find_last_not_of('0') + 1);
                if (text.back() == '.')
                    text.pop_back();
            }
            line += std::string(" ") + k + "=" + text;
        }
        viewLog().push_back(line);
        return hook ? hook(this, event, params) : nullptr;
    }

    std::string shortPath() const
    {
        std::string name = utf8(getFullName());
        return name.rfind("ui.", 0) == 0 ? name.substr(3) : name;
    }
};

// A recording view that the routing takes for a text view.
class CRecordingTextView : public CRecordingView {
public:
    bool isTextView() const override { return true; }
};

// Windows of recording views on a fake window system. The editor's tree: "ui" with its event
// bridge, "ui.window-shared-data" (with "window-opener" and "window-closer"), "ui.palette" and
// "ui.global-settings"; windows are root views below "ui", each with its window object and
// that object's render and position timers. The main loop runs on the test's clock.
class WindowTest : public ViewTreeTest {
protected:
    void SetUp() override
    {
        // The tree differs from the view kit's: its "ui" owns the event bridge the windows need.
        ObjectTreeTest::SetUp();
        registerViewCreators();
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"core:timer", &createObjectOf<CTimerQueued>, &CTimerQueued::declareAttributes},
                {"ui:global-settings", &createObjectOf<CGlobalSettings>, &CGlobalSettings::declareAttributes},
                {"ui:interval-timer", &createObjectOf<CIntervalTimer>, &CIntervalTimer::declareAttributes},
                {"ui:ui-event-bridge", &createObjectOf<CStdEventBridge>, &CObject::declareAttributes},
                {"ui:update-timer", &createObjectOf<CUpdateTimer>, &CUpdateTimer::declareAttributes},
                {"ui:update-timer-group", &createObjectOf<CUpdateTimerGroup>, &CUpdateTimerGroup::declareAttributes},
                {"ui:window-closer", &createObjectOf<CWindowCloser>, &CWindowCloser::declareAttributes},
                {"ui:window-opener", &createObjectOf<CWindowOpener>, &CWindowOpener::declareAttributes},
                {"ui:window-renderer", &createObjectOf<CWindowRenderer>, &CWindowRenderer::declareAttributes},
                {"test:recording-view", &createObjectOf<CRecordingView>, &CRecordingView::declareAttributes},
                {"test:recording-text-view", &createObjectOf<CRecordingTextView>, &CRecordingView::declareAttributes},
                {"", nullptr, nullptr},
            };
            registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        viewLog().clear();
        loop = CMainLoop::getMain();
        loop->setClock([this] { return nowNs; });
        while (loop->pump() > 0) {
        }
        ASSERT_EQ(root->createChild(ui, CString("ui:ui-event-bridge"), CString("ui"), false), nullptr);
        CObject* made = nullptr;
        ASSERT_EQ(build(ui,
                        {"ui:window-shared-data",
                         "window-shared-data",
                         {},
                         {{"ui:window-closer", "window-closer", {}, {}},
                          {"ui:window-opener", "window-opener", {{"wait-timeout", "5"}, {"update-interval", "0.2"}}, {}}}},
                        made),
                  nullptr);
        windowData = dynamic_cast<CWindowSharedData*>(made);
        ASSERT_NE(windowData, nullptr);
        windowData->windowSystem = &platform;
        windowData->setUITime(0.0);
        CObject* paletteObject = nullptr;
        ASSERT_EQ(ui->addChild(paletteObject, "ui:dynamic-palette", "palette", false), nullptr);
        palette = dynamic_cast<CDynamicPalette*>(paletteObject);
        ASSERT_EQ(build(ui, {"ui:global-settings", "global-settings", {}, {}}, made), nullptr);
    }

    void TearDown() override
    {
        if (root != nullptr) {
            root->destroy();
            root = nullptr;
        }
        while (loop->pump() > 0) {
        }
        loop->setClock({});
        ObjectTreeTest::TearDown();
    }

    // The window object of a window document: its render and position timers, "fps" 40.
    static CViewNode windowObject(std::vector<std::pair<std::string, std::string>> attrs = {},
                                  std::vector<CViewNode> moreChildren = {})
    {
        attrs.insert(attrs.begin(), {{"fps", "40"}, {"timer-tag", "ui:update-timer"}});
        std::vector<CViewNode> children{
            {"ui:update-timer", "render-timer", {{"order-asc", "1000"}, {"fps", "40"}}, {}},
            {"ui:interval-timer", "update-actual-pos-timer", {{"interval", "0.3"}}, {}},
        };
        children.insert(children.end(), moreChildren.begin(), moreChildren.end());
        return {"ui:window-renderer", "window-renderer", std::move(attrs), std::move(children)};
    }

    // A window: a root view of recording views of the given size, placed at x, y ("window-x",
    // "window-y"), with more root attributes and its window object.
    static CViewNode windowNode(const std::string& name, int32_t width, int32_t height,
                                std::vector<std::pair<std::string, std::string>> rootAttrs = {},
                                std::vector<CViewNode> views = {}, CViewNode window = windowObject())
    {
        std::vector<std::pair<std::string, std::string>> attrs{{"is-root-view", "true"},
                                                               {"width", std::to_string(width)},
                                                               {"height", std::to_string(height)},
                                                               {"window-alignment", "bottom"}};
        for (auto& a : rootAttrs) {
            bool replaced = false;
            for (auto& b : attrs)
                if (b.first == a.first) {
                    b.second = a.second;
                    replaced = true;
                }
            if (!replaced)
                attrs.push_back(a);
        }
        views.insert(views.begin(), window);
        return {"test:recording-view", name, std::move(attrs), std::move(views)};
    }

    // A recording view placed at x, y of the given size.
    static CViewNode box(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h,
                         std::vector<std::pair<std::string, std::string>> more = {}, std::vector<CViewNode> children = {})
    {
        std::vector<std::pair<std::string, std::string>> attrs{
            {"placement", "overlay"},
            {"width", std::to_string(w)},
            {"height", std::to_string(h)},
            {"outer-border", "L" + std::to_string(x) + " T" + std::to_string(y)}};
        attrs.insert(attrs.end(), more.begin(), more.end());
        return {"test:recording-view", name, std::move(attrs), std::move(children)};
    }

    // Builds the window below parent (ui unless said otherwise); its window object.
    CWindowRenderer* open(const CViewNode& node, CObject* parent = nullptr)
    {
        auto* view = make<CView>(parent != nullptr ? parent : ui, node);
        if (view == nullptr)
            return nullptr;
        return dynamic_cast<CWindowRenderer*>(view->findObject(CString(".window-renderer")));
    }

    static CFakeWindow* fakeOf(CWindowRenderer* w)
    {
        return w != nullptr ? dynamic_cast<CFakeWindow*>(w->getPlatformWindow()) : nullptr;
    }

    CView* viewAt(const char* path) { return dynamic_cast<CView*>(ui->findObject(CString((std::string(".") + path).c_str()))); }

    // Moves the clock on in steps of 1 ms, pumping the timers and the posted calls.
    void advanceMs(int32_t ms)
    {
        for (int32_t i = 0; i < ms; ++i) {
            nowNs += 1000000;
            while (loop->pump() > 0) {
            }
        }
    }

    void pump()
    {
        while (loop->pump() > 0) {
        }
    }

    // The log since the last call.
    std::vector<std::string> takeLog()
    {
        std::vector<std::string> out;
        out.swap(viewLog());
        return out;
    }

    CFakeWindowSystem platform;
    CMainLoop* loop = nullptr;
    uint64_t nowNs = 1000ull * 1000000ull;
    CStdEventBridge* ui = nullptr;
};

} // namespace zel::test
