#pragma once

#include <cstdint>

#include "Audio/CAudioProcessDefBaseInit.h"
#include "Audio/CChannelCombiner.h"

namespace zel {

class CAudioBlockPool;
class CAudioParamCollector;
class CAudioProcessBase;

// The shared, read-only description of one audio process: the attributes every process
// definition tag has, and the making of a live process for one plug-in instance.
class CAudioProcessDefBase : public CAudioProcessDefBaseInit {
public:
    // Reads the common attributes. A negative "stack-index-shift" is an error.
    CError* init() override;

    // Allocates and constructs the process object; createProcess does the rest.
    virtual CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex,
                                          uint32_t elementBase, CAudioBlockPool* blockPool, bool asElement,
                                          bool asBand) = 0;

    // Makes the process of def into *out (an older process there is deleted after the new one
    // is registered and before its init). The instance context holds the audio environment,
    // the block-pool set, the parameter collector and the visualisation collector.
    // sharesRegistrations: a process of the same definition and name lives beside the new one and
    // holds the renames and parameter filters for both (which the new one takes over when the old
    // one goes): none are made, so that making it needs no parameter lock.
    static CError* createProcess(CAudioProcessDefBase* def, CAudioProcessBase** out, const CString& fullName,
                                 void** context, uint32_t groupIndex, uint32_t elementBase,
                                 CAudioBlockPool* blockPool, bool asElement, bool asBand,
                                 bool sharesRegistrations = false);

    // The definition's global parameters, created in the collector under fullName unless a
    // rename covers them, and its application-data bindings.
    static void registerDefParams(const CAudioProcessDefBase* def, const CString& fullName,
                                  CAudioParamCollector* collector);

    uint8_t isStacked = 0;
    uint8_t isSmoothUpdate = 0;
    CString multibandFreqParam;
    CString multibandCountParam;
    // The count the split's settings (its frequencies and what is made with them) were made for,
    // where another thread makes them from the count: optional.
    CString multibandSettingsCountParam;
    CString stackParam;
    int32_t stackIndexShift = 0;
    uint8_t isMultiband = 0;
    uint8_t isChannelStack = 0;
    uint8_t isTerminalWhole = 0;
    uint8_t isPrototype = 0;
    uint8_t isOutOfOrder = 0;
    int32_t bypassStateId = 0;
    uint8_t isCompInput = 0;
    int32_t inputComboMode = 0; // 1 "avg", 2 "max", 0 otherwise
    // Its processes keep their changes waiting while a band split's old layout holds its
    // settings (CAudioEnv::bandLayoutsHeld).
    uint8_t waitsForBandLayout = 0;
    // Its processes set only the level of what the band layouts and sections put out: they shape
    // no split and no detector. While an old layout or a retiring section holds its settings,
    // they keep waiting only with a setting written with the change held (the rest of a program
    // or a state, heard with its layout: CAudioEnv::changeRun); one written later, or a value of
    // the host's own (CAudioParamUpdateContext::hostsOwn), is heard at once, in the old and the
    // new alike, so that neither half of the crossover plays at another level than the other and
    // their sum is never louder than both settings.
    uint8_t isLevelOnly = 0;

    // The combination mode of inputComboMode.
    EChannelComboMode comboMode() const noexcept;
};

} // namespace zel
