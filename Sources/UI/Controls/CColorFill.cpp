/*
 * Paints the view's rectangle in the colour its owner set.
 */
#include "UI/Controls/CColorFill.h"

namespace zel {

void CColorFill::draw(CSector* sector)
{
    drawColorSlotRect(sector, 1, &color, 255);
}

} // namespace zel
