#include "Audio/VST/CVST3ChannelContext.h"
#include "Audio/VST/CVST3ParamQueueReader.h"
#include "Audio/VST/CVST3SpeakerArrangements.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pluginterfaces/vst/vstspeaker.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "vsthost/CParameterChanges.h"

namespace zel::test {
namespace {

using Arrangements = CVST3SpeakerArrangements;
using Steinberg::Vst::SpeakerArrangement;
namespace SA = Steinberg::Vst::SpeakerArr;

TEST(VST3SpeakerArrangements, DefaultsNamesAndCounts)
{
    // The table agrees with the SDK's own arrangements of those names.
    struct Case {
        // Channel counts outside 1 to 8 are asked for as well: 0 falls to mono and 16 to 7.1, the
        // two ends of the table.
        int32_t n;
        SpeakerArrangement expected;
    } cases[] = {
        {0, SA::kMono},          {1, SA::kMono},          {2, SA::kStereo},       {3, SA::k30Music},
        {4, SA::k31Music},       {5, SA::k41Music},       {6, SA::k51},           {7, SA::k61Music},
        {8, SA::k71Music},       {16, SA::k71Music},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(Arrangements::defaultFor(c.n), c.expected);
        // The way back from mask to count holds only inside the table's range. For 16 the expected
        // mask is 7.1, which has 8 channels and not 16.
        if (c.n >= 1 && c.n <= 8) {
            EXPECT_EQ(Arrangements::channelCount(c.expected), c.n);
        }
    }
    EXPECT_STREQ(Arrangements::speakerName(0), "L");
    EXPECT_STREQ(Arrangements::speakerName(3), "Lfe");
    EXPECT_STREQ(Arrangements::speakerName(19), "M");
    EXPECT_STREQ(Arrangements::speakerName(27), "Rcs");
    // Indexes without a name, here 28, 63 (the top bit of a 64-bit mask) and -1, give an empty
    // string and not null, so a caller can use the result unchecked.
    EXPECT_STREQ(Arrangements::speakerName(28), "");
    EXPECT_STREQ(Arrangements::speakerName(63), "");
    EXPECT_STREQ(Arrangements::speakerName(-1), "");
}

TEST(VST3SpeakerArrangements, NegotiationTable)
{
    // One bit stands for one speaker, so these masks have 10, 20 and 4 channels. They are written
    // as plain runs of low bits, not as named SDK layouts.
    constexpr SpeakerArrangement k10 = 0x3FF, k20 = 0xFFFFF, k4 = 0xF;
    // Each row holds the host's request, the two flags, the expected answer and whether the
    // request was taken unchanged. A second input counts as a sidechain only when the flag is set:
    // the same 4-channel mask turns the request down and is answered with stereo in one row, and
    // is ignored with a sidechain of 0 in another.
    struct Case {
        const char* what;
        std::vector<SpeakerArrangement> in, out;
        bool sidechain, symmetric;
        SpeakerArrangement expIn, expOut, expSc;
        bool accepted;
    } cases[] = {
        {"10 in 10 out", {k10}, {k10}, false, false, k10, k10, 0, true},
        {"20 in", {k20}, {SA::k71Music}, false, false, SA::k71Music, SA::k71Music, 0, false},
        {"20 in 10 out", {k20}, {k10}, false, false, SA::kMono, SA::kStereo, 0, false},
        {"stereo in mono out", {SA::kStereo}, {SA::kMono}, false, false, SA::kMono, SA::kStereo, 0, false},
        {"mono in stereo out", {SA::kMono}, {SA::kStereo}, false, false, SA::kMono, SA::kStereo, 0, true},
        {"symmetric stereo to 5.1", {SA::kStereo}, {SA::k51}, false, true, SA::k51, SA::k51, 0, false},
        {"4-channel sidechain", {SA::kStereo, k4}, {SA::kStereo}, true, false, SA::kStereo, SA::kStereo, SA::kStereo,
         false},
        {"mono sidechain", {SA::kStereo, SA::kMono}, {SA::kStereo}, true, false, SA::kStereo, SA::kStereo, SA::kMono,
         true},
        {"sidechain without use", {SA::kStereo, k4}, {SA::kStereo}, false, false, SA::kStereo, SA::kStereo, 0, true},
        {"empty input", {0}, {SA::kStereo}, false, false, SA::k71Music, SA::kStereo, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arrangements::CResult r;
        // The return value only tells that an answer was worked out; `accepted` tells whether it
        // equals the request. Rows expecting a refusal therefore still need true here, and `r`
        // then holds the counter-proposal.
        ASSERT_TRUE(Arrangements::negotiate(c.in.data(), int32_t(c.in.size()), c.out.data(), int32_t(c.out.size()), 16,
                                            c.sidechain, c.symmetric, r));
        EXPECT_EQ(r.input, c.expIn);
        EXPECT_EQ(r.output, c.expOut);
        EXPECT_EQ(r.sidechain, c.expSc);
        EXPECT_EQ(r.accepted, c.accepted);
        // The counts follow what is answered to the host, not what it asked for.
        EXPECT_EQ(r.inputChannels, Arrangements::channelCount(c.expIn));
        EXPECT_EQ(r.outputChannels, Arrangements::channelCount(c.expOut));
        EXPECT_EQ(r.sidechainChannels, Arrangements::channelCount(c.expSc));
    }
    // Above the maximum the output is cut to it; without any arrangement nothing is decided.
    Arrangements::CResult r;
    SpeakerArrangement six = SA::k51, eight = SA::k71Music;
    // With a maximum of 6, the 8-channel output comes back as 5.1. The 5.1 input already matches
    // it, as the symmetric flag asks, yet the request is not accepted because the output changed.
    ASSERT_TRUE(Arrangements::negotiate(&six, 1, &eight, 1, 6, false, true, r));
    EXPECT_EQ(r.output, SA::k51);
    EXPECT_EQ(r.input, SA::k51);
    EXPECT_FALSE(r.accepted);
    EXPECT_FALSE(Arrangements::negotiate(&six, 0, &eight, 1, 16, false, false, r));
    EXPECT_FALSE(Arrangements::negotiate(&six, 1, &eight, 0, 16, false, false, r));
}

// The offsets the reader keeps of a queue of n points at offsets 0..n-1.
std::vector<int32_t> thinned(int32_t n, int32_t frames = 1024, int32_t firstOffset = 0)
{
    CParameterChanges changes(1, 200);
    for (int32_t i = 0; i < n; ++i)
        changes.addPoint(7, firstOffset + i, i / 1000.0);
    // An empty queue has to be added by hand: with n = 0 no point was added, so there is no queue
    // at index 0 to fetch.
    Steinberg::int32 index = 0;
    Steinberg::Vst::IParamValueQueue* queue = n > 0 ? changes.getParameterData(0) : changes.addParameterData(7, index);
    CVST3ParamQueueReader::CPoint points[CVST3ParamQueueReader::kMaxPoints];
    const int32_t count = CVST3ParamQueueReader::read(queue, frames, points);
    std::vector<int32_t> offsets;
    for (int32_t i = 0; i < count; ++i) {
        offsets.push_back(points[i].offset);
        // Values were written as index / 1000, so they can be checked against the offset only
        // while the two are equal. The point at offset 99 must still carry 0.099, which shows that
        // thinning keeps value and offset paired.
        if (firstOffset == 0) {
            EXPECT_DOUBLE_EQ(points[i].value, points[i].offset / 1000.0);
        }
    }
    return offsets;
}

TEST(VST3ParamQueueReader, ThinsToThirtyTwoPointsKeepingTheLast)
{
    // The first 31 entries are i * 100 / 32 rounded down: i = 8 gives 25 and i = 30 gives 93. The
    // last slot would give 96 but holds 99, so the queue's final value is never lost.
    EXPECT_EQ(thinned(100), (std::vector<int32_t>{0,  3,  6,  9,  12, 15, 18, 21, 25, 28, 31, 34, 37, 40, 43, 46,
                                                  50, 53, 56, 59, 62, 65, 68, 71, 75, 78, 81, 84, 87, 90, 93, 99}));
    EXPECT_EQ(thinned(1), (std::vector<int32_t>{0}));
    std::vector<int32_t> all(32);
    for (int32_t i = 0; i < 32; ++i)
        all[i] = i;
    EXPECT_EQ(thinned(32), all);
    // One point over the limit is the smallest case that thins: 33 points give 32, and the last
    // kept is still offset 32.
    EXPECT_EQ(thinned(33).size(), 32u);
    EXPECT_EQ(thinned(33).back(), 32);
    EXPECT_TRUE(thinned(0).empty());
    EXPECT_EQ(CVST3ParamQueueReader::read(nullptr, 64, nullptr), 0);
}

TEST(VST3ParamQueueReader, OffsetsBelowZeroAndEmptyBlocksApplyAtTheStart)
{
    // Points at -2, -1 and 0 all land on 0. None is dropped, so their order and the final value
    // survive.
    EXPECT_EQ(thinned(3, 64, -2), (std::vector<int32_t>{0, 0, 0}));
    // With a block of 0 frames no offset lies inside it, so 10, 11 and 12 become 0 as well.
    EXPECT_EQ(thinned(3, 0, 10), (std::vector<int32_t>{0, 0, 0}));
}

// A host's attribute list holding one name, cut to the caller's buffer without a terminator
// when it does not fit, as a careless host may.
class CNameList : public Steinberg::Vst::IAttributeList {
public:
    explicit CNameList(std::u16string n, bool has = true) : name(std::move(n)), present(has) {}
    Steinberg::tresult PLUGIN_API setInt(AttrID, Steinberg::int64) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API getInt(AttrID, Steinberg::int64&) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API setFloat(AttrID, double) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API getFloat(AttrID, double&) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API setString(AttrID, const Steinberg::Vst::TChar*) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API getString(AttrID id, Steinberg::Vst::TChar* out, Steinberg::uint32 bytes) override
    {
        // The key is compared as text, since the id is a C string and equal keys need not share an
        // address.
        if (!present || std::strcmp(id, Steinberg::Vst::ChannelContext::kChannelNameKey) != 0)
            return Steinberg::kResultFalse;
        const size_t units = bytes / sizeof(Steinberg::Vst::TChar);
        // The terminator is copied only if there is room for it. For 200 letters and a 256-byte
        // buffer this is min(128, 201) = 128 units, all letters, so the reader must bound the
        // length itself.
        const size_t n = std::min(units, name.size() + 1);
        std::memcpy(out, name.c_str(), n * sizeof(Steinberg::Vst::TChar));
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API setBinary(AttrID, const void*, Steinberg::uint32) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API getBinary(AttrID, const void*&, Steinberg::uint32&) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void**) override { return Steinberg::kNoInterface; }
    // Instances live on the test's stack, so references are not counted and a release never
    // deletes.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::u16string name;
    bool present;
};

TEST(VST3ChannelContext, TrackNamesAreCutTo128Units)
{
    CString name("old");
    CNameList longName(std::u16string(200, u'x'));
    ASSERT_TRUE(CVST3ChannelContext::readChannelName(&longName, name));
    EXPECT_EQ(name.length(), 128);
    EXPECT_EQ(name.charAt(127), uint32_t('x'));

    CNameList shortName(u"Kick \u00e9");
    // The same string is reused, so the 6 units of the short name must replace all 128 of the long
    // one.
    ASSERT_TRUE(CVST3ChannelContext::readChannelName(&shortName, name));
    EXPECT_EQ(name.length(), 6);
    EXPECT_EQ(name.charAt(5), 0xE9u);

    CNameList none(u"", false);
    EXPECT_FALSE(CVST3ChannelContext::readChannelName(&none, name));
    EXPECT_FALSE(CVST3ChannelContext::readChannelName(nullptr, name));
    EXPECT_EQ(name.length(), 6); // untouched
}

} // namespace
} // namespace zel::test
