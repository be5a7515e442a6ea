#pragma once

#include "Core/CCheckedObject.h"

namespace zel {

// Mix-in base that makes a class pooled without making it part of the
// framework's class tree in any other way.
class CZelMemAllocator : public CCheckedObject {
};

} // namespace zel
