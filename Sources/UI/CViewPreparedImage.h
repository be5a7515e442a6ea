#pragma once

#include <cstdint>

#include "Core/CArray.h"

namespace zel {

struct CImageDrawJob;

// An image a control draws, prepared by CView::prepareImage on the main thread and drawn by
// CView::drawImage on the render threads: its size in view pixels and one prepared record per
// layer (the window shared data owns the records).
struct CViewPreparedImage {
    int32_t width = 0;
    int32_t height = 0;
    CArray<CImageDrawJob*> layers;
    // 0: nothing to draw.
    int32_t layerCount = 0;
};

} // namespace zel
