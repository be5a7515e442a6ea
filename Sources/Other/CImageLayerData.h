#pragma once

#include <cstdint>

#include "Core/CByteArray.h"

namespace zel {

class CError;
class CInputStream;
class COutputStream;

// The pixel description and pixel bytes of one image layer: a rectangle of pixels in format 1
// (coverage), 2 (shade index, alpha) or 4 (blue, green, red, alpha), made for one display
// scale, as a raw raster or as run-length rows.
class CImageLayerData {
public:
    // Bytes of the stored layer data before the pixel block's count.
    static constexpr int32_t headerBytes = 35;

    CImageLayerData() noexcept = default;
    CImageLayerData(const CImageLayerData&) = delete;
    CImageLayerData& operator=(const CImageLayerData&) = delete;

    // The stored layer data. Nothing changes unless the whole record was read and is sound: a
    // format of 1, 2 or 4, a finite scale above 0, no negative size, a raw block that is empty
    // or holds exactly width x height x format bytes, run-length rows that stay inside their
    // block and cover the width exactly. From a stream over lasting memory the pixel bytes are
    // borrowed, not copied.
    CError* read(CInputStream* stream);
    CError* write(COutputStream* stream) const;
    void reset();

    // The pixel bytes, owned or borrowed, and their count.
    const uint8_t* getPixelBytes() const noexcept;
    int32_t getPixelByteCount() const noexcept;

    // Whether run-length rows `bytes` of `count` bytes fit a layer of this size and format:
    // every row offset, header and payload inside the block and every row's runs adding up to
    // the width. An empty block counts as sound (the layer draws nothing).
    static bool checkEncodedRows(const uint8_t* bytes, int32_t count, int32_t width, int32_t height,
                                 int32_t format) noexcept;

    double scale = 1.0;
    double invScale = 1.0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t extraWidth = 0;
    int32_t extraHeight = 0;
    int32_t alignFlags = 0;
    int32_t fillShade = 128;
    double advance = 0.0;
    int32_t format = 1;
    uint8_t isEncoded = 0;
    CByteArray data;
    // Bytes in the memory of the stream the layer was read from, right after their u32 count;
    // null when the pixels are in `data`.
    const uint8_t* externalData = nullptr;
};

} // namespace zel
