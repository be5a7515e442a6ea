#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Audio/Processes/CLatencyDef.h"
#include "Audio/Processes/CModLatencyUniformerDef.h"
#include "Audio/Processes/CModLatencyUniformerModule.h"
#include "CModuleRig.h"
#include "Core/CString.h"
#include "support/CRecordingConsole.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::CModuleRig;
using test::noise;

TEST(LatencyUniformer, TableItemsAndTheFirstEntryAtOrAboveTheRate)
{
    struct Case {
        const char* text;
        double rate;
        int32_t latency; // -1: no entry
    };
    const Case cases[] = {
        {"768000=584", 48000.0, 584},
        {"768000=584", 800000.0, -1},
        {"48000=100;96000=200", 88200.0, 200},
        {"96000=200;48000=100", 44100.0, 200}, // table order, not the closest rate
        {"44099=1;44100=2", 44099.6, 2},       // the rate is rounded first
        {"abc=5;48000=-3;0=10;44100;=7;x=;96000=300", 44100.0, 300},
        {";;48000==100;;", 48000.0, 100},     // empty parts are dropped
        {"", 44100.0, -1},
        {"768000=584", std::nan(""), -1},
    };
    for (const Case& c : cases) {
        CLatencyDef table;
        table.parseLatencies(CString(c.text));
        int32_t delay = -1, latency = -1;
        char message[256] = {};
        const bool found = CModLatencyUniformerModule::chooseDelay(&table, c.rate, 0, delay, latency, message,
                                                                   int32_t(sizeof message));
        EXPECT_EQ(found, c.latency >= 0) << c.text;
        EXPECT_EQ(latency, c.latency >= 0 ? c.latency : 0) << c.text;
    }
    CLatencyDef table;
    table.parseLatencies(CString("abc=5;48000=-3;0=10;44100;=7;96000=300"));
    ASSERT_EQ(table.latencyTable.getCount(), 1);
    EXPECT_EQ(table.latencyTable[0].sampleRate, 96000);
}

TEST(LatencyUniformer, PadsTheChannelToTheTableLatencySampleExactly)
{
    struct Case {
        double rate;
        int32_t inputLatency;
        int32_t delay;
        int32_t reported;
        const char* message; // null: none
    };
    const Case cases[] = {
        {48000.0, 100, 484, 584, nullptr},
        {44100.0, 0, 584, 584, nullptr},
        {48000.0, 584, 0, 584, nullptr},
        // Above the table: no delay, and the host is told the real latency.
        {48000.0, 600, 0, 600, "Too high latency 600 at sample rate 48000.000000 in LatencyUniformer // plugin.m"},
        {800000.0, 30, 0, 30, "Unsupported sample rate 800000.000000 in LatencyUniformer // plugin.m"},
    };
    for (const Case& c : cases) {
        test::CRecordingConsole console;
        CModLatencyUniformerDef def;
        EXPECT_EQ(def.setAttr("latencies", "768000=584", true), nullptr);
        CModuleRig rig(def, {});
        rig.format({{0, 0, c.inputLatency}, {1, 3, c.inputLatency}}, c.rate);
        std::vector<std::vector<double>> out(2);
        const uint32_t frames = 300;
        for (int block = 0; block < 4; ++block) {
            rig.run(frames, [](int32_t k, int64_t t) { return noise(k, t); });
            for (int32_t k = 0; k < 2; ++k)
                out[size_t(k)].insert(out[size_t(k)].end(), rig.out(k).begin(), rig.out(k).end());
        }
        for (int32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(rig.published().slots[k].latency, c.reported) << c.rate << " " << c.inputLatency;
            for (size_t t = 0; t < out[size_t(k)].size(); ++t) {
                const double expected = int64_t(t) < c.delay ? 0.0 : noise(k, int64_t(t) - c.delay);
                ASSERT_EQ(out[size_t(k)][t], expected) << "channel " << k << " sample " << t;
            }
        }
        std::string all;
        for (const std::string& line : console.lines())
            all += line;
        if (c.message == nullptr) {
            EXPECT_EQ(all, "");
        } else {
            EXPECT_NE(all.find(c.message), std::string::npos) << all;
        }
    }
}

// A new input latency while audio runs moves the delay to its new length in a crossfade of
// 15 ms (720 samples at 48 kHz) over the line's history, in either direction: the first sample
// after the change is still nearly the old tap's, each sample lies between the old and the new
// tap's, and from the end of the fade on the output is the new tap's exactly.
TEST(LatencyUniformer, ANewInputLatencyIsCrossfadedOverTheLinesHistory)
{
    struct Case {
        int32_t before; // input latency, then the delay is 584 minus it
        int32_t after;
    };
    const Case cases[] = {{100, 300}, {300, 100}, {0, 584}};
    constexpr int32_t kFade = 720;
    constexpr uint32_t kFrames = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " to " + std::to_string(c.after));
        CModLatencyUniformerDef def;
        EXPECT_EQ(def.setAttr("latencies", "768000=584", true), nullptr);
        CModuleRig rig(def, {});
        rig.format({{0, 0, c.before}}, 48000.0);
        auto signal = [](int32_t, int64_t t) { return noise(0, t); };
        for (int block = 0; block < 8; ++block)
            rig.run(kFrames, signal);
        rig.format({{0, 0, c.after}}, 48000.0);
        const int64_t start = 8 * int64_t(kFrames);
        std::vector<double> out;
        for (int block = 0; block < 6; ++block) {
            rig.run(kFrames, signal);
            out.insert(out.end(), rig.out(0).begin(), rig.out(0).end());
        }
        ASSERT_EQ(rig.published().slots[0].latency, 584);
        for (size_t i = 0; i < out.size(); ++i) {
            const int64_t t = start + int64_t(i);
            const double from = t < 584 - c.before ? 0.0 : noise(0, t - (584 - c.before));
            const double to = t < 584 - c.after ? 0.0 : noise(0, t - (584 - c.after));
            if (i == 0) {
                ASSERT_LE(std::fabs(out[i] - from), 0.01 * std::fabs(to - from) + 1e-12) << "the fade starts at the old tap";
            }
            if (int64_t(i) >= kFade) {
                ASSERT_EQ(out[i], to) << "sample " << i << " after the change";
            } else {
                ASSERT_GE(out[i], std::min(from, to) - 1e-12) << "sample " << i << " after the change";
                ASSERT_LE(out[i], std::max(from, to) + 1e-12) << "sample " << i << " after the change";
            }
        }
    }
}

TEST(LatencyUniformer, SteadyBlocksAllocateNothing)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "no system call counter in this build";
    CModLatencyUniformerDef def;
    EXPECT_EQ(def.setAttr("latencies", "768000=584", true), nullptr);
    CModuleRig rig(def, {});
    rig.format({{0, 0, 100}, {1, 0, 100}}, 48000.0);
    const test::CSystemCallCounts counts = rig.steadyCalls(256, 6, 8, noise);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
}

} // namespace
} // namespace zel
