#pragma once

#include <cstddef>

#include "Core/CCreatorTableSet.h"

namespace zel {

// The product's creator tables: every element tag of its documents that has a class of its own,
// dealt over the eight tables that start-up registers, table 0 first.
class CCreatorTables {
public:
    static constexpr size_t kTagCount = 130;
    static constexpr size_t kTableCount = 8;
    using Set = CCreatorTableSet<kTagCount, kTableCount>;

    static const Set& get() noexcept;
};

} // namespace zel
