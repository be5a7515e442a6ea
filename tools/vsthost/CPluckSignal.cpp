#include "vsthost/CPluckSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zel {

namespace {

constexpr double kNoteSpacing = 0.5;
// An open-position phrase, in Hz: E2 A2 D3 G3 B3 E4 B3 G3.
constexpr double kNotes[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 246.94, 196.0};
constexpr size_t kNoteCount = sizeof(kNotes) / sizeof(kNotes[0]);

} // namespace

std::vector<size_t> CPluckSignal::hitFrames(double rate, double seconds)
{
    std::vector<size_t> frames;
    const size_t total = size_t(rate * seconds);
    for (size_t k = 0;; ++k) {
        const size_t f = size_t(std::llround(double(k) * kNoteSpacing * rate));
        if (f >= total)
            break;
        frames.push_back(f);
    }
    return frames;
}

CWavFile::CChannels CPluckSignal::make(double rate, double seconds)
{
    const size_t frames = size_t(rate * seconds);
    CWavFile::CChannels channels(2, std::vector<float>(frames, 0.0f));
    uint32_t seed = 0x2468ACEu;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed)) / 2147483648.0f;
    };
    const std::vector<size_t> hits = hitFrames(rate, seconds);
    for (size_t k = 0; k < hits.size(); ++k) {
        const double f0 = kNotes[k % kNoteCount];
        // The pick point shapes the harmonic amplitudes: a pluck at a seventh of the string.
        const size_t end = std::min(frames, hits[k] + size_t(kNoteSpacing * rate));
        double clickState = 0;
        for (size_t f = hits[k]; f < end; ++f) {
            const double t = double(f - hits[k]) / rate;
            double tone = 0;
            for (int h = 1; h <= 96 && h * f0 < 0.45 * rate; ++h) {
                const double pick = std::sin(M_PI * h / 7.0) / h;
                // Upper partials die faster, as a string's do.
                const double decay = 1.5 + 0.005 * h * f0;
                tone += pick * std::sin(2 * M_PI * h * f0 * t * (1 + 0.0002 * h)) * std::exp(-t * decay);
            }
            // The pick: a few milliseconds of bright noise, first-differenced so it sits in the highs.
            const double n = noise();
            const double click = (n - clickState) * std::exp(-t * 150);
            clickState = n;
            // The string is damped over the last 5 ms before the next note, without a step.
            const double ramp = std::min({1.0, t * rate / 24.0, double(end - f) / (0.005 * rate)});
            const double sample = 0.3 * tone * ramp + 0.1 * click;
            channels[0][f] += float(sample);
            channels[1][f] += float(0.85 * sample + 0.1 * click);
        }
    }
    return channels;
}

} // namespace zel
