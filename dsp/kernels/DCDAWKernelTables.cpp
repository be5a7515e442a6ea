/*
 * Turns a filter-kind key into init, update and process records plus a state size, by index
 * arithmetic on constant tables.
 */
#include "dsp/kernels/DCDAWKernelTables.h"

#include "dsp/kernels/CBiquadState.h"
#include "dsp/kernels/CHalfBandState.h"

namespace zel {

bool getStandardKernelSet(int32_t key, CDCDAWKernelSet& out) noexcept
{
    if (key >= kHalfBandMinOrder && key <= kHalfBandMaxOrder) {
        // Records come in pairs per order: key 3 starts at index 4.
        const CDCDAWKernel* init = &hbfKernelTable[2 * (key - 1)];
        out = {init, init, init + 1, halfBandStateBytes(key)};
        return true;
    }
    if (key >= kBiquadCommonKey && key <= kBiquadNotchKey) {
        out = {&rbjKernelTable[0], &rbjKernelTable[1], &rbjKernelTable[2 + key - kBiquadCommonKey],
               kBiquadStateBytes};
        return true;
    }
    return false;
}

} // namespace zel
