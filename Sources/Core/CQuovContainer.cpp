// The stream side of the Quov container: COutputStream::writeCompressedDataQuov and
// CInputStream::readCompressedDataQuov, thin wrappers around CQuovCodec.
#include <algorithm>
#include <utility>

#include "Core/CByteArray.h"
#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/COutputStream.h"
#include "Core/CPosStream.h"
#include "Core/CQuovCodec.h"
#include "Core/CString.h"
#include "Platform/CProcess.h"

namespace zel {

namespace {

// A payload of unknown length is read in pieces of this many bytes, so that a lying size
// costs no more memory than the stream really holds.
constexpr int32_t kPayloadPiece = 1 << 20;

CString unsignedText(uint32_t v)
{
    return CString::fromInt64(int64_t(v));
}

// Owns a pool block for the length of a call.
class CPoolBuffer {
public:
    explicit CPoolBuffer(size_t n) : data(static_cast<uint8_t*>(allocBlock(n))) {}
    ~CPoolBuffer() { freePoolBlock(data); }
    CPoolBuffer(const CPoolBuffer&) = delete;
    CPoolBuffer& operator=(const CPoolBuffer&) = delete;

    uint8_t* const data;
};

} // namespace

CError* COutputStream::writeCompressedDataQuov(const CByteArray& data, uint32_t id)
{
    uint8_t header[16];
    storeU32(header, id);
    if (CError* error = write(header, 4))
        return ZEL_PASS_ERROR(error);

    const size_t n = size_t(data.getSize());
    const size_t capacity = size_t(std::max<uint64_t>(64, CQuovCodec::maxEncodedSize(n)));
    CPoolBuffer stream{capacity};
    size_t compressed = 0;
    // A stream of 2^31 bytes or more could be written but never read back.
    if (!CQuovCodec::encode(data.getData(), n, stream.data, capacity, &compressed)
        || compressed > CQuovCodec::maxDataSize)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_COutputStream_writeCompressedDataQuov_TooLarge Data too large to compress (%1 bytes).",
                             CString::fromInt64(int64_t(n)));

    storeU32(header + 4, uint32_t(n));
    storeU32(header + 8, uint32_t(compressed));
    storeU32(header + 12, CQuovCodec::headerCheck(uint32_t(n), uint32_t(compressed)));
    if (CError* error = write(header + 4, 8))
        return ZEL_PASS_ERROR(error);
    if (CError* error = write(header + 12, 4))
        return ZEL_PASS_ERROR(error);
    if (compressed > 0) {
        if (CError* error = write(stream.data, int32_t(compressed)))
            return ZEL_PASS_ERROR(error);
    }
    return nullptr;
}

// The caller's array changes only on success: every refusal leaves it as it was.
CError* CInputStream::readCompressedDataQuov(CByteArray& data, uint32_t id, int32_t maxSize)
{
    uint8_t header[16];
    if (CError* error = read(header, 4))
        return ZEL_PASS_ERROR(error);
    const uint32_t storedId = loadU32(header);
    if (storedId != id)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputStream_readCompressedDataQuov_InvalidData Invalid ID encountered when reading compressed data (expected %1, read %2).",
                             unsignedText(id), unsignedText(storedId));
    if (CError* error = read(header + 4, 8))
        return ZEL_PASS_ERROR(error);
    if (CError* error = read(header + 12, 4))
        return ZEL_PASS_ERROR(error);
    const uint32_t size = loadU32(header + 4);
    const uint32_t compressed = loadU32(header + 8);
    const uint32_t storedCheck = loadU32(header + 12);
    const uint32_t check = CQuovCodec::headerCheck(size, compressed);
    if (check != storedCheck)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputStream_readCompressedDataQuov_HeadCRC Invalid CRC encountered when reading compressed data (expected %1, read %2).",
                             unsignedText(storedCheck), unsignedText(check));

    // Sizes that no decoding can satisfy are refused before anything is allocated or read.
    int32_t result = CQuovCodec::resultInvalid;
    bool plausible = false;
    const int64_t left = knownBytesLeft();
    // One match block of the format can expand to gigabytes, so the compressed size says
    // nothing about the decoded one: only the caller's limit bounds it.
    if (size > CQuovCodec::maxDataSize || compressed > CQuovCodec::maxDataSize || int64_t(size) > int64_t(maxSize))
        result = CQuovCodec::resultInvalid;
    else if (compressed == 0)
        result = size == 0 ? 0 : CQuovCodec::resultInvalid;
    else if (size == 0)
        result = CQuovCodec::resultInvalid;
    else if (left >= 0 && int64_t(compressed) > left)
        result = CQuovCodec::resultSourceShort;
    else
        plausible = true;

    CByteArray decoded;
    if (plausible) {
        decoded.setSize(int32_t(size));
        // The decoder writes every byte: its pages mapped in one call rather than faulted one
        // by one (an image set's body is hundreds of them).
        CProcess::prefaultForWriting(decoded.getData(), size_t(size));
        const int32_t c = int32_t(compressed);
        // The stream's own memory is used only where its end is known.
        const uint8_t* direct = left >= 0 ? getDataPtr() : nullptr;
        if (direct != nullptr) {
            result = CQuovCodec::decode(direct, compressed, decoded.getData(), size);
            if (CError* error = skip(c))
                return ZEL_PASS_ERROR(error);
        } else if (left >= 0) {
            CPoolBuffer payload{size_t(compressed)};
            if (CError* error = read(payload.data, c))
                return ZEL_PASS_ERROR(error);
            result = CQuovCodec::decode(payload.data, compressed, decoded.getData(), size);
        } else {
            CByteArray payload;
            int32_t have = 0;
            while (have < c) {
                const int32_t next = int32_t(std::min<int64_t>(c, std::max<int64_t>(kPayloadPiece, 2 * int64_t(have))));
                payload.setCapacity(next);
                if (CError* error = read(payload.getData() + have, next - have))
                    return ZEL_PASS_ERROR(error);
                have = next;
            }
            result = CQuovCodec::decode(payload.getData(), compressed, decoded.getData(), size);
        }
    }

    if (int64_t(result) != int64_t(size))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputStream_readCompressedDataQuov_InvalidData2 Invalid uncompressed data (expected %1 bytes, read %2).",
                             unsignedText(size), CString::fromInt(result));
    data = std::move(decoded);
    return nullptr;
}

} // namespace zel
