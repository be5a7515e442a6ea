#pragma once

#include <cstdint>

#include "Core/CPtrArray.h"
#include "Core/CZelMemAllocator.h"
#include "Other/CImageLayerData.h"

namespace zel {

class CError;
class CInputStream;
class COutputStream;

// The geometry of a layer's copy at another display scale: its size and origin in copy pixels,
// and where the copy's first pixel centre and pixel step fall in layer pixels.
struct CImageLayerGeometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t originX = 0;
    int32_t originY = 0;
    double offsetX = 0.0;
    double offsetY = 0.0;
    double step = 1.0;
};

// One layer of an image: pixels with a description, tinted at drawing time by the colour of
// one of the drawing view's colour slots. A raw layer keeps one run-length copy per display
// scale it was asked for; those copies are what the raster draws.
class CImageLayer : public CZelMemAllocator, public CImageLayerData {
public:
    CImageLayer() noexcept = default;
    ~CImageLayer();

    // The colour slot (i16), then the layer data.
    CError* read(CInputStream* stream);
    CError* write(COutputStream* stream) const;

    // Describes the layer before setPixels; a negative fill shade is worked out from the raster
    // (width x height pixels of bitsPerPixel / 8 bytes). Returns the fill shade stored.
    int32_t setInfo(int32_t colorSlot, int32_t width, int32_t height, int32_t originX, int32_t originY,
                    int32_t extraWidth, int32_t extraHeight, int32_t alignFlags, int32_t format,
                    int32_t fillShade, const uint8_t* raster, int32_t bitsPerPixel, double scale,
                    double advance);

    // Replaces the pixels by the run-length rows of a raw raster of the layer's width x height
    // pixels of format x 8 bits. A depth that does not match the format encodes every row as
    // transparent.
    void setPixels(const uint8_t* raster, int32_t bitsPerPixel);

    // The layer to draw at display scale s: the layer itself when it is run-length coded,
    // else its copy for s, made on first request. Safe on several threads at once; the copy
    // lives as long as this layer.
    CImageLayer* getScaled(double s);
    // What getScaled would give without making anything: null while the copy for s is not made.
    CImageLayer* findScaled(double s);

    // The geometry of the copy for s, taken from the raster the copy is made from (sourceFor).
    CImageLayerGeometry getScaledGeometry(double s) const noexcept;
    // The geometry of a copy for s made from the given raster.
    static CImageLayerGeometry getScaledGeometryOf(const CImageLayerData& source, double s) noexcept;

    // The raster a copy for display scale s is made from: of this layer and the rasters drawn
    // for other scales, the one made for the smallest scale at or above s (a copy is then never
    // enlarged from a coarser drawing), else the one made for the largest scale.
    const CImageLayerData& sourceFor(double s) const noexcept;
    // Whether a raster drawn for another display scale may stand beside this layer: both raw,
    // of one format, and made for a scale that neither this layer nor another drawn raster has.
    bool acceptsDrawnScale(const CImageLayerData& drawn) const noexcept;

    // Fill shade of a raw raster: the rounded mean of byte 0 over pixels (1, 1) to (6, 6) of a
    // 32-bit raster, else its first byte; 255 when there is nothing to look at.
    static int32_t computeFillShade(const uint8_t* raster, int32_t width, int32_t height, int32_t bitsPerPixel) noexcept;

    // Destroys the idle resampling contexts (library unload; tests).
    static void releaseScalerPool() noexcept;

    int32_t colorSlot = 0;
    CPtrArray<CImageLayer> scaledCopies;
    // Raw rasters of this picture drawn for other display scales, each with its own box at its
    // scale; set while the set is read or built, only read afterwards.
    CPtrArray<CImageLayerData> drawnScales;
};

} // namespace zel
