#pragma once

#include "Other/CColor.h"
#include "UI/CView.h"

namespace zel {

// Fills its area with shade 255 of one colour that its owner sets in code (tag "ui:color-fill"):
// the owner rebuilds the colour's shade table on the main thread, outside a paint pass, and
// invalidates the view. A colour without a table paints white.
class CColorFill : public CView {
public:
    CColorFill() { color.setOpacity(1.0); }
    ~CColorFill() override = default;

    void draw(CSector* sector) override;

    CColor color;
};

} // namespace zel
