#pragma once

#include <cstdint>
#include <memory>

#include "Platform/CSurfaceTarget.h"

struct xcb_connection_t;

namespace zel {

// Puts rasters into an X11 window on an xcb connection it does not own: converted to the
// window's visual (TrueColor or DirectColor at 16, 24 or 32 bits a pixel, either byte order),
// through a MIT-SHM segment when the server offers one that it can attach, else with plain puts
// cut to the server's request size. Successive puts take successive parts of the segment, so
// that the client waits for the server only when the segment is used up and starts again from
// its beginning. Errors of the puts arrive as events on the connection for its owner's event
// loop; nothing here installs an error handler.
class CX11Surface : public CSurfaceTarget {
public:
    // Null when the window's attributes cannot be read or its visual is not one of the above.
    // allowSharedMemory false keeps to plain puts.
    static std::unique_ptr<CX11Surface> create(xcb_connection_t* connection, uint32_t window,
                                               bool allowSharedMemory = true);
    // Waits for a put still reading the segment, detaches it and frees the graphics context.
    ~CX11Surface() override;
    CX11Surface(const CX11Surface&) = delete;
    CX11Surface& operator=(const CX11Surface&) = delete;

    // Destination pixels left of or above the window's origin, or past 32767, are left out.
    bool put(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
             const CSurfaceRect& source, const CSurfaceRect& destination) override;
    // Between these the puts are queued on the connection and sent with one flush at the end.
    void beginPuts() override;
    void endPuts() override;

    // Whether puts go through shared memory (after the first put that needed it: the segment
    // is made on first use).
    bool usesSharedMemory() const noexcept;

    struct State;

private:
    explicit CX11Surface(std::unique_ptr<State> state);

    std::unique_ptr<State> state;
};

} // namespace zel
