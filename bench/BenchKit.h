#pragma once

// Set-up shared by the benchmarks that run processes of the effect: the product's shared tree,
// one instance's environment, parameters and block pools, and the test signal.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace zel::bench {

// Prints and frees an error; true when there was none.
inline bool check(CError* e)
{
    if (e == nullptr)
        return true;
    printErrors(e);
    releaseError(e);
    return false;
}

// Noise with a decaying hit every 4096 frames (about 12 per second at 48 kHz), different per
// channel: a stand-in for drums that keeps the transient stage busy.
inline std::vector<double> drums(int32_t channel, int64_t frames)
{
    std::vector<double> v(static_cast<size_t>(frames));
    uint64_t x = 0x9E3779B97F4A7C15ull * uint64_t(channel + 1);
    for (int64_t t = 0; t < frames; ++t) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const double noise = double(x & 0xFFFF) / 32768.0 - 1.0;
        v[size_t(t)] = (0.05 + 0.5 * std::exp(-double(t % 4096) / 300.0)) * noise;
    }
    return v;
}

// The audio thread's take of the collector's pending updates, their delivery to the
// listeners and the disposal of the list, as at the start of a block.
inline void deliverParams(CAudioParamCollector& collector)
{
    CAudioParamChangeList* list = collector.takePendingUpdates();
    CAudioParamCollector::deliverUpdates(&list);
    CAudioParamCollector::destroyChangeList(list);
    delete list;
}

// What one instance gives its processes: the audio environment, the block pools and the
// parameter collector, as the context that process creation takes.
class CBenchInstance {
public:
    CBenchInstance()
    {
        collector.setEnv(&env);
        context[0] = &env;
        context[1] = &set;
        context[2] = &collector;
    }
    CBenchInstance(const CBenchInstance&) = delete;
    CBenchInstance& operator=(const CBenchInstance&) = delete;

    // A process of this instance from a definition; null (the error printed) when none is made.
    CAudioProcessBase* make(CObject* def, const char* name)
    {
        CAudioProcessBase* made = nullptr;
        check(CAudioProcessDefBase::createProcess(static_cast<CAudioProcessDefBase*>(def), &made, name, context, 0, 0,
                                                  set.getPool(0), false, false));
        return made;
    }

    // Sets a parameter's elements for every group and delivers it as the audio thread does at
    // the start of a block.
    CAudioParam* setParam(const char* name, const std::vector<double>& values)
    {
        CAudioParam* p = collector.findParam(name);
        CAudioParamUpdate r;
        r.group = CAudioParamUpdate::allGroups;
        r.firstElement = 0;
        r.elementCount = int32_t(values.size());
        r.truncate = true;
        r.elementSize = 1;
        r.values = values.data();
        p->applyUpdate(r, nullptr, CAudioParamUpdateContext{nullptr, nullptr, 1});
        deliver();
        return p;
    }
    CAudioParam* setParam(const char* name, double value) { return setParam(name, std::vector<double>{value}); }

    void deliver() { deliverParams(collector); }

    CAudioEnv env;
    CAudioParamCollector collector;
    CAudioBlockPoolSet set;
    void* context[4] = {};
};

} // namespace zel::bench
