#pragma once

#include "Audio/CAudioParamData.h"
#include "Core/CArray.h"

namespace zel {

// What a record filled by CAudioParamStorage::readUpdate points into; the record stays valid
// while this buffer is neither reused nor destroyed. Belongs to the one thread that reads.
struct CAudioParamUpdateBuffer {
    CAudioParamData items;
    CArray<double> values;
};

} // namespace zel
