// The plug-in core's rules that stand without an instance: identity checks, oversampling choice,
// the block cut with timed events, the anti-denormal noise and the default routing.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioChannelNames.h"
#include "Audio/CAudioChannelNamesSlot.h"
#include "Audio/CAudioHostEventList.h"
#include "Audio/CAudioLatencyHandshake.h"
#include "Audio/CAudioRoutingDefaults.h"
#include "Audio/CAudioRoutingValues.h"
#include "Audio/CAudioWrapperSetup.h"
#include "Audio/CDenormNoise.h"
#include "Core/CError.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "support/CObjectTestKit.h"
#include "support/CSystemCallCounter.h"
#include "support/ErrorLines.h"

namespace zel::test {
namespace {

// --- identity values -------------------------------------------------------------------------

TEST(PluginCoreSetup, CountsCodesVersionsAndTails)
{
    // The checks return an error or nothing, and takeErrorMessage turns nothing into an empty
    // text. Both ends of each range are tried: 1 to 16 internal channels and 1 to 8 groups.
    EXPECT_EQ(takeErrorMessage(CAudioWrapperSetup::checkIntChannelCount(0)),
              "Invalid 'plugin-intchannel-count' attribute value.");
    EXPECT_NE(takeErrorMessage(CAudioWrapperSetup::checkIntChannelCount(17)), "");
    EXPECT_EQ(takeErrorMessage(CAudioWrapperSetup::checkIntChannelCount(16)), "");
    EXPECT_EQ(takeErrorMessage(CAudioWrapperSetup::checkIntChannelCount(1)), "");
    EXPECT_EQ(takeErrorMessage(CAudioWrapperSetup::checkGroupCount(0)), "Invalid 'plugin-group-count' attribute value.");
    EXPECT_NE(takeErrorMessage(CAudioWrapperSetup::checkGroupCount(9)), "");
    EXPECT_EQ(takeErrorMessage(CAudioWrapperSetup::checkGroupCount(8)), "");

    // The 7 is a marker: a refused code must leave the caller's variable as it was.
    uint32_t code = 7;
    EXPECT_EQ(takeErrorMessage(CAudioWrapperSetup::acquirePluginCode(CString("Dvhx"), code)), "");
    // The first character goes into the highest byte: D is 0x44, v 0x76, h 0x68 and x 0x78.
    EXPECT_EQ(code, 0x44766878u);
    for (const char* bad : {"Dvh", "Dvhxy", ""}) {
        code = 7;
        EXPECT_EQ(takeErrorMessage(CAudioWrapperSetup::acquirePluginCode(CString(bad), code)),
                  std::string("Invalid plug-in code in string '") + bad + "'.");
        EXPECT_EQ(code, 7u);
    }

    struct Version {
        const char* text;
        bool ok;
        int32_t major, minor, patch;
    };
    // Two or three fields are accepted, and a missing third one reads as 0. Hexadecimal works too,
    // so 0x10 gives 16. One field, four fields, an empty field, letters and a minus sign are all
    // refused.
    for (const Version& v : {Version{"1.2", true, 1, 2, 0}, Version{"1.2.3", true, 1, 2, 3},
                             Version{"0x10.0.7", true, 16, 0, 7}, Version{"1.2.3.4", false, 0, 0, 0},
                             Version{"1", false, 0, 0, 0}, Version{"1..3", false, 0, 0, 0},
                             Version{"1.x.3", false, 0, 0, 0}, Version{"1.-2", false, 0, 0, 0}}) {
        // The -9 is no valid field, so it shows whether a refused text has written to the first
        // output.
        int32_t a = -9, b = -9, c = -9;
        const std::string message = takeErrorMessage(CAudioWrapperSetup::parseVersion(CString(v.text), a, b, c));
        if (v.ok) {
            EXPECT_EQ(message, "") << v.text;
            EXPECT_EQ(a, v.major) << v.text;
            EXPECT_EQ(b, v.minor) << v.text;
            EXPECT_EQ(c, v.patch) << v.text;
        } else {
            EXPECT_EQ(message, std::string("Invalid version text in string '") + v.text + "'.");
            EXPECT_EQ(a, -9) << v.text;
        }
    }

    EXPECT_EQ(CAudioWrapperSetup::parseTail(CString("")), 0.0);
    // Text that is not a number falls back to 0.4 and raises no error. A comma is accepted as the
    // decimal sign, so "2,5" reads as 2.5.
    EXPECT_EQ(CAudioWrapperSetup::parseTail(CString("abc")), 0.4);
    EXPECT_EQ(CAudioWrapperSetup::parseTail(CString("2,5")), 2.5);
    EXPECT_EQ(CAudioWrapperSetup::parseTail(CString("1.25")), 1.25);
}

// The expected mode depends on whether rendering is offline, on the sample rate, on two settings
// given as text and on the real-time mode. A negative mode has the size of the unforced one, with
// the sign marking it as forced, so a forced 0 is still 0.
TEST(PluginCoreSetup, OversamplingModes)
{
    struct Case {
        bool offline;
        double rate;
        const char* level;
        const char* force;
        int32_t rtMode;
        int32_t mode;
    };
    // Offline at level 1 the mode is 2 at 44100, 1 at 72000 and 96000, and 0 from 144000 on.
    // Unreadable level text acts like level 1, and the largest int gives 3 just as level 3 does,
    // so it must not overflow on the way. In real time the level 3 that gives 3 offline does not:
    // the forced row ends at -1, and rtMode 2 gives 1 even at 192000.
    const Case cases[] = {
        {true, 44100.0, "1", "0", 0, 2},     {true, 96000.0, "1", "0", 0, 1},
        {true, 192000.0, "1", "0", 0, 0},    {true, 144000.0, "1", "0", 0, 0},
        {true, 72000.0, "1", "0", 0, 1},     {true, 44100.0, "3", "0", 0, 3},
        {true, 44100.0, "1", "1", 0, -2},    {true, 96000.0, "1", "true", 0, -1},
        {true, 192000.0, "1", "1", 0, 0},    {true, 44100.0, "many", "0", 0, 2},
        {true, 192000.0, "-4", "0", 0, 0},   {false, 44100.0, "3", "1", 0, -1},
        {false, 192000.0, "1", "0", 2, 1},   {true, 44100.0, "2147483647", "0", 0, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAudioWrapperSetup::oversamplingMode(c.offline, c.rate, CString(c.level), CString(c.force), c.rtMode),
                  c.mode)
            << c.offline << " " << c.rate << " " << c.level << " " << c.force;
}

// --- channel names ---------------------------------------------------------------------------

std::vector<std::string> mainNames(const CAudioChannelNames& names)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < names.getMainCount(); ++i)
        out.push_back(utf8(names.getMainName(i)));
    return out;
}

// A slot hands out counted references to the current set of names. Each acquire needs its release,
// and a set that a reader holds stays whole however many new ones are published meanwhile.
TEST(PluginCoreChannelNames, ReaderKeepsItsSetWhileNewOnesArePublished)
{
    CAudioChannelNamesSlot slot;
    // Even before the first publish acquire returns a set, empty and marked as not from the host,
    // so readers need no null check.
    CAudioChannelNames* empty = slot.acquire();
    EXPECT_FALSE(empty->isFromHost());
    EXPECT_EQ(empty->getMainCount() + empty->getSidechainCount(), 0);
    empty->release();

    CPtrArray<CString> main, sidechain;
    main.add(CString("L"));
    main.add(CString("R"));
    sidechain.add(CString("M"));
    slot.publish(new CAudioChannelNames(main, sidechain, true));
    // The published set is a copy: the host face's lists may change at once.
    main.clear();
    main.add(CString("C"));

    CAudioChannelNames* held = slot.acquire();
    slot.publish(new CAudioChannelNames(main, CPtrArray<CString>(), true));
    slot.publish(new CAudioChannelNames(CPtrArray<CString>(), CPtrArray<CString>(), true));
    // Two layouts later the reader still has its whole set.
    EXPECT_EQ(mainNames(*held), (std::vector<std::string>{"L", "R"}));
    ASSERT_EQ(held->getSidechainCount(), 1);
    EXPECT_EQ(utf8(held->getSidechainName(0)), "M");
    // The slot has replaced this set twice but still keeps a reference of its own. The reader's
    // release is therefore not the last one and frees nothing on the reader's thread.
    EXPECT_TRUE(held->isShared());
    held->release();

    CAudioChannelNames* latest = slot.acquire();
    // This set is as empty as the initial one. The flag alone tells a host that sent no names from
    // a host that has not spoken yet.
    EXPECT_TRUE(latest->isFromHost());
    EXPECT_EQ(latest->getMainCount(), 0);
    latest->release();
    // The retired set goes with the next publish (the leak checker of the sanitizer build sees
    // any set that is never freed).
    slot.publish(new CAudioChannelNames(main, sidechain, true));
}

// --- block cut -------------------------------------------------------------------------------

struct SubBlock {
    int32_t offset, frames;
    // In the expected lists, exchange is true for the first sub-block and for one that starts at
    // an event. It is false where the block was cut only because 512 frames were reached.
    bool first, exchange;
    std::vector<double> eventsBefore; // values of the events applied just before it
    bool operator==(const SubBlock&) const = default;
};

// Values of applied events wait in pending until the next sub-block takes them over. Each recorded
// sub-block thus shows what was applied just before it, and anything left in pending was applied
// with no sub-block to follow.
class CRecordingSink : public CAudioHostEventSink {
public:
    void onHostEventNone(const CAudioHostEvent&) override { ++none; }
    void applyHostParamEvent(const CAudioHostEvent& e) override { pending.push_back(e.value); }
    void runSubBlock(int32_t offset, int32_t frames, bool first, bool exchange) override
    {
        blocks.push_back({offset, frames, first, exchange, pending});
        pending.clear();
    }
    std::vector<SubBlock> blocks;
    std::vector<double> pending;
    int32_t none = 0;
};

CAudioHostEvent paramEvent(uint32_t offset, double value)
{
    CAudioHostEvent e;
    e.offset = offset;
    e.type = CAudioHostEvent::kTypeParam;
    e.value = value;
    return e;
}

TEST(PluginCoreBlocks, SubBlocksFollowTheEvents)
{
    CAudioHostEventList list;
    CRecordingSink sink;
    // Without events the block is cut every 512 frames: 512 + 512 + 276 = 1300.
    list.runBlock(1300, &sink);
    EXPECT_EQ(sink.blocks, (std::vector<SubBlock>{{0, 512, true, true, {}}, {512, 512, false, false, {}},
                                                  {1024, 276, false, false, {}}}));

    // Queued out of order: sorted first; two events at one offset both precede their sub-block.
    sink.blocks.clear();
    list.add(paramEvent(100, 0.2));
    list.add(paramEvent(0, 0.1));
    list.add(paramEvent(100, 0.2));
    // The event at 0 comes before the first sub-block and makes no cut. Both events at 100 make a
    // single cut, which leaves 300 - 100 = 200 frames for the second sub-block.
    list.runBlock(300, &sink);
    EXPECT_EQ(sink.blocks, (std::vector<SubBlock>{{0, 100, true, true, {0.1}}, {100, 200, false, true, {0.2, 0.2}}}));
    EXPECT_EQ(list.getCount(), 0);

    // Past the block's end: dropped, and gone for the next block too.
    sink.blocks.clear();
    list.add(paramEvent(700, 0.7));
    list.runBlock(600, &sink);
    EXPECT_EQ(sink.blocks, (std::vector<SubBlock>{{0, 512, true, true, {}}, {512, 88, false, false, {}}}));
    EXPECT_TRUE(sink.pending.empty());
    // The same length is run again to show that the event at 700 was not kept and moved into a
    // later block.
    list.runBlock(600, &sink);
    EXPECT_TRUE(sink.pending.empty());

    // No frames: nothing runs, the list is emptied; type 0 is dispatched, unknown types skipped.
    sink.blocks.clear();
    list.add(paramEvent(0, 0.5));
    list.runBlock(0, &sink);
    EXPECT_TRUE(sink.blocks.empty());
    EXPECT_TRUE(sink.pending.empty());
    EXPECT_EQ(list.getCount(), 0);
    // A default event has type 0, so it reaches onHostEventNone. Type 9 matches no known type and
    // must be passed over in silence.
    CAudioHostEvent none;
    CAudioHostEvent unknown;
    unknown.type = 9;
    list.add(none);
    list.add(unknown);
    list.add(paramEvent(5, 0.3));
    // The parameter event lies at offset 5 and is not applied here, yet the list is emptied all
    // the same.
    list.dispatchAtStart(&sink);
    EXPECT_EQ(sink.none, 1);
    EXPECT_TRUE(sink.pending.empty());
    EXPECT_EQ(list.getCount(), 0);
}

TEST(PluginCoreBlocks, ListGrowsAndSortsFarOffsets)
{
    CAudioHostEventList list;
    list.reserve(4);
    // One hundred events go into a list reserved for four, so it has to grow. They arrive from the
    // last offset to the first: value 0 sits at offset 99 and value 99 at offset 0.
    for (int i = 0; i < 100; ++i)
        list.add(paramEvent(uint32_t(99 - i), i));
    EXPECT_EQ(list.getCount(), 100);
    // Offsets are unsigned. 0x90000000 - 1 does not fit a signed 32-bit difference and would turn
    // negative, so a comparison by subtraction would sort the far event first.
    CAudioHostEvent a = paramEvent(0x90000000u, 0), b = paramEvent(1, 0);
    EXPECT_GT(compareHostEvents(&a, &b), 0);
    EXPECT_LT(compareHostEvents(&b, &a), 0);
    CRecordingSink sink;
    list.runBlock(100, &sink);
    // With an event on every frame, each sub-block is one frame long. The last one starts at
    // offset 99 and carries the value 0 that was added first.
    ASSERT_EQ(sink.blocks.size(), 100u);
    EXPECT_EQ(sink.blocks[99].eventsBefore, std::vector<double>{0.0});
}

// The host's points in the order it sent them: queue by queue, each queue in time order. Same
// offsets keep that order (a parameter's later point at one offset wins), and sorting takes
// nothing from the system, also for blocks far above what a small-buffer sort keeps on the stack.
TEST(PluginCoreBlocks, SortKeepsArrivalOrderAtOneOffsetWithoutAllocating)
{
    // Applied values into a fixed array: the sink itself must not allocate while counted.
    struct CFixedSink : CAudioHostEventSink {
        void onHostEventNone(const CAudioHostEvent&) override {}
        void applyHostParamEvent(const CAudioHostEvent& e) override
        {
            if (count < 512)
                applied[count++] = e;
        }
        void runSubBlock(int32_t, int32_t, bool, bool) override {}
        // The largest case sends 24 * 16 = 384 events, so 512 places hold them all. More queues or
        // points would need a larger array, because events beyond it are dropped without a word
        // and the count check fails.
        CAudioHostEvent applied[512];
        int32_t count = 0;
    };
    for (int32_t queues : {1, 3, 12, 24}) {
        SCOPED_TRACE(queues);
        CAudioHostEventList list;
        // Reserved before counting starts, so that adding events never makes the list grow and the
        // counted run shows only what sorting and dispatching take.
        list.reserve(1024);
        // Each queue: 16 points on 8 offsets, two at each (the second one the later value), the
        // offsets of later queues interleaving with earlier ones and arriving from the back.
        int32_t sent = 0;
        for (int32_t q = 0; q < queues; ++q)
            for (int32_t p = 0; p < 16; ++p) {
                // Even queues climb from 0 to 7 * 32 = 224 and odd ones descend. The q % 5 shift
                // gives queues 0 and 5 the same offsets, so equal offsets also occur across
                // queues. The largest offset is 224 + 4 = 228, well inside the 512 frames, so no
                // event is dropped. The value is the running arrival number.
                CAudioHostEvent e = paramEvent(uint32_t((q % 2 == 0 ? p / 2 : 7 - p / 2) * 32 + q % 5), sent++);
                e.index = uint32_t(q);
                list.add(e);
            }
        CFixedSink sink;
        if (systemCallCounterAvailable()) {
            CSystemCallScope scope;
            list.runBlock(512, &sink);
            // The counts are taken before the expectations run, since the test library may
            // allocate memory itself.
            const CSystemCallCounts counts = scope.take();
            EXPECT_EQ(counts.allocations, 0);
            EXPECT_EQ(counts.frees, 0);
        } else {
            list.runBlock(512, &sink);
        }
        ASSERT_EQ(sink.count, sent);
        for (int32_t i = 1; i < sink.count; ++i) {
            const CAudioHostEvent& a = sink.applied[i - 1];
            const CAudioHostEvent& b = sink.applied[i];
            ASSERT_LE(a.offset, b.offset) << i;
            if (a.offset == b.offset) {
                // Values number the events in arrival order, so at one offset they have to rise
                // strictly. An equal or smaller value means that the sort swapped two events.
                ASSERT_LT(a.value, b.value) << "arrival order lost at " << i;
            }
        }
    }
}

// --- noise ------------------------------------------------------------------------------------

// The generator written out from its definition, one step at a time.
struct ReferenceNoise {
    uint64_t a, b = 0, c = 0;
    // Five steps are run and thrown away before the first value counts. CDenormNoise::seedWith has
    // to do the same, or the two sequences would not line up.
    explicit ReferenceNoise(uint64_t n) : a(n)
    {
        for (int i = 0; i < 5; ++i)
            next();
    }
    uint64_t next()
    {
        // The factor 2 * b + 1 is odd, so the multiplication modulo 2^64 maps different values of
        // a to different results. The arithmetic is unsigned because it is meant to wrap.
        uint64_t x = a * (2 * b + 1);
        uint64_t r = (x << 32) | (x >> 32);
        // The order of the updates is part of the definition: x uses the old b, the output uses
        // the new b, and a uses the new c. The shifts that make r swap the two halves of x.
        c += 0xAAAAAAAAAAAAAAAAull + r;
        b += 0x5555555555555555ull + x;
        uint64_t out = r ^ b;
        a = x ^ c;
        return out;
    }
};

TEST(PluginCoreNoise, MatchesTheGeneratorBitForBit)
{
    CDenormNoise noise;
    noise.seedWith(1);
    ReferenceNoise ref(1);
    // Sizes that end on every remainder of 4 and 8: the fields of each step's word, lowest
    // first, run on from one call to the next.
    uint64_t word = 0;
    // Counts values over all calls, not per call. The first call uses field 0 of the first word,
    // the second fields 1 and 2, and the third field 3 before it draws a new word.
    int64_t drawn = 0;
    for (int32_t n : {1, 2, 3, 4, 5, 8, 11, 12, 13, 512}) {
        // The 99.0 makes any place that fill leaves unwritten fail the comparison.
        std::vector<double> block(size_t(n), 99.0);
        noise.fill(block.data(), n);
        for (int32_t k = 0; k < n; ++k, ++drawn) {
            if (drawn % 4 == 0)
                word = ref.next();
            // Each 16-bit field f becomes f * 2^-57 - 2^-42. Field 0 gives -2^-42, field 32768
            // gives exactly 0, and field 65535 stays just below 2^-42, about 2.27e-13, hence the
            // bound of 2.3e-13 below.
            const double expected = double((word >> (16 * (drawn % 4))) & 0xFFFF) * 0x1p-57 - 0x1p-42;
            // The bytes are compared, not the numbers, so even a zero with the wrong sign would
            // fail.
            ASSERT_EQ(std::memcmp(&block[size_t(k)], &expected, 8), 0) << n << " " << k;
            ASSERT_LE(std::abs(block[size_t(k)]), 2.3e-13);
        }
    }
}

TEST(PluginCoreNoise, OwnersOfOtherKeysDiffer)
{
    CDenormNoise first, second;
    first.setKey(1);
    second.setKey(2);
    // Both generators go to the same position, so only the key can make their output differ.
    first.seek(0, 0);
    second.seek(0, 0);
    double a[64], b[64];
    first.fill(a, 64);
    second.fill(b, 64);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

// --- default routing -------------------------------------------------------------------------

std::vector<double> row(const double* v, int32_t n = 16)
{
    return std::vector<double>(v, v + n);
}

// Builds a default layout: n is the number of internal channels, m the main channels and s the
// sidechain channels. The expectation inside reports a refused build but does not stop the test.
CAudioRoutingValues built(int32_t n, int32_t m, int32_t s, bool sidechain, bool namesSet)
{
    CAudioRoutingValues v;
    EXPECT_TRUE(CAudioRoutingDefaults::build(v, n, m, s, sidechain, namesSet));
    return v;
}

TEST(PluginCoreRouting, StereoWithMonoSidechainOnSixteenChannels)
{
    CAudioRoutingValues v = built(16, 2, 1, true, true);
    EXPECT_EQ(utf8(v.groupNames[0]), "STEREO");
    // Group names are numbered from 1 and stored from index 0. The first one describes the main
    // layout and the others are G-2 to G-8.
    for (int32_t k = 2; k <= 8; ++k)
        EXPECT_EQ(utf8(v.groupNames[k - 1]), "G-" + std::to_string(k));
    std::vector<double> zeros13(13, 0.0);
    // Pads a row to 16 entries, so the expectations below only spell out the channels in use.
    auto tail = [](std::vector<double> head, int32_t fill) {
        head.resize(16, double(fill));
        return head;
    };
    EXPECT_EQ(row(v.inRouting), tail({1, 2, 3}, 0));
    EXPECT_EQ(row(v.sidechain), tail({2, 2, 2}, 0));
    EXPECT_EQ(row(v.sidechainMute), tail({0, 0, 1.0}, 0));
    EXPECT_EQ(row(v.outRouting), tail({1, 2}, 0));
    // Entry 2 is the sidechain channel and stays in group 0 with the two main channels. From entry
    // 3 on, the group is the index divided by 2: entry 3 is alone in group 1, entries 4 and 5
    // share group 2, and so on up to group 7.
    EXPECT_EQ(row(v.grouping), (std::vector<double>{0, 0, 0, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}));
    EXPECT_TRUE(CAudioRoutingDefaults::isDefault(v, 16, true, true, true) == false); // ms-pairs missing reads -1
    for (double& p : v.msPairs)
        p = 0.0;
    // The third argument adds the mid-side pairs to the check. build does not bring them to the
    // values that check expects, so they are zeroed by hand first.
    EXPECT_TRUE(CAudioRoutingDefaults::isDefault(v, 16, true, true, true));
    // A muted sidechain block is default only while the host's names are known.
    EXPECT_FALSE(CAudioRoutingDefaults::isDefault(v, 16, true, true, false));
}

TEST(PluginCoreRouting, EveryBuiltLayoutIsDefaultAndEditsAreNot)
{
    // The ranges include layouts with more main and sidechain channels than internal ones, such as
    // 8 main channels on 1. build and isDefault have to agree there too, so a change to one needs
    // the same change in the other.
    for (int32_t n : {1, 2, 6, 16})
        for (int32_t m = 1; m <= 8; ++m)
            for (int32_t s = 0; s <= 4; ++s)
                for (bool names : {false, true}) {
                    CAudioRoutingValues v = built(n, m, s, true, names);
                    EXPECT_TRUE(CAudioRoutingDefaults::isDefault(v, n, false, true, names))
                        << n << " " << m << " " << s << " " << names;
                    CAudioRoutingValues plain = built(n, m, s, false, names);
                    EXPECT_TRUE(CAudioRoutingDefaults::isDefault(plain, n, false, false, names))
                        << n << " " << m << " " << s;
                }

    CAudioRoutingValues v = built(16, 2, 0, false, true);
    ASSERT_TRUE(CAudioRoutingDefaults::isDefault(v, 16, false, false, true));
    // Each edit works on a fresh copy of v, so every refusal has a single cause and the edits do
    // not add up.
    auto refuses = [&](auto edit, const char* what) {
        CAudioRoutingValues copy = v;
        edit(copy);
        EXPECT_FALSE(CAudioRoutingDefaults::isDefault(copy, 16, true, false, true)) << what;
    };
    // The lambda above refers to v and copies it only when called, so zeroing the pairs here still
    // takes effect. Left as built, they would make every check below fail by themselves and hide
    // whether the edit was noticed.
    for (double& p : v.msPairs)
        p = 0.0;
    refuses([](CAudioRoutingValues& c) { c.groupNames[0] = CString("Drums"); }, "renamed group 1");
    refuses([](CAudioRoutingValues& c) { c.groupNames[4] = CString("G5x"); }, "renamed group 5");
    refuses([](CAudioRoutingValues& c) { c.msPairs[3] = 1.0; }, "mid-side pair");
    refuses([](CAudioRoutingValues& c) { c.inRouting[1] = 3.0; }, "input swapped");
    // Entries 0 and 1 are in use and entries 2 to 4 are empty. A default layout fills its inputs
    // from the front without a gap.
    refuses([](CAudioRoutingValues& c) { c.inRouting[5] = 4.0; }, "input after a gap");
    refuses([](CAudioRoutingValues& c) { c.outRouting[0] = 2.0; }, "output moved");
    refuses([](CAudioRoutingValues& c) { c.grouping[7] = 1.0; }, "grouping");
    // Rounded half away from zero: 1.4 still reads as 1, 0.5 does not read as 0.
    CAudioRoutingValues near = v;
    near.inRouting[0] = 1.4;
    near.outRouting[0] = 0.6;
    EXPECT_TRUE(CAudioRoutingDefaults::isDefault(near, 16, true, false, true));
    near.grouping[0] = 0.5;
    EXPECT_FALSE(CAudioRoutingDefaults::isDefault(near, 16, true, false, true));
    // Accepted first group names besides the built ones.
    for (const char* name : {"1", "G1", "G-1", "MONO", "ALL CH", "MULTI"}) {
        CAudioRoutingValues other = v;
        other.groupNames[0] = CString(name);
        // Later groups may also be named by the bare number or without the dash, so "2" and "G3"
        // pass next to the built "G-2" and "G-3". Extra text, as in "G5x" above, does not.
        other.groupNames[1] = CString("2");
        other.groupNames[2] = CString("G3");
        EXPECT_TRUE(CAudioRoutingDefaults::isDefault(other, 16, true, false, true)) << name;
    }

    CAudioRoutingValues none;
    // Without main channels there is no layout to build. The call returns false and must leave the
    // values as they were constructed.
    EXPECT_FALSE(CAudioRoutingDefaults::build(none, 16, 0, 2, true, true));
    EXPECT_EQ(none.inRouting[0], 0.0);
    EXPECT_TRUE(none.groupNames[0].isEmpty());
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

// ack reports whether a latency change was still waiting and clears it in the same call, so a
// second ack without a new change returns false.
TEST(PluginCoreLatency, EachChangeIsAcknowledgedOnce)
{
    CAudioLatencyHandshake handshake;
    // Pending from construction: the host's first query clears the flag.
    EXPECT_TRUE(handshake.isPending());
    EXPECT_TRUE(handshake.ack());
    EXPECT_FALSE(handshake.isPending());
    EXPECT_FALSE(handshake.ack());

    handshake.onLatencyChanged();
    EXPECT_TRUE(handshake.isPending());
    EXPECT_TRUE(handshake.ack());
    EXPECT_FALSE(handshake.ack());
    // Changes are not counted. Two of them before the next ack leave one pending flag, and a
    // single ack settles both.
    handshake.onLatencyChanged();
    handshake.onLatencyChanged();
    EXPECT_TRUE(handshake.ack());
    EXPECT_FALSE(handshake.ack());
}

} // namespace
} // namespace zel::test
