#pragma once

// The walks over a band split's bands that the files of CAudioProcessMB share.

#include <cstdint>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamListenerNode.h"
#include "Audio/CAudioProcessMB.h"

namespace zel::multiband {

// The settings of the split: the parameters named with splitPrefix (the band count, the
// frequencies, everything derived from them), which belong to the new layout.
inline bool isSplitParam(CAudioParamListenerNode* node, const CString& splitPrefix)
{
    if (node->splitMatch == 0 && node->param != nullptr && node->param->getName().length() > 0)
        node->splitMatch = node->param->getName().startsWith(splitPrefix) ? 1 : 2;
    return node->splitMatch == 1;
}

// Calls f on each process of a band: its filters (low-pass, pre and high-pass, by port), then
// its copy of the multiband definition.
template <class F>
void forEachProcessOf(const CMultibandBand& band, F&& f)
{
    for (const CArray<CAudioProcessBase*>* processes : {&band.lpProcesses, &band.preProcesses, &band.hpProcesses})
        for (CAudioProcessBase* p : *processes)
            if (p != nullptr)
                f(p);
    if (band.modProcess != nullptr)
        f(band.modProcess);
}

// The process of port p in a band's list, or null.
inline CAudioProcessBase* entryAt(const CArray<CAudioProcessBase*>& processes, uint32_t p)
{
    return int32_t(p) < processes.getCount() ? processes[int32_t(p)] : nullptr;
}

} // namespace zel::multiband
