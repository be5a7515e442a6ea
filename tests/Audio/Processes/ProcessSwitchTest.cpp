/*
 * Checks a process that builds its children from a list of alternatives, chosen by a live "index"
 * parameter, or chains several copies of one alternative by a "count" parameter. The fixture makes
 * the definition, and a rig places one instance between a feed and a sink. Parameter changes are
 * delivered first and take effect in the next run, where the chain is rebuilt if the rounded index
 * or the count differs. The samples at the sink then tell a fresh child from one that kept its
 * history.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ParamTestKit.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModProcessSwitchDef.h"
#include "RoutingTestKit.h"
#include "support/CBlockPoolLedger.h"
#include "support/CRecordingConsole.h"

namespace zel::test {
namespace {

// Both alternatives add half of the previous input to each sample and differ in the latency they
// report, so samples show the history and addedLatency shows which one was made.
class ProcessSwitchTest : public RoutingTreeTest {
protected:
    // A switch definition with the two alternatives "flt1" (no latency) and "flt2" (3 samples).
    CModProcessSwitchDef* defineSwitch(const char* name, const AttrList& attrs, std::vector<std::string>* error = nullptr)
    {
        return define<CModProcessSwitchDef>(
            audio, "audio:modProcessSwitch", name, attrs,
            [](CObject* def) {
                define(def, "test:state-filter", "flt1", {});
                define(def, "test:state-filter-lat", "flt2", {});
                // This child can be found by name but is no process definition, which separates
                // the "Incompatible type" error from the "Unable to find" error.
                define(def, "core:object", "plain", {});
                alloc(def, 0, "index");
                alloc(def, 1, "count");
            },
            error);
    }
};

TEST_F(ProcessSwitchTest, ListErrorsNameTheItem)
{
    struct Case {
        const char* list;
        const char* message;
    };
    // Items are counted from 0 and empty ones are skipped without taking a number: in
    // "0:.flt1;;1.flt2" the faulty item is #1, not #2.
    const Case cases[] = {
        {"0:.flt1;0:.flt2", "Duplicate index value '0' used in item #1."},
        {"x:.flt1", "Invalid index value 'x' in item #0."},
        {"0:.flt1;-3:.flt2", "Invalid index value '-3' in item #1."},
        {"0:.flt1;;1.flt2", "No index delimiter ':' found in item #1."},
        {"0:.missing", "Unable to find object '.missing'"},
        {"0:.plain", "Incompatible type of object '.plain'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> error;
        CModProcessSwitchDef* def = defineSwitch("sw", {{"process-list", c.list}}, &error);
        // A faulty list is reported but still leaves a definition object, which the test has to
        // destroy itself.
        ASSERT_NE(def, nullptr);
        ASSERT_GE(error.size(), 2u) << c.list;
        EXPECT_NE(error[0].find(c.message), std::string::npos) << c.list << ": " << error[0];
        bool located = false;
        // rfind with position 0 can match at the start of the line alone, so this is a prefix
        // test.
        for (const std::string& line : error)
            located = located || line.rfind("Sources/Audio/Processes/CModProcessSwitchDef( ", 0) == 0;
        EXPECT_TRUE(located) << c.list;
        // The next case defines "sw" again, so this one is removed first.
        def->destroy();
    }
}

TEST_F(ProcessSwitchTest, ListGivesEntriesWithTheirChildNames)
{
    // The empty item and the trailing semicolon add no entry. "=alt" overrides "def-child-name"
    // for its own item, while the first item takes "mod".
    CModProcessSwitchDef* def =
        defineSwitch("sw", {{"process-list", "0:.flt1;;3:.flt2=alt;"}, {"def-child-name", "mod"}, {"def-index", "3"}});
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->entries.getCount(), 2);
    EXPECT_EQ(def->defIndex, 3);
    ASSERT_NE(def->findEntry(0), nullptr);
    EXPECT_EQ(utf8(def->findEntry(0)->childName), "mod");
    EXPECT_EQ(def->findEntry(0)->def, def->findChild("flt1"));
    EXPECT_EQ(utf8(def->findEntry(3)->childName), "alt");
    EXPECT_EQ(def->findEntry(3)->def, def->findChild("flt2"));
    // Entries are looked up by index value and not by position: the second entry answers to 3, and
    // 1 finds nothing.
    EXPECT_EQ(def->findEntry(1), nullptr);
}

// A switch made for an instance, between a feed and a sink, its "index" and "count" live.
class SwitchRig {
public:
    SwitchRig(CModProcessSwitchDef* def, uint32_t element)
    {
        index = kit.floatParam("plugin.index", {0.0});
        count = kit.floatParam("plugin.count", {0.0});
        // The instance is named "plugin.sw", so its parameters are sought below that name; the
        // remaps lead them to the two made here. They are in place before the process is created.
        kit.collector->addRemap("plugin.sw.index", "plugin.index");
        kit.collector->addRemap("plugin.sw.count", "plugin.count");
        context[0] = kit.env;
        context[1] = set.get();
        context[2] = kit.collector;
        CAudioProcessBase* made = nullptr;
        EXPECT_EQ(takeErrorMessage(CAudioProcessDefBase::createProcess(def, &made, "plugin.sw", context, 0, element,
                                                                       set.pool(), false, false)),
                  "");
        sw = static_cast<CModProcessSwitch*>(made);
        sink = new CSinkProcess(set.pool());
        sw->addOutputLink(sink, 0, 0);
        feed = new CFeed(sw, 0, set.pool());
        feed->format({{0, 0, 0}}, 44100.0);
    }
    ~SwitchRig()
    {
        // Links are cut while both neighbours still exist. The deletes then run in the destructor
        // body, before the members kit and set are destroyed, so the processes never outlive their
        // pool.
        sw->unlinkAll();
        delete feed;
        delete sw;
        delete sink;
    }

    void setParam(CAudioParam* param, double v)
    {
        param->setValue(0, nullptr, nullptr, v);
        kit.deliver();
    }

    // Elements 0..n-1 of group 0 all take v.
    void setElements(CAudioParam* param, double v, int32_t n)
    {
        const std::vector<double> values(size_t(n), v);
        param->applyUpdate(floatRecord(0, 0, values), nullptr, CAudioParamUpdateContext{});
        kit.deliver();
    }

    // Runs one block through feed, switch and sink in signal order and returns the first channel,
    // or nothing if the sink received no channel.
    Samples run(const Samples& in)
    {
        feed->write({in});
        sw->process();
        sink->process();
        return sink->seen.empty() ? Samples{} : sink->seen[0];
    }

    std::vector<std::string> childNames() const
    {
        std::vector<std::string> out;
        for (CAudioProcessBase* c : sw->children)
            out.push_back(utf8(c->name));
        return out;
    }

    // Declared before the kit and therefore destroyed after it, as the last member.
    CLedgeredPoolSet set;
    CParamTestKit kit;
    void* context[4] = {};
    CAudioParam* index = nullptr;
    CAudioParam* count = nullptr;
    CModProcessSwitch* sw = nullptr;
    CSinkProcess* sink = nullptr;
    CFeed* feed = nullptr;
};

TEST_F(ProcessSwitchTest, IndexChoosesTheAlternativeAndFallsBackToTheDefaultIndex)
{
    // With the filter's rule, an input of 1, 1 from silence gives 1 and 1 + 0.5 * 1 = 1.5.
    CModProcessSwitchDef* def =
        defineSwitch("sw", {{"process-list", "0:.flt1;1:.flt2"}, {"def-child-name", "mod"}, {"def-index", "0"}});
    SwitchRig rig(def, 0);
    // The first update builds the chain of index 0.
    EXPECT_EQ(rig.run({1, 1}), (Samples{1.0, 1.5}));
    EXPECT_EQ(rig.childNames(), (std::vector<std::string>{"plugin.sw.mod"}));
    EXPECT_EQ(rig.sink->latencies, (std::vector<int32_t>{0}));

    rig.setParam(rig.index, 1.0);
    // A child that had kept the last input of 1 would start with 1.5 here.
    EXPECT_EQ(rig.run({1, 1}), (Samples{1.0, 1.5})); // a fresh process: no history
    ASSERT_EQ(rig.sw->children.getCount(), 1);
    EXPECT_EQ(static_cast<CStateFilterProcess*>(rig.sw->children[0])->addedLatency, 3);
    EXPECT_EQ(rig.sink->latencies, (std::vector<int32_t>{3}));

    // 1.6 rounds to 2, which has no entry: the entry of "def-index" is made.
    rig.setParam(rig.index, 1.6);
    rig.run({1, 1});
    EXPECT_EQ(rig.sw->lastIndex, 2);
    ASSERT_EQ(rig.sw->children.getCount(), 1);
    EXPECT_EQ(static_cast<CStateFilterProcess*>(rig.sw->children[0])->blocks, 1); // made anew
    // Zero added latency identifies "flt1", the alternative listed for index 0.
    EXPECT_EQ(static_cast<CStateFilterProcess*>(rig.sw->children[0])->addedLatency, 0);
    EXPECT_EQ(rig.sink->latencies, (std::vector<int32_t>{0}));

    // 2.4 is index 2 again: nothing is rebuilt and the child keeps its history.
    CAudioProcessBase* kept = rig.sw->children[0];
    rig.setParam(rig.index, 2.4);
    // The kept child remembers the 1 that ended the previous block: 2 + 0.5 * 1 = 2.5, then 2 +
    // 0.5 * 2 = 3.
    EXPECT_EQ(rig.run({2, 2}), (Samples{2.5, 3.0}));
    EXPECT_EQ(rig.sw->children[0], kept);
}

TEST_F(ProcessSwitchTest, WithoutAnEntryTheSwitchPassesItsInputThrough)
{
    // Neither the starting index 0 nor the default index 5 is listed, so there is nothing to
    // build.
    CModProcessSwitchDef* def = defineSwitch("sw", {{"process-list", "1:.flt1"}, {"def-index", "5"}});
    SwitchRig rig(def, 0);
    EXPECT_EQ(rig.run({1, 2, 3}), (Samples{1, 2, 3}));
    EXPECT_TRUE(rig.sw->children.isEmpty());
    rig.setParam(rig.index, 1.0);
    // The child now filters: 1, then 2 + 0.5 = 2.5, then 3 + 1 = 4.
    EXPECT_EQ(rig.run({1, 2, 3}), (Samples{1, 2.5, 4}));
    EXPECT_EQ(rig.childNames(), (std::vector<std::string>{"plugin.sw"})); // no child name: the switch's own
    // Going back to an unlisted index has to remove the child again, not leave the old one
    // running.
    rig.setParam(rig.index, 0.0);
    EXPECT_EQ(rig.run({1, 2, 3}), (Samples{1, 2, 3}));
}

TEST_F(ProcessSwitchTest, AllpassBankChainsOneCopyPerElementAboveItsOwn)
{
    CModProcessSwitchDef* def =
        defineSwitch("sw", {{"process-list", "0:.flt1"}, {"is-allpass-bank", "true"}, {"def-child-name", "ap"}});
    struct Case {
        uint32_t element;
        std::vector<uint32_t> elements;
    };
    // With a count of 5, element 1 gets copies for 2, 3 and 4. Element 4 is the last one and
    // element 7 lies beyond the count, so both get an empty chain.
    const Case cases[] = {{1, {2, 3, 4}}, {0, {1, 2, 3, 4}}, {4, {}}, {7, {}}};
    for (const Case& c : cases) {
        SwitchRig rig(def, c.element);
        // Eight elements are set, so that whichever element the rig was made for, up to 7, reads a
        // count of 5.
        rig.setElements(rig.count, 5.0, 8);
        const Samples out = rig.run({1, 0, 0});
        std::vector<uint32_t> elements;
        for (CAudioProcessBase* child : rig.sw->children) {
            elements.push_back(child->elementIndex);
            EXPECT_EQ(utf8(child->name), "plugin.sw.ap");
        }
        EXPECT_EQ(elements, c.elements) << c.element;
        // In series: each copy adds half of its previous input, so the impulse spreads.
        Samples expected{1, 0, 0};
        // For three copies the impulse goes from {1, 0, 0} to {1, 0.5, 0}, {1, 1, 0.25} and {1,
        // 1.5, 0.75}. The right side is evaluated in full before the assignment, so each pass uses
        // the values of the one before.
        for (size_t n = 0; n < c.elements.size(); ++n)
            expected = {expected[0], expected[1] + 0.5 * expected[0], expected[2] + 0.5 * expected[1]};
        EXPECT_EQ(out, expected) << c.element;
    }
}

TEST_F(ProcessSwitchTest, ACountChangeAloneRebuildsTheChain)
{
    CModProcessSwitchDef* def = defineSwitch("sw", {{"process-list", "0:.flt1"}, {"is-allpass-bank", "true"}});
    SwitchRig rig(def, 0);
    rig.setParam(rig.count, 2.0);
    rig.run({1});
    ASSERT_EQ(rig.sw->children.getCount(), 1);
    // For element 0, a count of 2 gives one copy (element 1) and a count of 3 gives two (elements
    // 1 and 2), while the index stays 0.
    rig.setParam(rig.count, 3.0);
    rig.run({1});
    EXPECT_EQ(rig.sw->children.getCount(), 2);
    EXPECT_EQ(rig.sw->lastIndex, 0);
    EXPECT_EQ(rig.sw->lastCount, 3);
}

TEST_F(ProcessSwitchTest, SecondaryPortsAreForwardedToTheFirstChild)
{
    CModProcessSwitchDef* def = defineSwitch("sw", {{"process-list", "0:.flt1"}});
    SwitchRig rig(def, 0);
    // Feeds port 2 next to the rig's own feed on port 0. Being declared after the rig, it is
    // destroyed before it.
    CFeed side(rig.sw, 2, rig.set.pool());
    side.format({{0, 0, 0}}, 44100.0);
    side.write({{9}});
    rig.run({1});
    ASSERT_EQ(rig.sw->children.getCount(), 1);
    EXPECT_EQ(rig.sw->forwardedPorts.getCount(), 1);
    // The list holds port ids, not positions.
    EXPECT_EQ(rig.sw->forwardedPorts[0], 2u);
    bool childHasPort2 = false;
    for (CAudioPort* port : rig.sw->children[0]->ports)
        childHasPort2 = childHasPort2 || (port->id == 2 && port->links.getCount() == 1);
    EXPECT_TRUE(childHasPort2);
    // A rebuild forwards the port to the new first child.
    rig.setParam(rig.index, 1.0);
    side.write({{9}});
    rig.run({1});
    // The count stays at 1: forwarding again after the rebuild must not add port 2 a second time.
    EXPECT_EQ(rig.sw->forwardedPorts.getCount(), 1);
}

} // namespace
} // namespace zel::test
