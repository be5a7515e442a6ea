/*
 * Checks the generated creator tables against a hand-written list of expectations, one per class
 * that has been filled in. The first test pins the sorted tag list and the way its 130 tags are
 * dealt over eight tables. The second walks each table by dealt position and compares the filled
 * rows with the expectations and with the array handed to the registry. The third registers the
 * tables, creates one object per expected tag and compares its class, attribute names and event
 * names. The expectations are built once and shared by the tests, while the registry is
 * process-wide state that keeps what the third test puts in it, so its order of steps matters.
 */
#include "product/CCreatorTables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamSharedStorage.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CVizExchange.h"
#include "Audio/ParamFilters/CAudioParamFilterBypassGroupSoloDef.h"
#include "Audio/ParamFilters/CAudioParamFilterBypassOSDef.h"
#include "Audio/ParamFilters/CAudioParamFilterMBDef.h"
#include "Audio/ParamFilters/CAudioParamFilterRemapStrDef.h"
#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterPercent.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterGenArrayItem.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "Audio/Filters/CAudioFilterMagnusGen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Filters/CAudioFilterSerialGen.h"
#include "Audio/Filters/CAudioFilterSerialGenItem.h"
#include "Audio/Processes/CModAbsDef.h"
#include "Audio/Processes/CModBypassDef.h"
#include "Audio/Processes/CModDecimatorDef.h"
#include "Audio/Processes/CModFilterFIRDef.h"
#include "Audio/Processes/CModFilterIIRDef.h"
#include "Audio/Processes/CModGainDef.h"
#include "Audio/Processes/CModInterpolatorDef.h"
#include "Audio/Processes/CModMeterDef.h"
#include "Audio/Processes/CModLatencyUniformerDef.h"
#include "Audio/Processes/CModLevelerDef.h"
#include "Audio/Processes/CModNodeDef.h"
#include "Audio/Processes/CModOutputDef.h"
#include "Audio/Processes/CModProcessSwitchDef.h"
#include "Audio/Processes/CModResamplerDef.h"
#include "Audio/Processes/CModSubDef.h"
#include "Audio/Processes/CModThetaCompDef.h"
#include "Audio/Processes/CModThetaMultDef.h"
#include "Core/CAttrDoubler.h"
#include "Core/CClassDescriptor.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "Core/CSharedAttribute.h"
#include "Core/CTimerQueued.h"
#include "Other/CParamInterfaceBaseConnectorUni.h"
#include "Other/CParamInterfaceClientConnectorUni.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynListValueList.h"
#include "UI/CDynListWhatsNew.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/Controls/CStatusLineController.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CStateSwitch.h"
#include "UI/CStdEventBridge.h"
#include "UI/CStyle.h"
#include "UI/CTextView.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CURLOpener.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/CDynListPresets.h"
#include "UI/Controls/CInstancePresetSelector.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/CPluginControl.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CHistory.h"
#include "support/CObjectTestKit.h"
#include "tests/support/ErrorLines.h"
#include "UI/CDynListColorSwatch.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CValueListAudio.h"
#include "UI/Controls/CLevelMeterSimple.h"
#include "UI/CControlArray.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/CPresetManager.h"

namespace zel {
namespace {

using Names = std::set<std::string>;

// A class that has arrived: where its tag is dealt (table from 1 as start-up counts them, row
// from 0), what its create function makes and the names its descriptor holds. Each class that
// fills a row adds its line here.
struct FilledRow {
    // The key that joins an expectation to a dealt row. It points at a string literal, so it has
    // to be compared by content, through std::string, and not by pointer.
    const char* tag;
    // Starts at 1, while the loops below count tables from 0, which is why they compare it with t
    // + 1. Dealing goes round the eight tables in tag order, so a tag's sorted index is row * 8 +
    // table - 1. For "audio:cvt-text", table 1 and row 1 give index 8, the ninth tag.
    size_t table;
    // The dealt position, which counts unfilled rows too. It can therefore be higher than the
    // row's index in the registered array, where unfilled rows are left out.
    size_t row;
    // A reference is fine here because type_info objects live for the whole program. It also makes
    // the struct copyable but not assignable, so rows can be appended to a vector but not sorted
    // or overwritten in place.
    const std::type_info& type;
    // Compared for exact equality with the descriptor's keys, so an empty set means the class must
    // declare no attribute at all, not that the check is skipped.
    Names attributes;
    // The complete set of event names, inherited ones included. Each row has
    // "release-child-bridged" in it, and the registration test looks that event up separately as
    // well.
    Names events;
};

// The names every view's schema declares (the "ui:view" row), with those a view class adds.
Names viewAttributes(std::initializer_list<const char*> more = {})
{
    // When the common view schema gains or loses a name, this list has to follow. Some rows below
    // spell the same names out in full instead of calling this helper, such as "ui:view",
    // "ui:textview" and "ui:readout", and they need the same edit.
    Names names{"alignment-h", "alignment-v", "compact-width", "compact-height", "draw-opacity", "inline-alignment-h",
                "inline-alignment-v", "inner-border", "is-disabled", "is-hidden", "is-inline-vertical",
                "is-new-inline-row", "is-visible", "max-width", "max-height", "min-ratio-x", "min-ratio-y", "min-width",
                "min-height", "offset-x", "offset-y", "opacity", "opaque-border", "outer-border", "placement",
                "ratio-x", "ratio-y", "scroller-width", "scroller-height", "spread", "width", "height",
                "is-click-through", "color", "debug-area", "image-set", "image-set-range", "is-gradient-animated"};
    // The result is a set, so a name passed in that is already in the common list changes nothing,
    // and the order of the arguments does not matter.
    names.insert(more.begin(), more.end());
    return names;
}

// The event counterpart of viewAttributes: a fresh set of the common view events plus the extras
// given. "release-child-bridged" is already in it, so rows built with this helper list just what
// their class adds, for example "caption-changed" for "ui:frame-base".
Names viewEvents(std::initializer_list<const char*> more = {})
{
    Names names{"release-child-bridged", "set-state", "timer", "unset-state", "blur", "focus", "key-press",
                "key-release", "mouse-cancel", "mouse-cancel-r", "mouse-enter", "mouse-enter-top", "mouse-exit",
                "mouse-exit-top", "mouse-top-exit", "mouse-move", "mouse-press", "mouse-press-r", "mouse-release",
                "mouse-release-r", "mouse-wheel", "mouse-xbutton-press", "mouse-xbutton-release", "close-window",
                "drop-files", "dynamic-palette-updated", "gradient-timer", "minimize-window", "pre-close-window",
                "popup-closed", "popup-created", "popup-result", "popup-toggle", "request-view-area-updates"};
    names.insert(more.begin(), more.end());
    return names;
}

// The rows of text view classes: the "ui:textview" row's names with the class's own after them.
std::vector<FilledRow> withTextViewRows(std::vector<FilledRow> rows)
{
    // The loop runs over a copy because the body appends to rows. Appending can reallocate the
    // vector, which would leave the loop's iterators and the reference r dangling. It also means
    // the appended row is not visited in turn. The temporary copy lives until the loop ends.
    for (const FilledRow& r : std::vector<FilledRow>(rows)) {
        // Wrapping the tag in std::string gives a comparison of characters; comparing the two
        // pointers directly would depend on whether equal literals share storage.
        if (std::string(r.tag) != "ui:textview")
            continue;
        // The name sets are copied from the "ui:textview" row, so an edit there reaches this row
        // without a second change. Its place follows the dealing rule: table 2, row 10 is sorted
        // index 10 * 8 + 1 = 81, between "ui:knob-labels" at 80 and "ui:level-meter-listener" at
        // 82.
        FilledRow check{"ui:last-check-date", 2, 10, typeid(CLastCheckDate), r.attributes, r.events};
        // The one name this class has beyond the text view's. It goes into the new row's own set,
        // so the "ui:textview" expectation stays as written.
        check.events.insert("check");
        // This row exists only because of this call, so it will not be found among the literal
        // rows below, yet it counts in filledRows().size(), which two tests compare with totals.
        rows.push_back(check);
    }
    return rows;
}

// The list of expectations for all filled tags. The rows are in no particular order, since lookups
// go by tag and table positions are stored in each row. A newly filled tag needs a line here, or
// the position test reports it as having no expectation.
const std::vector<FilledRow>& filledRows()
{
    // A function-local static is built on the first call and kept to the end of the program, so
    // the reference returned here and the pointers given out by expectedRow stay valid. One class
    // may serve several tags: CObject stands behind "core:object", "ui:param-data",
    // "ui:state-data" and "ui:textview-p", and CFrame behind "ui:frame-base" and "ui:shadow". For
    // that reason rows are told apart by tag and not by type.
    static const std::vector<FilledRow> rows = withTextViewRows({
        {"audio:audio-env", 1, 0, typeid(CAudioEnv), {}, {"release-child-bridged"}},
        {"audio:cctable", 2, 0, typeid(CAudioCCTable), {}, {"release-child-bridged"}},
        {"audio:cvt-bw", 3, 0, typeid(CAudioParamConverterBW), {}, {"release-child-bridged"}},
        {"audio:cvt-enum", 4, 0, typeid(CAudioParamConverterEnum), {"is-boolean", "state-names"}, {"release-child-bridged"}},
        {"audio:cvt-freq", 5, 0, typeid(CAudioParamConverterFreq), {}, {"release-child-bridged"}},
        {"audio:cvt-gain", 6, 0, typeid(CAudioParamConverterGain), {}, {"release-child-bridged"}},
        {"audio:cvt-percent", 7, 0, typeid(CAudioParamConverterPercent), {}, {"release-child-bridged"}},
        {"audio:cvt-real", 8, 0, typeid(CAudioParamConverterReal), {}, {"release-child-bridged"}},
        {"audio:cvt-text", 1, 1, typeid(CAudioParamConverterText), {}, {"release-child-bridged"}},
        {"audio:cvt-time", 2, 1, typeid(CAudioParamConverterTime), {}, {"release-child-bridged"}},
        {"audio:ext-param", 3, 1, typeid(CAudioExtParam), {}, {"release-child-bridged"}},
        {"audio:ext-param-list", 4, 1, typeid(CAudioExtParamList), {}, {"release-child-bridged"}},
        {"audio:modFilterFIR", 2, 3, typeid(CModFilterFIRDef), {}, {"release-child-bridged"}},
        {"audio:modFilterIIR", 3, 3, typeid(CModFilterIIRDef), {}, {"release-child-bridged"}},
        {"audio:modLatencyUniformer", 6, 3, typeid(CModLatencyUniformerDef), {}, {"release-child-bridged"}},
        {"audio:modNode", 1, 4, typeid(CModNodeDef), {}, {"release-child-bridged"}},
        {"audio:modOutput", 2, 4, typeid(CModOutputDef), {}, {"release-child-bridged"}},
        {"audio:param", 8, 4, typeid(CAudioParamDef), {}, {"release-child-bridged"}},
        {"audio:param-alloc", 1, 5, typeid(CAudioParamAllocDef), {}, {"release-child-bridged"}},
        {"audio:param-collector", 2, 5, typeid(CAudioParamCollector), {}, {"release-child-bridged"}},
        {"audio:param-filter-bypass-group-solo", 3, 5, typeid(CAudioParamFilterBypassGroupSoloDef), {}, {"release-child-bridged"}},
        {"audio:param-filter-bypass-os", 4, 5, typeid(CAudioParamFilterBypassOSDef), {}, {"release-child-bridged"}},
        {"audio:param-filter-mb", 5, 5, typeid(CAudioParamFilterMBDef), {}, {"release-child-bridged"}},
        {"audio:param-filter-remap-str", 6, 5, typeid(CAudioParamFilterRemapStrDef), {}, {"release-child-bridged"}},
        {"audio:param-registry", 7, 5, typeid(CAudioParamRegistry), {}, {"release-child-bridged"}},
        {"audio:param-remap", 8, 5, typeid(CAudioParamRemapDef), {}, {"release-child-bridged"}},
        {"audio:param-shared-storage", 1, 6, typeid(CAudioParamSharedStorage), {}, {"release-child-bridged"}},
        {"audio:process-bypass-state", 2, 6, typeid(CAudioProcessBypassStateDef), {}, {"release-child-bridged"}},
        {"audio:process-def", 3, 6, typeid(CAudioProcessDef), {}, {"release-child-bridged"}},
        {"audio:process-link", 4, 6, typeid(CAudioProcessLinkDef), {}, {"release-child-bridged"}},
        {"audio:viz-collector", 5, 6, typeid(CAudioVizCollector), {}, {"release-child-bridged"}},
        {"audio:interface-base", 5, 2, typeid(CAudioInterfaceBase), {},
         {"release-child-bridged", "create-undo-data", "remove-undo-data", "submit-undo-data", "request-undo-history",
          "set-undo-history-pos", "listen-param", "unlisten-param", "change-param", "reset-param", "listen-registry",
          "unlisten-registry", "set-current-program", "rename-preset", "activate-factory-preset", "activate-preset",
          "request-preset", "request-bank", "set-default-preset", "activate-default-preset", "exchange-shadow-preset",
          "update-shadow-preset", "listen-viz", "unlisten-viz", "request-viz-data", "request-export-slot-names",
          "request-internal-channel-count", "request-group-count", "request-io-channel-counts", "request-sample-rate",
          "import-channel-labels"}},
        {"audio:interface-client", 6, 2, typeid(CAudioInterfaceClient), {},
         {"release-child-bridged", "update-undo-history", "update-param-info", "update-param", "update-registry",
          "registry-data", "clear-client", "start-viz", "stop-viz", "update-internal-channel-count",
          "update-group-count", "update-io-channel-counts", "update-sample-rate", "viz-data", "export-slot-names",
          "import-channel-labels"}},
        {"ui:viz-exchange", 4, 15, typeid(CVizExchange), {"fps"}, {"release-child-bridged", "on-timer"}},
        {"audio:fltgen-array", 5, 1, typeid(CAudioFilterGenArray), {}, {"release-child-bridged"}},
        {"audio:fltgen-array-item", 6, 1, typeid(CAudioFilterGenArrayItem), {}, {"release-child-bridged"}},
        {"audio:fltgen-firlp", 7, 1, typeid(CAudioFilterFIRLPGen), {}, {"release-child-bridged"}},
        {"audio:fltgen-hbf", 8, 1, typeid(CAudioFilterHBFGen), {}, {"release-child-bridged"}},
        {"audio:fltgen-magnus", 1, 2, typeid(CAudioFilterMagnusGen), {}, {"release-child-bridged"}},
        {"audio:fltgen-rbj", 2, 2, typeid(CAudioFilterRBJGen), {}, {"release-child-bridged"}},
        {"audio:fltgen-serial", 3, 2, typeid(CAudioFilterSerialGen), {}, {"release-child-bridged"}},
        {"audio:fltgen-serial-item", 4, 2, typeid(CAudioFilterSerialGenItem), {}, {"release-child-bridged"}},
        {"audio:modAbs", 7, 2, typeid(CModAbsDef), {}, {"release-child-bridged"}},
        {"audio:modBypass", 8, 2, typeid(CModBypassDef), {}, {"release-child-bridged"}},
        {"audio:modGain", 4, 3, typeid(CModGainDef), {}, {"release-child-bridged"}},
        {"audio:modLeveler", 7, 3, typeid(CModLevelerDef), {}, {"release-child-bridged"}},
        {"audio:modSub", 5, 4, typeid(CModSubDef), {}, {"release-child-bridged"}},
        {"audio:modThetaComp", 6, 4, typeid(CModThetaCompDef), {}, {"release-child-bridged"}},
        {"audio:modThetaMult", 7, 4, typeid(CModThetaMultDef), {}, {"release-child-bridged"}},
        {"audio:modDecimator", 1, 3, typeid(CModDecimatorDef), {}, {"release-child-bridged"}},
        {"audio:modInterpolator", 5, 3, typeid(CModInterpolatorDef), {}, {"release-child-bridged"}},
        {"audio:modMeter", 8, 3, typeid(CModMeterDef), {}, {"release-child-bridged"}},
        {"audio:modProcessSwitch", 3, 4, typeid(CModProcessSwitchDef), {}, {"release-child-bridged"}},
        {"audio:modResampler", 4, 4, typeid(CModResamplerDef), {}, {"release-child-bridged"}},
        {"core:attr-doubler", 6, 6, typeid(CAttrDoubler), {"value"}, {"release-child-bridged"}},
        {"core:object", 7, 6, typeid(CObject), {}, {"release-child-bridged"}},
        {"core:shared-attribute", 8, 6, typeid(CSharedAttribute), {}, {"release-child-bridged", "update"}},
        {"core:timer", 1, 7, typeid(CTimerQueued), {"fps", "interval", "is-high-precision"}, {"release-child-bridged"}},
        {"font", 2, 7, typeid(CFontObject), {}, {"release-child-bridged"}},
        {"imageset", 3, 7, typeid(CImageSetObject), {"file"}, {"release-child-bridged"}},
        {"other:param-interface-base-connector-uni", 4, 7, typeid(CParamInterfaceBaseConnectorUni), {},
         {"release-child-bridged"}},
        {"other:param-interface-client-connector-uni", 5, 7, typeid(CParamInterfaceClientConnectorUni), {"fps"},
         {"release-child-bridged", "process-base-data", "timer"}},
        {"ui:color-swatch", 3, 8, typeid(CDynListColorSwatch), {}, {"release-child-bridged"}},
        {"ui:dynamic-color", 5, 8, typeid(CDynamicColor),
         {"brightness", "contrast", "opacity", "tone", "tone2", "tone3", "hover-brightness"},
         {"release-child-bridged"}},
        {"ui:dynamic-palette", 6, 8, typeid(CDynamicPalette), {}, {"release-child-bridged"}},
        {"ui:global-settings", 3, 9, typeid(CGlobalSettings),
         {"drag-precision", "frames-per-second", "is-curve-drag-adds-points", "is-eq-auto-click",
          "is-mouse-wheel-on-lists", "mouse-wheel-precision", "radial-knob-mode", "shift-key-precision",
          "show-knob-labels", "show-preset-selector", "show-virtual-keyboard", "tablet-mode"},
         {"release-child-bridged"}},
        {"ui:interval-timer", 7, 9, typeid(CIntervalTimer), {"interval"}, {"release-child-bridged", "update-timer"}},
        {"ui:param-data", 2, 11, typeid(CObject), {}, {"release-child-bridged"}},
        {"ui:state-data", 2, 13, typeid(CObject), {}, {"release-child-bridged"}},
        {"ui:style", 5, 13, typeid(CStyle), {"ui-flat-panels", "ui-shadows", "ui-spotlight", "ui-textures"},
         {"release-child-bridged", "palette-updated"}},
        {"ui:textview", 6, 13, typeid(CTextView),
         {"alignment-h", "alignment-v", "compact-width", "compact-height", "draw-opacity", "inline-alignment-h",
          "inline-alignment-v", "inner-border", "is-disabled", "is-hidden", "is-inline-vertical", "is-new-inline-row",
          "is-visible", "max-width", "max-height", "min-ratio-x", "min-ratio-y", "min-width", "min-height", "offset-x",
          "offset-y", "opacity", "opaque-border", "outer-border", "placement", "ratio-x", "ratio-y", "scroller-width",
          "scroller-height", "spread", "width", "height", "is-click-through", "color", "debug-area", "image-set",
          "image-set-range", "is-gradient-animated",
          "font-name", "is-paragraph-hoverable", "is-paragraph-selectable", "is-text-wrapped",
          "line-height-modifier", "max-text-height", "paragraph-hover-color", "paragraph-select-color",
          "paragraph-select-text-color", "paragraph-spacing", "text-alignment", "text-alignment-v", "text-color",
          "text-color1", "text-color2", "title"},
         {"release-child-bridged", "set-state", "timer", "unset-state", "blur", "focus", "key-press", "key-release",
          "mouse-cancel", "mouse-cancel-r", "mouse-enter", "mouse-enter-top", "mouse-exit", "mouse-exit-top",
          "mouse-top-exit", "mouse-move", "mouse-press", "mouse-press-r", "mouse-release", "mouse-release-r",
          "mouse-wheel", "mouse-xbutton-press", "mouse-xbutton-release", "close-window", "drop-files",
          "dynamic-palette-updated", "gradient-timer", "minimize-window", "pre-close-window", "popup-closed",
          "popup-created", "popup-result", "popup-toggle", "request-view-area-updates", "auto-click", "copy",
          "cursor-timer", "editbox-text-changed", "editbox-timer", "paste", "text-source-update", "virtual-keyboard-press"}},
        {"ui:textview-p", 7, 13, typeid(CObject), {}, {"release-child-bridged"}},
        {"ui:min-max", 5, 10, typeid(CMinMax), {"max", "min", "scale-power"}, {"release-child-bridged"}},
        {"ui:param-bridge", 1, 11, typeid(CParamBridge), {"param"}, {"release-child-bridged", "reset"}},
        {"ui:param-group-selector", 4, 11, typeid(CParamGroupSelector), {"group-index"},
         {"release-child-bridged", "update-group-count"}},
        {"ui:state-switch", 3, 13, typeid(CStateSwitch), {}, {"release-child-bridged"}},
        {"ui:ui-event-bridge", 8, 13, typeid(CStdEventBridge), {}, {"release-child-bridged"}},
        {"ui:ui-param", 1, 14, typeid(CUIParam), {"bridge", "element", "shared-attribute-value"},
         {"group-change", "param-change", "release-child-bridged"}},
        {"ui:update-timer", 3, 14, typeid(CUpdateTimer), {"fps", "interval"}, {"release-child-bridged"}},
        {"ui:update-timer-group", 4, 14, typeid(CUpdateTimerGroup), {}, {"release-child-bridged", "system-timer-tick"}},
        {"ui:url-opener", 5, 14, typeid(CURLOpener), {}, {"open-url", "release-child-bridged"}},
        {"ui:value-list-manual", 7, 14, typeid(CValueList), {"max-capacity"}, {"release-child-bridged", "update-values"}},
        {"ui:view", 8, 14, typeid(CView),
         {"alignment-h", "alignment-v", "compact-width", "compact-height", "draw-opacity", "inline-alignment-h",
          "inline-alignment-v", "inner-border", "is-disabled", "is-hidden", "is-inline-vertical", "is-new-inline-row",
          "is-visible", "max-width", "max-height", "min-ratio-x", "min-ratio-y", "min-width", "min-height", "offset-x",
          "offset-y", "opacity", "opaque-border", "outer-border", "placement", "ratio-x", "ratio-y", "scroller-width",
          "scroller-height", "spread", "width", "height", "is-click-through", "color", "debug-area", "image-set",
          "image-set-range", "is-gradient-animated"},
         {"release-child-bridged", "set-state", "timer", "unset-state", "blur", "focus", "key-press", "key-release",
          "mouse-cancel", "mouse-cancel-r", "mouse-enter", "mouse-enter-top", "mouse-exit", "mouse-exit-top",
          "mouse-top-exit", "mouse-move", "mouse-press", "mouse-press-r", "mouse-release", "mouse-release-r",
          "mouse-wheel", "mouse-xbutton-press", "mouse-xbutton-release", "close-window", "drop-files",
          "dynamic-palette-updated", "gradient-timer", "minimize-window", "pre-close-window", "popup-closed",
          "popup-created", "popup-result", "popup-toggle", "request-view-area-updates"}},
        {"ui:view-color-slot", 1, 15, typeid(CViewColorSlot), {}, {"release-child-bridged"}},
        {"ui:view-command", 2, 15, typeid(CViewCommand), {}, {"release-child-bridged"}},
        {"ui:view-state", 3, 15, typeid(CViewState), {}, {"release-child-bridged"}},
        {"ui:window-closer", 6, 15, typeid(CWindowCloser), {},
         {"confirm-close-window", "deny-close-window", "release-child-bridged"}},
        {"ui:window-opener", 8, 15, typeid(CWindowOpener), {}, {"release-child-bridged", "update-timer"}},
        {"ui:window-renderer", 1, 16, typeid(CWindowRenderer), {"fps", "is-retina-mode", "x", "y"},
         {"activate-window", "auto-click-timer", "change-key-focus", "close-app", "close-window", "constrain-window",
          "content-ready", "deactivate-timer", "deactivate-window", "drop-files", "focus-lost", "key-press",
          "key-release", "minimize-window", "mouse-button", "mouse-exit", "mouse-move", "mouse-wheel", "mouse-xbutton",
          "move-mouse-cursor", "paint", "perform-close-window", "popup-changed", "popup-close", "popup-position-timer",
          "release-child-bridged", "render-timer", "reset-auto-click", "update-actual-pos-timer", "update-pixel-size",
          "update-window-bounds", "update-window-origin", "update-window-scale", "wrap-around-mouse-cursor"}},
        {"ui:window-shared-data", 2, 16, typeid(CWindowSharedData), {}, {"release-child-bridged"}},
        {"ui:frame-base", 2, 9, typeid(CFrame), viewAttributes(), viewEvents({"caption-changed"})},
        {"ui:shadow", 7, 12, typeid(CFrame), viewAttributes(), viewEvents({"caption-changed"})},
        {"ui:caption", 8, 7, typeid(CCaption),
         viewAttributes({"font-name", "text-alignment", "text-alignment-v", "text-color", "title"}), viewEvents()},
        {"ui:picture", 5, 11, typeid(CPicture), viewAttributes(), viewEvents()},
        {"ui:dynlist-value-list", 8, 8, typeid(CDynListValueList), {}, {"release-child-bridged", "values-changed"}},
        {"ui:dynlist-whats-new", 1, 9, typeid(CDynListWhatsNew), {}, {"release-child-bridged"}},
        {"ui:button-base", 7, 7, typeid(CButton),
         viewAttributes({"image-set-index", "is-active", "is-item-list-empty", "is-temp-pushed", "selected-item", "title",
                         "ui-style-shadow-hidden"}),
         viewEvents({"caption-changed", "item-list-updated", "popup-toggle-check-press", "popup-toggle-check-release",
                     "shared-attr-toggle"})},
        {"ui:value-list", 6, 14, typeid(CValueListAudio), {"max-capacity", "routing-label-show-all-groups", "value-count"},
         {"release-child-bridged", "update-values", "group-change"}},
        {"ui:level-meter-listener", 3, 10, typeid(CLevelMeterListener), {},
         {"release-child-bridged", "audio-channels-list-update", "group-per-channel-list-update", "update-timer"}},
        {"ui:level-meter-simple", 4, 10, typeid(CLevelMeterSimple), viewAttributes({"accept-single-band"}),
         viewEvents({"freeze", "group-change"})},
        {"ui:control-array", 4, 8, typeid(CControlArray), viewAttributes({"element", "selected-object"}),
         viewEvents({"object-title-list-update", "object-value-list-update", "set-object-value-by-string",
                     "toggle-default-value"})},
        {"ui:knob-labels", 1, 10, typeid(CKnobLabels), viewAttributes(), viewEvents({"scale-values-change"})},
        {"ui:color-fill", 1, 8, typeid(CColorFill), viewAttributes(), viewEvents()},
        {"ui:spotlight-base", 1, 13, typeid(CSpotlightBase), viewAttributes(), viewEvents()},
        {"ui:gradient-base", 4, 9, typeid(CGradientBase), viewAttributes(), viewEvents()},
        {"ui:status-line-controller", 4, 13, typeid(CStatusLineController), viewAttributes(),
         viewEvents({"caption-changed"})},
        {"ui:mouse-move-notifier", 6, 10, typeid(CMouseMoveNotifier), viewAttributes(), viewEvents()},
        {"ui:selector-fps", 4, 12, typeid(CSelectorFPS), viewAttributes({"active-button", "value"}),
         viewEvents({"button-released", "button-enter", "button-exit", "button-cancelled-r", "button-pressed-r",
                     "button-released-r", "button-xbutton", "rebuild-buttons"})},
        {"ui:selector-shared-attr", 6, 12, typeid(CSelectorSharedAttr), viewAttributes({"active-button", "value"}),
         viewEvents({"button-released", "button-enter", "button-exit", "button-cancelled-r", "button-pressed-r",
                     "button-released-r", "button-xbutton", "rebuild-buttons"})},
        {"ui:scroller-bar", 3, 12, typeid(CScrollerBar),
         {"alignment-h", "alignment-v", "compact-width", "compact-height", "draw-opacity", "inline-alignment-h",
          "inline-alignment-v", "inner-border", "is-disabled", "is-hidden", "is-inline-vertical", "is-new-inline-row",
          "is-visible", "max-width", "max-height", "min-ratio-x", "min-ratio-y", "min-width", "min-height", "offset-x",
          "offset-y", "opacity", "opaque-border", "outer-border", "placement", "ratio-x", "ratio-y", "scroller-width",
          "scroller-height", "spread", "width", "height", "is-click-through", "color", "debug-area", "image-set",
          "image-set-range", "is-gradient-animated", "scroll-step-size"},
         {"release-child-bridged", "set-state", "timer", "unset-state", "blur", "focus", "key-press", "key-release",
          "mouse-cancel", "mouse-cancel-r", "mouse-enter", "mouse-enter-top", "mouse-exit", "mouse-exit-top",
          "mouse-top-exit", "mouse-move", "mouse-press", "mouse-press-r", "mouse-release", "mouse-release-r",
          "mouse-wheel", "mouse-xbutton-press", "mouse-xbutton-release", "close-window", "drop-files",
          "dynamic-palette-updated", "gradient-timer", "minimize-window", "pre-close-window", "popup-closed",
          "popup-created", "popup-result", "popup-toggle", "request-view-area-updates", "change-ratio-by",
          "scroll-start", "scroll-stop", "scroll-timer", "scrolled-view-changed", "switch-snapshot",
          "update-scroller"}},
        {"ui:readout", 1, 12, typeid(CReadOut),
         {"alignment-h", "alignment-v", "compact-width", "compact-height", "draw-opacity", "inline-alignment-h",
          "inline-alignment-v", "inner-border", "is-disabled", "is-hidden", "is-inline-vertical", "is-new-inline-row",
          "is-visible", "max-width", "max-height", "min-ratio-x", "min-ratio-y", "min-width", "min-height", "offset-x",
          "offset-y", "opacity", "opaque-border", "outer-border", "placement", "ratio-x", "ratio-y", "scroller-width",
          "scroller-height", "spread", "width", "height", "is-click-through", "color", "debug-area", "image-set",
          "image-set-range", "is-gradient-animated",
          "font-name", "is-paragraph-hoverable", "is-paragraph-selectable", "is-text-wrapped",
          "line-height-modifier", "max-text-height", "paragraph-hover-color", "paragraph-select-color",
          "paragraph-select-text-color", "paragraph-spacing", "text-alignment", "text-alignment-v", "text-color",
          "text-color1", "text-color2", "title", "element"},
         {"release-child-bridged", "set-state", "timer", "unset-state", "blur", "focus", "key-press", "key-release",
          "mouse-cancel", "mouse-cancel-r", "mouse-enter", "mouse-enter-top", "mouse-exit", "mouse-exit-top",
          "mouse-top-exit", "mouse-move", "mouse-press", "mouse-press-r", "mouse-release", "mouse-release-r",
          "mouse-wheel", "mouse-xbutton-press", "mouse-xbutton-release", "close-window", "drop-files",
          "dynamic-palette-updated", "gradient-timer", "minimize-window", "pre-close-window", "popup-closed",
          "popup-created", "popup-result", "popup-toggle", "request-view-area-updates", "auto-click", "copy",
          "cursor-timer", "editbox-text-changed", "editbox-timer", "paste", "text-source-update", "virtual-keyboard-press"}},
        {"ui:readout-alt", 2, 12, typeid(CReadOutAlt),
         {"alignment-h", "alignment-v", "compact-width", "compact-height", "draw-opacity", "inline-alignment-h",
          "inline-alignment-v", "inner-border", "is-disabled", "is-hidden", "is-inline-vertical", "is-new-inline-row",
          "is-visible", "max-width", "max-height", "min-ratio-x", "min-ratio-y", "min-width", "min-height", "offset-x",
          "offset-y", "opacity", "opaque-border", "outer-border", "placement", "ratio-x", "ratio-y", "scroller-width",
          "scroller-height", "spread", "width", "height", "is-click-through", "color", "debug-area", "image-set",
          "image-set-range", "is-gradient-animated", "element", "font-name", "text-alignment",
          "text-alignment-v", "text-color", "title"},
         {"release-child-bridged", "set-state", "timer", "unset-state", "blur", "focus", "key-press", "key-release",
          "mouse-cancel", "mouse-cancel-r", "mouse-enter", "mouse-enter-top", "mouse-exit", "mouse-exit-top",
          "mouse-top-exit", "mouse-move", "mouse-press", "mouse-press-r", "mouse-release", "mouse-release-r",
          "mouse-wheel", "mouse-xbutton-press", "mouse-xbutton-release", "close-window", "drop-files",
          "dynamic-palette-updated", "gradient-timer", "minimize-window", "pre-close-window", "popup-closed",
          "popup-created", "popup-result", "popup-toggle", "request-view-area-updates", "copy", "cursor-timer",
          "paste", "virtual-keyboard-press"}},
        {"ui:history", 5, 9, typeid(CHistory), viewAttributes(),
         viewEvents({"history-change", "redo-clicked", "undo-clicked"})},
        {"ui:button-ab", 6, 7, typeid(CButtonAB),
         viewAttributes({"image-set-index", "is-active", "is-item-list-empty", "is-temp-pushed", "selected-item", "title",
                         "ui-style-shadow-hidden"}),
         viewEvents({"caption-changed", "item-list-updated", "popup-toggle-check-press", "popup-toggle-check-release",
                     "shared-attr-toggle", "copy-button-ready"})},
        {"ui:plugin-control", 6, 11, typeid(CPluginControl), {},
         {"release-child-bridged", "on-ab", "on-copy", "on-reset", "default-preset-update"}},
        {"ui:dynlist-presets", 7, 8, typeid(CDynListPresets), {},
         {"release-child-bridged", "activate-preset", "shared-banks-update", "hold-rows", "release-rows"}},
        {"ui:instance-preset-selector", 6, 9, typeid(CInstancePresetSelector), viewAttributes(),
         viewEvents({"next-preset", "prev-preset", "text-changed"})},
        {"ui:quick-preset-selector", 8, 11, typeid(CQuickPresetSelector),
         viewAttributes({"image-set-index", "is-active", "is-item-list-empty", "is-temp-pushed", "selected-item", "title",
                         "ui-style-shadow-hidden", "forced-title", "forced-title-filter"}),
         viewEvents({"caption-changed", "item-list-updated", "popup-toggle-check-press", "popup-toggle-check-release",
                     "shared-attr-toggle", "load-preset", "perform-load-preset", "perform-save-preset", "save-preset",
                     "shared-banks-update"})},
        // The value controls.
        {"ui:ui-param-controller", 2, 14, typeid(CUIParamController), viewAttributes({"update-fps"}),
         viewEvents({"advance-scale", "advance-shift", "finish-scale", "finish-shift", "scale", "start-scale",
                     "start-shift", "update-timer"})},
        {"ui:param-group-controller", 3, 11, typeid(CParamGroupController), {},
         {"release-child-bridged", "copy-group-from", "group-change", "reset-group"}},
        {"ui:knob", 8, 9, typeid(CKnob), viewAttributes({"element"}),
         viewEvents({"adjust-value", "knob-label-values-change", "readout-enter", "readout-exit", "window-render"})},
        {"ui:simple-slider", 8, 12, typeid(CSimpleSlider), viewAttributes({"ui-style-shadow-hidden"}), viewEvents()},
        {"ui:multichange-display", 7, 10, typeid(CMultiChangeDisplay), viewAttributes({"element"}),
         viewEvents({"caption-changed"})},
        {"ui:multichange-display-item", 8, 10, typeid(CView), viewAttributes(), viewEvents()},
        // The scale selector, the draggable and error windows, the colour picker.
        {"ui:selector-scale", 5, 12, typeid(CSelectorScale), viewAttributes({"scale", "scale2", "scale-usesr"}),
         viewEvents({"select-scale"})},
        {"ui:window-drag", 7, 15, typeid(CWinDrag), viewAttributes(), viewEvents({"caption-changed"})},
        {"ui:win-error-message", 5, 15, typeid(CWinErrorMessage), viewAttributes(),
         viewEvents({"caption-changed", "copy-to-clipboard"})},
        {"ui:color-picker", 2, 8, typeid(CColorPicker), viewAttributes(),
         viewEvents({"brightness-update", "color-readout-changed", "color-index-update", "contrast-update",
                     "enabled-update", "opacity-update", "palette-updated-from-param", "update-timer"})},
        // The preset manager window.
        {"ui:preset-manager", 7, 11, typeid(CPresetManager), viewAttributes(),
         viewEvents({"caption-changed", "bank-add", "bank-can-rename", "bank-delete", "bank-load", "bank-rename",
                     "bank-save", "bank-sort", "perform-bank-load", "perform-bank-save", "perform-preset-load",
                     "perform-preset-save", "preset-activate", "preset-add", "preset-can-rename", "preset-delete",
                     "preset-load", "preset-rename", "preset-replace", "preset-save", "preset-set-default",
                     "preset-update", "shared-banks-update"})},
    });
    return rows;
}

// Finds the expectation for a tag by a linear scan, comparing characters and returning the first
// match. A null result means the tag is not listed, and the caller must test for it before use.
// The pointer goes into the static list, so it may be kept.
const FilledRow* expectedRow(const std::string& tag)
{
    // The loop variable has to be a reference: with a copy, the address returned below would point
    // to an object that is gone once the loop step ends.
    for (const FilledRow& r : filledRows())
        if (tag == r.tag)
            return &r;
    return nullptr;
}

// Shorthand for the one table set that the tests read. The reference is const, so no test can
// change the tables for the next one.
const CCreatorTables::Set& tables()
{
    return CCreatorTables::get();
}

// Pins the layout before any question of which rows are filled: the counts per table, the first
// tag of each table and a strictly rising tag list. A tag added, removed or renamed can shift the
// table and row of the tags sorted after it, so the numbers here and in the expectations then have
// to be worked out again.
TEST(CreatorTables, EveryTagIsDealtInByteOrder)
{
    // The first tag of each table, as start-up names them.
    const char* const firstTags[] = {"audio:audio-env", "audio:cctable", "audio:cvt-bw",      "audio:cvt-enum",
                                     "audio:cvt-freq",  "audio:cvt-gain", "audio:cvt-percent", "audio:cvt-real"};
    // The array above has one entry per table and is indexed by the table loop. With a larger
    // table count the loop would read past its end, so a change of the constant stops the build
    // here.
    static_assert(CCreatorTables::kTableCount == 8);
    // Sums the table sizes, to show that together the tables hold the full number of tags.
    size_t dealt = 0;
    // Here t counts from 0, so t = 0 is the table that the expectations call 1.
    for (size_t t = 0; t < CCreatorTables::kTableCount; ++t) {
        // Row 0 of the tables takes the first eight sorted tags, one each, which is why these
        // eight are also the start of the sorted list.
        EXPECT_STREQ(tables().getDealtTag(t, 0).row.tag, firstTags[t]);
        // 130 tags over eight tables is 16 full rounds with 2 left over, and the two extra tags go
        // to the first two tables. They are "ui:window-renderer" and "ui:window-shared-data", both
        // at row 16.
        EXPECT_EQ(tables().getDealtCount(t), t < 2 ? 17u : 16u);
        dealt += tables().getDealtCount(t);
    }
    // Two tables of 17 and six of 16 give 34 + 96 = 130.
    EXPECT_EQ(dealt, 130u);
    // Neighbours the byte order decides, and the ends of the list.
    EXPECT_STREQ(tables().getTag(0).row.tag, "audio:audio-env");
    // Index 129 is the last of the 130. By the dealing rule it is 16 * 8 + 1, which agrees with
    // table 2, row 16 in the expectation for this tag.
    EXPECT_STREQ(tables().getTag(129).row.tag, "ui:window-shared-data");
    // Starts at 1 so that i - 1 stays in range for the unsigned index. The strict comparison rules
    // out duplicates as well as wrong order, and comparing neighbours is enough because the order
    // is transitive. std::string compares chars as unsigned bytes, so capitals come before small
    // letters. The assertion ends the test at the first bad pair, and prints its index.
    for (size_t i = 1; i < CCreatorTables::kTagCount; ++i)
        ASSERT_LT(std::string(tables().getTag(i - 1).row.tag), std::string(tables().getTag(i).row.tag)) << i;
    // Looks a tag up by content in the sorted list. It returns a signed int so that -1 can stand
    // for a tag that is not there.
    auto indexOf = [](const char* tag) {
        for (size_t i = 0; i < CCreatorTables::kTagCount; ++i)
            if (std::string(tables().getTag(i).row.tag) == tag)
                return int(i);
        // With -1 for an absent tag, the adjacency check below cannot pass when both tags are
        // absent, since -1 + 1 is 0 and not -1.
        return -1;
    };
    // A tag that is a prefix of another sorts first, and nothing comes between these two. The
    // expectations agree: table 8, row 4 is index 39, and table 1, row 5 is index 40, so the pair
    // also crosses from the last table back to the first.
    EXPECT_EQ(indexOf("audio:param") + 1, indexOf("audio:param-alloc"));
    // Decided by the first differing byte after "audio:", where 'm' comes before 'p'. The capitals
    // later in the first tag play no part.
    EXPECT_LT(indexOf("audio:modThetaMult"), indexOf("audio:param"));
    // Tags without a colon take their place by the same byte order and get no group of their own:
    // "font" is at index 57, right after "core:timer" at 56.
    EXPECT_LT(indexOf("core:timer"), indexOf("font"));
    // The other tag without a colon, at index 58, just before this one at 59.
    EXPECT_LT(indexOf("imageset"), indexOf("other:param-interface-base-connector-uni"));
}

// Every filled row sits in its table at its dealt position, and the registered tables hold
// exactly the filled rows in dealt order. Prints which rows are still to come.
TEST(CreatorTables, FilledRowsAreInTheirTablesAndPositions)
{
    // Adds up the filled rows of all tables for the comparison with the number of expectations at
    // the end.
    size_t filledTotal = 0;
    for (size_t t = 0; t < CCreatorTables::kTableCount; ++t) {
        // Holds the filled rows of one table in dealt order. It is rebuilt for each table and is
        // the model that the registered array is compared with further down.
        std::vector<const CCreatorTableRow*> filled;
        // Used only for the progress print. An unfilled row is not a failure in this test.
        std::string unfilled;
        for (size_t r = 0; r < tables().getDealtCount(t); ++r) {
            // Fetched by dealt position, so r also counts the rows that are not filled. This is
            // the numbering the expectations use.
            const CCreatorTag& entry = tables().getDealtTag(t, r);
            const CCreatorTableRow& row = entry.row;
            // An unfilled row has only its tag read, for the printed list. It skips the checks on
            // its functions and does not go into the model, just as it must be absent from the
            // registered array.
            if (!entry.filled) {
                // The separator goes in only when something is already in the string, so the list
                // has no leading comma.
                unfilled += unfilled.empty() ? "" : ", ";
                unfilled += row.tag;
                continue;
            }
            // The address is kept after this step of the loop, so it relies on getDealtTag giving
            // a reference to the stored tag and not a temporary. The row is added before its
            // expectation is looked up, so an unlisted row still takes part in the comparison with
            // the registered array.
            filled.push_back(&row);
            // A row with a null create function would look like the end mark of the registered
            // array, so a row flagged as filled must have one.
            EXPECT_NE(row.create, nullptr) << row.tag;
            EXPECT_NE(row.declareAttributes, nullptr) << row.tag;
            // The lookup goes by tag alone, so a row that sits in the wrong place is still found
            // and then fails on its table or row number, which tells more than a missing
            // expectation would.
            const FilledRow* expected = expectedRow(row.tag);
            if (expected == nullptr) {
                // A non-fatal failure, so one run reports each unlisted tag and prints the table
                // and row numbers to put in its new expectation.
                ADD_FAILURE() << "\"" << row.tag << "\" is filled but has no expectation here (table " << t + 1
                              << ", row " << r << ")";
                // Leaves this row before the null pointer is used below; the other rows are still
                // checked.
                continue;
            }
            // The expectation counts tables from 1 and the loop from 0. For "audio:cctable" the
            // loop has t = 1 and the expectation says 2.
            EXPECT_EQ(expected->table, t + 1) << row.tag;
            // Both sides count rows from 0, so no shift is needed here.
            EXPECT_EQ(expected->row, r) << row.tag;
        }
        // Printed on passing runs too, so the test output doubles as a progress list.
        std::printf("table %zu: %zu of %zu rows filled; unfilled: %s\n", t + 1, filled.size(),
                    tables().getDealtCount(t), unfilled.empty() ? "none" : unfilled.c_str());

        // The array that registration reads, which has no length of its own and ends with an empty
        // row. It is closed up: if dealt rows 0 and 2 were filled and row 1 was not, registered[1]
        // would have to be dealt row 2.
        const CCreatorTableRow* registered = tables().getTable(t);
        // Compares by position among the filled rows, so both a missing row and a swapped pair
        // show up. Tags are compared by content and the two functions by address, which also
        // catches a row with the right tag and another class's functions.
        for (size_t i = 0; i < filled.size(); ++i) {
            EXPECT_STREQ(registered[i].tag, filled[i]->tag) << "table " << t + 1 << " position " << i;
            EXPECT_EQ(registered[i].create, filled[i]->create);
            EXPECT_EQ(registered[i].declareAttributes, filled[i]->declareAttributes);
        }
        // The end mark stands directly after the last filled row, with an empty tag and two null
        // functions. For a table with no filled row it is at index 0. An extra row in the
        // registered array would be found here in its place.
        EXPECT_STREQ(registered[filled.size()].tag, "");
        EXPECT_EQ(registered[filled.size()].create, nullptr);
        EXPECT_EQ(registered[filled.size()].declareAttributes, nullptr);
        // Counts rows flagged as filled, whether or not an expectation was found for them.
        filledTotal += filled.size();
    }
    std::printf("%zu of %zu tags filled\n", filledTotal, CCreatorTables::kTagCount);
    // The loop above goes from tables to expectations; this total covers the other direction. Tags
    // are unique, so if each filled row has its expectation and the totals agree, no expectation
    // is left without a filled row. For instance, a line listed here before its class is filled in
    // makes the right side one larger.
    EXPECT_EQ(filledTotal, filledRows().size()) << "an expected row is not filled";
}

// Registration as start-up does it: every table in order, one creator and one descriptor per
// filled tag, no duplicate; each tag makes its class, which answers exactly its names.
TEST(CreatorTables, RegisteredTagsMakeTheirClassesWithTheirSchemas)
{
    // Done before the descriptor count is read, so whatever this call adds is not counted as
    // coming from the tables.
    CObject::declareAttributes(&CClassDescriptor::getDefault());
    // The registry is static and may already hold descriptors, so the test measures the increase
    // and not the total. The test itself removes nothing from the registry, so this must be the
    // first registration of these tables in the process; a repeated one is refused, as the last
    // block shows.
    const int32_t descriptorsBefore = CCreatorRegistry::getDescriptorCount();
    // An empty message stands for success. Each table is checked on its own, and a failure prints
    // the table's number counted from 1.
    for (size_t t = 0; t < CCreatorTables::kTableCount; ++t)
        EXPECT_EQ(test::takeErrorMessage(CCreatorRegistry::registerTable(tables().getTable(t))), "") << t + 1;
    // One new descriptor per filled tag, even when tags share a class. The cast keeps both sides
    // signed, like the difference on the left.
    EXPECT_EQ(CCreatorRegistry::getDescriptorCount() - descriptorsBefore, int32_t(filledRows().size()));

    // Children are created through a parent, so the test needs a root object with a context, and
    // initRoot runs before the first addChild. The root is made directly with new and not through
    // a tag, so it does not depend on the entries being tested. Later it is ended with destroy(),
    // not delete.
    auto* root = new CObject;
    root->initRoot(new CObjectContext);
    // Collects the descriptor addresses seen so far, to find two tags that share one.
    std::set<const CClassDescriptor*> descriptors;
    for (const FilledRow& expected : filledRows()) {
        // Adds the tag to the report of any failure in this pass, so the checks below do not have
        // to print it themselves.
        SCOPED_TRACE(expected.tag);
        // Looked up by tag, as registered above. The assertion that follows is fatal because the
        // entry is dereferenced right after it.
        const CCreatorEntry* entry = CCreatorRegistry::find(expected.tag);
        ASSERT_NE(entry, nullptr);
        // insert reports false when the address is already in the set. This matters for tags of
        // one class: "ui:frame-base" and "ui:shadow" both make a CFrame and expect the same names,
        // so a shared descriptor would pass the name checks and show up only here.
        EXPECT_TRUE(descriptors.insert(entry->descriptor).second) << "each row has a descriptor of its own";

        // The keys are converted to std::string and gathered in a set, so the comparison does not
        // depend on the order in which the descriptor's container yields them.
        Names attributes;
        for (auto& node : entry->descriptor->attrHandlers)
            attributes.insert(test::utf8(node.key));
        Names events;
        for (auto& node : entry->descriptor->events)
            events.insert(test::utf8(node.key));
        // Exact equality fails in both directions: for a name the class does not declare and for
        // one it declares that is not listed. The failure output shows both sets.
        EXPECT_EQ(attributes, expected.attributes);
        EXPECT_EQ(events, expected.events);
        // The set comparison above looks at names only. This lookup goes through findEvent and
        // also checks how the event was declared, namely that its entry is marked as taking
        // parameters.
        const CEventEntry* release = entry->descriptor->findEvent("release-child-bridged");
        ASSERT_NE(release, nullptr);
        EXPECT_EQ(release->takesParams, 1);

        // addChild hands the new object back through this pointer. It starts as null, so the check
        // after the call shows that an object was really delivered and not merely that no error
        // was reported.
        CObject* child = nullptr;
        // Goes by the tag, so this is where the registered create function is put to use. The same
        // child name serves in each pass, as the child is destroyed before the next one is added.
        // A failure is fatal, because the lines below use the object.
        ASSERT_EQ(test::takeErrorMessage(root->addChild(child, expected.tag, "child", false)), "");
        ASSERT_NE(child, nullptr);
        // typeid on a dereferenced pointer to a polymorphic object gives its dynamic type, so the
        // match is exact and a derived class would fail. The pointer must not be null here, since
        // typeid would then throw. The name printed on failure is spelled in the compiler's own
        // way.
        EXPECT_TRUE(typeid(*child) == expected.type) << typeid(*child).name();
        // Compares addresses, not contents: the object has to use the tables of the descriptor
        // registered for its own tag. A "ui:shadow" object that pointed to the descriptor of
        // "ui:frame-base" would have equal names and still fail.
        EXPECT_EQ(child->events, &entry->descriptor->events);
        EXPECT_EQ(child->attrHandlers, &entry->descriptor->attrHandlers);
        // Ends each child while the root is still alive, so objects do not pile up over the
        // passes.
        child->destroy();
    }
    // Comes after the loop because each addChild needs the root. The registrations stay in place,
    // and the block below relies on that.
    root->destroy();

    // A second registration of the same table is refused by the registry.
    for (size_t t = 0; t < CCreatorTables::kTableCount; ++t) {
        // A table with no filled row has its end mark at index 0 and so holds nothing that could
        // be registered twice. The loop moves on to the first table with a real row.
        if (tables().getTable(t)[0].create == nullptr)
            continue;
        // The message must name the first row's tag, which shows that the refusal comes at the
        // first duplicate found. For the first table, whose first expected tag is
        // "audio:audio-env", the text is: Creator for 'audio:audio-env' has already been
        // registered.
        EXPECT_EQ(test::takeErrorMessage(CCreatorRegistry::registerTable(tables().getTable(t))),
                  std::string("Creator for '") + tables().getTable(t)[0].tag + "' has already been registered.");
        // One refused table is enough to show the rule, so the loop stops after the first table
        // that has rows.
        break;
    }
}

} // namespace
} // namespace zel
