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

// The routing as its parameters hold it, by internal channel, and its words.
struct CValueListAudio::CRouting {
    // A mid-side pair: its mid and side internal channels.
    struct CPair {
        int32_t mid = -1;
        int32_t side = -1;
    };

    // Used as a set: a key that is present means a muted channel, and the stored value is never
    // read.
    CTreeMap<int32_t, uint8_t> muted;
    // Indexed by input number. It must be filled before readRouted, which stores indices into it.
    CPtrArray<CString> inputNames;
    // Internal channel to its routed inputs, ascending. Keyed, not indexed: the values come from
    // parameters and may lie anywhere.
    CTreeMap<int32_t, CArray<int32_t>> routed;
    // Each pair is filed under both its channels, so a lookup by either one finds it.
    CTreeMap<int32_t, CPair> pairOf;
    CTreeMap<int32_t, int32_t> sideChainOf;

    void readMuted(CUIParam* mutes)
    {
        if (mutes == nullptr)
            return;
        const int32_t n = mutes->getElementCount(-1);
        for (int32_t e = 0; e < n; ++e)
            if (mutes->getPlainValues(e, -1)[0] >= 0.5)
                muted.findOrInsert(e);
    }

    void readRouted(CUIParam* routing)
    {
        // Bounded by both counts, so each input stored in routed is a valid index into inputNames,
        // as inputsLabel and produceChannelLabels need.
        const int32_t routedInputs = std::min(inputNames.getCount(), routing->getElementCount(-1));
        for (int32_t i = 0; i < routedInputs; ++i) {
            // The parameter counts channels from 1, and anything lower means not routed: a value
            // of 3 at input 0 files input 0 under channel 2.
            const int32_t r = roundedValue(routing, i);
            if (r >= 1)
                routed.findOrInsert(r - 1)->value.add(i);
        }
    }

    // The pairs of two routed channels; a pair with one member or more than two is none.
    void readPairs(CUIParam* pairs)
    {
        // Needs routed filled first. Pair numbers count from 1: with channels 0 to 2 routed and
        // values 1, 1, 2, pair 0 gets channels 0 and 1, while pair 1 gets only channel 2 and is
        // dropped.
        CTreeMap<int32_t, CArray<int32_t>> pairMembers;
        if (pairs != nullptr) {
            const int32_t n = pairs->getElementCount(-1);
            for (int32_t e = 0; e < n; ++e) {
                const int32_t p = roundedValue(pairs, e);
                if (p >= 1 && routed.find(e) != nullptr)
                    pairMembers.findOrInsert(p - 1)->value.add(e);
            }
        }
        for (const auto& node : pairMembers) {
            if (node.value.getCount() != 2)
                continue;
            // Channels were added in rising order, so the lower one becomes mid and the higher one
            // side.
            const CPair pair{node.value[0], node.value[1]};
            pairOf.findOrInsert(pair.mid)->value = pair;
            pairOf.findOrInsert(pair.side)->value = pair;
        }
    }

    void readSideChains(CUIParam* sideChains)
    {
        if (sideChains == nullptr)
            return;
        const int32_t n = sideChains->getElementCount(-1);
        for (int32_t e = 0; e < n; ++e) {
            const int32_t s = roundedValue(sideChains, e);
            // Unlike routing and pairs, this value counts from 0, and a channel naming itself has
            // no side chain. The upper end is not checked here, because fullLabel ignores a side
            // chain without routed inputs.
            if (s >= 0 && s != e && routed.find(e) != nullptr)
                sideChainOf.findOrInsert(e)->value = s;
        }
    }

    // The channel's routed inputs' names joined by "+"; empty for none.
    CString inputsLabel(int32_t channel) const
    {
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
    }

    int32_t routedCount(int32_t channel) const
    {
        const auto* node = routed.find(channel);
        return node != nullptr ? node->value.getCount() : 0;
    }

    // A pair member's label: "(m" or "(s", then both members' inputs.
    CString pairLabel(const CPair& pair, int32_t channel) const
    {
        // With "L" on the mid and "R" on the side channel, the mid one reads "(mL & R)" and the
        // side one "(sL & R)".
        CString label(pair.mid == channel ? "(m" : "(s");
        label.append(inputsLabel(pair.mid));
        label.append(CString(" & "));
        label.append(inputsLabel(pair.side));
        label.append(CString(")"));
        return label;
    }

    // The full label: the inputs (in brackets when several), a side chain's inputs after "/",
    // and the channel's number raised.
    CString fullLabel(int32_t channel, CString label, bool paired) const
    {
        // A pair's label already has its brackets. Channel 1 with inputs "L" and "R", and with
        // channel 2 fed by "S" as its side chain, reads "(L+R)/S[SUP]2[/SUP]".
        if (!paired && routedCount(channel) >= 2)
            label = CString::concat(CString::concatFromCStr("(", label), ")");
        const auto* side = sideChainOf.find(channel);
        if (side != nullptr && routedCount(side->value) > 0) {
            label.append(CString("/"));
            label.append(inputsLabel(side->value));
        }
        label.append(CString("[SUP]"));
        label.append(channelNumber(channel));
        label.append(CString("[/SUP]"));
        return label;
    }
};

CError* CValueListAudio::fetchColorTitles(CPtrArray<CString>& titles)
{
    CDynListColorSwatch* swatch = nullptr;
    if (CError* e = findObjectByAttr(swatch, CString("group-color-swatch"), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Cleared before the titles are read, so that they are not taken from an earlier cached state.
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
    // Optional sources: null when unregistered or inactive, and the matching reader then leaves
    // its map empty.
    CUIParam* pairs = activeKind(kKindMsPairs);
    CUIParam* sideChains = activeKind(kKindSidechain);
    CUIParam* mutes = activeKind(kKindChannelMute);

    // The order of the steps below matters: readRouted is bounded by inputNames, and readPairs and
    // readSideChains keep only channels found in routed.
    CRouting r;
    r.readMuted(mutes);
    CAudioInterfaceClient* client = interfaceClient.resolve();
    const int32_t inputCount = client != nullptr ? int32_t(client->inputChannelCount) : 0;
    for (int32_t i = 0; i < inputCount; ++i)
        r.inputNames.add(nameOf(names, i));
    r.readRouted(routing);
    r.readPairs(pairs);
    r.readSideChains(sideChains);

    // One item for each channel, so that position equals channel number, with "-1" for a channel
    // not shown. With groups 0, 0, 1, all routed and unmuted, current group 1 and showAllGroups
    // off, the items are "-1", "-1", "1".
    if (routingLabelMode == kRoutingActiveGroupPerChannel) {
        const int32_t channelCount = grouping->getElementCount(-1);
        for (int32_t c = 0; c < channelCount; ++c) {
            const int32_t group = roundedValue(grouping, c);
            const bool shown = r.muted.find(c) == nullptr && (group == currentGroup || showAllGroups)
                               && r.routedCount(c) > 0;
            items.add(shown ? CString::fromInt(group) : CString("-1"));
        }
        return nullptr;
    }

    // Group to the count of its labelled channels.
    CTreeMap<int32_t, int32_t> groups;
    // In the group modes this adds no items and only collects the groups from which
    // produceGroupLabels makes them.
    produceChannelLabels(r, grouping, groupModes, items, groups);
    if (!groupModes)
        return nullptr;
    return produceGroupLabels(groups, groupNames, items);
}

void CValueListAudio::produceChannelLabels(const CRouting& r, CUIParam* grouping, bool groupModes,
                                           CPtrArray<CString>& items, CTreeMap<int32_t, int32_t>& groups)
{
    const int32_t channelCount = grouping->getElementCount(-1);
    for (int32_t c = 0; c < channelCount; ++c) {
        // Tested before the group is noted, so a group whose channels are all muted is not listed.
        if (r.muted.find(c) != nullptr)
            continue;
        const int32_t group = roundedValue(grouping, c);
        // The group is entered with a count of 0 even if the channel has no inputs;
        // kRoutingActiveGroups lists it all the same.
        if (groupModes)
            groups.findOrInsert(group);
        else if (group != currentGroup && !showAllGroups)
            continue;

        const auto* pairNode = r.pairOf.find(c);
        CString label = pairNode != nullptr ? r.pairLabel(pairNode->value, c) : r.inputsLabel(c);

        if (routingLabelMode == kRoutingActiveChannelNames || routingLabelMode == kRoutingActiveInChannelLabels) {
            const auto* node = r.routed.find(c);
            if (node != nullptr && node->value.getCount() > 0) {
                // Only the lowest routed input names the channel; pairs and further inputs play no
                // part. Channel 1 fed by "L" gives "L", or "L;2" with the number.
                CString item = *r.inputNames[node->value[0]];
                if (routingLabelMode == kRoutingActiveInChannelLabels) {
                    item.append(CString(";"));
                    item.append(channelNumber(c));
                }
                items.add(item);
            }
            continue;
        }
        // Empty only for a channel without routed inputs, since nameOf puts "?" for a missing
        // name.
        if (label.isEmpty())
            continue;
        if (routingLabelMode == kRoutingActiveGroupsWithChannels)
            ++groups.findOrInsert(group)->value;
        if (routingLabelMode == kRoutingActiveChannels)
            items.add(channelNumber(c));
        else if (routingLabelMode == kRoutingFull)
            items.add(r.fullLabel(c, label, pairNode != nullptr));
    }
}

CError* CValueListAudio::produceGroupLabels(const CTreeMap<int32_t, int32_t>& groups, CUIParam* groupNames,
                                            CPtrArray<CString>& items)
{
    // init does not bind the selector in the group modes, so it is done here on demand, and again
    // while it does not resolve. currentGroup must be known before the loop below marks it.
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
        // Drops groups whose unmuted channels have no routed input.
        if (routingLabelMode == kRoutingActiveGroupsWithChannels && node.value <= 0)
            continue;
        CString text = nameOf(groupNames, g);
        if (colors != nullptr) {
            const int32_t index = roundToInt32(colors->getPlainValues(0, g)[0]);
            // A colour index beyond the titles shows the name alone.
            if (index >= 0 && index < colorTitles.getCount()) {
                // A copy, because several groups may share a colour, and appending to the title
                // itself would change it for the next one.
                CString prefixed = *colorTitles[index];
                prefixed.append(CString(" "));
                prefixed.append(text);
                text = prefixed;
            }
        }
        text.append(CString(";"));
        // Groups count from 0 inside and from 1 in the text. Group 0 named "Main" with the colour
        // title "Red" gives "Red Main;1", or "[N/A]Red Main;1" if it is the current group.
        text.append(CString::fromInt(g + 1));
        if (g == currentGroup)
            text = CString::concatFromCStr("[N/A]", text);
        items.add(text);
    }
    return nullptr;
}

} // namespace zel
