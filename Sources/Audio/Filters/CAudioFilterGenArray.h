#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"

namespace zel {

class CAudioFilterGen;
class CAudioFilterGenArrayItem;

// Maps small integer indexes to generators, so that a filter module can switch designs with a
// parameter. Its items file themselves by their "index" once they are initialised.
class CAudioFilterGenArray : public CObject {
public:
    CError* initChilds() override;

    // The generator of an index; null outside the table or for an empty entry.
    CAudioFilterGen* getGen(int32_t index) const noexcept;

    CArray<CAudioFilterGenArrayItem*> table; // by item index; not owned (the items are children)
};

} // namespace zel
