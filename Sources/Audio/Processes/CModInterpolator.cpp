/*
 * Doubles the sample rate by putting a zero after each input sample, without any filtering.
 * update() announces the doubled rate and records the channels that process() then walks, so it
 * must have run first.
 */
#include "Audio/Processes/CModInterpolator.h"

#include "Audio/CAudioBlockPool.h"
#include "Audio/Processes/CRateChangeDelivery.h"

namespace zel {

void CModInterpolator::update()
{
    if (!inputChanged)
        return;
    const int32_t count = mainPort->channelCount;
    // Latency is counted in output samples: 10 at the input rate last as long as 20 here.
    const int32_t latency = 2 * inputLatency;
    CAudioChannelDesc descs[CAudioPort::kMaxChannels];
    for (int32_t c = 0; c < count; ++c) {
        const CAudioChannel& in = mainPort->channels[c];
        outChannels[c].key = in.key;
        outChannels[c].group = in.group;
        outChannels[c].latency = latency;
        descs[c] = CAudioChannelDesc{in.key, in.group, latency};
    }
    setOutputFormat(descs, count, inputRate + inputRate);
    inputChannels = mainPort->inputs;
    channelCount = count;
}

void CModInterpolator::process()
{
    acquireInputs();
    const uint32_t n = frameCount;
    for (int32_t c = 0; c < channelCount; ++c) {
        const double* in = inputChannels[c]->data;
        if (in == nullptr)
            continue;
        double* out = blockPool->allocRun(int32_t(2 * n * sizeof(double)));
        for (uint32_t k = 0; k < n; ++k) {
            // The factor 2 makes up for the zeros: 1, 1 becomes 2, 0, 2, 0, whose mean is still 1.
            out[2 * k] = 2.0 * in[k];
            out[2 * k + 1] = 0.0;
        }
        outChannels[c].data = out;
        deliverRateChangeBlock(this, outChannels[c].key, out, 2 * n);
    }
    releaseInputs();
}

} // namespace zel
