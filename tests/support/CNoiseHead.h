#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::test {

// Quiet noise put before a test signal (the same on every run): renders compared from its end on
// begin the signal in the state a host's export leads the plug-in to, however much silence or
// which blocks came before (the transient detector's state at a fresh start is not the one
// silence leads it to). Each channel gets `frames` samples of it, at most `peak`.
inline void prependNoiseHead(std::vector<std::vector<float>>& channels, size_t frames, float peak = 1e-5f)
{
    uint32_t noise = 1;
    for (auto& channel : channels) {
        std::vector<float> head(frames);
        for (float& sample : head) {
            noise = noise * 1664525u + 1013904223u;
            sample = peak * (float(noise >> 8) / float(1 << 23) - 1.0f);
        }
        channel.insert(channel.begin(), head.begin(), head.end());
    }
}

} // namespace zel::test
