#pragma once

#include <cstdint>

#include "Core/CByteArray.h"
#include "Core/COutputStream.h"
#include "Core/CZipStream.h"

namespace zel {

// Output stream that deflates everything written to it into a zlib stream (RFC 1950) and
// hands the compressed bytes to another output stream (not owned) in pieces of 32768 bytes.
class COutputZipStream : public COutputStream, public CZipStream {
public:
    // The level every container of the framework is written with.
    static constexpr int32_t containerLevel = 5;

    COutputZipStream();
    // Closes; an error is printed and dropped.
    ~COutputZipStream() override;

    // Closes first, then starts deflating into target at the compression level.
    CError* open(COutputStream* target, int32_t level);
    CError* write(const void* data, int32_t count) override;
    // Finishes the zlib stream, writes the rest to the target and gives the deflater back (a
    // deflater that finished cleanly is kept for the next open, of any stream, at the same
    // level). The stream counts as closed afterwards, whatever the result.
    CError* close();

    bool isOpen() const noexcept { return target != nullptr; }

    // The running deflater: zlib's set-up (its tables and window) costs more than deflating a
    // small container, so idle deflaters are kept in a process-wide pool and reset for reuse.
    struct CDeflater;

private:
    CByteArray outputBuffer;
    COutputStream* target = nullptr; // null while closed, and while the deflater is not running
    CDeflater* deflater = nullptr;
};

} // namespace zel
