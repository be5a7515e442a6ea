#pragma once

#include <cstddef>
#include <vector>

#include "vsthost/CWavFile.h"

namespace zel {

// A plucked-string-like stereo test signal: notes in an acoustic guitar's range every 0.5 s, each a
// pick transient of a few milliseconds of bright noise over a string tone whose upper harmonics
// die faster than its fundamental, with a fixed noise seed so that every run gets the same samples.
class CPluckSignal {
public:
    static CWavFile::CChannels make(double rate, double seconds);
    // The frames at which the notes start, in order.
    static std::vector<size_t> hitFrames(double rate, double seconds);
};

} // namespace zel
