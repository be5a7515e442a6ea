#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace zel::test {

// The calls a host makes into a test effect, in order, for a test that checks a host's call
// sequence: recorded when the variable ZEL_TEST_CALL_TRACE names a file, and written there, one
// call a line, when the effect terminates. A process call is recorded with its process mode and
// whether it came on the thread that initialised the effect; a run of equal lines is written
// once with its count. Recording takes no lock and allocates nothing, so it may run on the
// audio thread. With ZEL_TEST_CALL_TRACE_DETAIL set as well, the controller's calls are recorded
// too, each with the thread it came on, and a process call with its frames and the parameter
// points it carries: what a host makes of its own threads while it renders, in full.
class CCallTrace {
public:
    // On the thread that initialises the effect.
    void start()
    {
        const char* file = std::getenv("ZEL_TEST_CALL_TRACE");
        path = file != nullptr ? file : "";
        detail = std::getenv("ZEL_TEST_CALL_TRACE_DETAIL") != nullptr;
        mainThread = std::this_thread::get_id();
        count.store(0);
    }

    // A controller call, recorded in the detailed trace only.
    void addDetail(const char* call, int value = kNoValue)
    {
        if (path.empty() || !detail)
            return;
        const size_t at = count.fetch_add(1);
        if (at < kCapacity)
            entries[at] = {call, value, kNoValue, std::this_thread::get_id() != mainThread, kNoValue, true};
    }

    void add(const char* call, int value = kNoValue)
    {
        if (path.empty())
            return;
        const size_t at = count.fetch_add(1);
        if (at < kCapacity)
            entries[at] = {call, value, kNoValue, std::this_thread::get_id() != mainThread, kNoValue, detail};
    }

    void addSetup(const Steinberg::Vst::ProcessSetup& setup)
    {
        if (path.empty())
            return;
        const size_t at = count.fetch_add(1);
        if (at < kCapacity)
            entries[at] = {"setupProcessing", setup.processMode, setup.maxSamplesPerBlock, false, kNoValue, false};
    }

    void addProcess(const Steinberg::Vst::ProcessData& data)
    {
        if (path.empty())
            return;
        const size_t at = count.fetch_add(1);
        int points = kNoValue;
        CEntry e{"process", data.processMode, detail ? data.numSamples : kNoValue,
                 std::this_thread::get_id() != mainThread, kNoValue, true};
        if (detail) {
            points = 0;
            if (Steinberg::Vst::IParameterChanges* changes = data.inputParameterChanges)
                for (Steinberg::int32 i = 0; i < changes->getParameterCount(); ++i)
                    if (Steinberg::Vst::IParamValueQueue* queue = changes->getParameterData(i))
                        for (Steinberg::int32 p = 0; p < queue->getPointCount(); ++p, ++points) {
                            Steinberg::int32 offset = 0;
                            Steinberg::Vst::ParamValue value = 0;
                            if (points < kOffsets && queue->getPoint(p, offset, value) == Steinberg::kResultOk)
                                e.offsets[points] = offset;
                        }
        }
        e.points = points;
        if (at < kCapacity)
            entries[at] = e;
    }

    // On the main thread, once the host is done with the effect.
    void write() const
    {
        if (path.empty())
            return;
        FILE* out = std::fopen(path.c_str(), "w");
        if (out == nullptr)
            return;
        const size_t n = std::min(count.load(), kCapacity);
        for (size_t i = 0; i < n;) {
            size_t run = 1;
            while (i + run < n && line(entries[i + run]) == line(entries[i]))
                ++run;
            std::fprintf(out, "%s%s\n", line(entries[i]).c_str(), run > 1 ? (" x" + std::to_string(run)).c_str() : "");
            i += run;
        }
        if (count.load() > kCapacity)
            std::fprintf(out, "(%zu more calls)\n", count.load() - kCapacity);
        std::fclose(out);
    }

private:
    static constexpr int kNoValue = -1;
    static constexpr size_t kCapacity = 16384;

    struct CEntry {
        const char* call;
        int value;
        int frames;
        bool otherThread;
        int points;
        bool threadKnown;
        int offsets[4] = {};
    };
    static constexpr int kOffsets = 4;

    static std::string line(const CEntry& e)
    {
        std::string text = e.call;
        if (std::string(e.call) == "process" || std::string(e.call) == "setupProcessing")
            text += e.value == Steinberg::Vst::kRealtime  ? " realtime"
                    : e.value == Steinberg::Vst::kOffline ? " offline"
                                                          : " prefetch";
        else if (e.value != kNoValue)
            text += " " + std::to_string(e.value);
        if (e.frames != kNoValue)
            text += " " + std::to_string(e.frames);
        if (e.points > 0) {
            text += " with " + std::to_string(e.points) + " points at";
            for (int i = 0; i < std::min(e.points, kOffsets); ++i)
                text += " " + std::to_string(e.offsets[i]);
        }
        if (e.threadKnown)
            text += e.otherThread ? " on another thread" : " on the main thread";
        return text;
    }

    std::string path;
    bool detail = false;
    std::thread::id mainThread;
    std::atomic<size_t> count{0};
    CEntry entries[kCapacity] = {};
};

} // namespace zel::test
