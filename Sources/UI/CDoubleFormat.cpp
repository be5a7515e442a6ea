/*
 * Scans a printf format byte by byte and hands it to snprintf only when the scan passes; printing
 * repeats the scan itself, so a caller need not validate first.
 */
#include "UI/CDoubleFormat.h"

#include <cstdio>
#include <cstring>

#include "Core/CByteArray.h"

namespace zel {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isValidBytes(const char* text)
{
    int32_t conversions = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p != 0 && std::strchr("-+ #0", *p) != nullptr)
            ++p;
        while (isDigit(*p))
            ++p;
        if (*p == '.') {
            ++p;
            while (isDigit(*p))
                ++p;
        }
        // strchr also matches the terminating zero, so the end of the text is tested first. A lone
        // "%" at the end is refused here, before the loop could step past the terminator; "%ld" is
        // refused at the "l".
        if (*p == 0 || std::strchr("fFeEgGaA", *p) == nullptr)
            return false;
        ++conversions;
    }
    return conversions == 1;
}

} // namespace

bool CDoubleFormat::isValid(const CString& format)
{
    const CByteArray bytes = format.toUtf8();
    return bytes.getSize() > 0 && isValidBytes(reinterpret_cast<const char*>(bytes.getData()));
}

CString CDoubleFormat::print(const CString& format, double value, int32_t maxChars)
{
    const CByteArray bytes = format.toUtf8();
    const char* text = reinterpret_cast<const char*>(bytes.getData());
    if (maxChars <= 0 || bytes.getSize() == 0 || !isValidBytes(text))
        return CString();
    char out[256] = {};
    // The size snprintf takes includes the terminator, hence the added one: with maxChars 4,
    // "%1.2f" and 123.456 give "123.".
    const size_t size = size_t(maxChars < 255 ? maxChars : 255) + 1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(out, size, text, value);
#pragma GCC diagnostic pop
    CString result;
    result.assignUtf8(out);
    return result;
}

} // namespace zel
