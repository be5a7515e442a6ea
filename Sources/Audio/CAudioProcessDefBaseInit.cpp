/*
 * Sorts the parameter-related children of a process definition into typed lists, each named entry
 * with a name relative to the process, and resolves relative names against a full one. The
 * relative names begin with a dot so that createProcess() can append them directly to a process's
 * full name. Children that match no kind are left for derived classes, which call this
 * initChilds() before sorting their own.
 */
#include "Audio/CAudioProcessDefBaseInit.h"

#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamSharedStorage.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"

namespace zel {

namespace {

CString dotted(const CString& prefix, const CString& name)
{
    CString out = CString::concat(prefix, ".");
    out.append(name);
    return out;
}

} // namespace

CError* CAudioProcessDefBaseInit::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    for (CObject* child : children) {
        if (auto* alloc = dynamic_cast<CAudioParamAllocDef*>(child)) {
            paramAllocs.findOrInsert(alloc->getIndex())->value = alloc;
        } else if (auto* remap = dynamic_cast<CAudioParamRemapDef*>(child)) {
            remaps.add(remap);
        } else if (auto* storage = dynamic_cast<CAudioParamSharedStorage*>(child)) {
            sharedStorages.add({storage, dotted(CString::emptyString, storage->getParamName())});
        } else if (auto* filter = dynamic_cast<CAudioParamFilterDef*>(child)) {
            paramFilters.add({filter, CString()});
        } else if (auto* param = dynamic_cast<CAudioParamDef*>(child)) {
            params.add({param, dotted(CString::emptyString, param->getShortName())});
        } else if (CString::compare(child->tag, "core:object") == 0) {
            // A parameter group: its storages and parameters are named within it.
            const CString group = dotted(CString::emptyString, child->getShortName());
            // Only one level is walked: a group inside a group is not entered, and allocations or
            // remaps inside a group are not collected.
            for (CObject* inner : child->children) {
                if (auto* s = dynamic_cast<CAudioParamSharedStorage*>(inner))
                    sharedStorages.add({s, dotted(group, s->getParamName())});
                else if (auto* p = dynamic_cast<CAudioParamDef*>(inner))
                    params.add({p, dotted(group, p->getShortName())});
                else if (auto* f = dynamic_cast<CAudioParamFilterDef*>(inner))
                    paramFilters.add({f, group});
            }
        }
    }
    return nullptr;
}

CString CAudioProcessDefBaseInit::resolveParamName(const CString& name, const CString& base)
{
    if (name.length() > 0 && name.charAt(0) == '/')
        return name.mid(1);
    CString b = base;
    int32_t i = 0;
    while (i < name.length() && name.charAt(i) == '^') {
        // Cuts the base at its last dot: "plugin.modMain" becomes "plugin", and the next "^"
        // leaves it empty, as does any further one.
        int32_t dot = b.length() - 1;
        while (dot >= 0 && b.charAt(dot) != '.')
            --dot;
        b = dot >= 0 ? b.mid(0, dot) : CString();
        ++i;
    }
    // An empty name, or one made only of "^", means the base reached so far. Returning here also
    // guarantees that rest has a first character.
    if (i == name.length())
        return b;
    const CString rest = name.mid(i);
    // The name brings its own dot, so none is added.
    if (rest.charAt(0) == '.')
        return CString::concat(b, rest);
    return dotted(b, rest);
}

} // namespace zel
