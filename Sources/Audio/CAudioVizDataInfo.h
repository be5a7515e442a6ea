#pragma once

#include <cstdint>

#include "Audio/CAudioVizData.h"
#include "Core/CString.h"

namespace zel {

// A text with a number.
class CAudioVizDataInfo : public CAudioVizData {
public:
    CAudioVizDataInfo() noexcept : CAudioVizData(typeInfo) {}
    ~CAudioVizDataInfo() override;

    CError* write(COutputStream* stream) const override;
    CError* read(CInputStream* stream) override;

    CString text;
    uint32_t value = 0;
};

} // namespace zel
