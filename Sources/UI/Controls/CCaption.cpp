/*
 * Shows one line of text by feeding a text line object its font, title, colours, alignment, scale
 * and rectangle, and copying the layers it records into the sector. A new font or title is
 * measured by updateCompactSize before the view is invalidated; handleViewAreaUpdate passes on the
 * laid-out rectangle and notices scale changes. For drawing, prepareDraw lets the line do its work
 * and draw only reads the records it holds. Colours are kept as names in the view's colour table,
 * slot 0 for the text and slot 1 for the shadow, and the line refers to them by index. The last
 * group of methods is what the line calls back on its owner.
 */
#include "UI/Controls/CCaption.h"

#include <cmath>

#include "UI/CDynamicPalette.h"
#include "UI/CImageDrawJob.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSector.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaNetwork.h"
#include "UI/CViewColorTable.h"
#include "UI/Resources/CFontObject.h"
#include "UI/ViewHelpers.h"

namespace zel {

void CCaption::declareAttributes(CClassDescriptor* d)
{
    CView::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CCaption, "font-name", attrFontName),
        ZEL_ATTR(CCaption, "text-alignment", attrTextAlignment),
        ZEL_ATTR(CCaption, "text-alignment-v", attrTextAlignmentV),
        ZEL_ATTR(CCaption, "text-color", attrTextColor),
        ZEL_ATTR(CCaption, "title", attrTitle),
    };
    d->declare(schema);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

CError* CCaption::init()
{
    // As constructed: no colours yet, left and top.
    line.textColorIndex = -1;
    line.shadowColorIndex = -1;
    // The alignment fields are unsigned, so -1 is held as 4294967295. The attribute handlers cast
    // the same way, which keeps their comparison for a change exact.
    line.alignmentH = uint32_t(-1);
    line.alignmentV = uint32_t(-1);
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    line.owner = this;
    line.rightSideGap = getAttrDouble("right-side-gap");
    return nullptr;
}

CError* CCaption::initChilds()
{
    if (CError* e = CView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // A fixed size is copied to the matching compact attribute here, so a "width" of "120" also
    // becomes "compact-width". For "compact" the value comes from updateCompactSize instead, which
    // writes the measured size.
    for (const char* axis : {"width", "height"}) {
        const CString& size = getAttrString(axis);
        if (size == "compact")
            continue;
        const char* compact = axis[0] == 'w' ? "compact-width" : "compact-height";
        if (CError* e = setAttr(compact, size, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    storeColorName(0, getAttrString("text-color"));
    line.textColorIndex = 0;
    const CString& shadow = getAttrString("shadow-color");
    // Without a shadow colour the index stays at -1 from init, so slot 1 is used only when a name
    // has been stored for it.
    if (!shadow.isEmpty()) {
        storeColorName(1, shadow);
        line.shadowColorIndex = 1;
    }
    return nullptr;
}

// Puts a colour name into a slot of the view's own table, adding slots until the index exists: an
// empty table asked for index 1 grows to two entries. A shared table is left untouched. The dirty
// mark is set only when a slot is added or a name really differs.
void CCaption::storeColorName(int32_t index, const CString& name)
{
    if (colorTable == nullptr || isColorTableShared)
        return;
    CPtrArray<CString>& names = colorTable->colorNames;
    while (names.getCount() <= index) {
        names.addNew();
        colorTable->isDirty = 1;
    }
    if (!(*names[index] == name)) {
        *names[index] = name;
        colorTable->isDirty = 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Attributes

CError* CCaption::attrFontName(CAttrValue* value)
{
    const CString path = value != nullptr ? value->asText() : CString::emptyString;
    if (path.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CCaption_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    // The cast gives null both for a path that finds nothing and for an object of another type, so
    // both end in the same error and the previous font stays in use.
    auto* font = dynamic_cast<CFontObject*>(findObject(path));
    if (font == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CCaption_attrFontName_NoFont Font '%1' not found.", path);
    if (font == line.fontObject)
        return nullptr;
    line.fontObject = font;
    if (CError* e = updateCompactSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    invalidate();
    return nullptr;
}

CError* CCaption::attrTextAlignment(CAttrValue* value)
{
    const uint32_t a = uint32_t(alignmentOf(value != nullptr ? value->asText() : CString::emptyString, "right"));
    if (a != line.alignmentH) {
        line.alignmentH = a;
        invalidate();
    }
    return nullptr;
}

CError* CCaption::attrTextAlignmentV(CAttrValue* value)
{
    const uint32_t a = uint32_t(alignmentOf(value != nullptr ? value->asText() : CString::emptyString, "bottom"));
    if (a != line.alignmentV) {
        line.alignmentV = a;
        invalidate();
    }
    return nullptr;
}

CError* CCaption::attrTextColor(CAttrValue* value)
{
    // The line holds the slot index and not the colour, so replacing the name is enough. Colour
    // does not affect the size, hence no new measurement.
    storeColorName(0, value != nullptr ? value->asText() : CString::emptyString);
    invalidate();
    return nullptr;
}

CError* CCaption::attrTitle(CAttrValue* value)
{
    const CString text = value != nullptr ? value->asText() : CString::emptyString;
    // An unchanged title ends here: nothing is measured or redrawn and no "title-changed" is sent.
    // A null value counts as an empty title.
    if (text == line.text)
        return nullptr;
    line.text = text;
    if (CError* e = updateCompactSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    invalidate();
    // Sent last, so listeners find the new text and the updated compact size.
    if (CError* e = sendEvent("title-changed", false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Size and layout

void CCaption::measureText(double& width, double& height, bool precise)
{
    line.scale = windowScale;
    line.measure(width, height, precise);
}

// Measures the text in pixels and writes the result back in unscaled units, only for the axes set
// to "compact". The line gets the measured size in either case.
CError* CCaption::updateCompactSize()
{
    measureText(measuredWidth, measuredHeight, false);
    line.textWidth = measuredWidth;
    line.textHeight = measuredHeight;
    const double scale = rootCView != nullptr ? rootCView->getScale() : getScale();
    if (getAttrString("width") == "compact") {
        if (CError* e = setAttrDouble("compact-width", measuredWidth / scale, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (getAttrString("height") == "compact") {
        // The height is rounded up to whole pixels before the division: 20.3 pixels at scale 1.5
        // become 21 / 1.5 = 14 units. The width is divided as measured.
        if (CError* e = setAttrDouble("compact-height", std::ceil(measuredHeight) / scale, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CCaption::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CView::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The rectangle arrives as x, y, width and height, in that order.
    line.x = total[0];
    line.y = total[1];
    line.availableWidth = total[2];
    line.availableHeight = total[3];
    line.rightInset = area != nullptr ? area->value(CViewArea::InnerBorderRight) : 0.0;
    const double scale = rootCView != nullptr ? rootCView->getScale() : getScale();
    // Only a changed scale queues another round; without this test each layout update would ask
    // for the next one.
    if (scale != windowScale) {
        windowScale = scale;
        // Measured again at the new scale by the layout pass's compact-size round.
        if (area != nullptr && area->getNetwork() != nullptr)
            area->getNetwork()->queueAnimation(area);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Drawing

bool CCaption::prepareDraw()
{
    line.scale = windowScale;
    return line.draw();
}

void CCaption::draw(CSector* sector)
{
    // Records hold window pixels while the target starts at the sector's corner, so the origin is
    // subtracted: a record at x 130 in a sector starting at 100 is drawn at 30.
    const CRect& origin = sector->windowRect;
    for (const CCaptionText::DrawRecord& record : line.getDrawRecords())
        sector->target->drawLayer(record.layer, record.pixelX - origin.x, record.pixelY - origin.y, sector->clipRect);
}

// ---------------------------------------------------------------------------------------------
// The text line's owner

double CCaption::getTextScale() const
{
    return windowScale;
}

void CCaption::queueTextLayout()
{
    if (area != nullptr && area->getNetwork() != nullptr)
        area->getNetwork()->queueLayout(area);
}

void CCaption::invalidateTextRect(double, double, double, double)
{
    // The rectangle is ignored and the whole view is redrawn, so a change inside the line needs no
    // exact bounds.
    invalidate();
}

const CColor* CCaption::getColorByIndex(int32_t index)
{
    return CView::getColorByIndex(colorTable, index);
}

bool CCaption::isDefaultColor(const CColor* color) const
{
    // Compares addresses, not colour values: a colour that merely looks like the fallback is not
    // treated as the default, while null is.
    return color == nullptr
           || (colorTable != nullptr && colorTable->palette != nullptr && color == &colorTable->palette->getFallbackColor());
}

CDynamicPalette* CCaption::getPalette()
{
    return colorTable != nullptr ? colorTable->palette : nullptr;
}

void CCaption::queueImageDraw(CLayerPaintSource& out, CImageLayer* layer, const CColor* color, double opacity)
{
    // Cleared first, so the caller gets an empty source and no stale one when no job is made.
    out = CLayerPaintSource{};
    CImageDrawJob* job = nullptr;
    // The window's records hold the colour for the preparation only; it is not changed. The
    // caption line copies the source at once, so it is prepared at once.
    CView::queueImageDraw(job, layer, const_cast<CColor*>(color), true, false, opacity, true);
    if (job != nullptr)
        out = job->source;
}

} // namespace zel
