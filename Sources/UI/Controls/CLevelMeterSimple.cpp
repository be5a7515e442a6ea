/*
 * Shows two channels as two columns of lamps, one row per threshold, with a text label for each
 * row. init() builds thresholds, labels and colour slots in parallel by row, and updateLayout()
 * turns image size, scale and area into positions. Channel reports end in
 * invalidateChangedLamps(), which compares fresh intensities with those recorded by the last
 * prepareDraw() and requests repaint of the lamps that differ. prepareDraw() also fills the draw
 * list, which draw() then copies into a sector.
 */
#include "UI/Controls/CLevelMeterSimple.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CImageDrawJob.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CSector.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/UIValueRules.h"

namespace zel {

namespace {

// A lamp colour slot to its zone (slots 1, 3, 5 are zones 0, 1, 2).
int32_t zoneOf(int32_t lampSlot)
{
    return lampSlot == 1 ? 0 : lampSlot == 3 ? 1 : 2;
}

} // namespace

CLevelMeterSimple::CLevelMeterSimple() = default;

CLevelMeterSimple::~CLevelMeterSimple() = default;

void CLevelMeterSimple::declareAttributes(CClassDescriptor* descriptor)
{
    CLevelMeterBase::declareAttributes(descriptor);
}

CError* CLevelMeterSimple::init()
{
    if (CError* e = CLevelMeterBase::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Read before the thresholds, whose sign and label texts depend on it.
    gainReduction = getAttrBool("is-gain-reduction");
    columnWidth = 0.0;
    lampSpacing = 0.0;
    for (int32_t c = 0; c < 2; ++c) {
        // -300 dB stands for no signal, here and in updateChannel().
        level[c] = -300.0;
        peak[c] = -300.0;
    }

    CPtrArray<CString> parts;
    getAttrString("thresholds").split(parts, ';', false, true);
    thresholds.clear();
    for (const CString* part : parts) {
        bool ok = false;
        double value = part->toDouble(&ok);
        // An unreadable part counts as 0 instead of being dropped, so the later rows keep their
        // places.
        if (!ok)
            value = 0.0;
        // The attribute is expected to fall from first to last. For gain reduction "0;-3;-6" is
        // stored as 0, 3, 6, to be compared with a positive amount of reduction.
        thresholds.add(gainReduction ? -value : value);
    }

    const int32_t rows = thresholds.getCount();
    labels.clear();
    for (int32_t i = 0; i < rows; ++i) {
        // For levels, a row below the first is named by the threshold at which it is fully lit:
        // "0;-6;-12" gives OL, 0, -6. Gain reduction undoes the negation and shows the attribute's
        // own numbers.
        CString title;
        if (gainReduction)
            title = CString::fromInt(roundToInt32(-thresholds[i]));
        else
            title = i == 0 ? CString("OL") : CString::fromInt(roundToInt32(thresholds[i - 1]));
        CAttrMap attrs;
        attrs.setText(CString("title"), title);
        CView* label = nullptr;
        if (CError* e = createChild(label, getAttrString("label-tag"), CString("label"), true, nullptr, &attrs))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        labels.add(label);
    }

    // Setting slots in a shared table would also recolour the other views that use it.
    if (colorTable != nullptr && !isColorTableShared) {
        colorTable->setSlotColorName(0, CString("/Action"));
        colorTable->setSlotColorName(1, CString("PeakRed"));
        colorTable->setSlotColorName(3, CString("Zone1"));
        colorTable->setSlotColorName(4, CString("Zone2"));
        colorTable->setSlotColorName(5, CString("Zone2"));
        colorTable->setSlotColorName(6, CString("Zone3"));
    }

    lampSlots.clear();
    haloSlots.clear();
    for (int32_t i = 0; i < rows; ++i) {
        // Four rows get slots 1, 5, 3, 3 for levels and the mirrored 3, 3, 5, 1 for gain
        // reduction, so slot 1 marks the extreme end of the scale in both modes.
        int32_t lamp = 3;
        if (!gainReduction)
            lamp = i == 0 ? 1 : i == 1 ? 5 : 3;
        else
            lamp = i == rows - 1 ? 1 : i == rows - 2 ? 5 : 3;
        lampSlots.add(lamp);
        haloSlots.add(lamp + 1);
    }
    return nullptr;
}

CError* CLevelMeterSimple::initChilds()
{
    if (CError* e = CLevelMeterBase::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateLayout())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CLevelMeterSimple::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CLevelMeterBase::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateLayout())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CLevelMeterSimple::updateCompactSize()
{
    if (CError* e = updateLayout())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// An index of 0 or more guarantees an image with a non-null layer 0, which callers use without
// testing again; -1 covers every missing piece.
int32_t CLevelMeterSimple::findImageIndex(const char* name) const
{
    if (imageSet == nullptr)
        return -1;
    const auto* node = imageSet->getRanges().find(CString(name));
    if (node == nullptr)
        return -1;
    const int32_t index = int32_t(node->value.first);
    const CImage* image = imageSet->getImage(index);
    if (image == nullptr || image->getLayerCount() < 1 || image->getLayer(0) == nullptr)
        return -1;
    return index;
}

CError* CLevelMeterSimple::updateLayout()
{
    const double s = getWindowScale();
    double w = 0.0;
    double h = 0.0;
    const int32_t back = findImageIndex("Back");
    // The size is in window pixels. Without this image both stay 0, and the rows collapse onto one
    // position.
    if (back >= 0)
        getImageSize(back, false, w, h, true);
    const double labelWidth = getAttrDouble("label-width");
    // The labels lie between the two columns, so the column step is one lamp plus the label width.
    // With w 20, label-width 30 and scale 2 the step is 80 pixels, and the compact width below is
    // (40 + 60) / 2 = 50 layout units.
    columnWidth = w + labelWidth * s;
    // The attribute is a multiple of the image height: 1.25 with 20 pixels gives a row step of 25.
    lampSpacing = getAttrDouble("lamp-distance-y") * h;

    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double spreadLeft = 0.0;
    double spreadTop = 0.0;
    double spreadRight = 0.0;
    // Without an area the origin stays at 0, but the compact size can still be published.
    if (area != nullptr) {
        const double* total = area->getTotalRect();
        x = total[0];
        y = total[1];
        width = total[2];
        spreadLeft = area->getSpreadLeft();
        spreadTop = area->getSpreadTop();
        spreadRight = area->getSpreadRight();
    }
    originX = x + spreadLeft;
    // Centres the lamp in its row: a step of 25 with a lamp of 20 moves it down by 2.5.
    originY = y + spreadTop + (lampSpacing - h) / 2.0;

    const int32_t rows = thresholds.getCount();
    if (CError* e = setAttrDouble(CString("compact-width"), (2.0 * w + labelWidth * s) / s, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrDouble(CString("compact-height"), lampSpacing * rows / s, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    for (int32_t i = 0; i < labels.getCount(); ++i) {
        CView* label = labels[i];
        const double top = double(i) * lampSpacing / s;
        // Fixed point with four decimals, halves rounded away from zero: 12.34567 becomes 123457.
        // The negative branch mirrors the positive one.
        const int64_t fixed = int64_t(top < 0.0 ? -std::floor(0.5 - top * 10000.0) : std::floor(top * 10000.0 + 0.5));
        // A label that rejects an attribute does not stop the layout; its error is consumed here
        // and the remaining labels are still placed.
        printAndRelease(label->setAttr(CString("outer-border"),
                                       CString::concatFromCStr("T", formatFixedPoint(fixed, 4)), true));
        printAndRelease(label->setAttrDouble(CString("height"), lampSpacing / s, true));
        printAndRelease(label->setAttrDouble(CString("width"), (width - spreadLeft - spreadRight) / s, true));
    }
    return nullptr;
}

// --- values ---------------------------------------------------------------------------------

void CLevelMeterSimple::onChannelValues(int32_t listenerIndex, int32_t channel, double)
{
    // The reported value is ignored: updateChannel() asks the listener for level and peak
    // together.
    updateChannel(listenerIndex, channel);
}

void CLevelMeterSimple::updateChannel(int32_t listenerIndex, int32_t channel)
{
    // Channel -1 resets both columns; indices other than 0 and 1 return below without a repaint.
    if (channel == -1) {
        for (int32_t c = 0; c < 2; ++c) {
            level[c] = -300.0;
            peak[c] = -300.0;
        }
    } else if (channel == 0 || channel == 1) {
        const CLevelMeterListener* listener =
            listenerIndex >= 0 && listenerIndex < listeners.getCount() ? listeners[listenerIndex] : nullptr;
        double v = -300.0;
        double p = -300.0;
        // A missing listener or a failed query counts as silence, so an old reading does not stay
        // lit.
        if (listener == nullptr || !listener->getChannelDb(channel, false, v))
            v = -300.0;
        if (listener == nullptr || !listener->getChannelDb(channel, true, p))
            p = -300.0;
        level[channel] = v;
        peak[channel] = p;
    } else {
        return;
    }
    invalidateChangedLamps();
}

void CLevelMeterSimple::lampPosition(int32_t row, int32_t column, int32_t& x, int32_t& y) const
{
    // Rounds the exact product rather than adding rounded steps, so errors do not pile up: with a
    // step of 12.4 from 0, row 3 is at 37, not 36. Drawing and invalidation share this method,
    // which keeps their pixels in agreement.
    x = roundToInt32(originX + column * columnWidth);
    y = roundToInt32(originY + row * lampSpacing);
}

void CLevelMeterSimple::invalidateChangedLamps()
{
    const int32_t rows = thresholds.getCount();
    if (rows == 0 || imageSet == nullptr || area == nullptr || drawnIntensities.getCount() != 2 * rows ||
        lampInvalidated.getCount() != 2 * rows) {
        // With no matching record there is nothing to compare against, as before the first
        // prepareDraw(), after the record was cleared or when the row count changed.
        invalidate();
        return;
    }
    // A meter that is not shown asks for no paint, and forgets what it drew: the first change
    // once it shows again repaints all of it.
    if (!area->getIsEffectivelyVisible()) {
        drawnIntensities.clear();
        return;
    }
    // What the lamp's images cover around its position, in window pixels at the window's scale:
    // the copies the draw list's images are drawn from.
    int32_t left = INT32_MAX;
    int32_t top = INT32_MAX;
    int32_t right = INT32_MIN;
    int32_t bottom = INT32_MIN;
    const double scale = getWindowScale();
    for (const char* name : {"Back", "Halo", "Lamp"}) {
        const int32_t index = findImageIndex(name);
        if (index < 0)
            continue;
        const CImageLayerGeometry g = imageSet->getImage(index)->getLayer(0)->getScaledGeometry(scale);
        if (g.width <= 0 || g.height <= 0)
            continue;
        left = std::min(left, g.originX);
        top = std::min(top, g.originY);
        right = std::max(right, g.originX + g.width);
        bottom = std::max(bottom, g.originY + g.height);
    }
    // With no usable image the bounds are still inverted, and the subtraction further down would
    // overflow.
    if (right <= left || bottom <= top)
        return; // no lamp draws anything
    const double* total = area->getTotalRect();
    for (int32_t c = 0; c < 2; ++c) {
        for (int32_t i = 0; i < rows; ++i) {
            // Index layout shared with prepareDraw(), column after column: with 5 rows, row 2 of
            // column 1 is 7.
            const int32_t k = c * rows + i;
            // The flag keeps a lamp from being requested again until prepareDraw() clears it.
            // Exact comparison of doubles works because both sides come from lampIntensity().
            if (lampInvalidated[k] != 0 || lampIntensity(i, c) == drawnIntensities[k])
                continue;
            lampInvalidated[k] = 1;
            int32_t x = 0;
            int32_t y = 0;
            lampPosition(i, c, x, y);
            // Relative to the view: a lamp at 120 whose images start 3 pixels to its left, in an
            // area at 100, gives 17.
            const double rect[4] = {double(x) + left - total[0], double(y) + top - total[1], double(right - left),
                                    double(bottom - top)};
            invalidateRect(rect);
        }
    }
}

// Returns 0 for dark to 1 for fully lit. A row fades in linearly between two neighbouring
// thresholds, while row 0 has its own rule in both modes.
double CLevelMeterSimple::lampIntensity(int32_t row, int32_t column) const
{
    const CArray<double>& t = thresholds;
    if (row < 0 || row >= t.getCount() || column < 0 || column > 1)
        return 0.0;
    double intensity = 0.0;
    if (!gainReduction) {
        // The overload lamp follows the peak instead of the level and is on or off, with no fade;
        // a peak exactly at the threshold leaves it dark.
        if (row == 0)
            return t[0] < peak[column] ? 1.0 : 0.0;
        // With 0, -6, -12 and a level of -9, row 2 gives (-9 + 12) / (-6 + 12) = 0.5. Equal
        // neighbours would divide by zero, so such a row stays dark until the level exceeds them.
        const double l = level[column];
        if (l > t[row - 1])
            intensity = 1.0;
        else if (t[row - 1] != t[row])
            intensity = (l - t[row]) / (t[row - 1] - t[row]);
    } else {
        // The zero row of a gain reduction meter is lit even without data.
        if (row == 0)
            return 1.0;
        const bool hasData = !listeners.isEmpty() && listeners[0]->hasChannelData(column);
        // Without data the reduction is taken as 0; the stored -300 would otherwise light all
        // rows. With 0, 3, 6 and a level of -4.5, row 2 gives (4.5 - 3) / 3 = 0.5.
        const double g = hasData ? -level[column] : 0.0;
        if (g >= t[row])
            intensity = 1.0;
        else if (t[row] != t[row - 1])
            intensity = (g - t[row - 1]) / (t[row] - t[row - 1]);
    }
    // A value short of the row's range comes out negative above and must end as dark.
    return std::clamp(intensity, 0.0, 1.0);
}

// --- drawing --------------------------------------------------------------------------------

CColor* CLevelMeterSimple::updateHaloColor(int32_t zone, CColor* lamp)
{
    // Used when the lamp has no shade table.
    double rgb[3] = {1.0, 0.9705882352941176, 0.5};
    const uint8_t* table = lamp != nullptr ? lamp->getShadeTable() : nullptr;
    if (table != nullptr) {
        // Entry 255 of the table, at four bytes per entry.
        const double r = table[255 * 4];
        const double g = table[255 * 4 + 1];
        const double b = table[255 * 4 + 2];
        // Half the lamp's colour plus a fixed warm share: pure red 255, 0, 0 becomes 255, 120, 0.
        rgb[0] = std::min(1.0, 0.5 + r / 510.0);
        rgb[1] = std::min(1.0, 120.0 / 255.0 + g / 510.0);
        rgb[2] = std::min(1.0, b / 510.0);
    }
    // The table is rebuilt when it does not exist yet or the colour moved by more than rounding
    // error. The comparison is <= so that a component of 0 matches a cached 0.
    bool same = haloColors[zone].getShadeTable() != nullptr;
    for (int32_t i = 0; i < 3 && same; ++i)
        same = std::fabs(rgb[i] - haloCache[zone][i]) <= (std::fabs(rgb[i]) + std::fabs(haloCache[zone][i])) * 2.2204461e-16;
    if (!same) {
        for (int32_t i = 0; i < 3; ++i)
            haloCache[zone][i] = rgb[i];
        haloColors[zone].buildLinearShadeTable(roundToInt32(255.0 * rgb[0]), roundToInt32(255.0 * rgb[1]),
                                               roundToInt32(255.0 * rgb[2]));
    }
    // Points into this meter, so it is valid no longer than the meter, and a later rebuild for the
    // zone changes the same object.
    return &haloColors[zone];
}

void CLevelMeterSimple::queueEntry(int32_t frame, int32_t x, int32_t y, CColor* color, double opacity)
{
    // A missing image is simply not drawn. The image set itself must exist, which prepareDraw()
    // checks before queueing.
    if (frame < 0)
        return;
    CImage* image = imageSet->getImage(frame);
    CDrawEntry& entry = drawList.addSlot();
    // Overwrites the whole slot, so the job starts as null before it is queued.
    entry = CDrawEntry{x, y, nullptr};
    queueImageDraw(entry.job, image->getLayer(0), color, false, false, opacity);
}

bool CLevelMeterSimple::prepareDraw()
{
    drawList.clear();
    const int32_t rows = thresholds.getCount();
    if (drawnIntensities.getCapacity() < 2 * rows) {
        drawnIntensities.setCapacity(2 * rows);
        lampInvalidated.setCapacity(2 * rows);
    }
    drawnIntensities.setCount(2 * rows);
    lampInvalidated.setCount(2 * rows);
    for (int32_t k = 0; k < 2 * rows; ++k) {
        // The record is taken before the early return below and is what the lamps are drawn from,
        // so later comparisons refer to what was painted. With 5 rows, 7 is row 2 of column 1.
        drawnIntensities[k] = lampIntensity(k % std::max(rows, 1), k / std::max(rows, 1));
        lampInvalidated[k] = 0;
    }
    if (rows == 0 || imageSet == nullptr)
        return true;
    const int32_t back = findImageIndex("Back");
    const int32_t halo = findImageIndex("Halo");
    const int32_t lamp = findImageIndex("Lamp");
    CColor* backColor = getSlotColor(colorTable, 0);
    CColor* lampColors[3] = {getSlotColor(colorTable, 1), getSlotColor(colorTable, 3), getSlotColor(colorTable, 5)};
    for (int32_t c = 0; c < 2; ++c) {
        for (int32_t i = 0; i < rows; ++i) {
            int32_t x = 0;
            int32_t y = 0;
            lampPosition(i, c, x, y);
            // Entries are drawn in the order queued: background first, then halo, then lamp on
            // top.
            queueEntry(back, x, y, backColor, 1.0);
            const double intensity = drawnIntensities[c * rows + i];
            if (intensity <= 0.0)
                continue;
            const int32_t zone = zoneOf(lampSlots[i]);
            // Two ramps that meet at one half: below it the lamp fades in, above it the lamp is
            // full and the halo fades in. 0.25 gives a lamp at 0.5, 0.75 a halo at 0.5, and 0.5 a
            // full lamp with a halo at 0.
            if (intensity >= 0.5) {
                queueEntry(halo, x, y, updateHaloColor(zone, lampColors[zone]), 2.0 * intensity - 1.0);
                queueEntry(lamp, x, y, lampColors[zone], 1.0);
            } else {
                queueEntry(lamp, x, y, lampColors[zone], 2.0 * intensity);
            }
        }
    }
    return true;
}

void CLevelMeterSimple::draw(CSector* sector)
{
    for (const CDrawEntry& entry : drawList) {
        // An entry whose job is still null has nothing to draw.
        if (entry.job == nullptr)
            continue;
        // Positions are in window pixels; subtracting the sector's origin gives pixels of its
        // target. The list is only read, so several sectors can be drawn from one prepareDraw().
        sector->target->drawLayer(entry.job->source, entry.x - sector->windowRect.x, entry.y - sector->windowRect.y,
                                  sector->clipRect);
    }
}

} // namespace zel
