#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CString.h"

namespace zel {

class CAudioParamStorage;
class CModProcessSwitchDef;

// Stands for one of several alternative processes and swaps them when its "index" parameter
// changes; in all-pass bank mode it chains copies of one alternative, one per element above
// its own, as many as "count" asks. The chain runs between the switch's inputs and its output
// links; while there is none, port 0 passes straight through.
class CModProcessSwitch : public CAudioProcessBase {
public:
    CModProcessSwitch() noexcept;
    ~CModProcessSwitch() override;

    void reset() override;
    void update() override;
    void process() override;
    void unlinkAll() override;
    void registerParams() override;

    // Main thread, on a switch linked into no graph yet: builds the alternative the main
    // thread's values of its parameters ask for, which its first update keeps when the audio
    // thread's ask for the same.
    void premake();

    const CAudioParamStorage* indexParam = nullptr;
    uint32_t indexChanged = 0;
    const CAudioParamStorage* countParam = nullptr;
    uint32_t countChanged = 0;
    int32_t lastIndex = -99999;
    int32_t lastCount = -1;
    CString childName;
    CArray<CAudioProcessBase*> children; // owned, signal order
    CArray<uint32_t> forwardedPorts;     // input ports above 0 forwarded to the first child
    int32_t chainsBuiltByUpdates = 0;    // premake's is not counted

private:
    const CModProcessSwitchDef* switchDef() const noexcept;
    void updateForwards();
    void tearDown();
    void buildChain(int32_t index, int32_t count);
    void readChoice(const CAudioParamStorage* indexValues, const CAudioParamStorage* countValues, int32_t& index,
                    int32_t& count) const noexcept;
};

} // namespace zel
