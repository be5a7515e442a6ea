/*
 * Pads a channel's latency up to the value that its definition's table holds for the sample rate.
 * init() finds the table; update() has chooseDelay() work out the padding, then sets the delay
 * line's tap and the reported latency from it; process() runs each block through that line. Only a
 * full update changes the tap or the reported latency.
 */
#include "Audio/Processes/CModLatencyUniformerModule.h"

#include <cmath>
#include <cstdio>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/Processes/CLatencyDef.h"
#include "Audio/Processes/CModLatencyUniformerDef.h"
#include "Audio/Processes/CModuleMessage.h"

namespace zel {

void CModLatencyUniformerModule::init()
{
    // Without a terminal, or under a definition of another class, the table stays null and
    // chooseDelay() finds no entry.
    latencyDef = nullptr;
    if (terminal != nullptr)
        if (auto* def = dynamic_cast<CModLatencyUniformerDef*>(terminal->def))
            latencyDef = def;
}

bool CModLatencyUniformerModule::chooseDelay(const CLatencyDef* table, double sampleRate, int32_t inputLatency,
                                             int32_t& delaySamples, int32_t& latency, char* message,
                                             int32_t messageBytes) noexcept
{
    delaySamples = 0;
    latency = inputLatency;
    const double rounded = sampleRate >= 0.0 ? std::floor(sampleRate + 0.5) : -std::floor(0.5 - sampleRate);
    // A rate that is not a number matches no entry (and must not reach the integer conversion).
    const bool isRate = rounded == rounded;
    // Clamped because converting an out-of-range double to int32_t is undefined; a rate of 44099.6
    // is looked up as 44100.
    const int32_t rate = !isRate                     ? 0
                         : rounded >= 2147483647.0  ? INT32_MAX
                         : rounded <= -2147483648.0 ? INT32_MIN
                                                    : int32_t(rounded);
    const CLatencyEntry* entry = table != nullptr && isRate ? table->findEntry(rate) : nullptr;
    if (entry == nullptr) {
        std::snprintf(message, size_t(messageBytes), "Unsupported sample rate %f in LatencyUniformer", sampleRate);
        return false;
    }
    // With 256 in the table, an input latency of 100 gives a delay of 156 and a latency of 256; an
    // input latency of 300 gives no delay and stays 300.
    if (entry->latency >= inputLatency) {
        delaySamples = entry->latency - inputLatency;
        latency = entry->latency;
        return true;
    }
    // Reporting the table's value here would tell the host less than the real delay.
    std::snprintf(message, size_t(messageBytes), "Too high latency %i at sample rate %f in LatencyUniformer",
                  inputLatency, sampleRate);
    return false;
}

void CModLatencyUniformerModule::update()
{
    if (!isFullUpdate)
        return;
    if (delayRate != sampleRate || delayPool != blockPool) {
        // 0.015 seconds in samples, 720 at 48000.
        const double fade = 0.015 * sampleRate;
        delay.init(blockPool, kChunkFrames, int32_t(fade >= 0.0 ? std::floor(fade + 0.5) : -std::floor(0.5 - fade)),
                   false, 0);
        delayRate = sampleRate;
        delayPool = blockPool;
    }
    int32_t samples = 0;
    int32_t latency = inputLatency;
    char message[256];
    if (!chooseDelay(latencyDef, sampleRate, inputLatency, samples, latency, message, int32_t(sizeof message)))
        CModuleMessage::print(terminal, message);
    // Set after a failed choice too: samples is then 0 and latency is the input's own.
    delay.outTap.set(samples, 0.5);
    outputs[0].latency = latency;
}

void CModLatencyUniformerModule::reset()
{
    delay.reset();
}

void CModLatencyUniformerModule::process()
{
    const int32_t frames = int32_t(frameCount);
    double* out = blockPool->allocRun(frames * 8);
    delay.processBlock(inputData(0), out, frames);
    outputs[0].data = out;
}

} // namespace zel
