/*
 * Tests the terminal that hosts audio modules: how it places modules on channels, passes parameter
 * changes to them, crossfades between an old and a new module, and shares sample blocks. A test
 * gain module counts the calls it receives, and a rig puts one terminal between a source link and
 * a number of probes. Control goes from a live parameter through delivery to the terminal, which
 * acts on it in its next block; samples go from the input link through the modules to the probes.
 * A test therefore sets the input format first, then runs a block, and may look at slots and
 * modules after that. A ledger around the block pool checks at the end of each rig that the blocks
 * came back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioModule.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/CModuleParamRef.h"
#include "ParamTestKit.h"
#include "support/CBlockPoolLedger.h"
#include "support/CProcessTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::CLedgeredPoolSet;
using test::CProbeProcess;
using test::giveFormat;
using test::writeLink;

// A gain with three parameters: 0 the factor (unity passes the input block on), 1 a latency in
// samples it claims to add, 2 a shift of its output key (a layout change). It counts what the
// terminal asks of it and keeps a running state that a reset clears.
class CTestGainModule : public CAudioModule {
public:
    // The numbers must agree with the "index" attributes that CTerminalRig gives its allocation
    // definitions: 0 gain, 1 latency, 2 key shift. Index 3 has no definition there, which is what
    // the unbound test needs.
    void registerParams() override
    {
        bindParam(0, gain);
        bindParam(1, latency);
        bindParam(2, keyShift);
        if (bindUnboundIndex)
            bindParam(3, unbound);
    }
    void init() override { ++inits; }
    void reset() override
    {
        ++resets;
        samplesSeen = 0;
    }
    // Derives each output's latency and key afresh from the input, never from the previous output,
    // so repeated updates do not add up. A parameter without values falls back to the second
    // argument: factor 1, no latency, no shift.
    void update() override
    {
        ++updates;
        if (isFullUpdate)
            ++fullUpdates;
        factor = paramValue(gain, 1.0);
        const int32_t extra = roundParam(paramValue(latency, 0.0));
        const int32_t shift = roundParam(paramValue(keyShift, 0.0));
        for (int32_t k = 0; k < outputCount; ++k) {
            outputs[k].latency = inputLatency + extra;
            // The mask keeps the key within 0 to 15: key 14 shifted by 3 gives 17 and wraps to 1,
            // and key 0 shifted by -1 gives 15.
            outputs[k].key = ((*inputs[k])->key + shift) & 15;
        }
    }
    // Leaves each output with a block reference of its own, either one more on the input block or
    // a newly allocated block. The terminal can then release outputs the same way in both cases.
    void process() override
    {
        for (int32_t k = 0; k < outputCount; ++k) {
            double* in = inputData(k);
            // Counts per output, so a module with two outputs advances by twice the frame count in
            // a block.
            samplesSeen += frameCount;
            if (factor == 1.0) {
                // The output is about to point at the input's block, so the reference has to be
                // added first; otherwise two holders would release one reference.
                addSharedBlockRef(in);
                lastPassRefCount = audioBlockHeader(in)->refCount;
                outputs[k].data = in;
                continue;
            }
            // The size is in bytes, 8 for each double sample.
            double* out = blockPool->alloc(int32_t(frameCount) * 8);
            for (uint32_t i = 0; i < frameCount; ++i)
                out[i] = in[i] * factor;
            outputs[k].data = out;
        }
    }

    // Shared by every instance, because modules are made inside the terminal where a test cannot
    // reach them before registration. A test that sets it must clear it again, or later tests
    // would register index 3 as well.
    static inline bool bindUnboundIndex = false;
    CModuleParamRef gain;
    CModuleParamRef latency;
    CModuleParamRef keyShift;
    CModuleParamRef unbound;
    double factor = 1.0;
    int inits = 0;
    int resets = 0;
    int updates = 0;
    int fullUpdates = 0;
    uint64_t samplesSeen = 0;
    uint32_t lastPassRefCount = 0;
};

class CTestGain : public CAudioProcessTerminal<CTestGainModule> {};

class CTestGainDef : public CAudioProcessDefBase {
public:
    // Ignores its arguments and hands over a new terminal; in these tests CTerminalRig deletes it.
    CAudioProcessBase* newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool) override
    {
        return new CTestGain;
    }
};

// One terminal "plugin.t" between a source link and a probe, its three module parameters
// remapped to live parameters "plugin.gain", "plugin.latency" and "plugin.key-shift".
class CTerminalRig {
public:
    // The defaults describe a terminal with one module per channel, updates in place, and one
    // probe. A null xfadeLength leaves the attribute unset, which is a different case from setting
    // an invalid length.
    struct Options {
        const char* xfadeLength = nullptr;
        bool whole = false;
        bool smoothDef = false;
        bool smoothGain = false;
        bool allGroups = false;
        int sinks = 1;
        const char* name = "plugin.t";
    };

    // The order matters: live parameters and remaps come first, then the allocation definitions,
    // then the definition's own attributes and init(), and last the terminal made from it. Links
    // are added once the terminal exists.
    explicit CTerminalRig(const Options& o)
    {
        // The starting values make the module neutral: factor 1, no latency, no key shift. A
        // test's first output therefore equals its input.
        gain = kit.floatParam("plugin.gain", {1.0});
        latency = kit.floatParam("plugin.latency", {0.0});
        keyShift = kit.floatParam("plugin.key-shift", {0.0});
        // The left name is the terminal's name plus the "param-name" set below, the right one is
        // the live parameter a test changes.
        kit.collector->addRemap("plugin.t.gain", "plugin.gain");
        kit.collector->addRemap("plugin.t.latency", "plugin.latency");
        kit.collector->addRemap("plugin.t.key-shift", "plugin.key-shift");
        const char* names[3] = {"gain", "latency", "key-shift"};
        for (int32_t i = 0; i < 3; ++i) {
            CAudioParamAllocDef& a = allocs[i];
            // setAttr and init return null when they succeed, so a returned value fails the test
            // here.
            EXPECT_EQ(a.setAttr("param-name", names[i], true), nullptr);
            EXPECT_EQ(a.setAttr("index", std::to_string(i).c_str(), true), nullptr);
            if (i == 0 && o.smoothGain) {
                EXPECT_EQ(a.setAttr("is-smooth-update", "true", true), nullptr);
            }
            if (o.allGroups) {
                EXPECT_EQ(a.setAttr("use-all-groups", "true", true), nullptr);
            }
            EXPECT_EQ(a.init(), nullptr);
            // The definition holds a pointer into this rig's own array, so the rig must stay where
            // it was built while the terminal is in use.
            def.paramAllocs.findOrInsert(i)->value = &a;
        }
        if (o.xfadeLength != nullptr) {
            EXPECT_EQ(def.setAttr("xfade-length", o.xfadeLength, true), nullptr);
        }
        if (o.whole) {
            EXPECT_EQ(def.setAttr("is-terminal-whole", "true", true), nullptr);
        }
        if (o.smoothDef) {
            EXPECT_EQ(def.setAttr("is-smooth-update", "true", true), nullptr);
        }
        EXPECT_EQ(def.init(), nullptr);
        // The positions are fixed: environment, pool set, collector. Entry 1 is what a module
        // later sees as its kernelContext, and the last entry stays null.
        context[0] = kit.env;
        context[1] = set.get();
        context[2] = kit.collector;
        CAudioProcessBase* made = nullptr;
        EXPECT_EQ(CAudioProcessDefBase::createProcess(&def, &made, o.name, context, 0, 0, set.pool(), false, false),
                  nullptr);
        terminal = static_cast<CTestGain*>(made);
        input = terminal->addInputLink(0, 0);
        // With sinks set to 0 the terminal has no output link at all, so out() and published()
        // must not be called on such a rig.
        for (int i = 0; i < o.sinks; ++i) {
            sinks.push_back(std::make_unique<CProbeProcess>(set.pool()));
            terminal->addOutputLink(sinks.back().get(), 0, 0);
        }
    }

    // Links are cut while the probes still exist, then the terminal gives up its modules and
    // blocks, then the probes go. finish() comes last because the ledger can balance only when
    // nobody holds a block any more.
    ~CTerminalRig()
    {
        terminal->unlinkAll();
        delete terminal;
        sinks.clear();
        set.finish();
    }

    // One block of `frames` samples of value(k, t) through the terminal and every probe.
    template <typename F>
    void run(uint32_t frames, F value)
    {
        // Each block gets the next block number, which lets the value function see a running time
        // t across calls.
        writeLink(input, set.pool(), frames, blocks++, value);
        terminal->process();
        for (auto& sink : sinks)
            sink->process();
    }
    void run(uint32_t frames)
    {
        // A constant input of 1 makes each output sample equal to the gain, or to the mix of two
        // gains during a crossfade.
        run(frames, [](int32_t, int64_t) { return 1.0; });
    }

    // During a crossfade this is the new module; the one fading out is in the slot's oldModule.
    CTestGainModule* module(int32_t slot) const
    {
        return static_cast<CTestGainModule*>(terminal->slots[slot]->currentModule);
    }
    // k is the channel's position in the output and not its key. The samples are those of the
    // latest block, so a test spanning several blocks must copy them after each run.
    const std::vector<double>& out(int32_t k, int sink = 0) const { return sinks[size_t(sink)]->seen[size_t(k)]; }
    // The format the terminal gave its first output link.
    const CAudioPortFormat& published() const { return terminal->outLinkLinks[0]->format; }

    // Sets and delivers a value but runs no block, so the terminal acts on it in the next run().
    // Several calls before a run leave the last value in force.
    void change(CAudioParam* param, double value, int32_t group = 0)
    {
        param->setValue(group, nullptr, nullptr, value);
        kit.deliver();
    }

    test::CParamTestKit kit;
    CLedgeredPoolSet set;
    CTestGainDef def;
    CAudioParamAllocDef allocs[3];
    void* context[4] = {};
    CAudioParam* gain = nullptr;
    CAudioParam* latency = nullptr;
    CAudioParam* keyShift = nullptr;
    CTestGain* terminal = nullptr;
    CAudioLink* input = nullptr;
    std::vector<std::unique_ptr<CProbeProcess>> sinks;
    int64_t blocks = 0;
};

TEST(ModuleInterface, ValueLookupFollowsGroupElementAndDefaultRules)
{
    // This module belongs to no terminal, so the test can set its group and element numbers by
    // hand.
    CTestGainModule m;
    EXPECT_EQ(m.findValues(nullptr), nullptr); // an unbound parameter reads as no values
    EXPECT_EQ(m.paramValue(CModuleParamRef{}, 7.0), 7.0);
    CAudioParamStorage empty;
    EXPECT_EQ(m.findValues(&empty), nullptr);

    CAudioParamStorage single;
    single.setFormat(1, CAudioParamStorage::dataFloat, true, false);
    const std::vector<double> singleValues = {10.0, 11.0, 12.0};
    CAudioParamUpdate singleRecord = test::floatRecord(0, 0, singleValues);
    // The record has to carry the single-group mark as well as the storage format set above.
    singleRecord.singleGroup = true;
    single.storeUpdate(singleRecord);
    const double singleDefaults[] = {20.0, 21.0};
    single.setElementDefaults(singleDefaults, 2, nullptr);

    CAudioParamStorage grouped;
    grouped.setFormat(1, CAudioParamStorage::dataFloat, false, false);
    grouped.storeUpdate(test::floatRecord(0, 0, {1.0}));
    grouped.storeUpdate(test::floatRecord(1, 0, {2.0, 3.0, 4.0}));
    const double groupedDefaults[] = {30.0, 31.0};
    grouped.setElementDefaults(groupedDefaults, 2, nullptr);

    struct Case {
        const CAudioParamStorage* block;
        uint32_t group;
        uint32_t element;
        double value;
    };
    // The lookup goes from the module's group and element to a stored value, then to the default
    // of that element number, then to default 0. Group 1 with element 5 shows the last step: three
    // stored values and two defaults are both too short, so it reads 30.
    const Case cases[] = {
        {&single, 5, 1, 11.0},  // single group: group 5 reads group 0
        {&single, 0, 7, 20.0},  // beyond the elements, beyond the defaults: default 0
        {&grouped, 1, 2, 4.0},
        {&grouped, 0, 1, 31.0}, // group 0 has one element: default of that number
        {&grouped, 9, 0, 30.0}, // no such group
        {&grouped, 1, 5, 30.0},
    };
    for (const Case& c : cases) {
        m.groupIndex = c.group;
        m.elementIndex = c.element;
        // The answer is a pointer to the value, so it is checked for null before it is read.
        const double* v = m.findValues(c.block);
        ASSERT_NE(v, nullptr) << c.group << "/" << c.element;
        EXPECT_EQ(*v, c.value) << c.group << "/" << c.element;
    }

    const struct {
        double v;
        int32_t r;
    } rounds[] = {{2.5, 3}, {2.49, 2}, {-2.5, -3}, {-0.5, -1}, {-0.49, 0}, {NAN, 0}, {1e30, INT32_MAX}};
    // Halves round away from zero, so 2.5 gives 3 and -0.5 gives -1. NaN becomes 0, and a value
    // too large for the type stops at INT32_MAX.
    for (const auto& r : rounds)
        EXPECT_EQ(CAudioModule::roundParam(r.v), r.r) << r.v;
}

TEST(Terminal, PerChannelPlacementPublishesOneOutputPerInputChannel)
{
    CTerminalRig rig({});
    // Each entry starts with the channel's key and group. Key 5 sits at position 2, so a mix-up of
    // key and position would show in the checks below.
    giveFormat(rig.input, {{0, 0, 0}, {1, 3, 0}, {5, 3, 0}}, 48000.0);
    rig.run(16, [](int32_t k, int64_t) { return double(k + 1); });
    CTestGain* t = rig.terminal;
    ASSERT_EQ(t->slots.getCount(), 3);
    const int32_t keys[] = {0, 1, 5};
    const uint32_t groups[] = {0, 3, 3};
    for (int32_t s = 0; s < 3; ++s) {
        CTestGainModule* m = rig.module(s);
        EXPECT_EQ(m->channelKey, keys[s]);
        EXPECT_EQ(m->groupIndex, groups[s]);
        EXPECT_EQ(m->inputCount, 1);
        // A module input points at the port's entry for the channel and not at the channel itself,
        // which is why the module dereferences it twice.
        EXPECT_EQ(m->inputs[0], &t->mainPort->inputs[s]);
        EXPECT_EQ(m->sampleRate, 48000.0);
        EXPECT_EQ(m->inits, 1);
        EXPECT_EQ(m->fullUpdates, 1);
        EXPECT_EQ(m->terminal, t);
        EXPECT_EQ(m->blockPool, rig.set.pool());
        EXPECT_EQ(m->kernelContext, rig.set.get());
    }
    EXPECT_EQ(t->deliveredChannelCount, 3u);
    // 0.0001 * 48000 = 4.8, rounded to 5 frames.
    EXPECT_EQ(t->crossfadeFrames, 5); // no "xfade-length": 0.0001 s
    ASSERT_EQ(rig.published().channelCount, 3);
    EXPECT_EQ(rig.published().slots[2].key, 5);
    EXPECT_EQ(rig.published().slots[2].group, 3u);
    EXPECT_EQ(rig.published().sampleRate, 48000.0);
    ASSERT_EQ(rig.sinks[0]->seen.size(), 3u);
    EXPECT_EQ(rig.out(2)[15], 3.0);
}

TEST(Terminal, WholeTerminalHasOneModuleSeeingEveryChannel)
{
    CTerminalRig::Options o;
    o.whole = true;
    CTerminalRig rig(o);
    giveFormat(rig.input, {{0, 0, 0}, {1, 2, 0}}, 44100.0);
    rig.run(8, [](int32_t k, int64_t) { return double(k + 1); });
    ASSERT_EQ(rig.terminal->slots.getCount(), 1);
    CTestGainModule* m = rig.module(0);
    // A module that serves the whole terminal belongs to no single channel, which the key -1
    // marks.
    EXPECT_EQ(m->channelKey, -1);
    EXPECT_EQ(m->inputCount, 2);
    EXPECT_EQ(m->outputCount, 2);
    // Output keys and groups still follow the input channels one by one, though a single module
    // makes them.
    EXPECT_EQ(m->outputs[1].key, 1);
    EXPECT_EQ(m->outputs[1].group, 2u);
    EXPECT_EQ(rig.out(1)[0], 2.0);
}

TEST(Terminal, CrossfadeLengthFromSecondsAndRate)
{
    // 0.015 * 44100 = 661.5 rounds up to 662. A missing or negative length falls back to 0.0001 s,
    // and at 1000 Hz that is 0.1 frames, which is raised to the minimum of 1.
    const struct {
        const char* seconds;
        double rate;
        int32_t frames;
    } cases[] = {{"0.015", 44100.0, 662}, {"0.015", 48000.0, 720}, {nullptr, 48000.0, 5}, {"-1", 48000.0, 5},
                 {nullptr, 1000.0, 1}};
    for (const auto& c : cases) {
        CTerminalRig::Options o;
        o.xfadeLength = c.seconds;
        CTerminalRig rig(o);
        giveFormat(rig.input, {{0, 0, 0}}, c.rate);
        rig.run(4);
        EXPECT_EQ(rig.terminal->crossfadeFrames, c.frames) << (c.seconds ? c.seconds : "absent") << " " << c.rate;
    }
}

TEST(Terminal, InPlaceUpdateReachesTheModulesOfTheChangedGroup)
{
    CTerminalRig rig({});
    giveFormat(rig.input, {{0, 0, 0}, {1, 1, 0}}, 48000.0);
    rig.run(8);
    CTestGainModule* m0 = rig.module(0);
    CTestGainModule* m1 = rig.module(1);

    // Through the parameter model: the terminal listens to its own group 0.
    rig.change(rig.gain, 0.5);
    rig.run(8);
    // One update from the placement and one from the change; the module of group 1 has had its
    // placement alone.
    EXPECT_EQ(m0->updates, 2);
    EXPECT_EQ(m1->updates, 1);
    EXPECT_EQ(rig.out(0)[0], 0.5);
    EXPECT_EQ(rig.out(1)[0], 1.0); // group 1 reads its own (default) value, unchanged
    EXPECT_EQ(*m0->paramChanged[0], 0); // flags are cleared after the update

    // The masks as the parameter model leaves them: group 1 only, then a record of every group.
    struct Case {
        uint32_t mask;
        bool allGroups;
        int m0More;
        int m1More;
    };
    // Bit g of the mask stands for group g. Bit 7 matches neither module's group, yet with
    // useAllGroups set the record still updates both.
    const Case cases[] = {{1u << 1, false, 0, 1}, {1u << 0, false, 1, 0}, {1u << 7, true, 1, 1}};
    for (const Case& c : cases) {
        const int before0 = m0->updates;
        const int before1 = m1->updates;
        // Record 0 belongs to the gain. Writing record and flag by hand tests the terminal's own
        // choice of modules, apart from what the parameter model would deliver.
        rig.terminal->paramRecords[0].useAllGroups = c.allGroups ? 1 : 0;
        rig.terminal->paramRecords[0].changeMask = c.mask;
        rig.terminal->paramsChanged = 1;
        rig.run(8);
        EXPECT_EQ(m0->updates - before0, c.m0More) << c.mask;
        EXPECT_EQ(m1->updates - before1, c.m1More) << c.mask;
        // Without smooth updates a change goes straight into the running module, so no crossfade
        // may start.
        EXPECT_EQ(rig.terminal->crossfadingSlots.getCount(), 0);
    }
}

TEST(Terminal, SmoothChangeCrossfadesWithRaisedCosineWeights)
{
    CTerminalRig::Options o;
    o.smoothGain = true;
    CTerminalRig rig(o);
    // 0.0001 s at 40 kHz: L = 4.
    giveFormat(rig.input, {{0, 0, 0}}, 40000.0);
    rig.run(8);
    CTestGainModule* first = rig.module(0);
    ASSERT_EQ(rig.terminal->crossfadeFrames, 4);

    // The new module's output is 0, so the mixed samples below are exactly the old module's
    // weights.
    rig.change(rig.gain, 0.0);
    rig.run(8);
    CTestGainModule* fresh = rig.module(0);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(first->updates, 1); // not updated in place
    EXPECT_EQ(rig.terminal->slots[0]->oldModule, first);
    // Both modules have to run while the fade needs their outputs.
    EXPECT_EQ(rig.terminal->runListCount, 2);
    // Each value is 0.5 + 0.5 * cos(pi * i / 4): 1 at frame 0, 0.5 at frame 2, and 0 would be
    // reached at frame 4, where the new module plays alone.
    const double old[] = {1.0, 0.8535533905932737, 0.5, 0.14644660940672627};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(rig.out(0)[size_t(i)], old[i], 1e-12) << i; // (0.5 + w)·1 + (0.5 − w)·0
    for (int32_t i = 4; i < 8; ++i)
        EXPECT_EQ(rig.out(0)[size_t(i)], 0.0) << i;

    // The timed event fires at the first update from the frame the fade ended at (in the run
    // above, which the fade took part of): the old module retires there.
    EXPECT_EQ(rig.terminal->crossfadingSlots.getCount(), 1);
    rig.run(8);
    EXPECT_EQ(rig.terminal->crossfadingSlots.getCount(), 0);
    EXPECT_EQ(rig.terminal->slots[0]->oldModule, nullptr);
    EXPECT_EQ(rig.terminal->runListCount, 1);
    // A retired module is kept for reuse and not deleted, so `first` remains valid for the checks
    // below.
    ASSERT_EQ(rig.terminal->spareModules.getCount(), 1);
    EXPECT_EQ(rig.terminal->spareModules[0], first);
    EXPECT_EQ(rig.out(0)[0], 0.0);

    // The next smooth change reuses the spare instead of creating a module.
    rig.change(rig.gain, 1.0);
    rig.run(8);
    EXPECT_EQ(rig.module(0), first);
    // Reuse runs init() again: once for the first placement, once for this crossfade.
    EXPECT_EQ(first->inits, 2);
    EXPECT_EQ(rig.terminal->spareModules.getCount(), 0);
}

TEST(Terminal, ALaterModuleHoldsTheOldOutputThenCrossfades)
{
    CTerminalRig::Options o;
    // Set on the definition and not on one parameter, so a latency change crossfades as well.
    o.smoothDef = true;
    CTerminalRig rig(o);
    giveFormat(rig.input, {{0, 0, 0}}, 40000.0);
    rig.run(32);
    // Not delivered here: the delivery in the next line carries both changes, so they share one
    // crossfade.
    rig.gain->setValue(0, nullptr, nullptr, 0.0);
    rig.change(rig.latency, 64.0);
    rig.run(32);
    CModuleSlot* slot = rig.terminal->slots[0];
    ASSERT_EQ(slot->isCrossfading, 1);
    // The new module is 64 frames later than the old one, so the old output is held for 64 frames
    // and then fades over 4. That makes 68 frames, of which this block used 32 and left 36.
    ASSERT_NE(rig.terminal->timedEvents, nullptr);
    // The crossfade's frames (the hold and the fade) but this run's.
    EXPECT_EQ(rig.terminal->timedEvents->frames, 64 + 4 - 32);
    EXPECT_EQ(rig.published().slots[0].latency, 64); // the new latency is published at once
    // Joins three blocks into 96 samples counted from the start of the crossfade: 0 to 63 are the
    // hold, 64 to 67 the fade, and from 68 on the new module is alone.
    std::vector<double> seen = rig.out(0);
    rig.run(32);
    seen.insert(seen.end(), rig.out(0).begin(), rig.out(0).end());
    rig.run(32);
    seen.insert(seen.end(), rig.out(0).begin(), rig.out(0).end());
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(seen[i], 1.0) << i;
    // Frame 1 of the fade, with the same weight as in the test without latency; index 67 below is
    // frame 3.
    EXPECT_NEAR(seen[65], 0.8535533905932737, 1e-12);
    EXPECT_NEAR(seen[67], 0.14644660940672627, 1e-12);
    EXPECT_EQ(seen[68], 0.0);
    // 68 samples of fade: done at the fourth update after the start, not before.
    EXPECT_EQ(slot->isCrossfading, 1);
    // The remaining 36 frames fell to 4 after the second block and ran out within the third. The
    // slot is released at an update and not in the middle of a block, so further blocks are
    // needed.
    rig.run(32);
    rig.run(32);
    EXPECT_EQ(slot->isCrossfading, 0);
}

TEST(Terminal, AChangeDuringACrossfadeGivesExactlyOneMoreWhenItEnds)
{
    CTerminalRig::Options o;
    o.smoothGain = true;
    CTerminalRig rig(o);
    giveFormat(rig.input, {{0, 0, 0}}, 40000.0);
    rig.run(8);
    CTestGainModule* first = rig.module(0);
    rig.change(rig.gain, 0.5);
    rig.run(2); // the first half of the 4 frames of the fade
    CTestGainModule* second = rig.module(0);
    // Both changes arrive while the fade runs. They leave a single pending restart, which reads
    // the value in force when it starts, so 0.25 is never used.
    rig.change(rig.gain, 0.25);
    rig.change(rig.gain, 0.125);
    rig.run(2);
    // A slot has room for one old and one current module, so a further change has to wait for the
    // fade to end.
    EXPECT_EQ(rig.module(0), second); // no second crossfade while one runs
    EXPECT_EQ(rig.terminal->slots[0]->isRestartPending, 1);
    rig.run(8); // the first one ended with the run above: the pending one starts from `second`
    CTestGainModule* third = rig.module(0);
    EXPECT_NE(third, second);
    // This also fixes the order within one update: the ended fade gives its old module back before
    // the pending crossfade asks for one.
    EXPECT_EQ(third, first); // the spare of the ended fade
    EXPECT_EQ(rig.terminal->slots[0]->oldModule, second);
    EXPECT_EQ(third->factor, 0.125);
    // More than enough blocks for the second fade of 4 frames to end and its old module to retire.
    for (int n = 0; n < 6; ++n)
        rig.run(8);
    EXPECT_EQ(rig.terminal->slots[0]->isCrossfading, 0);
    EXPECT_EQ(rig.module(0), third);
    // `first` was set up twice, at the placement and as the third module, and `second` once.
    EXPECT_EQ(first->inits + second->inits, 3); // placement, then one fresh module per crossfade
    EXPECT_EQ(rig.out(0)[7], 0.125);
}

TEST(Terminal, ALayoutChangeSwitchesAtOnce)
{
    CTerminalRig::Options o;
    // Smooth updates are on, so it is the changed output key alone that rules out a crossfade
    // here.
    o.smoothDef = true;
    CTerminalRig rig(o);
    giveFormat(rig.input, {{0, 0, 0}}, 48000.0);
    rig.run(8);
    CTestGainModule* first = rig.module(0);
    rig.change(rig.keyShift, 3.0);
    rig.run(8);
    // The new settings still go into a different module; the switch just happens without an
    // overlap.
    EXPECT_NE(rig.module(0), first);
    EXPECT_EQ(rig.terminal->slots[0]->isCrossfading, 0);
    EXPECT_EQ(rig.terminal->slots[0]->oldModule, nullptr);
    EXPECT_EQ(rig.terminal->crossfadingSlots.getCount(), 0);
    EXPECT_EQ(rig.terminal->runListCount, 1);
    EXPECT_EQ(rig.terminal->timedEvents, nullptr);
    ASSERT_EQ(rig.terminal->spareModules.getCount(), 1);
    // The old module goes to the spares in the same block, since nothing has to fade out.
    EXPECT_EQ(rig.terminal->spareModules[0], first);
    ASSERT_EQ(rig.published().channelCount, 1);
    // The input key 0 plus the shift of 3.
    EXPECT_EQ(rig.published().slots[0].key, 3);
}

TEST(Terminal, ARemovedChannelsModuleIsReusedWithItsStateWhenTheChannelReturns)
{
    CTerminalRig rig({});
    giveFormat(rig.input, {{0, 0, 0}, {1, 0, 0}}, 48000.0);
    rig.run(8);
    rig.run(8);
    CTestGainModule* second = rig.module(1);
    // Two blocks of 8 frames. This count stands for a module's running state, such as a filter's
    // memory.
    EXPECT_EQ(second->samplesSeen, 16u);
    // A format without key 1 takes that channel away; the module at position 0 has to stay in its
    // slot.
    giveFormat(rig.input, {{0, 0, 0}}, 48000.0);
    rig.run(8);
    ASSERT_EQ(rig.terminal->slots.getCount(), 1);
    ASSERT_EQ(rig.terminal->spareModules.getCount(), 1);
    EXPECT_EQ(rig.terminal->spareModules[0], second);
    EXPECT_EQ(rig.published().channelCount, 1);

    giveFormat(rig.input, {{0, 0, 0}, {1, 2, 0}}, 48000.0);
    rig.run(8);
    ASSERT_EQ(rig.terminal->slots.getCount(), 2);
    EXPECT_EQ(rig.module(1), second);
    EXPECT_EQ(second->inits, 2);
    // Placing a spare runs init() but not reset(), so its running state carries on, even though
    // the channel comes back in another group.
    EXPECT_EQ(second->resets, 0);
    EXPECT_EQ(second->groupIndex, 2u);
    EXPECT_EQ(second->samplesSeen, 24u); // kept, then one more block
    EXPECT_EQ(rig.module(0)->inits, 1);  // a kept module is not placed again
    // One full update for each of the three formats given, although the module was placed once.
    EXPECT_EQ(rig.module(0)->fullUpdates, 3);

    // A reset of the terminal reaches its modules and clears the state that the reuse above had
    // kept.
    rig.terminal->reset();
    EXPECT_EQ(second->resets, 1);
    EXPECT_EQ(second->samplesSeen, 0u);
}

TEST(Terminal, RegModuleParamReportsAnUnboundIndex)
{
    const struct {
        const char* name;
        const char* line;
    } cases[] = {{"plugin.t", "regModuleParam error 3 // plugin.t"}, {"", "regModuleParam error 3"}};
    for (const auto& c : cases) {
        // Has to exist before the block that registers the module, or the message would not be
        // recorded.
        test::CRecordingConsole console;
        // Set before the run and cleared straight after it, since registration happens when the
        // terminal makes its module.
        CTestGainModule::bindUnboundIndex = true;
        CTerminalRig::Options o;
        o.name = c.name;
        CTerminalRig rig(o);
        giveFormat(rig.input, {{0, 0, 0}}, 48000.0);
        rig.run(8);
        CTestGainModule::bindUnboundIndex = false;
        const std::vector<std::string> lines = console.lines();
        // Exactly one line: the three bound indices must report nothing. With an empty name the
        // separator is left out too.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
        // The failed index leaves its own reference empty and does not disturb the others.
        EXPECT_EQ(rig.module(0)->unbound.valueBlock, nullptr);
        EXPECT_NE(rig.module(0)->gain.valueBlock, nullptr);
    }
}

TEST(Terminal, FindInputChannelsPairsASecondPortByKeyThenGroup)
{
    CTerminalRig rig({});
    // A second input port, so that channels of the main port have something to be paired with.
    CAudioLink* side = rig.terminal->addInputLink(1, 0);
    giveFormat(rig.input, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 2, 0}}, 48000.0);
    giveFormat(side, {{0, 0, 0}, {2, 0, 0}, {5, 1, 0}}, 48000.0);
    // The rig writes its main link alone, so the side link needs its own block before the run.
    writeLink(side, rig.set.pool(), 8, 0, [](int32_t, int64_t) { return 0.0; });
    rig.run(8);
    CTestGain* t = rig.terminal;
    CAudioPort* port1 = nullptr;
    for (CAudioPort* p : t->ports)
        if (p->id == 1)
            port1 = p;
    ASSERT_NE(port1, nullptr);
    CAudioChannel* const* main = t->mainPort->inputs;
    CAudioChannel* const* side1 = port1->inputs;

    // Main channel 1 (key 1, group 0) has no equal on the side port and gets a channel of its
    // group. Channel 2 (key 2, group 1) gets side channel 2, not side channel 1: that one has key
    // 2 but is in group 0. Group 2 is absent there, so channel 3 gets null.
    const struct {
        int32_t mainChannel;
        CAudioChannel* const* answer;
    } singles[] = {{0, &side1[0]}, {1, &side1[1]}, {2, &side1[2]}, {3, nullptr}};
    for (const auto& c : singles) {
        // Starts with a pointer that is not null, so a missing match shows only if the call really
        // writes null.
        CAudioChannel* const* found = &main[0];
        CAudioChannel* const* wanted = &main[c.mainChannel];
        t->findInputChannels(&found, &wanted, 1, 1);
        EXPECT_EQ(found, c.answer) << c.mainChannel;
    }

    // The same four channels asked for in one call: just the first agrees in both key and group.
    CAudioChannel* const* wanted[4] = {&main[0], &main[1], &main[2], &main[3]};
    CAudioChannel* const* found[4] = {};
    t->findInputChannels(found, wanted, 4, 1);
    EXPECT_EQ(found[0], &side1[0]);
    EXPECT_EQ(found[1], nullptr); // no exact match: no group fallback with several
    EXPECT_EQ(found[2], nullptr);
    EXPECT_EQ(found[3], nullptr);

    // Filled beforehand for the same reason as above. Port 7 does not exist, and the call must
    // still clear each answer.
    CAudioChannel* const* missing[2] = {&main[0], &main[0]};
    t->findInputChannels(missing, wanted, 2, 7);
    EXPECT_EQ(missing[0], nullptr);
    EXPECT_EQ(missing[1], nullptr);
}

TEST(Terminal, PassThroughAndSharedOutputsKeepReferenceCountsExact)
{
    // Without a link, with one and with several, the last holder of a block is a different one
    // each time.
    for (int sinks : {0, 1, 3}) {
        CTerminalRig::Options o;
        o.sinks = sinks;
        CTerminalRig rig(o);
        giveFormat(rig.input, {{0, 0, 0}, {1, 0, 0}}, 48000.0);
        // Places the modules, so the block examined below is an ordinary one.
        rig.run(8);
        // Unity: the input block itself goes on, one reference more while the terminal holds it.
        writeLink(rig.input, rig.set.pool(), 8, 1, [](int32_t k, int64_t) { return double(k); });
        // The address is noted before process(), because afterwards the input link may no longer
        // hold the block.
        double* inputBlock = rig.input->format.slots[1].data;
        // Called directly and not through run(), so the counts can be read after the terminal is
        // done but before a probe has released anything.
        rig.terminal->process();
        // One reference from the input link and one that the module added for its output.
        EXPECT_EQ(rig.module(1)->lastPassRefCount, 2u);
        if (sinks == 0) {
            // Nobody takes the output, so the block must be back in the pool when process()
            // returns.
            EXPECT_TRUE(audioBlockHeader(inputBlock)->isFree != 0);
            continue;
        }
        EXPECT_EQ(rig.terminal->outLinkLinks[0]->format.slots[1].data, inputBlock);
        // One reference for each output link; the input link's and the module's are gone by now.
        EXPECT_EQ(audioBlockHeader(inputBlock)->refCount, uint32_t(sinks));
        for (auto& sink : rig.sinks)
            sink->process();
        EXPECT_TRUE(audioBlockHeader(inputBlock)->isFree != 0);
        // A computed output shared by every link the same way.
        rig.change(rig.gain, 2.0);
        // Channel 1 carries the value 1, and the factor of 2 makes it 2 at each probe.
        rig.run(8, [](int32_t k, int64_t) { return double(k); });
        for (int s = 0; s < sinks; ++s)
            EXPECT_EQ(rig.out(1, s)[3], 2.0);
    } // the ledger checks at each rig's end that every block came back exactly once
}

// Stocked before its first block, a terminal places modules made then in slots made then, and
// one that crossfades its changes takes modules made then for its first crossfade too: a layout
// that plays on holds its settings and takes them all back at once when another is no longer
// wanted.
TEST(Terminal, StockedModulesServeThePlacementAndTheFirstCrossfade)
{
    struct Case {
        const char* what;
        bool whole;
        bool smoothGain;
        // With two channels, one module per channel makes 2, or 4 with a second one each for the
        // first crossfade. A whole terminal needs 1 and 1.
        int32_t stocked; // for two channels
    };
    const Case cases[] = {
        {"per channel, crossfading", false, true, 4},
        {"whole, crossfading", true, true, 2},
        {"per channel, updated in place", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTerminalRig::Options o;
        o.whole = c.whole;
        o.smoothGain = c.smoothGain;
        // The gain is changed in group 0 while one channel is in group 1. With all groups in use
        // the change reaches both slots, so each of them starts its crossfade.
        o.allGroups = true;
        CTerminalRig rig(o);
        // Called before a format or a block is given, so the channel count has to come from the
        // argument.
        EXPECT_EQ(rig.terminal->stockModules(2), c.stocked);
        ASSERT_EQ(rig.terminal->spareModules.getCount(), c.stocked);
        // A copy, because the terminal empties its spare list as it places the modules. The same
        // holds for the slots below.
        const std::vector<CAudioModule*> made(rig.terminal->spareModules.begin(), rig.terminal->spareModules.end());
        auto wasMade = [&](const CAudioModule* m) { return std::find(made.begin(), made.end(), m) != made.end(); };
        const int32_t placed = c.whole ? 1 : 2;
        ASSERT_EQ(rig.terminal->spareSlots.getCount(), placed);
        const std::vector<CModuleSlot*> slotsMade(rig.terminal->spareSlots.begin(), rig.terminal->spareSlots.end());
        for (const CModuleSlot* slot : slotsMade) {
            // Room for the oscillators of the slot's first crossfade: one a faded output.
            EXPECT_EQ(slot->oscillators.getCapacity() >= (c.whole ? 2 : 1), c.smoothGain);
        }
        giveFormat(rig.input, {{0, 0, 0}, {1, 1, 0}}, 48000.0);
        rig.run(64);
        rig.change(rig.gain, 0.5);
        // The fade of 5 frames ends inside this block, but the old module leaves at the next
        // update. It can therefore still be seen in its slot below.
        rig.run(64);
        ASSERT_EQ(rig.terminal->slots.getCount(), placed);
        // Each stocked slot is in use, and the loop below shows that the terminal made no other.
        EXPECT_TRUE(rig.terminal->spareSlots.isEmpty());
        for (const CModuleSlot* slot : rig.terminal->slots) {
            EXPECT_NE(std::find(slotsMade.begin(), slotsMade.end(), slot), slotsMade.end());
            EXPECT_TRUE(wasMade(slot->currentModule));
            EXPECT_EQ(slot->oldModule != nullptr, c.smoothGain);
            if (slot->oldModule != nullptr) {
                EXPECT_TRUE(wasMade(slot->oldModule));
            }
        }
        // What is left over must come from the stock as well, so a module made later cannot hide
        // among the spares.
        for (int32_t i = 0; i < rig.terminal->spareModules.getCount(); ++i)
            EXPECT_TRUE(wasMade(rig.terminal->spareModules[i]));
    }
}

TEST(Terminal, SteadyStateAndCrossfadesNeedNoSystemAllocation)
{
    if (!test::systemCallCounterAvailable())
        GTEST_SKIP() << "no interposed allocator in this build";
    CTerminalRig::Options o;
    o.smoothGain = true;
    CTerminalRig rig(o);
    giveFormat(rig.input, {{0, 0, 0}, {1, 1, 0}}, 48000.0);
    // Two parameter changes in a row while a fade runs: the run list, spares, timed events
    // and oscillators reach the sizes they keep.
    auto tick = [&](int64_t n) {
        // Writes the record directly, with bits 0 and 1 for the two groups, which keeps the
        // parameter model out of the count. The value itself stays the same, but a marked change
        // is enough to start a crossfade.
        if (n % 20 == 0 || n % 20 == 1) {
            rig.terminal->paramRecords[0].changeMask = 3;
            rig.terminal->paramsChanged = 1;
        }
        rig.run(64);
    };
    // Three rounds of the 20-block pattern run uncounted, so lists and spares can grow first.
    for (int64_t n = 0; n < 60; ++n)
        tick(n);
    // Covers 340 blocks with 17 rounds of changes. The rig's own writing and reading of blocks is
    // inside the scope too, so it must not allocate either.
    test::CSystemCallScope scope;
    for (int64_t n = 60; n < 400; ++n)
        tick(n);
    // Taken before the checks, so that anything they allocate is not counted.
    const test::CSystemCallCounts counts = scope.take();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.mutexLocks, 0);
    // Each of the two slots swaps between two modules, so one per slot is spare after the last
    // fade. A larger number would mean that spares pile up.
    EXPECT_EQ(rig.terminal->spareModules.getCount(), 2);
}

} // namespace
} // namespace zel
