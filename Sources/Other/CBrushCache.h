#pragma once

#include <mutex>

#include "Core/CTreeMap.h"
#include "Other/CBrush.h"

namespace zel {

// Brushes by exact diameter, each built once with 16 x 16 centre positions; safe from any thread.
class CBrushCache {
public:
    CBrushCache() = default;
    ~CBrushCache();
    CBrushCache(const CBrushCache&) = delete;
    CBrushCache& operator=(const CBrushCache&) = delete;

    const CBrush* get(double diameter);

private:
    std::mutex mutex;
    CTreeMap<double, CBrush*> brushes; // owned
};

} // namespace zel
