#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioLink.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "tests/Audio/ParamTestKit.h"
#include "support/CBlockPoolLedger.h"
#include "support/CProcessTestKit.h"
#include "support/CSystemCallCounter.h"

namespace zel::test {

// One terminal process of a real module definition between a source link and a probe, as a
// container would wire it. Each module parameter is an "audio:param-alloc" of the definition,
// remapped to a live parameter "plugin.<name>" whose values a test changes.
class CModuleRig {
public:
    struct Param {
        int32_t index;
        const char* name;
        std::vector<double> defaults; // empty: the parameter stays unbound (no values)
        int32_t elementSize = 1;
    };

    // def gets the parameter allocations and is initialised here; attributes set before stay.
    CModuleRig(CAudioProcessDefBase& def, const std::vector<Param>& params, const char* name = "plugin.m")
    {
        allocs.resize(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            const Param& p = params[i];
            auto& a = allocs[i];
            a = std::make_unique<CAudioParamAllocDef>();
            EXPECT_EQ(a->setAttr("param-name", p.name, true), nullptr);
            EXPECT_EQ(a->setAttr("index", std::to_string(p.index).c_str(), true), nullptr);
            EXPECT_EQ(a->init(), nullptr);
            def.paramAllocs.findOrInsert(p.index)->value = a.get();
            if (!p.defaults.empty()) {
                const std::string live = std::string("plugin.") + p.name;
                liveParams.push_back(kit.floatParam(live.c_str(), p.defaults, p.elementSize));
                kit.collector->addRemap((std::string(name) + "." + p.name).c_str(), live.c_str());
            } else {
                liveParams.push_back(nullptr);
            }
        }
        EXPECT_EQ(def.init(), nullptr);
        context[0] = kit.env;
        context[1] = set.get();
        context[2] = kit.collector;
        CAudioProcessBase* made = nullptr;
        EXPECT_EQ(CAudioProcessDefBase::createProcess(&def, &made, name, context, 0, 0, set.pool(), false, false),
                  nullptr);
        terminal = static_cast<CAudioProcessTerminalBase*>(made);
        input = terminal->addInputLink(0, 0);
        sink = std::make_unique<CProbeProcess>(set.pool());
        terminal->addOutputLink(sink.get(), 0, 0);
    }

    ~CModuleRig()
    {
        terminal->unlinkAll();
        delete terminal;
        sink.reset();
        set.finish();
    }

    void format(std::initializer_list<CAudioChannelDesc> channels, double rate) { giveFormat(input, channels, rate); }

    // One block of value(k, t) through the terminal and the probe; the probe's copy of each
    // channel is then in out(k).
    template <typename F>
    void run(uint32_t frames, F value)
    {
        runTerminal(frames, value);
        sink->process();
    }

    // Runs the terminal only: the output blocks stay in the probe's link for a look.
    template <typename F>
    void runTerminal(uint32_t frames, F value)
    {
        writeLink(input, set.pool(), frames, blocks++, value);
        for (int32_t k = 0; k < input->format.channelCount && k < 16; ++k)
            lastInput[k] = input->format.slots[k].data;
        terminal->process();
    }
    void drain() { sink->process(); }

    // After `warm` blocks, the system calls of `counted` blocks through the terminal, each
    // counted alone; the probe takes the outputs outside the count. Needs the
    // zel_test_syscount library.
    template <typename F>
    CSystemCallCounts steadyCalls(uint32_t frames, int warm, int counted, F value)
    {
        for (int block = 0; block < warm; ++block)
            run(frames, value);
        CSystemCallCounts counts;
        for (int block = 0; block < counted; ++block) {
            CSystemCallScope scope;
            runTerminal(frames, value);
            counts += scope.take();
            drain();
        }
        return counts;
    }

    template <typename M>
    M* module(int32_t slot = 0) const
    {
        return static_cast<M*>(terminal->slots[slot]->currentModule);
    }
    const std::vector<double>& out(int32_t k) const { return sink->seen[size_t(k)]; }
    const CAudioPortFormat& published() const { return terminal->outLinkLinks[0]->format; }

    // Changes the live parameter of allocation i (in the order given) and delivers it.
    void change(size_t i, double value, int32_t group = 0)
    {
        liveParams[i]->setValue(group, nullptr, nullptr, value);
        kit.deliver();
    }

    CParamTestKit kit;
    CLedgeredPoolSet set;
    std::vector<std::unique_ptr<CAudioParamAllocDef>> allocs;
    std::vector<CAudioParam*> liveParams;
    void* context[4] = {};
    CAudioProcessTerminalBase* terminal = nullptr;
    CAudioLink* input = nullptr;
    std::unique_ptr<CProbeProcess> sink;
    int64_t blocks = 0;
    const double* lastInput[16] = {}; // the blocks the source wrote for the last run, by slot
};

// A reproducible noise in -1..1.
inline double noise(int32_t k, int64_t t)
{
    uint64_t x = uint64_t(t) * 0x9E3779B97F4A7C15ull + uint64_t(k) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    return double(int64_t(x >> 11) - (int64_t(1) << 52)) / double(int64_t(1) << 52);
}

} // namespace zel::test
