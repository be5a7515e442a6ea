/*
 * Tests a process stack by playing blocks through a small graph and looking both at the samples
 * that come out and at the elements inside. A fixture builds a definition of scale processes,
 * makes the stack from it and links a probe behind it. Each test then feeds a link, runs a block
 * and compares the probe's samples with the input times the scale. Changes to channels or to the
 * depth parameter show up after the next block, so a run comes between a change and its checks.
 * Serial numbers tell an element that was kept from one that was made anew.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioProcessStack.h"
#include "ProcessGraphTestKit.h"
#include "support/CSystemCallCounter.h"

namespace zel {
namespace {

using test::CDefTree;
using test::CGraphKit;
using test::CScaleProcess;

// A stacked scale definition, its stack made as the root "plugin.root" and a sink behind it.
struct CStackFixture {
    // Appends "is-stacked" after the caller's attributes, so a test lists just what differs.
    // finish() closes the definition tree before make() builds from it.
    explicit CStackFixture(std::initializer_list<std::pair<const char*, const char*>> attrs)
    {
        test::GraphAttrs all(attrs);
        all.push_back({"is-stacked", "true"});
        def = defs.add<test::CScaleDef>(nullptr, "test:scale", "stack", all);
        defs.finish();
    }
    CStackFixture(const CStackFixture&) = delete;
    CStackFixture& operator=(const CStackFixture&) = delete;
    // The links go before the stack is deleted, while the sink they point to still exists. The
    // alive count is read in the destructor body, so the elements must have died with the stack
    // itself and not with a later member.
    ~CStackFixture()
    {
        if (stack != nullptr) {
            stack->unlinkAll();
            delete stack;
        }
        EXPECT_EQ(CScaleProcess::alive(), 0);
    }

    // Must come before run() and level(), which both use the stack pointer. The destructor deletes
    // the result, so a test calls this once and does not delete it.
    CAudioProcessStack* make()
    {
        stack = dynamic_cast<CAudioProcessStack*>(kit.make(def));
        EXPECT_NE(stack, nullptr);
        stack->addOutputLink(&sink, 0, 0);
        return stack;
    }

    // One block; the system calls of the stack's own part are added to counts.
    void run(CAudioLink* in, uint32_t frames = 64, test::CSystemCallCounts* counts = nullptr)
    {
        kit.write(in, frames);
        // The counting scope encloses nothing but the stack's process(): writing the input before
        // it and reading the sink after it may allocate without spoiling the counts.
        if (counts != nullptr) {
            test::CSystemCallScope scope;
            stack->process();
            const test::CSystemCallCounts c = scope.take();
            counts->allocations += c.allocations;
            counts->mutexLocks += c.mutexLocks;
        } else {
            stack->process();
        }
        sink.process();
    }

    // Gives the elements of one level of one group in slot order, or an empty vector if the group
    // or level does not exist. The unchecked cast holds because the fixture's definition makes
    // scale processes.
    std::vector<CScaleProcess*> level(uint32_t group, int32_t l) const
    {
        std::vector<CScaleProcess*> out;
        for (const CStackGroup* g : stack->groups)
            if (g->group == group && l < g->levels.getCount())
                for (const CStackElement* e : g->levels[l]->elements)
                    out.push_back(static_cast<CScaleProcess*>(e->process));
        return out;
    }

    CGraphKit kit;
    CDefTree defs;
    test::CScaleDef* def = nullptr;
    CAudioProcessStack* stack = nullptr;
    // Takes its pool from kit, so kit has to stay declared above it: members are built in order
    // and destroyed in reverse.
    test::CProbeProcess sink{kit.set.pool()};
};

TEST(ProcessStack, CreateProcessMakesAStackAndItsElementsAsTheDefinitionsOwnClass)
{
    CStackFixture f({{"scale", "2"}});
    CAudioProcessStack* stack = f.make();
    EXPECT_EQ(stack->hasOwnOutput, 0);
    CAudioLink* in = f.kit.feed(stack, {{0, 0}, {1, 0}});
    f.run(in);
    const std::vector<CScaleProcess*> elements = f.level(0, 0);
    ASSERT_EQ(elements.size(), 1u); // a plain stack: one element for the whole group
    EXPECT_EQ(elements[0]->isStackElement, 1);
    EXPECT_EQ(elements[0]->mainPort->channelCount, 2);
    EXPECT_EQ(test::utf8(elements[0]->name), "plugin.root");
    ASSERT_EQ(f.sink.seen.size(), 2u);
    for (int32_t key = 0; key < 2; ++key)
        for (uint32_t i = 0; i < 64; ++i)
            ASSERT_EQ(test::sampleOf(f.sink, key, i), 2.0 * CGraphKit::input(key, i));
}

TEST(ProcessStack, ChannelStackMakesOneElementPerKey)
{
    CStackFixture f({{"scale", "3"}, {"is-channel-stack", "true"}});
    CAudioProcessStack* stack = f.make();
    CAudioLink* in = f.kit.feed(stack, {{0, 0}, {1, 0}});
    f.run(in);
    const std::vector<CScaleProcess*> elements = f.level(0, 0);
    ASSERT_EQ(elements.size(), 2u);
    // The two input channels are split up, so each element's main port carries one of them instead
    // of both.
    for (CScaleProcess* e : elements)
        EXPECT_EQ(e->mainPort->channelCount, 1);
    EXPECT_EQ(elements[0]->mainPort->channels[0].key, 0);
    EXPECT_EQ(elements[1]->mainPort->channels[0].key, 1);
    for (int32_t key = 0; key < 2; ++key)
        EXPECT_EQ(test::sampleOf(f.sink, key, 7), 3.0 * CGraphKit::input(key, 7));

    // Key 0 leaves: its element goes, key 1's element moves to slot 0 and keeps running.
    f.kit.setChannels(in, {{1, 0}});
    f.run(in);
    const std::vector<CScaleProcess*> after = f.level(0, 0);
    ASSERT_EQ(after.size(), 1u);
    // The vector taken before the change is still used here, and just its second entry may be
    // read, because the first element is gone.
    EXPECT_EQ(after[0]->serial, elements[1]->serial);
    // slotOfKey goes from a channel key to the slot of its element: key 1 was in slot 1 and is now
    // in slot 0.
    EXPECT_EQ(f.stack->groups[0]->slotOfKey[1], 0u);
    EXPECT_EQ(f.sink.ofKey(0), nullptr);
    EXPECT_EQ(test::sampleOf(f.sink, 1, 7), 3.0 * CGraphKit::input(1, 7));
}

TEST(ProcessStack, DepthParameterStacksLevelsInSeries)
{
    CStackFixture f({{"scale", "2"}, {"stack-param", "depth"}, {"stack-index-shift", "1"}});
    // The stack finds this parameter under its own name plus the "stack-param" value:
    // "plugin.root" and "depth".
    CAudioParam* depth = f.kit.params.floatParam("plugin.root.depth", {3.0});
    CAudioProcessStack* stack = f.make();
    CAudioLink* in = f.kit.feed(stack, {{0, 0}, {1, 0}});
    f.run(in);
    ASSERT_EQ(stack->groups.getCount(), 1);
    ASSERT_EQ(stack->groups[0]->levels.getCount(), 3);
    for (int32_t l = 0; l < 3; ++l) {
        const std::vector<CScaleProcess*> elements = f.level(0, l);
        ASSERT_EQ(elements.size(), 1u);
        // The shift of 1 is added to the level number, so levels 0, 1 and 2 carry the element
        // indices 1, 2 and 3.
        EXPECT_EQ(elements[0]->elementIndex, uint32_t(l + 1));
    }
    EXPECT_EQ(stack->subProcesses.getCount(), 1);
    // Just the last level feeds the outputs, so its element is the one listed as a sub-process.
    EXPECT_EQ(stack->subProcesses[0], f.level(0, 2)[0]);
    // Three levels in series multiply: 2 * 2 * 2 = 8.
    EXPECT_EQ(test::sampleOf(f.sink, 1, 3), 8.0 * CGraphKit::input(1, 3));

    // Lowering the depth to 2 destroys level 2 and makes level 1's element the sub-process.
    const int level1 = f.level(0, 1)[0]->serial;
    depth->setValue(0, nullptr, nullptr, 2.0);
    f.kit.params.deliver();
    f.run(in);
    ASSERT_EQ(stack->groups[0]->levels.getCount(), 2);
    EXPECT_EQ(CScaleProcess::alive(), 2);
    // An equal serial shows that level 1 was kept and not rebuilt when the level behind it went.
    EXPECT_EQ(f.level(0, 1)[0]->serial, level1);
    ASSERT_EQ(stack->subProcesses.getCount(), 1);
    EXPECT_EQ(stack->subProcesses[0], f.level(0, 1)[0]);
    EXPECT_EQ(test::sampleOf(f.sink, 1, 3), 4.0 * CGraphKit::input(1, 3));

    // A depth of 0 leaves no element: the input reaches the output links unchanged.
    depth->setValue(0, nullptr, nullptr, 0.0);
    f.kit.params.deliver();
    f.run(in);
    EXPECT_EQ(CScaleProcess::alive(), 0);
    EXPECT_TRUE(stack->subProcesses.isEmpty());
    EXPECT_EQ(test::sampleOf(f.sink, 1, 3), CGraphKit::input(1, 3));

    // And back to one level.
    depth->setValue(0, nullptr, nullptr, 1.4);
    f.kit.params.deliver();
    f.run(in);
    // A depth of 1.4 gives one level, so the fraction adds no second one and the factor is 2.
    EXPECT_EQ(CScaleProcess::alive(), 1);
    EXPECT_EQ(test::sampleOf(f.sink, 0, 3), 2.0 * CGraphKit::input(0, 3));
}

TEST(ProcessStack, GroupsFollowTheMainPortChannels)
{
    CStackFixture f({{"scale", "2"}});
    CAudioProcessStack* stack = f.make();
    // Each pair is a channel's key and its group: keys 0 and 1 in group 0, keys 2 and 3 in group
    // 1.
    CAudioLink* in = f.kit.feed(stack, {{0, 0}, {1, 0}, {2, 1}, {3, 1}});
    // A channel of group 2 on a second port only makes no group.
    CAudioLink* side = f.kit.feed(stack, {{4, 2}}, 1);
    f.kit.write(side, 64);
    f.run(in);
    ASSERT_EQ(stack->groups.getCount(), 2);
    EXPECT_EQ(stack->groups[0]->group, 0u);
    EXPECT_EQ(stack->groups[1]->group, 1u);
    EXPECT_EQ(f.level(0, 0)[0]->groupIndex, 0u);
    EXPECT_EQ(f.level(1, 0)[0]->groupIndex, 1u);
    EXPECT_EQ(f.level(1, 0)[0]->mainPort->channelCount, 2);
    // Four channels and not five: the side port's channel does not reach the output.
    ASSERT_EQ(f.sink.groups.size(), 4u);
    EXPECT_EQ(f.sink.groups[3], 1u);
    EXPECT_EQ(test::sampleOf(f.sink, 3, 9), 2.0 * CGraphKit::input(3, 9));

    // Removing one channel of a group keeps its element while another channel remains.
    const int element0 = f.level(0, 0)[0]->serial;
    f.kit.setChannels(in, {{0, 0}, {2, 1}, {3, 1}});
    f.kit.write(side, 64);
    f.run(in);
    EXPECT_EQ(f.level(0, 0)[0]->serial, element0);
    EXPECT_EQ(f.level(0, 0)[0]->mainPort->channelCount, 1);
    // Group 1 goes away with its last channel.
    f.kit.setChannels(in, {{0, 0}});
    // The side link needs a new block before each run too, since run() writes the main link alone.
    f.kit.write(side, 64);
    f.run(in);
    EXPECT_EQ(stack->groups.getCount(), 1);
    EXPECT_EQ(CScaleProcess::alive(), 1);
    EXPECT_EQ(f.sink.seen.size(), 1u);
}

TEST(ProcessStack, SteadyBlocksUseNoSystemAllocationAndLeaveTheLedgerClean)
{
    CStackFixture f({{"scale", "2"}, {"is-channel-stack", "true"}});
    CAudioProcessStack* stack = f.make();
    CAudioLink* in = f.kit.feed(stack, {{0, 0}, {1, 0}, {2, 1}});
    // The first blocks may still allocate while groups, elements and lists are made, so they run
    // uncounted.
    for (int i = 0; i < 3; ++i)
        f.run(in);
    if (test::systemCallCounterAvailable()) {
        test::CSystemCallCounts counts;
        for (int i = 0; i < 10; ++i)
            f.run(in, 64, &counts);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.mutexLocks, 0);
    }
    // After the sink has read the last block, no pool block may still be held by the stack or a
    // link.
    EXPECT_EQ(f.kit.set.ledger.held(), 0);
}

} // namespace
} // namespace zel
