#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Other/CImageLayerData.h"

namespace zel::test {

// Position of the alpha byte in a raw pixel of a format (1, 2 or 4 bytes).
inline int32_t alphaIndex(int32_t format)
{
    return format == 1 ? 0 : format == 2 ? 1 : 3;
}

// A raw raster as the run-length rows keep it: alpha below 4 becomes zero bytes, alpha 254 and
// above becomes 255 with the colour or shade bytes kept, alpha 4 to 253 stays.
inline std::vector<uint8_t> normaliseRaster(std::vector<uint8_t> raw, int32_t format)
{
    for (size_t at = 0; at < raw.size(); at += size_t(format)) {
        uint8_t& alpha = raw[at + size_t(alphaIndex(format))];
        if (alpha < 4)
            std::memset(&raw[at], 0, size_t(format));
        else if (alpha >= 254)
            alpha = 255;
    }
    return raw;
}

// Decodes run-length rows back to a raw raster (format 4 as blue, green, red, alpha), written
// from the format's description independently of the encoder. Fails the test on a row that
// leaves the block or does not cover the width.
inline std::vector<uint8_t> decodeRuns(const CImageLayerData& layer)
{
    const int32_t w = layer.width;
    const int32_t h = layer.height;
    const int32_t f = layer.format;
    const int32_t e = f == 4 ? 4 : f - 1;
    std::vector<uint8_t> raw(size_t(w) * size_t(h) * size_t(f), 0);
    const uint8_t* bytes = layer.getPixelBytes();
    const int32_t count = layer.getPixelByteCount();
    EXPECT_GE(count, 2 + 4 * h);
    for (int32_t r = 0; r < h; ++r) {
        uint32_t offset = 0;
        std::memcpy(&offset, bytes + 2 + 4 * r, 4);
        if (offset == 0)
            continue;
        const uint8_t* p = bytes + offset;
        int32_t x = 0;
        while (x < w) {
            uint32_t header = *p++;
            if (header & 4)
                header |= uint32_t(*p++) << 8;
            const int32_t length = int32_t(header >> 3);
            const int32_t code = int32_t(header & 3);
            for (int32_t i = 0; i < length; ++i) {
                uint8_t* out = &raw[(size_t(r) * w + size_t(x + i)) * size_t(f)];
                const uint8_t* in = code == 1 ? p + i * f : code == 2 ? p + i * e : p;
                if (code == 0)
                    continue;
                if (code == 1) {
                    if (f == 4) {
                        out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
                    } else {
                        std::memcpy(out, in, size_t(f));
                    }
                } else if (f == 1) {
                    out[0] = 255;
                } else if (f == 2) {
                    out[0] = in[0], out[1] = 255;
                } else {
                    EXPECT_EQ(in[3], 255);
                    out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255;
                }
            }
            p += code == 1 ? length * f : code == 2 ? length * e : code == 3 ? e : 0;
            x += length;
            EXPECT_LE(p - bytes, count) << "row " << r;
        }
        EXPECT_EQ(x, w) << "row " << r;
    }
    return raw;
}

// One pixel of run-length rows as stored: its run's code and its stored bytes (format 4 as red,
// green, blue, alpha; format 2 as shade, alpha; format 1 as alpha), alpha 255 for opaque runs.
struct CRunPixel {
    int32_t code = 0;
    uint8_t bytes[4] = {0, 0, 0, 0};
};

// Every pixel of the layer's rows, row after row; rows with offset 0 are code 0 throughout.
inline std::vector<CRunPixel> decodeRunPixels(const CImageLayerData& layer)
{
    const int32_t w = layer.width;
    const int32_t h = layer.height;
    const int32_t f = layer.format;
    const int32_t e = f == 4 ? 4 : f - 1;
    std::vector<CRunPixel> out(size_t(w) * size_t(h));
    const uint8_t* bytes = layer.getPixelBytes();
    for (int32_t r = 0; r < h; ++r) {
        uint32_t offset = 0;
        std::memcpy(&offset, bytes + 2 + 4 * r, 4);
        if (offset == 0)
            continue;
        const uint8_t* p = bytes + offset;
        for (int32_t x = 0; x < w;) {
            uint32_t header = *p++;
            if (header & 4)
                header |= uint32_t(*p++) << 8;
            const int32_t length = int32_t(header >> 3);
            const int32_t code = int32_t(header & 3);
            for (int32_t i = 0; i < length && x + i < w; ++i) {
                CRunPixel& px = out[size_t(r) * w + size_t(x + i)];
                px.code = code;
                const uint8_t* in = code == 1 ? p + i * f : code == 2 ? p + i * e : p;
                if (code == 1)
                    std::memcpy(px.bytes, in, size_t(f));
                else if (code >= 2) {
                    std::memcpy(px.bytes, in, size_t(e));
                    px.bytes[f == 4 ? 3 : e] = 255;
                }
            }
            p += code == 1 ? length * f : code == 2 ? length * e : code == 3 ? e : 0;
            x += length;
        }
    }
    return out;
}

// A raster that exercises every run kind: stretches of one alpha class, some of one repeated
// colour (uniform runs), some with alpha right at the class edges.
inline std::vector<uint8_t> randomRaster(std::mt19937& random, int32_t w, int32_t h, int32_t format)
{
    static const uint8_t edgeAlphas[] = {0, 1, 3, 4, 5, 128, 252, 253, 254, 255};
    std::vector<uint8_t> raw(size_t(w) * size_t(h) * size_t(format));
    size_t at = 0;
    while (at < raw.size()) {
        const int32_t stretch = 1 + int32_t(random() % 40);
        const int32_t kind = int32_t(random() % 4);
        uint8_t colour[4] = {uint8_t(random()), uint8_t(random()), uint8_t(random()), 255};
        for (int32_t i = 0; i < stretch && at < raw.size(); ++i, at += size_t(format)) {
            uint8_t* px = &raw[at];
            for (int32_t c = 0; c < format; ++c)
                px[c] = kind == 3 ? colour[c] : uint8_t(random());
            uint8_t& alpha = px[alphaIndex(format)];
            switch (kind) {
            case 0: alpha = uint8_t(random() % 4); break;
            case 1: alpha = edgeAlphas[random() % 10]; break;
            case 2: alpha = uint8_t(254 + random() % 2); break;
            default: alpha = 255; break;
            }
        }
    }
    return raw;
}

} // namespace zel::test
