/*
 * Builds and stores the colour tables of one palette record. setValues is the gate: it compares
 * the seven incoming values with the stored ones and, on a difference, rebuilds the gradient
 * tables and the hover table together. read fills the same values and tables from a stream, so a
 * later setValues with equal values keeps the tables that were read. write produces exactly the
 * layout read expects, and the two must be changed together.
 */
#include "UI/CDynamicColorData.h"

#include <cmath>
#include <cstring>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "Core/Numeric.h"

namespace zel {

namespace {

void split(uint32_t tone, double (&rgb)[3]) noexcept
{
    rgb[0] = static_cast<double>((tone >> 16) & 0xFF);
    rgb[1] = static_cast<double>((tone >> 8) & 0xFF);
    rgb[2] = static_cast<double>(tone & 0xFF);
}

} // namespace

CDynamicColorData::CDynamicColorData(int32_t gradientSize, bool hoverable)
{
    // A size of zero or less leaves the gradient empty; read then sizes it from the stream.
    if (gradientSize > 0)
        gradient.resize(gradientSize);
    if (hoverable)
        hover = COwnedItem<CColor>::create();
}

CDynamicColorData::~CDynamicColorData()
{
    freeHover();
    gradient.clear();
}

void CDynamicColorData::freeHover() noexcept
{
    COwnedItem<CColor>::destroy(hover);
    // read tests this pointer to decide whether a hover colour must be created, so it may not keep
    // the old address.
    hover = nullptr;
}

bool CDynamicColorData::nearlyEqual(double a, double b) noexcept
{
    // The comparison must include equality: for two zeros both sides are 0, and a strict test
    // would call them different and rebuild the tables on every call.
    return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * 2.2204461e-16;
}

void CDynamicColorData::gradientStep(uint32_t tone, uint32_t tone2, uint32_t tone3, int32_t count,
                                     int32_t index, int32_t (&rgb)[3]) noexcept
{
    double a[3], b[3], c[3];
    split(tone, a);
    split(tone2, b);
    split(tone3, c);
    // t runs from 0 at the first step to 1 at the last. Black to white in 3 steps gives t = 0.5 at
    // index 1, so 127.5, rounded to 128. A count below 2 would divide by zero or less, hence the
    // fixed 0, which yields the first tone.
    const double t = count < 2 ? 0.0 : static_cast<double>(index) * (1.0 / static_cast<double>(count - 1));
    for (int k = 0; k < 3; ++k) {
        double value;
        // With a third tone the range splits at the middle: of 5 steps, index 1 (t = 0.25) lies
        // halfway between the first two tones and index 2 is exactly the second.
        if (tone3 == noTone)
            value = a[k] + (b[k] - a[k]) * t;
        else if (t < 0.5)
            value = a[k] + (b[k] - a[k]) * (2.0 * t);
        else
            value = b[k] + (c[k] - b[k]) * (2.0 * (t - 0.5));
        rgb[k] = roundHalfAway(value);
    }
}

bool CDynamicColorData::setValues(uint32_t newTone, uint32_t newTone2, uint32_t newTone3, double newBrightness,
                                  double newContrast, double newOpacity, double newHoverBrightness)
{
    if (nearlyEqual(brightness, newBrightness) && nearlyEqual(contrast, newContrast)
        && nearlyEqual(hoverBrightness, newHoverBrightness) && nearlyEqual(opacity, newOpacity)
        && tone == newTone && tone2 == newTone2 && tone3 == newTone3)
        return false;
    // The members are set first because the table builds below read them, not the parameters.
    brightness = newBrightness;
    contrast = newContrast;
    hoverBrightness = newHoverBrightness;
    opacity = newOpacity;
    tone = newTone;
    tone2 = newTone2;
    tone3 = newTone3;

    const int32_t n = gradient.getCount();
    if (n < 2) {
        if (n == 1) {
            int32_t rgb[3];
            gradientStep(tone, tone2, tone3, 1, 0, rgb);
            gradient[0]->buildShadeTable(rgb[0], rgb[1], rgb[2], contrast, opacity, brightness);
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            int32_t rgb[3];
            gradientStep(tone, tone2, tone3, n, i, rgb);
            gradient[i]->buildShadeTable(rgb[0], rgb[1], rgb[2], contrast, opacity, brightness);
        }
    }
    // The hover colour is built from the first tone alone, whatever the gradient, with the hover
    // brightness added to the normal one.
    if (hover != nullptr) {
        int32_t rgb[3];
        gradientStep(tone, tone2, tone3, 1, 0, rgb);
        hover->buildShadeTable(rgb[0], rgb[1], rgb[2], contrast, opacity, brightness + hoverBrightness);
    }
    return true;
}

CError* CDynamicColorData::read(CInputStream* stream, int64_t bytesLeft)
{
    uint8_t head[headerBytes];
    if (CError* error = stream->read(head, headerBytes))
        return ZEL_PASS_ERROR(error);
    std::memcpy(&brightness, head, 8);
    std::memcpy(&contrast, head + 8, 8);
    std::memcpy(&hoverBrightness, head + 16, 8);
    std::memcpy(&opacity, head + 24, 8);
    std::memcpy(&tone, head + 32, 4);
    std::memcpy(&tone2, head + 36, 4);
    std::memcpy(&tone3, head + 40, 4);
    int32_t count = 0;
    std::memcpy(&count, head + 44, 4);

    // The cache is a file of the user's: a count nothing could hold would otherwise resize the
    // array to billions of colours before the read fails.
    const int64_t need = static_cast<int64_t>(count) * CColor::streamBytes + 1;
    // The extra byte in the needed size is the hover flag that follows the colours. A negative
    // bytesLeft turns off the size test but not the sign test.
    if (count < 0 || (bytesLeft >= 0 && need > bytesLeft - headerBytes))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CDynamicColorData_read_BadCount Unsupported file or file read error.");

    gradient.resize(count);
    for (int32_t i = 0; i < count; ++i) {
        // A colour's read changes nothing unless it read whole, so a cut record keeps no
        // half-read table.
        if (CError* error = gradient[i]->read(stream))
            return ZEL_PASS_ERROR(error);
    }
    uint8_t hasHover = 0;
    if (CError* error = stream->read(&hasHover, 1))
        return ZEL_PASS_ERROR(error);
    // The stream decides whether the record has a hover colour, overriding what the constructor
    // was told.
    if (hasHover == 0) {
        freeHover();
        return nullptr;
    }
    if (hover == nullptr)
        hover = COwnedItem<CColor>::create();
    if (CError* error = hover->read(stream))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CDynamicColorData::write(COutputStream* stream) const
{
    uint8_t head[headerBytes];
    // The header is 48 bytes: four doubles at 0 to 31, three tones at 32 to 43, the count at 44.
    // Values are copied in the machine's own byte order.
    const int32_t count = gradient.getCount();
    std::memcpy(head, &brightness, 8);
    std::memcpy(head + 8, &contrast, 8);
    std::memcpy(head + 16, &hoverBrightness, 8);
    std::memcpy(head + 24, &opacity, 8);
    std::memcpy(head + 32, &tone, 4);
    std::memcpy(head + 36, &tone2, 4);
    std::memcpy(head + 40, &tone3, 4);
    std::memcpy(head + 44, &count, 4);
    if (CError* error = stream->write(head, headerBytes))
        return ZEL_PASS_ERROR(error);
    for (int32_t i = 0; i < count; ++i)
        if (CError* error = gradient[i]->write(stream))
            return ZEL_PASS_ERROR(error);
    const uint8_t hasHover = hover != nullptr ? 1 : 0;
    if (CError* error = stream->write(&hasHover, 1))
        return ZEL_PASS_ERROR(error);
    if (hover != nullptr)
        if (CError* error = hover->write(stream))
            return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
