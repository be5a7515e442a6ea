#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace zel {

class CColor;
class CDynamicPalette;
class CImageLayer;
struct CLayerPaintSource;

// What texts need of the view they belong to: the window scale, a new layout of the view, and
// for drawing its colour table, palette and image preparation. The text view and the caption
// view implement it; texts never reach further into the view.
class CTextOwner : public CCheckedObject {
public:
    virtual ~CTextOwner() = default;

    // Device pixels per layout unit of the view's window.
    virtual double getTextScale() const = 0;
    // The view's area is to be solved again at the next render tick.
    virtual void queueTextLayout() = 0;
    // Repaints a rectangle in text coordinates (origin at the inner rectangle's top left).
    virtual void invalidateTextRect(double x, double y, double width, double height) = 0;
    // The colour table's entry for the view's current colour state; null when the view has none.
    virtual const CColor* getColorByIndex(int32_t index) = 0;
    // Whether a colour is the table's default colour, which highlights treat as no colour.
    virtual bool isDefaultColor(const CColor* color) const = 0;
    // Null when the view's window has no palette.
    virtual CDynamicPalette* getPalette() = 0;
    // Prepares a layer at the window scale, tinted with the colour (none: the owner's choice), for
    // CLinearBitmap::drawLayer; the preparation may finish off the main thread before drawing.
    virtual void queueImageDraw(CLayerPaintSource& out, CImageLayer* layer, const CColor* color,
                                double opacity) = 0;
};

} // namespace zel
