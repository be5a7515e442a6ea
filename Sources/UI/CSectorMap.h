#pragma once

#include "Core/CCheckedObject.h"

namespace zel {

class CView;

// The tile grid of one window, owned by its root view: caches rendered pixels sector by sector
// and answers hit tests. So far only the operations through which views report that they moved,
// went away or need repainting; they do nothing until the grid is built.
class CSectorMap : public CCheckedObject {
public:
    CSectorMap() noexcept = default;
    virtual ~CSectorMap() = default;
    CSectorMap(const CSectorMap&) = delete;
    CSectorMap& operator=(const CSectorMap&) = delete;

    // Rectangles are four f64 (x, y, width, height) in window pixels.
    void moveView(CView* view, const double* oldClip, const double* newClip);
    void removeView(CView* view, const double* clip);
    void invalidateViewSectors(const double* rect, CView* view);
};

} // namespace zel
