#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioChannel.h"
#include "Audio/CAudioModule.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "support/CBlockPoolLedger.h"
#include "support/CSystemCallCounter.h"

namespace zel::test {

// A value block as the parameter model hands it to a module. Without values it reads as "no
// values"; single() holds one value for every group and element; groups() one element per
// group, for parameters bound with "use-all-groups".
class CValueBlock {
public:
    static std::unique_ptr<CAudioParamStorage> empty() { return std::make_unique<CAudioParamStorage>(); }

    static std::unique_ptr<CAudioParamStorage> single(double value)
    {
        auto s = std::make_unique<CAudioParamStorage>();
        s->setFormat(1, CAudioParamStorage::dataFloat, true, true);
        store(*s, 0, value, true);
        return s;
    }

    static std::unique_ptr<CAudioParamStorage> groups(std::initializer_list<double> values)
    {
        auto s = std::make_unique<CAudioParamStorage>();
        s->setFormat(1, CAudioParamStorage::dataFloat, false, true);
        int32_t g = 0;
        for (double v : values)
            store(*s, g++, v, false);
        return s;
    }

private:
    static void store(CAudioParamStorage& s, int32_t group, double value, bool singleGroup)
    {
        CAudioParamUpdate record;
        record.group = group;
        record.elementCount = 1;
        record.singleGroup = singleGroup;
        record.singleElement = true;
        record.values = &value;
        s.storeUpdate(record);
    }
};

// Drives one module as its terminal would, without a graph: placement (init and a full update
// with every flag set), in-place updates of single parameters, and blocks run from sample
// vectors. Output blocks are released after each run, as the terminal and its consumers would;
// the pool set's ledger checks at teardown that every block came back exactly once.
//
// Modules that pair a channel of a secondary port (findInputChannels) need a terminal: give the
// driver one (any terminal object; only its ports are used) and fill that port with
// setPortChannel().
template <typename TModule>
class CModuleDriver {
public:
    explicit CModuleDriver(int32_t inputCount, double rate = 44100.0, CAudioProcessTerminalBase* terminal = nullptr)
    {
        module.blockPool = set.pool();
        module.paramChanged.setCount(0);
        for (int32_t i = 0; i < kParamSlots; ++i)
            module.paramChanged.add(nullptr);
        // Registered before the terminal is known, so that a terminal without parameter
        // records does not report every index.
        module.registerParams();
        module.terminal = terminal;
        module.sampleRate = rate;
        module.channelKey = inputCount == 1 ? 0 : -1;
        setInputCount(inputCount);
    }
    CModuleDriver(const CModuleDriver&) = delete;
    CModuleDriver& operator=(const CModuleDriver&) = delete;

    // Main-port channels: key k and group `group` for channel k.
    void setInputCount(int32_t count, uint32_t group = 0)
    {
        module.inputCount = count;
        for (int32_t k = 0; k < count; ++k) {
            channels[k].key = k;
            channels[k].group = group;
            channels[k].latency = 0;
            entries[k] = &channels[k];
            module.inputs[k] = &entries[k];
            module.outputs[k].key = k;
            module.outputs[k].group = group;
            module.outputs[k].latency = module.inputLatency;
        }
        module.outputCount = count;
        module.groupIndex = group;
    }

    // Channel j of the terminal's port `id`: key, group, and the samples it carries in run().
    void setPortChannel(uint32_t id, int32_t j, int32_t key, uint32_t group)
    {
        CAudioPort* p = module.terminal->getPort(id);
        p->channels[j].key = key;
        p->channels[j].group = group;
        p->inputs[j] = &p->channels[j];
        if (p->channelCount <= j)
            p->channelCount = j + 1;
    }

    void place()
    {
        module.init();
        fullUpdate();
    }

    void fullUpdate()
    {
        setFlags(1);
        module.isFullUpdate = 1;
        module.needsUpdate = 1;
        module.update();
        module.isFullUpdate = 0;
        module.needsUpdate = 0;
        setFlags(0);
    }

    // An in-place update for one changed parameter.
    void change(int32_t index)
    {
        ASSERT_NE(module.paramChanged[index], nullptr) << "the module registers no parameter " << index;
        *module.paramChanged[index] = 1;
        update();
    }

    // An in-place update with the flags as they are.
    void update()
    {
        module.needsUpdate = 1;
        module.update();
        module.needsUpdate = 0;
        setFlags(0);
    }

    // Runs one block; in[k] feeds input k (all the same length), port[j] the channels of the
    // secondary port set with setPortChannel. Answers the outputs' samples.
    std::vector<std::vector<double>> run(const std::vector<std::vector<double>>& in,
                                         const std::vector<std::vector<double>>& port = {}, uint32_t portId = 1)
    {
        const uint32_t n = in.empty() ? 0u : uint32_t(in[0].size());
        lastInputs.clear();
        lastOutputs.clear();
        lastRefCounts.clear();
        std::vector<double*> held;
        for (size_t k = 0; k < in.size(); ++k) {
            channels[k].data = blockOf(in[k]);
            held.push_back(channels[k].data);
        }
        CAudioPort* p = port.empty() ? nullptr : module.terminal->getPort(portId);
        for (size_t j = 0; j < port.size(); ++j) {
            p->channels[j].data = blockOf(port[j]);
            held.push_back(p->channels[j].data);
        }
        module.frameCount = n;
        module.process();
        std::vector<std::vector<double>> out;
        for (int32_t k = 0; k < module.outputCount; ++k) {
            const double* d = module.outputs[k].data;
            lastOutputs.push_back(d);
            lastRefCounts.push_back(audioBlockHeader(d)->refCount);
            out.emplace_back(d, d + n);
        }
        for (int32_t k = 0; k < module.outputCount; ++k)
            releaseSharedBlock(module.outputs[k].data);
        for (double* b : held)
            releaseSharedBlock(b);
        for (size_t j = 0; j < port.size(); ++j)
            p->channels[j].data = nullptr;
        return out;
    }

    // The system calls of `blocks` calls of process on the same input blocks (in[k] feeds
    // input k), after one call outside the count; every output is released as its consumer
    // would. Needs the zel_test_syscount library.
    CSystemCallCounts processCalls(const std::vector<std::vector<double>>& in, int blocks)
    {
        for (size_t k = 0; k < in.size(); ++k)
            channels[k].data = blockOf(in[k]);
        module.frameCount = in.empty() ? 0u : uint32_t(in[0].size());
        auto once = [this] {
            module.process();
            for (int32_t k = 0; k < module.outputCount; ++k)
                releaseSharedBlock(module.outputs[k].data);
        };
        once();
        CSystemCallScope scope;
        for (int i = 0; i < blocks; ++i)
            once();
        const CSystemCallCounts counts = scope.take();
        for (size_t k = 0; k < in.size(); ++k) {
            releaseSharedBlock(channels[k].data);
            channels[k].data = nullptr;
        }
        return counts;
    }

    // Whether output `out` of the last run was input block `in` passed on (main inputs first,
    // then the secondary port's channels).
    bool passedInput(int32_t out, int32_t in) const { return lastOutputs[size_t(out)] == lastInputs[size_t(in)]; }

    static constexpr int32_t kParamSlots = 8;

    CLedgeredPoolSet set;
    CAudioChannel channels[CAudioChannel::kKeyCount];
    CAudioChannel* entries[CAudioChannel::kKeyCount] = {};
    TModule module;
    // Of the last run: the output blocks, the input blocks, and each output's holders right
    // after process (2 for a block passed on: the input's own and the output's).
    std::vector<const double*> lastOutputs;
    std::vector<const double*> lastInputs;
    std::vector<uint32_t> lastRefCounts;

private:
    double* blockOf(const std::vector<double>& samples)
    {
        double* b = set.pool()->alloc(int32_t(samples.size() * sizeof(double)));
        std::copy(samples.begin(), samples.end(), b);
        lastInputs.push_back(b);
        return b;
    }

    void setFlags(uint8_t value)
    {
        for (uint8_t* f : module.paramChanged)
            if (f != nullptr)
                *f = value;
    }
};

} // namespace zel::test
