/*
 * Narrows the 64-bit position and size that a derived stream reports to 32 bits, so that callers
 * counting in int32_t get an error instead of a cut-off number.
 */
#include "Core/CPosStream.h"

#include "Core/CError.h"

namespace zel {

CPosStream::~CPosStream() = default;

namespace {
constexpr uint64_t kLimit32 = 0x80000000u;
}

CError* CPosStream::getPositionInt(int32_t* position)
{
    int64_t value = 0;
    if (CError* error = getPosition(&value))
        return ZEL_PASS_ERROR(error);
    // The unsigned comparison catches negative values as well: 2147483647 passes, 2147483648 and
    // -1 fail. On failure the caller's variable keeps its old content.
    if (static_cast<uint64_t>(value) >= kLimit32)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CPosStream_getPositionInt_Greater2GB The size of the stream is above allowed 2 GB.");
    *position = static_cast<int32_t>(value);
    return nullptr;
}

CError* CPosStream::getSizeInt(int32_t* size)
{
    int64_t value = 0;
    if (CError* error = getSize(&value))
        return ZEL_PASS_ERROR(error);
    if (static_cast<uint64_t>(value) >= kLimit32)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CPosStream_getSizeInt_Greater2GB The size of the stream is above allowed 2 GB.");
    *size = static_cast<int32_t>(value);
    return nullptr;
}

} // namespace zel
