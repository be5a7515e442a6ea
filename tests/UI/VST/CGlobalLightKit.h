#pragma once
// The main window's global light as the style draws it over everything below it, for tests that
// work out by hand what a pixel of the main window shows.
#include <cstdint>

namespace zel::test {

// The light: colour 47d14e at opacity 0.15 and brightness 1 (k = 0.15 x 32768), centred at 30% x
// 20% of the window (858 x 192 units), radius 320 at scale 1; the weight of a pixel is the
// falloff table at q = 2.25 (d / R)^2 / 0.07, interpolated.
inline double globalLightFalloff(double k, int i)
{
    const double x = 0.07 * i;
    return k * (11.768513091756 - x) / (11.768513091756 + 0.7445819484211781 * i + (x * x + 5.82967906616499) * x * x);
}

// A 0xRRGGBB colour at window pixel (px, py) of the main window at that scale, under the light.
inline uint32_t underGlobalLight(uint32_t rgb, int32_t px, int32_t py, int32_t scale)
{
    const double k = 0.15 * 32768.0;
    const double cx = 0.3 * 858.0 * scale, cy = 0.2 * 192.0 * scale, radius = 320.0 * scale;
    const double s = (1.5 / radius) * (1.5 / radius) * 14.285714285714285;
    const double dx = px - cx, dy = py - cy;
    const double q = (dx * dx + dy * dy) * s;
    const int i = int(q);
    const auto falloffAt = [k](int n) { return globalLightFalloff(k, n); };
    const double a = i <= 99 ? falloffAt(i) + (falloffAt(i + 1) - falloffAt(i)) * (q - i)
                             : k * 0.0017196962734455372;
    const int32_t w = int32_t(a);
    const int32_t light[3] = {0x47, 0xd1, 0x4e};
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        const int32_t v = int32_t(rgb >> (16 - 8 * c) & 0xFF);
        out |= uint32_t((v + ((light[c] - v) * w >> 15)) & 0xFF) << (16 - 8 * c);
    }
    return out;
}

} // namespace zel::test
