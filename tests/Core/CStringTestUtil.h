#pragma once

#include <string>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CString.h"
#include "Core/TextHelpers.h"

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
using ::zel::utf8Of;

} // namespace zel::test
