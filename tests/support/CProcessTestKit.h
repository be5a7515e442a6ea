#pragma once

#include <cstdint>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioPortFormat.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBase.h"
#include "support/CLinkTestKit.h"

namespace zel::test {

// The child of a container whose full name ends in "." and the short name, or null.
inline CAudioProcessBase* childProcess(const CAudioProcessBase* container, const char* shortName)
{
    auto* c = dynamic_cast<const CAudioProcess*>(container);
    if (c == nullptr)
        return nullptr;
    const CString tail = CString::concat(CString("."), shortName);
    for (const CAudioProcessChild* entry : c->childList)
        if (entry->process != nullptr && entry->fullName.length() >= tail.length() &&
            CString::compare(entry->fullName.mid(entry->fullName.length() - tail.length()), tail) == 0)
            return entry->process;
    return nullptr;
}

// A process that only acquires and releases its inputs, and copies what port 0 offered: the
// consumer at the end of a graph under test.
class CProbeProcess : public CAudioProcessBase {
public:
    explicit CProbeProcess(CAudioBlockPool* pool) { blockPool = pool; }

    void update() override { ++updates; }

    void process() override
    {
        acquireInputs();
        seen.assign(size_t(mainPort->channelCount), {});
        keys.assign(size_t(mainPort->channelCount), -1);
        groups.assign(size_t(mainPort->channelCount), 0);
        for (int32_t k = 0; k < mainPort->channelCount; ++k) {
            const double* data = mainPort->inputs[k]->data;
            if (data != nullptr)
                seen[size_t(k)].assign(data, data + frameCount);
            keys[size_t(k)] = mainPort->channels[k].key;
            groups[size_t(k)] = mainPort->channels[k].group;
        }
        releaseInputs();
    }

    // The samples of the channel with that key in the last block; null when there was none.
    const std::vector<double>* ofKey(int32_t key) const
    {
        for (size_t k = 0; k < keys.size(); ++k)
            if (keys[k] == key)
                return &seen[k];
        return nullptr;
    }

    int updates = 0;
    std::vector<std::vector<double>> seen; // per port-0 channel, the block's samples
    std::vector<int32_t> keys;             // per port-0 channel, its key
    std::vector<uint32_t> groups;          // per port-0 channel, its parameter group
};

} // namespace zel::test
