#include "Core/COutputZipStream.h"

#include <zlib.h>

#include <mutex>

#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace zel {

// A z_stream must stay at one address while zlib's state refers to it, so a deflater lives on
// the heap and moves between streams by pointer. zlib's own allocator serves it: a pooled
// deflater outlives the streams (and may outlive the memory pools at unload).
struct COutputZipStream::CDeflater {
    z_stream zip{};
    int32_t level = 0;
    CDeflater* next = nullptr;
};

namespace {

// Idle deflaters, reset and ready. A few cover a save that writes containers one after the
// other and two threads saving at once; more would only hold memory (about 270 KB each).
class CDeflaterPool {
public:
    static constexpr int32_t kMaxIdle = 2;

    ~CDeflaterPool()
    {
        while (idle != nullptr) {
            COutputZipStream::CDeflater* d = idle;
            idle = d->next;
            destroy(d);
        }
    }
    static void destroy(COutputZipStream::CDeflater* d)
    {
        deflateEnd(&d->zip);
        delete d;
    }
    COutputZipStream::CDeflater* take(int32_t level)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (COutputZipStream::CDeflater** at = &idle; *at != nullptr; at = &(*at)->next) {
            if ((*at)->level == level) {
                COutputZipStream::CDeflater* d = *at;
                *at = d->next;
                --count;
                d->next = nullptr;
                return d;
            }
        }
        return nullptr;
    }
    // False when the pool is full (the caller ends the deflater).
    bool give(COutputZipStream::CDeflater* d)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (count >= kMaxIdle)
            return false;
        d->next = idle;
        idle = d;
        ++count;
        return true;
    }

private:
    std::mutex lock;
    COutputZipStream::CDeflater* idle = nullptr;
    int32_t count = 0;
};

CDeflaterPool& deflaterPool()
{
    static CDeflaterPool pool;
    return pool;
}

} // namespace

COutputZipStream::COutputZipStream()
{
    outputBuffer.setSize(bufferSize);
}

COutputZipStream::~COutputZipStream()
{
    if (CError* error = close()) {
        printErrors(error);
        releaseError(error);
    }
}

CError* COutputZipStream::open(COutputStream* newTarget, int32_t level)
{
    if (CError* error = close())
        return ZEL_PASS_ERROR(error);
    CDeflater* d = deflaterPool().take(level);
    if (d == nullptr) {
        d = new CDeflater();
        d->level = level;
        const int result = deflateInit_(&d->zip, level, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
        if (result != Z_OK) {
            CError* error = ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                          "@zelstr_COutputZipStream_open_deflateInit zlib deflateInit error %1 (%2).",
                                          CString::fromInt(result), zlibMessage(d->zip));
            delete d; // a failed init leaves nothing to end
            return error;
        }
    }
    // Set only once the deflater runs, so a failed open leaves nothing for close to end.
    deflater = d;
    target = newTarget;
    z_stream& zip = d->zip;
    zip.next_in = nullptr;
    zip.avail_in = 0;
    zip.next_out = outputBuffer.getData();
    zip.avail_out = static_cast<uInt>(outputBuffer.getSize());
    return nullptr;
}

CError* COutputZipStream::write(const void* data, int32_t count)
{
    if (target == nullptr)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_COutputZipStream_write_NoStream Output stream not specified.");
    if (count < 1)
        return nullptr;
    z_stream& zip = deflater->zip;
    zip.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    zip.avail_in = static_cast<uInt>(count);
    CError* error = nullptr;
    while (zip.avail_in > 0) {
        const int result = deflate(&zip, Z_NO_FLUSH);
        if (result != Z_OK) {
            error = ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                  "@zelstr_COutputZipStream_write_deflate zlib deflate error %1 (%2).",
                                  CString::fromInt(result), zlibMessage(zip));
            break;
        }
        if (zip.avail_out == 0) {
            if ((error = target->write(outputBuffer.getData(), outputBuffer.getSize())) != nullptr) {
                error = ZEL_PASS_ERROR(error);
                break;
            }
            zip.next_out = outputBuffer.getData();
            zip.avail_out = static_cast<uInt>(outputBuffer.getSize());
        }
    }
    // zlib must not keep a pointer into the caller's data, which a later close would read.
    zip.next_in = nullptr;
    zip.avail_in = 0;
    return error;
}

CError* COutputZipStream::close()
{
    if (target == nullptr)
        return nullptr;
    COutputStream* out = target;
    target = nullptr;
    CDeflater* d = deflater;
    deflater = nullptr;
    z_stream& zip = d->zip;
    CError* error = nullptr;
    for (;;) {
        const int result = deflate(&zip, Z_FINISH);
        if (result == Z_OK) {
            if (zip.avail_out == 0) {
                if ((error = out->write(outputBuffer.getData(), outputBuffer.getSize())) != nullptr) {
                    error = ZEL_PASS_ERROR(error);
                    break;
                }
                zip.next_out = outputBuffer.getData();
                zip.avail_out = static_cast<uInt>(outputBuffer.getSize());
            }
        } else if (result == Z_STREAM_END) {
            const int32_t filled = outputBuffer.getSize() - static_cast<int32_t>(zip.avail_out);
            if ((error = out->write(outputBuffer.getData(), filled)) != nullptr)
                error = ZEL_PASS_ERROR(error);
            break;
        } else {
            error = ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                  "@zelstr_COutputZipStream_close_deflate zlib deflate error %1 (%2).",
                                  CString::fromInt(result), zlibMessage(zip));
            break;
        }
    }
    // A deflater that finished cleanly is reset and kept; any other is ended, so a failed close
    // leaks none of zlib's memory and a pooled deflater never carries a broken stream.
    if (error == nullptr && deflateReset(&zip) == Z_OK && deflaterPool().give(d))
        return nullptr;
    const int result = deflateEnd(&zip);
    // After a failed deflate or write deflateEnd reports the unfinished stream (Z_DATA_ERROR);
    // the first error is the one that tells what went wrong.
    if (error == nullptr && result != Z_OK)
        error = ZEL_ADD_ERROR(nullptr, CString::emptyString,
                              "@zelstr_COutputZipStream_close_deflateEnd zlib deflateEnd error %1 (%2).",
                              CString::fromInt(result), zlibMessage(zip));
    delete d;
    return error;
}

CError* COutputStream::writeCompressedData(const CByteArray& data, uint32_t id)
{
    uint8_t header[12];
    storeU32(header, id);
    storeU32(header + 4, static_cast<uint32_t>(data.getSize()));
    storeU32(header + 8, static_cast<uint32_t>(adler32(1, header + 4, 4)));
    if (CError* error = write(header, 4))
        return ZEL_PASS_ERROR(error);
    if (CError* error = write(header + 4, 4))
        return ZEL_PASS_ERROR(error);
    if (CError* error = write(header + 8, 4))
        return ZEL_PASS_ERROR(error);
    COutputZipStream* zip = new COutputZipStream();
    CError* error = zip->open(this, COutputZipStream::containerLevel);
    if (error != nullptr) {
        error = ZEL_PASS_ERROR(error);
    } else if ((error = zip->write(data.getData(), data.getSize())) != nullptr) {
        error = ZEL_PASS_ERROR(error);
    } else if ((error = zip->close()) != nullptr) {
        error = ZEL_PASS_ERROR(error);
    }
    delete zip;
    return error;
}

} // namespace zel
