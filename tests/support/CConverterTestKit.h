#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioParamInfo.h"
#include "Core/CAttrMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "support/ErrorLines.h"

namespace zel::test {

using AttrList = std::vector<std::pair<std::string, std::string>>;

// Makes a child of the tag with text attributes through the whole creation sequence, as the
// document loader does. The child stays in the tree (and is returned) also when its
// initialisation fails; error receives the error's lines, empty on success.
template <class T = CObject>
T* makeObject(CObject* parent, const char* tag, const char* name, const AttrList& attributes,
              std::vector<std::string>* error = nullptr)
{
    CAttrMap attrs;
    for (const auto& [key, value] : attributes)
        attrs.setText(CString(key.c_str()), CString(value.c_str()));
    T* out = nullptr;
    CError* e = parent->createChild(out, tag, name, false, nullptr, &attrs);
    std::vector<std::string> lines = takeErrorLines(e);
    if (error != nullptr)
        *error = lines;
    else
        EXPECT_TRUE(lines.empty()) << tag << ": " << (lines.empty() ? "" : lines.front());
    if (out == nullptr && !lines.empty())
        out = dynamic_cast<T*>(parent->findChild(name));
    return out;
}

// Limits of the value indexes of an information, in order: {minimum, maximum} pairs.
inline void setRanges(CAudioParamInfo& info, const std::vector<std::pair<double, double>>& ranges)
{
    info.minValues.clear();
    info.maxValues.clear();
    for (const auto& [lo, hi] : ranges) {
        info.minValues.add(lo);
        info.maxValues.add(hi);
    }
    info.elementSize = int32_t(ranges.size());
}

inline void setStateNames(CAudioParamInfo& info, const char* text)
{
    CError* e = info.parseStateNames(text);
    EXPECT_EQ(takeErrorMessage(e), "");
}

} // namespace zel::test
