#pragma once

#include <cstdint>

#include "Audio/CAudioVizData.h"
#include "Core/CArray.h"

namespace zel {

// A scope picture: items that are squares of sizes[i] x sizes[i] float elements, stored one
// after the other in data, so item i starts at sizes[0]^2 + ... + sizes[i-1]^2.
class CAudioVizDataVScope : public CAudioVizData {
public:
    // Where one item lies in data.
    struct CView {
        int32_t start;
        int32_t side;
    };

    CAudioVizDataVScope() noexcept : CAudioVizData(typeScope) {}
    ~CAudioVizDataVScope() override;

    CError* write(COutputStream* stream) const override;
    // A record whose data is shorter than its items need, or with a negative size, is refused
    // as damaged rather than given views past its data.
    CError* read(CInputStream* stream) override;

    // Recomputes views from sizes; with allocate, data becomes that many zero elements.
    void rebuildViews(bool allocate);
    // Elements all items need together, or -1 when a size is negative or the sum reaches 2^31.
    int64_t neededElements() const noexcept;
    // The first element of item i.
    float* viewData(int32_t i) noexcept { return data.data() + views[i].start; }

    CArray<float> data;
    CArray<int32_t> sizes;
    CArray<CView> views;
};

} // namespace zel
