#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "Core/CByteArray.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"

namespace zel::test {

// Little-endian pieces of the stored formats, to spell expected streams out field by field.
inline std::string le32(uint32_t v)
{
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    return std::string(b, 4);
}

inline std::string f64(double v)
{
    char b[8];
    std::memcpy(b, &v, 8);
    return std::string(b, 8);
}

// A serialised string: u32 byte count, then the bytes.
inline std::string counted(const std::string& s)
{
    return le32(uint32_t(s.size())) + s;
}

inline CMemoryReader readerOf(const std::string& bytes)
{
    return CMemoryReader(bytes.data(), int32_t(bytes.size()));
}
// The reader keeps a pointer into the bytes: a temporary would be gone before the first read.
CMemoryReader readerOf(std::string&&) = delete;

inline std::string utf8Of(const CString& s)
{
    CByteArray b = s.toUtf8();
    return std::string(reinterpret_cast<const char*>(b.getData()), size_t(b.getSize() - 1));
}

} // namespace zel::test
