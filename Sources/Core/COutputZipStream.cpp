#include "Core/COutputZipStream.h"

#include <zlib.h>

#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace zel {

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
    prepareRecord();
    const int result = deflateInit_(&zip, level, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    if (result != Z_OK)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_COutputZipStream_open_deflateInit zlib deflateInit error %1 (%2).",
                             CString::fromInt(result), zlibMessage(zip));
    // Set only once the deflater runs, so a failed open leaves nothing for close to end.
    target = newTarget;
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
    // The deflater is ended on every path, so a failed close leaks none of zlib's memory.
    const int result = deflateEnd(&zip);
    // After a failed deflate or write deflateEnd reports the unfinished stream (Z_DATA_ERROR);
    // the first error is the one that tells what went wrong.
    if (error == nullptr && result != Z_OK)
        error = ZEL_ADD_ERROR(nullptr, CString::emptyString,
                              "@zelstr_COutputZipStream_close_deflateEnd zlib deflateEnd error %1 (%2).",
                              CString::fromInt(result), zlibMessage(zip));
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
