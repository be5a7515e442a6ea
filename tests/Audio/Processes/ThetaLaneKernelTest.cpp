#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "Audio/CAudioLink.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/ParamTestKit.h"
#include "Audio/Processes/CModThetaCompDef.h"
#include "Audio/Processes/CModThetaCompModule.h"
#include "Audio/Processes/CThetaCompChannel.h"
#include "dsp/fft/FftCpu.h"
#include "dsp/fft/FftDispatch.h"
#include "dsp/kernels/CThetaChainBank.h"
#include "dsp/kernels/DCDAWThetaKernels.h"
#include "support/CBlockPoolLedger.h"
#include "support/CLinkTestKit.h"
#include "support/CProcessTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

// The rate of every chain and process here.
constexpr double kChainRate = 48000.0;
constexpr int32_t kFrames = 400;

using ChainsFn = void (*)(CThetaChainState* const*, const double* const*, double* const*, int32_t, int32_t) noexcept;

bool hasAvx()
{
    std::uint64_t features = 0;
    cpuGetFeatures(&features);
    return (features & cpuFeatureAvx) != 0 && (features & cpuFeatureAvxOsSaved) != 0;
}

// Every way the kernels can be reached on this machine: each level directly, and the dispatch
// forced to each code level 0..4 (a level the processor lacks falls back lower).
struct Route {
    std::string name;
    ChainsFn fn;
    int32_t forcedLevel; // -1: called directly
};

std::vector<Route> routes()
{
    std::vector<Route> r = {{"sse2", thetaChainsProcessSse2, -1}};
    if (hasAvx())
        r.push_back({"avx", thetaChainsProcessAvx, -1});
    for (int32_t level = 0; level < fftCodeLevelCount; ++level)
        r.push_back({"dispatch at level " + std::to_string(level), thetaChainsProcess, level});
    return r;
}

// The kernels follow the FFT's level again however a test ends; the FFT's level itself is
// never changed here, so plans other tests of this process made stay valid.
struct LevelScope {
    ~LevelScope() { thetaChainsForceLevel(-1); }
};

// A level signal per chain: decaying hits over a floor, with a negative sample and a NaN
// among them (both read as silence), different for each chain.
std::vector<double> levels(uint32_t seed)
{
    std::vector<double> in(kFrames);
    for (int32_t i = 0; i < kFrames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (seed >> 8) * (1.0 / 16777216.0);
        const double env = std::exp(-double(i % 150) / 30.0) + 0.01;
        in[size_t(i)] = noise * noise * env * 4.0;
    }
    in[size_t(seed % kFrames)] = -0.5;
    in[size_t((seed >> 9) % kFrames)] = std::numeric_limits<double>::quiet_NaN();
    return in;
}

// bands x channels chains: each band its own frequency, times, trim and output law (modes 0..5,
// so the laws mix within one call and 4 and 5 run as the last law), its channels the same
// settings on different signals, as a terminal's modules have them.
struct Bank {
    std::vector<CThetaCompChannel> chains;
    std::vector<std::vector<double>> in, out;

    Bank(int32_t bands, int32_t channels)
    {
        for (int32_t b = 0; b < bands; ++b)
            for (int32_t c = 0; c < channels; ++c) {
                CThetaCompChannel ch;
                ch.update(0.02 + 0.002 * b, 0.04 + 0.005 * b, 20.0 * std::pow(1.23, b), std::pow(10.0, (b % 7 - 2) / 10.0),
                          b % 6, kChainRate, true);
                chains.push_back(ch);
                in.push_back(levels(uint32_t(b * 131 + c * 17 + 1)));
                out.emplace_back(kFrames, -1.0);
            }
    }
};

void expectSameChain(const CThetaChainState& a, const CThetaChainState& b, const std::string& what)
{
    EXPECT_EQ(std::memcmp(a.fastLevel, b.fastLevel, sizeof a.fastLevel), 0) << what;
    EXPECT_EQ(std::memcmp(a.refLevel, b.refLevel, sizeof a.refLevel), 0) << what;
    EXPECT_EQ(std::memcmp(a.gainStage, b.gainStage, sizeof a.gainStage), 0) << what;
    EXPECT_EQ(std::memcmp(a.invGainStage, b.invGainStage, sizeof a.invGainStage), 0) << what;
    EXPECT_EQ(std::memcmp(&a.gainMean, &b.gainMean, sizeof a.gainMean), 0) << what;
    EXPECT_EQ(std::memcmp(&a.invGainMean, &b.invGainMean, sizeof a.invGainMean), 0) << what;
    EXPECT_EQ(std::memcmp(a.outStage, b.outStage, sizeof a.outStage), 0) << what;
}

TEST(ThetaLaneKernel, EveryLaneIsTheScalarRecurrenceBitForBit)
{
    LevelScope restore;
    const std::vector<Route> all = routes();
    uint32_t splitSeed = 7;
    for (int32_t channels : {1, 2, 3, 16})
        for (int32_t bands = 1; bands <= 33; ++bands) {
            Bank reference(bands, channels);
            for (size_t k = 0; k < reference.chains.size(); ++k)
                reference.chains[k].process(reference.in[k].data(), reference.out[k].data(), kFrames);

            for (const Route& route : all) {
                if (route.forcedLevel >= 0)
                    thetaChainsForceLevel(route.forcedLevel);
                Bank lanes(bands, channels);
                std::vector<CThetaChainState*> chains;
                for (CThetaCompChannel& c : lanes.chains)
                    chains.push_back(&c);
                const int32_t n = int32_t(chains.size());
                // Blocks of 1 to 97 frames, a different split for every run.
                for (int32_t at = 0; at < kFrames;) {
                    splitSeed = splitSeed * 1664525u + 1013904223u;
                    const int32_t frames = std::min<int32_t>(1 + int32_t(splitSeed >> 16) % 97, kFrames - at);
                    std::vector<const double*> in;
                    std::vector<double*> out;
                    for (int32_t k = 0; k < n; ++k) {
                        in.push_back(lanes.in[size_t(k)].data() + at);
                        out.push_back(lanes.out[size_t(k)].data() + at);
                    }
                    route.fn(chains.data(), in.data(), out.data(), n, frames);
                    at += frames;
                }
                const std::string what = route.name + ", " + std::to_string(bands) + " bands x " +
                                         std::to_string(channels) + " channels";
                for (int32_t k = 0; k < n; ++k) {
                    ASSERT_EQ(std::memcmp(lanes.out[size_t(k)].data(), reference.out[size_t(k)].data(),
                                          kFrames * sizeof(double)),
                              0)
                        << what << ", chain " << k;
                    expectSameChain(lanes.chains[size_t(k)], reference.chains[size_t(k)], what);
                }
            }
        }
}

// The band split's bank: more chains than it has room for, handed over with block lengths
// that change from chain to chain, so that it runs early both when full and when the length
// changes; every chain still comes out as its scalar recurrence, at every level.
TEST(ThetaLaneKernel, ABankRunsEveryChainAsItsScalarRecurrenceWhenFullOrMixed)
{
    LevelScope restore;
    const int32_t bands = CThetaChainBank::kCapacity / 2 + 7;
    Bank reference(bands, 2);
    for (size_t k = 0; k < reference.chains.size(); ++k)
        reference.chains[k].process(reference.in[k].data(), reference.out[k].data(), kFrames);
    for (const int32_t level : {4, 1}) {
        thetaChainsForceLevel(level);
        Bank lanes(bands, 2);
        CThetaChainBank bank;
        const int32_t n = int32_t(lanes.chains.size());
        auto cut = [](int32_t k) { return 1 + (k / 3) % 3 * 50; };
        for (int32_t k = 0; k < n; ++k)
            bank.add(&lanes.chains[size_t(k)], lanes.in[size_t(k)].data(), lanes.out[size_t(k)].data(), cut(k));
        bank.flush();
        for (int32_t k = 0; k < n; ++k)
            bank.add(&lanes.chains[size_t(k)], lanes.in[size_t(k)].data() + cut(k),
                     lanes.out[size_t(k)].data() + cut(k), kFrames - cut(k));
        bank.flush();
        for (int32_t k = 0; k < n; ++k) {
            const std::string what = "level " + std::to_string(level) + ", chain " + std::to_string(k);
            ASSERT_EQ(std::memcmp(lanes.out[size_t(k)].data(), reference.out[size_t(k)].data(),
                                  kFrames * sizeof(double)),
                      0)
                << what;
            expectSameChain(lanes.chains[size_t(k)], reference.chains[size_t(k)], what);
        }
    }
}

TEST(ThetaLaneKernel, DispatchFollowsTheCodeLevel)
{
    LevelScope restore;
    EXPECT_EQ(thetaChainsForceLevel(3), 3);
    EXPECT_EQ(thetaChainLanes(), 2);
    EXPECT_EQ(thetaChainsForceLevel(4), hasAvx() ? 4 : 3);
    EXPECT_EQ(thetaChainLanes(), hasAvx() ? 4 : 2);
    const int32_t fftLevel = fftCodeLevel.load();
    EXPECT_EQ(thetaChainsForceLevel(-1), fftLevel);
    EXPECT_EQ(thetaChainLanes(), fftLevel >= 4 ? 4 : 2);
}

// The sound tests of a binary that links the signal path run the lanes the plug-in runs here,
// not the baseline's two that a process keeps until its code level is chosen.
TEST(ThetaLaneKernel, ATestBinaryStartsWithTheLanesThePlugInRunsOnThisProcessor)
{
    EXPECT_EQ(thetaChainLanes(), hasAvx() ? 4 : 2);
}

TEST(ThetaLaneKernel, NoChainsOrNoFramesTouchNothing)
{
    CThetaCompChannel c;
    c.update(0.04, 0.08, 1000.0, 1.0, 0, kChainRate, true);
    const CThetaCompChannel before = c;
    CThetaChainState* chain = &c;
    const double in = 0.5;
    double out = -1.0;
    const double* ip = &in;
    double* op = &out;
    thetaChainsProcess(&chain, &ip, &op, 1, 0);
    thetaChainsProcess(&chain, &ip, &op, 0, 1);
    EXPECT_EQ(out, -1.0);
    expectSameChain(c, before, "untouched");
}

TEST(ThetaLaneKernel, NeitherAllocatesNorLocksAtAnyLevel)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "no system call counter in this build";
    LevelScope restore;
    Bank bank(5, 3);
    std::vector<CThetaChainState*> chains;
    std::vector<const double*> in;
    std::vector<double*> out;
    for (size_t k = 0; k < bank.chains.size(); ++k) {
        chains.push_back(&bank.chains[k]);
        in.push_back(bank.in[k].data());
        out.push_back(bank.out[k].data());
    }
    for (const Route& route : routes()) {
        if (route.forcedLevel >= 0)
            thetaChainsForceLevel(route.forcedLevel);
        test::CSystemCallScope scope;
        route.fn(chains.data(), in.data(), out.data(), int32_t(chains.size()), kFrames);
        const test::CSystemCallCounts counts = scope.take();
        EXPECT_EQ(counts.allocations, 0) << route.name;
        EXPECT_EQ(counts.mutexLocks, 0) << route.name;
    }
}

// The computer's terminal with one module per channel (no leveler links these channels):
// every channel's gain is its own scalar chain bit for bit, whether the terminal's chains go to
// the kernel together (2, 3 or 16 channels, at each level) or the one chain runs alone, over
// blocks of changing length; and once every length has come, no block makes a system call.
TEST(ThetaCompTerminal, ChannelsRunTogetherAsTheirScalarChains)
{
    LevelScope restore;
    const bool counting = test::systemCallCounterAvailable();
    for (int32_t channels : {1, 2, 3, 16})
        for (int32_t level : {1, 4}) {
            SCOPED_TRACE(std::to_string(channels) + " channels at level " + std::to_string(level));
            thetaChainsForceLevel(level);
            test::CRecordingConsole console; // the unbound parameter indices
            test::CParamTestKit kit;
            test::CLedgeredPoolSet set;
            CModThetaCompDef def;
            ASSERT_EQ(def.init(), nullptr);
            void* context[4] = {kit.env, set.get(), kit.collector, nullptr};
            CAudioProcessBase* comp = nullptr;
            ASSERT_EQ(CAudioProcessDefBase::createProcess(&def, &comp, "plugin.comp", context, 0, 0, set.pool(), false,
                                                          false),
                      nullptr);
            test::CProbeProcess sink{nullptr};
            comp->addOutputLink(&sink, 0, 0);
            CAudioLink* input = comp->addInputLink(0, 0);
            std::vector<CAudioChannelDesc> descs;
            for (int32_t c = 0; c < channels; ++c)
                descs.push_back({c, 0, 0});
            CAudioPortFormat::assign(input, descs.data(), channels, kChainRate);

            std::vector<CThetaCompChannel> reference(static_cast<size_t>(channels));
            for (CThetaCompChannel& r : reference)
                r.update(CModThetaCompModule::kDefaultSnapTime, CModThetaCompModule::kDefaultBodyTime,
                         CModThetaCompModule::kDefaultFreq, CModThetaCompModule::kDefaultTrim, 0, kChainRate, true);
            std::vector<std::vector<double>> x;
            for (int32_t c = 0; c < channels; ++c)
                x.push_back(levels(uint32_t(31 * c + 5)));
            int64_t at = 0;
            test::CSystemCallCounts counts;
            // Each length once, then again: the second round takes only blocks the first made.
            const int32_t lengths[] = {64, 1, 100, 35, 64, 100, 35, 1};
            for (size_t n = 0; n < std::size(lengths); ++n) {
                const int32_t frames = lengths[n];
                test::writeLink(input, set.pool(), uint32_t(frames), 0,
                                [&](int32_t k, int64_t t) { return x[size_t(k)][size_t(at + t)]; });
                {
                    test::CSystemCallScope scope;
                    comp->process();
                    if (n >= 4)
                        counts += scope.take();
                }
                sink.process();
                ASSERT_EQ(sink.seen.size(), size_t(channels));
                for (int32_t c = 0; c < channels; ++c) {
                    std::vector<double> want(static_cast<size_t>(frames));
                    reference[size_t(c)].process(x[size_t(c)].data() + at, want.data(), frames);
                    ASSERT_EQ(std::memcmp(sink.seen[size_t(c)].data(), want.data(), size_t(frames) * sizeof(double)), 0)
                        << "channel " << c << " at frame " << at;
                }
                at += frames;
            }
            if (counting) {
                EXPECT_EQ(counts.allocations, 0);
                EXPECT_EQ(counts.mutexLocks, 0);
            }
            comp->unlinkAll();
            sink.unlinkAll();
            delete comp;
        }
}

} // namespace
} // namespace zel
