#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioProcessMB.h"
#include "ProcessGraphTestKit.h"
#include "support/CProductSharedTree.h"
#include "support/CRecordingConsole.h"
#include "support/CSystemCallCounter.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::CDefTree;
using test::CGraphKit;
using test::CScaleProcess;
using test::GraphAttrs;

// The product's tags (containers, links, bypass states, junctions) and the test's own.
void registerContainerTags()
{
    test::registerProduct();
    CDefTree::registerTags();
}

// A container definition "box" made as "plugin.box", with a sink on its output.
struct CBoxFixture {
    explicit CBoxFixture(std::initializer_list<std::pair<const char*, const char*>> attrs = {})
    {
        registerContainerTags();
        box = defs.add<CAudioProcessDef>(nullptr, "audio:process-def", "box", GraphAttrs(attrs));
    }
    CBoxFixture(const CBoxFixture&) = delete;
    CBoxFixture& operator=(const CBoxFixture&) = delete;
    ~CBoxFixture()
    {
        if (process != nullptr) {
            process->unlinkAll();
            delete process;
        }
        EXPECT_EQ(CScaleProcess::alive(), 0);
    }

    void child(const char* name, const char* scale, GraphAttrs attrs = {})
    {
        attrs.push_back({"scale", scale});
        defs.add(box, "test:scale", name, attrs);
    }
    void node(const char* name) { defs.add(box, "audio:modNode", name); }
    void link(const char* src, const char* dst, GraphAttrs attrs = {})
    {
        attrs.push_back({"src", src});
        attrs.push_back({"dst", dst});
        defs.add(box, "audio:process-link", "link", attrs);
    }
    void state(GraphAttrs attrs) { defs.add(box, "audio:process-bypass-state", "state", attrs); }
    // Two routings, each a child between the input and the output: "a" (x2) under state 1, "b"
    // (x5) under state 2.
    void twoRoutings()
    {
        child("a", "2");
        child("b", "5");
        link("*", "a", {{"bypass-state-id", "1"}});
        link("a", "*", {{"bypass-state-id", "1"}});
        link("*", "b", {{"bypass-state-id", "2"}});
        link("b", "*", {{"bypass-state-id", "2"}});
    }

    // Finishes the definitions and makes the container; empty text when that worked.
    std::string make()
    {
        defs.finish();
        CError* e = CAudioProcessDefBase::createProcess(box, reinterpret_cast<CAudioProcessBase**>(&process),
                                                        "plugin.box", kit.context, 0, 0, kit.set.pool(), false, false);
        const std::string message = test::takeErrorMessage(e);
        if (process != nullptr)
            process->addOutputLink(&sink, 0, 0);
        in = kit.feed(process, {{0, 0}});
        return message;
    }

    void run(uint32_t frames = 32)
    {
        kit.write(in, frames);
        process->process();
        sink.process();
    }

    CAudioProcessChild* record(const char* name) const
    {
        const auto* node = process->childrenByName.find(name);
        return node != nullptr ? node->value : nullptr;
    }
    CScaleProcess* of(const char* name) const
    {
        CAudioProcessChild* r = record(name);
        return r != nullptr ? static_cast<CScaleProcess*>(r->process) : nullptr;
    }
    const CAudioRoute* route(const char* dest, const char* source, uint32_t sourcePort = 0, uint32_t destPort = 0) const
    {
        const CArray<CAudioRoute>& routes = dest != nullptr ? record(dest)->routes : process->outputRoutes;
        const CAudioProcessChild* s = source != nullptr ? record(source) : nullptr;
        for (const CAudioRoute& r : routes)
            if (r.source == s && r.sourcePort == sourcePort && r.destPort == destPort)
                return &r;
        return nullptr;
    }
    // The output the sink saw, as a multiple of the input.
    double gain() const { return test::sampleOf(sink, 0, 5) / CGraphKit::input(0, 5); }

    CGraphKit kit;
    CDefTree defs;
    CAudioProcessDef* box = nullptr;
    CAudioProcess* process = nullptr;
    CAudioLink* in = nullptr;
    test::CProbeProcess sink{kit.set.pool()};
};

TEST(ProcessContainer, AutoChainResolvesJunctionsAndRunsInOrder)
{
    CBoxFixture f({{"is-auto-links", "true"}});
    f.child("a", "2");
    f.node("j");
    f.child("b", "3");
    ASSERT_EQ(f.make(), "");
    f.run();
    // Counted: input to a, a to the junction, a to b, b to the output.
    ASSERT_NE(f.route("a", nullptr), nullptr);
    ASSERT_NE(f.route("j", "a"), nullptr);
    ASSERT_NE(f.route("b", "a"), nullptr);
    ASSERT_NE(f.route(nullptr, "b"), nullptr);
    // The junction gets no process; a and b run in order.
    EXPECT_EQ(f.record("j")->process, nullptr);
    EXPECT_EQ(f.record("j")->isJunction, 1);
    ASSERT_EQ(f.process->runSequence.getCount(), 2);
    EXPECT_EQ(f.process->runSequence[0], f.of("a"));
    EXPECT_EQ(f.process->runSequence[1], f.of("b"));
    EXPECT_EQ(f.gain(), 6.0);
    EXPECT_EQ(f.of("a")->outLinkCount, 1);
    EXPECT_EQ(test::utf8(f.of("b")->name), "plugin.box.b");
}

TEST(ProcessContainer, LinksWithPortsDuplicatesAndJunctions)
{
    CBoxFixture f;
    f.child("a", "2");
    f.child("b", "3");
    f.node("j");
    f.link("*", "a");
    f.link("a", "b");
    f.link("a", "b", {{"bypass-state-id", "1"}}); // the same route again, under a state
    f.link("b", "*");
    f.link("*", "j");
    f.link("j", "*"); // a junction fed by the input only gives no route into the output
    f.state({{"id", "1"}, {"param", "off"}, {"value", "1"}});
    CAudioParam* off = f.kit.params.floatParam("plugin.box.off", {0.0});
    ASSERT_EQ(f.make(), "");
    f.run();
    const CAudioRoute* ab = f.route("b", "a");
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->uses, 2);
    EXPECT_EQ(f.of("b")->mainPort->links.getCount(), 1); // one connection
    EXPECT_EQ(f.process->outputRoutes.getCount(), 1);
    EXPECT_EQ(f.gain(), 6.0);

    // Dropping one of the two links keeps the connection and the processes.
    const int bSerial = f.of("b")->serial;
    off->setValue(0, nullptr, nullptr, 1.0);
    f.kit.params.deliver();
    f.run();
    EXPECT_EQ(f.route("b", "a")->uses, 1);
    EXPECT_EQ(f.of("b")->serial, bSerial);
    EXPECT_EQ(f.gain(), 6.0);
}

TEST(ProcessContainer, BypassedChildLeavesAndComesBackFresh)
{
    CBoxFixture f({{"is-auto-links", "true"}});
    f.child("a", "2");
    f.child("b", "5", {{"bypass-state-id", "7"}});
    f.child("c", "3", {{"is-outoforder", "true"}});
    f.state({{"id", "7"}, {"param", "^box.skip"}, {"range", "[1;*;1]"}});
    CAudioParam* skip = f.kit.params.floatParam("plugin.box.skip", {0.0});
    ASSERT_EQ(f.make(), "");
    f.run();
    EXPECT_EQ(f.gain(), 10.0);
    EXPECT_EQ(f.record("c")->process, nullptr); // out of the chain and linked by nothing
    const int bSerial = f.of("b")->serial;

    skip->setValue(0, nullptr, nullptr, 2.0);
    f.kit.params.deliver();
    f.run();
    EXPECT_EQ(f.record("b")->process, nullptr);
    EXPECT_EQ(f.gain(), 2.0);

    skip->setValue(0, nullptr, nullptr, 0.0);
    f.kit.params.deliver();
    f.run();
    ASSERT_NE(f.of("b"), nullptr);
    EXPECT_NE(f.of("b")->serial, bSerial);
    EXPECT_EQ(f.gain(), 10.0);
    EXPECT_EQ(f.kit.set.ledger.held(), 0);
}

// A state that gives the output another source, as a switch between the processed signal and a
// residue does: with a crossfade length the old source fades out while the new one fades in (a
// raised cosine from the block the change takes effect in) and goes once the fade is over, and a
// change back during the fade waits for its end. With a length of 0, or when keeping the old
// routes would add the old source to the new one on a child's input, the output switches at once.
TEST(ProcessContainer, StateThatChangesTheOutputsSourcesCrossfadesThem)
{
    struct Case {
        const char* what;
        const char* length;
        bool sideChild; // a child fed by whichever source is on
        bool fades;
    };
    const Case cases[] = {
        {"1 ms crossfade", "0.001", false, true},
        {"no crossfade length", "0", false, false},
        {"the two sources would meet on a child", "0.001", true, false},
    };
    constexpr uint32_t kFrames = 32;
    constexpr double kFadeFrames = 48.0; // 1 ms at 48 kHz
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CBoxFixture f({{"xfade-length", c.length}});
        f.twoRoutings();
        if (c.sideChild) {
            f.child("side", "1");
            f.link("a", "side", {{"bypass-state-id", "1"}});
            f.link("b", "side", {{"bypass-state-id", "2"}});
        }
        f.state({{"id", "1"}, {"param", "on"}, {"value", "1"}});
        f.state({{"id", "2"}, {"param", "on"}, {"value", "1"}, {"is-inverted", "true"}});
        CAudioParam* on = f.kit.params.floatParam("plugin.box.on", {0.0});
        ASSERT_EQ(f.make(), "");
        auto share = [](uint32_t t) {
            return t >= kFadeFrames ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * double(t) / kFadeFrames);
        };
        // Block 1 switches b on, block 2 back off: faded, the fade in runs over blocks 1 and 2
        // and the fade out starts in block 3, once the fade in has ended.
        auto bShare = [&](int block, uint32_t i) {
            if (!c.fades)
                return block == 1 ? 1.0 : 0.0;
            if (block == 0)
                return 0.0;
            if (block < 3)
                return share(uint32_t(block - 1) * kFrames + i);
            return 1.0 - share(uint32_t(block - 3) * kFrames + i);
        };
        for (int block = 0; block < 6; ++block) {
            if (block == 1 || block == 2) {
                on->setValue(0, nullptr, nullptr, block == 1 ? 1.0 : 0.0);
                f.kit.params.deliver();
            }
            f.run(kFrames);
            for (uint32_t i = 0; i < kFrames; ++i) {
                const double w = bShare(block, i);
                ASSERT_NEAR(test::sampleOf(f.sink, 0, i) / CGraphKit::input(0, i), 2.0 * (1.0 - w) + 5.0 * w, 1e-12)
                    << "block " << block << " frame " << i;
            }
            if (block == 1) {
                // Faded, the old source plays on beside the new one.
                EXPECT_EQ(f.record("a")->process != nullptr, c.fades);
                EXPECT_EQ(f.process->isOutputFadeRunning(), c.fades);
            }
        }
        EXPECT_FALSE(f.process->isOutputFadeRunning());
        EXPECT_NE(f.of("a"), nullptr);
        EXPECT_EQ(f.record("b")->process, nullptr);
        EXPECT_EQ(f.kit.set.ledger.held(), 0);
    }
}

// A routing written in the run in which a band split sees a new count and holds its old layout
// (a program's Residue switch) keeps the old source whole beside that layout, whose settings are
// the old program's, and crosses over with the new layout: from the first frame of the block it
// is heard in, over the layout's crossfade rather than the container's own. Written in a later
// run, or with no layout held, it fades at once over the container's length; written back while
// it waits, nothing of it is ever heard. The split's part is played through the environment: the
// run it sees the count in (changeRun) and its layout held until the block the new one is heard in.
TEST(ProcessContainer, ARoutingWrittenWithAHeldBandLayoutCrossesOverWithIt)
{
    struct Case {
        const char* what;
        int countBlock; // a split sees a new count and holds its layout (-1: none does)
        int writeBlock; // the routing switched to b
        int backBlock;  // switched back to a (-1: never)
        int fadeBlock;  // the block whose first frame the fade to b starts at (-1: none)
        double fadeFrames;
    };
    constexpr uint32_t kFrames = 32;
    constexpr int kHeardBlock = 6;
    constexpr int kBlocks = 32;
    const double layoutFade = double(std::lround(CAudioProcessMB::kCrossfadeSeconds * 48000.0));
    const Case cases[] = {
        {"written with the count", 1, 1, -1, kHeardBlock, layoutFade},
        {"written a run after the count", 1, 2, -1, 2, 48.0},
        {"no layout held", -1, 1, -1, 1, 48.0},
        {"written back while it waits", 1, 1, 3, -1, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CBoxFixture f({{"xfade-length", "0.001"}});
        f.twoRoutings();
        f.state({{"id", "1"}, {"param", "on"}, {"value", "1"}});
        f.state({{"id", "2"}, {"param", "on"}, {"value", "1"}, {"is-inverted", "true"}});
        CAudioParam* on = f.kit.params.floatParam("plugin.box.on", {0.0});
        ASSERT_EQ(f.make(), "");
        CAudioEnv& env = *f.kit.params.env;
        auto bShare = [&](int block, uint32_t i) {
            if (c.fadeBlock < 0 || block < c.fadeBlock)
                return 0.0;
            const double t = double(block - c.fadeBlock) * kFrames + i;
            return t >= c.fadeFrames ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * t / c.fadeFrames);
        };
        for (int block = 0; block < kBlocks; ++block) {
            ++env.graphRuns;
            if (block == c.writeBlock || block == c.backBlock) {
                on->setValue(0, nullptr, nullptr, block == c.writeBlock ? 1.0 : 0.0);
                f.kit.params.deliver();
            }
            if (block == c.countBlock) {
                env.changeRun = env.graphRuns;
                env.bandLayoutsHeld = 1;
            }
            if (block == kHeardBlock)
                env.bandLayoutsHeld = 0;
            f.run(kFrames);
            for (uint32_t i = 0; i < kFrames; ++i) {
                const double w = bShare(block, i);
                ASSERT_NEAR(test::sampleOf(f.sink, 0, i) / CGraphKit::input(0, i), 2.0 * (1.0 - w) + 5.0 * w, 1e-12)
                    << "block " << block << " frame " << i;
            }
        }
        EXPECT_FALSE(f.process->isOutputFadeRunning());
        EXPECT_EQ(f.record("a")->process != nullptr, c.fadeBlock < 0);
        EXPECT_EQ(f.record("b")->process != nullptr, c.fadeBlock >= 0);
        f.process->unlinkAll();
        delete f.process;
        f.process = nullptr;
        EXPECT_EQ(f.kit.set.ledger.held(), 0);
    }
}

// Sources that write to many destinations fade on every one of them: two sources going and two
// coming, each handed the container's 17 output links, make 34 links a side, all faded alike.
TEST(ProcessContainer, AnOutputCrossfadeReachesEveryDestination)
{
    constexpr uint32_t kFrames = 32;
    CBoxFixture f({{"xfade-length", "0.004"}});
    for (const char* name : {"a1", "a2", "b1", "b2"}) {
        const char* id = name[0] == 'a' ? "1" : "2";
        f.child(name, name[1] == '1' ? (name[0] == 'a' ? "2" : "5") : (name[0] == 'a' ? "3" : "7"));
        f.link("*", name, {{"bypass-state-id", id}});
        f.link(name, "*", {{"bypass-state-id", id}});
    }
    f.state({{"id", "1"}, {"param", "on"}, {"value", "1"}});
    f.state({{"id", "2"}, {"param", "on"}, {"value", "1"}, {"is-inverted", "true"}});
    CAudioParam* on = f.kit.params.floatParam("plugin.box.on", {0.0});
    ASSERT_EQ(f.make(), "");
    std::vector<std::unique_ptr<test::CProbeProcess>> more;
    while (f.process->outLinkCount < CAudioProcessBase::kMaxOutLinks) {
        more.push_back(std::make_unique<test::CProbeProcess>(f.kit.set.pool()));
        f.process->addOutputLink(more.back().get(), 0, 0);
    }
    ASSERT_EQ(more.size(), 16u);
    auto run = [&] {
        f.run(kFrames);
        for (auto& probe : more)
            probe->process();
    };
    run();
    EXPECT_EQ(f.gain(), 5.0);
    on->setValue(0, nullptr, nullptr, 1.0);
    f.kit.params.deliver();
    int fadeBlocks = 0;
    for (int block = 0; block < 20; ++block) {
        run();
        fadeBlocks += f.process->isOutputFadeRunning() ? 1 : 0;
        for (uint32_t i = 0; i < kFrames; ++i) {
            const double first = test::sampleOf(f.sink, 0, i);
            ASSERT_GE(first / CGraphKit::input(0, i), 5.0 - 1e-12) << "block " << block;
            ASSERT_LE(first / CGraphKit::input(0, i), 12.0 + 1e-12) << "block " << block;
            for (size_t d = 0; d < more.size(); ++d)
                ASSERT_EQ(test::sampleOf(*more[d], 0, i), first) << "destination " << d << " block " << block;
        }
    }
    EXPECT_GT(fadeBlocks, 1);
    EXPECT_EQ(f.gain(), 12.0);
    f.process->unlinkAll();
    delete f.process;
    f.process = nullptr;
    EXPECT_EQ(f.kit.set.ledger.held(), 0);
}

TEST(ProcessContainer, ChildWithoutMainInputIsCutOff)
{
    CBoxFixture f;
    f.child("a", "2");
    f.child("b", "3");
    f.link("*", "a");
    f.link("a", "*");
    f.link("a", "b/1"); // b has no route into port 0 and feeds nothing else
    ASSERT_EQ(f.make(), "");
    f.run();
    EXPECT_EQ(f.route("b", "a", 0, 1), nullptr);
    EXPECT_EQ(f.record("b")->process, nullptr);
    EXPECT_EQ(f.process->runSequence.getCount(), 1);
    EXPECT_EQ(f.gain(), 2.0);
}

TEST(ProcessContainer, CycleIsReportedAndLeftOutOfTheRunSequence)
{
    test::CRecordingConsole console;
    CBoxFixture f;
    f.child("a", "2");
    f.child("b", "3");
    f.link("*", "a");
    f.link("a", "b");
    f.link("b", "a/1");
    f.link("b", "*");
    ASSERT_EQ(f.make(), "");
    f.run();
    EXPECT_TRUE(f.process->runSequence.isEmpty());
    ASSERT_NE(f.of("a"), nullptr);
    EXPECT_EQ(f.of("a")->blocks, 0);
    // Reset reaches only the children that run.
    f.process->reset();
    EXPECT_EQ(f.of("a")->resets, 0);
    const std::vector<std::string> lines = console.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "process seq err // plugin.box"), lines.end())
        << (lines.empty() ? "" : lines.back());
}

TEST(ProcessContainer, CircleOfMainPortRoutesEndsTheWalk)
{
    CBoxFixture f;
    f.child("a", "2");
    f.child("b", "3");
    f.link("a", "b");
    f.link("b", "a");
    ASSERT_EQ(f.make(), "");
    f.run();
    EXPECT_EQ(f.record("a")->process, nullptr);
    EXPECT_EQ(f.record("b")->process, nullptr);
    EXPECT_EQ(f.gain(), 1.0); // nothing feeds the output: port 0 passes through
}

TEST(ProcessContainer, InitErrorsAndPrototypes)
{
    {
        CBoxFixture f;
        f.child("a", "2");
        f.child("p", "2", {{"is-prototype", "true"}});
        f.link("*", "p");
        f.link("p", "*");
        ASSERT_EQ(f.make(), "");
        f.run();
        EXPECT_EQ(f.record("p"), nullptr);
        EXPECT_EQ(f.process->childList.getCount(), 1);
        EXPECT_TRUE(f.process->runSequence.isEmpty());
        EXPECT_EQ(f.gain(), 1.0); // no route: the input passes through
    }
    {
        CBoxFixture f;
        f.child("a", "2");
        ASSERT_EQ(f.make(), "");
        CAudioProcessDefBase* a = f.record("a")->def;
        const std::vector<std::string> lines = test::takeErrorLines(f.process->addProcess("a", a));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "Duplicate audio process name 'a'.");
        EXPECT_NE(lines.back().find("Sources/Audio/CAudioProcess( "), std::string::npos);
        EXPECT_NE(lines.back().find(" // plugin.box"), std::string::npos);

        // A container made from a definition of another class refuses to start.
        CAudioProcess wrong;
        wrong.def = a;
        wrong.name = "plugin.wrong";
        EXPECT_EQ(test::takeErrorMessage(wrong.init()), "Audio process def of invalid class supplied.");
    }
}

TEST(ProcessContainer, ContainerAsTheBandOfAMultibandAndTheElementOfAStack)
{
    registerContainerTags();
    CGraphKit kit;
    CDefTree defs;
    // Bands: a parallel split whose band process is a container of one child that doubles.
    auto* bands = defs.add<CAudioProcessDef>(nullptr, "audio:process-def", "bands",
                                             {{"is-multiband", "true"}, {"multiband-freq-param", "freqs"},
                                              {"multiband-count-param", "count"}, {"multiband-lp", ".lp"},
                                              {"is-auto-links", "true"}});
    defs.add(bands, "test:scale", "lp", {{"is-prototype", "true"}});
    defs.add(bands, "test:scale", "g", {{"scale", "2"}});
    // A stack of a container per channel group, whose child triples.
    auto* stacked = defs.add<CAudioProcessDef>(nullptr, "audio:process-def", "stacked",
                                               {{"is-stacked", "true"}, {"is-auto-links", "true"}});
    defs.add(stacked, "test:scale", "t", {{"scale", "3"}});
    defs.finish();
    kit.params.floatParam("plugin.bands.freqs", {100, 1000, 5000});
    kit.params.floatParam("plugin.bands.count", {3});

    CAudioProcessBase* mb = kit.make(bands, "plugin.bands");
    CAudioProcessBase* stack = kit.make(stacked, "plugin.stacked");
    test::CProbeProcess sink(kit.set.pool());
    mb->addOutputLink(stack, 0, 0);
    stack->addOutputLink(&sink, 0, 0);
    CAudioLink* in = kit.feed(mb, {{0, 0}, {1, 1}});
    for (int block = 0; block < 3; ++block) {
        kit.write(in, 40);
        mb->process();
        stack->process();
        sink.process();
    }
    // Three bands of 2x, summed at the stack, then 3x per group.
    for (int32_t key = 0; key < 2; ++key)
        EXPECT_EQ(test::sampleOf(sink, key, 17), 18.0 * CGraphKit::input(key, 17)) << key;
    EXPECT_EQ(CScaleProcess::alive(), 3 * 2 + 2); // per band a filter and a child; per group a child
    mb->unlinkAll();
    stack->unlinkAll();
    delete mb;
    delete stack;
    EXPECT_EQ(CScaleProcess::alive(), 0);
    EXPECT_EQ(kit.set.ledger.held(), 0);
}

} // namespace
} // namespace zel
