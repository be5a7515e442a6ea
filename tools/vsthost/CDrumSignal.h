#pragma once

#include <cstddef>
#include <vector>

#include "vsthost/CWavFile.h"

namespace zel {

// A drum-like stereo test signal: kick, snare and closed hats at 120 beats per minute, with a
// fixed noise seed so that every run (and every test or benchmark) gets the same samples.
class CDrumSignal {
public:
    static CWavFile::CChannels make(double rate, double seconds);
    // The frames at which hits start (every eighth note: a hat, with a kick or snare on the beats).
    static std::vector<size_t> hitFrames(double rate, double seconds);
};

} // namespace zel
