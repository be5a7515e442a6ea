#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zel::test {

// Expected interface frames, written out field by field from the message layouts.
class CBytes {
public:
    CBytes& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    CBytes& f64(double d)
    {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        for (int i = 0; i < 8; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    CBytes& text(const std::string& s)
    {
        u32(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    CBytes& raw(const std::vector<uint8_t>& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    // A float update record of one group: group, first, count, truncate, 1 value an element,
    // type 0, both flags 0, the values.
    CBytes& floatRecord(uint32_t group, uint32_t first, const std::vector<double>& values)
    {
        u32(group).u32(first).u32(uint32_t(values.size())).u32(1).u32(1).u32(0).u32(0).u32(0);
        for (double v : values)
            f64(v);
        return *this;
    }
    // A preset without entries: its name and an entry count of 0.
    CBytes& emptyPreset(const std::string& name) { return text(name).u32(0); }
    std::vector<uint8_t> bytes;
};

} // namespace zel::test
