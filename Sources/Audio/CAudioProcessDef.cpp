/*
 * Sorts a container definition's children into child processes, links grouped by state id and
 * bypass states, and supplies the plain container object that createProcess() fills in.
 */
#include "Audio/CAudioProcessDef.h"

#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessLinkDef.h"

namespace zel {

CError* CAudioProcessDef::initChilds()
{
    // The base sorts the parameter children first.
    if (CError* e = CAudioProcessDefBaseInit::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    isAutoLinks = getAttrBool("is-auto-links") ? 1 : 0;
    const double seconds = getAttrDouble("xfade-length");
    // A negative or NaN length also becomes 0.
    crossfadeSeconds = seconds > 0.0 ? seconds : 0.0;
    // Links are grouped by stateId, so their init() must have run before this. Children of other
    // kinds are passed over here.
    for (CObject* child : children) {
        if (auto* processDef = dynamic_cast<CAudioProcessDefBase*>(child))
            childDefs.add(processDef);
        else if (auto* link = dynamic_cast<CAudioProcessLinkDef*>(child))
            linkGroups.findOrInsert(link->stateId)->value.add(link);
        else if (auto* state = dynamic_cast<CAudioProcessBypassStateDef*>(child))
            bypassStateDefs.add(state);
    }
    return nullptr;
}

CAudioProcessBase* CAudioProcessDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool,
                                                bool)
{
    return new CAudioProcess;
}

} // namespace zel
