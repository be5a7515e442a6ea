/*
 * Exercises brush building, the disc rasteriser, the stored form of a brush and the cache that
 * hands brushes out by diameter. bytesOf turns a brush into its stored bytes; the stream test
 * feeds them back through a lending reader and a copying one, then compares what is written again.
 * Edited and shortened copies of the same bytes must give an error, which the caller then has to
 * release.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryReaderStatic.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CBrush.h"
#include "Other/CBrushCache.h"

namespace zel {
namespace {

// A null result from write means success. The bytes are copied into the vector because the buffers
// are local to this function.
std::vector<uint8_t> bytesOf(const CBrush& brush)
{
    CWriteSeqBuffer buffer;
    EXPECT_EQ(brush.write(&buffer), nullptr);
    CByteArray bytes;
    buffer.copyTo(bytes);
    return std::vector<uint8_t>(bytes.getData(), bytes.getData() + bytes.getSize());
}

TEST(Brush, BuildSizesTheAtlasAndCapsLargeDiscs)
{
    CBrush small;
    small.build(4, 1.0);
    // Diameter 1 gives a side of 2; the stride of 32 is 2 pixels times 16 positions, 16 being 2 to
    // the power of the first argument, 4.
    EXPECT_EQ(small.getSide(), 2u);
    EXPECT_EQ(small.getCentreOffset(), 0.0) << "R 0.5";
    EXPECT_EQ(small.getAtlasStride(), 32u);
    EXPECT_EQ(small.getMaskBytes(), 32u * 32u);

    CBrush large;
    large.build(4, 20.0);
    EXPECT_EQ(large.getSide(), 16u);
    EXPECT_EQ(large.getCentreOffset(), 7.0) << "R capped to 7.5";
    // Cell (0, 0): the disc centred at (7.5, 7.5); its middle pixels are full, its corner empty.
    const uint8_t* m = large.getMasks();
    EXPECT_EQ(m[7 * large.getAtlasStride() + 7], 255);
    EXPECT_EQ(m[0], 0);
}

TEST(Brush, RenderDiscCoversInsideFullyAndOutsideNotAtAll)
{
    uint8_t mask[8 * 8];
    // The sixth value of 6.0 before the centre is a diameter: the disc spans 1 to 7 on both axes,
    // so column 1 of row 4 is cut by its edge.
    renderDisc(8, mask, 8, 6.0, 4.0, 4.0);
    EXPECT_EQ(mask[3 * 8 + 3], 255);
    EXPECT_EQ(mask[4 * 8 + 4], 255);
    EXPECT_EQ(mask[0], 0);
    EXPECT_GT(mask[4 * 8 + 1], 0) << "an edge pixel is partly covered";
    EXPECT_LT(mask[4 * 8 + 1], 255);
}

TEST(Brush, StreamRoundTripsCopiedOrBorrowedAndRefusesInconsistentHeaders)
{
    CBrush brush;
    brush.build(2, 3.0);
    const std::vector<uint8_t> bytes = bytesOf(brush);

    // A stream over lasting memory lends its bytes; such a brush writes what it borrowed.
    CBrush borrowed;
    CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(borrowed.read(&reader), nullptr);
    // The masks follow a 28-byte header, and equal pointers prove that nothing was copied. The
    // bytes must therefore outlive the borrowed brush.
    EXPECT_EQ(borrowed.getMasks(), bytes.data() + 28);
    EXPECT_EQ(bytesOf(borrowed), bytes);

    CBrush copied;
    CMemoryReader copyReader(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(copied.read(&copyReader), nullptr);
    EXPECT_NE(copied.getMasks(), bytes.data() + 28);
    EXPECT_EQ(bytesOf(copied), bytes);

    // Edits to the header: side 0 and 17, bits 9, a count that does not match.
    const struct {
        int offset;
        uint32_t value;
    } edits[] = {{16, 0}, {16, 17}, {20, 9}, {24, uint32_t(bytes.size() - 28 - 1)}, {24, 0xFFFFFFFFu}};
    for (const auto& edit : edits) {
        std::vector<uint8_t> bad = bytes;
        std::memcpy(bad.data() + edit.offset, &edit.value, 4);
        CBrush target;
        // A built brush of side 2 gives the refusal something to preserve.
        target.build(0, 1.0);
        CMemoryReader badReader(bad.data(), int32_t(bad.size()));
        CError* e = target.read(&badReader);
        EXPECT_NE(e, nullptr) << edit.offset << " = " << edit.value;
        releaseError(e);
        EXPECT_EQ(target.getSide(), 2u) << "a refused brush stays as it was";
    }

    // Cut short.
    CBrush cut;
    CMemoryReader cutReader(bytes.data(), int32_t(bytes.size() - 1));
    CError* e = cut.read(&cutReader);
    EXPECT_NE(e, nullptr);
    releaseError(e);
}

TEST(BrushCache, OneBrushPerExactDiameter)
{
    CBrushCache cache;
    const CBrush* a = cache.get(3.0);
    EXPECT_EQ(cache.get(3.0), a);
    // The next double above 3.0 must miss, so the key is compared exactly, without tolerance.
    EXPECT_NE(cache.get(std::nextafter(3.0, 4.0)), a);
    EXPECT_EQ(a->getSubPixelBits(), 4u);
}

} // namespace
} // namespace zel
