/*
 * Checks how process definitions resolve parameter names, parse their attributes and make
 * processes. The plain tests drive a small definition by hand: set attributes, call init, then
 * createProcess with an array of context pointers. The fixture tests build a tree of real
 * container definitions, initialise it from parent to child, and make processes whose effects are
 * read back from the parameter collector. Processes belong to the test that made them, and since
 * the live count is shared by the whole program, each one has to be deleted before a test ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "Core/CObjectContext.h"
#include "ParamTestKit.h"
#include "support/CProductSharedTree.h"
#include "Core/CError.h"
#include "support/CBlockPoolLedger.h"
#include "support/CObjectTestKit.h"

namespace zel {
namespace {

using test::CLedgeredPoolSet;
using test::utf8;

// Each leading "^" drops the last dotted part of the base, and what remains of the name is joined
// on with a dot. For "^^gain" the base plugin.modMain.modUpsampler shrinks to plugin.modMain, then
// to plugin, which gives plugin.gain. A leading "/" ignores the base, and a leading "." serves as
// the joining dot, so no second one is added.
TEST(ProcessDef, ResolveParamNameRelativeUpAndAbsolute)
{
    struct Case {
        const char* name;
        const char* base;
        const char* full;
    };
    const Case cases[] = {
        {"^oversampling", "plugin.modMain.modUpsampler", "plugin.modMain.oversampling"},
        {"mode", "plugin.modMain.modUpsampler", "plugin.modMain.modUpsampler.mode"},
        {"/plugin.modMain.lp-oversampling-enable", "plugin.modMain.modUpsampler", "plugin.modMain.lp-oversampling-enable"},
        {".param-group-mb.band-count", "plugin.modMain.modDravenholt", "plugin.modMain.modDravenholt.param-group-mb.band-count"},
        {"^^gain", "plugin.modMain.modUpsampler", "plugin.gain"},
        {"^^^^x", "plugin.modMain", ".x"}, // up past the root: an empty base
        {"^", "plugin.modMain", "plugin"},
        {"", "plugin.modMain", "plugin.modMain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8(CAudioProcessDefBaseInit::resolveParamName(c.name, c.base)), c.full) << c.name;
}

// A process that remembers whether another one was still alive when it was initialised.
class CCountedProcess : public CAudioProcessBase {
public:
    // The constructor counts the object itself, so a process that is alone when init runs sees 1,
    // not 0.
    CCountedProcess() { ++alive; }
    ~CCountedProcess() override { --alive; }
    CError* init() override
    {
        aliveAtInit = alive;
        return nullptr;
    }
    // Static, so the count carries over from one test to the next: a process left undeleted would
    // shift the numbers later tests read.
    static inline int alive = 0;
    // Stays -1 until init has run, a value the live count cannot give.
    int aliveAtInit = -1;
};

// The smallest definition createProcess can work with. It ignores the arguments of newProcess, so
// whatever name, indices or pools a test finds on the process were put there by createProcess and
// not by the constructor.
class CTestProcessDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool) override
    {
        return new CCountedProcess;
    }
};

TEST(ProcessDef, CommonAttributesAndTheirErrors)
{
    struct Case {
        const char* combo;
        int32_t mode;
        EChannelComboMode comboMode;
    };
    // A null combo leaves the attribute unset and shows the default. The match is case sensitive:
    // "MAX" fits no mode and falls back to sum without an error.
    const Case cases[] = {{nullptr, 0, EChannelComboMode::sum},
                          {"sum", 0, EChannelComboMode::sum},
                          {"avg", 1, EChannelComboMode::average},
                          {"max", 2, EChannelComboMode::maximum},
                          {"MAX", 0, EChannelComboMode::sum}};
    for (const Case& c : cases) {
        // A fresh definition per row keeps the mode set by one row from leaking into the next,
        // which matters most for rows that expect the default.
        CTestProcessDef def;
        if (c.combo != nullptr) {
            ASSERT_EQ(def.setAttr("input-combo-mode", c.combo, true), nullptr);
        }
        ASSERT_EQ(def.setAttr("is-comp-input", "true", true), nullptr);
        // A negative bypass state id is accepted and kept, unlike the negative stack index shift
        // further down.
        ASSERT_EQ(def.setAttr("bypass-state-id", "-1", true), nullptr);
        ASSERT_EQ(def.init(), nullptr);
        EXPECT_EQ(def.inputComboMode, c.mode);
        EXPECT_EQ(def.comboMode(), c.comboMode);
        EXPECT_EQ(def.isCompInput, 1);
        EXPECT_EQ(def.bypassStateId, -1);
        EXPECT_EQ(def.isStacked, 0);
    }
    CTestProcessDef bad;
    // Setting the attribute succeeds even with a bad value; the range check is part of init, so
    // the error shows up only there.
    ASSERT_EQ(bad.setAttr("stack-index-shift", "-2", true), nullptr);
    CError* e = bad.init();
    ASSERT_NE(e, nullptr);
    const std::string text = utf8(takeErrorsJoined(e));
    EXPECT_NE(text.find("Invalid stack index shift value '-2' specified."), std::string::npos) << text;
    EXPECT_NE(text.find("Sources/Audio/CAudioProcessDefBase"), std::string::npos) << text;
}

TEST(ProcessDef, CreateProcessFillsTheIdentityAndReplacesTheOldProcessBeforeInit)
{
    CLedgeredPoolSet set;
    CTestProcessDef def;
    ASSERT_EQ(def.setAttr("stack-index-shift", "2", true), nullptr);
    ASSERT_EQ(def.setAttr("input-combo-mode", "max", true), nullptr);
    ASSERT_EQ(def.init(), nullptr);
    // Slot 1 carries the pool set, which ends up in the process. The other slots can stay null
    // here because this definition has no parameters, remaps or filters to register.
    void* context[4] = {nullptr, set.get(), nullptr, nullptr};
    CAudioProcessBase* out = nullptr;
    ASSERT_EQ(CAudioProcessDefBase::createProcess(&def, &out, "plugin.modMain", context, 4, 3, set.pool(), false, false),
              nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(utf8(out->name), "plugin.modMain");
    EXPECT_EQ(out->def, &def);
    // The element index is the last index passed plus the definition's shift, 3 + 2 = 5, while the
    // group index 4 is taken over unshifted.
    EXPECT_EQ(out->elementIndex, 5u);
    EXPECT_EQ(out->groupIndex, 4u);
    EXPECT_EQ(out->poolSet, set.get());
    EXPECT_EQ(out->blockPool, set.pool());
    EXPECT_EQ(out->inputComboMode, EChannelComboMode::maximum);
    // Kept only to compare addresses: the next call destroys this object, so it must not be
    // dereferenced after that.
    CAudioProcessBase* first = out;
    // The out pointer still holds the first process, which makes this call a replacement. Were the
    // old process still alive while the new one initialises, aliveAtInit would read 2.
    ASSERT_EQ(CAudioProcessDefBase::createProcess(&def, &out, "plugin.modMain", context, 0, 0, set.pool(), true, false),
              nullptr);
    EXPECT_NE(out, first);
    EXPECT_EQ(static_cast<CCountedProcess*>(out)->aliveAtInit, 1); // the old one was gone
    EXPECT_EQ(out->isStackElement, 1);
    delete out;
    EXPECT_EQ(CCountedProcess::alive, 0);
}

// A container definition as the document loader leaves it: attributes, then init, then the
// children (each initialised), then initChilds.
class ContainerDefTest : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        test::registerProduct();
        test::ObjectTreeTest::SetUp();
    }

    using Attrs = std::vector<std::pair<const char*, const char*>>;
    // The path spells out the names under which makeDef places the converter in the shared tree;
    // renaming any of those nodes means changing this too.
    static constexpr const char* kReal = "shared::audio.paramcvt.real";

    // Only creates the child and sets its attributes; initialising is left to initTree once the
    // whole branch stands. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    CObject* add(CObject* parent, const char* tag, const char* name, const Attrs& attrs)
    {
        CObject* child = nullptr;
        EXPECT_EQ(parent->addChild(child, tag, name, false), nullptr);
        for (const auto& [key, value] : attrs) {
            EXPECT_EQ(child->setAttr(key, value, false), nullptr);
        }
        return child;
    }

    // Walks depth first, so a node's own init comes before its children's, and its initChilds runs
    // once everything below it is ready. A container can therefore rely on initialised children
    // when it sorts them.
    static void initTree(CObject* o)
    {
        CError* e = o->init();
        // The message is evaluated only when the check fails, so the errors are collected just in
        // that case.
        EXPECT_EQ(e, nullptr) << (e != nullptr ? utf8(takeErrorsJoined(e)) : std::string());
        EXPECT_EQ(o->initAttrs(), nullptr);
        for (CObject* child : o->children)
            initTree(child);
        EXPECT_EQ(o->initChilds(), nullptr) << test::utf8(o->getFullName());
    }

    // Builds one definition with a child of each kind the tests look at, including deliberate
    // clashes: two allocations share index 1, and two links share state 2. The result is null if
    // the tag yields another class, which callers assert against.
    CAudioProcessDef* makeDef()
    {
        // The parameters' converter, where the product keeps it.
        CObject* audio = add(shared, "core:object", "audio", {});
        CObject* converters = add(audio, "core:object", "paramcvt", {});
        add(converters, "audio:cvt-real", "real", {});
        // The converter branch is initialised first, so it is ready by the time the parameters
        // that name it are.
        initTree(audio);
        CObject* def = add(root, "audio:process-def", "modDravenholt", {{"is-auto-links", "true"}});
        add(def, "audio:param-alloc", "first", {{"param-name", "a"}, {"index", "1"}});
        add(def, "audio:param-alloc", "second", {{"param-name", "b"}, {"index", "1"}});
        add(def, "audio:param-alloc", "zero", {{"param-name", "c"}, {"index", "0"}});
        CObject* group = add(def, "core:object", "param-group-mb", {});
        // Sits in a plain group to show that parameters are found below the container's direct
        // children, and is global, unlike "local" next to it.
        add(group, "audio:param", "band-count", {{"is-global", "true"}, {"element-size", "1"}, {"def-values", "10"}, {"converter", kReal}, {"min-values", "3"}, {"max-values", "30"}});
        add(def, "audio:param", "local", {{"element-size", "1"}, {"def-values", "1"}, {"converter", kReal}, {"min-values", "0"}, {"max-values", "1"}});
        add(def, "audio:param-remap", "remap", {{"orig", "gain"}, {"new", "^global-gain"}});
        add(def, "audio:process-link", "l1", {{"src", "*"}, {"dst", "node"}, {"state-id", "2"}});
        add(def, "audio:process-link", "l2", {{"src", "node"}, {"dst", "*"}, {"state-id", "0"}});
        add(def, "audio:process-link", "l3", {{"src", "*"}, {"dst", "*"}, {"state-id", "2"}});
        add(def, "audio:modNode", "node", {});
        initTree(def);
        return dynamic_cast<CAudioProcessDef*>(def);
    }
};

TEST_F(ContainerDefTest, ChildrenAreSortedByKind)
{
    CAudioProcessDef* def = makeDef();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->isAutoLinks, 1);
    // Three allocations were added, but the two with index 1 collapse into one entry.
    ASSERT_EQ(def->paramAllocs.getCount(), 2);
    EXPECT_EQ(test::utf8(def->paramAllocs.find(1)->value->getParamName()), "b"); // the later one
    // Entries are ordered by key, not by insertion: index 0 comes first although it was added
    // last.
    EXPECT_EQ(def->paramAllocs.first()->key, 0);
    ASSERT_EQ(def->params.getCount(), 2);
    // The relative name is the path below the container with a leading dot, ready to be appended
    // to a process's full name.
    EXPECT_EQ(test::utf8(def->params[0]->relativeName), ".param-group-mb.band-count");
    EXPECT_EQ(test::utf8(def->params[1]->relativeName), ".local");
    EXPECT_EQ(def->remaps.getCount(), 1);
    ASSERT_EQ(def->childDefs.getCount(), 1);
    EXPECT_EQ(test::utf8(def->childDefs[0]->getShortName()), "node");
    ASSERT_EQ(def->linkGroups.getCount(), 2);
    EXPECT_EQ(def->linkGroups.first()->key, 0);
    EXPECT_EQ(def->linkGroups.first()->value.getCount(), 1);
    // Links of one state keep the order they were added in, l1 and then l3, even though l2 with
    // state 0 stood between them.
    EXPECT_EQ(def->linkGroups.find(2)->value.getCount(), 2);
    EXPECT_EQ(test::utf8(def->linkGroups.find(2)->value[1]->getShortName()), "l3");
}

TEST_F(ContainerDefTest, CreateProcessRegistersRemapsGlobalsOncePerProcessNotPerElement)
{
    CAudioProcessDef* def = makeDef();
    ASSERT_NE(def, nullptr);
    test::CParamTestKit kit;
    CLedgeredPoolSet set;
    // The container needs more of the context than the plain definition: the environment in slot 0
    // and the collector in slot 2, where remaps and globals are registered.
    void* context[4] = {kit.env, set.get(), kit.collector, nullptr};
    const CString full = "plugin.modMain.modDravenholt";
    // The remap's "gain" resolved against the process name. Its target "^global-gain" goes up one
    // level, to plugin.modMain.global-gain.
    const CString from = "plugin.modMain.modDravenholt.gain";

    CAudioProcessBase* a = nullptr;
    ASSERT_EQ(CAudioProcessDefBase::createProcess(def, &a, full, context, 0, 0, set.pool(), false, false), nullptr);
    EXPECT_EQ(kit.collector->getRemapUseCount(from), 1);
    EXPECT_EQ(test::utf8(kit.collector->findParamRemapped(from)->getName()), "plugin.modMain.global-gain");
    const CAudioParam* bands = kit.collector->findParam("plugin.modMain.modDravenholt.param-group-mb.band-count");
    ASSERT_NE(bands->getInfo(), nullptr);
    // Compares addresses: the parameter points at the definition's own info rather than at a copy.
    EXPECT_EQ(bands->getInfo(), &def->params[0]->child->getInfo());
    // A process made on the audio thread listens to its globals in the same update step, so
    // their defaults are in the audio copy at once, not queued for the next block.
    ASSERT_NE(bands->getAudioValues().getValues(0), nullptr);
    EXPECT_EQ(bands->getAudioValues().getValues(0)[0], 10.0);
    EXPECT_TRUE(kit.pending().empty());
    EXPECT_EQ(kit.collector->findParam("plugin.modMain.modDravenholt.local")->getInfo(), nullptr); // not global

    CAudioProcessBase* b = nullptr;
    ASSERT_EQ(CAudioProcessDefBase::createProcess(def, &b, full, context, 0, 0, set.pool(), false, false), nullptr);
    EXPECT_EQ(kit.collector->getRemapUseCount(from), 2);
    CAudioProcessBase* element = nullptr;
    ASSERT_EQ(CAudioProcessDefBase::createProcess(def, &element, full, context, 0, 0, set.pool(), true, false), nullptr);
    EXPECT_EQ(kit.collector->getRemapUseCount(from), 2); // elements share their maker's registrations
    delete element;
    // The element added no use of the remap, so deleting it must not take one away.
    EXPECT_EQ(kit.collector->getRemapUseCount(from), 2);
    delete a;
    // Each process releases its own use, and the rename lasts until the last one is gone.
    EXPECT_EQ(kit.collector->getRemapUseCount(from), 1);
    EXPECT_TRUE(kit.collector->isParamRemapped(from));
    delete b;
    EXPECT_EQ(kit.collector->getRemapUseCount(from), 0);
    EXPECT_FALSE(kit.collector->isParamRemapped(from));

    // A global whose full name is renamed is left to the rename's target.
    kit.collector->addRemap("plugin.other.param-group-mb.band-count", "plugin.bands");
    CAudioProcessBase* c = nullptr;
    ASSERT_EQ(CAudioProcessDefBase::createProcess(def, &c, "plugin.other", context, 0, 0, set.pool(), false, false),
              nullptr);
    EXPECT_EQ(kit.collector->findParam("plugin.other.param-group-mb.band-count")->getInfo(), nullptr);
    EXPECT_EQ(kit.collector->findParam("plugin.bands")->getInfo(), nullptr);
    delete c;
}

TEST_F(ContainerDefTest, FiltersResolveWithinTheirGroupAndAFailingFilterUndoesTheProcess)
{
    CObject* good = add(root, "audio:process-def", "good", {});
    CObject* group = add(good, "core:object", "grp", {});
    // Names resolve against the group, not the process: "mode" becomes plugin.p.grp.mode, and
    // "^mode-text" climbs out of grp to plugin.p.mode-text.
    add(group, "audio:param-filter-remap-str", "f", {{"src", "mode"}, {"dst", "^mode-text"}});
    initTree(good);
    CObject* bad = add(root, "audio:process-def", "bad", {});
    // Gives the failing process something to register, so that the test can see it undone.
    add(bad, "audio:param-remap", "remap", {{"orig", "gain"}, {"new", "^gain"}});
    add(bad, "audio:param-filter-remap-str", "f", {{"src", "a,b,c,d,e,f,g,h,i,j"}, {"dst", "x"}});
    // The ten sources pass here; the limit is checked only when a process is made from the
    // definition.
    initTree(bad);

    test::CParamTestKit kit;
    CLedgeredPoolSet set;
    void* context[4] = {kit.env, set.get(), kit.collector, nullptr};
    CAudioProcessBase* out = nullptr;
    ASSERT_EQ(CAudioProcessDefBase::createProcess(dynamic_cast<CAudioProcessDef*>(good), &out, "plugin.p", context, 0,
                                                  0, set.pool(), false, false),
              nullptr);
    ASSERT_EQ(out->ownedObjects.getCount(), 1);
    const CAudioParamFilter* filter = out->ownedObjects[0];
    EXPECT_EQ(utf8(filter->getSources()[0]->getName()), "plugin.p.grp.mode");
    EXPECT_EQ(utf8(filter->getDestinations()[0]->getName()), "plugin.p.mode-text");

    // The next call gets an out pointer that already holds a working process, which has to survive
    // the failure.
    CAudioProcessBase* kept = out;
    CError* e = CAudioProcessDefBase::createProcess(dynamic_cast<CAudioProcessDef*>(bad), &out, "plugin.bad", context,
                                                    0, 0, set.pool(), false, false);
    ASSERT_NE(e, nullptr);
    const std::string text = utf8(takeErrorsJoined(e));
    EXPECT_NE(text.find("Too many source parameters 10 defined in the param filter."), std::string::npos) << text;
    EXPECT_NE(text.find("Sources/Audio/CAudioProcessBase( "), std::string::npos) << text;
    EXPECT_NE(text.find(") // plugin.bad"), std::string::npos) << text;
    EXPECT_EQ(out, kept); // the failed process never reached out
    EXPECT_EQ(kit.collector->getRemapUseCount("plugin.bad.gain"), 0);
    // Still the process made from "good", so this deletes it for the first time.
    delete out;
}

} // namespace
} // namespace zel
