#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/CAudioParamUndoHistory.h"
#include "ParamTestKit.h"
#include "support/CObjectTestKit.h"

namespace zel::test {
namespace {

using Values = std::vector<double>;

class CUndoProbe : public CAudioParamUndo {
public:
    void onHistoryChanged() override { ++announcements; }
    int announcements = 0;
};

CUndoProbe* makeUndo(const char* countMax)
{
    auto* undo = new CUndoProbe;
    if (countMax != nullptr) {
        EXPECT_EQ(undo->setAttr("undo-count-max", countMax, false), nullptr);
    }
    EXPECT_EQ(undo->init(), nullptr);
    return undo;
}

TEST(ParamUndo, CountLimitIsAtLeastFour)
{
    const struct {
        const char* text;
        int32_t limit;
    } cases[] = {{nullptr, 4}, {"abc", 4}, {"0", 4}, {"3", 4}, {"4", 4}, {"5", 5}, {"32", 32}};
    for (const auto& c : cases) {
        CUndoProbe* undo = makeUndo(c.text);
        EXPECT_EQ(undo->getUndoCountMax(), c.limit) << (c.text ? c.text : "absent");
        delete undo;
    }
}

// An instance with two storable parameters and an undo history over them.
class UndoFixture : public testing::Test {
protected:
    void SetUp() override
    {
        info.storable = 1;
        a = kit.floatParam("a", {0.0});
        b = kit.floatParam("b", {0.0});
        a->setInfo(&info, nullptr, {});
        b->setInfo(&info, nullptr, {});
    }
    void TearDown() override { delete undo; }

    void useUndo(const char* countMax)
    {
        undo = makeUndo(countMax);
        undo->setParamCollector(kit.collector);
    }

    // One user action: the parameter's group set to v, recorded into new undo data.
    CAudioParamUndoData* action(CAudioParam* p, int32_t group, double v, const char* name, bool mergeable = false,
                                uint32_t mergeId = 0xFFFFFFFF)
    {
        auto* data = new CAudioParamUndoData;
        data->name = name;
        data->mergeable = mergeable ? 1 : 0;
        data->mergeId = mergeId;
        const Values values{v};
        p->applyUpdate(floatRecord(group, 0, values, true), nullptr, CAudioParamUpdateContext{data, nullptr, 0});
        return data;
    }

    std::vector<std::string> listing(int32_t* pos = nullptr)
    {
        CPtrArray<CString> list;
        int32_t p = -1;
        undo->getHistory(list, p);
        if (pos != nullptr)
            *pos = p;
        std::vector<std::string> out;
        for (const CString* s : list)
            out.push_back(utf8(*s));
        return out;
    }

    CParamTestKit kit;
    CAudioParamInfo info;
    CAudioParam* a = nullptr;
    CAudioParam* b = nullptr;
    CUndoProbe* undo = nullptr;
};

TEST_F(UndoFixture, AtTheLimitTheOldestEntryGoes)
{
    useUndo("4");
    for (int i = 1; i <= 5; ++i)
        undo->submit(action(a, 0, i, ("e" + std::to_string(i)).c_str()));
    int32_t pos = 0;
    EXPECT_EQ(listing(&pos), (std::vector<std::string>{"Undo history start", "e2", "e3", "e4", "e5"}));
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(undo->announcements, 5);
}

TEST_F(UndoFixture, SubmittingAfterUndoDropsTheUndoneTailButEmptyDataDoesNot)
{
    useUndo("32");
    for (int i = 1; i <= 5; ++i)
        undo->submit(action(a, 0, i, ("e" + std::to_string(i)).c_str()));
    undo->setHistoryPos(3, true);
    EXPECT_EQ(groupValues(a->getValues(), 0), (Values{3}));
    const int before = undo->announcements;
    undo->submit(new CAudioParamUndoData);
    int32_t pos = 0;
    EXPECT_EQ(listing(&pos).size(), 6u);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(undo->announcements, before);

    undo->submit(action(b, 0, 9, "new"));
    EXPECT_EQ(listing(&pos), (std::vector<std::string>{"Undo history start", "e1", "e2", "e3", "new"}));
    EXPECT_EQ(pos, 4);
}

TEST_F(UndoFixture, MergeableDataWithTheSameIdAndGroupsFoldsIntoTheLastEntry)
{
    useUndo("32");
    undo->submit(action(a, 0, 1, "drag", true, 7));
    undo->submit(action(a, 0, 2, "drag more", true, 7));
    EXPECT_EQ(listing(), (std::vector<std::string>{"Undo history start", "drag"}));
    undo->setHistoryPos(0, true);
    EXPECT_EQ(groupValues(a->getValues(), 0), (Values{0}));
    undo->setHistoryPos(1, true);
    EXPECT_EQ(groupValues(a->getValues(), 0), (Values{2}));

    // Another merge id, or another group, makes a new entry.
    undo->submit(action(a, 0, 3, "other id", true, 8));
    undo->submit(action(a, 0, 4, "x", true, 8));
    auto* wider = action(a, 0, 5, "wider", true, 8);
    b->applyUpdate(floatRecord(0, 0, {6}, true), nullptr, CAudioParamUpdateContext{wider, nullptr, 0});
    undo->submit(wider);
    EXPECT_EQ(listing(), (std::vector<std::string>{"Undo history start", "drag", "other id", "wider"}));
}

TEST_F(UndoFixture, MergeAfterAnUndoStepKeepsTheUndoneEntries)
{
    useUndo("32");
    undo->submit(action(a, 0, 1, "one", true, 7));
    undo->submit(action(b, 0, 1, "two"));
    undo->setHistoryPos(1, true);
    undo->submit(action(a, 0, 5, "one again", true, 7));
    int32_t pos = 0;
    EXPECT_EQ(listing(&pos), (std::vector<std::string>{"Undo history start", "one", "two"}));
    EXPECT_EQ(pos, 1);
}

TEST_F(UndoFixture, MovingThePositionUndoesAndRedoesInOrderAndReachesTheAudioThreadAsOneBatch)
{
    useUndo("32");
    undo->submit(action(a, 0, 1, "a1"));
    undo->submit(action(a, 0, 2, "a2"));
    undo->submit(action(a, 3, 7, "new group"));
    kit.deliver();
    const int before = undo->announcements;
    undo->setHistoryPos(0, true);
    EXPECT_EQ(undo->announcements, before + 1);
    EXPECT_EQ(groupValues(a->getValues(), 0), (Values{0}));
    // The group did not exist before: it is left with no elements.
    EXPECT_EQ(a->getValues().getGroupCount(), 4);
    EXPECT_EQ(a->getValues().getElementCount(3), 0);
    kit.deliver();
    EXPECT_EQ(groupValues(a->getAudioValues(), 0), (Values{0}));

    undo->setHistoryPos(3, false);
    EXPECT_EQ(undo->announcements, before + 1);
    EXPECT_EQ(groupValues(a->getValues(), 0), (Values{2}));
    EXPECT_EQ(groupValues(a->getValues(), 3), (Values{7}));
    // Out of range and the current position do nothing.
    undo->setHistoryPos(4, true);
    undo->setHistoryPos(-1, true);
    undo->setHistoryPos(3, true);
    EXPECT_EQ(undo->announcements, before + 1);
}

TEST_F(UndoFixture, StringValuesComeBackWithTheirTexts)
{
    useUndo("32");
    CAudioParamInfo textInfo;
    textInfo.dataType = CAudioParamInfo::kDataString;
    textInfo.storable = 1;
    CAudioParam* name = kit.collector->findParam("name");
    CAudioParamUpdate format;
    format.group = CAudioParamUpdate::allGroups;
    format.dataType = CAudioParamInfo::kDataString;
    format.truncate = true;
    name->applyUpdate(format, nullptr, {});
    name->setInfo(&textInfo, nullptr, {});
    name->setStringValue(0, 0, "Init", nullptr, nullptr, {});
    for (const char* text : {"Punchy", "Soft"}) {
        auto* data = new CAudioParamUndoData;
        data->name = text;
        name->setStringValue(0, 0, text, nullptr, nullptr, CAudioParamUpdateContext{data, nullptr, 0});
        undo->submit(data);
    }
    undo->setHistoryPos(0, true);
    EXPECT_EQ(name->getStringValue(0, 0), CString("Init"));
    undo->setHistoryPos(2, true);
    EXPECT_EQ(name->getStringValue(0, 0), CString("Soft"));
    kit.deliver();
    const CAudioParamStorage& audio = name->getAudioValues();
    EXPECT_EQ(audio.getItems().getString(CAudioParamData::idFromValue(audio.getValues(0)[0])), CString("Soft"));
}

// An action that leaves every value as it was (a host's state load of the state the instance
// had) is told apart from one with a single changed number or text, whose entry undoes it.
TEST_F(UndoFixture, AnActionThatChangesNothingIsToldApart)
{
    useUndo("32");
    CAudioParamInfo textInfo;
    textInfo.dataType = CAudioParamInfo::kDataString;
    textInfo.storable = 1;
    CAudioParam* name = kit.collector->findParam("name");
    CAudioParamUpdate format;
    format.group = CAudioParamUpdate::allGroups;
    format.dataType = CAudioParamInfo::kDataString;
    format.truncate = true;
    name->applyUpdate(format, nullptr, {});
    name->setInfo(&textInfo, nullptr, {});
    name->setStringValue(0, 0, "Init", nullptr, nullptr, {});
    undo->submit(action(a, 0, 2.0, "set"));
    struct Case {
        const char* label;
        double a, b;
        const char* text;
        bool entry;
    };
    const Case cases[] = {
        {"all as they were", 2.0, 0.0, "Init", false},
        {"a number changed", 2.0, 1.0, "Init", true},
        {"a text changed", 2.0, 0.0, "Soft", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::string> before = listing();
        const int announced = undo->announcements;
        auto* data = new CAudioParamUndoData;
        data->name = c.label;
        const CAudioParamUpdateContext context{data, nullptr, 0};
        a->applyUpdate(floatRecord(0, 0, Values{c.a}, true), nullptr, context);
        b->applyUpdate(floatRecord(0, 0, Values{c.b}, true), nullptr, context);
        name->setStringValue(0, 0, c.text, nullptr, nullptr, context);
        EXPECT_EQ(data->changesNothing(), !c.entry);
        if (c.entry)
            undo->submit(data);
        else
            delete data;
        std::vector<std::string> expected = before;
        if (c.entry)
            expected.push_back(c.label);
        EXPECT_EQ(listing(), expected);
        EXPECT_EQ(undo->announcements, announced + (c.entry ? 1 : 0));
        if (c.entry) {
            // Undo brings back what the action changed.
            int32_t pos = 0;
            listing(&pos);
            undo->setHistoryPos(pos - 1, true);
            EXPECT_EQ(groupValues(b->getValues(), 0), (Values{0.0}));
            EXPECT_EQ(name->getStringValue(0, 0), CString("Init"));
            undo->setHistoryPos(pos, true);
            b->applyUpdate(floatRecord(0, 0, Values{0.0}, true), nullptr, {});
            name->setStringValue(0, 0, "Init", nullptr, nullptr, {});
        }
    }
}

TEST_F(UndoFixture, ExchangeCopyAndClear)
{
    useUndo("32");
    int32_t pos = -1;
    EXPECT_EQ(listing(&pos), (std::vector<std::string>{"Undo history start"}));
    EXPECT_EQ(pos, 0);
    undo->submit(action(a, 0, 1, "a1"));
    undo->submit(action(a, 0, 2, "a2"));

    CAudioParamUndoHistory* copy = nullptr;
    undo->copyHistory(copy);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getCount(), 2);
    EXPECT_EQ(copy->position, 2);

    CAudioParamUndoHistory* out = nullptr;
    CAudioParamUndoHistory* in = nullptr;
    undo->exchangeHistory(out, in);
    EXPECT_EQ(listing(&pos), (std::vector<std::string>{"Undo history start"}));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getCount(), 2);

    // The copy is independent: it still undoes after the original went.
    CAudioParamUndo::destroyHistory(out);
    out = nullptr;
    undo->exchangeHistory(out, copy);
    EXPECT_EQ(copy, nullptr);
    undo->setHistoryPos(0, true);
    EXPECT_EQ(groupValues(a->getValues(), 0), (Values{0}));
    undo->clearHistory();
    EXPECT_EQ(listing(&pos).size(), 1u);
}

} // namespace
} // namespace zel::test
