#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace zel {

// The number formats that documents give as C printf formats for one double ("%1.2f"). A format
// reaches the C library only when it is literal text with exactly one floating-point conversion
// (flags, width and precision as digits, no length modifier, no "*"), "%%" standing for a percent
// sign; anything else could read arguments that were never passed.
class CDoubleFormat {
public:
    static bool isValid(const CString& format);
    // The value printed, cut to maxChars bytes (at most 255); the empty text for a format that is not valid.
    static CString print(const CString& format, double value, int32_t maxChars);
};

} // namespace zel
