#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel {

class CImageScaleFilter;

// The sampling table of one axis: for every output pixel its weight row and the index of its
// first tap in the padded source line (edge pixels repeated lead pad times before the first
// source pixel and trail pad times after the last), so no tap reads outside the line.
class CImageScaleAxis {
public:
    struct Entry {
        const float* weights;
        int64_t firstTap;
    };

    // Keeps the entries when they were made for the same lengths, start and filter tables.
    void build(int32_t sourceLength, int32_t outputLength, CImageScaleFilter& filter, double start);

    uint32_t getLeadPad() const noexcept { return leadPad; }
    uint32_t getTrailPad() const noexcept { return trailPad; }
    const Entry& operator[](int32_t i) const noexcept { return entries[size_t(i)]; }

private:
    uint32_t leadPad = 0;
    uint32_t trailPad = 0;
    std::vector<Entry> entries;
    int32_t keySource = -1;
    int32_t keyOutput = -1;
    double keyStart = 0.0;
    const CImageScaleFilter* keyFilter = nullptr;
    uint32_t keyGeneration = 0;
};

} // namespace zel
