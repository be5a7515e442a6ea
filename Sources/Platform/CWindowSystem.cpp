/*
 * Searches a fresh getScreens() list on each call, leaving screen untouched when no frame matches.
 */
#include "Platform/CWindowSystem.h"

namespace zel {

bool CWindowSystem::getScreenAt(double x, double y, Screen& screen)
{
    for (const Screen& s : getScreens()) {
        if (s.frame.contains(x, y)) {
            screen = s;
            return true;
        }
    }
    return false;
}

} // namespace zel
