#pragma once

#include <cstdint>

#include "Audio/CAudioParamCollector.h"
#include "Core/CUpdateListener.h"

namespace zel::test {

// Counts the collector's announcements of one parameter: its writes as the listeners on the
// editors' side hear them.
class CParamWrites : public CUpdateListener {
public:
    CParamWrites(CAudioParamCollector* collector, CAudioParam* param)
    {
        setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(param)));
    }
    ~CParamWrites() override { setNotifier(nullptr, 0); }
    void onUpdate(const void*) override { ++count; }
    int32_t count = 0;
};

} // namespace zel::test
