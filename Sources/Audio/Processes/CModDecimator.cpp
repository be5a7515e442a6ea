#include "Audio/Processes/CModDecimator.h"

#include "Audio/CAudioBlockPool.h"
#include "Audio/CDSPModDelay.h"
#include "Audio/Processes/CRateChangeDelivery.h"

namespace zel {

namespace {

// Samples per ring chunk of the one-sample delay lines.
constexpr int32_t kDelayChunkFrames = 512;

} // namespace

CModDecimator::~CModDecimator()
{
    dropDelays();
}

void CModDecimator::dropDelays() noexcept
{
    for (CDSPModDelay* line : delays)
        delete line;
    delays.clear();
}

void CModDecimator::reset()
{
    CAudioProcessBase::reset();
    for (CDSPModDelay* line : delays)
        line->reset();
}

void CModDecimator::update()
{
    if (!inputChanged)
        return;
    const int32_t count = mainPort->channelCount;
    const int32_t latency = (inputLatency + (inputLatency & 1)) / 2;
    CAudioChannelDesc descs[CAudioPort::kMaxChannels];
    for (int32_t c = 0; c < count; ++c) {
        const CAudioChannel& in = mainPort->channels[c];
        outChannels[c].key = in.key;
        outChannels[c].group = in.group;
        outChannels[c].latency = latency;
        descs[c] = CAudioChannelDesc{in.key, in.group, latency};
    }
    setOutputFormat(descs, count, inputRate * 0.5);
    inputChannels = mainPort->inputs;
    channelCount = count;

    dropDelays();
    if ((inputLatency & 1) != 0 && count >= 1) {
        const int32_t fade = CDSPModDelay::latencyFadeFrames(inputRate);
        for (int32_t c = 0; c < count; ++c) {
            CDSPModDelay* line = new CDSPModDelay;
            line->init(blockPool, kDelayChunkFrames, fade, false, 0);
            line->outTap.set(1, 0.5);
            delays.add(line);
        }
    }
}

void CModDecimator::process()
{
    acquireInputs();
    const uint32_t n = frameCount;
    const uint32_t h = n / 2;
    const bool delayed = !delays.isEmpty();
    for (int32_t c = 0; c < channelCount; ++c) {
        const double* in = inputChannels[c]->data;
        if (in == nullptr)
            continue;
        double* out;
        if (delayed) {
            out = blockPool->allocRun(int32_t(n * sizeof(double)));
            delays[c]->processBlock(in, out, int32_t(n));
            for (uint32_t k = 0; k < h; ++k)
                out[k] = out[2 * k];
        } else {
            out = blockPool->allocRun(int32_t(h * sizeof(double)));
            for (uint32_t k = 0; k < h; ++k)
                out[k] = in[2 * k];
        }
        outChannels[c].data = out;
        deliverRateChangeBlock(this, outChannels[c].key, out, h);
    }
    releaseInputs();
}

} // namespace zel
