#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pluginterfaces/base/ftypes.h"
#include "vsthost/CWavFile.h"

namespace zel {

class CHostApplication;
class CVstEffect;

// The calls a desktop host's command-line exporter makes, as traced at a plug-in's entry points,
// for one render of a saved state. The effect is created, its buses arranged, and nothing else:
//  1. Processing set up for real time once, no bus activated, the instance activated and
//     processing switched on, the latency read; then silent real-time blocks while the
//     transport stands.
//  2. The same once more (processing off, instance off, set up again, on again), the latency
//     read; the state set once. When the plug-in asks for its values to be read again, the
//     host reads each one and sets back on the controller what it keeps: the value rounded to a
//     float, where that differs. The first block after the state carries every parameter at
//     its float value.
//  3. On a thread of its own: silent blocks while the exporter prepares, the first two marked
//     real time and the rest offline; then the input, fed the latency ahead of the render's
//     start, in cycles that begin a fixed distance after the range start, cut at the start of
//     the latency and at the range start. Every block works in place: the input buffers are
//     the output buffers.
//  4. Processing switched off, the instance deactivated and activated again, the latency read.
// The output holds what the blocks of the input gave, frame for frame from the first (the
// latency ahead of the render's start included, as an offline render has it).
// A chain of effects (instances in series on one track) is called as one: each step above for
// each effect in order, and each block through each effect in turn, on the same thread.
// An automation lane is sent as such an exporter plays one: every block of every effect carries
// the lane's value at the block's first frame (its position in the render; the range start
// while the transport stands), at offset 0.
class CExportHost {
public:
    struct CLane {
        Steinberg::uint32 id = 0;
        // The lane's normalised value at a position of the render (0 is the range start).
        std::function<double(int64_t)> valueAt;
    };

    struct CResult {
        // The latency read last before the first block of the input: what the render is
        // aligned by.
        Steinberg::uint32 latency = 0;
        // The latency read once the render was done.
        Steinberg::uint32 finalLatency = 0;
    };

    // Blocks of up to blockFrames frames. False with error set when the plug-in refuses a
    // set-up, the state or a block.
    static bool render(CVstEffect& effect, CHostApplication& host, const std::vector<uint8_t>& state, double rate,
                       Steinberg::int32 blockFrames, const CWavFile::CChannels& input, CWavFile::CChannels& output,
                       CResult& result, std::string& error);
    // The same through a chain of effects, each given the state, with a lane when given one. The
    // latencies are the chain's sum. hosts[i] is effects[i]'s host. preparingBlocks silent blocks
    // while the exporter prepares (its own threads time them: their number varies from run to run).
    static bool render(const std::vector<CVstEffect*>& effects, const std::vector<CHostApplication*>& hosts,
                       const std::vector<uint8_t>& state, double rate, Steinberg::int32 blockFrames,
                       const CWavFile::CChannels& input, CWavFile::CChannels& output, CResult& result,
                       std::string& error, const CLane* lane = nullptr, int preparingBlocks = kPreparingBlocks);

    // Silent blocks while the transport stands before the state comes, and while the exporter
    // prepares after it (two of them real time).
    static constexpr int kStandingBlocks = 24;
    static constexpr int kPreparingBlocks = 50;
    static constexpr int kRealtimeBlocks = 2;
    // Where the exporter's cycles begin, in frames after the range start.
    static constexpr Steinberg::int32 kCycleOffset = 256;
};

} // namespace zel
