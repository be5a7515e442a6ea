#pragma once

#include <cstdint>

#include "Core/CArray.h"

namespace zel {

// The word list of one layout formula, filled by the builders and handed to
// CViewAreaNetwork::setFormula.
class CViewAreaFormula {
public:
    enum Op : uint32_t {
        OpConst = 0, // operand: constant index
        OpDiv = 1,
        OpDivOr = 2,
        OpHalf = 3,
        OpFloor = 4,
        OpMax = 5,
        OpMaxN = 6,
        OpMin = 7,
        OpClamp = 8,
        OpSub = 9,
        OpMul = 10,
        OpAdd = 11,
        OpRound = 12,
        OpRef = 13, // operand: record index
    };

    void op(Op o) { words.add(uint32_t(o)); }
    void ref(int32_t record)
    {
        words.add(uint32_t(OpRef));
        words.add(uint32_t(record));
    }
    void constant(int32_t constantIndex)
    {
        words.add(uint32_t(OpConst));
        words.add(uint32_t(constantIndex));
    }
    void append(const CViewAreaFormula& other)
    {
        for (uint32_t w : other.words)
            words.add(w);
    }
    // The count of the items pushed before, and the maximum over them.
    void appendMaxOf(int32_t constantIndexOfCount) {
        constant(constantIndexOfCount);
        op(OpMaxN);
    }
    void clear() noexcept { words.clear(); }

    int32_t getCount() const noexcept { return words.getCount(); }
    bool isEmpty() const noexcept { return words.isEmpty(); }
    const uint32_t* data() const noexcept { return words.data(); }
    uint32_t operator[](int32_t i) const noexcept { return words[i]; }

private:
    CArray<uint32_t> words;
};

} // namespace zel
