/*
 * Turns raw layer pixels into run-length rows and makes, once per display scale, the copies that
 * are drawn. A request for a scale looks for a finished copy, otherwise picks the best raw raster,
 * computes the copy's box, resamples into a temporary raster and encodes that. The list of copies
 * and the pool of idle scalers share one spin lock, which is dropped during the slow work; the
 * list is therefore searched again before a new copy is added. Encoded layers are never scaled
 * further and stand for themselves at every scale.
 */
#include "Other/CImageLayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/COutputStream.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CImageScaler.h"
#include "Platform/CSpinLock.h"

namespace zel {

namespace {

// Guards every layer's scaledCopies and the pool of idle scalers; held only to search, append,
// push and pop, never while resampling.
CSpinLock layerLock;
// Head of a list chained through the scalers' next pointers; a scaler in use is off the list, so
// one thread at a time has it.
CImageScaler* idleScalers = nullptr;

// The longest run a two-byte header can hold: 16 bits less 3 for code and size flag leave 13, and
// 2^13 - 1 is 8191.
constexpr int32_t kMaxRun = 8191;
// The largest copy made: the stored layer format keeps sizes in 16 bits.
constexpr double kMaxScaledExtent = 32767.0;
constexpr double kMaxScaledBytes = 2147483648.0;

// Empties the pool at the library's unload, before the memory pools go: a static object's
// destructor is tied to this library under every runtime, and it is built after the pools.
struct CScalerPoolLifetime {
    ~CScalerPoolLifetime() { CImageLayer::releaseScalerPool(); }
};

// The static is built on the first call, so this has to run before a scaler first enters the pool;
// its destructor then empties the pool.
void keepPoolUntilUnload()
{
    static const CScalerPoolLifetime lifetime;
    (void)lifetime;
}

// Compares scales exactly, so a NaN would never be found again; callers replace such scales by 0
// first. The caller holds layerLock.
CImageLayer* findCopy(const CPtrArray<CImageLayer>& copies, double s) noexcept
{
    for (CImageLayer* copy : copies) {
        if (copy->scale == s)
            return copy;
    }
    return nullptr;
}

bool isKnownFormat(int32_t format) noexcept
{
    return format == 1 || format == 2 || format == 4;
}

// Collects one row's runs and writes them with their headers.
class CRunWriter {
public:
    // An opaque pixel needs no alpha in formats 1 and 2, so it takes 0 and 1 bytes there; in
    // format 4 it keeps all 4.
    CRunWriter(CWriteSeqBuffer& out, int32_t format) noexcept
        : out(out)
        , format(format)
        , opaqueBytes(format == 4 ? 4 : format - 1)
    {
        // Room for the longest run at full pixel size. The add method does not check bounds and
        // relies on writeRow closing a run at kMaxRun.
        scratch = static_cast<uint8_t*>(allocBlock(size_t(kMaxRun) * size_t(format)));
    }
    ~CRunWriter() { freePoolBlock(scratch); }
    CRunWriter(const CRunWriter&) = delete;
    CRunWriter& operator=(const CRunWriter&) = delete;

    // Encodes one raw row of `width` pixels; returns false when it is wholly transparent and
    // wrote nothing.
    bool writeRow(const uint8_t* row, int32_t width, int64_t& written)
    {
        length = 0;
        bool wroteAny = false;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* pixel = row + int64_t(x) * format;
            const uint8_t alpha = pixel[format == 1 ? 0 : format == 2 ? 1 : 3];
            // Alpha 1 to 3 is dropped as transparent; 254 is stored as opaque.
            const int32_t pixelKind = alpha < 4 ? 0 : alpha < 254 ? 1 : 2;
            // The run is closed before the pixel is added, so a run never mixes kinds or outgrows
            // the scratch block.
            if (length > 0 && (length == kMaxRun || pixelKind != kind)) {
                written += close();
                wroteAny = true;
            }
            if (length == 0) {
                kind = pixelKind;
                allEqual = true;
                used = 0;
            }
            add(pixel);
        }
        if (length > 0) {
            // Here one transparent run spans the row and nothing was written before it, so the row
            // can be left out. A transparent run at the end of any other row is still written,
            // because the run lengths have to add up to the width.
            if (kind == 0 && length == width)
                return wroteAny;
            written += close();
            wroteAny = true;
        }
        return wroteAny;
    }

private:
    // Appends a pixel to the scratch block in stored form; format 4 exchanges bytes 0 and 2 on the
    // way. A transparent pixel only raises the length.
    void add(const uint8_t* pixel) noexcept
    {
        uint8_t* to = scratch + used;
        if (kind == 1) {
            if (format == 4) {
                to[0] = pixel[2];
                to[1] = pixel[1];
                to[2] = pixel[0];
                to[3] = pixel[3];
            } else {
                std::memcpy(to, pixel, size_t(format));
            }
            used += format;
        } else if (kind == 2) {
            if (format == 4) {
                to[0] = pixel[2];
                to[1] = pixel[1];
                to[2] = pixel[0];
                to[3] = 255;
            } else if (format == 2) {
                to[0] = pixel[0];
            }
            // Compares with the run's first pixel, which stays at the start of scratch. With no
            // opaque bytes (format 1) there is nothing to compare, and the run counts as uniform.
            if (length > 0 && opaqueBytes > 0)
                allEqual = allEqual && std::memcmp(to, scratch, size_t(format == 4 ? 3 : 1)) == 0;
            used += opaqueBytes;
        }
        ++length;
    }

    // Writes the run and returns its size in bytes, which keeps the caller's running offset right.
    // Code 3 is an opaque run of a single value, stored once instead of per pixel.
    int64_t close()
    {
        const int32_t code = kind == 2 && allEqual ? 3 : kind;
        uint8_t header[2];
        int32_t headerBytes = 1;
        // Bits 0 and 1 hold the code, bit 2 marks a second byte and the length starts at bit 3.
        // Length 5 with code 3 gives the byte 0x2B; length 100 with code 1 gives 0x325, written as
        // 0x25, 0x03.
        if (length <= 31) {
            header[0] = uint8_t(length << 3 | code);
        } else {
            const uint32_t v = uint32_t(length) << 3 | 4 | uint32_t(code);
            header[0] = uint8_t(v);
            header[1] = uint8_t(v >> 8);
            headerBytes = 2;
        }
        const int32_t payload = code == 3 ? opaqueBytes : code == 0 ? 0 : used;
        report(out.write(header, headerBytes));
        if (payload > 0)
            report(out.write(scratch, payload));
        length = 0;
        return headerBytes + payload;
    }

    // A failed write is printed and the encoding goes on: the layer still gets its rows.
    static void report(CError* error)
    {
        if (error != nullptr) {
            printErrors(error);
            releaseError(error);
        }
    }

    CWriteSeqBuffer& out;
    const int32_t format;
    const int32_t opaqueBytes;
    uint8_t* scratch;
    int32_t length = 0;
    int32_t kind = 0;
    int32_t used = 0;
    bool allEqual = true;
};

} // namespace

CImageLayer::~CImageLayer() = default;

CError* CImageLayer::read(CInputStream* stream)
{
    uint8_t slot[2];
    if (CError* error = stream->read(slot, 2))
        return ZEL_PASS_ERROR(error);
    if (CError* error = CImageLayerData::read(stream))
        return ZEL_PASS_ERROR(error);
    // Set only after the layer data was accepted, so a failed read keeps the old slot together
    // with the old pixels. The cast restores the sign of negative slots.
    colorSlot = int16_t(loadU16(slot));
    // Copies of the old pixels, and rasters drawn for them, would be drawn in place of the new
    // ones.
    scaledCopies.clear();
    drawnScales.clear();
    return nullptr;
}

CError* CImageLayer::write(COutputStream* stream) const
{
    uint8_t slot[2];
    storeU16(slot, uint16_t(colorSlot));
    if (CError* error = stream->write(slot, 2))
        return ZEL_PASS_ERROR(error);
    if (CError* error = CImageLayerData::write(stream))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

int32_t CImageLayer::computeFillShade(const uint8_t* raster, int32_t w, int32_t h, int32_t bitsPerPixel) noexcept
{
    if (raster == nullptr)
        return 255;
    if (bitsPerPixel == 32) {
        if (w < 2 || h < 2)
            return 255;
        // Row 0 and column 0 are left out, and small rasters shrink the window: 5 x 4 pixels give
        // right = 4 and bottom = 3, a mean over 12 pixels. The check above guarantees at least
        // one.
        const int32_t right = std::min(w - 1, 6);
        const int32_t bottom = std::min(h - 1, 6);
        int64_t sum = 0;
        for (int32_t y = 1; y <= bottom; ++y) {
            for (int32_t x = 1; x <= right; ++x)
                sum += raster[(int64_t(y) * w + x) * 4];
        }
        return int32_t(std::round(double(sum) / double(right * bottom)));
    }
    return int64_t(w) * h != 0 ? raster[0] : 255;
}

// Marks the layer as raw. The raster is used only to work out a negative shade and is not kept.
int32_t CImageLayer::setInfo(int32_t slot, int32_t w, int32_t h, int32_t x, int32_t y, int32_t ew, int32_t eh,
                             int32_t flags, int32_t fmt, int32_t shade, const uint8_t* raster, int32_t bitsPerPixel,
                             double layerScale, double layerAdvance)
{
    colorSlot = slot;
    scale = layerScale;
    invScale = 1.0 / layerScale;
    width = w;
    height = h;
    originX = x;
    originY = y;
    extraWidth = ew;
    extraHeight = eh;
    alignFlags = flags;
    advance = layerAdvance;
    format = fmt;
    isEncoded = 0;
    fillShade = shade >= 0 ? shade : computeFillShade(raster, w, h, bitsPerPixel);
    return fillShade;
}

// Builds a 16-bit row count, one 32-bit offset per row and then the runs. Offsets count from the
// start of the block, and 0 means a transparent row; with 3 rows the table takes 14 bytes, so the
// first visible row has offset 14. Width, height and format must be set before the call.
void CImageLayer::setPixels(const uint8_t* raster, int32_t bitsPerPixel)
{
    const int32_t rows = height > 0 ? height : 0;
    const int64_t tableBytes = 2 + 4 * int64_t(rows);
    isEncoded = 1;
    externalData = nullptr;
    // A table too large for a 32-bit size leaves the layer encoded but with no data at all.
    if (tableBytes > INT32_MAX) {
        data.clear();
        return;
    }
    data.setSize(int32_t(tableBytes));
    uint8_t* table = data.getData();
    std::memset(table, 0, size_t(tableBytes));
    storeU16(table, uint16_t(rows));
    // Without pixels of the described format every row stays transparent.
    if (width <= 0 || raster == nullptr || !isKnownFormat(format) || bitsPerPixel != format * 8)
        return;

    CWriteSeqBuffer out;
    // The still empty table goes out first to reserve its place, since the offsets are known only
    // once the rows are encoded.
    if (CError* error = out.write(table, int32_t(tableBytes))) {
        printErrors(error);
        releaseError(error);
    }
    CByteArray offsets(table, int32_t(tableBytes));
    int64_t running = tableBytes;
    {
        CRunWriter runs(out, format);
        const int64_t rowBytes = int64_t(width) * format;
        for (int32_t r = 0; r < rows; ++r) {
            const int64_t offset = running;
            // The offset is taken before the call, because writeRow moves running past the row's
            // bytes.
            if (runs.writeRow(raster + r * rowBytes, width, running))
                storeU32(offsets.getData() + 2 + 4 * r, uint32_t(offset));
        }
    }
    out.copyTo(data);
    // Puts the finished offsets over the reserved table; the size check keeps the copy inside the
    // block if writes failed.
    if (data.getSize() >= tableBytes)
        std::memcpy(data.getData(), offsets.getData(), size_t(tableBytes));
}

// With rasters for scales 1, 2 and 4, a request for 1.5 gives 2 and one for 5 gives 4. A raster
// below s replaces the best only while the best is below s too. No lock is taken, so drawnScales
// must not change meanwhile.
const CImageLayerData& CImageLayer::sourceFor(double s) const noexcept
{
    const CImageLayerData* best = this;
    for (const CImageLayerData* drawn : drawnScales) {
        const bool drawnAbove = drawn->scale >= s;
        const bool bestAbove = best->scale >= s;
        if (drawnAbove ? !bestAbove || drawn->scale < best->scale : !bestAbove && drawn->scale > best->scale)
            best = drawn;
    }
    return *best;
}

bool CImageLayer::acceptsDrawnScale(const CImageLayerData& drawn) const noexcept
{
    if (isEncoded != 0 || drawn.isEncoded != 0 || drawn.format != format || drawn.scale == scale)
        return false;
    // The candidate itself is passed over, so a raster already in the list can be tested as well.
    for (const CImageLayerData* other : drawnScales)
        if (other != &drawn && other->scale == drawn.scale)
            return false;
    return true;
}

CImageLayerGeometry CImageLayer::getScaledGeometryOf(const CImageLayerData& source, double s) noexcept
{
    const double scale = source.scale;
    const double invScale = source.invScale;
    const int32_t width = source.width, height = source.height, originX = source.originX, originY = source.originY;
    const int32_t format = source.format, alignFlags = source.alignFlags;
    CImageLayerGeometry g;
    // At the source's own scale the box is taken over unchanged, with step 1 and no offset.
    if (s == scale) {
        g.width = width;
        g.height = height;
        g.originX = originX;
        g.originY = originY;
        return g;
    }
    const double k = s * invScale;
    const double step = 1.0 / k;
    // The origin is rounded down to a whole copy pixel, so the copy may begin a little before the
    // layer; fx0 is that start in layer pixels, zero or less apart from rounding. With originX 3,
    // width 10 and k 0.5, xs is 1, step is 2, fx0 is -1 and w is 5.5 rounded up to 6.
    const double xs = std::floor(originX * k);
    const double fx0 = xs * step - originX;
    const double ys = std::floor(originY * k);
    const double fy0 = ys * step - originY;
    // Cut to 1/128 pixel before rounding up, so an extent just above a whole number does not
    // gain a pixel.
    const double w = std::ceil(std::trunc((width - fx0) * 128.0 * k) / 128.0);
    // For example, an extent of 10.005 becomes 1280.64, is cut to 1280 and gives 10 pixels, not
    // 11.
    const double h = std::ceil(std::trunc(128.0 * k * (height - fy0)) / 128.0);
    // A scale that is not a positive number, or one that would make a copy larger than a layer
    // can be stored (16-bit sides, a pixel block below 2^31 bytes), gives an empty copy.
    if (!(std::isfinite(k) && k > 0.0 && w >= 0.0 && w <= kMaxScaledExtent && h >= 0.0 && h <= kMaxScaledExtent
          && w * h * std::max(format, 1) < kMaxScaledBytes && std::fabs(xs) <= kMaxScaledExtent * 2
          && std::fabs(ys) <= kMaxScaledExtent * 2)) {
        // The test above is written as a negated whole, so a NaN in any of its values ends here
        // too.
        g.width = 0;
        g.height = 0;
        return g;
    }
    g.width = int32_t(w);
    g.height = int32_t(h);
    g.originX = int32_t(xs);
    g.originY = int32_t(ys);
    g.step = step;
    // The first copy pixel's centre lies half a step after its edge; taking off 0.5 makes whole
    // numbers fall on the centres of layer pixels.
    g.offsetX = fx0 + step / 2.0 - 0.5;
    g.offsetY = fy0 + step / 2.0 - 0.5;
    // Surplus of the copy over the scaled layer, in copy pixels, moved to the side that is not
    // kept exact.
    const double dx = w - (width - fx0) * k;
    const double dy = h - (height - fy0) * k;
    // Bits 0 and 1 place the copy across, bits 2 and 3 down: 1 shifts by half the surplus, 2 by
    // all of it. In the example above dx is 0.5, so offsetX goes from -0.5 to 0 or to 0.5.
    switch (alignFlags & 3) {
    case 1: g.offsetX += dx * step / 2.0; break;
    case 2: g.offsetX += dx * step; break;
    default: break;
    }
    switch ((alignFlags >> 2) & 3) {
    case 1: g.offsetY += dy * step / 2.0; break;
    case 2: g.offsetY += dy * step; break;
    default: break;
    }
    return g;
}

CImageLayerGeometry CImageLayer::getScaledGeometry(double s) const noexcept
{
    return getScaledGeometryOf(sourceFor(s), s);
}

CImageLayer* CImageLayer::getScaled(double s)
{
    if (isEncoded != 0)
        return this;
    // Every scale that is not a positive number shares one empty copy.
    if (!(std::isfinite(s) && s > 0.0))
        s = 0.0;

    // The common case ends here: the copy exists, and the lock is held only for the search.
    layerLock.lock();
    if (CImageLayer* found = findCopy(scaledCopies, s)) {
        layerLock.unlock();
        return found;
    }
    layerLock.unlock();

    CImageLayer* copy = new CImageLayer;
    copy->colorSlot = colorSlot;
    copy->alignFlags = alignFlags;
    copy->format = format;
    copy->scale = s;
    copy->invScale = 1.0 / s;
    copy->extraWidth = 0;
    copy->extraHeight = 0;
    copy->advance = 0.0;

    // The raw pixels of the raster drawn nearest to s, when they are there and match their
    // description; otherwise the copy is empty (every row transparent).
    const CImageLayerData& source = sourceFor(s);
    const uint8_t* pixels = source.getPixelBytes();
    // The byte count must match the box exactly, since the resampler and the encoder index the
    // pixels by width and height alone.
    const bool hasPixels = isKnownFormat(format) && source.width > 0 && source.height > 0 && pixels != nullptr
        && int64_t(source.getPixelByteCount()) == int64_t(source.width) * source.height * format;

    // Scale 0 gets its empty box directly, because the general formula would divide by a k of
    // zero.
    const CImageLayerGeometry g = s == 0.0 ? CImageLayerGeometry{0, 0, 0, 0, 0.0, 0.0, 1.0} : getScaledGeometry(s);
    copy->width = g.width;
    copy->height = g.height;
    copy->originX = g.originX;
    copy->originY = g.originY;

    const uint8_t* raster = nullptr;
    uint8_t* scaledRaster = nullptr;
    alignas(16) uint8_t smallRaster[64];
    // A raster drawn for exactly this scale is encoded as it is, without resampling.
    if (hasPixels && s == source.scale) {
        raster = pixels;
    } else if (hasPixels && g.width > 0 && g.height > 0) {
        const size_t bytes = size_t(g.width) * size_t(g.height) * size_t(format);
        // Up to 64 bytes, such as 4 x 4 pixels of format 4, stay on the stack and need no pool
        // block.
        scaledRaster = bytes <= sizeof(smallRaster) ? smallRaster : static_cast<uint8_t*>(allocBlock(bytes));

        // Takes a scaler off the pool, or makes one when it is empty, so threads that resample
        // together never share one.
        layerLock.lock();
        CImageScaler* scaler = idleScalers;
        if (scaler != nullptr)
            idleScalers = scaler->next;
        layerLock.unlock();
        if (scaler == nullptr)
            scaler = new CImageScaler;

        CImageScaleParams params;
        params.stepX = -g.step;
        params.stepY = -g.step;
        params.offsetX = g.offsetX;
        params.offsetY = g.offsetY;
        params.radius = 3.0;
        // If nothing was resampled the raster is zeroed; its alpha is then 0 and the copy comes
        // out transparent, not filled with leftover memory.
        if (scaler->resample(pixels, source.width, source.height, scaledRaster, g.width, g.height, format, &params) == 0)
            std::memset(scaledRaster, 0, bytes);

        keepPoolUntilUnload();
        layerLock.lock();
        scaler->next = idleScalers;
        idleScalers = scaler;
        layerLock.unlock();
        raster = scaledRaster;
    }

    copy->fillShade = fillShade >= 0 ? fillShade : computeFillShade(raster, copy->width, copy->height, format * 8);
    // Encoding also sets isEncoded, so asking the copy itself for a scale returns that copy.
    copy->setPixels(raster, format * 8);
    // Only a pool block is given back; the raster may also be the stack buffer or the source's own
    // pixels.
    if (scaledRaster != nullptr && scaledRaster != smallRaster)
        freePoolBlock(scaledRaster);

    layerLock.lock();
    // Another thread may have added the same scale meanwhile. Its copy wins and this one is
    // deleted, so pointers already handed out stay valid and each scale has one copy.
    if (CImageLayer* found = findCopy(scaledCopies, s)) {
        layerLock.unlock();
        delete copy;
        return found;
    }
    scaledCopies.adopt(copy);
    layerLock.unlock();
    return copy;
}

CImageLayer* CImageLayer::findScaled(double s)
{
    if (isEncoded != 0)
        return this;
    // The same replacement as in getScaled, or the shared empty copy would not be found.
    if (!(std::isfinite(s) && s > 0.0))
        s = 0.0;
    layerLock.lock();
    CImageLayer* found = findCopy(scaledCopies, s);
    layerLock.unlock();
    return found;
}

// Detaches the whole list under the lock and deletes it afterwards, so the lock is not held during
// the destructors.
void CImageLayer::releaseScalerPool() noexcept
{
    layerLock.lock();
    CImageScaler* list = idleScalers;
    idleScalers = nullptr;
    layerLock.unlock();
    while (list != nullptr) {
        CImageScaler* next = list->next;
        delete list;
        list = next;
    }
}

} // namespace zel
