#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace zel {

class CAudioFilterGen;

// One entry of a generator array: the generator named by "fltgen" under the integer "index".
class CAudioFilterGenArrayItem : public CObject {
public:
    // Indexes above this are refused: the array is a table indexed directly, and a stray large
    // number would make it enormous.
    static constexpr int32_t kMaxIndex = 65535;

    CError* init() override;

    CAudioFilterGen* gen = nullptr; // an object of the shared tree, not owned
    int32_t index = 0;
};

} // namespace zel
