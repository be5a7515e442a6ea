#pragma once

#include <cstdint>
#include <vector>

namespace zel {

// Lanczos weights for one step, radius and channel count, computed once per sub-pixel phase
// (1000 phases) and shared by every output pixel of that phase. Each row holds the weight of
// every tap repeated once per channel, so it lines up with interleaved pixels.
class CImageScaleFilter {
public:
    static constexpr uint32_t phaseResolution = 1000;
    static constexpr uint32_t rowsPerBlock = 256;

    // Rebuilds the tables unless they were made for these values; returns whether it did.
    bool configure(uint32_t channels, double radius, double step);

    // The weight row for a source position whose fraction (0 <= fraction < 1) is given.
    const float* getWeights(double fraction);

    uint32_t getTaps() const noexcept { return taps; }
    uint32_t getHalfTaps() const noexcept { return halfTaps; }
    uint32_t getChannels() const noexcept { return channels; }
    double getStep() const noexcept { return keyStep; }
    double getSupport() const noexcept { return support; }
    // Raised by every rebuild, so tables that point at our rows can tell they are stale.
    uint32_t getGeneration() const noexcept { return generation; }

private:
    void fillRow(float* row, uint32_t phase) const;

    uint32_t taps = 0;
    double piS = 0.0;
    double piSOverA = 0.0;
    double support = 0.0;
    uint32_t halfTaps = 0;
    uint32_t rowLength = 0; // taps x channels rounded up to a multiple of 4
    uint32_t channels = 0;
    std::vector<float> blocks[4];
    uint32_t currentBlock = 0;
    uint32_t rowsUsed = 0;
    std::vector<const float*> phases;
    double keyRadius = -1.0;
    double keyStep = -1.0;
    uint32_t keyChannels = 0;
    uint32_t generation = 0;
};

} // namespace zel
