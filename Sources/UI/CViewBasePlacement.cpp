/*
 * Translates a view element's text attributes into settings on its CViewArea layout node, and
 * keeps the state that decides when the view is drawn again. init links the view to its parent and
 * root and creates the area, so a parent has to be initialised before its children, and the
 * handlers that write to area rely on init having run. After that, the schema table routes an
 * attribute to its attr method, which parses the text and calls a setter on the area; shared
 * helpers handle sizes, limits and borders. Opacity runs down the tree as products over the parent
 * chain, while repaint requests go to the area's network through invalidate and invalidateRect.
 */
#include "UI/CViewBasePlacement.h"

#include <cmath>

#include "Core/CConsole.h"
#include "Core/CPtrArray.h"
#include "Core/Numeric.h"
#include "UI/CViewArea.h"
#include "UI/CViewHost.h"

namespace zel {

namespace {

bool endsWithPercent(const CString& text) noexcept
{
    return text.length() > 0 && text.charAt(text.length() - 1) == '%';
}

// The value's text; a value without one counts as the empty text.
const CString& textOf(CAttrValue* value)
{
    return value != nullptr ? value->asText() : CString::emptyString;
}

// A null value and a value that does not convert end the same way: ok stays false and the caller's
// fallback is returned. numberOf follows the same pattern.
bool boolOf(CAttrValue* value, bool fallback)
{
    bool ok = false;
    const bool b = value != nullptr ? value->asBool(&ok) : false;
    return ok ? b : fallback;
}

double numberOf(CAttrValue* value, double fallback)
{
    bool ok = false;
    const double d = value != nullptr ? value->asDouble(&ok) : 0.0;
    return ok ? d : fallback;
}

// Returns one bit per border side, or 0 for a character that names no side. The bit positions
// (bottom 0, left 1, right 2, top 3) are also the indexes of the outputs array in parseBorder, so
// the two must change together.
int32_t sideFlag(uint32_t c) noexcept
{
    switch (c) {
    case 'B':
    case 'b':
        return 1;
    case 'L':
    case 'l':
        return 2;
    case 'R':
    case 'r':
        return 4;
    case 'T':
    case 't':
        return 8;
    default:
        return 0;
    }
}

} // namespace

CViewBasePlacement::~CViewBasePlacement()
{
    delete area;
    area = nullptr;
}

void CViewBasePlacement::declareAttributes(CClassDescriptor* d)
{
    CObject::declareAttributes(d);
    // Only names in this table reach a handler of this class. Others, such as "z-index",
    // "unclip-level", "placement-match" or "is-weak-hide", are read with getAttr calls at the
    // moment they are needed, so this class does not react when they change.
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CViewBasePlacement, "alignment-h", attrAlignmentH),
        ZEL_ATTR(CViewBasePlacement, "alignment-v", attrAlignmentV),
        ZEL_ATTR(CViewBasePlacement, "compact-width", attrCompactWidth),
        ZEL_ATTR(CViewBasePlacement, "compact-height", attrCompactHeight),
        ZEL_ATTR(CViewBasePlacement, "draw-opacity", attrDrawOpacity),
        ZEL_ATTR(CViewBasePlacement, "inline-alignment-h", attrInlineAlignmentH),
        ZEL_ATTR(CViewBasePlacement, "inline-alignment-v", attrInlineAlignmentV),
        ZEL_ATTR(CViewBasePlacement, "inner-border", attrInnerBorder),
        ZEL_ATTR(CViewBasePlacement, "is-disabled", attrIsDisabled),
        ZEL_ATTR(CViewBasePlacement, "is-hidden", attrIsHidden),
        ZEL_ATTR(CViewBasePlacement, "is-inline-vertical", attrIsInlineVertical),
        ZEL_ATTR(CViewBasePlacement, "is-new-inline-row", attrIsNewInlineRow),
        ZEL_ATTR(CViewBasePlacement, "is-visible", attrIsVisible),
        ZEL_ATTR(CViewBasePlacement, "max-width", attrMaxWidth),
        ZEL_ATTR(CViewBasePlacement, "max-height", attrMaxHeight),
        ZEL_ATTR(CViewBasePlacement, "min-ratio-x", attrMinRatioX),
        ZEL_ATTR(CViewBasePlacement, "min-ratio-y", attrMinRatioY),
        ZEL_ATTR(CViewBasePlacement, "min-width", attrMinWidth),
        ZEL_ATTR(CViewBasePlacement, "min-height", attrMinHeight),
        ZEL_ATTR(CViewBasePlacement, "offset-x", attrOffsetX),
        ZEL_ATTR(CViewBasePlacement, "offset-y", attrOffsetY),
        ZEL_ATTR(CViewBasePlacement, "opacity", attrOpacity),
        ZEL_ATTR(CViewBasePlacement, "opaque-border", attrOpaqueBorder),
        ZEL_ATTR(CViewBasePlacement, "outer-border", attrOuterBorder),
        ZEL_ATTR(CViewBasePlacement, "placement", attrPlacement),
        ZEL_ATTR(CViewBasePlacement, "ratio-x", attrRatioX),
        ZEL_ATTR(CViewBasePlacement, "ratio-y", attrRatioY),
        ZEL_ATTR(CViewBasePlacement, "scroller-width", attrScrollerWidth),
        ZEL_ATTR(CViewBasePlacement, "scroller-height", attrScrollerHeight),
        ZEL_ATTR(CViewBasePlacement, "spread", attrSpread),
        ZEL_ATTR(CViewBasePlacement, "width", attrWidth),
        ZEL_ATTR(CViewBasePlacement, "height", attrHeight),
    };
    d->declare(schema);
}

// ---------------------------------------------------------------------------------------------
// Initialisation

CError* CViewBasePlacement::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    debugLayout = getAttrBool("debug") ? 1 : 0;
    areaName = getFullName();
    const bool isRoot = getAttrBool("is-root-view");

    // Only checked: a view never works outside an editor's tree.
    CViewHost* shared = nullptr;
    if (CError* e = findObjectChecked(shared, "ui.window-shared-data"))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    // Releases the area of an earlier init, so that running init again does not leak it.
    delete area;
    area = nullptr;
    // The root ends the parent chain: it is its own rootView, has no parentView, is never dynamic
    // and has z-index 0. The loops over parentView stop here, and attrPlacement uses the null
    // parentView to ignore the root.
    if (isRoot) {
        area = new CViewArea(this, nullptr, false);
        rootView = this;
        parentView = nullptr;
        isDecorative = getAttrBool("is-decorative") ? 1 : 0;
        isDynamic = 0;
        zIndex = 0;
    } else {
        parentView = dynamic_cast<CViewBasePlacement*>(parent);
        if (parentView == nullptr) {
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CViewBasePlacement_init_NoParentView Unable to locate parent view.");
        }
        rootView = parentView->rootView;
        // A parent without a root or an area has not completed its own init. Both links are
        // cleared before the error is returned, so the view does not keep half of a connection.
        if (rootView == nullptr || parentView->area == nullptr) {
            parentView = nullptr;
            rootView = nullptr;
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CViewBasePlacement_init_NoRootView Unable to locate root view.");
        }
        isScrollable = getAttrBool("is-scrollable") ? 1 : 0;
        area = new CViewArea(this, parentView->area, isScrollable != 0);

        // A nonzero level on the element itself wins. Otherwise a positive parent level grows by
        // one per generation (2 gives 3, then 4), a negative one is passed down unchanged, and 0
        // leaves the new area's level alone.
        const int32_t unclip = getAttrInt("unclip-level");
        if (unclip != 0) {
            area->setUnclipLevel(unclip);
        } else {
            const int32_t inherited = parentView->area->getUnclipLevel();
            if (inherited > 0)
                area->setUnclipLevel(inherited + 1);
            else if (inherited < 0)
                area->setUnclipLevel(inherited);
        }

        isDecorative = getAttrBool("is-decorative") ? 1 : 0;
        // Dynamic state is inherited, so "is-dynamic" matters only under a parent that is not
        // dynamic. "is-force-non-dynamic" comes last and overrides both, and the children of such
        // a view then inherit 0.
        isDynamic = parentView->isDynamic;
        if (isDynamic == 0)
            isDynamic = getAttrBool("is-dynamic") ? 1 : 0;
        if (getAttrBool("is-force-non-dynamic"))
            isDynamic = 0;
        // Has to follow the lines above, because the result depends on isDynamic, parentView and
        // rootView.
        computeZIndex();
    }
    // Needs parentView, since the products are taken along the parent chain.
    updateOpacityProducts();
    return nullptr;
}

int32_t CViewBasePlacement::saturateInt32(int64_t v) noexcept
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return int32_t(v);
}

// Accepts three forms: "topmost N", "N path" relative to another view, and a plain number added to
// a position derived from the parent. It is called only from init, so later changes to the parent
// or target do not move this view.
void CViewBasePlacement::computeZIndex()
{
    const CString s = getAttrString("z-index");
    if (s.length() >= 8 && s.mid(0, 8) == "topmost ") {
        const int64_t n = s.mid(8).parseInt(0);
        // "topmost 3" gives 3 * 100000 + 900000000 = 900300000. "topmost 20000" would give
        // 2900000000, which is beyond the 32-bit range and is therefore clamped to INT32_MAX.
        zIndex = saturateInt32(n * 100000 + 900000000);
        return;
    }
    const int32_t blank = s.find(" ");
    if (blank >= 0) {
        // Everything after the first blank is the path, so the path may itself contain blanks.
        const CString path = s.mid(blank + 1);
        CViewBasePlacement* target = dynamic_cast<CViewBasePlacement*>(findObject(path));
        if (target != nullptr) {
            // Takes the target's zIndex as it is now. A target whose init has not run yet still
            // contributes its default of 0, so the order of initialisation matters here.
            zIndex = saturateInt32(int64_t(s.mid(0, blank).parseInt(0)) + target->zIndex);
            return;
        }
        // A missing target is not an error: the message is printed and the view falls through to
        // the parent-based rule below.
        printWithName(CString::concat(CString("Z-index target not found: "), path));
    }
    int64_t base = isDynamic ? parentView->getAttrInt("z-index-dynamic-childs")
                             : parentView->getAttrInt("z-index-static-childs");
    // 0 stands for "not set", so an explicit 0 in the parent's attribute also gives way to the
    // parent's own z-index.
    if (base == 0)
        base = parentView->zIndex;
    const int64_t n = parentView->children.getCount();
    // The number of the parent's children at this moment makes later siblings land higher, and
    // dynamic views start 500 above static ones. With base 0, three children and no own offset, a
    // static view gets 1003 and a dynamic one 1503. The sum is 64-bit so that saturateInt32 sees
    // the true value.
    int64_t sum = base + n + (isDynamic ? 1500 : 1000) + s.parseInt(0);
    // Direct children of the root are spaced 100000 apart, which leaves room for their descendants
    // in between: the static view with n = 3 moves from 1003 to 301003.
    if (parentView == rootView)
        sum += n * 100000;
    zIndex = saturateInt32(sum);
}

void CViewBasePlacement::printWithName(const CString& message) const
{
    // consolePrint is given narrowChars, so message and name are both narrowed before they are
    // joined.
    CString line;
    line.assignNarrowed(message);
    const CString& name = getFullName();
    if (!name.isEmpty()) {
        CString narrowName;
        narrowName.assignNarrowed(name);
        line = CString::concat(CString::concat(line, " // "), narrowName);
    }
    consolePrint(line.narrowChars(), true);
}

double CViewBasePlacement::getScale() const noexcept
{
    return area != nullptr ? area->getScaleRecord()->scale : 1.0;
}

// The isfinite test also turns infinities and NaN into 0, so text parsed here cannot bring them
// into the layout or the opacity products.
double CViewBasePlacement::parseNumber(const CString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

double CViewBasePlacement::parsePercentText(const CString& text)
{
    if (text.isEmpty())
        return 0.0;
    // The last character is dropped unchecked, so callers test endsWithPercent first. "25%"
    // becomes "25" and then 0.25.
    return parseNumber(text.mid(0, text.length() - 1)) * 0.01;
}

// ---------------------------------------------------------------------------------------------
// Opacity, invalidation, disabled state

void CViewBasePlacement::updateOpacityProducts()
{
    // Multiplies the views' own values up to the root instead of using the parent's stored
    // product, so the result does not depend on the parent being up to date. A view at 0.5 inside
    // a parent at 0.5 gets 0.25.
    double product = 1.0;
    double drawProduct = 1.0;
    for (const CViewBasePlacement* v = this; v != nullptr; v = v->parentView) {
        product *= v->opacity;
        drawProduct *= v->drawOpacity;
    }
    const bool changed = !sameValue(product, effectiveOpacity) || !sameValue(drawProduct, effectiveDrawOpacity);
    effectiveOpacity = product;
    effectiveDrawOpacity = drawProduct;
    // The children's products depend on this view only through these two values, so the walk down
    // can stop when neither has changed.
    if (!changed)
        return;
    for (CObject* child : children) {
        auto* view = dynamic_cast<CViewBasePlacement*>(child);
        // A child without an area has not been through init, which will compute its products
        // itself.
        if (view != nullptr && view->area != nullptr)
            view->updateOpacityProducts();
    }
}

double CViewBasePlacement::getOpaqueness()
{
    // This layer paints nothing of its own, so it claims no coverage. A subclass that fills its
    // rectangle has to override this.
    return 0.0;
}

void CViewBasePlacement::invalidate()
{
    // A negative preparedFrame switches repaint requests off for this view, here and in
    // invalidateRect. A view that is not effectively visible is not queued either.
    if (preparedFrame < 0 || area == nullptr || !area->getIsEffectivelyVisible())
        return;
    preparedFrame = 0;
    isFullyDirty = 1;
    area->getNetwork()->queueRepaint(area);
}

void CViewBasePlacement::invalidateRect(const double* rect)
{
    // rect holds x, y, width and height. Once the whole view is dirty, single rectangles add
    // nothing. The negated comparisons reject NaN as well as sizes below 1e-5.
    if (preparedFrame < 0 || isFullyDirty || area == nullptr || !(rect[2] >= 1e-5) || !(rect[3] >= 1e-5))
        return;
    preparedFrame = 0;
    const double* total = area->getTotalRect();
    // Only the origin is shifted, from view to window coordinates: (5, 5, 10, 10) in a view placed
    // at (100, 40) is stored as (105, 45, 10, 10).
    dirtyRects.add(CViewDirtyRect{rect[0] + total[0], rect[1] + total[1], rect[2], rect[3]});
    area->getNetwork()->queueRepaint(area);
}

void CViewBasePlacement::invalidateDescendants()
{
    // The walk goes on below a view whose own invalidate returned early. Children that are not
    // views are skipped together with whatever is under them.
    for (CObject* child : children) {
        auto* view = dynamic_cast<CViewBasePlacement*>(child);
        if (view == nullptr)
            continue;
        view->invalidate();
        view->invalidateDescendants();
    }
}

void CViewBasePlacement::setOpacity(double value)
{
    if (sameValue(value, opacity))
        return;
    // Stored before the products are computed, because updateOpacityProducts reads this field.
    // setDrawOpacity keeps the same order.
    opacity = value;
    updateOpacityProducts();
    invalidate();
}

void CViewBasePlacement::setDrawOpacity(double value)
{
    if (sameValue(value, drawOpacity))
        return;
    drawOpacity = value;
    updateOpacityProducts();
    invalidate();
}

CError* CViewBasePlacement::setDisabled(bool value)
{
    // isDisabled is a byte, so it is reduced to a bool before comparing. An unchanged state runs
    // no event and asks for no repaint.
    if ((isDisabled != 0) == value)
        return nullptr;
    // The flag changes before "mouse-exit" runs, so code started by the event already sees the new
    // state. The event runs when enabling as well as when disabling.
    isDisabled = value ? 1 : 0;
    if (CError* e = runEvent("mouse-exit"))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    invalidate();
    invalidateDescendants();
    if (CError* e = onDisabledChanged())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Passes the notification down the view tree; the children's own isDisabled flags stay as they
// are. An override has to call this version, or the views below it hear nothing. The first error
// ends the walk.
CError* CViewBasePlacement::onDisabledChanged()
{
    for (CObject* child : children) {
        auto* view = dynamic_cast<CViewBasePlacement*>(child);
        if (view == nullptr)
            continue;
        if (CError* e = view->onDisabledChanged())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CViewBasePlacement::updateAreaTree()
{
    if (area == nullptr)
        return nullptr;
    if (CError* e = area->updateTree())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Placement attributes

bool CViewBasePlacement::parseAlignment(CAttrValue* value, const char* first, const char* last, int32_t& out)
{
    // The near edge (left or top) gives -1, "center" 0 and the far edge 1. For other text out is
    // not written, and the caller reports the error without touching the area.
    const CString& text = textOf(value);
    if (text == first)
        out = -1;
    else if (text == "center")
        out = 0;
    else if (text == last)
        out = 1;
    else
        return false;
    return true;
}

CError* CViewBasePlacement::attrAlignmentH(CAttrValue* value)
{
    int32_t v = 0;
    if (!parseAlignment(value, "left", "right", v)) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CViewBasePlacement_attrAlignmentH_InvalidAlignmentH Invalid alignment-h '%1'.",
                             textOf(value));
    }
    area->setAlignmentH(v);
    return nullptr;
}

CError* CViewBasePlacement::attrAlignmentV(CAttrValue* value)
{
    int32_t v = 0;
    if (!parseAlignment(value, "top", "bottom", v)) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CViewBasePlacement_attrAlignmentV_InvalidAlignmentV Invalid alignment-v '%1'.",
                             textOf(value));
    }
    area->setAlignmentV(v);
    return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentH(CAttrValue* value)
{
    int32_t v = 0;
    if (!parseAlignment(value, "left", "right", v)) {
        return ZEL_ADD_ERROR(
            nullptr, getFullName(),
            "@zelstr_CViewBasePlacement_attrInlineAlignmentH_InvalidAlignment Invalid inline-alignment-h '%1'.",
            textOf(value));
    }
    area->setInlineAlignmentH(v);
    return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentV(CAttrValue* value)
{
    int32_t v = 0;
    if (!parseAlignment(value, "top", "bottom", v)) {
        return ZEL_ADD_ERROR(
            nullptr, getFullName(),
            "@zelstr_CViewBasePlacement_attrInlineAlignmentV_InvalidAlignment Invalid inline-alignment-v '%1'.",
            textOf(value));
    }
    area->setInlineAlignmentV(v);
    return nullptr;
}

CError* CViewBasePlacement::attrDrawOpacity(CAttrValue* value)
{
    // A missing or unreadable value means fully opaque here, whereas attrOpacity ends at 0 for
    // text that does not parse. This handler also has no percent branch of its own.
    double v = numberOf(value, 1.0);
    v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
    setDrawOpacity(v);
    return nullptr;
}

CError* CViewBasePlacement::attrOpacity(CAttrValue* value)
{
    const CString& text = textOf(value);
    // "40%" and "0.4" both give 0.4. The clamp below brings "150%" back to 1.0.
    double v = endsWithPercent(text) ? parsePercentText(text) : parseNumber(text);
    v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
    setOpacity(v);
    return nullptr;
}

CError* CViewBasePlacement::attrIsDisabled(CAttrValue* value)
{
    if (CError* e = setDisabled(boolOf(value, false)))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CViewBasePlacement::attrIsHidden(CAttrValue* value)
{
    const bool hidden = boolOf(value, false);
    if (area->getIsVisible() == !hidden)
        return nullptr;
    // A static view is drawn as part of the window's sectors, so the sectors that list it must be
    // rendered again. This happens before setVisible, while the area still counts as visible.
    // Dynamic views do not need this step.
    if (hidden && isDynamic == 0 && rootView != nullptr)
        rootView->invalidateViewSectors(area->getTotalRect(), this);
    area->setVisible(!hidden);
    // "is-weak-hide" switches the visibility without solving the layout again at once.
    if (getAttrBool("is-weak-hide"))
        return nullptr;
    if (CError* e = updateLayoutNow())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CViewBasePlacement::attrIsVisible(CAttrValue* value)
{
    bool ok = false;
    const bool visible = value != nullptr ? value->asBool(&ok) : false;
    // Stores the inverse under "is-hidden", so that the visibility logic stays in attrIsHidden. A
    // missing or unreadable value counts as not visible and sets 1, although attrIsHidden itself
    // treats such a value as not hidden.
    if (CError* e = setAttrInt("is-hidden", ok && visible ? 0 : 1, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CViewBasePlacement::attrIsInlineVertical(CAttrValue* value)
{
    area->setInlineVertical(boolOf(value, false));
    return nullptr;
}

CError* CViewBasePlacement::attrIsNewInlineRow(CAttrValue* value)
{
    area->setNewInlineRow(boolOf(value, false));
    return nullptr;
}

CError* CViewBasePlacement::attrMinRatioX(CAttrValue* value)
{
    // 0.0001 only replaces a missing or unreadable value; a number that was read is passed on
    // without a range check.
    area->setMinRatioX(numberOf(value, 0.0001));
    return nullptr;
}

CError* CViewBasePlacement::attrMinRatioY(CAttrValue* value)
{
    area->setMinRatioY(numberOf(value, 0.0001));
    return nullptr;
}

CError* CViewBasePlacement::attrOffsetX(CAttrValue* value)
{
    // Offsets are passed on as written, without the getScale factor that setSizeAttr applies to
    // absolute sizes.
    area->setOffsetX(numberOf(value, 0.0));
    return nullptr;
}

CError* CViewBasePlacement::attrOffsetY(CAttrValue* value)
{
    area->setOffsetY(numberOf(value, 0.0));
    return nullptr;
}

CError* CViewBasePlacement::attrRatioX(CAttrValue* value)
{
    area->setRatioX(numberOf(value, 1.0));
    return nullptr;
}

CError* CViewBasePlacement::attrRatioY(CAttrValue* value)
{
    area->setRatioY(numberOf(value, 1.0));
    return nullptr;
}

CError* CViewBasePlacement::attrPlacement(CAttrValue* value)
{
    if (parentView == nullptr)
        return nullptr;
    // The position in this list plus one is the placement number given to the area: "inline" is 1
    // and "match" is 9. The order must therefore agree with the constants of CViewArea,
    // PlacementMatch among them.
    static const char* const keywords[] = {"inline", "full", "top", "bottom", "left", "right",
                                           "overlay", "window-overlay", "match", "scroller-h", "scroller-v",
                                           "scroller-p"};
    const CString& text = textOf(value);
    int32_t kind = -1;
    for (int32_t i = 0; i < int32_t(sizeof(keywords) / sizeof(keywords[0])); ++i) {
        if (text == keywords[i]) {
            kind = i + 1;
            break;
        }
    }
    if (kind < 0) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CViewBasePlacement_attrPlacement_InvalidPlacement Invalid placement '%1'.", text);
    }
    // The match area is set before the placement that uses it. The target must already have an
    // area, so it has to be initialised earlier; if the lookup fails, the current placement stays
    // in force.
    if (kind == CViewArea::PlacementMatch) {
        const CString path = getAttrString("placement-match");
        auto* target = dynamic_cast<CViewBasePlacement*>(findObject(path));
        if (target == nullptr || target->area == nullptr) {
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CViewBasePlacement_attrPlacement_InvalidMatch Invalid match '%1'.", path);
        }
        area->setMatchArea(target->area);
    }
    area->setPlacement(kind);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sizes

CError* CViewBasePlacement::moveOutOfInlineFlow(bool isWidth)
{
    // Changes only an element whose attribute reads exactly "inline": to "top" when its width is
    // being set, to "left" for its height. setSizeAttr calls it for "compact N%" and
    // "full-simple", but not for plain percentages or numbers.
    if (getAttrString("placement") != "inline")
        return nullptr;
    if (CError* e = setAttr("placement", isWidth ? "top" : "left", true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CViewBasePlacement::setSizeAttr(CAttrValue* value, bool isWidth)
{
    // A matched view ignores its size attributes, so even malformed text is accepted silently
    // here. For this to take effect, the placement has to be applied before the size.
    if (area->getPlacement() == CViewArea::PlacementMatch)
        return nullptr;
    // Held as a copy, because the text is read again after moveOutOfInlineFlow has set another
    // attribute.
    const CString text = textOf(value);
    if (text.isEmpty()) {
        if (isWidth) {
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CViewBasePlacement_attrWidth_EmptyWidth Width cannot be empty.");
        }
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CViewBasePlacement_attrHeight_EmptyHeight Height cannot be empty.");
    }
    auto badSyntax = [&]() {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CViewBasePlacement_attrWidth_BadWidth Invalid width syntax '%1'.", text);
    };
    // The first character selects the form: 'b', 'c' and 'f' are reserved for keywords and must
    // match one exactly, while anything else is read as a percentage or a number.
    const uint32_t first = text.charAt(0);
    if (first == 'b') {
        if (text != "balanced")
            return badSyntax();
        isWidth ? area->setWidthBalanced() : area->setHeightBalanced();
        return nullptr;
    }
    if (first == 'c') {
        if (text == "compact") {
            isWidth ? area->setWidthCompact() : area->setHeightCompact();
            return nullptr;
        }
        // "compact", a blank, anything, and "%" at the end.
        if (text.length() < 9 || text.mid(0, 8) != "compact " || !endsWithPercent(text))
            return badSyntax();
        if (CError* e = moveOutOfInlineFlow(isWidth))
            return e;
        CPtrArray<CString> pieces;
        text.split(pieces, ' ', false, true);
        // "compact 50%" splits into two pieces and gives 0.5; "compact 5 0%" has three and is
        // rejected.
        if (pieces.getCount() != 2) {
            if (isWidth) {
                return ZEL_ADD_ERROR(
                    nullptr, getFullName(),
                    "@zelstr_CViewBasePlacement_attrWidth_BadCompactWidth Invalid compact width syntax '%1'.", text);
            }
            return ZEL_ADD_ERROR(
                nullptr, getFullName(),
                "@zelstr_CViewBasePlacement_attrWidth_BadCompactHeight Invalid compact height syntax '%1'.", text);
        }
        const double f = parsePercentText(*pieces[1]);
        isWidth ? area->setWidthCompactFraction(f) : area->setHeightCompactFraction(f);
        return nullptr;
    }
    if (first == 'f') {
        if (text != "full-simple")
            return badSyntax();
        if (CError* e = moveOutOfInlineFlow(isWidth))
            return e;
        isWidth ? area->setWidthFull() : area->setHeightFull();
        return nullptr;
    }
    if (endsWithPercent(text)) {
        const double f = parsePercentText(text);
        isWidth ? area->setWidthFraction(f) : area->setHeightFraction(f);
        return nullptr;
    }
    // Only absolute sizes are scaled: "120" at scale 1.5 gives 180, while "50%" was stored above
    // as the fraction 0.5. Text that is not a number ends up as 0 without an error.
    const double v = parseNumber(text) * getScale();
    isWidth ? area->setWidth(v) : area->setHeight(v);
    return nullptr;
}

CError* CViewBasePlacement::attrWidth(CAttrValue* value)
{
    return setSizeAttr(value, true);
}

CError* CViewBasePlacement::attrHeight(CAttrValue* value)
{
    return setSizeAttr(value, false);
}

// Unlike setSizeAttr, this reports no syntax errors and does not look at the placement. The
// keywords "balanced" and "compact" exist for minimums only; for a maximum they go to parseNumber
// like other text.
CError* CViewBasePlacement::setMinMaxAttr(CAttrValue* value, bool isWidth, bool isMin)
{
    const CString& text = textOf(value);
    if (isMin && text == "balanced") {
        isWidth ? area->setMinWidthBalanced() : area->setMinHeightBalanced();
    } else if (isMin && text == "compact") {
        isWidth ? area->setMinWidthCompact() : area->setMinHeightCompact();
    } else if (endsWithPercent(text)) {
        const double f = parsePercentText(text);
        if (isMin)
            isWidth ? area->setMinWidthFraction(f) : area->setMinHeightFraction(f);
        else
            isWidth ? area->setMaxWidthFraction(f) : area->setMaxHeightFraction(f);
    } else {
        const double v = parseNumber(text) * getScale();
        if (isMin)
            isWidth ? area->setMinWidth(v) : area->setMinHeight(v);
        else
            isWidth ? area->setMaxWidth(v) : area->setMaxHeight(v);
    }
    return nullptr;
}

CError* CViewBasePlacement::attrMinWidth(CAttrValue* value)
{
    return setMinMaxAttr(value, true, true);
}

CError* CViewBasePlacement::attrMinHeight(CAttrValue* value)
{
    return setMinMaxAttr(value, false, true);
}

CError* CViewBasePlacement::attrMaxWidth(CAttrValue* value)
{
    return setMinMaxAttr(value, true, false);
}

CError* CViewBasePlacement::attrMaxHeight(CAttrValue* value)
{
    return setMinMaxAttr(value, false, false);
}

CError* CViewBasePlacement::attrCompactWidth(CAttrValue* value)
{
    const CString& text = textOf(value);
    // "auto" leaves the area's value as it is; it does not undo a number set earlier.
    if (text == "auto")
        return nullptr;
    area->setCompactWidth(parseNumber(text) * getScale());
    return nullptr;
}

CError* CViewBasePlacement::attrCompactHeight(CAttrValue* value)
{
    const CString& text = textOf(value);
    if (text == "auto")
        return nullptr;
    area->setCompactHeight(parseNumber(text) * getScale());
    return nullptr;
}

CError* CViewBasePlacement::attrScrollerWidth(CAttrValue* value)
{
    area->setScrollerWidth(numberOf(value, 0.0) * getScale());
    return nullptr;
}

CError* CViewBasePlacement::attrScrollerHeight(CAttrValue* value)
{
    area->setScrollerHeight(numberOf(value, 0.0) * getScale());
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Borders

void CViewBasePlacement::parseBorder(const CViewBasePlacement* view, const CString& text, double& left,
                                     double& top, double& right, double& bottom, bool isRounded, bool isScaled)
{
    // Tokens apply from left to right, and later ones replace earlier ones unless they carry '*',
    // which adds. "4 LR8 T*2" sets all sides to 4, then left and right to 8, then raises top to 6,
    // while bottom stays 4. The outputs start at 0, so sides that no token names are 0.
    left = top = right = bottom = 0.0;
    CPtrArray<CString> tokens;
    text.split(tokens, ' ', true, true);
    // Uses the root view's scale, or 1 when there is no view or it is not linked to a root.
    const double scale = view != nullptr && view->rootView != nullptr ? view->rootView->getScale() : 1.0;
    for (const CString* token : tokens) {
        int32_t sides = 0;
        bool add = false;
        int32_t i = 0;
        const int32_t n = token->length();
        // Reads the prefix: side letters in either case and '*', in any order, up to the first
        // other character.
        for (; i < n; ++i) {
            const uint32_t c = token->charAt(i);
            const int32_t flag = sideFlag(c);
            if (flag != 0)
                sides |= flag;
            else if (c == '*')
                add = true;
            else
                break;
        }
        // A token of letters without a number has nothing to assign and is skipped.
        if (i == n)
            continue;
        CString number = token->mid(i);
        // One leading '+' is dropped because the character test below does not allow it.
        if (number.length() > 0 && number.charAt(0) == '+')
            number = number.mid(1);
        // Admits only digits, '-' and '.', so "5px" or "1e3" ends the parse with a printed
        // message. Sides set by earlier tokens keep their values and the remaining tokens are not
        // read. The test looks at single characters only; the form of the number is left to
        // parseNumber.
        for (int32_t k = 0; k < number.length(); ++k) {
            const uint32_t c = number.charAt(k);
            if ((c < '0' || c > '9') && c != '-' && c != '.') {
                CString message("Invalid border syntax: '");
                message.append(text);
                message = CString::concat(message, "' (2)");
                if (view != nullptr)
                    view->printWithName(message);
                else
                    consolePrint(message.narrowChars(), true);
                return;
            }
        }
        double v = parseNumber(number);
        if (sides == 0)
            sides = 1 | 2 | 4 | 8;
        // Scaling comes before rounding so that the result is whole: 3 at scale 1.5 becomes 4.5
        // and is then rounded. In the reverse order the fraction would remain. With '*', each
        // addend is rounded by itself.
        if (isScaled)
            v *= scale;
        if (isRounded)
            v = roundHalfAway(v);
        // Indexed by bit number, so the order must follow the values returned by sideFlag.
        double* outputs[4] = {&bottom, &left, &right, &top};
        for (int32_t s = 0; s < 4; ++s) {
            if ((sides & (1 << s)) == 0)
                continue;
            *outputs[s] = add ? *outputs[s] + v : v;
        }
    }
}

CError* CViewBasePlacement::attrInnerBorder(CAttrValue* value)
{
    double l, t, r, b;
    // Inner borders are neither rounded nor scaled. If the text is invalid, the setters still run
    // with what was parsed up to that point.
    parseBorder(this, textOf(value), l, t, r, b, false, false);
    area->setInnerBorderBottom(b);
    area->setInnerBorderLeft(l);
    area->setInnerBorderRight(r);
    area->setInnerBorderTop(t);
    return nullptr;
}

CError* CViewBasePlacement::attrOuterBorder(CAttrValue* value)
{
    double l, t, r, b;
    // The only border that is both scaled and rounded, so its widths are whole numbers after
    // scaling.
    parseBorder(this, textOf(value), l, t, r, b, true, true);
    area->setOuterBorderBottom(b);
    area->setOuterBorderLeft(l);
    area->setOuterBorderRight(r);
    area->setOuterBorderTop(t);
    return nullptr;
}

CError* CViewBasePlacement::attrOpaqueBorder(CAttrValue* value)
{
    const CString& text = textOf(value);
    // Empty text switches the opaque border off through the first argument. This differs from "0",
    // which keeps it on with four sides of 0.
    if (text.isEmpty()) {
        area->setOpaqueBorder(0, 0.0, 0.0, 0.0, 0.0);
        return nullptr;
    }
    double l, t, r, b;
    parseBorder(this, text, l, t, r, b, false, false);
    area->setOpaqueBorder(1, l, t, r, b);
    return nullptr;
}

CError* CViewBasePlacement::attrSpread(CAttrValue* value)
{
    double l, t, r, b;
    // Spread is scaled but not rounded, so it can hold fractions.
    parseBorder(this, textOf(value), l, t, r, b, false, true);
    area->setSpreadBottom(b);
    area->setSpreadLeft(l);
    area->setSpreadRight(r);
    area->setSpreadTop(t);
    return nullptr;
}

} // namespace zel
