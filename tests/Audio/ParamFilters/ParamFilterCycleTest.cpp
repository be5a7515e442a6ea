/*
 * Feeds two filters into each other, a to b and b to a, and checks that one write starts a chain
 * of limited length. The cut has to leave an error on the console, the values reached so far and
 * no lock held.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Audio/CAudioParamLock.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "Audio/ParamFilters/CAudioParamFilterRecord.h"
#include "support/CRecordingConsole.h"
#include "tests/Audio/ParamTestKit.h"

namespace zel::test {
namespace {

// Writes its source's value plus one into its destination.
class CIncrementFilter : public CAudioParamFilter {
public:
    int32_t getRequiredSrcCount() const override { return 1; }
    int32_t getRequiredDstCount() const override { return 1; }
    void transfer(CAudioParamFilterEntry* sources, CAudioParamFilterEntry* destinations,
                  const CAudioParamUpdate& record, const CAudioParamUpdateContext& context) override
    {
        ++runs;
        const double v = CAudioParamFilterRecord::valueAt(sources[0], 0, 0) + 1;
        const CAudioParamUpdate r = CAudioParamFilterRecord::make(destinations[0], record, 0, 1, &v);
        // Writing the destination runs the filters attached to it before this call returns, so in
        // a cycle transfer() is entered again from here. The destination's own lock goes along
        // with the record.
        destinations[0].param->applyUpdate(r, &destinations[0].lock, context);
    }
    int runs = 0;
};

CPtrArray<CString> one(const char* name)
{
    CPtrArray<CString> out;
    out.addCStr(name);
    return out;
}

// Two filters that write each other's source: the chain is cut with one error on the console
// instead of recursing until the stack runs out.
TEST(ParamFilterCycle, IsCutWithAnError)
{
    CRecordingConsole console;
    CParamTestKit kit;
    CAudioParam* a = kit.floatParam("a", {0});
    CAudioParam* b = kit.floatParam("b", {0});
    CIncrementFilter forward;
    CIncrementFilter back;
    ASSERT_EQ(forward.init(nullptr, kit.collector, one("a"), one("b")), nullptr);
    ASSERT_EQ(back.init(nullptr, kit.collector, one("b"), one("a")), nullptr);
    forward.attach();
    back.attach();
    console.clear();
    // Setting up may already have run the filters, so only what follows is counted.
    forward.runs = back.runs = 0;

    a->setValue(0, nullptr, nullptr, 100);
    EXPECT_EQ(forward.runs + back.runs, CAudioParamFilter::kMaxFilterDepth);
    // From 100, b becomes 101, a 102 and so on; after 16 runs a holds 116 and b 115. Taking the
    // larger works for an odd depth too.
    const double last = std::max(CAudioParam::readValue(a->getValues(), 0, 0, 0),
                                 CAudioParam::readValue(b->getValues(), 0, 0, 0));
    EXPECT_EQ(last, 100.0 + CAudioParamFilter::kMaxFilterDepth);
    ASSERT_FALSE(console.lines().empty());
    EXPECT_EQ(console.lines()[0],
              "Parameter filters write each other in a cycle; the chain is cut after 16 filters.");
    EXPECT_EQ(kit.collector->getLockDepth(), 0);
}

} // namespace
} // namespace zel::test
