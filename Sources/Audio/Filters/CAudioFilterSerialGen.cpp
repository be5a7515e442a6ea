#include "Audio/Filters/CAudioFilterSerialGen.h"

#include <cmath>

#include "Audio/Filters/CAudioFilterSerialGenItem.h"

namespace zel {

CError* CAudioFilterSerialGen::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    items.clear();
    for (CObject* child : children)
        if (auto* item = castObject<CAudioFilterSerialGenItem>(child))
            items.add(item);
    return nullptr;
}

void CAudioFilterSerialGen::buildStages(CAudioFilterDesc* desc, const CAudioFilterGenParams* params,
                                        CDCDAWKernelContext* kernelContext, double sampleRate) const
{
    const int32_t count = params->valueCount > 0 ? params->valueCount : 0;
    // Eight values fit on the stack (the modules pass three); longer lists use a pool block.
    CArray<double> scratch;
    scratch.setCapacity(count);
    scratch.setCount(count);
    for (const CAudioFilterSerialGenItem* item : items) {
        if (item->gen == nullptr)
            continue;
        // Every item starts again from the values this generator was given.
        for (int32_t k = 0; k < count; ++k) {
            const double factor = k < item->adjust.getCount() ? item->adjust[k] : 1.0;
            const double exponent = k < item->adjustPow.getCount() ? item->adjustPow[k] : 1.0;
            scratch[k] = std::pow(params->values[k], exponent) * factor;
        }
        const CAudioFilterGenParams adjusted = {params->nameIndex, count, scratch.data(), params->points};
        item->gen->buildStages(desc, &adjusted, kernelContext, sampleRate);
    }
}

} // namespace zel
