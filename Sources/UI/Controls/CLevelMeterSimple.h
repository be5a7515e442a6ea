#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Other/CColor.h"
#include "UI/CLevelMeterBase.h"

namespace zel {

struct CImageDrawJob;

// A lamp meter (tag "ui:level-meter-simple"): two columns of lamps for channels 0 and 1, one lamp
// per threshold with a label per row. A lamp lights in proportion to where the channel's level
// lies between its threshold and the next; the top lamp of a normal meter is an overload lamp
// driven by the peak. The gain-reduction variant turns the scale upside down. Lamps are the
// images "Back", "Halo" and "Lamp" of the view's image set, tinted by zone.
class CLevelMeterSimple : public CLevelMeterBase {
public:
    // One image the next draw blits, at window pixels x, y.
    struct CDrawEntry {
        int32_t x = 0;
        int32_t y = 0;
        CImageDrawJob* job = nullptr;
    };

    CLevelMeterSimple();
    ~CLevelMeterSimple() override;

    CError* init() override;
    CError* initChilds() override;
    CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    CError* updateCompactSize() override;
    bool prepareDraw() override;
    void draw(CSector* sector) override;

    void onChannelValues(int32_t listenerIndex, int32_t channel, double time) override;
    // Takes channel 0 or 1 from the listener (-1: both go dark) and repaints the lamps that
    // changed.
    virtual void updateChannel(int32_t listenerIndex, int32_t channel);
    virtual CError* updateLayout();

    // How much the lamp of a row in a column (0 or 1) is lit, 0 to 1.
    double lampIntensity(int32_t row, int32_t column) const;

    const CArray<CDrawEntry>& getDrawList() const noexcept { return drawList; }
    const CArray<CView*>& getLabels() const noexcept { return labels; }
    const CArray<double>& getThresholds() const noexcept { return thresholds; }
    double getOriginX() const noexcept { return originX; }
    double getOriginY() const noexcept { return originY; }
    double getColumnWidth() const noexcept { return columnWidth; }
    double getLampSpacing() const noexcept { return lampSpacing; }
    double getLevel(int32_t column) const noexcept { return level[column]; }
    const CColor& getHaloColor(int32_t zone) const noexcept { return haloColors[zone]; }

    static void declareAttributes(CClassDescriptor* descriptor);

private:
    // The first image of the named range; -1 when the set lacks it.
    int32_t findImageIndex(const char* name) const;
    // The window pixel a lamp's images are drawn at.
    void lampPosition(int32_t row, int32_t column, int32_t& x, int32_t& y) const;
    // Invalidates the lamps whose intensity is no longer the one last prepared for drawing, each
    // over what its images cover; the whole view while nothing was prepared yet.
    void invalidateChangedLamps();
    void queueEntry(int32_t frame, int32_t x, int32_t y, CColor* color, double opacity);
    // The halo colour of zone 0, 1 or 2 from its lamp colour; rebuilt only when it changed.
    CColor* updateHaloColor(int32_t zone, CColor* lamp);

    double originX = 0.0;
    double originY = 0.0;
    CArray<CDrawEntry> drawList;
    CColor haloColors[3];
    CArray<CView*> labels; // children
    double columnWidth = 0.0;
    double lampSpacing = 0.0;
    double haloCache[3][3] = {{-1.0, -1.0, -1.0}, {-1.0, -1.0, -1.0}, {-1.0, -1.0, -1.0}};
    bool gainReduction = false;
    double level[2] = {-300.0, -300.0};
    double peak[2] = {-300.0, -300.0};
    CArray<double> thresholds;
    CArray<int32_t> lampSlots;
    CArray<int32_t> haloSlots;
    // Per lamp (column * rows + row): the intensity of the last prepared draw list, and whether it
    // was invalidated since.
    CArray<double> drawnIntensities;
    CArray<uint8_t> lampInvalidated;
};

} // namespace zel
