#pragma once

// One plug-in instance driven as a host drives it, shared by the tests of the plug-in core: host
// events and buffers, the test signal, the host's set-up of a block format, settings set by their
// names, the band split of the first element, and blocks counted for system calls, on the calling
// thread or on a host's audio thread.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/Processes/CModOutput.h"
#include "support/CEmptiedMemoryPools.h"
#include "support/CHostAudioThread.h"
#include "support/CProcessTestKit.h"
#include "support/CSystemCallCounter.h"
#include "support/CTestAudioWrapper.h"

namespace zel::test {

// Host parameter indexes, in the order of the product's list.
constexpr uint32_t kBypass = 0;
constexpr uint32_t kFXLo = 2;
constexpr uint32_t kBands = 6;
constexpr uint32_t kTrim = 7;
constexpr uint32_t kMode = 8;
constexpr uint32_t kResidue = 9;

// The product's band count's host value for a count of 3 to 30.
inline double bandNormOf(double bands)
{
    return (bands - 3.0) / 27.0;
}

inline CAudioHostEvent paramEvent(uint32_t offset, uint32_t index, double value)
{
    CAudioHostEvent e;
    e.offset = offset;
    e.type = CAudioHostEvent::kTypeParam;
    e.index = index;
    e.value = value;
    return e;
}

// Noise with a click every 2048 frames, different per channel.
inline double signal(int32_t ch, int64_t t)
{
    uint64_t x = uint64_t(t) * 6364136223846793005ull + uint64_t(ch + 1) * 1442695040888963407ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    const double noise = double(x & 0xFFFF) / 32768.0 - 1.0;
    return 0.05 * noise + 0.4 * std::exp(-double(t % 2048) / 200.0) * noise;
}

// Fails at the first of the blocks' counts that holds a system call, naming the block (counted from
// the one that carried the change) and what it made.
inline void expectNoSystemCallIn(const std::vector<CSystemCallCounts>& counts, const char* after)
{
    for (size_t k = 0; k < counts.size(); ++k) {
        const CSystemCallCounts& n = counts[k];
        if (n.total() == 0)
            continue;
        ADD_FAILURE() << "block " << k << " " << after << ": " << n.allocations << " allocations, " << n.frees
                      << " frees, " << n.mutexLocks << " mutex locks, " << n.systemCalls << " mapping calls, "
                      << n.waits << " waits";
        return;
    }
}

// Host buffers of one format: per channel (planar) or one interleaved buffer, f32 or f64.
class CHostBuffers {
public:
    CHostBuffers(int32_t channels, int32_t frames, bool is64, bool interleaved)
        : channels(channels), frames(frames), is64(is64), interleaved(interleaved),
          storage(size_t(channels) * size_t(frames) * (is64 ? 8 : 4)), pointers(size_t(channels), nullptr)
    {
        if (interleaved)
            pointers[0] = storage.data();
        else
            for (int32_t ch = 0; ch < channels; ++ch)
                pointers[size_t(ch)] = storage.data() + size_t(ch) * size_t(frames) * (is64 ? 8 : 4);
    }

    size_t index(int32_t ch, int32_t i) const
    {
        return interleaved ? size_t(i) * size_t(channels) + size_t(ch) : size_t(ch) * size_t(frames) + size_t(i);
    }
    double get(int32_t ch, int32_t i) const
    {
        return is64 ? reinterpret_cast<const double*>(storage.data())[index(ch, i)]
                    : double(reinterpret_cast<const float*>(storage.data())[index(ch, i)]);
    }
    void set(int32_t ch, int32_t i, double v)
    {
        if (is64)
            reinterpret_cast<double*>(storage.data())[index(ch, i)] = v;
        else
            reinterpret_cast<float*>(storage.data())[index(ch, i)] = float(v);
    }
    void fill(double v)
    {
        for (int32_t ch = 0; ch < channels; ++ch)
            for (int32_t i = 0; i < frames; ++i)
                set(ch, i, v);
    }
    void* const* data() { return pointers.data(); }

    int32_t channels;
    int32_t frames;
    bool is64;
    bool interleaved;
    std::vector<uint8_t> storage;
    std::vector<void*> pointers;
};

// One block of the test signal from `time` on through the instance, `frames` of the buffers
// long, its process() call counted for system calls on the calling thread; time moves on by it.
inline CSystemCallCounts processSignalBlock(CAudioWrapper& w, CHostBuffers& in, CHostBuffers& out, int32_t frames,
                                            int64_t& time)
{
    for (int32_t ch = 0; ch < in.channels; ++ch)
        for (int32_t i = 0; i < frames; ++i)
            in.set(ch, i, signal(ch, time + i));
    time += frames;
    CSystemCallScope scope;
    w.process(in.data(), out.data(), frames);
    return scope.take();
}

// What the VST3 face does before processing: counts and formats under the environment lock,
// the rate, then processing started (which applies the new channel layout).
inline void configure(CAudioWrapper& w, int32_t inputs, int32_t outputs, double rate, bool is64, bool interleaved)
{
    w.stopProcessing();
    w.setSampleRate(rate);
    w.env->lock.lock();
    w.inputChannelCount = inputs;
    w.outputChannelCount = outputs;
    w.sidechainChannelCount = 0;
    w.env->lock.unlock();
    w.channelConfigChanged = true;
    w.isMainInput64 = is64;
    w.isMainInputInterleaved = interleaved;
    w.isOutput64 = is64;
    w.isOutputInterleaved = interleaved;
    w.outputProcess->isDoubleOutput = is64;
    w.outputProcess->isInterleaved = interleaved;
    w.outputProcess->hostChannelCount = outputs;
    w.startProcessing();
}

// A setting of the instance's tree set by its name on the main thread, as the editor sets it.
inline void setSetting(CAudioWrapper& w, const char* name, double value)
{
    w.paramCollector->findParam(CString(name))->setValue(0, nullptr, nullptr, value);
}
constexpr const char* kOversampling = "plugin.modMain.oversampling";          // 1X .. 8X: 1 .. 4
constexpr const char* kLinearPhase = "plugin.modMain.lp-oversampling-enable"; // 0 or 1

// An instance set up for a transition test before the host starts it: its host reports
// recorded without growing, linear phase and the factor set as the editor sets them.
inline void setUpForTransitions(CTestAudioWrapper& w, double oversampling, double linearPhase)
{
    w.changes.reserve(100000);
    setSetting(w, kLinearPhase, linearPhase);
    setSetting(w, kOversampling, oversampling);
}

inline double audioValue(const CAudioExtParam* p)
{
    return CAudioParam::readValue(p->getParam()->getAudioValues(), p->getGroup(), p->getElementIndex(), 0);
}

// The band split of the instance's first transient-processor element, or null.
inline CAudioProcessMB* bandSplitOf(const CAudioWrapper& w)
{
    auto* stack = dynamic_cast<CAudioProcessStack*>(childProcess(w.modMain, "modDravenholt"));
    if (stack == nullptr || stack->runList.getCount() == 0)
        return nullptr;
    return dynamic_cast<CAudioProcessMB*>(childProcess(stack->runList[0], "modProcBands"));
}

// Blocks of the test signal through an instance, two channels of `frames`, each counted for system
// calls over its process() call, an event cutting every block at `cutAt` when that is nonzero;
// notes whether the oversampled section crossed over. The host's values are delivered after each.
// Given a host audio thread, the blocks run there.
class CCountedBlocks {
public:
    CCountedBlocks(CAudioWrapper& instance, int32_t frameCount, uint32_t cutFrame, CHostAudioThread* thread = nullptr)
        : w(instance), frames(frameCount), cutAt(cutFrame), in(2, frameCount, false, false),
          out(2, frameCount, false, false), main(dynamic_cast<CAudioProcess*>(instance.modMain)), audio(thread)
    {
    }
    CSystemCallCounts run()
    {
        CSystemCallCounts counts;
        const std::function<void()> block = [&] { counts = process(); };
        if (audio != nullptr)
            audio->run(block);
        else
            block();
        w.deliverHostValues();
        return counts;
    }

    // One block on the calling thread, the main loop left alone: the audio thread's part of run().
    CSystemCallCounts process()
    {
        if (cutAt != 0) {
            CAudioHostEvent cut;
            cut.offset = cutAt;
            w.getHostEvents().add(cut);
        }
        const CSystemCallCounts counts = processSignalBlock(w, in, out, frames, time);
        crossedOver = crossedOver || main->isSectionTransitionRunning();
        return counts;
    }

    CAudioWrapper& w;
    const int32_t frames;
    const uint32_t cutAt;
    CHostBuffers in, out;
    int64_t time = 0;
    CAudioProcess* const main;
    CHostAudioThread* const audio;
    bool crossedOver = false;
};

} // namespace zel::test
