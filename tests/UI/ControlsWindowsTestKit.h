#pragma once

#include <string>
#include <vector>

#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CSharedAttribute.h"
#include "UI/CTextView.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/WindowTestKit.h"
#include "support/CAppStoresScope.h"

namespace zel::test {

// A window object that notes every "update-window-scale" it gets, with the UI scale stored at
// that moment ("test-ui-scale" of the local store), then handles it as every window does. Its
// tag is not the window object's, so its window is never shown: the selector's walks do not
// need it on the screen.
class CScaleRecordingWindow : public CWindowRenderer {
public:
    CError* onUpdateWindowScale(CAttrMap* params) override
    {
        std::string name = utf8(getFullName());
        name = name.rfind("ui.", 0) == 0 ? name.substr(3) : name;
        const int32_t mode = params != nullptr ? params->getInt(CString("mode")) : -1;
        const CString stored = loadAppDataString(CAppGlobals::getAppDataLocal(), CString("test-ui-scale"), CString("none"));
        viewLog().push_back("update-window-scale " + name + " mode=" + std::to_string(mode) + " stored=" + utf8(stored));
        if (mode == refusedMode)
            return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_Test_refused Refused.");
        return CWindowRenderer::onUpdateWindowScale(params);
    }

    // A mode this window fails with.
    int32_t refusedMode = 0;
};

// A view that holds a slider's UI parameter, as the slider does.
class CParamHolderView : public CView, public CUIParamUpdateHandler {
};

// Windows of the controls that live on the window layer (the scale selector, the draggable and
// error windows, the colour picker), with the application data stores for their shared settings.
class ControlsWindowsTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"core:shared-attribute", &createObjectOf<CSharedAttribute>, &CSharedAttribute::declareAttributes},
                {"ui:button-base", &createObjectOf<CButton>, &CButton::declareAttributes},
                {"ui:textview-p", &createObjectOf<CObject>, &CObject::declareAttributes},
                {"ui:textview", &createObjectOf<CTextView>, &CTextView::declareAttributes},
                {"ui:selector-scale", &createObjectOf<CSelectorScale>, &CSelectorScale::declareAttributes},
                {"ui:window-drag", &createObjectOf<CWinDrag>, &CFrame::declareAttributes},
                {"ui:win-error-message", &createObjectOf<CWinErrorMessage>, &CWinErrorMessage::declareAttributes},
                {"ui:color-picker", &createObjectOf<CColorPicker>, &CColorPicker::declareAttributes},
                {"ui:color-fill", &createObjectOf<CColorFill>, &CView::declareAttributes},
                {"ui:picture", &createObjectOf<CPicture>, &CView::declareAttributes},
                {"ui:readout", &createObjectOf<CReadOut>, &CReadOut::declareAttributes},
                {"test:param-holder", &createObjectOf<CParamHolderView>, &CView::declareAttributes},
                {"test:scale-window", &createObjectOf<CScaleRecordingWindow>, &CWindowRenderer::declareAttributes},
                {"", nullptr, nullptr},
            };
            registerCreatorTable(table);
            return true;
        }();
        (void)registered;
    }

    // The window object of a window whose scale events are noted.
    static CViewNode recordingWindowObject(std::vector<std::pair<std::string, std::string>> attrs = {})
    {
        CViewNode node = windowObject(std::move(attrs));
        node.tag = "test:scale-window";
        return node;
    }

    CAppStoresScope stores;
};

} // namespace zel::test
