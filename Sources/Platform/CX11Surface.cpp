#include "Platform/CX11Surface.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/CProcess.h"

namespace zel {

namespace {

// X coordinates are 16 bits wide.
constexpr int64_t kMaxCoordinate = 32767;
// xcb_put_image's own request header.
constexpr size_t kPutHeaderBytes = 24;
// Larger puts go in plain bands rather than through a segment of that size.
constexpr size_t kMaxSegmentBytes = size_t(64) << 20;
// The smallest segment: room for many small puts (a meter's rectangle a tick) between two
// waits for the server.
constexpr size_t kMinSegmentBytes = size_t(512) << 10;
// Puts start on cache-line boundaries of the segment.
constexpr size_t kPutAlignment = 64;

// A channel's values for the bytes 0 .. 255, already shifted into the channel's mask.
void buildChannel(uint32_t (&table)[256], uint32_t mask)
{
    if (mask == 0) {
        std::fill(std::begin(table), std::end(table), 0u);
        return;
    }
    const int shift = std::countr_zero(mask);
    const uint32_t top = mask >> shift;
    for (uint32_t v = 0; v < 256; ++v)
        table[v] = ((v * top + 127) / 255) << shift;
}

} // namespace

struct CX11Surface::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    uint8_t depth = 0;
    int bytesPerPixel = 4;
    int scanlinePadBytes = 4;
    bool lsbFirst = true;
    uint32_t red[256] = {};
    uint32_t green[256] = {};
    uint32_t blue[256] = {};
    // Bits of a 32-bit deep visual outside its colour masks: its alpha, set opaque so a
    // compositing server does not see through the editor.
    uint32_t opaque = 0;

    // Shared memory: tried once, on the first put.
    bool shmAllowed = true;
    bool shmTried = false;
    bool shmInUse = false;
    xcb_shm_seg_t segment = 0;
    uint8_t* shmBytes = nullptr;
    size_t shmSize = 0;
    // Bytes from the segment's start that puts sent since the last wait use: the server may
    // still be reading them. The next put goes after them.
    size_t shmUsed = 0;
    // Bytes from the segment's start that have been written before, so are mapped.
    size_t shmMapped = 0;
    // Inside beginPuts .. endPuts: the puts are flushed at the end.
    int batchDepth = 0;

    std::vector<uint8_t> band;

    size_t rowBytes(int64_t width) const
    {
        const int64_t bytes = width * bytesPerPixel;
        return size_t((bytes + scanlinePadBytes - 1) / scanlinePadBytes * scanlinePadBytes);
    }

    void sync()
    {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    // Once the server answered a request sent after every put, none of them reads the segment.
    void waitForSegment()
    {
        if (shmUsed > 0) {
            sync();
            shmUsed = 0;
        }
    }

    // The offset in the segment for a put of `bytes` (at most shmSize): after the puts the
    // server may still read, else, after waiting for them, the segment's start.
    size_t claimSegment(size_t bytes)
    {
        if (shmUsed + bytes > shmSize)
            waitForSegment();
        const size_t offset = shmUsed;
        shmUsed = std::min(shmSize, (offset + bytes + kPutAlignment - 1) / kPutAlignment * kPutAlignment);
        return offset;
    }

    void detachSegment()
    {
        if (shmBytes == nullptr)
            return;
        waitForSegment();
        xcb_shm_detach(connection, segment);
        sync();
        shmdt(shmBytes);
        shmBytes = nullptr;
        shmSize = 0;
        shmMapped = 0;
    }

    // A segment of at least `bytes`; false (and plain puts from now on) when none can be had.
    bool ensureSegment(size_t bytes)
    {
        if (!shmAllowed)
            return false;
        if (!shmTried) {
            shmTried = true;
            const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
            xcb_shm_query_version_reply_t* version =
                extension != nullptr && extension->present
                    ? xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr)
                    : nullptr;
            shmAllowed = version != nullptr;
            std::free(version);
            if (!shmAllowed)
                return false;
        }
        if (shmBytes != nullptr && shmSize >= bytes)
            return true;
        detachSegment();
        // Room for a little growth, so a window that grows pixel by pixel does not remake it
        // every paint.
        const size_t size = std::max<size_t>(bytes + bytes / 4, kMinSegmentBytes);
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) {
            shmAllowed = false;
            return false;
        }
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            shmAllowed = false;
            return false;
        }
        segment = xcb_generate_id(connection);
        xcb_generic_error_t* error = xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, uint32_t(id), 0));
        // Marked for removal at once: it goes when both sides have let go, even if we crash.
        shmctl(id, IPC_RMID, nullptr);
        if (error != nullptr) {
            // A server on another machine cannot see our memory.
            std::free(error);
            shmdt(address);
            shmAllowed = false;
            return false;
        }
        shmBytes = static_cast<uint8_t*>(address);
        shmSize = size;
        shmInUse = true;
        return true;
    }

    // Converts destination rows [top, bottom) and columns [left, right) into `out`, rows of
    // rowBytes(right - left) bytes.
    // One pixel value in the visual's byte order.
    uint8_t* store(uint8_t* o, uint32_t v) const noexcept
    {
        if (lsbFirst) {
            for (int b = 0; b < bytesPerPixel; ++b)
                *o++ = uint8_t(v >> (8 * b));
        } else {
            for (int b = bytesPerPixel - 1; b >= 0; --b)
                *o++ = uint8_t(v >> (8 * b));
        }
        return o;
    }

    void convert(uint8_t* out, const uint8_t* pixels, int32_t stride, const CSurfaceRect& source,
                 const CSurfaceRect& destination, int64_t left, int64_t right, int64_t top, int64_t bottom) const
    {
        const size_t outRow = rowBytes(right - left);
        // Unscaled rows (the editor's puts) take their source pixels in order, and the usual
        // 32-bit visual with red in the third byte needs only its red and blue bytes swapped.
        const bool unscaled = source.width == destination.width;
        bool swapOnly = unscaled && bytesPerPixel == 4 && lsbFirst;
        for (uint32_t i = 0; i < 256 && swapOnly; ++i)
            swapOnly = red[i] == i << 16 && green[i] == i << 8 && blue[i] == i;
        for (int64_t y = top; y < bottom; ++y, out += outRow) {
            const int32_t sy = source.y + nearestSource(int32_t(y - destination.y), source.height, destination.height);
            const uint8_t* row = pixels + int64_t(sy) * stride;
            uint8_t* o = out;
            if (unscaled) {
                const uint8_t* p = row + (int64_t(source.x) + (left - destination.x)) * 4;
                if (swapOnly) {
                    for (int64_t x = left; x < right; ++x, p += 4, o += 4) {
                        uint32_t v;
                        std::memcpy(&v, p, 4);
                        v = (v & 0xFFu) << 16 | (v & 0xFF00u) | (v >> 16 & 0xFFu) | opaque;
                        std::memcpy(o, &v, 4);
                    }
                } else {
                    for (int64_t x = left; x < right; ++x, p += 4)
                        o = store(o, red[p[0]] | green[p[1]] | blue[p[2]] | opaque);
                }
                std::memset(o, 0, size_t(out + outRow - o));
                continue;
            }
            for (int64_t x = left; x < right; ++x) {
                const int32_t sx = source.x + nearestSource(int32_t(x - destination.x), source.width, destination.width);
                const uint8_t* p = row + int64_t(sx) * 4;
                const uint32_t v = red[p[0]] | green[p[1]] | blue[p[2]] | opaque;
                if (lsbFirst) {
                    for (int b = 0; b < bytesPerPixel; ++b)
                        *o++ = uint8_t(v >> (8 * b));
                } else {
                    for (int b = bytesPerPixel - 1; b >= 0; --b)
                        *o++ = uint8_t(v >> (8 * b));
                }
            }
            std::memset(o, 0, size_t(out + outRow - o));
        }
    }
};

std::unique_ptr<CX11Surface> CX11Surface::create(xcb_connection_t* connection, uint32_t window, bool allowSharedMemory)
{
    if (connection == nullptr || xcb_connection_has_error(connection))
        return nullptr;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const bool known = attributes != nullptr && geometry != nullptr;
    const xcb_visualid_t visualId = attributes != nullptr ? attributes->visual : 0;
    const uint8_t depth = geometry != nullptr ? geometry->depth : 0;
    std::free(attributes);
    std::free(geometry);
    if (!known)
        return nullptr;

    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_visualtype_t* visual = nullptr;
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(setup); s.rem != 0 && visual == nullptr; xcb_screen_next(&s)) {
        for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s.data); d.rem != 0 && visual == nullptr;
             xcb_depth_next(&d)) {
            for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem != 0; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == visualId) {
                    visual = v.data;
                    break;
                }
            }
        }
    }
    if (visual == nullptr ||
        (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR))
        return nullptr;

    int bitsPerPixel = 0;
    int scanlinePad = 0;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem != 0; xcb_format_next(&f)) {
        if (f.data->depth == depth) {
            bitsPerPixel = f.data->bits_per_pixel;
            scanlinePad = f.data->scanline_pad;
        }
    }
    if ((bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) || scanlinePad < 8 || scanlinePad % 8 != 0)
        return nullptr;

    auto state = std::make_unique<State>();
    state->connection = connection;
    state->window = window;
    state->depth = depth;
    state->bytesPerPixel = bitsPerPixel / 8;
    state->scanlinePadBytes = scanlinePad / 8;
    state->lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    state->shmAllowed = allowSharedMemory;
    buildChannel(state->red, visual->red_mask);
    buildChannel(state->green, visual->green_mask);
    buildChannel(state->blue, visual->blue_mask);
    if (depth == 32)
        state->opaque = ~(visual->red_mask | visual->green_mask | visual->blue_mask);
    state->gc = xcb_generate_id(connection);
    const uint32_t noExposures = 0;
    xcb_create_gc(connection, state->gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    return std::unique_ptr<CX11Surface>(new CX11Surface(std::move(state)));
}

CX11Surface::CX11Surface(std::unique_ptr<State> s) : state(std::move(s)) {}

CX11Surface::~CX11Surface()
{
    if (xcb_connection_has_error(state->connection)) {
        if (state->shmBytes != nullptr)
            shmdt(state->shmBytes);
        return;
    }
    state->detachSegment();
    xcb_free_gc(state->connection, state->gc);
    xcb_flush(state->connection);
}

bool CX11Surface::usesSharedMemory() const noexcept
{
    return state->shmInUse && state->shmBytes != nullptr;
}

bool CX11Surface::put(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                      const CSurfaceRect& source, const CSurfaceRect& destination)
{
    State& s = *state;
    if (!isValidPut(pixels, width, height, stride, source, destination) || xcb_connection_has_error(s.connection))
        return false;
    const int64_t left = std::max<int64_t>(0, destination.x);
    const int64_t top = std::max<int64_t>(0, destination.y);
    const int64_t right = std::min<int64_t>(kMaxCoordinate, int64_t(destination.x) + destination.width);
    const int64_t bottom = std::min<int64_t>(kMaxCoordinate, int64_t(destination.y) + destination.height);
    if (right <= left || bottom <= top)
        return false;
    const int64_t w = right - left;
    const int64_t h = bottom - top;
    const size_t rowBytes = s.rowBytes(w);

    const size_t totalBytes = rowBytes * size_t(h);
    if (totalBytes <= kMaxSegmentBytes && s.ensureSegment(totalBytes)) {
        const size_t offset = s.claimSegment(totalBytes);
        // A fresh part of the segment is mapped in one call rather than faulted page by page
        // while the window's first frame is converted into it.
        if (offset + totalBytes > s.shmMapped) {
            CProcess::prefaultForWriting(s.shmBytes + offset, totalBytes);
            s.shmMapped = offset + totalBytes;
        }
        s.convert(s.shmBytes + offset, pixels, stride, source, destination, left, right, top, bottom);
        xcb_shm_put_image(s.connection, s.window, s.gc, uint16_t(w), uint16_t(h), 0, 0, uint16_t(w), uint16_t(h),
                          int16_t(left), int16_t(top), s.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, s.segment,
                          uint32_t(offset));
        if (s.batchDepth == 0)
            xcb_flush(s.connection);
        return true;
    }

    // Plain puts in bands of whole rows, each within the server's request size.
    const size_t maxBytes = size_t(xcb_get_maximum_request_length(s.connection)) * 4;
    const size_t room = maxBytes > kPutHeaderBytes ? maxBytes - kPutHeaderBytes : 0;
    const int64_t rowsPerBand = std::min<int64_t>(h, int64_t(room / rowBytes));
    if (rowsPerBand < 1)
        return false;
    s.band.resize(rowBytes * size_t(rowsPerBand));
    for (int64_t y = top; y < bottom; y += rowsPerBand) {
        const int64_t rows = std::min<int64_t>(rowsPerBand, bottom - y);
        s.convert(s.band.data(), pixels, stride, source, destination, left, right, y, y + rows);
        xcb_put_image(s.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, s.window, s.gc, uint16_t(w), uint16_t(rows),
                      int16_t(left), int16_t(y), 0, s.depth, uint32_t(rowBytes * size_t(rows)), s.band.data());
    }
    if (s.batchDepth == 0)
        xcb_flush(s.connection);
    return true;
}

void CX11Surface::beginPuts()
{
    ++state->batchDepth;
}

void CX11Surface::endPuts()
{
    if (state->batchDepth > 0 && --state->batchDepth == 0 && !xcb_connection_has_error(state->connection))
        xcb_flush(state->connection);
}

} // namespace zel
