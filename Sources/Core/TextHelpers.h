#pragma once

#include <string>

#include "Core/CByteArray.h"
#include "Core/CConsole.h"
#include "Core/CString.h"

namespace zel {

// The text as UTF-8.
inline std::string utf8Of(const CString& text)
{
    const CByteArray bytes = text.toUtf8();
    return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize() - 1));
}

// The text in the one-byte form (wide characters keep their low byte), as the console prints it.
inline std::string narrowedOf(const CString& text)
{
    CString n;
    n.assignNarrowed(text);
    return std::string(n.narrowChars(), size_t(n.length()));
}

// The last occurrence of needle in text, or -1 (also for an empty needle).
inline int32_t findLast(const CString& text, const CString& needle)
{
    int32_t found = -1;
    if (needle.isEmpty())
        return found;
    for (int32_t at = text.find(needle, 0); at >= 0; at = text.find(needle, at + 1))
        found = at;
    return found;
}

// One console line: the message, then " // " and the object's full name when it has one.
inline void printLineWithName(const std::string& message, const CString& fullName)
{
    if (fullName.isEmpty()) {
        consolePrint(message.c_str(), true);
        return;
    }
    const std::string line = message + " // " + narrowedOf(fullName);
    consolePrint(line.c_str(), true);
}

} // namespace zel
