#pragma once

#include <cstdint>

#include "Core/CPtrArray.h"
#include "Other/CColor.h"

namespace zel {

class CError;
class CInputStream;
class COutputStream;

// The working half of a palette entry: the seven values that decide its colours and the colours
// built from them, one per gradient step plus an optional hover colour. Tables are rebuilt only
// when a value differs, so a record read from the palette cache is used as it is.
class CDynamicColorData {
public:
    static constexpr uint32_t noTone = 0xFFFFFFFFu;
    // Seven values and the gradient count in front of the colours.
    static constexpr int32_t headerBytes = 4 * 8 + 3 * 4 + 4;

    // Gradient size 0 gives an empty record (the form the cache reads into).
    CDynamicColorData(int32_t gradientSize, bool hoverable);
    ~CDynamicColorData();
    CDynamicColorData(const CDynamicColorData&) = delete;
    CDynamicColorData& operator=(const CDynamicColorData&) = delete;

    // Returns true when something differed and every table was rebuilt.
    bool setValues(uint32_t tone, uint32_t tone2, uint32_t tone3, double brightness, double contrast,
                   double opacity, double hoverBrightness);

    // bytesLeft, when not negative, is what the stream still holds: a gradient count those bytes
    // cannot hold is refused before anything is resized. A read stops at the first failure and
    // keeps what it read.
    CError* read(CInputStream* stream, int64_t bytesLeft = -1);
    CError* write(COutputStream* stream) const;

    // Base colour of gradient step `index` of `count`, components rounded half away from zero.
    static void gradientStep(uint32_t tone, uint32_t tone2, uint32_t tone3, int32_t count, int32_t index,
                             int32_t (&rgb)[3]) noexcept;
    // Equal within the sum of magnitudes times the double epsilon; NaN never equals.
    static bool nearlyEqual(double a, double b) noexcept;

    int32_t getGradientCount() const noexcept { return gradient.getCount(); }
    CColor* getGradientColor(int32_t index) const noexcept { return gradient[index]; }
    CColor* getHoverColor() const noexcept { return hover; }

    double getBrightness() const noexcept { return brightness; }
    double getContrast() const noexcept { return contrast; }
    double getHoverBrightness() const noexcept { return hoverBrightness; }
    double getOpacity() const noexcept { return opacity; }
    uint32_t getTone() const noexcept { return tone; }
    uint32_t getTone2() const noexcept { return tone2; }
    uint32_t getTone3() const noexcept { return tone3; }

private:
    void freeHover() noexcept;

    double brightness = -1.0;
    double contrast = -1.0;
    double hoverBrightness = 0.0;
    double opacity = -1.0;
    uint32_t tone = noTone;
    uint32_t tone2 = noTone;
    uint32_t tone3 = noTone;
    CPtrArray<CColor> gradient;
    CColor* hover = nullptr;
};

} // namespace zel
