/*
 * Places one caption per list value on an arc around a centre taken from the parent. A change of
 * the values comes in through refresh(), which marks the titles dirty; a change of geometry comes
 * in through handleViewAreaUpdate(). Both end in updateLabels(), which recreates and retitles
 * captions when dirty and then positions them. init() has to run before initChilds(), because
 * caption creation and placement use the flag, centre and radius it reads.
 */
#include "UI/Controls/CKnobLabels.h"

#include <cmath>
#include <numbers>

#include "Core/CError.h"
#include "Core/Numeric.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CCaption.h"
#include "UI/UIValueRules.h"

namespace zel {

namespace {

// Snapped to 1/128 pixel, then to a whole one.
double snapped(double u)
{
    // A value a hair under a half, such as 2.4999, first becomes 320/128 = 2.5 and then 3, so
    // small arithmetic noise does not move a caption by a pixel.
    return roundHalfAway(roundHalfAway(128.0 * u) / 128.0);
}

} // namespace

CKnobLabels::CKnobLabels() = default;

CKnobLabels::~CKnobLabels()
{
    values.reset();
}

void CKnobLabels::declareAttributes(CClassDescriptor* descriptor)
{
    CView::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CKnobLabels, "scale-values-change", refresh),
    };
    descriptor->declare(schema);
}

double CKnobLabels::angleOf(double a)
{
    // updateLabels() subtracts this direction from the centre: a = 0 gives -36 degrees and lands
    // at the lower left, 0.5 gives 90 and lands at the top, 1 gives 216 and lands at the lower
    // right.
    return 2.0 * std::numbers::pi * (0.15 + 0.7 * a) - std::numbers::pi / 2.0;
}

CError* CKnobLabels::init()
{
    if (CError* e = CPicture::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (parent != nullptr) {
        centerX = parent->getAttrDouble("center-x");
        centerY = parent->getAttrDouble("center-y");
    }
    labelRadius = getAttrDouble("label-radius");
    useSmallCircles = getAttrBool("use-small-circles");
    return nullptr;
}

CError* CKnobLabels::initChilds()
{
    if (CError* e = CPicture::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    values.init(this, CString(".scale"), CString::emptyString, nullptr, CString::emptyString);
    values.setRequired(true);
    values.listen(CString("values-changed"), CString("scale-values-change"));
    if (CError* e = refresh())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CKnobLabels::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CPicture::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateLabels())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

bool CKnobLabels::prepareDraw()
{
    // Must test the same flag as draw(): the base prepares nothing here, so the base must not draw
    // either.
    if (useSmallCircles)
        return true;
    return CPicture::prepareDraw();
}

void CKnobLabels::draw(CSector* sector)
{
    if (!useSmallCircles)
        CPicture::draw(sector);
}

CError* CKnobLabels::refresh()
{
    titlesDirty = true;
    if (CError* e = updateLabels())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CKnobLabels::updateLabels()
{
    CValueList* list = values.resolve();
    // Leaves titlesDirty set, so a later area update still builds the captions once the list
    // resolves.
    if (list == nullptr || parentCView == nullptr)
        return nullptr;
    const int32_t n = list->getValueCount();
    if (titlesDirty) {
        titlesDirty = false;
        while (captions.getCount() > n) {
            CCaption* surplus = captions[captions.getCount() - 1];
            captions.setCount(captions.getCount() - 1);
            if (surplus != nullptr)
                surplus->releaseBridged();
        }
        for (int32_t i = captions.getCount(); i < n; ++i) {
            CCaption* caption = nullptr;
            // Skipped values still get a null entry, which keeps the caption index equal to the
            // value index: seven values give captions at 0, 3 and 6.
            if (!useSmallCircles || i % 3 == 0) {
                if (CError* e = createChild(caption, getAttrString("label-tag"), CString("label"), true))
                    return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            }
            captions.add(caption);
        }
        for (int32_t i = 0; i < captions.getCount(); ++i) {
            if (captions[i] == nullptr)
                continue;
            if (CError* e = captions[i]->setAttr(CString("title"), list->getValue(i), true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }

    const CViewArea* parentArea = parentCView->area;
    if (parentArea == nullptr || area == nullptr)
        return nullptr;
    const double* parentRect = parentArea->getTotalRect();
    const double* ownRect = area->getTotalRect();
    const double s = getWindowScale();
    const int32_t count = captions.getCount();
    // The centre in this view's own pixels: parent at 100 and 60 wide, fraction 0.5, own left at
    // 90 gives 40.
    const double cx = snapped(parentRect[2] * centerX + parentRect[0] - ownRect[0]);
    const double cy = snapped(parentRect[3] * centerY + parentRect[1] - ownRect[1]);
    for (int32_t i = 0; i < count; ++i) {
        CCaption* caption = captions[i];
        if (caption == nullptr || caption->area == nullptr)
            continue;
        // A single value sits at the top; the division would be 0/0 for it.
        const double a = n == 1 ? 0.5 : double(i) / double(count - 1);
        const double theta = angleOf(a);
        double w = 0.0;
        double h = 0.0;
        caption->measureText(w, h, false);
        // Half the text size centres the text on its arc point: at the top, with cx 40 and a text
        // 20 wide, dx is 10 and the left edge 30.
        const double dx = snapped(std::cos(theta) * labelRadius * s + w / 2.0);
        const double dy = snapped(std::sin(theta) * labelRadius * s + h / 2.0);
        // The area takes its borders in layout units.
        caption->area->setOuterBorderLeft((cx - dx) / s);
        caption->area->setOuterBorderTop((cy - dy) / s);
    }
    return nullptr;
}

} // namespace zel
