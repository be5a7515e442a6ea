#pragma once

#include <cstddef>

#include "Core/CCreatorRegistry.h"

namespace zel {

// One tag of a product's list: unfilled (the tag alone) until its class exists, then with the
// class's create and declareAttributes functions. Filled-ness is a flag of its own: whether a
// function's address is null is not a constant (sanitizer builds make them interposable).
struct CCreatorTag {
    constexpr CCreatorTag() = default;
    consteval CCreatorTag(const char* tagName) : row{tagName, nullptr, nullptr} {}
    consteval CCreatorTag(const char* tagName, CCreateFunction create, CDeclareAttributesFunction declare)
        : row{tagName, create, declare}
        , filled(true)
    {
    }

    CCreatorTableRow row{};
    bool filled = false;
};

// A product's creator tables, made while compiling from one list of every tag of its documents
// sorted by byte value: the tags are dealt out over TableCount tables in turn (the first tag to
// table 0, the second to table 1, ..., then table 0 again). A row whose class is not built yet
// is unfilled. The tables that registration reads (CCreatorRegistry::registerTable)
// hold the filled rows in their dealt order, each table ended by a row with the tag "" and no
// functions; an unfilled row is left out, since registration stops at the first row without a
// create function.
//
// Constant data: built by the compiler, so start-up code may read it before any constructor ran.
template <size_t TagCount, size_t TableCount>
class CCreatorTableSet {
public:
    static constexpr size_t kTagCount = TagCount;
    static constexpr size_t kTableCount = TableCount;
    // Rows each table is dealt (the first tables get one more when the count does not divide).
    static constexpr size_t kMaxDealtRows = (TagCount + TableCount - 1) / TableCount;

    consteval explicit CCreatorTableSet(const CCreatorTag (&tags)[TagCount])
    {
        for (size_t i = 0; i < TagCount; ++i)
            list[i] = tags[i];
        for (size_t t = 0; t < TableCount; ++t) {
            size_t filled = 0;
            for (size_t i = t; i < TagCount; i += TableCount)
                if (tags[i].filled)
                    tables[t][filled++] = tags[i].row;
            for (size_t r = filled; r <= kMaxDealtRows; ++r)
                tables[t][r] = CCreatorTableRow{"", nullptr, nullptr};
        }
    }

    // The table registration reads: the filled rows, then the terminating row.
    constexpr const CCreatorTableRow* getTable(size_t table) const noexcept { return tables[table]; }

    // The number of rows dealt to table, filled or not.
    static constexpr size_t getDealtCount(size_t table) noexcept
    {
        return table < TagCount % TableCount || TagCount % TableCount == 0 ? kMaxDealtRows : kMaxDealtRows - 1;
    }
    // The tag dealt to position row of table, filled or not.
    constexpr const CCreatorTag& getDealtTag(size_t table, size_t row) const noexcept
    {
        return list[row * TableCount + table];
    }

    // The whole list in its byte order.
    constexpr const CCreatorTag& getTag(size_t index) const noexcept { return list[index]; }

    // True when every tag is non-empty and sorts strictly after the one before it by byte value
    // (so no tag is listed twice).
    static consteval bool isStrictlySorted(const CCreatorTag (&tags)[TagCount])
    {
        for (size_t i = 0; i < TagCount; ++i) {
            if (tags[i].row.tag == nullptr || tags[i].row.tag[0] == '\0')
                return false;
            if (i > 0 && compareBytes(tags[i - 1].row.tag, tags[i].row.tag) >= 0)
                return false;
        }
        return true;
    }

private:
    static consteval int compareBytes(const char* a, const char* b)
    {
        for (;; ++a, ++b) {
            const unsigned char x = static_cast<unsigned char>(*a);
            const unsigned char y = static_cast<unsigned char>(*b);
            if (x != y)
                return x < y ? -1 : 1;
            if (x == 0)
                return 0;
        }
    }

    CCreatorTag list[TagCount] {};
    CCreatorTableRow tables[TableCount][kMaxDealtRows + 1] {};
};

} // namespace zel
