#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioLink.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/ParamTestKit.h"
#include "Audio/Processes/CModAbsDef.h"
#include "Audio/Processes/CModLevelerDef.h"
#include "Audio/Processes/CModThetaCompDef.h"
#include "Audio/Processes/CModThetaMultDef.h"
#include "Audio/Processes/CThetaCompChannel.h"
#include "support/CBlockPoolLedger.h"
#include "support/CLinkTestKit.h"
#include "support/CProcessTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::CLedgeredPoolSet;
using test::CProbeProcess;

// One band of the effect as real processes made from their definitions: absolute value, the
// leveler over both channels (at the effect's settings: "Maximum", mix 100 %, linking 100 %,
// "Avg", "Sqr"), the transient gain computer, and the applier, whose port 0 takes the band
// signal and port 1 the gain. Only the leveler's parameters are bound; the others read their
// modules' defaults, which are the effect's.
class CBandChain {
public:
    CBandChain()
    {
        const char* names[5] = {"mode", "mix", "linking", "avg-mode", "out-mode"};
        const double values[5] = {0.0, 1.0, 1.0, 0.0, 1.0};
        for (int32_t i = 0; i < 5; ++i) {
            const std::string global = std::string("plugin.lev-") + names[i];
            kit.floatParam(global.c_str(), {values[i]});
            kit.collector->addRemap((std::string("plugin.band.leveler.") + names[i]).c_str(), global.c_str());
            CAudioParamAllocDef& a = allocs[i];
            EXPECT_EQ(a.setAttr("param-name", names[i], true), nullptr);
            EXPECT_EQ(a.setAttr("index", std::to_string(i).c_str(), true), nullptr);
            EXPECT_EQ(a.init(), nullptr);
            levelerDef.paramAllocs.findOrInsert(i)->value = &a;
        }
        EXPECT_EQ(levelerDef.setAttr("is-terminal-whole", "true", true), nullptr);
        for (CAudioProcessDefBase* d : {static_cast<CAudioProcessDefBase*>(&absDef), static_cast<CAudioProcessDefBase*>(&levelerDef),
                                        static_cast<CAudioProcessDefBase*>(&compDef), static_cast<CAudioProcessDefBase*>(&multDef)})
            EXPECT_EQ(d->init(), nullptr);
        context[0] = kit.env;
        context[1] = set.get();
        context[2] = kit.collector;
        abs = make(&absDef, "plugin.band.abs");
        leveler = make(&levelerDef, "plugin.band.leveler");
        comp = make(&compDef, "plugin.band.comp");
        mult = make(&multDef, "plugin.band.mult");
        abs->addOutputLink(leveler, 0, 0);
        leveler->addOutputLink(comp, 0, 0);
        comp->addOutputLink(mult, 1, 0);
        mult->addOutputLink(&sink, 0, 0);
        absInput = abs->addInputLink(0, 0);
        multInput = mult->addInputLink(0, 0);
        for (CAudioLink* link : {absInput, multInput})
            test::giveFormat(link, {{0, 0, 0}, {1, 0, 0}}, 44100.0);
    }

    ~CBandChain()
    {
        for (CAudioProcessBase* p : {abs, leveler, comp, mult})
            p->unlinkAll();
        sink.unlinkAll();
        for (CAudioProcessBase* p : {abs, leveler, comp, mult})
            delete p;
        set.finish();
    }

    // Runs one block of the two channels through the band; the probe keeps what it got.
    void run(const std::vector<std::vector<double>>& x)
    {
        const uint32_t frames = uint32_t(x[0].size());
        for (CAudioLink* link : {absInput, multInput})
            test::writeLink(link, set.pool(), frames, 0, [&](int32_t k, int64_t t) { return x[size_t(k)][size_t(t)]; });
        for (CAudioProcessBase* p : {abs, leveler, comp, mult})
            p->process();
        sink.process();
    }

    test::CRecordingConsole console; // the unbound indices of the computer and applier
    test::CParamTestKit kit;
    CLedgeredPoolSet set;
    CModAbsDef absDef;
    CModLevelerDef levelerDef;
    CModThetaCompDef compDef;
    CModThetaMultDef multDef;
    CAudioParamAllocDef allocs[5];
    void* context[4] = {};
    CAudioProcessBase* abs = nullptr;
    CAudioProcessBase* leveler = nullptr;
    CAudioProcessBase* comp = nullptr;
    CAudioProcessBase* mult = nullptr;
    CProbeProcess sink{nullptr};
    CAudioLink* absInput = nullptr;
    CAudioLink* multInput = nullptr;

private:
    CAudioProcessBase* make(CAudioProcessDefBase* def, const char* name)
    {
        CAudioProcessBase* made = nullptr;
        EXPECT_EQ(CAudioProcessDefBase::createProcess(def, &made, name, context, 0, 0, set.pool(), false, false), nullptr);
        return made;
    }
};

// A stereo burst through the band: one level channel, one gain channel that both band channels
// use (channel 0 by its key, channel 1 as the last gain channel of its group), and the applied
// blend (0.5 g + 0.5) x against the cores run by hand.
TEST(BandChain, StereoBandAgainstTheCores)
{
    CBandChain band;
    constexpr int kBlock = 256;
    constexpr int kBlocks = 12;
    std::vector<std::vector<double>> x(2, std::vector<double>(kBlock * kBlocks));
    for (size_t i = 0; i < x[0].size(); ++i) {
        const double env = i >= 600 ? std::exp(-double(i - 600) / 300.0) : 0.0;
        x[0][i] = env * std::sin(0.05 * double(i));
        x[1][i] = -0.5 * env * std::cos(0.031 * double(i));
    }
    CThetaCompChannel comp;
    comp.update(0.04, 0.08, 1000.0, 1.0, 0, 44100.0, true);
    double peak = 0.0;
    for (int b = 0; b < kBlocks; ++b) {
        std::vector<std::vector<double>> blockIn(2);
        for (int c = 0; c < 2; ++c)
            blockIn[size_t(c)].assign(x[size_t(c)].begin() + b * kBlock, x[size_t(c)].begin() + (b + 1) * kBlock);
        band.run(blockIn);
        ASSERT_EQ(band.sink.seen.size(), 2u);
        for (int i = 0; i < kBlock; ++i) {
            const double m = (std::fabs(blockIn[0][size_t(i)]) + std::fabs(blockIn[1][size_t(i)])) / 2;
            const double g = comp.step(m * m);
            peak = std::max(peak, g);
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(band.sink.seen[size_t(c)][size_t(i)], (0.5 * g + 0.5) * blockIn[size_t(c)][size_t(i)])
                    << "block " << b << " sample " << i << " channel " << c;
        }
    }
    EXPECT_GT(peak, 1.5); // the burst's attack was boosted, so the comparison saw a real gain
    const auto* levelerTerminal = static_cast<const CAudioProcessTerminalBase*>(band.leveler);
    EXPECT_EQ(levelerTerminal->deliveredChannelCount, 1u);

    // The computer's five indices and the applier's three are not bound here.
    const std::vector<std::string> lines = band.console.lines();
    int compLines = 0;
    for (const std::string& line : lines)
        compLines += line.find("// plugin.band.comp") != std::string::npos;
    EXPECT_EQ(compLines, 5);
    bool sawIndex3 = false;
    for (const std::string& line : lines)
        sawIndex3 = sawIndex3 || line.rfind("regModuleParam error 3 // plugin.band.comp", 0) == 0;
    EXPECT_TRUE(sawIndex3);
}

TEST(BandChain, SteadyStateNeitherAllocatesNorLocks)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "allocator interposition is off in sanitizer builds";
    CBandChain band;
    const std::vector<std::vector<double>> x(2, std::vector<double>(512, 0.25));
    band.run(x);
    band.run(x);
    // The probe copies what it sees into vectors of its own; only the band is counted.
    test::CSystemCallCounts counts;
    for (int b = 0; b < 8; ++b) {
        for (CAudioLink* link : {band.absInput, band.multInput})
            test::writeLink(link, band.set.pool(), 512, 0, [](int32_t, int64_t) { return 0.25; });
        test::CSystemCallScope scope;
        for (CAudioProcessBase* p : {band.abs, band.leveler, band.comp, band.mult})
            p->process();
        const test::CSystemCallCounts c = scope.take();
        counts.allocations += c.allocations;
        counts.mutexLocks += c.mutexLocks;
        band.sink.process();
    }
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
}

} // namespace
} // namespace zel
