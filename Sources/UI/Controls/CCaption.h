#pragma once

#include <cstdint>

#include "UI/CCaptionText.h"
#include "UI/CTextOwner.h"
#include "UI/CView.h"

namespace zel {

// The light one-line label of the editor (tag "ui:caption"): one caption text line in one font,
// aligned in its area, in a text colour and optionally with a shadow (an outline and a soft
// diagonal drop). A "compact" width or height sizes the caption to its text. Sends
// "title-changed" after each change of its title.
//
// Attributes, layout and prepareDraw run on the main thread; draw on the render threads, reading
// only the prepared glyphs.
class CCaption : public CView, public CTextOwner {
public:
    CCaption() = default;
    ~CCaption() override = default;

    CError* init() override;
    CError* initChilds() override;
    CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    void draw(CSector* sector) override;
    bool prepareDraw() override;

    // ---- virtual operations of the caption, in schema order
    virtual CError* attrFontName(CAttrValue* value);
    virtual CError* attrTextAlignment(CAttrValue* value);
    virtual CError* attrTextAlignmentV(CAttrValue* value);
    virtual CError* attrTextColor(CAttrValue* value);
    virtual CError* attrTitle(CAttrValue* value);
    CError* updateCompactSize() override;

    static void declareAttributes(CClassDescriptor* descriptor);

    // The text's size in pixels at the current window scale; precise: the last advance rounded
    // to 1/1000 pixel instead of a whole one.
    void measureText(double& width, double& height, bool precise);

    // ---- CTextOwner (the view's own overloads stay reachable)
    using CView::getColorByIndex;
    using CView::queueImageDraw;
    double getTextScale() const override;
    void queueTextLayout() override;
    void invalidateTextRect(double x, double y, double width, double height) override;
    const CColor* getColorByIndex(int32_t index) override;
    bool isDefaultColor(const CColor* color) const override;
    CDynamicPalette* getPalette() override;
    void queueImageDraw(CLayerPaintSource& out, CImageLayer* layer, const CColor* color, double opacity) override;

    const CCaptionText& getLine() const noexcept { return line; }
    double getMeasuredWidth() const noexcept { return measuredWidth; }
    double getMeasuredHeight() const noexcept { return measuredHeight; }
    double getRecordedScale() const noexcept { return windowScale; }

private:
    // Puts a name into an entry of the colour table, growing it; marks the table only when the
    // name changes.
    void storeColorName(int32_t index, const CString& name);

    CCaptionText line;
    double measuredWidth = 0.0;
    double measuredHeight = 0.0;
    // The scale of the last layout; 0 before the first, when nothing can be measured yet.
    double windowScale = 0.0;
};

} // namespace zel
