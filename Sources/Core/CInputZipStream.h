#pragma once

#include <cstdint>

#include "Core/CByteArray.h"
#include "Core/CInputStream.h"
#include "Core/CZipStream.h"

namespace zel {

// Input stream that inflates a zlib stream (RFC 1950) read from another input stream. The
// source is not owned; it is read in pieces of up to 32768 bytes, so after a read it may stand
// up to that many bytes beyond the last compressed byte used.
class CInputZipStream : public CInputStream, public CZipStream {
public:
    CInputZipStream();
    // Closes; an error is printed and dropped.
    ~CInputZipStream() override;

    // Closes first, then starts inflating from source.
    CError* open(CInputStream* source);
    // Delivers exactly count inflated bytes or fails; asking for bytes beyond the end of the
    // zlib stream fails with the end-of-file error.
    CError* read(void* buffer, int32_t count) override;
    using CInputStream::read;
    // Succeeds only when the zlib stream ends (check word included) without delivering another
    // inflated byte.
    CError* expectEnd();
    // Ends the inflater; nothing to do when not open.
    CError* close();

    bool isOpen() const noexcept { return source != nullptr; }
    // Source bytes already read in and not used by the inflater (after the end of the zlib
    // stream: whatever followed it in the source's last piece).
    uint32_t getUnusedInput() const noexcept { return zip.avail_in; }
    // Bytes every inflater of the process has delivered so far: what reading stored data cost,
    // whatever its container claimed.
    static int64_t getInflatedTotal() noexcept;

private:
    CError* fillInput();

    CByteArray inputBuffer;
    CInputStream* source = nullptr; // null while closed, and while the inflater is not running
    bool streamEnded = false;       // inflate reported the end of the zlib stream
};

} // namespace zel
