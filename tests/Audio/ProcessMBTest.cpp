#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessMB.h"
#include "ProcessGraphTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/CSystemCallCounter.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::CDefTree;
using test::CGraphKit;
using test::CScaleProcess;

// A float value block with one group of values.
struct CValues {
    explicit CValues(const std::vector<double>& values)
    {
        storage.setFormat(1, CAudioParamStorage::dataFloat, false, false);
        storage.storeUpdate(test::floatRecord(0, 0, values, true));
    }
    CAudioParamStorage storage;
};

TEST(ProcessMB, BandCountWalksTheFrequenciesInOrderBelowHalfTheRate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> count; // empty: no values
        std::vector<double> freqs;
        double rate;
        int32_t bands;         // split by a high-pass cascade: the last band is the rest
        int32_t filteredBands; // each band filtered at its own frequency
    };
    const Case cases[] = {
        {{10}, {100, 200, 400, 300}, 48000, 4, 4},
        {{10}, {10000, 20000, 23000}, 44100, 3, 2},
        {{10}, {10000, 22050}, 44100, 2, 1}, // a top band reaching half the rate is not made
        {{10}, {10000, 22049.9}, 44100, 3, 3}, // a missing frequency is not looked at
        {{3}, {20, 632, 20000}, 48000, 3, 3},
        {{3}, {20, 632, 20000}, 32000, 3, 2}, // the third band would sit above half the rate
        {{3}, {20, 632, 16000}, 32000, 3, 2},
        {{2}, {100, 200}, 48000, 2, 2},
        {{0}, {100, 200}, 48000, 1, 1},
        {{-4}, {100, 200}, 48000, 1, 1},
        {{}, {100, 200}, 48000, 1, 1},
        {{2.5}, {100, 200, 300}, 48000, 3, 3}, // halves away from zero
        {{2.4}, {100, 200, 300}, 48000, 2, 2},
        {{10}, {100, nan, 300}, 48000, 2, 1},
        {{3}, {100, 200, nan}, 48000, 3, 2},
        {{10}, {-1, 200}, 48000, 1, 1},
        {{10}, {100, 100}, 48000, 3, 3}, // equal frequencies are in order
        {{10}, {}, 48000, 1, 1},
    };
    for (const Case& c : cases) {
        CValues freqs(c.freqs);
        CAudioParamStorage empty;
        CValues count(c.count.empty() ? std::vector<double>{0} : c.count);
        const CAudioParamStorage* countBlock = c.count.empty() ? &empty : &count.storage;
        EXPECT_EQ(CAudioProcessMB::bandCountFor(countBlock, &freqs.storage, 0, c.rate, false), c.bands)
            << (c.count.empty() ? -99 : c.count[0]) << " bands at " << c.rate;
        EXPECT_EQ(CAudioProcessMB::bandCountFor(countBlock, &freqs.storage, 0, c.rate, true), c.filteredBands)
            << (c.count.empty() ? -99 : c.count[0]) << " filtered bands at " << c.rate;
    }
    // Frequencies computed from the count (the product's split): a count ahead of them, which a
    // host's point brings to the audio thread before the main thread computes its frequencies,
    // makes no band without a frequency of its own; one below them walks them as any count.
    const Case computed[] = {
        {{10}, {20, 632, 20000}, 48000, 4, 3},
        {{30}, {20, 632, 20000}, 48000, 4, 3},
        {{10}, {10000, 22049.9}, 44100, 3, 2},
        {{3}, {20, 43, 93, 200, 431, 928, 2000, 4309, 9283, 20000}, 48000, 3, 3},
        {{3}, {20, 632, 20000}, 48000, 3, 3},
    };
    for (const Case& c : computed) {
        CValues freqs(c.freqs);
        CValues count(c.count);
        EXPECT_EQ(CAudioProcessMB::bandCountFor(&count.storage, &freqs.storage, 0, c.rate, true, true), c.filteredBands)
            << c.count[0] << " bands over " << c.freqs.size() << " computed frequencies";
        EXPECT_EQ(CAudioProcessMB::bandCountFor(&count.storage, &freqs.storage, 0, c.rate, false, true), c.bands)
            << c.count[0] << " bands of a cascade over " << c.freqs.size() << " computed frequencies";
    }
}

// A multiband scale definition "mb" with a band filter prototype, made as "plugin.mb" with its
// band count and frequencies as parameters, and a sink that adds the bands up.
struct CMBFixture {
    CMBFixture(bool withHighPass, const std::vector<double>& freqs, double count, const char* modScale = "1",
               const char* passThrough = nullptr, bool withPre = false, bool withSettingsCount = false)
    {
        test::GraphAttrs attrs = {{"is-multiband", "true"}, {"multiband-freq-param", "freqs"},
                                  {"multiband-count-param", "^mb.count"}, {"multiband-lp", ".lp"},
                                  {"scale", modScale}};
        if (withHighPass)
            attrs.push_back({"multiband-hp", ".hp"});
        if (passThrough != nullptr)
            attrs.push_back({"multiband-pt-ports", passThrough});
        if (withPre)
            attrs.push_back({"multiband-pre", ".pre"});
        if (withSettingsCount)
            attrs.push_back({"multiband-settings-count-param", "^mb.made"});
        def = defs.add<test::CScaleDef>(nullptr, "test:scale", "mb", attrs);
        defs.add(def, "test:scale", "lp", {{"is-prototype", "true"}});
        defs.add(def, "test:scale", "hp", {{"is-prototype", "true"}});
        defs.add(def, "test:scale", "pre", {{"is-prototype", "true"}, {"scale", "5"}});
        defs.finish();
        freqParam = kit.params.floatParam("plugin.mb.freqs", freqs);
        countParam = kit.params.floatParam("plugin.mb.count", {count});
        if (withSettingsCount)
            madeParam = kit.params.floatParam("plugin.mb.made", {count});
    }
    ~CMBFixture()
    {
        if (mb != nullptr) {
            mb->unlinkAll();
            delete mb;
        }
        EXPECT_EQ(CScaleProcess::alive(), 0);
    }

    CAudioProcessMB* make()
    {
        mb = dynamic_cast<CAudioProcessMB*>(kit.make(def, "plugin.mb"));
        EXPECT_NE(mb, nullptr);
        mb->addOutputLink(&sink, 0, 0);
        return mb;
    }

    // One block; the system calls of the multiband process's own part are added to counts.
    void run(CAudioLink* in, uint32_t frames = 64, test::CSystemCallCounts* counts = nullptr)
    {
        kit.write(in, frames);
        if (counts != nullptr) {
            test::CSystemCallScope scope;
            mb->process();
            const test::CSystemCallCounts c = scope.take();
            counts->allocations += c.allocations;
            counts->mutexLocks += c.mutexLocks;
        } else {
            mb->process();
        }
        sink.process();
    }

    void setCount(double count)
    {
        countParam->setValue(0, nullptr, nullptr, count);
        kit.params.deliver();
    }

    // The settings made for a count, as a parameter filter on the main thread writes them: the
    // count they were made for, then the frequencies.
    void setSettings(double made, const std::vector<double>& freqs)
    {
        madeParam->setValue(0, nullptr, nullptr, made);
        freqParam->applyUpdate(test::floatRecord(0, 0, freqs, true), nullptr, CAudioParamUpdateContext{});
        kit.params.deliver();
    }

    // Blocks until the layout that a count change made has taken over and the old one is gone.
    void settle(CAudioLink* in, uint32_t frames = 64)
    {
        for (int block = 0; block < 1000 && mb->isTransitionRunning(); ++block)
            run(in, frames);
        EXPECT_FALSE(mb->isTransitionRunning());
    }

    std::vector<int> fadingSerials() const
    {
        std::vector<int> out;
        for (const CMultibandBand* b : mb->fadingBands)
            out.push_back(static_cast<CScaleProcess*>(b->modProcess)->serial);
        return out;
    }

    std::vector<int> modSerials() const
    {
        std::vector<int> out;
        for (const CMultibandBand* b : mb->bands)
            out.push_back(static_cast<CScaleProcess*>(b->modProcess)->serial);
        return out;
    }

    CGraphKit kit;
    CDefTree defs;
    test::CScaleDef* def = nullptr;
    CAudioParam* freqParam = nullptr;
    CAudioParam* countParam = nullptr;
    CAudioParam* madeParam = nullptr;
    CAudioProcessMB* mb = nullptr;
    test::CProbeProcess sink{kit.set.pool()};
};

TEST(ProcessMB, ThreeUnityBandsSumToThreeTimesTheInput)
{
    CMBFixture f(false, {100, 1000, 5000}, 3);
    CAudioProcessMB* mb = f.make();
    CAudioLink* in = f.kit.feed(mb, {{0, 0}, {1, 0}});
    f.run(in);
    ASSERT_EQ(mb->bands.getCount(), 3);
    for (int32_t b = 0; b < 3; ++b) {
        const CMultibandBand* band = mb->bands[b];
        ASSERT_EQ(band->lpProcesses.getCount(), 1);
        EXPECT_EQ(band->lpProcesses[0]->elementIndex, uint32_t(b));
        EXPECT_EQ(test::utf8(band->lpProcesses[0]->name), "plugin.mb.lp");
        EXPECT_EQ(test::utf8(band->modProcess->name), "plugin.mb.mod");
        EXPECT_EQ(band->modProcess->elementIndex, uint32_t(b));
    }
    // Each band's low-pass, then its ".mod" process; the runList ends with null.
    ASSERT_EQ(mb->runList.getCount(), 7);
    EXPECT_EQ(mb->runList[0], mb->bands[0]->lpProcesses[0]);
    EXPECT_EQ(mb->runList[1], mb->bands[0]->modProcess);
    EXPECT_EQ(mb->runList[6], nullptr);
    for (int32_t key = 0; key < 2; ++key)
        for (uint32_t i = 0; i < 64; ++i)
            ASSERT_EQ(test::sampleOf(f.sink, key, i), 3.0 * CGraphKit::input(key, i)) << key << " " << i;
    EXPECT_EQ(f.kit.set.ledger.held(), 0);
}

// The same with terminal processes: unity-gain band filters and band modules.
TEST(ProcessMB, ThreeBandsOfUnityModulesSumToThreeTimesTheInputAcrossCountChanges)
{
    CGraphKit kit;
    CDefTree defs;
    auto* def = defs.add<test::CUnityDef>(nullptr, "test:unity", "mb",
                                          {{"is-multiband", "true"}, {"multiband-freq-param", "freqs"},
                                           {"multiband-count-param", "count"}, {"multiband-lp", ".lp"}});
    defs.add(def, "test:unity", "lp", {{"is-prototype", "true"}});
    defs.finish();
    kit.params.floatParam("plugin.mb.freqs", {100, 1000, 5000, 9000});
    CAudioParam* count = kit.params.floatParam("plugin.mb.count", {3});
    auto* mb = dynamic_cast<CAudioProcessMB*>(kit.make(def, "plugin.mb"));
    ASSERT_NE(mb, nullptr);
    test::CProbeProcess sink(kit.set.pool());
    mb->addOutputLink(&sink, 0, 0);
    CAudioLink* in = kit.feed(mb, {{0, 0}, {1, 0}});
    const bool counting = test::systemCallCounterAvailable();
    for (double bands : {3.0, 5.0, 3.0}) {
        count->setValue(0, nullptr, nullptr, bands);
        kit.params.deliver();
        // The new layout settles unheard and fades in; the old one is removed after the fade.
        for (int block = 0; block < 1000 && (block == 0 || mb->isTransitionRunning()); ++block) {
            kit.write(in, 48);
            mb->process();
            sink.process();
        }
        ASSERT_FALSE(mb->isTransitionRunning());
        for (int block = 0; block < 4; ++block) {
            kit.write(in, 48);
            test::CSystemCallCounts calls;
            if (counting && block >= 2) { // after the rebuild block and one more
                test::CSystemCallScope scope;
                mb->process();
                calls = scope.take();
            } else {
                mb->process();
            }
            EXPECT_EQ(calls.allocations, 0);
            sink.process();
        }
        ASSERT_EQ(mb->bands.getCount(), int32_t(bands));
        for (int32_t key = 0; key < 2; ++key)
            for (uint32_t i = 0; i < 48; ++i)
                ASSERT_EQ(test::sampleOf(sink, key, i), bands * CGraphKit::input(key, i)) << key << " " << i;
        EXPECT_EQ(kit.set.ledger.held(), 0);
    }
    mb->unlinkAll();
    delete mb;
}

TEST(ProcessMB, ASingleBandGetsTheInputUnfiltered)
{
    for (double count : {1.0, 0.0, -3.0}) {
        CMBFixture f(false, {100, 1000}, count, "2");
        CAudioProcessMB* mb = f.make();
        CAudioLink* in = f.kit.feed(mb, {{0, 0}});
        f.run(in);
        ASSERT_EQ(mb->bands.getCount(), 1);
        EXPECT_TRUE(mb->bands[0]->lpProcesses.isEmpty());
        EXPECT_EQ(CScaleProcess::alive(), 1);
        EXPECT_EQ(test::sampleOf(f.sink, 0, 5), 2.0 * CGraphKit::input(0, 5));
    }
}

// A count change makes the whole new layout beside the old one, which keeps playing (its
// processes holding their settings) while the new one settles unheard; then the two cross over
// and the old layout goes. The first layout is made at once.
TEST(ProcessMB, ACountChangeMakesANewLayoutThatTakesOverAfterSettling)
{
    for (bool highPass : {false, true}) {
        SCOPED_TRACE(highPass ? "with high-pass" : "parallel");
        CMBFixture f(highPass, {100, 200, 400, 800, 1600}, 3);
        CAudioProcessMB* mb = f.make();
        CAudioLink* in = f.kit.feed(mb, {{0, 0}});
        f.run(in);
        EXPECT_FALSE(mb->isTransitionRunning());
        const std::vector<int> before = f.modSerials();
        ASSERT_EQ(before.size(), 3u);
        if (highPass) {
            // A cascade: bands 0 and 1 have both filters, the last band none of its own.
            EXPECT_NE(mb->bands[1]->hpProcesses[0], nullptr);
            EXPECT_TRUE(mb->bands[2]->lpProcesses.isEmpty());
            EXPECT_TRUE(mb->bands[2]->hpProcesses.isEmpty());
        }
        f.setCount(5);
        f.run(in);
        ASSERT_TRUE(mb->isTransitionRunning());
        EXPECT_EQ(f.fadingSerials(), before);
        const std::vector<int> made = f.modSerials();
        ASSERT_EQ(made.size(), 5u);
        for (int serial : made)
            EXPECT_EQ(std::count(before.begin(), before.end(), serial), 0);
        for (const CMultibandBand* band : mb->fadingBands)
            EXPECT_NE(band->modProcess->holdLevel(), 0);
        for (const CMultibandBand* band : mb->bands)
            EXPECT_EQ(band->modProcess->holdLevel(), 0);
        // Only the old layout is heard while the new one settles; over the crossfade, from the
        // first block (of 64 frames) past the settle, the new one's share rises on a raised
        // cosine and the old one's falls by as much, so the output glides from three to five
        // times the input, frame by frame, without a step.
        const int32_t settle = (mb->settleFrames() + 63) / 64 * 64;
        const int32_t fade = mb->crossfadeFrameCount();
        ASSERT_GT(fade, 64) << "a crossfade over several blocks";
        auto newShare = [&](int32_t t) {
            if (t < settle)
                return 0.0;
            if (t >= settle + fade)
                return 1.0;
            return 0.5 - 0.5 * std::cos(std::numbers::pi * double(t - settle) / double(fade));
        };
        int32_t gliding = 0;
        while (mb->isTransitionRunning()) {
            const int32_t from = mb->transitionFrames;
            f.run(in);
            for (uint32_t i = 0; i < 64; ++i) {
                const double ratio = test::sampleOf(f.sink, 0, i) / CGraphKit::input(0, i);
                const double expected = 3.0 + 2.0 * newShare(from + int32_t(i));
                ASSERT_NEAR(ratio, expected, 1e-6) << "frame " << from + int32_t(i) << " of the transition";
                gliding += expected > 3.0 && expected < 5.0 ? 1 : 0;
            }
        }
        EXPECT_GE(gliding, fade - 1) << "the crossfade was heard over its whole length";
        EXPECT_TRUE(mb->fadingBands.isEmpty());
        EXPECT_EQ(f.modSerials(), made);
        EXPECT_EQ(test::sampleOf(f.sink, 0, 9), 5.0 * CGraphKit::input(0, 9));
        f.run(in);
        EXPECT_EQ(test::sampleOf(f.sink, 0, 9), 5.0 * CGraphKit::input(0, 9));

        // 5 to 1: band 0 comes as a single band, unfiltered.
        f.setCount(1);
        f.run(in);
        f.settle(in);
        ASSERT_EQ(mb->bands.getCount(), 1);
        EXPECT_TRUE(mb->bands[0]->lpProcesses.isEmpty());
        EXPECT_EQ(CScaleProcess::alive(), 1);
        EXPECT_EQ(test::sampleOf(f.sink, 0, 9), CGraphKit::input(0, 9));
        EXPECT_EQ(f.kit.set.ledger.held(), 0);
    }
}

// A second change while the new layout is still unheard makes it again for the newest count and
// restarts its settling; one during the crossfade waits for its end and then starts its own.
TEST(ProcessMB, ChangesDuringATransitionReplaceTheUnheardLayoutOrWait)
{
    CMBFixture f(false, {100, 200, 400, 800, 1600, 3200}, 3);
    CAudioProcessMB* mb = f.make();
    CAudioLink* in = f.kit.feed(mb, {{0, 0}});
    f.run(in);
    const std::vector<int> first = f.modSerials();
    f.setCount(5);
    f.run(in);
    f.run(in);
    f.setCount(7);
    f.run(in);
    EXPECT_EQ(mb->bands.getCount(), 7);
    EXPECT_EQ(f.fadingSerials(), first);
    EXPECT_EQ(mb->transitionFrames, 64);
    EXPECT_EQ(CScaleProcess::alive(), 2 * (3 + 7));

    while (mb->transitionFrames < mb->settleFrames())
        f.run(in);
    const std::vector<int> seven = f.modSerials();
    f.setCount(4);
    f.run(in);
    EXPECT_EQ(f.modSerials(), seven);
    EXPECT_EQ(f.fadingSerials(), first);
    EXPECT_EQ(mb->isChangePending, 1);
    while (!mb->fadingBands.isEmpty() && f.fadingSerials() == first)
        f.run(in);
    // The waiting change starts right after: the seven bands fade out for four.
    EXPECT_EQ(f.fadingSerials(), seven);
    EXPECT_EQ(mb->bands.getCount(), 4);
    f.settle(in);
    f.run(in);
    EXPECT_EQ(test::sampleOf(f.sink, 0, 9), 4.0 * CGraphKit::input(0, 9));
    EXPECT_EQ(CScaleProcess::alive(), 2 * 4);
    EXPECT_EQ(f.kit.set.ledger.held(), 0);
}

// Where the frequencies are made from the count on another thread and reach the split after it
// (a host's count point comes at once, the settings made from it at the main thread's next
// turn), a layout plays only the settings made for its own count: a new one for a count they
// were not made for stays unheard past its settle, held, and is made again for the count they
// come for; the one playing alone keeps its settings while another count's stand.
TEST(ProcessMB, ALayoutPlaysOnlyTheSettingsMadeForItsCount)
{
    const std::vector<double> three = {100, 200, 400};
    const std::vector<double> five = {100, 200, 400, 800, 1600};
    CMBFixture f(false, three, 3, "1", nullptr, false, true);
    f.setSettings(3, three);
    CAudioProcessMB* mb = f.make();
    CAudioLink* in = f.kit.feed(mb, {{0, 0}});
    f.run(in);
    ASSERT_EQ(mb->bands.getCount(), 3);
    auto output = [&] { return test::sampleOf(f.sink, 0, 9) / CGraphKit::input(0, 9); };
    auto heldLayout = [](const CPtrArray<CMultibandBand>& set) {
        for (const CMultibandBand* band : set)
            if (band->modProcess->holdLevel() == 0)
                return false;
        return true;
    };

    // The count first: the three frequencies make four bands of it, which no settings are for.
    f.setCount(5);
    f.run(in);
    ASSERT_TRUE(mb->isTransitionRunning());
    EXPECT_EQ(mb->bands.getCount(), 4);
    EXPECT_TRUE(heldLayout(mb->bands)) << "the new layout reads no settings";
    const int32_t past = mb->settleFrames() + 4 * mb->crossfadeFrameCount();
    for (int block = 0; block < 2000 && mb->isTransitionRunning() && mb->transitionFrames < past; ++block)
        f.run(in);
    EXPECT_TRUE(mb->isTransitionRunning());
    EXPECT_EQ(mb->bands.getCount(), 4);
    EXPECT_NEAR(output(), 3.0, 1e-9) << "only the old layout is heard";

    // The settings for five come: a layout of five takes the unheard one's place and crosses over.
    f.setSettings(5, five);
    f.run(in);
    EXPECT_EQ(mb->bands.getCount(), 5);
    EXPECT_FALSE(heldLayout(mb->bands));
    f.settle(in);
    f.run(in);
    EXPECT_NEAR(output(), 5.0, 1e-9);

    // Back to three before its settings: the new layout of three waits for them, unheard.
    f.setCount(3);
    f.run(in);
    ASSERT_TRUE(mb->isTransitionRunning());
    EXPECT_EQ(mb->bands.getCount(), 3);
    for (int block = 0; block < 2000 && mb->isTransitionRunning() && mb->transitionFrames < past; ++block)
        f.run(in);
    EXPECT_TRUE(mb->isTransitionRunning());
    EXPECT_TRUE(heldLayout(mb->bands));
    EXPECT_NEAR(output(), 5.0, 1e-9);
    f.setSettings(3, three);
    f.run(in);
    EXPECT_FALSE(heldLayout(mb->bands));
    f.settle(in);
    f.run(in);
    EXPECT_NEAR(output(), 3.0, 1e-9);
    EXPECT_FALSE(heldLayout(mb->bands));

    // Another count's settings while three plays alone (the main thread made them for a point
    // this split never saw): it keeps its own until its count's come again.
    f.setSettings(5, five);
    f.run(in);
    EXPECT_FALSE(mb->isTransitionRunning());
    EXPECT_TRUE(heldLayout(mb->bands));
    f.setSettings(3, three);
    f.run(in);
    EXPECT_FALSE(heldLayout(mb->bands));
    EXPECT_NEAR(output(), 3.0, 1e-9);
    EXPECT_EQ(f.kit.set.ledger.held(), 0);
}

TEST(ProcessMB, SecondAndPassThroughPortsReachEveryBand)
{
    CMBFixture f(false, {100, 200}, 3, "1", "2,x,-1,");
    CAudioProcessMB* mb = f.make();
    ASSERT_EQ(mb->passThroughPorts.getCount(), 1);
    CAudioLink* in = f.kit.feed(mb, {{0, 0}});
    CAudioLink* second = f.kit.feed(mb, {{0, 0}}, 1);
    CAudioLink* through = f.kit.feed(mb, {{0, 0}}, 2);
    f.kit.write(second, 64);
    f.kit.write(through, 64);
    f.run(in);
    ASSERT_EQ(mb->bands.getCount(), 3);
    for (const CMultibandBand* band : mb->bands) {
        ASSERT_EQ(band->portFlags.getCount(), 3);
        EXPECT_NE(band->lpProcesses[1], nullptr); // port 1 is filtered per band
        EXPECT_EQ(band->lpProcesses[2], nullptr); // port 2 passes straight through
        EXPECT_EQ(band->modProcess->getPort(1)->links.getCount(), 1);
        EXPECT_EQ(band->modProcess->getPort(2)->links.getCount(), 1);
    }
    f.mb->unlinkAll();
    delete f.mb;
    f.mb = nullptr;
    EXPECT_EQ(CScaleProcess::alive(), 0);
}

TEST(ProcessMB, PreProcessFollowsEachLowPassOfACascadeOnly)
{
    for (bool highPass : {true, false}) {
        CMBFixture f(highPass, {100, 200, 400}, 4, "1", nullptr, true);
        CAudioProcessMB* mb = f.make();
        CAudioLink* in = f.kit.feed(mb, {{0, 0}});
        f.run(in);
        ASSERT_EQ(mb->bands.getCount(), 4);
        int32_t pres = 0;
        for (const CMultibandBand* band : mb->bands)
            for (CAudioProcessBase* p : band->preProcesses)
                pres += p != nullptr ? 1 : 0;
        // With a cascade every band but the last has a ".pre" after its low-pass; without one
        // the definition has no effect.
        EXPECT_EQ(pres, highPass ? 3 : 0);
        if (highPass) {
            EXPECT_EQ(test::utf8(mb->bands[0]->preProcesses[0]->name), "plugin.mb.pre");
        }
        EXPECT_EQ(test::sampleOf(f.sink, 0, 3), (highPass ? 16.0 : 4.0) * CGraphKit::input(0, 3));
    }
}

TEST(ProcessMB, InitErrors)
{
    struct Case {
        test::GraphAttrs attrs;
        std::string message;
    };
    const Case cases[] = {
        {{{"multiband-count-param", "c"}, {"multiband-lp", ".lp"}}, "No 'multiband-freq-param' attribute defined."},
        {{{"multiband-freq-param", "f"}, {"multiband-lp", ".lp"}}, "No 'multiband-count-param' attribute defined."},
        {{{"multiband-freq-param", "f"}, {"multiband-count-param", "c"}},
         "Object name attribute 'multiband-lp' cannot be empty at mb."},
        {{{"multiband-freq-param", "f"}, {"multiband-count-param", "c"}, {"multiband-lp", ".none"}},
         "Name attribute 'multiband-lp' refers to a non-existent object '.none'"},
        {{{"multiband-freq-param", "f"}, {"multiband-count-param", "c"}, {"multiband-lp", ".plain"}},
         "Name attribute 'multiband-lp' refers to object '.plain'"},
    };
    for (const Case& c : cases) {
        CGraphKit kit;
        CDefTree defs;
        test::GraphAttrs attrs = c.attrs;
        attrs.push_back({"is-multiband", "true"});
        auto* def = defs.add<test::CScaleDef>(nullptr, "test:scale", "mb", attrs);
        defs.add(def, "test:probe", "plain");
        defs.finish();
        CAudioProcessBase* p = nullptr;
        CError* e = CAudioProcessDefBase::createProcess(def, &p, "plugin.mb", kit.context, 0, 0, kit.set.pool(),
                                                        false, false);
        const std::vector<std::string> lines = test::takeErrorLines(e);
        ASSERT_FALSE(lines.empty()) << c.message;
        EXPECT_EQ(lines[0].rfind(c.message, 0), 0u) << lines[0];
        bool located = false;
        for (const std::string& line : lines)
            located = located || line.find("Sources/Audio/CAudioProcessMB( ") == 0;
        EXPECT_TRUE(located);
        EXPECT_NE(dynamic_cast<CAudioProcessMB*>(p), nullptr);
        delete p;
    }
}

TEST(ProcessMB, ChangingTheBandCountWhileProcessingKeepsTheLedgerCleanAndSteadyBlocksAllocateNothing)
{
    CMBFixture f(true, {100, 200, 400, 800, 1600, 3200}, 3);
    CAudioProcessMB* mb = f.make();
    CAudioLink* in = f.kit.feed(mb, {{0, 0}, {1, 0}});
    const bool counting = test::systemCallCounterAvailable();
    for (double count : {5.0, 3.0, 7.0, 2.0, 3.0}) {
        for (int i = 0; i < 3; ++i)
            f.run(in);
        if (counting) {
            test::CSystemCallCounts counts;
            for (int i = 0; i < 5; ++i)
                f.run(in, 64, &counts);
            EXPECT_EQ(counts.allocations, 0) << "steady blocks before the change to " << count;
            EXPECT_EQ(counts.mutexLocks, 0);
        }
        const int32_t bands = mb->bands.getCount();
        EXPECT_NEAR(test::sampleOf(f.sink, 1, 11), double(bands) * CGraphKit::input(1, 11), 1e-12);
        f.setCount(count);
        f.run(in);
        EXPECT_EQ(mb->bands.getCount(), int32_t(count));
        EXPECT_EQ(f.kit.set.ledger.held(), 0);
        f.settle(in);
        EXPECT_EQ(f.kit.set.ledger.held(), 0);
    }
}

} // namespace
} // namespace zel
