#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CString.h"

namespace zel::test {

// Input stream without a position or a size, like a pipe: it cannot tell how many bytes are
// left and fails at its end. Records the count of every read.
class CPipeStream : public CInputStream {
public:
    explicit CPipeStream(std::string bytes) : content(std::move(bytes)) {}
    using CInputStream::read;
    CError* read(void* buffer, int32_t count) override
    {
        pieces.push_back(count);
        if (count < 0 || size_t(count) > content.size() - at)
            return addError(nullptr, "tests/support/CPipeStream", 1, CString::emptyString, "Pipe ended.");
        std::memcpy(buffer, content.data() + at, size_t(count));
        at += size_t(count);
        return nullptr;
    }
    std::string content;
    size_t at = 0;
    std::vector<int32_t> pieces;
};

} // namespace zel::test
