#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace zel {

class CSector;
class CView;

// The window object ("ui:window-renderer"), child of a window's root view: binds the view tree to
// a platform window. So far the two halves of rendering one sector of the root view's sector map,
// and the events the root view sends it, which do nothing yet.
class CWindowRenderer : public CObject {
public:
    CWindowRenderer() = default;

    // ---- virtual operations, in schema order
    virtual CError* onContentReady();
    virtual CError* onUpdateWindowBounds();

    static void declareAttributes(CClassDescriptor* descriptor);

    // Main thread, once per dirty sector per paint: chooses the part of the sector to draw, the
    // views to draw there in z order with the rectangle each may draw and the rectangle it covers
    // opaquely, prepares each view once per paint and resolves the colour tables the drawing
    // will read (for a cross-fade, both colour states).
    void buildSectorDrawList(CSector* sector);
    // Any render thread, each sector on one thread: draws the sector's draw list into its bitmap,
    // restoring the leading static views from the sector's cache when it is valid and skipping
    // the parts of static views that later opaque views cover. Writes only the sector and its
    // bitmaps; reads the views.
    void renderSector(CSector* sector) const;

    // The root view whose sector map is drawn.
    CView* rootView = nullptr;
    // The number of the current paint: a view is prepared once per paint. The paint raises it
    // before it builds the draw lists.
    int32_t paintCount = 1;
    // Clock time (seconds) before which "focus-lost" leaves the key focus where it is: set when an
    // editor opens its on-screen keyboard, cleared before a field gives up the focus itself.
    double focusKeepDeadline = 0.0;
};

} // namespace zel
