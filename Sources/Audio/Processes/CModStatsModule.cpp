/*
 * Divides the incoming blocks into chunks and turns each full chunk into one record. initFraming
 * chooses the frame rate and finds the listener, reset starts a fresh chunk and sets the clock,
 * and process counts chunkLeft down from block to block, so a chunk may span several blocks. The
 * derived class finds the samples to measure through partOffset and partFrames.
 */
#include "Audio/Processes/CModStatsModule.h"

#include <cmath>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/CAudioVizData.h"

namespace zel {

int32_t CModStatsModule::chunkFramesFor(double sampleRate, double rate) noexcept
{
    // Written as a negation so that NaN takes the default too; rate <= 0.0 would let it through.
    if (!(rate > 0.0))
        rate = kDefaultFps;
    const int32_t c = roundParam(sampleRate / rate);
    // An odd count goes up by one: 44100 / 60 = 735 becomes 736, while 44100 / 30 = 1470 stays.
    const int32_t even = c + (c & 1);
    return even < 33 ? 32 : even;
}

CAudioEnv* CModStatsModule::environment() const noexcept
{
    return terminal != nullptr && terminal->context != nullptr ? static_cast<CAudioEnv*>(terminal->context[0])
                                                               : nullptr;
}

CAudioVizCollector* CModStatsModule::collector() const noexcept
{
    return terminal != nullptr && terminal->context != nullptr
               ? static_cast<CAudioVizCollector*>(terminal->context[3])
               : nullptr;
}

void CModStatsModule::initFraming()
{
    const CString text = terminal != nullptr && terminal->def != nullptr ? terminal->def->getAttrString("fps")
                                                                         : CString();
    if (!text.isEmpty()) {
        bool ok = false;
        const double v = text.toDouble(&ok);
        // Text that is not a number still fixes the rate, at the default.
        fps = ok ? v : kDefaultFps;
        isFixedFps = true;
    } else {
        const CAudioEnv* env = environment();
        fps = env != nullptr ? env->vizRate.load(std::memory_order_relaxed) : kDefaultFps;
        isFixedFps = false;
    }
    CAudioVizCollector* viz = collector();
    vizListener = viz != nullptr ? viz->findOrAddListener(terminal->name) : nullptr;
    isResetPending = false;
}

void CModStatsModule::reset()
{
    if (!isResetPending)
        return;
    chunkFrames = chunkLeft = chunkFramesFor(sampleRate, fps);
    const CAudioEnv* env = environment();
    time = env != nullptr ? env->playTime.load(std::memory_order_relaxed) : 0.0;
    resetStats();
}

void CModStatsModule::process()
{
    int32_t n = int32_t(frameCount);
    partOffset = 0;
    while (n > 0) {
        // A block that ends exactly at the chunk's end goes on below, so its record is made now.
        // With 1600-frame chunks and 1000-frame blocks, the first block leaves 600; the second
        // completes the chunk and leaves 1200 of the next.
        if (chunkLeft > n) {
            partFrames = n;
            chunkLeft -= n;
            time += double(n) / sampleRate;
            accumulate();
            return;
        }
        partFrames = chunkLeft;
        time += double(chunkLeft) / sampleRate;
        accumulate();
        CAudioVizData* record = makeRecord();
        record->channel = channelKey == -1 ? 0u : uint32_t(channelKey);
        record->group = groupIndex;
        record->band = elementIndex;
        // time is already at the chunk's end, so half a chunk is taken off; this must precede the
        // change of chunkFrames below.
        record->time = time - 0.5 * double(chunkFrames) / sampleRate;
        CAudioVizCollector* viz = collector();
        if (viz != nullptr && vizListener != nullptr)
            viz->submitData(vizListener, record);
        else
            delete record;
        partOffset += partFrames;
        n -= partFrames;
        if (!isFixedFps) {
            // A new rate of the environment takes effect at the next chunk.
            const CAudioEnv* env = environment();
            fps = env != nullptr ? env->vizRate.load(std::memory_order_relaxed) : kDefaultFps;
            chunkFrames = chunkFramesFor(sampleRate, fps);
        }
        chunkLeft = chunkFrames;
    }
}

} // namespace zel
