#pragma once

#include <zlib.h>

#include "Core/CString.h"
#include "Core/CZelMemAllocator.h"

namespace zel {

// One zlib stream record whose working memory comes from the memory pools.
// Base of the inflating and deflating streams; objects live in pool blocks.
class CZipStream : public CZelMemAllocator {
public:
    // Bytes of the buffer each zip stream keeps between zlib and the stream it wraps.
    static constexpr int32_t bufferSize = 32768;

    CZipStream() noexcept;
    CZipStream(const CZipStream&) = delete;
    CZipStream& operator=(const CZipStream&) = delete;

    // zlib's allocation callbacks: pool blocks, large blocks above the pooled sizes.
    static voidpf allocate(voidpf opaque, uInt items, uInt size);
    static void release(voidpf opaque, voidpf address);

protected:
    // zlib's message for the stream's last error, empty when it gave none.
    static CString zlibMessage(const z_stream& zip);
    // Sets the allocation callbacks and a null opaque pointer, ready for an init call.
    void prepareRecord() noexcept;

    z_stream zip;
};

} // namespace zel
