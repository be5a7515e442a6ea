#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"

namespace zel {

class CAudioFilterGen;

// One step of a serial generator: the generator named by "fltgen", run with the parameter
// values raised to "adjust-pow" and scaled by "adjust" (comma-separated, by value position).
class CAudioFilterSerialGenItem : public CObject {
public:
    CError* init() override;

    CAudioFilterGen* gen = nullptr; // an object of the shared tree, not owned
    CArray<double> adjust;          // factors; 1.0 where a part is not a number
    CArray<double> adjustPow;       // exponents; 1.0 where a part is not a number
};

} // namespace zel
