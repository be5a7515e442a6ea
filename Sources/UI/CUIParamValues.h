#pragma once

namespace zel {

// The values of one element as controls, UI parameters and bridges pass them: an element
// carries at most four values; those past the element's own count are 0.0.
struct CUIParamValues {
    static constexpr int kMaxValues = 4;
    double v[kMaxValues] = {0.0, 0.0, 0.0, 0.0};

    double& operator[](int i) noexcept { return v[i]; }
    double operator[](int i) const noexcept { return v[i]; }
};

} // namespace zel
