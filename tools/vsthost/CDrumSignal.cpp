#include "vsthost/CDrumSignal.h"

#include <cmath>
#include <cstdint>

namespace zel {

std::vector<size_t> CDrumSignal::hitFrames(double rate, double seconds)
{
    // The same frame arithmetic as make: an eighth starts where fmod(f, beat / 2) wraps.
    std::vector<size_t> frames;
    const size_t total = size_t(rate * seconds);
    const double eighth = rate * 0.25;
    for (size_t k = 0; double(k) * eighth < double(total); ++k)
        frames.push_back(size_t(std::ceil(double(k) * eighth)));
    return frames;
}

CWavFile::CChannels CDrumSignal::make(double rate, double seconds)
{
    const size_t frames = size_t(rate * seconds);
    CWavFile::CChannels channels(2, std::vector<float>(frames, 0.0f));
    uint32_t seed = 0x1234567u;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed)) / 2147483648.0f;
    };
    const double beat = rate * 0.5;
    for (size_t f = 0; f < frames; ++f) {
        const double inBeat = std::fmod(double(f), beat) / rate;
        const size_t beatIndex = size_t(double(f) / beat);
        const double inEighth = std::fmod(double(f), beat / 2) / rate;
        double kick = 0;
        if (beatIndex % 2 == 0) {
            const double phase = 2 * M_PI * (50 * inBeat + 70 * (1 - std::exp(-inBeat * 30)) / 30);
            kick = 0.9 * std::sin(phase) * std::exp(-inBeat * 9);
        }
        const double n = noise();
        const double snare = beatIndex % 2 == 1 ? 0.5 * n * std::exp(-inBeat * 22) : 0.0;
        const double hat = 0.15 * n * std::exp(-inEighth * 120);
        channels[0][f] = float(kick + snare + hat * 0.7);
        channels[1][f] = float(kick + snare * 0.8 + hat);
    }
    return channels;
}

} // namespace zel
