/*
 * Reads the common attributes first and then rebuilds the latency table, and makes a new uniformer
 * process on request; an error in the common attributes ends init() before the table is touched.
 */
#include "Audio/Processes/CModLatencyUniformerDef.h"

#include "Audio/Processes/CModLatencyUniformer.h"
#include "Core/CError.h"

namespace zel {

CError* CModLatencyUniformerDef::init()
{
    if (CError* e = CAudioProcessDefBase::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    latencyTable.clear();
    parseLatencies(getAttrString("latencies"));
    return nullptr;
}

CAudioProcessBase* CModLatencyUniformerDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*,
                                                       bool, bool)
{
    return new CModLatencyUniformer;
}

} // namespace zel
