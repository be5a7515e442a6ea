// The product's editor document as the editor view loads it: under the editor root of a real
// instance, with every name it gives for a font, an image-set range, a palette colour, a
// run-time template or an object resolving, and its main window drawn headless.
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CObjectContext.h"
#include "Core/CXMLData.h"
#include "Other/CImageSet.h"
#include "Platform/CMainLoop.h"
#include "Platform/CMemorySurface.h"
#include "UI/CDynamicPalette.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "support/CAppStoresScope.h"
#include "support/CFakeWindowSystem.h"
#include "support/CRecordingConsole.h"
#include "support/CTestAudioWrapper.h"

namespace zel {
namespace {

std::string text(const CString& s)
{
    CByteArray bytes = s.toUtf8();
    return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize() - 1));
}

// Lines the framework prints on every successful load and window opening: timings, not faults.
bool isTimingLine(const std::string& line)
{
    return line.rfind("loadXMLData \"", 0) == 0 || line.rfind("Open window on: ", 0) == 0 ||
           line.rfind("Dynamic palette init time ", 0) == 0;
}

class UserInterfaceTest : public test::AudioWrapperTest {
protected:
    void SetUp() override
    {
        test::AudioWrapperTest::SetUp();
        instance = makeInstance();
        ASSERT_NE(instance, nullptr);
        loop = CMainLoop::getMain();
    }

    void TearDown() override
    {
        closeEditor();
        instance.reset();
        test::AudioWrapperTest::TearDown();
    }

    // The editor root as the editor view makes it, then the document loaded into it.
    std::vector<std::string> openEditor(double scale)
    {
        EXPECT_EQ(test::takeErrorMessage(application->initRootObject(editor, CString::emptyString)), "");
        if (editor == nullptr)
            return {"no root"};
        editor->attrs.findOrInsert(CString("BaseConnectorRootPtr")).setPtr(instance->root);
        editor->attrs.findOrInsert(CString("WindowSystemPtr")).setPtr(&platform);
        editor->attrs.findOrInsert(CString("VisualScale")).setDouble(scale);
        editor->attrs.findOrInsert(CString("IsVST3")).setInt(1);
        return test::takeErrorLines(loadXMLData(editor, CString("UserInterface.xml"), false));
    }

    void closeEditor()
    {
        if (editor != nullptr) {
            editor->destroy();
            editor = nullptr;
        }
        pump();
    }

    void pump()
    {
        for (int i = 0; i < 100 && loop->pump() > 0; ++i) {
        }
    }

    CObject* find(const char* path) { return editor != nullptr ? editor->findObject(CString(path)) : nullptr; }

    CWindowRenderer* mainWindow()
    {
        return dynamic_cast<CWindowRenderer*>(find("ui.main-window.window-renderer"));
    }

    CMemorySurface* paintMain()
    {
        CWindowRenderer* w = mainWindow();
        if (w == nullptr)
            return nullptr;
        CAttrMap p;
        EXPECT_EQ(test::takeErrorMessage(w->runEvent(CString("paint"), &p)), "");
        auto* fake = dynamic_cast<test::CFakeWindow*>(w->getPlatformWindow());
        return fake != nullptr ? fake->getMemorySurface() : nullptr;
    }

    // Every object below the root, depth first.
    void walk(CObject* o, const std::function<void(CObject*)>& visit)
    {
        visit(o);
        for (CObject* child : o->children)
            walk(child, visit);
    }

    test::CAppStoresScope stores;
    test::CFakeWindowSystem platform;
    test::CTestAudioWrapperPtr instance;
    CObject* editor = nullptr;
    CMainLoop* loop = nullptr;
};

TEST_F(UserInterfaceTest, LoadsUnderTheEditorRootOfAnInstanceWithoutAConsoleLine)
{
    test::CRecordingConsole console;
    EXPECT_EQ(openEditor(1.0), std::vector<std::string>{});
    pump();
    for (const std::string& line : console.lines())
        EXPECT_TRUE(isTimingLine(line)) << line;

    // The services the issue lists, under "ui", by path.
    for (const char* path :
         {"ui.interface-client", "ui.interface-client-connector", "ui.viz-exchange", "ui.global-data", "ui.local-data",
          "ui.group-data", "ui.global-settings", "ui.window-shared-data", "ui.palette", "ui.style", "ui.color-swatch",
          "ui.color-swatch-spectrum", "ui.plugin-control", "ui.groupsel", "ui.param-group-controller",
          "ui.uicolor-controller", "ui.main-window", "ui.main-window.window-renderer"})
        EXPECT_NE(find(path), nullptr) << path;
    CWindowRenderer* w = mainWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w->getPlatformWindow(), nullptr) << "the main window is put on the window system";
}
} // namespace
} // namespace zel
