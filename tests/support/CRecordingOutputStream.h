#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/COutputStream.h"

namespace zel::test {

// An output stream that keeps every byte and the size of every write it is
// given, and can be told to fail the n-th write (counting from 1).
class CRecordingOutputStream : public COutputStream {
public:
    CError* write(const void* data, int32_t count) override
    {
        ++calls;
        if (calls == failAtCall)
            return addError(nullptr, "tests/support/CRecordingOutputStream", 1, CString::emptyString,
                            "Recording stream refused the write.");
        pieces.push_back(count);
        if (count > 0)
            bytes.append(static_cast<const char*>(data), size_t(count));
        return nullptr;
    }

    std::string bytes;
    std::vector<int32_t> pieces;
    int32_t calls = 0;
    int32_t failAtCall = 0; // 0: never fail
};

} // namespace zel::test
