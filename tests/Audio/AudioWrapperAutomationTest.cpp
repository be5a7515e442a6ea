// Host automation and edits: what reaches the editors' side from the main loop, a flat lane, a
// host's edit after a point, linear phase switched while the main loop makes the designs, and
// automation and edits on two threads.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/Processes/CModOutput.h"
#include "support/CRecordingOutputStream.h"
#include "support/CParamWrites.h"

#include "AudioWrapperTestKit.h"

namespace zel {
namespace {

using namespace test;

// Host automation reaches the audio copy at its sub-block without the parameter's lock, and the
// editors' side (value, filters, state) when the main loop runs. Whichever writer came last holds
// on both sides: an editor's change after a point drops the point, a point after it wins.
TEST_F(AudioWrapperTest, AutomationReachesTheEditorsSideFromTheMainLoop)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    configure(*w, 2, 2, 48000.0, false, false);
    CHostBuffers in(2, 256, false, false);
    CHostBuffers out(2, 256, false, false);
    in.fill(0.1);
    CAudioExtParam* trim = w->extParamList->getParams()[int32_t(kTrim)];
    CAudioExtParam* bands = w->extParamList->getParams()[int32_t(kBands)];
    CAudioParam* trimParam = trim->getParam();
    auto editorValue = [](const CAudioExtParam* p) {
        return CAudioParam::readValue(p->getParam()->getValues(), p->getGroup(), p->getElementIndex(), 0);
    };
    auto automateTrim = [&](double norm) {
        w->getHostEvents().add(paramEvent(10, kTrim, norm));
        w->process(in.data(), out.data(), 256);
    };
    w->process(in.data(), out.data(), 256);
    w->deliverHostValues();
    const double before = editorValue(trim);

    // The block writes the audio copy; the editors' side follows in the main loop, and the
    // host hears nothing of its own value.
    w->changes.clear();
    automateTrim(1.0);
    const double top = audioValue(trim);
    EXPECT_GT(top, before);
    EXPECT_EQ(editorValue(trim), before);
    w->deliverHostValues();
    EXPECT_EQ(editorValue(trim), top);
    EXPECT_TRUE(w->changes.empty());

    // An editor's change after the point, before the main loop: the editor's value stands on
    // both sides, and the host is told of it.
    automateTrim(0.0);
    w->changes.clear();
    trimParam->setValue(0, nullptr, nullptr, before);
    w->deliverHostValues();
    w->process(in.data(), out.data(), 256);
    EXPECT_EQ(editorValue(trim), before);
    EXPECT_EQ(audioValue(trim), before);
    ASSERT_FALSE(w->changes.empty());
    EXPECT_EQ(w->changes.back().first, kTrim);
    EXPECT_EQ(w->changes.back().second, trim->getNormValue());

    // A point after an editor's change wins on both sides.
    trimParam->setValue(0, nullptr, nullptr, before);
    automateTrim(1.0);
    w->deliverHostValues();
    EXPECT_EQ(editorValue(trim), top);
    EXPECT_EQ(audioValue(trim), top);

    // Saving takes the latest point, main loop or not.
    automateTrim(0.0);
    test::CRecordingOutputStream saved;
    ASSERT_EQ(test::takeErrorMessage(w->saveState(&saved)), "");
    EXPECT_EQ(editorValue(trim), audioValue(trim));

    // The band count's filter runs on the editors' side and its destinations reach the audio
    // copy one block later.
    CAudioParam* freqs = w->paramCollector->findParam(CString("plugin.modMain.modDravenholt.param-group-mb.freqs"));
    w->getHostEvents().add(paramEvent(0, kBands, 0.0));
    w->process(in.data(), out.data(), 256);
    w->deliverHostValues();
    w->process(in.data(), out.data(), 256);
    const int32_t fewFreqs = freqs->getAudioValues().getElementCount(0);
    EXPECT_EQ(freqs->getValues().getElementCount(0), fewFreqs);
    w->getHostEvents().add(paramEvent(0, kBands, 1.0));
    w->process(in.data(), out.data(), 256);
    w->deliverHostValues();
    w->process(in.data(), out.data(), 256);
    EXPECT_GT(freqs->getAudioValues().getElementCount(0), fewFreqs);
    EXPECT_EQ(freqs->getValues().getElementCount(0), freqs->getAudioValues().getElementCount(0));
    EXPECT_EQ(editorValue(bands), audioValue(bands));
}

using test::CParamWrites;

// The module slots crossfading in a process and everything it runs.
int32_t crossfadingSlots(const CAudioProcessBase* p)
{
    if (p == nullptr)
        return 0;
    if (auto* t = dynamic_cast<const CAudioProcessTerminalBase*>(p))
        return t->crossfadingSlots.getCount();
    int32_t n = 0;
    if (auto* c = dynamic_cast<const CAudioProcess*>(p))
        for (const CAudioProcessChild* entry : c->childList)
            n += crossfadingSlots(entry->process);
    const CArray<CAudioProcessBase*>* runs = nullptr;
    if (auto* mb = dynamic_cast<const CAudioProcessMB*>(p))
        runs = &mb->runList;
    else if (auto* stack = dynamic_cast<const CAudioProcessStack*>(p))
        runs = &stack->runList;
    if (runs != nullptr)
        for (const CAudioProcessBase* q : *runs)
            n += crossfadingSlots(q);
    return n;
}

// Many hosts send a flat automation lane as the same value in every block. The first point that
// moves the parameter is written as ever; every later one finds the value standing on both
// sides and changes nothing: no write the editors' side or a filter's destinations hear, and no
// process starts a crossfade for it.
TEST_F(AudioWrapperTest, AFlatAutomationLaneWritesOnlyItsFirstPoint)
{
    struct Case {
        const char* what;
        uint32_t index;
        double norm;
        const char* destination; // a parameter a filter writes from it, or null
    };
    const Case cases[] = {
        {"trim", kTrim, 0.9, nullptr},
        {"band count", kBands, 0.5, "plugin.modMain.modDravenholt.param-group-mb.freqs"},
        {"fx lo", kFXLo, 0.3, nullptr},
    };
    constexpr int32_t kFrames = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestAudioWrapperPtr w = makeInstance();
        ASSERT_NE(w, nullptr);
        configure(*w, 2, 2, 48000.0, false, false);
        CHostBuffers in(2, kFrames, false, false);
        CHostBuffers out(2, kFrames, false, false);
        int64_t time = 0;
        CAudioExtParam* ext = w->extParamList->getParams()[int32_t(c.index)];
        CParamWrites writes(w->paramCollector, ext->getParam());
        CAudioParam* destination = c.destination != nullptr ? w->paramCollector->findParam(CString(c.destination)) : nullptr;
        CParamWrites destinationWrites(destination != nullptr ? w->paramCollector : nullptr, destination);
        auto runBlock = [&](bool point) {
            if (point)
                w->getHostEvents().add(paramEvent(8, c.index, c.norm));
            processSignalBlock(*w, in, out, kFrames, time);
            w->deliverHostValues();
        };
        for (int block = 0; block < 8; ++block)
            runBlock(false);
        const double before = audioValue(ext);

        // The first point moves the value and is written the whole way.
        w->changes.clear();
        runBlock(true);
        EXPECT_NE(audioValue(ext), before);
        EXPECT_EQ(writes.count, 1);
        if (destination != nullptr) {
            EXPECT_GE(destinationWrites.count, 1);
        }
        // Whatever it set going (crossfades, a new band layout) ends while the lane goes on.
        CAudioProcessMB* split = bandSplitOf(*w);
        for (int block = 0; block < 64; ++block) {
            if (crossfadingSlots(w->modMain) == 0 && (split == nullptr || !split->isTransitionRunning()))
                break;
            runBlock(true);
        }
        ASSERT_EQ(crossfadingSlots(w->modMain), 0);
        const double held = audioValue(ext);
        const int32_t writesAfterFirst = writes.count;
        const int32_t destinationWritesAfterFirst = destinationWrites.count;

        for (int block = 0; block < 16; ++block) {
            runBlock(true);
            EXPECT_EQ(crossfadingSlots(w->modMain), 0) << "block " << block;
        }
        EXPECT_EQ(writes.count, writesAfterFirst);
        EXPECT_EQ(destinationWrites.count, destinationWritesAfterFirst);
        EXPECT_EQ(audioValue(ext), held);
        EXPECT_EQ(ext->getNormValue(), c.norm);
        // The host set every point itself: it hears of none.
        EXPECT_TRUE(w->changes.empty());

        // A block whose points go elsewhere and come back reaches the audio copy point by point,
        // but the editors' side, which sees only the last one, finds its value standing.
        w->getHostEvents().add(paramEvent(4, c.index, c.norm > 0.5 ? 0.0 : 1.0));
        runBlock(true);
        EXPECT_EQ(audioValue(ext), held);
        EXPECT_EQ(writes.count, writesAfterFirst);
        EXPECT_EQ(destinationWrites.count, destinationWritesAfterFirst);
        EXPECT_TRUE(w->changes.empty());
    }
}

// A host edit after a point the main loop has not taken yet: the edit holds on both sides, with
// the very value the host set (a stepped parameter's too, which would read back as its step's),
// and the host is told of nothing, as its parameter did not move.
TEST_F(AudioWrapperTest, AHostEditAfterAPointKeepsTheHostsValue)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    configure(*w, 2, 2, 48000.0, false, false);
    CHostBuffers in(2, 256, false, false);
    CHostBuffers out(2, 256, false, false);
    for (uint32_t k : {kTrim, kBands}) {
        CAudioExtParam* p = w->extParamList->getParams()[int32_t(k)];
        w->getHostEvents().add(paramEvent(10, k, 0.0));
        w->process(in.data(), out.data(), 256);
        w->changes.clear();
        p->setNormValue(0.5);
        w->deliverHostValues();
        w->process(in.data(), out.data(), 256);
        EXPECT_EQ(p->getNormValue(), 0.5) << k;
        EXPECT_EQ(CAudioParam::readValue(p->getParam()->getValues(), p->getGroup(), p->getElementIndex(), 0),
                  audioValue(p))
            << k;
        for (const auto& change : w->changes)
            EXPECT_NE(change.first, k) << change.second;
    }
}

// The processing thread automates while the main thread edits the same parameters and runs its
// loop: no data race (thread-sanitizer build), and once both stop the editors' side and the
// audio copy agree on whichever write came last.
// Linear phase and the oversampling factor switched by an editor while blocks run on their own
// thread and the main loop makes the filter designs they ask for: the output stays finite, and
// once the switching stops, the latency is the one an instance set up that way reports.
TEST_F(AudioWrapperTest, LinearPhaseSwitchedWhileTheMainLoopMakesTheDesigns)
{
    CTestAudioWrapperPtr w = makeInstance();
    CTestAudioWrapperPtr reference = makeInstance();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(reference, nullptr);
    configure(*w, 2, 2, 48000.0, false, false);
    CAudioParam* oversampling = w->paramCollector->findParam(CString(kOversampling));
    CAudioParam* linearPhase = w->paramCollector->findParam(CString(kLinearPhase));
    std::atomic<bool> stop{false};
    std::atomic<int32_t> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        CHostBuffers in(2, 256, false, false);
        CHostBuffers out(2, 256, false, false);
        for (int64_t block = 0; !stop.load(); ++block) {
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < 256; ++i)
                    in.set(ch, i, signal(ch, block * 256 + i));
            w->process(in.data(), out.data(), 256);
            for (int32_t ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < 256; ++i)
                    if (!std::isfinite(out.get(ch, i)))
                        finite = false;
            blocks.fetch_add(1);
        }
    });
    for (int round = 0; round < 60; ++round) {
        linearPhase->setValue(0, nullptr, nullptr, double(round % 2));
        if (round % 5 == 0)
            oversampling->setValue(0, nullptr, nullptr, double(2 + round % 3));
        const int32_t from = blocks.load();
        while (blocks.load() < from + 2) {
            w->deliverHostValues();
            std::this_thread::yield();
        }
    }
    linearPhase->setValue(0, nullptr, nullptr, 1.0);
    oversampling->setValue(0, nullptr, nullptr, 3.0);
    for (int turn = 0; turn < 6; ++turn) {
        const int32_t from = blocks.load();
        while (blocks.load() < from + 2)
            std::this_thread::yield();
        w->deliverHostValues();
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(finite.load());

    // Set up the same way before processing: the designs are made at once on this thread.
    setSetting(*reference, kOversampling, 3.0);
    setSetting(*reference, kLinearPhase, 1.0);
    configure(*reference, 2, 2, 48000.0, false, false);
    CHostBuffers in(2, 256, false, false);
    CHostBuffers out(2, 256, false, false);
    for (int block = 0; block < 4; ++block) {
        reference->process(in.data(), out.data(), 256);
        reference->deliverHostValues();
    }
    EXPECT_GT(reference->env->latency.load(), 0u);
    EXPECT_EQ(w->env->latency.load(), reference->env->latency.load());
}

TEST_F(AudioWrapperTest, AutomationAndEditsOnTwoThreadsEndInAgreement)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    configure(*w, 2, 2, 48000.0, false, false);
    w->changes.reserve(100000);
    const uint32_t automated[] = {kTrim, kFXLo, kBands};
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        CHostBuffers in(2, 128, false, false);
        CHostBuffers out(2, 128, false, false);
        in.fill(0.1);
        for (int block = 0; block < 300; ++block) {
            for (uint32_t k = 0; k < 3; ++k)
                w->getHostEvents().add(paramEvent(uint32_t(block % 4) * 30, automated[k], double((block * 7 + int(k)) % 11) / 10.0));
            w->process(in.data(), out.data(), 128);
        }
        stop = true;
    });
    int edits = 0;
    while (!stop) {
        for (uint32_t k = 0; k < 3; ++k) {
            CAudioExtParam* p = w->extParamList->getParams()[int32_t(automated[k])];
            p->setNormValue(double(edits % 5) / 4.0);
        }
        w->deliverHostValues();
        ++edits;
        // At a host's pace, not flat out: on a busy machine unthrottled edits outrun the audio
        // thread, whose pending list then grows with every block it is late.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    audio.join();
    // An edit after the last points, before the main loop saw them: the edit holds.
    for (uint32_t k : automated)
        w->extParamList->getParams()[int32_t(k)]->setNormValue(0.5);
    w->deliverHostValues();
    CHostBuffers in(2, 64, false, false);
    CHostBuffers out(2, 64, false, false);
    w->process(in.data(), out.data(), 64);
    for (uint32_t k : automated) {
        CAudioExtParam* p = w->extParamList->getParams()[int32_t(k)];
        EXPECT_EQ(CAudioParam::readValue(p->getParam()->getValues(), p->getGroup(), p->getElementIndex(), 0),
                  audioValue(p))
            << k;
        EXPECT_EQ(p->getNormValue(), 0.5) << k;
    }
    EXPECT_GT(edits, 0);
}

} // namespace
} // namespace zel
