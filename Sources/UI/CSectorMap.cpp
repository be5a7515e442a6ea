#include "UI/CSectorMap.h"

namespace zel {

void CSectorMap::moveView(CView*, const double*, const double*)
{
}

void CSectorMap::removeView(CView*, const double*)
{
}

void CSectorMap::invalidateViewSectors(const double*, CView*)
{
}

} // namespace zel
