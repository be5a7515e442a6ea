/*
 * Checks that audio visualization records survive a trip through their byte format, and that
 * damaged input ends in an error instead of a huge reservation or a changed target. Records are
 * written as frames (u32 type, u32 body size, body) or as bare bodies, then read back through
 * create, read or clone and compared field by field. Much of the expected and damaged input is
 * built by hand with putU32 and putF64, so a mistake shared by writer and reader still shows.
 * Errors come back as CError pointers, null meaning success, and the expected ones are passed to
 * releaseError.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizDataInfo.h"
#include "Audio/CAudioVizDataMeter.h"
#include "Audio/CAudioVizDataSpectrum.h"
#include "Audio/CAudioVizDataVScope.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "support/CPipeStream.h"

namespace zel {
namespace {

std::vector<uint8_t> bytesOf(CWriteSeqBuffer& buffer)
{
    CByteArray out;
    buffer.copyTo(out);
    return std::vector<uint8_t>(out.getData(), out.getData() + out.getSize());
}

// Appends the lowest byte first whatever the host's byte order, so 40 becomes 28 00 00 00 in hex.
void putU32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// The bits go into an integer through memcpy because a double can't be shifted and a pointer cast
// would break the aliasing rules. 10.5 has the bits 0x4025000000000000 and is appended as six zero
// bytes, then 25 and 40.
void putF64(std::vector<uint8_t>& b, double d)
{
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Reads frames until the bytes end; null entries for skipped frames.
std::vector<CAudioVizData*> readFrames(const std::vector<uint8_t>& bytes, CError** errorOut = nullptr)
{
    // The caller owns the records in the result and has to delete them. Progress is measured by
    // the reader's position, so create must leave the reader exactly behind the frame it consumed.
    std::vector<CAudioVizData*> out;
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    int64_t pos = 0;
    while (reader.getPosition(&pos) == nullptr && pos < int64_t(bytes.size())) {
        // A fresh null holder per frame: if it stays null after a successful create, the frame was
        // skipped and not turned into a record.
        CAudioVizData* holder = nullptr;
        CError* error = CAudioVizData::create(&reader, holder);
        if (error != nullptr) {
            if (errorOut != nullptr)
                *errorOut = error;
            else
                releaseError(error);
            // After a failed frame the position can't be relied on as the start of the next one,
            // so reading stops; the frames read before it are still returned.
            break;
        }
        out.push_back(holder);
    }
    return out;
}

// Body size: three u32 fields, an f64 time and an i32 slot make the 24 base bytes, and two f64
// values add 16, giving 40. The whole frame is 48 bytes with its header.
TEST(VizRecords, MeterBodyIsFortyBytesByHandAndRoundTrips)
{
    CAudioVizDataMeter meter;
    meter.channel = 1;
    meter.group = 2;
    meter.band = 3;
    meter.time = 10.5;
    // A negative slot shows that the field keeps its sign: it is written as 0xFFFFFFFF and must
    // come back as -1.
    meter.slot = -1;
    meter.level = 0.25;
    meter.peak = 0.75;
    CWriteSeqBuffer frame;
    ASSERT_EQ(CAudioVizData::writeFrame(&frame, &meter), nullptr);

    std::vector<uint8_t> expected;
    putU32(expected, 0);  // type
    putU32(expected, 40); // body size
    putU32(expected, 1);
    putU32(expected, 2);
    putU32(expected, 3);
    putF64(expected, 10.5);
    putU32(expected, 0xFFFFFFFF);
    putF64(expected, 0.25);
    putF64(expected, 0.75);
    const std::vector<uint8_t> written = bytesOf(frame);
    EXPECT_EQ(written, expected);

    std::vector<CAudioVizData*> back = readFrames(written);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_NE(back[0], nullptr);
    auto* m = static_cast<CAudioVizDataMeter*>(back[0]);
    EXPECT_EQ(m->type, CAudioVizData::typeMeter);
    EXPECT_EQ(m->channel, 1u);
    EXPECT_EQ(m->group, 2u);
    EXPECT_EQ(m->band, 3u);
    EXPECT_EQ(m->time, 10.5);
    EXPECT_EQ(m->slot, -1);
    EXPECT_EQ(m->level, 0.25);
    EXPECT_EQ(m->peak, 0.75);
    // The count is not part of the 40 bytes; a record that was just read starts with one
    // reference.
    EXPECT_EQ(m->refCount, 1);
    delete m;
}

TEST(VizRecords, FramesOfTypesWithoutClassAreSkippedBySize)
{
    // Neither type yields a record, so create has to report success, leave the holder null and
    // step over the 12 body bytes.
    for (uint32_t type : {2u, 7u}) {
        std::vector<uint8_t> bytes;
        putU32(bytes, type);
        putU32(bytes, 12);
        for (int i = 0; i < 12; ++i)
            bytes.push_back(uint8_t(0xA0 + i));
        // A meter frame follows and must be read from the right place.
        CAudioVizDataMeter meter;
        // Only a reader standing exactly at the second header finds this value. One byte off, and
        // type, size and peak would all be read from the wrong bytes.
        meter.peak = 2.0;
        CWriteSeqBuffer next;
        ASSERT_EQ(CAudioVizData::writeFrame(&next, &meter), nullptr);
        for (uint8_t b : bytesOf(next))
            bytes.push_back(b);

        std::vector<CAudioVizData*> back = readFrames(bytes);
        ASSERT_EQ(back.size(), 2u) << type;
        EXPECT_EQ(back[0], nullptr) << "an empty holder for type " << type;
        ASSERT_NE(back[1], nullptr);
        EXPECT_EQ(static_cast<CAudioVizDataMeter*>(back[1])->peak, 2.0);
        delete back[1];
    }
}

TEST(VizRecords, CreateKeepsTheHolderOnErrorAndReplacesItOnSuccess)
{
    // The holder starts with a live record so that a failing create has something it could wrongly
    // delete or overwrite.
    CAudioVizData* holder = new CAudioVizDataInfo;
    CAudioVizData* before = holder;
    // A meter frame cut short.
    std::vector<uint8_t> bytes;
    putU32(bytes, 0);
    putU32(bytes, 40);
    // The header promises 40 body bytes but only these 4 follow, so the read fails in the middle
    // of the base fields.
    putU32(bytes, 1);
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    CError* error = CAudioVizData::create(&reader, holder);
    ASSERT_NE(error, nullptr);
    releaseError(error);
    EXPECT_EQ(holder, before);

    // A skipped frame whose size runs past the end is an error too.
    std::vector<uint8_t> huge;
    putU32(huge, 9);
    // 2147483632 still fits a positive int32, so the frame has to be refused because no bytes
    // follow, not because the size looks negative.
    putU32(huge, 0x7FFFFFF0);
    CMemoryReader hugeReader(huge.data(), int32_t(huge.size()));
    error = CAudioVizData::create(&hugeReader, holder);
    ASSERT_NE(error, nullptr);
    releaseError(error);
    EXPECT_EQ(holder, before);
    delete holder;
}

TEST(VizRecords, SpectrumAndInfoRoundTripWithArraysInsideAndOutside)
{
    // The array keeps up to 8 values inside itself. 8 is the last count that fits, 9 the first
    // that needs outside storage, and 0 covers the empty array.
    for (int32_t n : {0, 8, 9}) {
        CAudioVizDataSpectrum s;
        s.values.setCapacity(n);
        for (int32_t i = 0; i < n; ++i)
            s.values.add(i * 0.5);
        s.param1 = 1.5;
        s.param2 = 2;
        s.param3 = 3;
        s.param4 = 4.5;
        s.param5 = 5;
        // For n = 0 the left side is true whatever isInline says, so only 8 (inside) and 9
        // (outside) are really tested.
        EXPECT_EQ(s.values.isInline() || n == 0, n <= 8) << n;
        CWriteSeqBuffer body;
        ASSERT_EQ(s.write(&body), nullptr);
        // 24 base bytes, a u32 count, 8 bytes per value, then 28 bytes for the five parameters.
        // For n = 9 that is 24 + 4 + 72 + 28 = 128.
        EXPECT_EQ(body.getSize(), 24 + 4 + n * 8 + 8 + 4 + 4 + 8 + 4) << n;
        CAudioVizData* copy = CAudioVizData::clone(&s);
        auto* c = static_cast<CAudioVizDataSpectrum*>(copy);
        ASSERT_EQ(c->values.getCount(), n);
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(c->values[i], i * 0.5);
        EXPECT_EQ(c->param5, 5u);
        delete copy;
    }

    CAudioVizDataInfo info;
    info.value = 9;
    CWriteSeqBuffer body;
    ASSERT_EQ(info.write(&body), nullptr);
    std::vector<uint8_t> bytes = bytesOf(body);
    // Base fields, the u32 text length with no text behind it, then the u32 value: 32 bytes in
    // all.
    ASSERT_EQ(bytes.size(), 24u + 4u + 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 24, bytes.begin() + 28), (std::vector<uint8_t>{0, 0, 0, 0}))
        << "an empty text is u32 0";
}

// A spectrum whose count claims more values than arrive: from a stream that knows its length it
// is refused before anything is reserved; from one that does not (a pipe), the values are
// reserved as they arrive, so the claim ends at the stream's end, not in gigabytes. A true
// count reads whole either way.
TEST(VizRecords, SpectrumCountsAreBoundedByWhatTheStreamHolds)
{
    CAudioVizDataSpectrum small;
    for (int32_t i = 0; i < 20; ++i)
        small.values.add(i);
    CWriteSeqBuffer whole;
    ASSERT_EQ(small.write(&whole), nullptr);
    const std::vector<uint8_t> good = bytesOf(whole);
    std::vector<uint8_t> claim = good;
    // 268435455 values of 8 bytes are 2147483640 bytes, just below 2^31, so the claim can't be
    // caught merely by a byte count overflowing int32.
    const uint32_t huge = 0x0FFFFFFF; // two gigabytes of values
    for (int i = 0; i < 4; ++i)
        claim[size_t(24 + i)] = uint8_t(huge >> (8 * i));

    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "memory");
        // The cast gives both pointers the same const type; without it the braced list has no
        // single element type and the loop doesn't compile.
        for (const std::vector<uint8_t>* bytes : {&good, static_cast<const std::vector<uint8_t>*>(&claim)}) {
            const std::string text(bytes->begin(), bytes->end());
            test::CPipeStream piped(text);
            CMemoryReader memory(bytes->data(), int32_t(bytes->size()));
            CInputStream* stream = pipe ? static_cast<CInputStream*>(&piped) : &memory;
            CAudioVizDataSpectrum read;
            CError* error = read.read(stream);
            if (bytes == &good) {
                EXPECT_EQ(error, nullptr);
                ASSERT_EQ(read.values.getCount(), 20);
                EXPECT_EQ(read.values[19], 19.0);
                continue;
            }
            ASSERT_NE(error, nullptr);
            releaseError(error);
            // In the memory pass nothing is read from piped, so this check matters for the pipe
            // pass only.
            for (int32_t piece : piped.pieces)
                EXPECT_LE(piece, 1 << 20) << "no read of more than a megabyte at once";
        }
    }
}

TEST(VizRecords, ScopeViewsFollowTheSizesAndPointIntoReadData)
{
    CAudioVizDataVScope scope;
    scope.sizes.add(2);
    scope.sizes.add(3);
    // Each size is the side of a square: 2 and 3 need 4 + 9 = 13 elements, and the second view
    // starts at 4. The call with true also sizes the data, so it has to come before the data is
    // filled.
    scope.rebuildViews(true);
    ASSERT_EQ(scope.data.getCount(), 13);
    ASSERT_EQ(scope.views.getCount(), 2);
    EXPECT_EQ(scope.views[0].start, 0);
    EXPECT_EQ(scope.views[1].start, 4);
    EXPECT_EQ(scope.views[1].side, 3);
    for (int32_t i = 0; i < 13; ++i)
        scope.data[i] = float(i);

    CWriteSeqBuffer frame;
    ASSERT_EQ(CAudioVizData::writeFrame(&frame, &scope), nullptr);
    std::vector<CAudioVizData*> back = readFrames(bytesOf(frame));
    ASSERT_EQ(back.size(), 1u);
    auto* read = static_cast<CAudioVizDataVScope*>(back[0]);
    ASSERT_EQ(read->views.getCount(), 2);
    // The views aren't in the stream as pointers; they have to be rebuilt over the new record's
    // own data. Element 4 holds 4.0 because the data was filled with its own indexes.
    EXPECT_EQ(read->viewData(1), read->data.data() + 4);
    EXPECT_EQ(*read->viewData(1), 4.0f);
    delete read;
}

TEST(VizRecords, ScopeWithTooLittleDataOrNegativeSizesIsRefused)
{
    struct Case {
        std::vector<int32_t> sizes;
        uint32_t elements;
    };
    // Sides 2 and 3 need 13 elements, so 12 is one short. Side -1 squares to 1, which 4 elements
    // would cover, so the sign needs a check of its own. Side 4 needs 16 elements and gets none.
    const Case cases[] = {{{2, 3}, 12}, {{-1}, 4}, {{4}, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        putU32(bytes, 4);
        putU32(bytes, 0);
        for (int i = 0; i < 3; ++i)
            putU32(bytes, 0);
        putF64(bytes, 0.0);
        putU32(bytes, 0);
        putU32(bytes, c.elements);
        for (uint32_t i = 0; i < c.elements; ++i)
            putU32(bytes, 0);
        putU32(bytes, uint32_t(c.sizes.size()));
        for (int32_t s : c.sizes)
            putU32(bytes, uint32_t(s));
        CError* error = nullptr;
        std::vector<CAudioVizData*> back = readFrames(bytes, &error);
        // An empty result means the first create call failed, not that a record was returned and
        // the error came later.
        EXPECT_TRUE(back.empty());
        ASSERT_NE(error, nullptr) << c.elements;
        releaseError(error);
    }
    // A count larger than the bytes left is refused before anything is reserved.
    std::vector<uint8_t> bytes;
    putU32(bytes, 3);
    putU32(bytes, 0);
    for (int i = 0; i < 3; ++i)
        putU32(bytes, 0);
    putF64(bytes, 0.0);
    putU32(bytes, 0);
    // The bytes end right here: 268435456 elements are claimed and none follow.
    putU32(bytes, 0x10000000);
    CError* error = nullptr;
    EXPECT_TRUE(readFrames(bytes, &error).empty());
    ASSERT_NE(error, nullptr);
    releaseError(error);
}

// A scope whose element or size count claims more than arrives: from a stream that knows its
// length it is refused before anything is reserved; from one that does not (a pipe), the
// elements are reserved as they arrive, so the claim ends at the stream's end, not in a
// reservation of gigabytes. The record read into keeps what it held; a true count reads whole
// either way.
TEST(VizRecords, ScopeCountsAreBoundedByWhatTheStreamHolds)
{
    CAudioVizDataVScope small;
    small.sizes.add(2);
    small.sizes.add(3);
    small.rebuildViews(true);
    for (int32_t i = 0; i < 13; ++i)
        small.data[i] = float(i);
    CWriteSeqBuffer whole;
    ASSERT_EQ(small.write(&whole), nullptr);
    const std::vector<uint8_t> good = bytesOf(whole);
    // Base fields (24 bytes), the element count, 13 elements, the size count, 2 sizes.
    ASSERT_EQ(good.size(), size_t(24 + 4 + 13 * 4 + 4 + 2 * 4));
    // 536870911 elements of 4 bytes are 2147483644 bytes, again just below 2^31.
    const uint32_t huge = 0x1FFFFFFF; // two gigabytes of elements
    auto claimAt = [&](size_t at) {
        std::vector<uint8_t> bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = uint8_t(huge >> (8 * i));
        return bytes;
    };
    const std::vector<uint8_t> elementClaim = claimAt(24);
    // The size count lies at 24 + 4 + 52 = 80, behind the elements. This claim fails only after
    // all 13 elements have been read, so it shows that they don't reach the record until the sizes
    // are accepted too.
    const std::vector<uint8_t> sizeClaim = claimAt(24 + 4 + 13 * 4);

    for (bool pipe : {false, true}) {
        for (const std::vector<uint8_t>* bytes : {&good, &elementClaim, &sizeClaim}) {
            SCOPED_TRACE(std::string(pipe ? "pipe, " : "memory, ") +
                         (bytes == &good ? "true counts" : bytes == &elementClaim ? "element claim" : "size claim"));
            const std::string text(bytes->begin(), bytes->end());
            test::CPipeStream piped(text);
            CMemoryReader memory(bytes->data(), int32_t(bytes->size()));
            CInputStream* stream = pipe ? static_cast<CInputStream*>(&piped) : &memory;
            // One view of side 1 holding 7.0 is the old content. A true read must replace it by 13
            // elements and 2 views; a failed one must leave it as it is.
            CAudioVizDataVScope read;
            read.sizes.add(1);
            read.rebuildViews(true);
            read.data[0] = 7.0f;
            CError* error = read.read(stream);
            if (bytes == &good) {
                EXPECT_EQ(error, nullptr);
                ASSERT_EQ(read.data.getCount(), 13);
                ASSERT_EQ(read.views.getCount(), 2);
                EXPECT_EQ(*read.viewData(1), 4.0f);
                continue;
            }
            ASSERT_NE(error, nullptr);
            releaseError(error);
            for (int32_t piece : piped.pieces)
                EXPECT_LE(piece, 1 << 20) << "no read of more than a megabyte at once";
            // 1 << 18 floats of 4 bytes are one megabyte.
            EXPECT_LE(read.data.getCapacity(), 1 << 18) << "no reserve of more than a megabyte kept";
            EXPECT_EQ(read.data.getCount(), 1) << "the record keeps what it held";
            // EXPECT doesn't stop the test, so the element is only read when the count is right;
            // otherwise a failure would turn into a read out of range.
            EXPECT_EQ(read.data.getCount() == 1 ? read.data[0] : 0.0f, 7.0f);
            EXPECT_EQ(read.views.getCount(), 1);
            EXPECT_EQ(read.views.getCount() == 1 ? read.views[0].side : 0, 1);
        }
    }
}

TEST(VizRecords, CloneOfAnUnknownTypeIsABareRecordWithTheBaseFields)
{
    CAudioVizData odd(9);
    odd.channel = 4;
    odd.group = 5;
    odd.band = 6;
    odd.time = 7.5;
    odd.slot = 3;
    // A count other than 1 shows that the copy starts its own count and does not inherit the
    // source's.
    odd.refCount = 4;
    CAudioVizData* copy = CAudioVizData::clone(&odd);
    // The type number 9 is not carried over: a record without a class of its own becomes typeBare,
    // and only its base fields survive.
    EXPECT_EQ(copy->type, CAudioVizData::typeBare);
    EXPECT_EQ(copy->channel, 4u);
    EXPECT_EQ(copy->group, 5u);
    EXPECT_EQ(copy->band, 6u);
    EXPECT_EQ(copy->time, 7.5);
    EXPECT_EQ(copy->slot, 3);
    EXPECT_EQ(copy->refCount, 1);
    EXPECT_EQ(copy->next, nullptr);
    delete copy;
}

} // namespace
} // namespace zel
