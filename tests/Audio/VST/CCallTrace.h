#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace zel::test {

// The calls a host makes into a test effect, in order, for a test that checks a host's call
// sequence: recorded when the variable ZEL_TEST_CALL_TRACE names a file, and written there, one
// call a line, when the effect terminates. A process call is recorded with its process mode and
// whether it came on the thread that initialised the effect; a run of equal lines is written
// once with its count. Recording takes no lock and allocates nothing, so it may run on the
// audio thread.
class CCallTrace {
public:
    // On the thread that initialises the effect.
    void start()
    {
        const char* file = std::getenv("ZEL_TEST_CALL_TRACE");
        path = file != nullptr ? file : "";
        mainThread = std::this_thread::get_id();
        count.store(0);
    }

    void add(const char* call, int value = kNoValue)
    {
        if (path.empty())
            return;
        const size_t at = count.fetch_add(1);
        if (at < kCapacity)
            entries[at] = {call, value, kNoValue, false};
    }

    void addSetup(const Steinberg::Vst::ProcessSetup& setup)
    {
        if (path.empty())
            return;
        const size_t at = count.fetch_add(1);
        if (at < kCapacity)
            entries[at] = {"setupProcessing", setup.processMode, setup.maxSamplesPerBlock, false};
    }

    void addProcess(int32_t processMode)
    {
        if (path.empty())
            return;
        const size_t at = count.fetch_add(1);
        if (at < kCapacity)
            entries[at] = {"process", processMode, kNoValue, std::this_thread::get_id() != mainThread};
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
    };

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
        if (std::string(e.call) == "process")
            text += e.otherThread ? " on another thread" : " on the main thread";
        return text;
    }

    std::string path;
    std::thread::id mainThread;
    std::atomic<size_t> count{0};
    CEntry entries[kCapacity] = {};
};

} // namespace zel::test
