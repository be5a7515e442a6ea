#pragma once

#include <cstdint>

namespace zel {

class CSector;

// The pixel rectangle of one colour slot of a view, to which its drawing clips. Integers are
// window pixels, rectangles x, y, width, height.
struct CViewColorSlotRect {
    // Slot 1 only: the view's opaque rectangle is not empty.
    uint8_t isOpaque = 0;
    // The record of slot 0; null in slot 0 itself.
    CViewColorSlotRect* parent = nullptr;
    // Slot 1 only: the opaque part of the view within its clip rectangle.
    int32_t opaqueRect[4] = {};
    // baseRect within the parent record's effectiveRect.
    int32_t effectiveRect[4] = {};
    int32_t baseRect[4] = {};

    // effectiveRect in the sector's pixels, within its clipRect; false, leaving out alone, when
    // nothing of it is there.
    bool clipToSector(const CSector* sector, int32_t* out) const;
};

} // namespace zel
