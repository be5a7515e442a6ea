#pragma once

#include <cstdint>

#include "Core/COutputStream.h"

namespace zel {

// Gathers small writes in a 32768-byte buffer in front of another output
// stream (not owned) and hands them on in large pieces.
class COutputBufStream : public COutputStream {
public:
    static constexpr int32_t bufferSize = 32768;

    COutputBufStream() noexcept = default;
    // Flushes; an error is printed and dropped.
    ~COutputBufStream() override;
    COutputBufStream(const COutputBufStream&) = delete;
    COutputBufStream& operator=(const COutputBufStream&) = delete;

    // Sets the target; refused while bytes of a previous target wait.
    CError* open(COutputStream* target);

    CError* write(const void* data, int32_t count) override;
    CError* writeText(const char* text, bool withNul) override;
    CError* writeText(const uint32_t* text, bool withNul) override;

    // Hands the waiting bytes to the target; the target stays set.
    CError* flush();

    int32_t getWaitingBytes() const noexcept { return used; }

private:
    template <class Char, int32_t MaxBytes> CError* encode(const Char* text, bool withNul);

    COutputStream* target = nullptr;
    int32_t capacity = 0;
    uint8_t* buffer = nullptr;
    int32_t used = 0;
};

} // namespace zel
