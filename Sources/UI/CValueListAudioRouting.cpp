// The routing labels of the audio value list: how inputs, internal channels and channel groups
// are arranged, in words.
#include <algorithm>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CError.h"
#include "UI/CDynListColorSwatch.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueListAudio.h"
#include "UI/UIValueRules.h"

namespace zel {

namespace {

// A mid-side pair: its mid and side internal channels.
struct CPair {
    int32_t mid = -1;
    int32_t side = -1;
};

} // namespace

CError* CValueListAudio::fetchColorTitles(CPtrArray<CString>& titles)
{
    CDynListColorSwatch* swatch = nullptr;
    if (CError* e = findObjectByAttr(swatch, CString("group-color-swatch"), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    swatch->clearItemCache(0);
    swatch->getItemTitles(0, titles);
    return nullptr;
}

CError* CValueListAudio::produceRoutingLabels(CPtrArray<CString>& items)
{
    CUIParam* names = findKind(kKindInChannelNames);
    CUIParam* routing = findKind(kKindInRouting);
    CUIParam* grouping = findKind(kKindGrouping);
    CUIParam* groupNames = findKind(kKindGroupNames);
    // A build can run before every required parameter has registered: it shows nothing then.
    if (names == nullptr || routing == nullptr || grouping == nullptr)
        return nullptr;
    const bool groupModes = routingLabelMode == kRoutingActiveGroups
                            || routingLabelMode == kRoutingActiveGroupsWithChannels;
    if (groupModes && groupNames == nullptr)
        return nullptr;
    CUIParam* pairs = activeKind(kKindMsPairs);
    CUIParam* sideChains = activeKind(kKindSidechain);
    CUIParam* mutes = activeKind(kKindChannelMute);

    const int32_t channelCount = grouping->getElementCount(-1);
    CTreeMap<int32_t, uint8_t> muted;
    if (mutes != nullptr) {
        const int32_t n = mutes->getElementCount(-1);
        for (int32_t e = 0; e < n; ++e)
            if (mutes->getPlainValues(e, -1)[0] >= 0.5)
                muted.findOrInsert(e);
    }

    CPtrArray<CString> inputNames;
    CAudioInterfaceClient* client = interfaceClient.resolve();
    const int32_t inputCount = client != nullptr ? int32_t(client->inputChannelCount) : 0;
    for (int32_t i = 0; i < inputCount; ++i)
        inputNames.add(nameOf(names, i));

    // Internal channel to its routed inputs, ascending. Keyed, not indexed: the values come from
    // parameters and may lie anywhere.
    CTreeMap<int32_t, CArray<int32_t>> routed;
    const int32_t routedInputs = std::min(inputNames.getCount(), routing->getElementCount(-1));
    for (int32_t i = 0; i < routedInputs; ++i) {
        const int32_t r = roundedValue(routing, i);
        if (r >= 1)
            routed.findOrInsert(r - 1)->value.add(i);
    }

    CTreeMap<int32_t, CArray<int32_t>> pairMembers;
    if (pairs != nullptr) {
        const int32_t n = pairs->getElementCount(-1);
        for (int32_t e = 0; e < n; ++e) {
            const int32_t p = roundedValue(pairs, e);
            if (p >= 1 && routed.find(e) != nullptr)
                pairMembers.findOrInsert(p - 1)->value.add(e);
        }
    }
    CTreeMap<int32_t, CPair> pairOf;
    for (const auto& node : pairMembers) {
        if (node.value.getCount() != 2)
            continue;
        const CPair pair{node.value[0], node.value[1]};
        pairOf.findOrInsert(pair.mid)->value = pair;
        pairOf.findOrInsert(pair.side)->value = pair;
    }

    CTreeMap<int32_t, int32_t> sideChainOf;
    if (sideChains != nullptr) {
        const int32_t n = sideChains->getElementCount(-1);
        for (int32_t e = 0; e < n; ++e) {
            const int32_t s = roundedValue(sideChains, e);
            if (s >= 0 && s != e && routed.find(e) != nullptr)
                sideChainOf.findOrInsert(e)->value = s;
        }
    }

    auto inputsLabel = [&](int32_t channel) {
        CString label;
        const auto* node = routed.find(channel);
        if (node == nullptr)
            return label;
        for (int32_t k = 0; k < node->value.getCount(); ++k) {
            if (k > 0)
                label.append(CString("+"));
            label.append(*inputNames[node->value[k]]);
        }
        return label;
    };
    auto routedCount = [&](int32_t channel) {
        const auto* node = routed.find(channel);
        return node != nullptr ? node->value.getCount() : 0;
    };

    if (routingLabelMode == kRoutingActiveGroupPerChannel) {
        for (int32_t c = 0; c < channelCount; ++c) {
            const int32_t group = roundedValue(grouping, c);
            const bool shown = muted.find(c) == nullptr && (group == currentGroup || showAllGroups)
                               && routedCount(c) > 0;
            items.add(shown ? CString::fromInt(group) : CString("-1"));
        }
        return nullptr;
    }

    // Group to the count of its labelled channels.
    CTreeMap<int32_t, int32_t> groups;
    for (int32_t c = 0; c < channelCount; ++c) {
        if (muted.find(c) != nullptr)
            continue;
        const int32_t group = roundedValue(grouping, c);
        if (groupModes)
            groups.findOrInsert(group);
        else if (group != currentGroup && !showAllGroups)
            continue;

        CString label;
        const auto* pairNode = pairOf.find(c);
        if (pairNode != nullptr) {
            label = CString(pairNode->value.mid == c ? "(m" : "(s");
            label.append(inputsLabel(pairNode->value.mid));
            label.append(CString(" & "));
            label.append(inputsLabel(pairNode->value.side));
            label.append(CString(")"));
        } else {
            label = inputsLabel(c);
        }

        if (routingLabelMode == kRoutingActiveChannelNames || routingLabelMode == kRoutingActiveInChannelLabels) {
            const auto* node = routed.find(c);
            if (node != nullptr && node->value.getCount() > 0) {
                CString item = *inputNames[node->value[0]];
                if (routingLabelMode == kRoutingActiveInChannelLabels) {
                    item.append(CString(";"));
                    item.append(channelNumber(c));
                }
                items.add(item);
            }
            continue;
        }
        if (label.isEmpty())
            continue;
        if (routingLabelMode == kRoutingActiveGroupsWithChannels)
            ++groups.findOrInsert(group)->value;
        if (routingLabelMode == kRoutingActiveChannels) {
            items.add(channelNumber(c));
        } else if (routingLabelMode == kRoutingFull) {
            if (pairNode == nullptr && routedCount(c) >= 2)
                label = CString::concat(CString::concatFromCStr("(", label), ")");
            const auto* side = sideChainOf.find(c);
            if (side != nullptr && routedCount(side->value) > 0) {
                label.append(CString("/"));
                label.append(inputsLabel(side->value));
            }
            label.append(CString("[SUP]"));
            label.append(channelNumber(c));
            label.append(CString("[/SUP]"));
            items.add(label);
        }
    }
    if (!groupModes)
        return nullptr;

    if (getAttrBool("routing-label-disable-current")
        && (groupSelector.getOwner() == nullptr || groupSelector.resolve() == nullptr)) {
        if (CError* e = bindGroupSelector())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    CPtrArray<CString> colorTitles;
    CUIParam* colors = activeKind(kKindGroupColor);
    if (colors != nullptr) {
        if (CError* e = fetchColorTitles(colorTitles))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    for (const auto& node : groups) {
        const int32_t g = node.key;
        if (routingLabelMode == kRoutingActiveGroupsWithChannels && node.value <= 0)
            continue;
        CString text = nameOf(groupNames, g);
        if (colors != nullptr) {
            const int32_t index = roundToInt32(colors->getPlainValues(0, g)[0]);
            // A colour index beyond the titles shows the name alone.
            if (index >= 0 && index < colorTitles.getCount()) {
                CString prefixed = *colorTitles[index];
                prefixed.append(CString(" "));
                prefixed.append(text);
                text = prefixed;
            }
        }
        text.append(CString(";"));
        text.append(CString::fromInt(g + 1));
        if (g == currentGroup)
            text = CString::concatFromCStr("[N/A]", text);
        items.add(text);
    }
    return nullptr;
}

} // namespace zel
