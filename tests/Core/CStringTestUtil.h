#pragma once

#include <string>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CString.h"

namespace zel::test {

// A wide string with the given code points (kept wide even when all are below 256).
inline CString wideString(const std::u32string& points)
{
    std::vector<uint32_t> buf(points.begin(), points.end());
    buf.push_back(0);
    CString s;
    s.assignWide(buf.data());
    return s;
}

inline std::u32string codePoints(const CString& s)
{
    std::u32string out;
    for (int32_t i = 0; i < s.length(); ++i)
        out.push_back(char32_t(s.charAt(i)));
    return out;
}

// The encoded bytes without the terminating zero that the array counts.
inline std::string utf8Of(const CString& s)
{
    CByteArray bytes = s.toUtf8();
    return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize() - 1));
}

} // namespace zel::test
