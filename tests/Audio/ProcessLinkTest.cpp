/*
 * Checks how link and bypass-state definitions are read from attribute text, how a bypass state is
 * evaluated against parameter values, and how a fade scales sample blocks shared between links.
 * The definition tests pass through one helper that sets the attributes and runs init; its error
 * is either expected to be null or turned into lines, the first of which is the message. The
 * evaluation tests join a parsed definition and small value blocks in a CAudioBypassState by
 * pointer, so no process graph is needed. The fade test sets up block references by hand and must
 * give back exactly as many before the pool set finishes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioBypassState.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CLinkFade.h"
#include "ParamTestKit.h"
#include "support/CBlockPoolLedger.h"
#include "support/CObjectTestKit.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::takeErrorLines;
using test::takeErrorMessage;

using Attrs = std::vector<std::pair<const char*, const char*>>;

// Attributes go in before init, in the order listed. A refused attribute marks the test as failed
// but init still runs, and its error passes to the caller, who has to consume it.
template <class T>
CError* initWith(T& object, const Attrs& attrs)
{
    for (const auto& [name, value] : attrs)
        EXPECT_EQ(object.setAttr(name, value, true), nullptr);
    return object.init();
}

// The text after the slash is the port and defaults to 0. It may be decimal, hexadecimal or
// prefixed with a hash sign: "a/0x10" gives name "a" and port 16, "b/#2" gives port 2. A "*" is
// kept as the name itself.
TEST(ProcessLinkDef, SourceAndDestinationNamesAndPorts)
{
    struct Case {
        const char* src;
        const char* dst;
        const char* srcName;
        int32_t srcPort;
        const char* dstName;
        int32_t dstPort;
    };
    const Case cases[] = {
        {"modThetaComp", "modThetaMult/1", "modThetaComp", 0, "modThetaMult", 1},
        {"*/1", "*", "*", 1, "*", 0},
        {"a/0x10", "b/#2", "a", 16, "b", 2},
    };
    for (const Case& c : cases) {
        CAudioProcessLinkDef link;
        ASSERT_EQ(initWith(link, {{"src", c.src}, {"dst", c.dst}}), nullptr) << c.src;
        EXPECT_EQ(test::utf8(link.srcName), c.srcName);
        EXPECT_EQ(link.srcPort, c.srcPort);
        EXPECT_EQ(test::utf8(link.dstName), c.dstName);
        EXPECT_EQ(link.dstPort, c.dstPort);
        // Without the optional attributes the state id is -1 and the bypass list is empty.
        EXPECT_EQ(link.stateId, -1);
        EXPECT_EQ(link.bypassStateIds.getCount(), 0);
    }
}

// Rows with two bad attributes pin the order of the checks: "a/x" with "/" and "/1" with "b/x"
// both report 'src', so the source is judged before the destination.
TEST(ProcessLinkDef, MalformedAttributesFailWithTheirMessages)
{
    struct Case {
        Attrs attrs;
        const char* message;
    };
    const Case cases[] = {
        {{{"dst", "b"}}, "No 'src' attribute defined."},
        {{{"src", "a"}}, "No 'dst' attribute defined."},
        {{{"src", "a/x"}, {"dst", "/"}}, "Invalid port in the 'src' attribute value 'a/x' specified."},
        {{{"src", "/1"}, {"dst", "b/x"}}, "Invalid process in the 'src' attribute value '/1' specified."},
        {{{"src", "a"}, {"dst", "b/x"}}, "Invalid port in the 'dst' attribute value 'b/x' specified."},
        {{{"src", "a"}, {"dst", "b/-1"}}, "Invalid port in the 'dst' attribute value 'b/-1' specified."},
        {{{"src", "a"}, {"dst", "/1"}}, "Invalid process in the 'dst' attribute value '/1' specified."},
        {{{"src", "a"}, {"dst", "b"}, {"state-id", "-2"}}, "Invalid state identifier '-2' specified."},
    };
    for (const Case& c : cases) {
        CAudioProcessLinkDef link;
        const std::vector<std::string> lines = takeErrorLines(initWith(link, c.attrs));
        // Must stop here on an empty list, because lines[0] and lines.back() below need an
        // element.
        ASSERT_FALSE(lines.empty()) << c.message;
        EXPECT_EQ(lines[0], c.message);
        // The last line names the place that raised the error. The match ends at the parenthesis,
        // so what follows it may change without breaking the test.
        EXPECT_NE(lines.back().find("Sources/Audio/CAudioProcessLinkDef( "), std::string::npos) << lines.back();
    }
}

TEST(ProcessLinkDef, StateIdAndBypassList)
{
    CAudioProcessLinkDef link;
    // Repeated blanks separate like one, and the entries "-1" and "x" are dropped without an
    // error, which leaves 1, 2 and 0 in their written order.
    ASSERT_EQ(initWith(link, {{"src", "a"}, {"dst", "b"}, {"state-id", "3"}, {"bypass-state-id", " 1  2 -1 x 0"}}),
              nullptr);
    EXPECT_EQ(link.stateId, 3);
    ASSERT_EQ(link.bypassStateIds.getCount(), 3);
    EXPECT_EQ(link.bypassStateIds[0], 1);
    EXPECT_EQ(link.bypassStateIds[1], 2);
    EXPECT_EQ(link.bypassStateIds[2], 0);

    CAudioProcessLinkDef unreadable;
    // An unreadable id falls back to -1 and init succeeds, whereas the readable but negative "-2"
    // makes init fail in the test above.
    ASSERT_EQ(initWith(unreadable, {{"src", "a"}, {"dst", "b"}, {"state-id", "z"}}), nullptr);
    EXPECT_EQ(unreadable.stateId, -1);
}

TEST(ProcessBypassStateDef, RangeTexts)
{
    // The bounds are whole numbers of steps, not parameter values: "[0;1]" takes the default step
    // 0.01 and becomes 0 to 100, and "( 2 ; * ; 0,5 )" has its low bound at 2 / 0.5 = 4. The last
    // row also shows that blanks and a decimal comma are accepted. The member defaults let a
    // rejected text be listed with nothing but false.
    struct Case {
        const char* text;
        bool valid;
        int32_t low = 0, high = 0;
        bool lowOpen = false, highOpen = false, lowInclusive = false, highInclusive = false;
        double step = 0.0;
    };
    const Case cases[] = {
        {"[0;1]", true, 0, 100, false, false, true, true, 0.01},
        {"(*;5;1]", true, 0, 5, true, false, false, true, 1.0},
        {"( 2 ; * ; 0,5 )", true, 4, 0, false, true, false, false, 0.5},
        {"[2;1]", false},
        {"[0;1;0]", false}, // a step of 0 would divide by zero
        {"[0;1", false},
        {"[1]", false},
        {"{0;1}", false},
        {"[0;1;2;3]", false},
        {"[a;1]", false},
        {"[0;1;x]", false},
        {"[0;1e300;1]", false}, // beyond 32 bits in steps
    };
    for (const Case& c : cases) {
        CBypassRange r;
        EXPECT_EQ(CAudioProcessBypassStateDef::parseRange(c.text, r), c.valid) << c.text;
        // The flag in the range has to agree with the return value on failure too, since code that
        // keeps only the range has nothing else to go by.
        EXPECT_EQ(r.valid, c.valid ? 1 : 0) << c.text;
        if (!c.valid)
            continue;
        EXPECT_EQ(r.lowOpen, c.lowOpen ? 1 : 0) << c.text;
        EXPECT_EQ(r.highOpen, c.highOpen ? 1 : 0) << c.text;
        // An open side has no bound, so the 0 in its row is not compared.
        if (!c.lowOpen) {
            EXPECT_EQ(r.low, c.low) << c.text;
        }
        if (!c.highOpen) {
            EXPECT_EQ(r.high, c.high) << c.text;
        }
        EXPECT_EQ(r.lowInclusive, c.lowInclusive ? 1 : 0) << c.text;
        EXPECT_EQ(r.highInclusive, c.highInclusive ? 1 : 0) << c.text;
        EXPECT_DOUBLE_EQ(r.step, c.step) << c.text;
    }
}

TEST(ProcessBypassStateDef, InitErrors)
{
    struct Case {
        Attrs attrs;
        const char* message;
    };
    // A parameter name is required even when an id is given. Both range attributes reject bad
    // text, and the message names the one at fault.
    const Case cases[] = {
        {{{"id", "1"}}, "Invalid parameter name specified."},
        {{{"param", "p"}, {"range", "[2;1]"}}, "Invalid 'range' attribute value '[2;1]' specified."},
        {{{"param", "p"}, {"range", "[0;1;0]"}}, "Invalid 'range' attribute value '[0;1;0]' specified."},
        {{{"param", "p"}, {"and-param", "q"}, {"and-range", "(1)"}}, "Invalid 'and-range' attribute value '(1)' specified."},
    };
    for (const Case& c : cases) {
        CAudioProcessBypassStateDef def;
        const std::vector<std::string> lines = takeErrorLines(initWith(def, c.attrs));
        ASSERT_FALSE(lines.empty()) << c.message;
        EXPECT_EQ(lines[0], c.message);
        EXPECT_NE(lines.back().find("Sources/Audio/CAudioProcessBypassStateDef( "), std::string::npos);
    }
    CAudioProcessBypassStateDef def;
    ASSERT_EQ(initWith(def, {{"id", "4"}, {"param", "^x"}, {"value", "2.5"}, {"and-param", "y"}, {"and-value", "-1"},
                             {"is-inverted", "true"}}),
              nullptr);
    EXPECT_EQ(def.id, 4);
    EXPECT_EQ(test::utf8(def.param), "^x");
    EXPECT_EQ(def.value, 2.5);
    EXPECT_EQ(def.andValue, -1.0);
    EXPECT_EQ(test::utf8(def.andParam), "y");
    EXPECT_EQ(def.isInverted, 1);
    // With plain values and no range text the range stays invalid.
    EXPECT_EQ(def.range.valid, 0);
}

// A value block holding one value for group 0, element 0.
struct CValueBlock {
    explicit CValueBlock(double v)
    {
        // The format has to be set before a value is stored; a storage without one holds no
        // values.
        storage.setFormat(1, CAudioParamStorage::dataFloat, false, false);
        set(v);
    }
    void set(double v)
    {
        const std::vector<double> values{v};
        storage.storeUpdate(test::floatRecord(0, 0, values, true));
    }
    CAudioParamStorage storage;
};

// The state only points at the definition and the two storages, so all of them are locals that
// live until isActive has returned. Without an "and-param" the second pointer is null and y plays
// no part. The init check is an EXPECT because ASSERT needs a function returning void.
bool activeFor(const Attrs& attrs, double x, double y = 0.0)
{
    CAudioProcessBypassStateDef def;
    EXPECT_EQ(initWith(def, attrs), nullptr);
    CValueBlock first(x);
    CValueBlock second(y);
    CAudioBypassState state;
    state.def = &def;
    state.paramValue = &first.storage;
    state.andParamValue = def.andParam.isEmpty() ? nullptr : &second.storage;
    return state.isActive(0);
}

TEST(ProcessBypassState, EvaluationByRangeAndValue)
{
    struct Case {
        Attrs attrs;
        double x, y;
        bool active;
    };
    // A value is judged by its nearest step: with step 0.01, 1.004 counts as 100 and lies inside
    // "[0;1]", while 1.006 counts as 101 and lies outside. With step 1, 5.49 counts as 5 and 5.5
    // as 6. Round brackets exclude the bound itself, so "(0;2;1)" leaves only 1. Without a range,
    // 0.9 and 1 match a value of 1 and 1.1 does not; inversion swaps the outcome.
    const Case cases[] = {
        {{{"param", "p"}, {"range", "[0;1]"}}, 1.0, 0, true},
        {{{"param", "p"}, {"range", "[0;1]"}}, 1.004, 0, true},
        {{{"param", "p"}, {"range", "[0;1]"}}, 1.006, 0, false},
        {{{"param", "p"}, {"range", "(*;5;1]"}}, 5.49, 0, true},
        {{{"param", "p"}, {"range", "(*;5;1]"}}, 5.5, 0, false},
        {{{"param", "p"}, {"range", "(*;5;1]"}}, -100, 0, true},
        {{{"param", "p"}, {"range", "(0;2;1)"}}, 0, 0, false},
        {{{"param", "p"}, {"range", "(0;2;1)"}}, 1, 0, true},
        {{{"param", "p"}, {"range", "(0;2;1)"}}, 2, 0, false},
        {{{"param", "p"}, {"value", "1.0"}}, 0.9, 0, true},
        {{{"param", "p"}, {"value", "1.0"}}, 1.1, 0, false},
        {{{"param", "p"}, {"value", "1.0"}, {"is-inverted", "true"}}, 0.9, 0, false},
        {{{"param", "p"}, {"value", "1.0"}, {"is-inverted", "true"}}, 1.1, 0, true},
        // Two parameters: both must match.
        {{{"param", "p"}, {"value", "1"}, {"and-param", "q"}, {"and-value", "2"}}, 1, 2, true},
        {{{"param", "p"}, {"value", "1"}, {"and-param", "q"}, {"and-value", "2"}}, 1, 3, false},
        {{{"param", "p"}, {"range", "[0;1]"}, {"and-param", "q"}, {"and-range", "[5;*;1]"}}, 0.5, 9, true},
        {{{"param", "p"}, {"range", "[0;1]"}, {"and-param", "q"}, {"and-range", "[5;*;1]"}}, 0.5, 4, false},
        // A range on one side only: each side keeps its own rule.
        {{{"param", "p"}, {"range", "[3;4;1]"}, {"and-param", "q"}, {"and-value", "2"}}, 3, 2, true},
        {{{"param", "p"}, {"range", "[3;4;1]"}, {"and-param", "q"}, {"and-value", "2"}}, 0, 2, false},
        {{{"param", "p"}, {"value", "7"}, {"and-param", "q"}, {"and-range", "[3;4;1]"}}, 7, 4, true},
        {{{"param", "p"}, {"value", "7"}, {"and-param", "q"}, {"and-range", "[3;4;1]"}}, 7, 0, false},
    };
    // The failure text reads attrs[1], so each row must list its range or value second.
    for (const Case& c : cases)
        EXPECT_EQ(activeFor(c.attrs, c.x, c.y), c.active) << c.attrs[1].second << " x " << c.x << " y " << c.y;
}

TEST(ProcessBypassState, ParameterWithoutValuesReadsZero)
{
    CAudioProcessBypassStateDef def;
    // The value 0 makes the fallback visible: a missing value read as something above 0 would
    // leave the state inactive.
    ASSERT_EQ(initWith(def, {{"param", "p"}, {"value", "0"}}), nullptr);
    CAudioParamStorage empty; // no format: no values
    CAudioBypassState state;
    state.def = &def;
    state.paramValue = &empty;
    EXPECT_TRUE(state.isActive(3));
    state.paramValue = nullptr;
    EXPECT_TRUE(state.isActive(3));

    // Group and element follow the block's single-group and single-element rules.
    CAudioParamStorage perGroup;
    perGroup.setFormat(1, CAudioParamStorage::dataFloat, false, false);
    // The 5 stands at element 1 behind a 0, so reading the wrong element would give 0.
    const std::vector<double> g1{0.0, 5.0};
    perGroup.storeUpdate(test::floatRecord(1, 0, g1, true));
    // Starts at a number the block does not hold, so a read that reports success without writing
    // is noticed.
    double v = -1;
    ASSERT_TRUE(CAudioBypassState::readValue(&perGroup, 1, 1, v));
    EXPECT_EQ(v, 5.0);
}

// A fade scales each block its links carry once, however many of them hold it. A block that has
// holders beyond those links (a source keeps it, or it also goes on unfaded elsewhere) keeps its
// samples: the links get one scaled copy, and each block keeps the references of its holders.
TEST(LinkFade, ABlockHeldBeyondTheFadedLinksKeepsItsSamplesAndTheLinksShareAScaledCopy)
{
    struct Case {
        int32_t links;   // links that carry the block
        uint32_t others; // holders beyond them
        bool silent;
    };
    const Case cases[] = {{1, 0, false}, {2, 0, false}, {1, 1, false}, {2, 1, false}, {2, 2, false},
                          {1, 0, true},  {2, 1, true}};
    constexpr int32_t n = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.links << " links, " << c.others << " other holders"
                                          << (c.silent ? ", silent" : ""));
        test::CLedgeredPoolSet set;
        CAudioBlockPool* pool = set.pool();
        double* block = pool->alloc(n * int32_t(sizeof(double)));
        for (int32_t i = 0; i < n; ++i)
            block[i] = double(i + 1);
        // The allocation brings the first reference, hence the start at 1. Two links and one other
        // holder need three, so two are added.
        for (uint32_t extra = 1; extra < uint32_t(c.links) + c.others; ++extra)
            addSharedBlockRef(block);
        // Declared before the links, which keep its address, so that it outlives them.
        int32_t changes = 0;
        std::vector<std::unique_ptr<CAudioLink>> owned;
        std::vector<CAudioLink*> links;
        for (int32_t l = 0; l < c.links; ++l) {
            owned.push_back(std::make_unique<CAudioLink>(0, &changes));
            owned.back()->format.channelCount = 1;
            // Hands one of the references counted above to the link, so none is added here.
            owned.back()->format.slots[0].data = block;
            links.push_back(owned.back().get());
        }
        double share[n];
        // Both factors are powers of two, which keeps the products exact and allows comparison
        // without a tolerance.
        for (int32_t i = 0; i < n; ++i)
            share[i] = c.silent ? 0.0 : i < 8 ? 0.5 : 0.25;
        fadeLinkBlocks(links.data(), c.links, n, *pool, share, false);

        double* faded = links[0]->format.slots[0].data;
        for (CAudioLink* link : links)
            EXPECT_EQ(link->format.slots[0].data, faded) << "the links share one block";
        // Scaling once per link instead of once per block would show here: with two links sample 0
        // would be 0.25 instead of 0.5.
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(faded[i], c.silent ? 0.0 : double(i + 1) * (i < 8 ? 0.5 : 0.25)) << i;
        if (c.others == 0) {
            EXPECT_EQ(faded, block) << "a block only the links hold is faded where it is";
        } else {
            ASSERT_NE(faded, block) << "a block held elsewhere was faded in place";
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(block[i], double(i + 1)) << i;
            // The links have given up their references to the original: with two links and one
            // other holder the count falls from 3 to 1.
            EXPECT_EQ(audioBlockHeader(block)->refCount, c.others);
        }
        // A copy is held by the links alone, so two links give 2.
        EXPECT_EQ(audioBlockHeader(faded)->refCount, uint32_t(c.links) + (faded == block ? c.others : 0u));

        // Returns each link's reference and clears its slot, so that no link still points at the
        // block when it is destroyed.
        for (CAudioLink* link : links) {
            releaseSharedBlock(link->format.slots[0].data);
            link->format.slots[0].data = nullptr;
        }
        // Only a copied block leaves the other holders' references on the original. After fading
        // in place the links held them all, and a release here would be one too many.
        for (uint32_t other = 0; other < (faded == block ? 0u : c.others); ++other)
            releaseSharedBlock(block);
        // The links go before the pool set finishes, when all references taken in this round have
        // been returned.
        owned.clear();
        set.finish();
    }
}

} // namespace
} // namespace zel
