#pragma once

#include "Audio/CAudioVizData.h"

namespace zel {

// A level meter reading: linear amplitudes as the meter module measures them. Body 40 bytes.
class CAudioVizDataMeter : public CAudioVizData {
public:
    CAudioVizDataMeter() noexcept : CAudioVizData(typeMeter) {}
    ~CAudioVizDataMeter() override;

    CError* write(COutputStream* stream) const override;
    CError* read(CInputStream* stream) override;

    // Averaged level and peak level.
    double level = 0.0;
    double peak = 0.0;
};

} // namespace zel
