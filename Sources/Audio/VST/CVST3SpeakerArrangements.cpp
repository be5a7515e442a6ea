/*
 * Settles which channel layouts the buses get when a host proposes some. Each layout is a bit mask
 * with one bit per speaker, so counting bits gives its channels. The negotiation first limits each
 * bus by itself, then checks input against output, and takes its replacements from one table of
 * fallback layouts. Nothing is kept between calls.
 */
#include "Audio/VST/CVST3SpeakerArrangements.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace zel {

namespace {

struct CDefaultEntry {
    int32_t count;
    uint64_t bits;
};

// Widest first: the first entry not above the count wins.
constexpr CDefaultEntry kDefaultArrangements[] = {
    {8, 0x63F}, {7, 0x63B}, {6, 0x3F}, {5, 0x3B}, {4, 0x10B}, {3, 0x103}, {2, 0x3}, {1, 0x80000},
};

// Indexed by bit number, so the order is fixed: bit 19 is "M", the one bit of the mono fallback
// 0x80000.
constexpr const char* kSpeakerNames[] = {
    "L",  "R",   "C",   "Lfe", "Ls",  "Rs",  "Lc",  "Rc",   "S",   "Sl",  "Sr",  "Tm",  "Tfl", "Tfc",
    "Tfr", "Trl", "Trc", "Trr", "Lfe2", "M",  "B-W", "B-X", "B-Y", "B-Z", "Tsl", "Tsr", "Lcs", "Rcs",
};

} // namespace

CVST3SpeakerArrangements::Arrangement CVST3SpeakerArrangements::defaultFor(int32_t n) noexcept
{
    // For n = 10 the 8-channel entry wins, so the result can have fewer channels than asked for.
    for (const CDefaultEntry& e : kDefaultArrangements)
        if (e.count <= n)
            return static_cast<Arrangement>(e.bits);
    return static_cast<Arrangement>(kDefaultArrangements[std::size(kDefaultArrangements) - 1].bits);
}

int32_t CVST3SpeakerArrangements::channelCount(Arrangement a) noexcept
{
    return std::popcount(static_cast<uint64_t>(a));
}

const char* CVST3SpeakerArrangements::speakerName(int32_t bit) noexcept
{
    if (bit < 0 || bit >= static_cast<int32_t>(std::size(kSpeakerNames)))
        return "";
    return kSpeakerNames[bit];
}

bool CVST3SpeakerArrangements::negotiate(const Arrangement* inputs, int32_t numIns, const Arrangement* outputs,
                                         int32_t numOuts, int32_t maxChannels, bool useSidechain, bool symmetricIO,
                                         CResult& r) noexcept
{
    // An output without channels would leave nothing to write the effect's result to.
    if (numIns < 1 || numOuts < 1 || inputs == nullptr || outputs == nullptr || channelCount(outputs[0]) < 1)
        return false;
    // Clears what an earlier call left in r; on the false return above, r stays untouched.
    r = CResult();
    r.input = inputs[0];
    r.output = outputs[0];
    int32_t in = channelCount(r.input);
    int32_t out = channelCount(r.output);
    int32_t sc = numIns >= 2 && useSidechain ? channelCount(inputs[1]) : 0;
    r.sidechain = sc >= 1 ? inputs[1] : 0;

    if (in < 1 || in > maxChannels) {
        r.input = defaultFor(maxChannels);
        in = channelCount(r.input);
        r.accepted = false;
    }
    if (out > maxChannels) {
        r.output = defaultFor(maxChannels);
        out = channelCount(r.output);
        r.accepted = false;
    }
    if (sc >= 3) {
        r.sidechain = defaultFor(2);
        sc = 2;
        r.accepted = false;
    }
    // Unless symmetry is asked for, a mono input goes with any output and a stereo output with any
    // input. 6 in and 4 out become mono in and stereo out; with symmetry, 1 in and 2 out become
    // stereo on both sides.
    if (in != out) {
        if (symmetricIO) {
            r.input = r.output = defaultFor(std::max(in, out));
            r.accepted = false;
        } else if (in != 1 && out != 2) {
            r.input = defaultFor(1);
            r.output = defaultFor(2);
            r.accepted = false;
        }
    }
    // Counted again, because the pairing step changes the layouts but not in and out.
    r.inputChannels = channelCount(r.input);
    r.outputChannels = channelCount(r.output);
    r.sidechainChannels = sc;
    return true;
}

} // namespace zel
