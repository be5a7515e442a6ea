#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/CSharedAttribute.h"
#include "Core/CTarget.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynListValueList.h"
#include "UI/CTextEditor.h"
#include "UI/CViewArea.h"
#include "UI/CGlobalSettings.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CParamBridge.h"
#include "UI/CPresetManager.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CURLOpener.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CInstancePresetSelector.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSelector.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/CDynamicColor.h"
#include "UI/CUIParam.h"
#include "UI/PresetControlsTestKit.h"
#include "support/CRecordingConsole.h"

namespace zel {
extern const CResourceRow uiTypedRefsXmlTable[];

namespace {

using test::utf8;
using Listeners = std::map<std::string, std::string>;

// Called by every probe at its init with the probe's parent.
std::function<void(CObject*)>& probeHook()
{
    static std::function<void(CObject*)> hook;
    return hook;
}

// "uitest:bind-probe": a child whose init runs after its parent's init and before its parent's
// initChilds, so what it sees bound was bound in the parent's init.
class CBindProbe : public CObject {
public:
    CError* init() override
    {
        if (CError* e = CObject::init())
            return e;
        if (probeHook() && parent != nullptr)
            probeHook()(parent);
        return nullptr;
    }
};

// "uitest:param-holder": holds a slider's UI parameter, as a slider does.
class CParamHolderView : public CView, public CUIParamUpdateHandler {
};

// Reaches one reference of the object that holds it, and tells whether an object is of the
// reference's class. The T of each row is written out, so a class holding a reference to another
// class does not compile here.
struct RefAccess {
    std::function<const CTargetBase&(CObject*)> get;
    std::function<bool(CObject*)> isT;
};

template <class T, class H>
RefAccess ref(const CTarget<T*>& (H::*getter)() const)
{
    return {[getter](CObject* o) -> const CTargetBase& { return (dynamic_cast<H&>(*o).*getter)(); },
            [](CObject* found) { return dynamic_cast<T*>(found) != nullptr; }};
}

template <class T, class H>
RefAccess ref(CTarget<T*> H::*member)
{
    return {[member](CObject* o) -> const CTargetBase& { return dynamic_cast<H&>(*o).*member; },
            [](CObject* found) { return dynamic_cast<T*>(found) != nullptr; }};
}

enum class Moment { Init, InitChilds };

// One line of the contract: the reference of a class, how it is named, whether a missing target
// is reported, what it listens to and when it is bound; with the object it finds in the test's
// document.
struct Binding {
    const char* label;
    const char* holder; // the object that holds the reference
    RefAccess access;
    const char* attrName;
    const char* defaultName;
    bool required;
    Listeners listeners;
    Moment moment;
    const char* target;               // what the reference finds in the document
    const char* changeEvent = "";
    const char* owner = nullptr;      // null: the holder
    const char* notified = nullptr;   // null: the owner
};

const char* const kSettings = "ui.global-settings";

const std::vector<Binding>& contract()
{
    static const std::vector<Binding> rows = {
        // Frames, and every class derived from a frame, first bind the frame's reference.
        {"frame caption", "ui.main.frame", ref<CView>(&CFrame::caption), "path-caption", "", false,
         {{"title-changed", "caption-changed"}}, Moment::Init, "ui.main.frame.caption"},
        {"button's frame caption", "ui.main.button", ref<CView>(&CFrame::caption), "path-caption", "", false,
         {{"title-changed", "caption-changed"}}, Moment::Init, ""},
        {"picture alignment", "ui.main.picture", ref<CView>(&CPicture::alignmentTarget), "pic-alignment-target", "",
         false, {}, Moment::Init, "ui.main.frame"},
        {"knob labels' alignment", "ui.main.labels", ref<CView>(&CPicture::alignmentTarget), "pic-alignment-target",
         "", false, {}, Moment::Init, "ui.main.frame"},
        {"button shared attribute", "ui.main.button", ref<CSharedAttribute>(&CButton::sharedAttribute),
         "shared-attribute", "", false, {}, Moment::Init, "ui.flag"},
        {"button global settings", "ui.main.button", ref<CGlobalSettings>(&CButton::globalSettings), "", kSettings,
         true, {}, Moment::Init, kSettings},
        // A value list gets an adaptor child, named by its full name; a dynamic list is named
        // by the attribute.
        {"button item list (value list)", "ui.main.button", ref<CDynListObject>(&CButton::itemList), "",
         "ui.main.button.dynlist-value-list", false, {{"dynamic-list-updated", "item-list-updated"}}, Moment::Init,
         "ui.main.button.dynlist-value-list", "item-list-updated"},
        {"button item list (dynamic list)", "ui.main.list-button", ref<CDynListObject>(&CButton::itemList),
         "item-list", "", false, {{"dynamic-list-updated", "item-list-updated"}}, Moment::Init, "ui.item-adaptor",
         "item-list-updated"},
        {"quick selector's button shared attribute", "ui.main.quick",
         ref<CSharedAttribute>(&CButton::sharedAttribute), "shared-attribute", "", false, {}, Moment::Init,
         "ui.flag"},
        {"quick selector's button global settings", "ui.main.quick", ref<CGlobalSettings>(&CButton::globalSettings),
         "", kSettings, true, {}, Moment::Init, kSettings},
        {"quick selector interface client", "ui.main.quick",
         ref<CAudioInterfaceClient>(&CQuickPresetSelector::getInterfaceClientReference), "interface-client", "", true,
         {}, Moment::Init, "ui.interface-client"},
        {"knob labels scale", "ui.main.labels", ref<CValueList>(&CKnobLabels::getValuesReference), "", ".scale", true,
         {{"values-changed", "scale-values-change"}}, Moment::InitChilds, "ui.main.labels.scale"},
        {"slider global settings", "ui.main.slider", ref<CGlobalSettings>(&CSimpleSlider::globalSettings), "",
         kSettings, true, {}, Moment::Init, kSettings},
        {"slider multi-change display", "ui.main.slider",
         ref<CMultiChangeDisplay>(&CSimpleSlider::multiChangeDisplay), "multichange-display", "", false, {},
         Moment::InitChilds, "ui.main.gain-knob.knob-base.multichange-display"},
        {"group controller interface client", "ui.controller",
         ref<CAudioInterfaceClient>(&CParamGroupController::getInterfaceClientReference), "interface-client", "",
         true, {}, Moment::InitChilds, "ui.interface-client"},
        {"group controller group selector", "ui.controller",
         ref<CParamGroupSelector>(&CParamGroupController::getGroupSelectorReference), "group-selector", "", true, {},
         Moment::InitChilds, "ui.groupsel"},
        {"editable readout global settings", "ui.main.readout-alt",
         ref<CGlobalSettings>(&CReadOutAlt::getGlobalSettingsReference), "", kSettings, true, {}, Moment::Init,
         kSettings},
        {"controller forced master", "ui.main.gain-knob.knob-base.ui-param-controller",
         ref<CUIParamController>(&CUIParamController::getForcedMasterReference), "forced-master-controller", "",
         false, {}, Moment::Init, "ui.main.mix-knob.knob-base.ui-param-controller"},
        {"controller global settings", "ui.main.gain-knob.knob-base.ui-param-controller",
         ref<CGlobalSettings>(&CUIParamController::getGlobalSettingsReference), "", kSettings, true, {},
         Moment::Init, kSettings},
        {"controller interface client", "ui.main.gain-knob.knob-base.ui-param-controller",
         ref<CAudioInterfaceClient>(&CUIParamController::getInterfaceClientReference), "interface-client", "", false,
         {}, Moment::Init, "ui.interface-client"},
        {"meter group selector", "ui.main.meter",
         ref<CParamGroupSelector>(&CLevelMeterBase::getGroupSelectorReference), "group-selector", "", true,
         {{"group-change", "group-change"}}, Moment::Init, "ui.groupsel"},
        {"meter out value list", "ui.main.meter", ref<CValueList>(&CLevelMeterBase::getOutValueListReference),
         "out-value-list", "", false, {}, Moment::Init, "ui.meter-values"},
        // The parent names the scrolled view (the bar's own attribute of that name is not read)
        // and the bar is the one told of a change.
        {"scroller scrolled view", "ui.main.scroll-frame.bar", ref<CView>(&CScrollerBar::getScrolledViewReference),
         "scrolled-view", "", false, {}, Moment::Init, "ui.main.frame", "scrolled-view-changed",
         "ui.main.scroll-frame", "ui.main.scroll-frame.bar"},
        {"scroller timer", "ui.main.scroll-frame.bar", ref<CUpdateTimer>(&CScrollerBar::getScrollTimerReference),
         "scroll-timer", "", true, {{"tick", "scroll-timer"}}, Moment::InitChilds,
         "ui.main.scroll-frame.bar.scroll-timer"},
        {"frame-rate selector titles", "ui.main.fps", ref<CValueList>(&CSelector::titleList), "button-title-list", "",
         false, {{"values-changed", "rebuild-buttons"}}, Moment::InitChilds, "ui.main.fps.titles"},
        {"shared-attribute selector titles", "ui.main.levels", ref<CValueList>(&CSelector::titleList),
         "button-title-list", "", false, {{"values-changed", "rebuild-buttons"}}, Moment::InitChilds,
         "ui.main.levels.titles"},
        {"mouse-move notifier target", "ui.main.notifier", ref<CView>(&CMouseMoveNotifier::targetView),
         "target-view", "", false, {}, Moment::Init, "ui.main.frame"},
        {"knob colour swatch", "ui.main.gain-knob.knob-base", ref<CColorSwatch>(&CKnob::colorSwatch),
         "color-swatch", "", true, {}, Moment::Init, "ui.swatch"},
        {"knob global settings", "ui.main.gain-knob.knob-base", ref<CGlobalSettings>(&CKnob::globalSettings), "",
         kSettings, true, {}, Moment::Init, kSettings},
        {"knob label min", "ui.main.gain-knob.knob-base", ref<CView>(&CKnob::labelMin), "knob-path-label-min", "",
         false, {}, Moment::Init, "ui.main.gain-knob.knob-base.min"},
        {"knob label max", "ui.main.gain-knob.knob-base", ref<CView>(&CKnob::labelMax), "knob-path-label-max", "",
         false, {}, Moment::Init, "ui.main.gain-knob.knob-base.max"},
        {"knob label values", "ui.main.gain-knob.knob-base", ref<CValueList>(&CKnob::labelValues),
         "knob-path-label-values", "", false, {{"values-changed", "knob-label-values-change"}}, Moment::Init,
         "ui.items"},
        {"knob multi-change display", "ui.main.gain-knob.knob-base",
         ref<CMultiChangeDisplay>(&CKnob::multiChangeDisplay), "multichange-display", "", false, {},
         Moment::InitChilds, "ui.main.gain-knob.knob-base.multichange-display"},
        // What the classes' own descriptions add.
        {"A/B copy button", "ui.main.ab", ref<CButton>(&CButtonAB::getCopyButtonReference), "copy-button-path", "",
         false, {}, Moment::Init, "ui.main.ab-copy"},
        {"value-list adaptor", "ui.item-adaptor", ref<CValueList>(&CDynListValueList::valueList), "value-list", "",
         true, {{"values-changed", "values-changed"}}, Moment::Init, "ui.items", "values-changed"},
        {"frame-rate selector shared attribute", "ui.main.fps", ref<CSharedAttribute>(&CSelectorFPS::sharedAttribute),
         "shared-attribute", "", false, {}, Moment::InitChilds, "ui.fps"},
        {"shared-attribute selector shared attribute", "ui.main.levels",
         ref<CSharedAttribute>(&CSelectorSharedAttr::sharedAttribute), "shared-attribute", "", false, {},
         Moment::InitChilds, "ui.level"},
        {"undo history interface client", "ui.main.history",
         ref<CAudioInterfaceClient>(&CHistory::getInterfaceClientReference), "interface-client", "", true,
         {{"undo-history-changed", "history-change"}}, Moment::InitChilds, "ui.interface-client", "history-change"},
        // Window frames: the root view of their tree owns the reference and names the window.
        {"window frame", "ui.drag-root.title-bar.drag", ref<CObject>(&CWinDrag::window), "window", "", true, {},
         Moment::Init, "ui.drag-window", "", "ui.drag-root"},
        {"error window's frame", "ui.drag-root.error", ref<CObject>(&CWinDrag::window), "window", "", true, {},
         Moment::Init, "ui.drag-window", "", "ui.drag-root"},
        {"error window's frame caption", "ui.drag-root.error", ref<CView>(&CFrame::caption), "path-caption", "",
         false, {{"title-changed", "caption-changed"}}, Moment::Init, ""},
        {"preset manager's frame", "ui.drag-root.presets", ref<CObject>(&CWinDrag::window), "window", "", true, {},
         Moment::Init, "ui.drag-window", "", "ui.drag-root"},
        {"preset manager interface client", "ui.drag-root.presets",
         ref<CAudioInterfaceClient>(&CPresetManager::getInterfaceClientReference), "interface-client", "", true, {},
         Moment::Init, "ui.interface-client"},
        {"scale selector drop-down button", "ui.main.scale", ref<CButton>(&CSelectorScale::dropdownButton),
         "dropdown-button-path", "", false, {}, Moment::InitChilds, "ui.main.scale.button"},
        {"scale selector shared attribute", "ui.main.scale", ref<CSharedAttribute>(&CSelectorScale::sharedAttribute),
         "shared-attribute", "", false, {}, Moment::InitChilds, "ui.scale"},
        {"scale selector second shared attribute", "ui.main.scale",
         ref<CSharedAttribute>(&CSelectorScale::sharedAttribute2), "shared-attribute2", "", false, {},
         Moment::InitChilds, "ui.scale2"},
        // The colour picker's eighteen named references, each required, bound in initChilds.
        {"picker colour fill", "ui.main.picker", ref<CColorFill>(&CColorPicker::colorFill), "color-fill", "", true,
         {}, Moment::InitChilds, "ui.main.picker.fill"},
        {"picker colour list", "ui.main.picker", ref<CValueList>(&CColorPicker::colorList), "color-list", "", true,
         {}, Moment::InitChilds, "ui.main.colors"},
        {"picker list view", "ui.main.picker", ref<CTextView>(&CColorPicker::colorListObject), "color-list-object",
         "", true, {{"selected-paragraph-changed", "color-index-update"}}, Moment::InitChilds, "ui.main.picker.list"},
        {"picker readout", "ui.main.picker", ref<CReadOut>(&CColorPicker::colorReadout), "color-readout", "", true,
         {{"text-changed", "color-readout-changed"}}, Moment::InitChilds, "ui.main.picker.group-tone.hex"},
        {"picker square", "ui.main.picker", ref<CPicture>(&CColorPicker::grad), "grad", "", true, {},
         Moment::InitChilds, "ui.main.picker.square"},
        {"picker square marker", "ui.main.picker", ref<CPicture>(&CColorPicker::gradSelector), "grad-selector", "",
         true, {}, Moment::InitChilds, "ui.main.picker.square.marker"},
        {"picker strip", "ui.main.picker", ref<CPicture>(&CColorPicker::spec), "spec", "", true, {},
         Moment::InitChilds, "ui.main.picker.strip"},
        {"picker strip marker", "ui.main.picker", ref<CPicture>(&CColorPicker::specSelector), "spec-selector", "",
         true, {}, Moment::InitChilds, "ui.main.picker.strip.marker"},
        // Only its "tick" is used, and the editor names an interval timer: any object serves.
        {"picker write-back timer", "ui.main.picker", ref<CObject>(&CColorPicker::updateTimer), "update-timer", "",
         true, {{"tick", "update-timer"}}, Moment::InitChilds, "ui.main.write-timer"},
        {"picker brightness parameter", "ui.main.picker", ref<CUIParam>(&CColorPicker::brightnessParam),
         "brightness-param", "", true, {{"value-changed", "brightness-update"}}, Moment::InitChilds,
         "ui.main.picker.group-brightness.slider.ui-param"},
        {"picker contrast parameter", "ui.main.picker", ref<CUIParam>(&CColorPicker::contrastParam),
         "contrast-param", "", true, {{"value-changed", "contrast-update"}}, Moment::InitChilds,
         "ui.main.picker.group-contrast.slider.ui-param"},
        {"picker enable checkbox", "ui.main.picker", ref<CButton>(&CColorPicker::enabledCheckbox),
         "enabled-checkbox", "", true, {{"state-changed", "enabled-update"}}, Moment::InitChilds,
         "ui.main.picker.group-enabled.box.checkbox"},
        {"picker opacity parameter", "ui.main.picker", ref<CUIParam>(&CColorPicker::opacityParam), "opacity-param",
         "", true, {{"value-changed", "opacity-update"}}, Moment::InitChilds,
         "ui.main.picker.group-opacity.slider.ui-param"},
        {"picker brightness group", "ui.main.picker", ref<CView>(&CColorPicker::editGroupBrightness),
         "edit-group-brightness", "", true, {}, Moment::InitChilds, "ui.main.picker.group-brightness"},
        {"picker contrast group", "ui.main.picker", ref<CView>(&CColorPicker::editGroupContrast),
         "edit-group-contrast", "", true, {}, Moment::InitChilds, "ui.main.picker.group-contrast"},
        {"picker enable group", "ui.main.picker", ref<CView>(&CColorPicker::editGroupEnabled), "edit-group-enabled",
         "", true, {}, Moment::InitChilds, "ui.main.picker.group-enabled"},
        {"picker opacity group", "ui.main.picker", ref<CView>(&CColorPicker::editGroupOpacity), "edit-group-opacity",
         "", true, {}, Moment::InitChilds, "ui.main.picker.group-opacity"},
        {"picker tone group", "ui.main.picker", ref<CView>(&CColorPicker::editGroupTone), "edit-group-tone", "", true,
         {}, Moment::InitChilds, "ui.main.picker.group-tone"},
    };
    return rows;
}

class TypedReferences : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::registerTestCreators();
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"uitest:bind-probe", &createObjectOf<CBindProbe>, &CObject::declareAttributes},
                {"uitest:param-holder", &createObjectOf<CParamHolderView>, &CView::declareAttributes},
                {"", nullptr, nullptr},
            };
            test::registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        CResourceMap::loadTable(uiTypedRefsXmlTable);
        test::pumpMainLoop();

        instance = std::make_unique<test::CRegistryInstance>(stores, std::vector<std::string>{"P0", "P1"});
        // What each probe saw of its parent's references.
        probeHook() = [this](CObject* holder) {
            const std::string name = utf8(holder->getFullName());
            for (const Binding& b : contract())
                if (name == b.holder)
                    boundBeforeChildren[b.label] = b.access.get(holder).getOwner() != nullptr;
        };
        ASSERT_EQ(instance->instance->load("TypedReferences.xml"), std::vector<std::string>{});
        probeHook() = nullptr;
        // The parameters' information reaches the editor; controls are enabled from then on.
        for (int i = 0; i < 3; ++i) {
            test::pumpMainLoop();
            instance->instance->pump();
        }
        for (const std::string& line : console.lines())
            if (isReferenceReport(line))
                referenceReports.push_back(line);
    }

    // The lines a typed reference prints when its target is missing or used while missing.
    static bool isReferenceReport(const std::string& line)
    {
        for (const char* start : {"Target object not found", "Owner: ", "NULL pointer usage", "ObjectName: "})
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    }

    void TearDown() override
    {
        instance.reset();
        test::pumpMainLoop();
    }

    CObject* find(const char* path) { return instance->instance->find(path); }
    template <class T>
    T* find(const char* path)
    {
        return instance->instance->find<T>(path);
    }

    // The listeners the owner holds for events of the object at path.
    static Listeners registeredOn(CObject* owner, const CString& path)
    {
        Listeners out;
        if (auto* node = owner->listens.find(path))
            for (auto& entry : node->value)
                out[utf8(entry.key)] = "";
        return out;
    }

    test::CRecordingConsole console;
    test::CAppStoresScope stores;
    std::unique_ptr<test::CRegistryInstance> instance;
    std::map<std::string, bool> boundBeforeChildren;
    std::vector<std::string> referenceReports;
};

// Every reference of the contract: its name source, required flag, change event and notified
// object, the events it listens to (registered on the target under the target's full name), the
// object it finds, and whether the class bound it in init (a child saw it bound) or in initChilds.
TEST_F(TypedReferences, EachClassBindsItsReferencesAsTheContractSays)
{
    EXPECT_EQ(referenceReports, std::vector<std::string>{}) << "every required target is in the document";
    for (const Binding& b : contract()) {
        SCOPED_TRACE(b.label);
        CObject* holder = find(b.holder);
        ASSERT_NE(holder, nullptr);
        const CTargetBase& r = b.access.get(holder);
        CObject* owner = b.owner != nullptr ? find(b.owner) : holder;
        EXPECT_EQ(r.getOwner(), owner);
        EXPECT_EQ(utf8(r.getAttrName()), b.attrName);
        EXPECT_EQ(utf8(r.getDefaultName()), b.defaultName);
        EXPECT_EQ(r.isRequired(), b.required);
        EXPECT_EQ(utf8(r.getChangeEvent()), b.changeEvent);
        EXPECT_EQ(r.getNotifiedObject(), b.notified != nullptr ? find(b.notified) : owner);
        Listeners listeners;
        for (auto& entry : r.getListeners())
            listeners[utf8(entry.key)] = utf8(entry.value);
        EXPECT_EQ(listeners, b.listeners);

        const CString name = r.getTargetName();
        CObject* found = name.isEmpty() ? nullptr : owner->findObject(name);
        if (*b.target == '\0') {
            EXPECT_EQ(found, nullptr) << utf8(name);
            EXPECT_TRUE(utf8(r.getTargetPath()).empty()) << "nothing named, nothing registered";
        } else {
            ASSERT_NE(found, nullptr) << utf8(name);
            EXPECT_EQ(found, find(b.target));
            EXPECT_TRUE(b.access.isT(found)) << "the target is of the reference's class";
            if (!b.listeners.empty()) {
                EXPECT_EQ(r.getTargetPath(), found->getFullName());
                Listeners expected;
                for (const auto& [event, handler] : b.listeners) {
                    expected[event] = "";
                    EXPECT_NE(owner->events->find(CString(handler.c_str())), nullptr)
                        << "the owner's class answers " << handler;
                }
                Listeners registered = registeredOn(owner, found->getFullName());
                for (const auto& [event, unused] : expected)
                    EXPECT_EQ(registered.count(event), 1u) << event << " is registered on the target";
            }
        }

        auto seen = boundBeforeChildren.find(b.label);
        ASSERT_NE(seen, boundBeforeChildren.end()) << "a probe child saw the holder";
        EXPECT_EQ(seen->second, b.moment == Moment::Init) << (b.moment == Moment::Init ? "bound in init"
                                                                                          : "bound in initChilds");
    }
}

// A frame without "path-caption" registers nothing; a scroller bar whose parent has no
// "scrolled-view" finds nothing and reports nothing.
TEST_F(TypedReferences, ReferencesWithoutANameRegisterAndReportNothing)
{
    auto* frame = find<CFrame>("ui.main.bare-frame");
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->caption.getTargetName().isEmpty());
    EXPECT_TRUE(frame->caption.getTargetPath().isEmpty());
    for (auto& sender : frame->listens)
        EXPECT_EQ(sender.value.find(CString("title-changed")), nullptr) << utf8(sender.key);

    auto* bar = find<CScrollerBar>("ui.main.plain-frame.bar");
    ASSERT_NE(bar, nullptr);
    const CTarget<CView*>& scrolled = bar->getScrolledViewReference();
    EXPECT_EQ(scrolled.getOwner(), find("ui.main.plain-frame"));
    EXPECT_EQ(utf8(scrolled.getAttrName()), "scrolled-view");
    EXPECT_TRUE(scrolled.getTargetName().isEmpty());
    EXPECT_FALSE(scrolled.isRequired());
    EXPECT_EQ(referenceReports, std::vector<std::string>{});
}

// The controller's bridge references: one per child "bridge", owned by that child; a child
// with both "bridge" and "object" counts its bridge only; an "object" naming another controller
// adds copies of that controller's references, which keep their owners; anything else adds
// nothing.
TEST_F(TypedReferences, GroupControllerBridgesAreOwnedByTheChildrenAndCopiedFromOtherControllers)
{
    auto* controller = find<CParamGroupController>("ui.controller");
    ASSERT_NE(controller, nullptr);
    const struct {
        const char* owner;
        const char* bridge;
    } expected[] = {
        {"ui.controller.own", "ui.gain-bridge"},
        {"ui.controller.both", "ui.title-bridge"},
        {"ui.source.p", "ui.mix-bridge"},
        {"ui.source.p#1", "ui.mode-bridge"},
    };
    const CPtrArray<CTarget<CParamBridge*>>& bridges = controller->getBridges();
    ASSERT_EQ(bridges.getCount(), int32_t(std::size(expected)));
    for (int32_t i = 0; i < bridges.getCount(); ++i) {
        SCOPED_TRACE(i);
        const CTarget<CParamBridge*>& r = *bridges[i];
        EXPECT_EQ(r.getOwner(), find(expected[i].owner));
        EXPECT_EQ(utf8(r.getDefaultName()), expected[i].bridge);
        EXPECT_TRUE(r.getAttrName().isEmpty());
        EXPECT_FALSE(r.isRequired());
        EXPECT_TRUE(r.getChangeEvent().isEmpty());
        EXPECT_EQ(r.getNotifiedObject(), r.getOwner());
        EXPECT_EQ(r.getOwner()->findObject(r.getTargetName()), find(expected[i].bridge));
    }
    // The copies are the source's references, not the same objects.
    const CPtrArray<CTarget<CParamBridge*>>& lent = find<CParamGroupController>("ui.source")->getBridges();
    ASSERT_EQ(lent.getCount(), 2);
    EXPECT_NE(bridges[2], lent[0]);
    EXPECT_TRUE(find<CParamGroupController>("ui.bare")->getBridges().isEmpty());
}

// Linked knobs are made when the knob first needs them: one required reference per name of
// "linked-knob" (blanks in a row name nothing), owned by the knob, named by the full path of
// the name's "knob-base" relative to the knob's parent; the knob itself is left out.
TEST_F(TypedReferences, LinkedKnobsAreBoundWhenFirstNeeded)
{
    auto* knob = find<CKnob>("ui.main.gain-knob.knob-base");
    ASSERT_NE(knob, nullptr);
    ASSERT_EQ(knob->runEvent(CString("mouse-enter")), nullptr);
    const CPtrArray<CTarget<CKnob*>>& linked = knob->getLinkedKnobs();
    const char* const names[] = {"ui.main.mix-knob.knob-base", "ui.main.gone-knob.knob-base"};
    ASSERT_EQ(linked.getCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const CTarget<CKnob*>& r = *linked[i];
        EXPECT_EQ(r.getOwner(), knob);
        EXPECT_EQ(utf8(r.getDefaultName()), names[i]);
        EXPECT_TRUE(r.getAttrName().isEmpty());
        EXPECT_TRUE(r.isRequired());
        EXPECT_TRUE(r.getChangeEvent().isEmpty());
        EXPECT_EQ(r.getNotifiedObject(), knob);
        EXPECT_TRUE(r.getListeners().isEmpty());
    }
    EXPECT_EQ(knob->findObject(linked[0]->getTargetName()), find("ui.main.mix-knob.knob-base"));

    // Once made, the list stays.
    ASSERT_EQ(knob->setAttr(CString("linked-knob"), CString("^mix-knob"), true), nullptr);
    ASSERT_EQ(knob->runEvent(CString("mouse-exit")), nullptr);
    EXPECT_EQ(knob->getLinkedKnobs().getCount(), 2);

    // A text that names only the knob itself leaves the list empty, and it is tried again.
    auto* lone = find<CKnob>("ui.main.lone-knob.knob-base");
    ASSERT_EQ(lone->runEvent(CString("mouse-enter")), nullptr);
    EXPECT_TRUE(lone->getLinkedKnobs().isEmpty());
    ASSERT_EQ(lone->setAttr(CString("linked-knob"), CString("^mix-knob"), true), nullptr);
    ASSERT_EQ(lone->runEvent(CString("mouse-exit")), nullptr);
    ASSERT_EQ(lone->getLinkedKnobs().getCount(), 1);
    EXPECT_EQ(lone->getLinkedKnobs()[0]->getOwner(), lone);
}

// The picker's nineteenth reference names the colour under edit: bound, required, to the palette's
// colour of the list item chosen, and again at each choice.
TEST_F(TypedReferences, ColourPickerBindsTheChosenColour)
{
    auto* picker = find<CColorPicker>("ui.main.picker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->color.getOwner(), nullptr) << "nothing chosen yet";
    auto* list = find<CTextView>("ui.main.picker.list");
    list->getEditor()->selectParagraph(1);
    ASSERT_EQ(list->sendEvent(CString("selected-paragraph-changed"), false), nullptr);
    const CTarget<CDynamicColor*>& color = picker->color;
    EXPECT_EQ(color.getOwner(), picker);
    EXPECT_EQ(utf8(color.getDefaultName()), "ui.palette.Panel");
    EXPECT_TRUE(color.getAttrName().isEmpty());
    EXPECT_TRUE(color.isRequired());
    EXPECT_TRUE(color.getChangeEvent().isEmpty());
    EXPECT_EQ(color.getNotifiedObject(), picker);
    EXPECT_EQ(picker->findObject(color.getTargetName()), find("ui.palette.Panel"));
    EXPECT_EQ(referenceReports, std::vector<std::string>{});
}

// A drag binds the global settings of the controller's drag tracker again, owned by the view
// being dragged, required.
TEST_F(TypedReferences, DragStartBindsTheTrackersGlobalSettingsToTheDraggedView)
{
    auto* knob = find<CKnob>("ui.main.gain-knob.knob-base");
    auto* controller = find<CUIParamController>("ui.main.gain-knob.knob-base.ui-param-controller");
    const CTarget<CGlobalSettings*>& settings = controller->getDragInfo().globalSettings;
    EXPECT_EQ(settings.getOwner(), nullptr) << "no drag yet";
    knob->pixelCenterX = 50.0;
    knob->pixelCenterY = 50.0;
    knob->pixelInnerRadius = 20.0;
    knob->pixelOuterRadius = 40.0;
    CAttrMap press;
    press.setDouble(CString("x"), 50.0);
    press.setDouble(CString("y"), 50.0);
    ASSERT_EQ(knob->runEvent(CString("mouse-press"), &press), nullptr);
    EXPECT_EQ(settings.getOwner(), knob);
    EXPECT_EQ(utf8(settings.getDefaultName()), kSettings);
    EXPECT_TRUE(settings.getAttrName().isEmpty());
    EXPECT_TRUE(settings.isRequired());
    EXPECT_EQ(knob->findObject(settings.getTargetName()), find(kSettings));
    ASSERT_EQ(knob->runEvent(CString("mouse-release"), &press), nullptr);
}

// The scroller bar's drag tracker binds its global settings at each drag start, owned by the bar.
TEST_F(TypedReferences, ScrollerDragStartBindsTheTrackersGlobalSettingsToTheBar)
{
    auto* bar = find<CScrollerBar>("ui.main.scroll-frame.bar");
    const CTarget<CGlobalSettings*>& settings = bar->getDragInfo().globalSettings;
    EXPECT_EQ(settings.getOwner(), nullptr) << "no drag yet";
    // Laid out, the bar has a thumb to press on.
    ASSERT_EQ(find<CView>("ui.main")->area->updateTree(), nullptr);
    bar->updateGeometry();
    double start = 0.0;
    double end = 0.0;
    bar->getZone(CScrollerBar::BodyPart, start, end);
    ASSERT_LT(start, end);
    ASSERT_EQ(bar->beginDragAt(false, false, true, 0.0, (start + end) / 2.0 / bar->getScale()), nullptr);
    EXPECT_EQ(settings.getOwner(), bar);
    EXPECT_EQ(utf8(settings.getDefaultName()), kSettings);
    EXPECT_TRUE(settings.getAttrName().isEmpty());
    EXPECT_TRUE(settings.isRequired());
    EXPECT_EQ(bar->findObject(settings.getTargetName()), find(kSettings));
}

// The meter's freeze source stays empty until a "freeze" names one; then it is bound to the
// event's "source", owned by the meter, not required, and again at each such event.
TEST_F(TypedReferences, MeterFreezeSourceIsBoundAtEachFreeze)
{
    auto* meter = find<CLevelMeterBase>("ui.main.meter");
    const CTarget<CObject*>& source = meter->getFreezeSourceReference();
    EXPECT_EQ(source.getOwner(), nullptr);
    EXPECT_TRUE(source.getTargetName().isEmpty());
    for (const char* path : {"ui.main.frame", "ui.main.picture"}) {
        SCOPED_TRACE(path);
        CAttrMap params;
        params.setText(CString("source"), CString(path));
        params.setText(CString("state"), CString("1"));
        ASSERT_EQ(meter->runEvent(CString("freeze"), &params), nullptr);
        EXPECT_EQ(source.getOwner(), meter);
        EXPECT_EQ(utf8(source.getDefaultName()), path);
        EXPECT_TRUE(source.getAttrName().isEmpty());
        EXPECT_FALSE(source.isRequired());
        EXPECT_TRUE(source.getChangeEvent().isEmpty());
        EXPECT_EQ(meter->findObject(source.getTargetName()), find(path));
    }
}

} // namespace
} // namespace zel
