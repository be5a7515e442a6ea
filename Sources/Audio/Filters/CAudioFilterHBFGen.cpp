/*
 * Reads two coefficient lists once at init and copies them unchanged into a stage at each build.
 * Init insists on two non-empty lists of equal length, so a build can take the order from the
 * first list alone. The order then selects the kernels and the state size.
 */
#include "Audio/Filters/CAudioFilterHBFGen.h"

#include "Core/CPtrArray.h"
#include "dsp/kernels/CHalfBandState.h"
#include "dsp/kernels/DCDAWKernelTables.h"

namespace zel {

namespace {

// A part that is not a number reads as 0.0.
void readCoefficients(const CPtrArray<CString>& parts, CArray<double>& out)
{
    // Every part adds one entry, so a bad number keeps the later coefficients in their places and
    // still counts towards the length comparison in init.
    for (const CString* part : parts) {
        bool ok = false;
        const double value = part->toDouble(&ok);
        out.add(ok ? value : 0.0);
    }
}

} // namespace

CError* CAudioFilterHBFGen::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CPtrArray<CString> parts;
    getAttrString("a").split(parts, ',', true, true);
    if (parts.getCount() == 0) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioFilterHBFGen_init_NoCoeffsA Not enough 'a' coefficients defined.");
    }
    // Clearing first keeps a repeated init from appending to the earlier list.
    listA.clear();
    readCoefficients(parts, listA);
    getAttrString("b").split(parts, ',', true, true);
    if (parts.getCount() == 0) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioFilterHBFGen_init_NoCoeffsB Not enough 'b' coefficients defined.");
    }
    listB.clear();
    readCoefficients(parts, listB);
    if (listA.getCount() != listB.getCount()) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioFilterHBFGen_init_CoeffsCountError Coefficient count should match in "
                             "'a' and 'b' coefficient lists.");
    }
    return nullptr;
}

void CAudioFilterHBFGen::buildStages(CAudioFilterDesc* desc, const CAudioFilterGenParams*,
                                     CDCDAWKernelContext* kernelContext, double) const
{
    const int32_t k = listA.getCount();
    if (k == 0 || !allFinite(listA.data(), k) || !allFinite(listB.data(), listB.getCount()))
        return;
    CAudioFilterStage* stage = desc->appendStage();
    if (k >= kHalfBandMinOrder && k <= kHalfBandMaxOrder) {
        // The table holds two records per order, so order 3 uses records 4 and 5. The first serves
        // as both the init and the update kernel, the second as the process kernel. The order is
        // also the workspace key, which gives each order its own entry.
        const CDCDAWKernel* init = &hbfKernelTable[2 * (k - 1)];
        stage->kernelSet = chooseKernelSet(kernelContext, k, init, init, init + 1, halfBandStateBytes(k));
    }
    for (double a : listA)
        stage->coeffA.add(a);
    for (double b : listB)
        stage->coeffB.add(b);
}

} // namespace zel
