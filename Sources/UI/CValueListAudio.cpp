/*
 * Turns counts, names and values from the audio side into item texts, in the way chosen once by
 * the "mode" attribute. init checks the attributes, notes which UI parameter kinds the mode needs,
 * attaches to the interface client or group selector, and then makes the parameter children. Those
 * report back through onRegisterUIParam and the activity callbacks, which keep uiParams and
 * allActive. A changed value, group or activity state leads to a rebuild, for which updateValues
 * produces the items of the mode. While allActive is false it hands back none.
 */
#include "UI/CValueListAudio.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "UI/CDoubleFormat.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/UIValueRules.h"

namespace zel {

namespace {

// Same order as the Mode enum, because init casts the index found here straight to mode:
// "audio-ins" at index 4 is kModeIns. routingModeNames is tied to RoutingLabelMode in the same
// way.
const char* const modeNames[] = {
    "manual",  "audio-groups", "audio-curgroup",       "audio-channels",   "audio-ins",
    "audio-min-max", "audio-outs", "audio-routing-labels", "audio-enum-value", "audio-param-values",
};

const char* const routingModeNames[] = {
    "full",           "active-channels",             "active-channel-names",    "active-in-channel-labels",
    "active-groups", "active-groups-with-channels", "active-group-per-channel",
};

template <size_t N>
int32_t indexOfName(const char* const (&names)[N], const CString& text)
{
    for (size_t i = 0; i < N; ++i)
        if (text == names[i])
            return int32_t(i);
    return -1;
}

// Pairs a kind with a text. In kindNames the text is a child's short name; the two tables in init
// hold a bridge name there instead.
struct CKindName {
    int32_t kind;
    const char* name;
};

// Must equal the names init passes to createUIParam, or the child would register and be ignored.
// init makes no "ui-param-group-color", so that kind is filed only when such a parameter registers
// by another route.
const CKindName kindNames[] = {
    {CValueListAudio::kKindGrouping, "ui-param-grouping"},
    {CValueListAudio::kKindGroupNames, "ui-param-group-names"},
    {CValueListAudio::kKindInChannelNames, "ui-param-in-channel-names"},
    {CValueListAudio::kKindInRouting, "ui-param-in-routing"},
    {CValueListAudio::kKindMsPairs, "ui-param-ms-pairs"},
    {CValueListAudio::kKindSidechain, "ui-param-sidechain"},
    {CValueListAudio::kKindChannelMute, "ui-param-channel-mute"},
    {CValueListAudio::kKindValue, "ui-param-value"},
    {CValueListAudio::kKindGroupColor, "ui-param-group-color"},
};

int32_t kindOf(const CString& shortName)
{
    for (const CKindName& k : kindNames)
        if (shortName == k.name)
            return k.kind;
    return -1;
}

} // namespace

CValueListAudio::CValueListAudio() = default;

CValueListAudio::~CValueListAudio() = default;

void CValueListAudio::declareAttributes(CClassDescriptor* descriptor)
{
    CValueList::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CValueListAudio, "routing-label-show-all-groups", attrRoutingLabelShowAllGroups),
        ZEL_ATTR(CValueListAudio, "value-count", attrValueCount),
        ZEL_EVENT_PARAMS(CValueListAudio, "group-change", onGroupChange),
    };
    descriptor->declare(schema);
}

CString CValueListAudio::channelNumber(int32_t index)
{
    // 49 is the character code of "1", and exactly one character is appended: index 0 gives "1",
    // index 8 gives "9", and index 9 gives code 58, a colon, not "10".
    CString text;
    text.appendCodePoint(uint32_t(49 + index));
    return text;
}

CError* CValueListAudio::init()
{
    if (CError* e = CValueList::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const CString& modeText = getAttrString("mode");
    const int32_t found = indexOfName(modeNames, modeText);
    if (found < 0)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CValueListAudio_init_InvalidMode Invalid value list mode specified: %1",
                             modeText);
    mode = uint32_t(found);
    hideReserve = getAttrBool("is-hide-reserve");
    const CString& bridge = getAttrString("bridge");

    switch (mode) {
    case kModeCurGroup:
        // requiredKinds is filled before any child is made further down, so an activity callback
        // arriving during that creation already checks against the whole set.
        requiredKinds.add(kKindGroupNames);
        if (CError* e = bindGroupSelector())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        break;
    // kKindValue is not required in this mode: without a bridge no value parameter is made, and
    // the labels are printed from format, min-value and max-value.
    case kModeMinMax: {
        format = getAttrString("format");
        maxValue = getAttrDouble("max-value");
        minValue = getAttrDouble("min-value");
        const CString& id = getAttrString("format-id");
        // 1 and 2 are handed on to the bridge's normToText. Any other id gives -1, which makes
        // produceMinMax show the parameter's element texts.
        formatId = id == "knob-circle" ? 1 : (id == "automation-string" || id == "normal") ? 2 : -1;
        // The format is printed only without a bridge; a format given anyway must still be sound.
        if ((bridge.isEmpty() || !format.isEmpty()) && !CDoubleFormat::isValid(format))
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CValueListAudio_init_InvalidFormat Attribute '%1' is not a number "
                                 "format with one floating-point conversion: '%2'",
                                 CString("format"), format);
        break;
    }
    case kModeEnumValue:
    case kModeParamValues:
        requiredKinds.add(kKindValue);
        break;
    default:
        break;
    }

    if (mode == kModeGroups || mode == kModeChannels || mode == kModeIns || mode == kModeOuts
        || mode == kModeRoutingLabels) {
        interfaceClient.init(this, CString("ui.interface-client"), CString::emptyString, nullptr,
                             CString::emptyString);
        interfaceClient.setRequired(true);
        if (interfaceClient.resolve() == nullptr)
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CValueListAudio_init_NoInterfaceClient Unable to locate interface client.");
        // The client's count events arrive at this list under this name, which the base class
        // handles in onUpdateValues.
        const CString rebuildEvent("update-values");
        switch (mode) {
        case kModeGroups:
            requiredKinds.add(kKindGroupNames);
            interfaceClient.listen(CString("update-group-count"), rebuildEvent);
            break;
        case kModeChannels:
            interfaceClient.listen(CString("update-internal-channel-count"), rebuildEvent);
            break;
        case kModeIns:
        case kModeOuts:
            interfaceClient.listen(CString("update-io-channel-counts"), rebuildEvent);
            break;
        default: {
            // Mid-side pairs, side chains and mutes are not in this set, as their bridges are
            // optional below and their absence must not empty the list.
            for (int32_t kind : {kKindInRouting, kKindGroupNames, kKindInChannelNames, kKindGrouping})
                requiredKinds.add(kind);
            const CString& routingText = getAttrString("routing-label-mode");
            const int32_t routing = indexOfName(routingModeNames, routingText);
            if (routing < 0)
                return ZEL_ADD_ERROR(nullptr, getFullName(),
                                     "@zelstr_CValueListAudio_init_InvalidRoutingLabelMode Invalid routing label "
                                     "mode specified: %1",
                                     routingText);
            routingLabelMode = uint32_t(routing);
            // The two group modes do without the selector here; produceGroupLabels binds it if
            // "routing-label-disable-current" asks for it. The remaining modes filter channels by
            // currentGroup unless all groups are shown, so they need its value before a build.
            if (routingLabelMode != kRoutingActiveGroups && routingLabelMode != kRoutingActiveGroupsWithChannels) {
                if (CError* e = bindGroupSelector())
                    return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            }
            interfaceClient.listen(CString("update-io-channel-counts"), rebuildEvent);
            break;
        }
        }
    }

    // The UI parameter children.
    switch (mode) {
    case kModeGroups:
    case kModeCurGroup:
        if (CError* e = createUIParam("ui-param-group-names", CString("ui.group-names-bridge"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        break;
    case kModeIns:
        if (CError* e = createUIParam("ui-param-in-channel-names", CString("ui.in-channel-names-bridge"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        break;
    case kModeMinMax:
    case kModeEnumValue:
    case kModeParamValues:
        if (!bridge.isEmpty()) {
            if (CError* e = createUIParam("ui-param-value", bridge, true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        break;
    case kModeRoutingLabels: {
        const CKindName always[] = {
            {kKindInChannelNames, "ui.in-channel-names-bridge"},
            {kKindGroupNames, "ui.group-names-bridge"},
            {kKindGrouping, "ui.grouping-bridge"},
            {kKindInRouting, "ui.in-routing-bridge"},
        };
        for (const CKindName& k : always) {
            const char* name = k.kind == kKindInChannelNames ? "ui-param-in-channel-names"
                               : k.kind == kKindGroupNames   ? "ui-param-group-names"
                               : k.kind == kKindGrouping     ? "ui-param-grouping"
                                                             : "ui-param-in-routing";
            if (CError* e = createUIParam(name, CString(k.name), false))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        const CKindName optional[] = {
            {kKindMsPairs, "ui.ms-pairs-bridge"},
            {kKindSidechain, "ui.sidechain-bridge"},
            {kKindChannelMute, "ui.sidechain-mute-bridge"},
        };
        for (const CKindName& k : optional) {
            // Without this bridge no such parameter is made; activeKind then returns null, which
            // the routing code reads as no pairs, no side chains or no mutes.
            if (findObject(CString(k.name)) == nullptr)
                continue;
            const char* name = k.kind == kKindMsPairs     ? "ui-param-ms-pairs"
                               : k.kind == kKindSidechain ? "ui-param-sidechain"
                                                          : "ui-param-channel-mute";
            if (CError* e = createUIParam(name, CString(k.name), false))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        break;
    }
    default:
        break;
    }
    return nullptr;
}

// Takes the selector's present group as the starting point, since "group-change" reports only
// later changes. A selector that does not resolve leaves currentGroup at -1, and the returned
// error is null either way.
CError* CValueListAudio::bindGroupSelector()
{
    groupSelector.init(this, CString::emptyString, CString::emptyString, nullptr, CString("group-selector"));
    groupSelector.setRequired(true);
    groupSelector.listen(CString("group-change"), CString("group-change"));
    CParamGroupSelector* selector = groupSelector.resolve();
    currentGroup = selector != nullptr ? selector->getGroupIndex() : -1;
    return nullptr;
}

// The new pointer is not kept here, because the child is filed in uiParams when it reports to
// onRegisterUIParam under its short name.
CError* CValueListAudio::createUIParam(const char* name, const CString& bridge, bool withGroupSelector)
{
    CAttrMap attrs;
    attrs.setText(CString("bridge"), bridge);
    if (withGroupSelector)
        attrs.setText(CString("group-selector"), getAttrString("group-selector"));
    CUIParam* made = nullptr;
    if (CError* e = createChild(made, getAttrString("ui-param-tag"), CString(name), true, nullptr, &attrs))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// --- attributes and events ------------------------------------------------------------------

CError* CValueListAudio::attrRoutingLabelShowAllGroups(CAttrValue* value)
{
    const bool on = value->asBool();
    if (on == showAllGroups)
        return nullptr;
    // Stored before the rebuild, because the routing labels read the member while they are
    // produced.
    showAllGroups = on;
    if (CError* e = rebuild())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CValueListAudio::attrValueCount(CAttrValue* value)
{
    const int32_t count = value->asInt();
    if (count == valueCount)
        return nullptr;
    valueCount = count;
    if (CError* e = rebuild())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CValueListAudio::onGroupChange(CAttrMap* params)
{
    bool ok = false;
    // -1 stands for no group; in kModeCurGroup it shows as a single "?" item.
    int32_t index = params != nullptr ? params->getText(CString("index")).parseInt(-1, &ok) : -1;
    if (!ok)
        index = -1;
    if (index == currentGroup)
        return nullptr;
    currentGroup = index;
    if (CError* e = rebuild())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// --- UI parameters --------------------------------------------------------------------------

CUIParam* CValueListAudio::findKind(int32_t kind) const
{
    const auto* node = uiParams.find(kind);
    return node != nullptr ? node->value.param : nullptr;
}

// The routing code uses this for optional sources, so that an inactive mute parameter counts as no
// mutes. Registering an inactive parameter does not change allActive, so the flag has to be looked
// at here too.
CUIParam* CValueListAudio::activeKind(int32_t kind) const
{
    const auto* node = uiParams.find(kind);
    return node != nullptr && node->value.active ? node->value.param : nullptr;
}

void CValueListAudio::onRegisterUIParam(CUIParam* param)
{
    const int32_t kind = kindOf(param->getShortName());
    if (kind < 0)
        return;
    const bool isActive = param->checkActive();
    // One parameter per kind: a later registration of the same kind replaces the earlier one. No
    // rebuild starts from here.
    CEntry& entry = uiParams.findOrInsert(kind)->value;
    entry.param = param;
    entry.active = isActive;
}

void CValueListAudio::onUIParamActivated(CUIParam* param)
{
    onActivity(param, true);
}

void CValueListAudio::onUIParamDeactivated(CUIParam* param)
{
    onActivity(param, false);
}

// Works out whether the list can show anything and rebuilds only when that answer flips.
// Registered parameters of optional kinds count too, so one inactive side-chain parameter is
// enough to empty the list.
void CValueListAudio::onActivity(CUIParam* param, bool isActive)
{
    for (int32_t kind : requiredKinds) {
        if (uiParams.find(kind) == nullptr) {
            allActive = false;
            return;
        }
    }
    const bool before = allActive;
    bool now = true;
    for (auto& node : uiParams) {
        if (node.value.param == param)
            node.value.active = isActive;
        // The loop runs on after an inactive entry, as the entry of param may come later and still
        // has to be updated.
        now = now && node.value.active;
    }
    allActive = now;
    // On a flip to false the rebuild empties the list, on a flip to true it fills it. The activity
    // callbacks return nothing, so an error is printed here.
    if (now != before)
        printAndRelease(rebuild());
}

CError* CValueListAudio::onHandleUIParam(CUIParam*, int32_t, int32_t)
{
    // The changed element range is ignored and the whole list is recomputed; the base sends
    // "values-changed" only if a text differs.
    if (CError* e = rebuild())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// --- items ----------------------------------------------------------------------------------

CString CValueListAudio::nameOf(CUIParam* param, int32_t element)
{
    CString text;
    if (param != nullptr)
        param->getValueText(element, text, 0, -1, 0);
    // "?" keeps a place for an unnamed element, so item positions go on matching element numbers.
    // The routing labels also rely on names never being empty.
    if (text.isEmpty())
        text = CString("?");
    return text;
}

int32_t CValueListAudio::roundedValue(CUIParam* param, int32_t element)
{
    // Uses param without a test, so callers check it for null first.
    return roundToInt32(param->getPlainValues(element, -1)[0]);
}

CError* CValueListAudio::updateValues(CPtrArray<CString>& items)
{
    if (!allActive) {
        items.clear();
        return nullptr;
    }
    // No owner means init did not bind the client for this mode. A bound client can still come
    // back null, and the modes that count from it then add nothing.
    CAudioInterfaceClient* client = interfaceClient.getOwner() != nullptr ? interfaceClient.resolve() : nullptr;
    switch (mode) {
    case kModeManual:
        return CValueList::updateValues(items);
    case kModeGroups:
        if (client != nullptr)
            for (uint32_t i = 0; i < client->groupCount; ++i)
                items.add(nameOf(findKind(kKindGroupNames), int32_t(i)));
        break;
    case kModeCurGroup:
        items.add(currentGroup < 0 ? CString("?") : nameOf(findKind(kKindGroupNames), currentGroup));
        break;
    case kModeChannels:
        if (client != nullptr)
            for (uint32_t i = 0; i < client->intChannelCount; ++i)
                items.add(channelNumber(int32_t(i)));
        break;
    case kModeIns:
        if (client != nullptr) {
            const uint32_t inputs = client->inputChannelCount;
            const uint32_t sideChains = client->sidechainChannelCount;
            for (uint32_t i = 0; i < inputs; ++i) {
                CString name = nameOf(findKind(kKindInChannelNames), int32_t(i));
                // The last sideChains inputs are shown in brackets. With 4 inputs and 2 side
                // chains, i = 1 gives 3 and stays plain, i = 2 gives 4 and is bracketed.
                // Subtracting instead would wrap around when sideChains exceeds inputs, both being
                // unsigned.
                if (i + sideChains >= inputs)
                    name = CString::concat(CString::concatFromCStr("(", name), ")");
                items.add(name);
            }
        }
        break;
    case kModeMinMax:
        produceMinMax(items);
        break;
    case kModeOuts:
        if (client != nullptr)
            for (uint32_t n = 1; n <= client->outputChannelCount; ++n)
                items.add(CString::concatFromCStr("OUT", CString::fromInt(int32_t(n))));
        break;
    case kModeRoutingLabels:
        if (CError* e = produceRoutingLabels(items))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        break;
    case kModeEnumValue:
        produceEnumValues(items);
        break;
    case kModeParamValues:
        if (CUIParam* value = findKind(kKindValue)) {
            // An empty text is kept as it is, unlike in nameOf, so item positions still match
            // elements.
            const int32_t count = value->getElementCount(-1);
            for (int32_t i = 0; i < count; ++i) {
                CString text;
                value->getValueText(i, text, 1, -1, 0);
                items.add(text);
            }
        }
        break;
    default:
        break;
    }
    return nullptr;
}

// Each pass adds an item, even if no text could be had, so the list has as many labels as
// valueCount asks for; zero or a negative count adds none.
void CValueListAudio::produceMinMax(CPtrArray<CString>& items)
{
    const int32_t n = valueCount;
    CUIParam* value = findKind(kKindValue);
    for (int32_t i = 0; i < n; ++i) {
        // t runs from 0 to 1: five labels from 0 to 10 stand at 0, 2.5, 5, 7.5 and 10. A single
        // label sits in the middle, which also avoids dividing by zero.
        const double t = n == 1 ? 0.5 : double(i) / double(n - 1);
        CString text;
        if (value == nullptr) {
            text = CDoubleFormat::print(format, minValue + (maxValue - minValue) * t, 127);
        } else if (formatId == -1) {
            value->getValueText(i, text, 0, -1, 0);
        } else if (value->getBridge() != nullptr) {
            value->getBridge()->normToText(text, 0, t, formatId);
        }
        items.add(text);
    }
}

// Lists the states from lo to hi by one of three routes: element texts in index mode, names from
// the bridge, or plain numbers once the bridge turns out to have no names.
void CValueListAudio::produceEnumValues(CPtrArray<CString>& items)
{
    CUIParam* value = findKind(kKindValue);
    if (value == nullptr)
        return;
    const bool indexMode = getAttrBool("is-enum-index-mode");
    int32_t lo = 0;
    int32_t hi = 0;
    if (indexMode) {
        lo = getAttrInt("enum-min-index");
        hi = getAttrInt("enum-max-index");
    } else {
        lo = roundToInt32(value->getMinValue(0));
        hi = roundToInt32(value->getMaxValue(0));
    }
    // No items for a range of a single value or a reversed one, nor when the upper end is exactly
    // 8388608.
    if (hi == 8388608 || hi <= lo)
        return;
    // Numbers are written on both sides of the separator so that the base can split off a title:
    // with separator ";" the value 3 becomes "3;3", titled "3".
    const bool pairedNumbers = isAddEmptyValue() && !getSeparator().isEmpty();
    bool numbering = false;
    CParamBridge* bridge = value->getBridge();
    // 64 bits, so that a range ending at the largest integer still ends.
    for (int64_t v = lo; v <= hi; ++v) {
        CString item;
        if (indexMode) {
            value->getValueText(int32_t(v), item, 0, -1, 0);
        } else if (!numbering) {
            if (bridge != nullptr)
                bridge->plainToText(item, 0, 0, double(v));
            if (v == lo && item == "Reserve") {
                // The states have no names: numbers from lo on.
                numbering = true;
                // Undoes the loop's increment so that lo is visited again, this time as a number.
                // numbering is already true, so this branch cannot be taken twice.
                --v;
                continue;
            }
        } else {
            // With an empty value requested, zero is left out: a range of 0 to 3 gives the numbers
            // 1, 2 and 3.
            if (isAddEmptyValue() && v == 0)
                continue;
            item = CString::fromInt(int32_t(v));
            if (pairedNumbers) {
                item.append(getSeparator());
                item.append(CString::fromInt(int32_t(v)));
            }
        }
        // Ends the list at the first such name and drops all that follows: "A", "B", "Reserve",
        // "C" leaves "A" and "B". Outside index mode a "Reserve" at lo does not get here, as it
        // switches to numbers above.
        if (hideReserve && item == "Reserve")
            break;
        items.add(item);
    }
}

} // namespace zel
