#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace zel {

class CError;

// What a view learns from the layout: its total rectangle (everything it draws, spread
// included) and the part of it that may be seen, four f64 each (x, y, width, height) in
// window pixels; and the request to measure its content again.
class CViewAreaUpdateHandler : public CCheckedObject {
public:
    virtual ~CViewAreaUpdateHandler() = default;
    // Prints the report when debugLayout is set.
    virtual CError* handleViewAreaUpdate(const double* total, const double* clip);
    // Views that size themselves from their content set their compact size here.
    virtual CError* updateCompactSize() { return nullptr; }
    // The area brought the first work of its kind (a repaint, layout, arrangement, animation)
    // to the window since the last render: something will change on the screen.
    virtual void onAreaWorkQueued() {}

    uint8_t debugLayout = 0;
    CString areaName;
};

} // namespace zel
