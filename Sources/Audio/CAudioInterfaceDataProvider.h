#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace zel {

class CAudioParam;

// What the audio side of the interface asks the plug-in core: channel information, the sample
// rate, host edit gestures and the import of the host's channel labels.
class CAudioInterfaceDataProvider : public CCheckedObject {
public:
    virtual ~CAudioInterfaceDataProvider();
    virtual int32_t getIntChannelCount() = 0;
    virtual int32_t getGroupCount() = 0;
    virtual int32_t getInputChannelCount() = 0;
    virtual int32_t getOutputChannelCount() = 0;
    virtual int32_t getSidechainChannelCount() = 0;
    // Hz.
    virtual double getSampleRate() = 0;
    virtual void beginParamEdit(CAudioParam* param, int32_t group, int32_t element) = 0;
    virtual void endParamEdit(CAudioParam* param, int32_t group, int32_t element) = 0;
    virtual void importChannelLabels() = 0;
};

} // namespace zel
