/*
 * Maps the type tags used in documents to the functions that build and describe the matching
 * objects. Each row pairs a tag with a create function and a function that declares attributes,
 * and the compiler checks the list for size, byte order, missing functions and known tag families
 * before a lookup set is built from it. Callers reach that set through one accessor, which hands
 * out the same constant object on each call. The checks and the set all read the same list, so
 * adding a class means placing a row correctly and keeping the declared tag count in step.
 */
#include "product/CCreatorTables.h"

#include <iterator>
#include <string_view>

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
#include "Audio/Processes/CModLatencyUniformerDef.h"
#include "Audio/Processes/CModLevelerDef.h"
#include "Audio/Processes/CModMeterDef.h"
#include "Audio/Processes/CModNodeDef.h"
#include "Audio/Processes/CModOutputDef.h"
#include "Audio/Processes/CModProcessSwitchDef.h"
#include "Audio/Processes/CModResamplerDef.h"
#include "Audio/Processes/CModSubDef.h"
#include "Audio/Processes/CModThetaCompDef.h"
#include "Audio/Processes/CModThetaMultDef.h"
#include "Core/CAttrDoubler.h"
#include "Core/CObject.h"
#include "Core/CSharedAttribute.h"
#include "Core/CTimerQueued.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynListValueList.h"
#include "UI/CDynListWhatsNew.h"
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
#include "UI/Controls/CButton.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CPicture.h"
#include "UI/CDynListColorSwatch.h"
#include "UI/CValueListAudio.h"
#include "UI/CLevelMeterListener.h"
#include "UI/Controls/CLevelMeterSimple.h"
#include "UI/CControlArray.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/Controls/CStatusLineController.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CHistory.h"
#include "UI/CPluginControl.h"
#include "UI/CDynListPresets.h"
#include "UI/Controls/CInstancePresetSelector.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CUIParamController.h"
#include "Other/CParamInterfaceBaseConnectorUni.h"
#include "Other/CParamInterfaceClientConnectorUni.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/CPresetManager.h"

namespace zel {

namespace {

// Every tag, sorted by byte value ("audio:param" before "audio:param-alloc", capitals before
// small letters). A class arrives by filling its row with its create function and its
// declareAttributes function; rows of classes not built yet hold the tag alone.
constexpr CCreatorTag creatorTagList[] = {
    {"audio:audio-env", &createObjectOf<CAudioEnv>, &CObject::declareAttributes},
    {"audio:cctable", &createObjectOf<CAudioCCTable>, &CObject::declareAttributes},
    {"audio:cvt-bw", &createObjectOf<CAudioParamConverterBW>, &CObject::declareAttributes},
    {"audio:cvt-enum", &createObjectOf<CAudioParamConverterEnum>, &CAudioParamConverterEnum::declareAttributes},
    {"audio:cvt-freq", &createObjectOf<CAudioParamConverterFreq>, &CObject::declareAttributes},
    {"audio:cvt-gain", &createObjectOf<CAudioParamConverterGain>, &CObject::declareAttributes},
    {"audio:cvt-percent", &createObjectOf<CAudioParamConverterPercent>, &CObject::declareAttributes},
    {"audio:cvt-real", &createObjectOf<CAudioParamConverterReal>, &CObject::declareAttributes},
    {"audio:cvt-text", &createObjectOf<CAudioParamConverterText>, &CObject::declareAttributes},
    {"audio:cvt-time", &createObjectOf<CAudioParamConverterTime>, &CObject::declareAttributes},
    {"audio:ext-param", &createObjectOf<CAudioExtParam>, &CObject::declareAttributes},
    {"audio:ext-param-list", &createObjectOf<CAudioExtParamList>, &CObject::declareAttributes},
    {"audio:fltgen-array", &createObjectOf<CAudioFilterGenArray>, &CObject::declareAttributes},
    {"audio:fltgen-array-item", &createObjectOf<CAudioFilterGenArrayItem>, &CObject::declareAttributes},
    {"audio:fltgen-firlp", &createObjectOf<CAudioFilterFIRLPGen>, &CObject::declareAttributes},
    {"audio:fltgen-hbf", &createObjectOf<CAudioFilterHBFGen>, &CObject::declareAttributes},
    {"audio:fltgen-magnus", &createObjectOf<CAudioFilterMagnusGen>, &CObject::declareAttributes},
    {"audio:fltgen-rbj", &createObjectOf<CAudioFilterRBJGen>, &CObject::declareAttributes},
    {"audio:fltgen-serial", &createObjectOf<CAudioFilterSerialGen>, &CObject::declareAttributes},
    {"audio:fltgen-serial-item", &createObjectOf<CAudioFilterSerialGenItem>, &CObject::declareAttributes},
    {"audio:interface-base", &createObjectOf<CAudioInterfaceBase>, &CAudioInterfaceBase::declareAttributes},
    {"audio:interface-client", &createObjectOf<CAudioInterfaceClient>, &CAudioInterfaceClient::declareAttributes},
    {"audio:modAbs", &createObjectOf<CModAbsDef>, &CObject::declareAttributes},
    {"audio:modBypass", &createObjectOf<CModBypassDef>, &CObject::declareAttributes},
    {"audio:modDecimator", &createObjectOf<CModDecimatorDef>, &CObject::declareAttributes},
    {"audio:modFilterFIR", &createObjectOf<CModFilterFIRDef>, &CObject::declareAttributes},
    {"audio:modFilterIIR", &createObjectOf<CModFilterIIRDef>, &CObject::declareAttributes},
    {"audio:modGain", &createObjectOf<CModGainDef>, &CObject::declareAttributes},
    {"audio:modInterpolator", &createObjectOf<CModInterpolatorDef>, &CObject::declareAttributes},
    {"audio:modLatencyUniformer", &createObjectOf<CModLatencyUniformerDef>, &CObject::declareAttributes},
    {"audio:modLeveler", &createObjectOf<CModLevelerDef>, &CObject::declareAttributes},
    {"audio:modMeter", &createObjectOf<CModMeterDef>, &CObject::declareAttributes},
    {"audio:modNode", &createObjectOf<CModNodeDef>, &CObject::declareAttributes},
    {"audio:modOutput", &createObjectOf<CModOutputDef>, &CObject::declareAttributes},
    {"audio:modProcessSwitch", &createObjectOf<CModProcessSwitchDef>, &CObject::declareAttributes},
    {"audio:modResampler", &createObjectOf<CModResamplerDef>, &CObject::declareAttributes},
    {"audio:modSub", &createObjectOf<CModSubDef>, &CObject::declareAttributes},
    {"audio:modThetaComp", &createObjectOf<CModThetaCompDef>, &CObject::declareAttributes},
    {"audio:modThetaMult", &createObjectOf<CModThetaMultDef>, &CObject::declareAttributes},
    {"audio:param", &createObjectOf<CAudioParamDef>, &CObject::declareAttributes},
    {"audio:param-alloc", &createObjectOf<CAudioParamAllocDef>, &CObject::declareAttributes},
    {"audio:param-collector", &createObjectOf<CAudioParamCollector>, &CObject::declareAttributes},
    {"audio:param-filter-bypass-group-solo", &createObjectOf<CAudioParamFilterBypassGroupSoloDef>, &CObject::declareAttributes},
    {"audio:param-filter-bypass-os", &createObjectOf<CAudioParamFilterBypassOSDef>, &CObject::declareAttributes},
    {"audio:param-filter-mb", &createObjectOf<CAudioParamFilterMBDef>, &CObject::declareAttributes},
    {"audio:param-filter-remap-str", &createObjectOf<CAudioParamFilterRemapStrDef>, &CObject::declareAttributes},
    {"audio:param-registry", &createObjectOf<CAudioParamRegistry>, &CObject::declareAttributes},
    {"audio:param-remap", &createObjectOf<CAudioParamRemapDef>, &CObject::declareAttributes},
    {"audio:param-shared-storage", &createObjectOf<CAudioParamSharedStorage>, &CObject::declareAttributes},
    {"audio:process-bypass-state", &createObjectOf<CAudioProcessBypassStateDef>, &CObject::declareAttributes},
    {"audio:process-def", &createObjectOf<CAudioProcessDef>, &CObject::declareAttributes},
    {"audio:process-link", &createObjectOf<CAudioProcessLinkDef>, &CObject::declareAttributes},
    {"audio:viz-collector", &createObjectOf<CAudioVizCollector>, &CObject::declareAttributes},
    {"core:attr-doubler", &createObjectOf<CAttrDoubler>, &CAttrDoubler::declareAttributes},
    {"core:object", &createObjectOf<CObject>, &CObject::declareAttributes},
    {"core:shared-attribute", &createObjectOf<CSharedAttribute>, &CSharedAttribute::declareAttributes},
    {"core:timer", &createObjectOf<CTimerQueued>, &CTimerQueued::declareAttributes},
    {"font", &createObjectOf<CFontObject>, &CObject::declareAttributes},
    {"imageset", &createObjectOf<CImageSetObject>, &CImageSetObject::declareAttributes},
    {"other:param-interface-base-connector-uni", &createObjectOf<CParamInterfaceBaseConnectorUni>, &CObject::declareAttributes},
    {"other:param-interface-client-connector-uni", &createObjectOf<CParamInterfaceClientConnectorUni>,
     &CParamInterfaceClientConnectorUni::declareAttributes},
    {"ui:button-ab", &createObjectOf<CButtonAB>, &CButtonAB::declareAttributes},
    {"ui:button-base", &createObjectOf<CButton>, &CButton::declareAttributes},
    {"ui:caption", &createObjectOf<CCaption>, &CCaption::declareAttributes},
    {"ui:color-fill", &createObjectOf<CColorFill>, &CView::declareAttributes},
    {"ui:color-picker", &createObjectOf<CColorPicker>, &CColorPicker::declareAttributes},
    {"ui:color-swatch", &createObjectOf<CDynListColorSwatch>, &CObject::declareAttributes},
    {"ui:control-array", &createObjectOf<CControlArray>, &CControlArray::declareAttributes},
    {"ui:dynamic-color", &createObjectOf<CDynamicColor>, &CDynamicColor::declareAttributes},
    {"ui:dynamic-palette", &createObjectOf<CDynamicPalette>, &CDynamicPalette::declareAttributes},
    {"ui:dynlist-presets", &createObjectOf<CDynListPresets>, &CDynListPresets::declareAttributes},
    {"ui:dynlist-value-list", &createObjectOf<CDynListValueList>, &CDynListValueList::declareAttributes},
    {"ui:dynlist-whats-new", &createObjectOf<CDynListWhatsNew>, &CObject::declareAttributes},
    {"ui:frame-base", &createObjectOf<CFrame>, &CFrame::declareAttributes},
    {"ui:global-settings", &createObjectOf<CGlobalSettings>, &CGlobalSettings::declareAttributes},
    {"ui:gradient-base", &createObjectOf<CGradientBase>, &CView::declareAttributes},
    {"ui:history", &createObjectOf<CHistory>, &CHistory::declareAttributes},
    {"ui:instance-preset-selector", &createObjectOf<CInstancePresetSelector>, &CInstancePresetSelector::declareAttributes},
    {"ui:interval-timer", &createObjectOf<CIntervalTimer>, &CIntervalTimer::declareAttributes},
    {"ui:knob", &createObjectOf<CKnob>, &CKnob::declareAttributes},
    {"ui:knob-labels", &createObjectOf<CKnobLabels>, &CKnobLabels::declareAttributes},
    {"ui:last-check-date", &createObjectOf<CLastCheckDate>, &CLastCheckDate::declareAttributes},
    {"ui:level-meter-listener", &createObjectOf<CLevelMeterListener>, &CLevelMeterListener::declareAttributes},
    {"ui:level-meter-simple", &createObjectOf<CLevelMeterSimple>, &CLevelMeterSimple::declareAttributes},
    {"ui:min-max", &createObjectOf<CMinMax>, &CMinMax::declareAttributes},
    {"ui:mouse-move-notifier", &createObjectOf<CMouseMoveNotifier>, &CView::declareAttributes},
    {"ui:multichange-display", &createObjectOf<CMultiChangeDisplay>, &CMultiChangeDisplay::declareAttributes},
    {"ui:multichange-display-item", &createObjectOf<CView>, &CView::declareAttributes},
    {"ui:param-bridge", &createObjectOf<CParamBridge>, &CParamBridge::declareAttributes},
    {"ui:param-data", &createObjectOf<CObject>, &CObject::declareAttributes},
    {"ui:param-group-controller", &createObjectOf<CParamGroupController>, &CParamGroupController::declareAttributes},
    {"ui:param-group-selector", &createObjectOf<CParamGroupSelector>, &CParamGroupSelector::declareAttributes},
    {"ui:picture", &createObjectOf<CPicture>, &CView::declareAttributes},
    {"ui:plugin-control", &createObjectOf<CPluginControl>, &CPluginControl::declareAttributes},
    {"ui:preset-manager", &createObjectOf<CPresetManager>, &CPresetManager::declareAttributes},
    {"ui:quick-preset-selector", &createObjectOf<CQuickPresetSelector>, &CQuickPresetSelector::declareAttributes},
    {"ui:readout", &createObjectOf<CReadOut>, &CReadOut::declareAttributes},
    {"ui:readout-alt", &createObjectOf<CReadOutAlt>, &CReadOutAlt::declareAttributes},
    {"ui:scroller-bar", &createObjectOf<CScrollerBar>, &CScrollerBar::declareAttributes},
    {"ui:selector-fps", &createObjectOf<CSelectorFPS>, &CSelectorFPS::declareAttributes},
    {"ui:selector-scale", &createObjectOf<CSelectorScale>, &CSelectorScale::declareAttributes},
    {"ui:selector-shared-attr", &createObjectOf<CSelectorSharedAttr>, &CSelectorSharedAttr::declareAttributes},
    {"ui:shadow", &createObjectOf<CFrame>, &CFrame::declareAttributes},
    {"ui:simple-slider", &createObjectOf<CSimpleSlider>, &CSimpleSlider::declareAttributes},
    {"ui:spotlight-base", &createObjectOf<CSpotlightBase>, &CView::declareAttributes},
    {"ui:state-data", &createObjectOf<CObject>, &CObject::declareAttributes},
    {"ui:state-switch", &createObjectOf<CStateSwitch>, &CObject::declareAttributes},
    {"ui:status-line-controller", &createObjectOf<CStatusLineController>, &CFrame::declareAttributes},
    {"ui:style", &createObjectOf<CStyle>, &CStyle::declareAttributes},
    {"ui:textview", &createObjectOf<CTextView>, &CTextView::declareAttributes},
    {"ui:textview-p", &createObjectOf<CObject>, &CObject::declareAttributes},
    {"ui:ui-event-bridge", &createObjectOf<CStdEventBridge>, &CObject::declareAttributes},
    {"ui:ui-param", &createObjectOf<CUIParam>, &CUIParam::declareAttributes},
    {"ui:ui-param-controller", &createObjectOf<CUIParamController>, &CUIParamController::declareAttributes},
    {"ui:update-timer", &createObjectOf<CUpdateTimer>, &CUpdateTimer::declareAttributes},
    {"ui:update-timer-group", &createObjectOf<CUpdateTimerGroup>, &CUpdateTimerGroup::declareAttributes},
    {"ui:url-opener", &createObjectOf<CURLOpener>, &CURLOpener::declareAttributes},
    {"ui:value-list", &createObjectOf<CValueListAudio>, &CValueListAudio::declareAttributes},
    {"ui:value-list-manual", &createObjectOf<CValueList>, &CValueList::declareAttributes},
    {"ui:view", &createObjectOf<CView>, &CView::declareAttributes},
    {"ui:view-color-slot", &createObjectOf<CViewColorSlot>, &CObject::declareAttributes},
    {"ui:view-command", &createObjectOf<CViewCommand>, &CObject::declareAttributes},
    {"ui:view-state", &createObjectOf<CViewState>, &CObject::declareAttributes},
    {"ui:viz-exchange", &createObjectOf<CVizExchange>, &CVizExchange::declareAttributes},
    {"ui:win-error-message", &createObjectOf<CWinErrorMessage>, &CWinErrorMessage::declareAttributes},
    {"ui:window-closer", &createObjectOf<CWindowCloser>, &CWindowCloser::declareAttributes},
    {"ui:window-drag", &createObjectOf<CWinDrag>, &CFrame::declareAttributes},
    {"ui:window-opener", &createObjectOf<CWindowOpener>, &CWindowOpener::declareAttributes},
    {"ui:window-renderer", &createObjectOf<CWindowRenderer>, &CWindowRenderer::declareAttributes},
    {"ui:window-shared-data", &createObjectOf<CWindowSharedData>, &CObject::declareAttributes},
};

// The list's length is deduced from its rows, so this ties it to the count declared in the class.
// Adding or removing a row without changing kTagCount stops the build here. The two checking
// functions below take a reference to an array of exactly kTagCount rows, so a list of another
// length could not be passed to them either. The count is of tags and not of classes: CFrame is
// created by both "ui:frame-base" and "ui:shadow", and CObject by "core:object", "ui:param-data",
// "ui:state-data" and "ui:textview-p".
static_assert(std::size(creatorTagList) == CCreatorTables::kTagCount);
// A new row has to go at its byte position and not where it reads best. The hyphen is 0x2D and
// sorts below every letter, so "ui:win-error-message" comes before "ui:window-closer": the two
// agree up to "ui:win", then '-' is less than 'd' (0x64). For the same reason a tag such as
// "ui:windowed" would belong after all the "ui:window-" rows, since 'e' is greater than '-'. A tag
// that is a prefix of another comes first, as "ui:view" does before "ui:view-command". Strict
// order also rules out the same tag appearing twice, which would leave its meaning ambiguous.
static_assert(CCreatorTables::Set::isStrictlySorted(creatorTagList), "tags must be unique and in byte order");

// A row left without functions registers nothing, so its tag makes nothing when a document
// names it: every class has arrived, and an empty row fails the build.
constexpr size_t kRowsStillToCome = 0;

// Counts the rows that carry a tag but no functions. Being consteval, it can run only during
// compilation, so it adds no startup work and its result can feed the assertion below. It returns
// a total instead of a yes or no, which lets the assertion compare it with an allowance: while
// rows are still waiting for their classes the allowance can be raised, and lowered again as they
// are filled.
consteval size_t countUnfilled(const CCreatorTag (&tags)[CCreatorTables::kTagCount])
{
    // Kept as size_t, the type of kRowsStillToCome, so the comparison in the assertion is between
    // two unsigned values of the same type.
    size_t unfilled = 0;
    // Goes through the whole list with no early exit, because the result has to be the full number
    // of empty rows. It relies on the row's own filled flag and does not look at the function
    // pointers itself, so what counts as filled is decided by CCreatorTag alone.
    for (const CCreatorTag& entry : tags)
        if (!entry.filled)
            ++unfilled;
    // Zero means each row is filled. The number does not say which rows are empty, so when the
    // assertion fails, look for entries in the list that hold a tag alone.
    return unfilled;
}
// With the allowance at 0, the test holds only when the count is exactly 0: one row written as a
// tag alone gives 1 <= 0, which is false, and the build stops with this message. Since the
// comparison is an upper bound, an allowance above the real count would also pass and would let
// that many rows lose their functions unnoticed, so it should be no larger than the number of rows
// really pending.
static_assert(countUnfilled(creatorTagList) <= kRowsStillToCome, "a creator row is left without functions");

// Checks that each tag belongs to one of the families used in this list, which catches a misspelt
// prefix that the order check could let through. For example, "uii:view" placed after the last
// "ui:" row would still be in byte order, since 'i' (0x69) is greater than ':' (0x3A), but it
// matches none of the accepted forms and makes the result false. Only the family is checked: a
// spelling mistake after the colon passes.
consteval bool hasKnownPrefix(const CCreatorTag (&tags)[CCreatorTables::kTagCount])
{
    // The first tag outside the known families settles the answer, so the loop returns at once and
    // later rows are not examined.
    for (const CCreatorTag& entry : tags) {
        // The view allows prefix tests and makes the comparisons with "font" and "imageset"
        // compare characters. It copies no text, so it can be built for each row within constant
        // evaluation.
        const std::string_view tag(entry.row.tag);
        // The four prefixes include their colon, so a bare "ui" or a tag like "uix:view" is
        // refused. "font" and "imageset" have no family and must match in full: "font" passes,
        // while "fonts" or "font:bold" would not. A row of a new family needs its prefix added
        // here, or the assertion below fails.
        if (!(tag.starts_with("audio:") || tag.starts_with("core:") || tag.starts_with("other:")
              || tag.starts_with("ui:") || tag == "font" || tag == "imageset"))
            return false;
    }
    // Reached only after every row has matched one of the accepted forms.
    return true;
}
// Separate from the order check because the two find different mistakes: a list can be sorted and
// unique and still contain a tag with an unknown prefix. A failure here means that either a tag is
// misspelt or a new family has not been added to the function above.
static_assert(hasKnownPrefix(creatorTagList));

// Being constexpr, the set is built by the compiler and is ready before any code runs, so code in
// other units that looks up tags during its own static initialisation does not depend on the order
// in which units are initialised. This also requires the set's constructor to work in a constant
// expression. The list it is built from has static storage too, so both last for the whole run of
// the program.
constexpr CCreatorTables::Set creatorTables(creatorTagList);

} // namespace

// The way to the set from outside, since the set itself sits in the unnamed namespace and cannot
// be named from another unit. The result is a reference to a constant, so callers can read the set
// but not add or replace rows at run time; a new tag has to be added to the list above.
const CCreatorTables::Set& CCreatorTables::get() noexcept
{
    // Returns the object built at compile time, so there is no first-call setup, no allocation and
    // nothing that can throw, in keeping with noexcept. The reference stays valid until the
    // program ends, and callers may keep it instead of asking again.
    return creatorTables;
}

} // namespace zel
