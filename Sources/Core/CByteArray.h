#pragma once

#include <cstdint>

namespace zel {

// Bytes of encoded text or a payload. The size is both the number of bytes in use and the
// capacity; up to 64 bytes live inside the object, more in a pool block.
class CByteArray {
public:
    static constexpr int32_t inlineBytes = 64;

    CByteArray() noexcept = default;
    CByteArray(const void* bytes, int32_t n);
    CByteArray(const CByteArray& other);
    CByteArray(CByteArray&& other) noexcept;
    CByteArray& operator=(const CByteArray& other);
    CByteArray& operator=(CByteArray&& other) noexcept;
    ~CByteArray();

    // Resizes keeping the first min(old size, n) bytes. A pool block is kept even when n
    // would fit inside the object.
    void setCapacity(int32_t n);

    // Resizes without keeping the contents; 64 bytes or fewer go back inside the object.
    void setSize(int32_t n);

    // Grows by the arrays' growth rule (size + size * 10 / 16 + 1, repeated) until at least
    // n bytes fit, keeping the contents. Does nothing when n bytes already fit.
    void growTo(int32_t n);

    // Replaces the contents by n bytes copied from bytes.
    void assign(const void* bytes, int32_t n);

    // Empties the array and releases its pool block.
    void clear() noexcept;

    int32_t getSize() const noexcept { return size; }
    bool isEmpty() const noexcept { return size == 0; }
    bool isInline() const noexcept { return data != nullptr && data == inlineBuffer; }

    uint8_t* getData() noexcept { return data; }
    const uint8_t* getData() const noexcept { return data; }

    uint8_t& operator[](int32_t i) noexcept { return data[i]; }
    const uint8_t& operator[](int32_t i) const noexcept { return data[i]; }

private:
    void releaseBlock() noexcept;
    void takeFrom(CByteArray& other) noexcept;

    int32_t size = 0;
    uint8_t* data = nullptr;
    alignas(16) uint8_t inlineBuffer[inlineBytes];
};

} // namespace zel
