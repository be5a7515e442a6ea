#include "Core/CInputStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Core/CByteArray.h"
#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CPosStream.h"
#include "Core/CString.h"
#include "Platform/CProcess.h"

namespace zel {

namespace {

// Scratch space: on the stack up to 64 bytes, else a pool block.
class CScratch {
public:
    explicit CScratch(int32_t n)
        : data(n <= 64 ? local : static_cast<uint8_t*>(allocBlock(static_cast<size_t>(n))))
    {
    }
    ~CScratch()
    {
        if (data != local)
            freePoolBlock(data);
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;

    uint8_t* const data;

private:
    alignas(16) uint8_t local[64];
};

constexpr int32_t kSkipPiece = 32768;
// First piece of an array read from a stream of unknown length.
constexpr int32_t kGrowPiece = 4 << 20;
// Largest counted string a reader accepts.
constexpr uint32_t kMaxStringBytes = 61440;

} // namespace

CInputStream::~CInputStream() = default;

const uint8_t* CInputStream::getDataPtr()
{
    return nullptr;
}

CError* CInputStream::skip(int32_t count)
{
    if (count < 1)
        return nullptr;
    CScratch scratch(std::min(count, kSkipPiece));
    for (int32_t remaining = count; remaining > 0;) {
        const int32_t n = std::min(remaining, kSkipPiece);
        if (CError* error = read(scratch.data, n))
            return ZEL_PASS_ERROR(error);
        remaining -= n;
    }
    return nullptr;
}

CError* CInputStream::read(void* buffer, uint32_t* count)
{
    return read(buffer, static_cast<int32_t>(*count));
}

bool CInputStream::exceedsBytesLeft(int64_t n)
{
    if (n <= 0)
        return false;
    // A stream that cannot tell (a pipe) is read and fails at its end.
    const int64_t left = knownBytesLeft();
    return left >= 0 && n > left;
}

int64_t CInputStream::bytesLeftOf(CPosStream& positioned)
{
    int64_t position = 0;
    int64_t size = 0;
    CError* error = positioned.getPosition(&position);
    if (error == nullptr)
        error = positioned.getSize(&size);
    if (error != nullptr) {
        releaseError(error);
        return -1;
    }
    return position >= size ? 0 : size - position;
}

int64_t CInputStream::knownBytesLeft()
{
    CPosStream* positioned = dynamic_cast<CPosStream*>(this);
    return positioned != nullptr ? bytesLeftOf(*positioned) : -1;
}

CError* CInputStream::readString(CString& text)
{
    text.assignCStr("");
    uint8_t countBytes[4];
    if (CError* error = read(countBytes, 4))
        return ZEL_PASS_ERROR(error);
    // Taken unsigned: a count of 2^31 and above is refused as too long rather than read as
    // an empty text, which would leave the stream inside the string's bytes.
    const uint32_t n = loadU32(countBytes);
    if (n > kMaxStringBytes)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputStream_readString_StringDataTooLong String length %1 too long in readString().",
                             CString::fromInt64(n));
    if (n == 0)
        return nullptr;
    CScratch scratch(static_cast<int32_t>(n));
    if (CError* error = read(scratch.data, static_cast<int32_t>(n)))
        return ZEL_PASS_ERROR(error);
    text.assignUtf8Bytes(reinterpret_cast<const char*>(scratch.data), static_cast<int32_t>(n));
    return nullptr;
}

CError* CInputStream::readText(uint32_t count, CString& text)
{
    text.assignCStr("");
    if (count > static_cast<uint32_t>(INT32_MAX))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputStream_readText_InvalidSize Unsupported file or file read error.");
    const int32_t n = static_cast<int32_t>(count);
    text.setLength(n, false);
    if (CError* error = read(text.narrowChars(), n))
        return ZEL_PASS_ERROR(error);
    text.setLength(static_cast<int32_t>(strnlen(text.narrowChars(), static_cast<size_t>(n))), true);
    return nullptr;
}

CError* CInputStream::readByteArray(CByteArray& data)
{
    uint8_t sizeBytes[4];
    if (CError* error = read(sizeBytes, 4))
        return ZEL_PASS_ERROR(error);
    // Refused before the array is sized: a corrupt size must not allocate gigabytes nor
    // reach a read as a negative count.
    const uint32_t n = loadU32(sizeBytes);
    if (n > static_cast<uint32_t>(INT32_MAX) || exceedsBytesLeft(n))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputStream_readByteArray_InvalidSize Unsupported file or file read error.");
    CByteArray bytes;
    if (CError* error = readInto(bytes, static_cast<int32_t>(n), knownBytesLeft() < 0))
        return error;
    data = std::move(bytes);
    return nullptr;
}

CError* CInputStream::readInto(CByteArray& data, int32_t n, bool grow)
{
    // The read's own error is returned as it is: the caller names the operation.
    // The bytes read fill the array: fresh pages mapped in one call, not faulted one by one.
    if (!grow) {
        data.setSize(n);
        CProcess::prefaultForWriting(data.getData(), size_t(n));
        return read(data.getData(), n);
    }
    data.setSize(0);
    int32_t have = 0;
    while (have < n) {
        const int32_t next = int32_t(std::min<int64_t>(n, std::max<int64_t>(kGrowPiece, 2 * int64_t(have))));
        data.setCapacity(next);
        CProcess::prefaultForWriting(data.getData() + have, size_t(next - have));
        if (CError* error = read(data.getData() + have, next - have))
            return error;
        have = next;
    }
    return nullptr;
}

} // namespace zel
