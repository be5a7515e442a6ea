/*
 * Builds a brush on the first request for its diameter and returns that same pointer until the
 * cache is destroyed.
 */
#include "Other/CBrushCache.h"

namespace zel {

CBrushCache::~CBrushCache()
{
    for (auto* node = brushes.first(); node != nullptr; node = brushes.next(node))
        delete node->value;
    brushes.clear();
}

const CBrush* CBrushCache::get(double diameter)
{
    // Held through the build, so no other caller gets a half-filled atlas.
    std::lock_guard<std::mutex> guard(mutex);
    auto* node = brushes.findOrInsert(diameter);
    if (node->value == nullptr) {
        node->value = new CBrush;
        node->value->build(4, diameter);
    }
    return node->value;
}

} // namespace zel
