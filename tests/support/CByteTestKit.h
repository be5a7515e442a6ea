#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

#include <gtest/gtest.h>

#include "Core/CByteArray.h"
#include "Core/CByteOrder.h"
#include "Core/CMemoryReader.h"

// Bytes, ids and positions as the stream and storage tests write and check them.
namespace zel::test {

// A four-character id as the stored forms hold it: the first character in the lowest byte.
constexpr uint32_t fourCC(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16
           | uint32_t(uint8_t(code[3])) << 24;
}

inline CByteArray bytesOf(const std::string& s)
{
    return CByteArray(s.data(), int32_t(s.size()));
}

inline std::string stringOf(const CByteArray& b)
{
    return std::string(reinterpret_cast<const char*>(b.getData()), size_t(b.getSize()));
}

// Writes a file holding one zlib container of that id whose payload is size zero bytes, as
// deflate packs them (about a thousandth of the size): what a planted file that inflates far
// beyond its own size looks like. Made piece by piece: the payload is never in memory.
inline void writeZeroContainer(const std::string& path, uint32_t id, uint32_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    uint8_t header[12];
    storeU32(header, id);
    storeU32(header + 4, size);
    storeU32(header + 8, uint32_t(adler32(1, header + 4, 4)));
    std::fwrite(header, 1, sizeof header, file);
    z_stream zip{};
    ASSERT_EQ(deflateInit(&zip, Z_BEST_COMPRESSION), Z_OK);
    std::vector<uint8_t> zeros(1 << 20, 0);
    std::vector<uint8_t> out(1 << 16);
    uint64_t left = size;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        const uInt n = uInt(std::min<uint64_t>(left, zeros.size()));
        left -= n;
        zip.next_in = zeros.data();
        zip.avail_in = n;
        do {
            zip.next_out = out.data();
            zip.avail_out = uInt(out.size());
            result = deflate(&zip, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            std::fwrite(out.data(), 1, out.size() - zip.avail_out, file);
        } while (zip.avail_out == 0);
    }
    deflateEnd(&zip);
    ASSERT_EQ(std::fclose(file), 0);
}

inline bool isAligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// The reader's position; a failure to report it fails the test and gives -1.
inline int64_t positionOf(CMemoryReader& reader)
{
    int64_t p = -1;
    EXPECT_EQ(reader.getPosition(&p), nullptr);
    return p;
}

} // namespace zel::test
