#pragma once

#include <cstdint>

#include "Audio/CAudioVizData.h"
#include "Core/CArray.h"

namespace zel {

// A spectrum: its values (eight inside the record) and five scalars whose meaning belongs to
// the producer.
class CAudioVizDataSpectrum : public CAudioVizData {
public:
    CAudioVizDataSpectrum() noexcept : CAudioVizData(typeSpectrum) {}
    ~CAudioVizDataSpectrum() override;

    CError* write(COutputStream* stream) const override;
    CError* read(CInputStream* stream) override;

    CArray<double> values;
    double param1 = 0.0;
    uint32_t param2 = 0;
    uint32_t param3 = 0;
    double param4 = 0.0;
    uint32_t param5 = 0;
};

} // namespace zel
