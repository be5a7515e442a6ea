#pragma once

#include <string>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace zel::test {

// The lines of an error as UTF-8, releasing the error; empty for success.
inline std::vector<std::string> takeErrorLines(CError* error)
{
    std::vector<std::string> lines;
    if (error == nullptr)
        return lines;
    for (const CString* line : error->getLines()) {
        CByteArray utf8 = line->toUtf8();
        lines.emplace_back(reinterpret_cast<const char*>(utf8.getData()), size_t(utf8.getSize() - 1));
    }
    releaseError(error);
    return lines;
}

// The message line of an error, releasing it; empty for success.
inline std::string takeErrorMessage(CError* error)
{
    std::vector<std::string> lines = takeErrorLines(error);
    return lines.empty() ? std::string() : lines.front();
}

} // namespace zel::test
