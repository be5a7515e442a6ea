/*
 * Passes input channels on to the output links without copying samples. update() mirrors the main
 * port's keys, groups and latencies into the output format, and process() puts a counted reference
 * to each input block into the matching slot of each link.
 */
#include "Audio/Processes/CModNode.h"

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioPort.h"

namespace zel {

void CModNode::update()
{
    if (!inputChanged)
        return;
    CAudioChannelDesc descs[CAudioPort::kMaxChannels];
    const int32_t count = mainPort->channelCount;
    for (int32_t j = 0; j < count; ++j) {
        const CAudioChannel& channel = mainPort->channels[j];
        descs[j] = {channel.key, channel.group, channel.latency};
    }
    setOutputFormat(descs, count, inputRate);
}

void CModNode::process()
{
    acquireInputs();
    if (mainPort->channelCount > 0 && outLinkCount > 0) {
        for (int32_t j = 0; j < mainPort->channelCount; ++j) {
            const CAudioChannel* input = mainPort->inputs[j];
            if (input == nullptr || input->data == nullptr)
                continue;
            for (int32_t l = 0; l < outLinkCount; ++l) {
                CAudioLink* link = outLinkLinks[l];
                // Only the low four bits of the key pick the slot: keys 1 and 17 both give 1.
                CAudioChannel* slot = link->format.slotByCode[input->key & 15];
                // A link that left this channel out (format refused) takes no reference.
                if (slot == nullptr)
                    continue;
                // Taken before releaseInputs(), so that the link's hold on the block does not
                // depend on the input's.
                addSharedBlockRef(input->data);
                slot->data = input->data;
            }
        }
    }
    for (int32_t l = 0; l < outLinkCount; ++l)
        outLinkLinks[l]->frameCount = frameCount;
    releaseInputs();
}

} // namespace zel
