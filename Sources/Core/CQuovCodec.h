#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

// Quov: the framework's byte-oriented LZ77 codec and its container. Format 3 is written
// (always with a minimum match length of 5), formats 2 and 3 are read. Everything works on
// caller-provided buffers; the only allocation is the encoder's hash table.
//
// Container, little-endian: u32 identifier, u32 uncompressed size U, u32 compressed size C,
// u32 Adler-32 of the 8 size bytes, then C bytes of stream.
class CQuovCodec {
public:
    // Decoder results other than the expected length.
    static constexpr int32_t resultInvalid = -1;        // missing buffer, impossible size, malformed block
    static constexpr int32_t resultSourceShort = -2;    // stream too short, or a literal block runs past it
    static constexpr int32_t resultOutputOverrun = -3;  // output would exceed the expected length
    static constexpr int32_t resultBadOffset = -4;      // offset outside the output or below the minimum
    static constexpr int32_t resultIncomplete = -5;     // stream ended before the output was complete
    static constexpr int32_t resultUnknownFormat = -6;  // first byte names no known format

    // Largest data size a container can describe (sizes are read as i32 by the decoder).
    static constexpr uint32_t maxDataSize = 0x7FFFFFFF;
    static constexpr uint32_t containerHeaderSize = 16;

    // Upper bound of the encoded size of n input bytes.
    static uint64_t maxEncodedSize(uint64_t n) noexcept;

    // Compresses n bytes (n <= maxDataSize) into dst, which holds at least maxEncodedSize(n)
    // bytes. Returns false, writing nothing useful, when n or dstCapacity does not allow that.
    // An empty input gives an empty stream.
    static bool encode(const uint8_t* src, size_t n, uint8_t* dst, size_t dstCapacity,
                       size_t* encodedSize) noexcept;

    // The stream that encode writes when it cannot get its hash table: all bytes as literals.
    static bool encodeLiterals(const uint8_t* src, size_t n, uint8_t* dst, size_t dstCapacity,
                               size_t* encodedSize) noexcept;

    // Fast decoders: return dstLen on success, otherwise one of the negative results above.
    // They never read outside src[0, srcLen) nor write outside dst[0, dstLen).
    static int32_t decodeQuovFormat3(const uint8_t* src, uint8_t* dst, int32_t srcLen, uint32_t dstLen) noexcept;
    static int32_t decodeQuovFormat2(const uint8_t* src, uint8_t* dst, int32_t srcLen, uint32_t dstLen) noexcept;

    // Byte-at-a-time decoders with the same results; the yardstick for the fast ones.
    static int32_t decodeQuovFormat3Reference(const uint8_t* src, uint8_t* dst, int32_t srcLen,
                                              uint32_t dstLen) noexcept;
    static int32_t decodeQuovFormat2Reference(const uint8_t* src, uint8_t* dst, int32_t srcLen,
                                              uint32_t dstLen) noexcept;

    // Decodes a container payload: checks the sizes, picks the decoder by the format nibble
    // of the first byte. Returns dstLen on success.
    static int32_t decode(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen) noexcept;

    // Adler-32 (start value 1) of the two sizes as 8 little-endian bytes.
    static uint32_t headerCheck(uint32_t uncompressedSize, uint32_t compressedSize) noexcept;

    static uint64_t maxContainerSize(uint64_t n) noexcept { return containerHeaderSize + maxEncodedSize(n); }

    // Writes a whole container; dst holds at least maxContainerSize(n) bytes.
    static bool writeContainer(uint32_t identifier, const uint8_t* src, size_t n, uint8_t* dst,
                               size_t dstCapacity, size_t* written) noexcept;

    enum ContainerStatus : int32_t {
        containerOk = 0,
        containerTruncated,        // header, or the C payload bytes, not all present
        containerWrongIdentifier,
        containerWrongCheck,
    };

    struct ContainerHeader {
        uint32_t identifier = 0;
        uint32_t uncompressedSize = 0;
        uint32_t compressedSize = 0;
        uint32_t storedCheck = 0;
        uint32_t computedCheck = 0;
    };

    // Reads and checks the header of the container at buf in the order a stream reader does
    // (identifier, sizes, check), and that all C payload bytes lie within len. Fills header as
    // far as it got. On containerOk the payload is at buf + containerHeaderSize, to be passed to
    // decode with a buffer of header->uncompressedSize bytes.
    static ContainerStatus readContainerHeader(const uint8_t* buf, size_t len, uint32_t expectedIdentifier,
                                               ContainerHeader* header) noexcept;
};

} // namespace zel
