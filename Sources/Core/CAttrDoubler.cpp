#include "Core/CAttrDoubler.h"

namespace zel {

void CAttrDoubler::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CAttrDoubler, "value", attrValue),
    };
    descriptor->declare(schema);
}

CError* CAttrDoubler::attrValue(CAttrValue*)
{
    return apply();
}

CError* CAttrDoubler::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    CPtrArray<CString> paths;
    getAttrString("target").split(paths, ' ', true, true);
    if (paths.getCount() == 0) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAttrDoubler_init_NoTargets No target objects specified.");
    }
    for (const CString* path : paths) {
        CObject* found = findObject(*path);
        if (found == nullptr) {
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CAttrDoubler_init_TargetNotFound Target object '%1' not found.",
                                 *path);
        }
        // A path from this object reaches this tree or the shared tree; the full name with
        // the matching prefix leads back to the same object from anywhere in this tree.
        const bool inShared = found->root != root && found->root == getSharedObject();
        CTargetRecord* record = targets.addNew();
        record->path = CString::concat(inShared ? CString("shared::") : CString("/"), found->getFullName());
        record->objectId = found->objectId;
    }
    attributeName = getAttrString("attr");
    return nullptr;
}

CObject* CAttrDoubler::findTarget(int32_t i) const
{
    const CTargetRecord* record = targets[i];
    CObject* found = findObject(record->path);
    if (found == nullptr || found->objectId != record->objectId)
        return nullptr;
    return found;
}

CError* CAttrDoubler::apply()
{
    if (applying)
        return nullptr;
    applying = true;
    // A copy: setting a target may change this object's "value" through a scheme link.
    const CString text = getAttrString("value");
    CError* error = nullptr;
    for (int32_t i = 0; i < targets.getCount(); ++i) {
        CObject* target = findTarget(i);
        if (target == nullptr)
            continue;
        if (CError* e = target->setAttr(attributeName, text, true)) {
            error = ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            break;
        }
    }
    applying = false;
    return error;
}

} // namespace zel
