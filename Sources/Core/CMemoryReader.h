#pragma once

#include <cstdint>

#include "Core/CPosInputStream.h"

namespace zel {

// Positioned input stream over bytes that someone else owns; the bytes must
// outlive the reader.
class CMemoryReader : public CPosInputStream {
public:
    CMemoryReader(const void* data, int32_t size) noexcept;
    ~CMemoryReader() override;

    CError* skip(int32_t count) override;
    CError* read(void* buffer, int32_t count) override;
    CError* read(void* buffer, uint32_t* count) override;

    CError* getPosition(int64_t* position) override;
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t* size) override;

protected:
    const uint8_t* data;
    int32_t size;
    int32_t position; // next byte to read, 0 to size
};

} // namespace zel
