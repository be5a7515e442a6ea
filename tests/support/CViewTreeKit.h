#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CObjectContext.h"
#include "UI/CView.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CWindowSharedData.h"
#include "UI/PaletteCreatorRows.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/ErrorLines.h"

namespace zel::test {

// One element of a view document: tag, name, attributes in document order, children.
struct CViewNode {
    std::string tag;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<CViewNode> children;
};

// Whether a list of recorded lines holds the line exactly.
inline bool containsLine(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

// An editor-like generated document: a 1600 x 1200 root view "main" whose window is "window",
// every view with two to seven children placed top, left, inline, right, bottom or overlay, some
// compact, some of fixed height, some with outer borders. The same count gives the same tree.
inline CViewNode generateViewDocument(int32_t count)
{
    CViewNode top{"ui:view",
                  "main",
                  {{"is-root-view", "true"}, {"window", "window"}, {"width", "1600"}, {"height", "1200"}},
                  {}};
    int32_t made = 1;
    uint32_t seed = 12345;
    std::vector<CViewNode*> open{&top};
    static const char* const placements[] = {"top", "left", "inline", "right", "bottom", "overlay", "inline"};
    for (size_t next = 0; made < count && next < open.size(); ++next) {
        CViewNode* parent = open[next];
        seed = seed * 1103515245u + 12345u;
        const int32_t n = 2 + int32_t((seed >> 16) % 6);
        // Reserved, so the nodes already listed in open stay where they are.
        parent->children.reserve(size_t(n));
        for (int32_t k = 0; k < n && made < count; ++k, ++made) {
            std::vector<std::pair<std::string, std::string>> attrs{{"placement", placements[(seed >> (k + 3)) % 7]}};
            if (k % 3 == 0)
                attrs.push_back({"width", "compact"});
            if (k % 4 == 1)
                attrs.push_back({"height", "24"});
            if (k % 5 == 2)
                attrs.push_back({"outer-border", "2 *T1"});
            // Appended: GCC 12 warns falsely (-Wrestrict) of a literal added to a temporary string.
            parent->children.push_back({"ui:view", std::string("v").append(std::to_string(k)), std::move(attrs), {}});
            open.push_back(&parent->children.back());
        }
    }
    return top;
}

// Registers the view tags and the palette's once per process.
inline void registerViewCreators()
{
    static const bool done = [] {
        registerTestCreators();
        registerCreatorTable(paletteCreatorRows());
        static const CCreatorTableRow table[] = {
            {"ui:param-data", &createObjectOf<CObject>, &CObject::declareAttributes},
            {"ui:view", &createObjectOf<CView>, &CView::declareAttributes},
            {"ui:view-color-slot", &createObjectOf<CViewColorSlot>, &CObject::declareAttributes},
            {"ui:view-command", &createObjectOf<CViewCommand>, &CObject::declareAttributes},
            {"ui:view-state", &createObjectOf<CViewState>, &CObject::declareAttributes},
            {"ui:window-shared-data", &createObjectOf<CWindowSharedData>, &CObject::declareAttributes},
            {"", nullptr, nullptr},
        };
        registerCreatorTable(table);
        return true;
    }();
    (void)done;
}

// An editor tree for view tests: "ui.window-shared-data" with a UI time the test sets,
// "ui.palette" (a palette without colours: every look-up prints the name it looked for), and a
// probe "window" standing in for the window renderer, which sends "render" as the render tick
// would. Events run on this thread. Documents are built with the document loader's order:
// attributes queued, init, initAttrs, children, initChilds; an element that fails is destroyed.
class ViewTreeTest : public ObjectTreeTest {
protected:
    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        registerViewCreators();
        root->inheritBridge = 0;
        root->ownerThread = CObjectContext::currentThread();
        CObject* ui = plain(root, "ui");
        CObject* made = nullptr;
        ASSERT_EQ(build(ui, {"ui:window-shared-data", "window-shared-data", {}, {}}, made), nullptr);
        windowData = dynamic_cast<CWindowSharedData*>(made);
        ASSERT_NE(windowData, nullptr);
        windowData->setUITime(0.0);
        CObject* paletteObject = nullptr;
        ASSERT_EQ(ui->addChild(paletteObject, "ui:dynamic-palette", "palette", false), nullptr);
        palette = dynamic_cast<CDynamicPalette*>(paletteObject);
        window = probe(root, "window");
    }

    // Builds the node under parent; out is the made object (null when it failed).
    CError* build(CObject* parent, const CViewNode& node, CObject*& out)
    {
        out = nullptr;
        CObject* child = nullptr;
        if (CError* e = parent->addChild(child, node.tag.c_str(), node.name.c_str(), false))
            return e;
        CError* e = nullptr;
        for (const auto& [name, value] : node.attrs) {
            if (value.empty())
                continue;
            CString text;
            text.assignUtf8(value.c_str());
            if ((e = child->setAttr(name.c_str(), text, false)) != nullptr)
                break;
        }
        if (e == nullptr)
            e = child->init();
        if (e == nullptr)
            e = child->initAttrs();
        for (size_t i = 0; e == nullptr && i < node.children.size(); ++i) {
            CObject* grandchild = nullptr;
            e = build(child, node.children[i], grandchild);
        }
        if (e == nullptr)
            e = child->initChilds();
        if (e != nullptr) {
            child->destroy();
            return e;
        }
        child->initState = CObject::kStateLoaded;
        out = child;
        return nullptr;
    }

    // Builds the node, expecting success; the made object as T.
    template <class T = CView>
    T* make(CObject* parent, const CViewNode& node)
    {
        CObject* out = nullptr;
        CError* e = build(parent, node, out);
        EXPECT_EQ(takeErrorLines(e), std::vector<std::string>{});
        return dynamic_cast<T*>(out);
    }

    // A root view named "main" of the given size, its window the probe.
    CView* makeRoot(std::vector<CViewNode> children = {},
                    std::vector<std::pair<std::string, std::string>> attrs = {})
    {
        attrs.insert(attrs.begin(), {{"is-root-view", "true"}, {"window", "window"}});
        return make(root, {"ui:view", "main", std::move(attrs), std::move(children)});
    }

    // One render tick at the given UI time.
    void renderAt(double seconds)
    {
        windowData->setUITime(seconds);
        CError* e = window->sendEvent("render", false);
        EXPECT_EQ(takeErrorLines(e), std::vector<std::string>{});
    }

    static std::string text(const CString& s) { return utf8(s); }
    static std::string attrText(const CObject* o, const char* name) { return utf8(o->getAttrString(name)); }

    CRecordingConsole console;
    CWindowSharedData* windowData = nullptr;
    CDynamicPalette* palette = nullptr;
    CProbeObject* window = nullptr;
};

} // namespace zel::test
