#pragma once

#include <cstdint>
#include <cstring>

#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

// The fixed-width fields of interface messages and visualisation records: little-endian u32,
// i32 and IEEE 754 f64 with no gaps. A failed read leaves the value as it was.
namespace zel::msg {

inline CError* readU32(CInputStream* stream, uint32_t& value)
{
    uint8_t b[4];
    if (CError* error = stream->read(b, 4))
        return error;
    value = loadU32(b);
    return nullptr;
}

inline CError* readI32(CInputStream* stream, int32_t& value)
{
    uint32_t word = 0;
    if (CError* error = readU32(stream, word))
        return error;
    value = static_cast<int32_t>(word);
    return nullptr;
}

inline CError* readF64(CInputStream* stream, double& value)
{
    uint8_t b[8];
    if (CError* error = stream->read(b, 8))
        return ZEL_PASS_ERROR(error);
    const uint64_t bits = uint64_t(loadU32(b)) | (uint64_t(loadU32(b + 4)) << 32);
    std::memcpy(&value, &bits, 8);
    return nullptr;
}

inline CError* writeU32(COutputStream* stream, uint32_t value)
{
    uint8_t b[4];
    storeU32(b, value);
    return stream->write(b, 4);
}

inline CError* writeI32(COutputStream* stream, int32_t value)
{
    return writeU32(stream, static_cast<uint32_t>(value));
}

inline CError* writeF64(COutputStream* stream, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    uint8_t b[8];
    storeU32(b, uint32_t(bits));
    storeU32(b + 4, uint32_t(bits >> 32));
    return stream->write(b, 8);
}

} // namespace zel::msg
