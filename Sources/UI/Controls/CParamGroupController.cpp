/*
 * Copies one channel group's parameters to the selected group, or resets the selected group,
 * across a set of parameter bridges. initChilds gathers the bridges from the child objects,
 * directly or by way of another controller. Each command reads the target group from the selector
 * when it runs, opens an undo record, passes its id to the bridges it reaches and then submits the
 * record. A missing client or selector turns a command into a silent no-op.
 */
#include "UI/Controls/CParamGroupController.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"

namespace zel {

CParamGroupController::CParamGroupController() = default;

CParamGroupController::~CParamGroupController() = default;

void CParamGroupController::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT_PARAMS(CParamGroupController, "copy-group-from", onCopyGroupFrom),
        ZEL_EVENT_PARAMS(CParamGroupController, "group-change", onGroupChange),
        ZEL_EVENT(CParamGroupController, "reset-group", onResetGroup),
    };
    descriptor->declare(schema);
}

CError* CParamGroupController::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    interfaceClient.init(this, CString::emptyString, CString::emptyString, nullptr, CString("interface-client"));
    interfaceClient.setRequired(true);
    groupSelector.init(this, CString::emptyString, CString::emptyString, nullptr, CString("group-selector"));
    groupSelector.setRequired(true);
    for (CObject* child : children) {
        // A child with a "bridge" path contributes that one bridge, and its "object" attribute is
        // then not looked at.
        const CString& bridgePath = child->getAttrString("bridge");
        if (!bridgePath.isEmpty()) {
            CTarget<CParamBridge*>* ref = bridges.addNew();
            ref->init(child, bridgePath, CString::emptyString, nullptr, CString::emptyString);
            continue;
        }
        const CString& objectPath = child->getAttrString("object");
        if (objectPath.isEmpty())
            continue;
        auto* other = dynamic_cast<CParamGroupController*>(findObject(objectPath));
        // Taking over its own set would append to the array while the loop walks it, so the
        // controller skips itself, as it does a path that leads to no such controller.
        if (other == nullptr || other == this)
            continue;
        // Copies carry the other set's owners and paths, not its registrations.
        for (const CTarget<CParamBridge*>* ref : other->bridges)
            if (ref != nullptr)
                bridges.add(*ref);
    }
    return nullptr;
}

void CParamGroupController::deinit()
{
    // Runs from the end so that a removal does not shift the entries still to go.
    for (int32_t i = bridges.getCount(); i > 0; --i)
        bridges.removeAt(i - 1);
    CObject::deinit();
}

// Reads the number behind the last semicolon, or the whole text if there is none: "Kick;In;4"
// gives 4. The label may therefore contain semicolons itself. The number counts from 1.
int32_t CParamGroupController::sourceNumberOf(const CString& text)
{
    int32_t at = -1;
    for (int32_t i = 0; i < text.length(); ++i)
        if (text.charAt(i) == ';')
            at = i;
    const CString number = at >= 0 ? text.mid(at + 1) : text;
    return number.parseInt(0, nullptr);
}

// The outputs are usable only when this returns true: client may already be set on failure, while
// group is written only once both references resolve.
bool CParamGroupController::resolveTargets(CAudioInterfaceClient*& client, int32_t& group)
{
    client = interfaceClient.resolve();
    CParamGroupSelector* selector = groupSelector.resolve();
    if (client == nullptr || selector == nullptr)
        return false;
    group = selector->getGroupIndex();
    // A negative group would reach the bridges as "every group" (a reset) or be dropped.
    return group >= 0;
}

// Gives " (EQ)" for the title "EQ" and nothing without a title, so the caller can append it
// unconditionally.
CString CParamGroupController::titleSuffix() const
{
    const CString& title = getAttrString("title");
    if (title.isEmpty())
        return CString();
    CString out(" (");
    out.append(title);
    out.appendChar(')');
    return out;
}

CError* CParamGroupController::onCopyGroupFrom(CAttrMap* params)
{
    const int32_t number = sourceNumberOf(params != nullptr ? params->getText(CString("text")) : CString::emptyString);
    CAudioInterfaceClient* client = nullptr;
    int32_t target = -1;
    // The order of the tests matters: target holds a group only after resolveTargets has
    // succeeded. For the text "Bass;3" the source is group 2, and copying is skipped if group 2 is
    // also the selected one.
    if (number <= 0 || !resolveTargets(client, target) || number - 1 == target)
        return nullptr;
    const int32_t source = number - 1;
    CString name("Group ");
    name.append(client->getGroupName(source));
    name.append(CString(" to "));
    name.append(client->getGroupName(target));
    name.append(CString(" copy"));
    name.append(titleSuffix());
    // The id goes to each bridge so that the whole copy shares one undo record. An id of -1 means
    // there is none; the changes are still sent, but nothing is submitted.
    const int32_t undoId = int32_t(client->sendCreateUndoData(name, false, uint32_t(-1)));
    for (CTarget<CParamBridge*>* ref : bridges) {
        CParamBridge* bridge = ref != nullptr ? ref->resolve() : nullptr;
        // A group the bridge does not hold would go out as an empty replacement of the target.
        if (bridge == nullptr || source >= bridge->getStorage().getGroupCount())
            continue;
        bridge->sendParamChange(source, target, undoId);
    }
    // Submitted after the loop, once the changes that belong to the record have been sent.
    if (undoId != -1)
        client->sendSubmitUndoData(uint32_t(undoId), CString());
    return nullptr;
}

CError* CParamGroupController::onGroupChange(CAttrMap*)
{
    return nullptr;
}

CError* CParamGroupController::onResetGroup()
{
    CAudioInterfaceClient* client = nullptr;
    int32_t group = -1;
    if (!resolveTargets(client, group))
        return nullptr;
    // The title leads here instead of trailing: "EQ (Bass) reset" with a title, "Group Bass reset"
    // without.
    const CString& title = getAttrString("title");
    CString name;
    if (!title.isEmpty()) {
        name = title;
        name.append(CString(" ("));
        name.append(client->getGroupName(group));
        name.append(CString(") reset"));
    } else {
        name = CString("Group ");
        name.append(client->getGroupName(group));
        name.append(CString(" reset"));
    }
    const int32_t undoId = int32_t(client->sendCreateUndoData(name, false, uint32_t(-1)));
    for (CTarget<CParamBridge*>* ref : bridges) {
        // A bridge that does not resolve is passed over, and the others are still reset under the
        // same undo id.
        if (CParamBridge* bridge = ref != nullptr ? ref->resolve() : nullptr)
            bridge->resetParam(group, -1, undoId, false, false);
    }
    if (undoId != -1)
        client->sendSubmitUndoData(uint32_t(undoId), CString());
    return nullptr;
}

} // namespace zel
