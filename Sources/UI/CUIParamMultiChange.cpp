/*
 * Gathers the writes of several parameters under one undo entry held open on the audio side.
 * setClient opens the first entry, addParam hands its id to the bridge of each new member, and
 * both commits go through finish, which submits or removes the entry, detaches and forgets the
 * members and opens the next one. Members must therefore be added again for every gesture. An
 * undoId of -1 means that no entry is open.
 */
#include "UI/CUIParamMultiChange.h"

#include "Audio/CAudioInterfaceClient.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace zel {

CUIParamMultiChange::~CUIParamMultiChange() = default;

void CUIParamMultiChange::setClient(CAudioInterfaceClient* newClient)
{
    client = newClient;
    if (client != nullptr)
        undoId = int32_t(client->sendCreateUndoData(CString(), false, uint32_t(-1)));
}

void CUIParamMultiChange::addParam(CUIParam* param)
{
    CParamBridge* bridge = param != nullptr ? param->getBridge() : nullptr;
    // The undo id travels through the bridge, so a parameter bound to anything else cannot join.
    if (bridge == nullptr)
        return;
    for (CUIParam* member : members)
        if (member == param)
            return;
    members.add(param);
    if (!bridge->isSingleGroup())
        allSingleGroup = false;
    bridge->setUndoId(undoId);
}

void CUIParamMultiChange::commit(const CString& name)
{
    finish(name, false);
}

void CUIParamMultiChange::commitMergeable()
{
    finish(CString(), true);
}

void CUIParamMultiChange::finish(const CString& name, bool nextMergeable)
{
    names.clear();
    if (undoId != -1) {
        for (CUIParam* member : members) {
            CParamBridge* bridge = member->getBridge();
            if (bridge == nullptr || !bridge->isChanged())
                continue;
            const CString group = client != nullptr ? client->getGroupName(member->getGroup()) : CString();
            CPtrArray<CString>& list = names.findOrInsert(group)->value;
            const CString visual = bridge->getVisualName();
            bool known = false;
            for (const CString* existing : list)
                known = known || *existing == visual;
            // Members of one group can share a visual name; it is listed once, so that
            // composeName's count of one means one distinct name.
            if (!known)
                list.add(visual);
        }
        if (client != nullptr) {
            if (names.isEmpty())
                client->sendRemoveUndoData(uint32_t(undoId));
            else
                client->sendSubmitUndoData(uint32_t(undoId), composeName(name, names, allSingleGroup));
        }
        undoId = -1;
    }
    for (CUIParam* member : members)
        if (CParamBridge* bridge = member->getBridge())
            bridge->setUndoId(-1);
    members.clear();
    allSingleGroup = true;
    if (client != nullptr)
        undoId = int32_t(client->sendCreateUndoData(CString(), nextMergeable, uint32_t(-1)));
}

CString CUIParamMultiChange::composeName(const CString& given, const CTreeMap<CString, CPtrArray<CString>>& map,
                                         bool allSingleGroup)
{
    CString text = given;
    // Only the first group's list decides here. Given "Edit", a list of just "Gain" yields "Gain
    // change", while "Gain" and "Pan" keep "Edit"; with an empty given name the first entry is
    // used in either case.
    if (const auto* firstGroup = map.first()) {
        const CPtrArray<CString>& list = firstGroup->value;
        if (!list.isEmpty() && (given.isEmpty() || list.getCount() == 1))
            text = CString::concat(*list[0], " change");
    }
    // One multi-group member is enough to add the groups: "Edit" with groups A and B becomes "Edit
    // (A) (B)".
    if (!allSingleGroup) {
        for (const auto& node : map) {
            text.append(CString(" ("));
            text.append(node.key);
            text.appendChar(')');
        }
    }
    return text;
}

} // namespace zel
