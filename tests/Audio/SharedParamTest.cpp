#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CAppDataListener.h"
#include "Platform/CFileLock.h"
#include "Platform/CMainLoop.h"
#include "ParamTestKit.h"
#include "support/CAppStoresScope.h"
#include "support/CConverterTestKit.h"
#include "support/CObjectTestKit.h"

namespace zel::test {
namespace {

using Values = std::vector<double>;

// Counts the saves of one application data item.
class CSaveCounter : public CAppDataListener<CObject> {
public:
    CSaveCounter(CAppData* store, const CString& item) : CAppDataListener<CObject>(nullptr), name(item)
    {
        setNotifier(store, CAppData::keyOf(name));
    }
    ~CSaveCounter() override { setNotifier(nullptr, 0); }
    void onUpdate(const void*) override
    {
        ++saves;
        if (collector != nullptr && collector->getLockDepth() > 0)
            ++savesUnderALock;
    }
    CString name;
    int saves = 0;
    // The collector whose parameter locks a save must not run under.
    CAudioParamCollector* collector = nullptr;
    int savesUnderALock = 0;
};

// The main loop's turn: the posted item writes run.
void runMainLoop()
{
    CMainLoop::getMain()->pump();
}

// Two instances of the plug-in in one process, each with the parameter "mode" shared through
// the local store's item "shared-mode".
class SharedParamFixture : public testing::Test {
protected:
    void SetUp() override
    {
        converter = new CAudioParamConverterReal;
        info.converters.add(converter);
        setRanges(info, {{0.0, 100.0}});
        store = CAppGlobals::getAppDataLocal();
        first = link(one);
        second = link(two);
    }
    void TearDown() override { delete converter; }

    CAudioParam* link(CParamTestKit& kit)
    {
        CAudioParam* p = kit.floatParam("plugin.mode", {40.0});
        p->setInfo(&info, nullptr, {});
        kit.collector->addSharedParam("plugin.mode", store, "shared-mode");
        return p;
    }

    CAppStoresScope stores;
    CAudioParamConverterReal* converter = nullptr;
    CAudioParamInfo info;
    CAppData* store = nullptr;
    CParamTestKit one;
    CParamTestKit two;
    CAudioParam* first = nullptr;
    CAudioParam* second = nullptr;
};

TEST_F(SharedParamFixture, WithoutAnItemTheDefaultStays)
{
    EXPECT_EQ(groupValues(first->getValues(), 0), (Values{40}));
    EXPECT_EQ(groupValues(second->getValues(), 0), (Values{40}));
}

TEST_F(SharedParamFixture, AChangeReachesTheOtherInstanceWithoutEcho)
{
    CSaveCounter saves(store, "shared-mode");
    CNotificationLog heard(two.collector, second);
    first->setValue(0, nullptr, nullptr, 55.0);
    runMainLoop();
    EXPECT_EQ(saves.saves, 1);
    EXPECT_EQ(utf8(loadAppDataString(store, "shared-mode", "")), "55");
    EXPECT_EQ(groupValues(second->getValues(), 0), (Values{55}));
    ASSERT_EQ(heard.entries.size(), 1u);

    // A write of group 1 stores group 0, element 0.
    first->setValue(1, nullptr, nullptr, 70.0);
    runMainLoop();
    EXPECT_EQ(saves.saves, 2);
    EXPECT_EQ(utf8(loadAppDataString(store, "shared-mode", "")), "55");
}

// The store syncs its file and runs the other instances' listeners: that happens on the main
// loop, after the parameter's lock is gone, once for any number of changes before it comes round;
// a change still waiting when its instance goes is written then.
TEST_F(SharedParamFixture, TheItemIsWrittenOnTheMainLoopOutsideTheParameterLock)
{
    CSaveCounter saves(store, "shared-mode");
    saves.collector = one.collector;
    {
        CAudioParamLock lock;
        lock.acquire(first, nullptr);
        first->setValue(0, nullptr, &lock, 61.0);
        first->setValue(0, nullptr, &lock, 62.0);
        EXPECT_EQ(saves.saves, 0);
    }
    EXPECT_EQ(saves.saves, 0);
    runMainLoop();
    EXPECT_EQ(saves.saves, 1);
    EXPECT_EQ(saves.savesUnderALock, 0);
    EXPECT_EQ(utf8(loadAppDataString(store, "shared-mode", "")), "62");
    EXPECT_EQ(groupValues(second->getValues(), 0), (Values{62}));

    {
        CParamTestKit three;
        CAudioParam* third = link(three);
        third->setValue(0, nullptr, nullptr, 63.0);
        EXPECT_EQ(saves.saves, 1);
    }
    EXPECT_EQ(saves.saves, 2);
    EXPECT_EQ(utf8(loadAppDataString(store, "shared-mode", "")), "63");
    runMainLoop();
    EXPECT_EQ(saves.saves, 2);
}

// A write the settings lock keeps out (held on the folder through a descriptor of its own, as
// another process holds it; the save's wait counted, not timed) is not dropped: the instance's
// end writes it once the lock is let go.
TEST_F(SharedParamFixture, AChangeTheSettingsLockHeldBackIsWrittenAtTheInstancesEnd)
{
    CSaveCounter saves(store, "shared-mode");
    store->hasItemFile(CString("shared-mode")); // the folders are decided at the first use
    const std::string folder = utf8(store->getPrimaryFolder());
    std::filesystem::create_directories(folder);
    CFileLock holder;
    ASSERT_EQ(holder.lock(folder.c_str()), 0);
    int pauses = 0;
    CLockPatience patience;
    patience.limitNanoseconds = 1'000'000'000;
    patience.pause = [&](int64_t) { ++pauses; };
    store->setLockPatience(patience);
    {
        CParamTestKit three;
        CAudioParam* third = link(three);
        third->setValue(0, nullptr, nullptr, 63.0);
        runMainLoop();
        EXPECT_EQ(saves.saves, 0);
        EXPECT_EQ(pauses, 100);
        holder.unlock();
    }
    EXPECT_EQ(saves.saves, 1);
    EXPECT_EQ(utf8(loadAppDataString(store, "shared-mode", "")), "63");
    store->setLockPatience(CLockPatience());
}

TEST_F(SharedParamFixture, ATextTheConverterRefusesChangesNothing)
{
    saveAppDataString(store, "shared-mode", "loud", 1);
    EXPECT_EQ(groupValues(first->getValues(), 0), (Values{40}));
    saveAppDataString(store, "shared-mode", "12", 1);
    EXPECT_EQ(groupValues(first->getValues(), 0), (Values{12}));
    EXPECT_EQ(groupValues(second->getValues(), 0), (Values{12}));
}

} // namespace
} // namespace zel::test
