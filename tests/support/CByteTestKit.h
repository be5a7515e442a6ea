#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "Core/CByteArray.h"
#include "Core/CMemoryReader.h"

// Bytes, ids and positions as the stream and storage tests write and check them.
namespace zel::test {

// A four-character id as the stored forms hold it: the first character in the lowest byte.
constexpr uint32_t fourCC(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16
           | uint32_t(uint8_t(code[3])) << 24;
}

inline CByteArray bytesOf(const std::string& s)
{
    return CByteArray(s.data(), int32_t(s.size()));
}

inline std::string stringOf(const CByteArray& b)
{
    return std::string(reinterpret_cast<const char*>(b.getData()), size_t(b.getSize()));
}

inline bool isAligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// The reader's position; a failure to report it fails the test and gives -1.
inline int64_t positionOf(CMemoryReader& reader)
{
    int64_t p = -1;
    EXPECT_EQ(reader.getPosition(&p), nullptr);
    return p;
}

} // namespace zel::test
