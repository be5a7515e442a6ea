#pragma once

#include "Audio/Filters/CAudioFilterGen.h"
#include "Core/CArray.h"

namespace zel {

class CAudioFilterSerialGenItem;

// Chains other generators on one description: each item's generator runs with the values this
// generator was given, adjusted per item. Lets product data derive a design from another.
class CAudioFilterSerialGen : public CAudioFilterGen {
public:
    CError* initChilds() override;
    void buildStages(CAudioFilterDesc* desc, const CAudioFilterGenParams* params, CDCDAWKernelContext* kernelContext,
                     double sampleRate) const override;

    CArray<CAudioFilterSerialGenItem*> items; // children in child order, not owned
};

} // namespace zel
