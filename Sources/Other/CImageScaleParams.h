#pragma once

#include <cstdint>

namespace zel {

// How CImageScaler samples. A step below 0 is taken as -step with the offset as the source
// position of the first output pixel's centre; 0 means source size / destination size; a
// positive step is used as given. For 0 and positive steps the first centre falls at
// offset - 0.5 + step / 2. Strides of 0 or less mean channels x width.
struct CImageScaleParams {
    int32_t srcStride = 0;
    int32_t dstStride = 0;
    double stepX = 0.0;
    double stepY = 0.0;
    double offsetX = 0.0;
    double offsetY = 0.0;
    double radius = 3.0; // the Lanczos parameter a; at least 2
};

} // namespace zel
