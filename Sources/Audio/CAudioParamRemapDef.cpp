/*
 * Gathers old-to-new name pairs from the definition's own attributes and from its "content"
 * children, and makes the set-up fail when a pair is malformed or no pair results.
 */
#include "Audio/CAudioParamRemapDef.h"

namespace zel {

CError* CAudioParamRemapDef::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const CString& orig = getAttrString("orig");
    const CString& renamed = getAttrString("new");
    // One attribute without the other adds no pair and is no error by itself.
    if (!orig.isEmpty() && !renamed.isEmpty())
        pairs.addNew(orig, renamed);
    for (CObject* child : children) {
        if (!(child->tag == "content"))
            continue;
        const CString value = child->getAttrString("value");
        if (value.isEmpty())
            continue;
        // With "a = b; c = d" the blanks stay inside the parts and trimmed() drops them. Without a
        // ';', "a = b" falls apart into the part "a", which has no '=' and is refused.
        const uint32_t separator = value.find(";") >= 0 ? ';' : ' ';
        CPtrArray<CString> parts;
        value.split(parts, separator, true, true);
        for (const CString* part : parts) {
            CPtrArray<CString> pieces;
            part->split(pieces, '=', true, true);
            if (pieces.getCount() != 2)
                return ZEL_ADD_ERROR(nullptr, getFullName(),
                                     "@zelstr_CAudioParamRemapDef_init_InvalidRemap Invalid remapping string '%1' "
                                     "defined.",
                                     value);
            pairs.addNew(pieces[0]->trimmed(), pieces[1]->trimmed());
        }
    }
    if (pairs.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamRemapDef_init_NoRemapsDefined No remappings defined.");
    return nullptr;
}

} // namespace zel
