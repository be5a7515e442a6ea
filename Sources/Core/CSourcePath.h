#pragma once

#include <cstddef>

namespace zel {

// A source file's path as error location lines name it, worked out while compiling: the part
// of __FILE__ from its last "Sources/" on, without the extension
// ("/work/main/Sources/Core/CObject.cpp" gives "Sources/Core/CObject"). A path without
// "Sources/" keeps all of itself but the extension.
template <size_t N>
struct CSourcePath {
    char text[N] {};

    consteval CSourcePath(const char (&file)[N])
    {
        constexpr char marker[] = "Sources/";
        constexpr size_t markerLength = sizeof(marker) - 1;
        const size_t length = N - 1;

        size_t start = 0;
        for (size_t i = 0; i + markerLength <= length; ++i) {
            size_t j = 0;
            while (j < markerLength && file[i + j] == marker[j])
                ++j;
            // Only a whole folder name counts, not the end of "MySources/".
            if (j == markerLength && (i == 0 || file[i - 1] == '/'))
                start = i;
        }

        size_t end = length;
        for (size_t i = length; i > start; --i) {
            if (file[i - 1] == '/')
                break;
            if (file[i - 1] == '.') {
                end = i - 1;
                break;
            }
        }

        for (size_t i = start; i < end; ++i)
            text[i - start] = file[i];
    }
};

// The text lives in the template parameter object, so the pointer is valid for the whole run.
template <CSourcePath path>
consteval const char* sourcePathOf()
{
    return path.text;
}

} // namespace zel

// The calling file's path for location lines, for example "Sources/Core/CObject".
#define ZEL_SOURCE_PATH (::zel::sourcePathOf<::zel::CSourcePath(__FILE__)>())
