#include "Audio/CAudioExtParam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/ParamModelTestKit.h"
#include "support/CSystemCallCounter.h"
#include "support/CThreadGate.h"

namespace zel::test {
namespace {

// The host side: every report it receives, in order, from whichever thread delivers.
class CFakeHost : public CAudioExtParamHostBridge {
public:
    void onExtParamChanged(uint32_t index, double normValue, bool) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        reports.push_back({index, normValue});
    }
    std::mutex mutex;
    std::vector<std::pair<uint32_t, double>> reports;
};

class ExtParamTest : public ParamModelTest {
protected:
    void SetUp() override
    {
        ParamModelTest::SetUp();
        list = makeObject<CAudioExtParamList>(plugin, "audio:ext-param-list", "ext-param-list", {});
        for (const char* n : {"trim", "fxmode", "gain"})
            param(n)->setInfo(&infoOf(n), nullptr, kNone);
    }

    CAudioExtParam* hostParam(const char* extName, const char* paramName, int32_t group = 0, int32_t element = 0,
                              std::vector<std::string>* error = nullptr)
    {
        const std::string full = std::string("plugin.modMain.") + paramName;
        return makeObject<CAudioExtParam>(list, "audio:ext-param", extName,
                                          {{"ext-name", extName}, {"param-name", full},
                                           {"param-collector", "^^param-collector"},
                                           {"group", std::to_string(group)},
                                           {"element-index", std::to_string(element)}},
                                          error);
    }

    CAudioExtParamList* list = nullptr;
    CFakeHost host;
};

TEST_F(ExtParamTest, NamesOfOneToSevenCharacters)
{
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"SnapTim", ""},
        {"B", ""},
        {"SnapTime", "Externalized parameter name 'SnapTime' is too long"},
        {"", "Externalized parameter name '' is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> error;
        makeObject<CAudioExtParam>(list, "audio:ext-param", "p",
                                   {{"ext-name", c.name}, {"param-name", "plugin.modMain.trim"},
                                    {"param-collector", "^^param-collector"}},
                                   &error);
        EXPECT_EQ(error.empty() ? "" : error[0], c.message);
        if (!error.empty()) {
            ASSERT_GE(error.size(), 2u);
            EXPECT_EQ(error[1].rfind("Sources/Audio/CAudioExtParam( ", 0), 0u) << error[1];
            EXPECT_NE(error[1].find(") // plugin.ext-param-list.p"), std::string::npos) << error[1];
        }
    }
    EXPECT_EQ(list->getCount(), 4); // children in creation order, failed ones too
    std::vector<std::string> error;
    makeObject<CAudioExtParam>(list, "audio:ext-param", "q", {{"ext-name", "Q"}, {"param-name", "x"}}, &error);
    EXPECT_FALSE(error.empty());
}

TEST_F(ExtParamTest, HostValuesAreClampedAndConverted)
{
    CAudioExtParam* trim = hostParam("Trim", "trim");
    EXPECT_EQ(utf8(trim->getUnitLabel()), "dB");
    const double zero = trim->getDefaultNormValue();
    EXPECT_NEAR(zero, 24.0 / 72.0, 1e-12);
    EXPECT_NEAR(trim->getNormValue(), zero, 1e-12);

    // The gain converter's plain values are linear factors; the bounds too.
    const CAudioParamInfo& info = infoOf("trim");
    trim->setNormValue(1.7);
    EXPECT_EQ(trim->getNormValue(), 1.0);
    EXPECT_NEAR(value("trim"), info.maxValues[0], 1e-9);
    trim->setNormValue(-0.2);
    EXPECT_EQ(trim->getNormValue(), 0.0);
    EXPECT_NEAR(value("trim"), info.minValues[0], 1e-12);
    // A text the converter refuses reads as the default, not as the lower bound; nothing is stored.
    EXPECT_NEAR(trim->parseValueText("abc"), zero, 1e-12);
    EXPECT_NEAR(value("trim"), info.minValues[0], 1e-12);

    CAudioExtParam* mode = hostParam("Mode", "fxmode");
    EXPECT_EQ(utf8(mode->getValueText(0.5)), "M3+");
    EXPECT_EQ(utf8(mode->getValueText(0.0)), "M1");

    // Without information every answer is neutral and only the clamped value is kept.
    CAudioExtParam* bare = hostParam("Bare", "nothing");
    EXPECT_EQ(bare->getDefaultNormValue(), 0.5);
    EXPECT_EQ(bare->parseValueText("1"), 0.5);
    EXPECT_EQ(utf8(bare->getUnitLabel()), "");
    EXPECT_EQ(utf8(bare->getValueText(0.3)), "");
    bare->setNormValue(3);
    EXPECT_EQ(bare->getNormValue(), 1.0);
    EXPECT_FALSE(param("nothing")->getValues().isFormatValid());
}

TEST_F(ExtParamTest, ReportsOtherChangesOnceAfterTheLastLock)
{
    CAudioExtParam* gain = hostParam("Gain", "gain", 1, 2);
    CAudioExtParam* other = hostParam("Other", "gain", 0, 0);
    gain->setHostBridge(&host, 4);
    other->setHostBridge(&host, 5);

    // Elements 0 to 1 are filled with their defaults in the same record as element 2.
    CNotificationLog log(collector, param("gain"));
    gain->setNormValue(1.0);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].first, 0);
    EXPECT_EQ(log.entries[0].count, 3);
    EXPECT_EQ(log.entries[0].values, (std::vector<double>{0, 0, 48}));
    EXPECT_TRUE(host.reports.empty()); // the host's own change

    // An editor's change of the element: one report, after the lock is released.
    {
        CAudioParam* p = param("gain");
        CAudioParamLock lock;
        lock.acquire(p, nullptr);
        p->applyUpdate(floatRecord(1, 2, {12}), &lock, kNone);
        EXPECT_TRUE(host.reports.empty());
    }
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].first, 4u);
    EXPECT_NEAR(host.reports[0].second, 36.0 / 72.0, 1e-12);

    // Another group, or a range without the element: nothing.
    host.reports.clear();
    param("gain")->applyUpdate(floatRecord(2, 2, {12}), nullptr, kNone);
    param("gain")->applyUpdate(floatRecord(1, 0, {1, 1}), nullptr, kNone);
    param("gain")->applyUpdate(floatRecord(1, 3, {1}), nullptr, kNone);
    EXPECT_TRUE(host.reports.empty());

    // An all-groups record reports every host parameter of the parameter.
    param("gain")->applyDefault(CAudioParamUpdate::allGroups, 0, true, nullptr, kNone);
    ASSERT_EQ(host.reports.size(), 2u);
    EXPECT_EQ(host.reports[0].first + host.reports[1].first, 9u);
}

// Automation on the audio thread: an ordinary write, its report deferred and delivered, takes
// nothing from the system once the pools have blocks.
TEST_F(ExtParamTest, AutomationMakesNoSystemAllocation)
{
    if (!systemCallCounterAvailable())
        GTEST_SKIP() << "the allocator is the sanitizer's in this build";
    CAudioExtParam* trim = hostParam("Trim", "trim");
    CAudioExtParam* mode = hostParam("Mode", "fxmode");
    trim->setHostBridge(&host, 0);
    mode->setHostBridge(&host, 1);
    host.reports.reserve(1000);
    collector->getEnv()->setActive(true);
    CAudioParam* modeParam = param("fxmode");
    CSystemCallCounts counts;
    std::thread audio([&] {
        auto block = [&](int i) {
            trim->setNormValue(0.001 * i);
            // A change the host did not make is reported from this thread.
            modeParam->setValue(0, nullptr, nullptr, i % 4);
            kitDeliver();
        };
        for (int i = 0; i < 50; ++i)
            block(i);
        CSystemCallScope scope;
        for (int i = 0; i < 200; ++i)
            block(i);
        counts = scope.take();
    });
    audio.join();
    collector->getEnv()->setActive(false);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(host.reports.size(), 250u);
}

// The host automates on its audio thread while the editor switches programs and applies presets
// on the main thread: no deadlock, and the last values written are the ones stored.
TEST_F(ExtParamTest, AutomationAgainstProgramWork)
{
    CAudioParamRegistry* reg = makeMaster(bankFile({presetWith("tvti:One", {{"trim", 1}, {"gain", 1}}),
                                                    presetWith("tvti:Two", {{"trim", 2}, {"gain", 2}})}));
    CAudioExtParam* trim = hostParam("Trim", "trim");
    CAudioExtParam* gain = hostParam("Gain", "gain");
    trim->setHostBridge(&host, 0);
    gain->setHostBridge(&host, 1);
    CAudioParam* trimParam = param("trim");
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            trim->setNormValue((i % 100) * 0.01);
            CAudioParamChangeList* list = collector->takePendingUpdates();
            CAudioParamCollector::deliverUpdates(&list);
            CAudioParamCollector::destroyChangeList(list);
            delete list;
        }
    });
    const std::string preset = presetWith("tvti:Three", {{"gain", 3}});
    for (int i = 0; i < 300; ++i) {
        reg->setCurrentProgram(i % 2, nullptr);
        gain->setNormValue(0.5);
        EXPECT_EQ(takeErrorMessage(activate(reg, preset, false, CAudioParamRegistry::kAll)), "");
    }
    stop = true;
    audio.join();
    trim->setNormValue(1.0);
    EXPECT_NEAR(CAudioParam::readValue(trimParam->getValues(), 0, 0, 0), infoOf("trim").maxValues[0], 1e-9);
    EXPECT_EQ(value("gain"), 3.0);
    EXPECT_EQ(collector->getLockDepth(), 0);
}

// The writer held between taking a point and writing it.
CThreadGate pointGate;

// Three threads write the host's points for the editors' side (the host's main thread, the
// plug-in's own thread, an offline block's end). One that took a point and was held before
// writing it must not write it over a newer point another thread took and wrote meanwhile: the
// host's value, the editors' value and the blocks' all end at the newer point.
TEST_F(ExtParamTest, AnOlderPointHeldBeforeItsWriteNeverOverwritesANewerOne)
{
    CAudioExtParam* trim = hostParam("Trim", "trim");
    trim->setHostBridge(&host, 0);
    collector->getEnv()->setActive(true);
    const CAudioParamInfo& info = infoOf("trim");
    auto plain = [&](double norm) { return info.converters[0]->normToValue(info, 0, norm); };
    struct Case {
        const char* what;
        double older, newer;
        bool deliverBetween; // the blocks take the older point before the newer comes
    } cases[] = {
        {"both points in one block", 0.30, 0.70, false},
        {"a block between the points", 0.30, 0.70, true},
        {"a lower newer point", 0.80, 0.20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trim->setNormValue(0.5);
        kitDeliver();
        trim->automate(c.older);
        if (c.deliverBetween)
            kitDeliver();
        pointGate.arm();
        CAudioExtParam::setPointTakenHook([](CAudioExtParam*) { pointGate.pass(); });
        std::thread late([&] { trim->applyPendingAutomation(); });
        const bool held = pointGate.waitHeld();
        if (held) {
            trim->automate(c.newer);
            kitDeliver();
            trim->applyPendingAutomation();
        }
        pointGate.release();
        late.join();
        CAudioExtParam::setPointTakenHook(nullptr);
        ASSERT_TRUE(held) << "the applying thread never took the point";
        kitDeliver();
        EXPECT_NEAR(value("trim"), plain(c.newer), 1e-9);
        EXPECT_NEAR(CAudioParam::readValue(param("trim")->getAudioValues(), 0, 0, 0), plain(c.newer), 1e-9);
        EXPECT_EQ(trim->getNormValue(), c.newer);
    }
    collector->getEnv()->setActive(false);
}

} // namespace
} // namespace zel::test
