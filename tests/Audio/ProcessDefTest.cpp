#include <gtest/gtest.h>

#include <string>

#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CError.h"
#include "support/CBlockPoolLedger.h"
#include "support/CObjectTestKit.h"

namespace zel {
namespace {

using test::CLedgeredPoolSet;
using test::utf8;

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
    CCountedProcess() { ++alive; }
    ~CCountedProcess() override { --alive; }
    CError* init() override
    {
        aliveAtInit = alive;
        return nullptr;
    }
    static inline int alive = 0;
    int aliveAtInit = -1;
};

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
    const Case cases[] = {{nullptr, 0, EChannelComboMode::sum},
                          {"sum", 0, EChannelComboMode::sum},
                          {"avg", 1, EChannelComboMode::average},
                          {"max", 2, EChannelComboMode::maximum},
                          {"MAX", 0, EChannelComboMode::sum}};
    for (const Case& c : cases) {
        CTestProcessDef def;
        if (c.combo != nullptr) {
            ASSERT_EQ(def.setAttr("input-combo-mode", c.combo, true), nullptr);
        }
        ASSERT_EQ(def.setAttr("is-comp-input", "true", true), nullptr);
        ASSERT_EQ(def.setAttr("bypass-state-id", "-1", true), nullptr);
        ASSERT_EQ(def.init(), nullptr);
        EXPECT_EQ(def.inputComboMode, c.mode);
        EXPECT_EQ(def.comboMode(), c.comboMode);
        EXPECT_EQ(def.isCompInput, 1);
        EXPECT_EQ(def.bypassStateId, -1);
        EXPECT_EQ(def.isStacked, 0);
    }
    CTestProcessDef bad;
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
    void* context[4] = {nullptr, set.get(), nullptr, nullptr};
    CAudioProcessBase* out = nullptr;
    ASSERT_EQ(CAudioProcessDefBase::createProcess(&def, &out, "plugin.modMain", context, 4, 3, set.pool(), false, false),
              nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(utf8(out->name), "plugin.modMain");
    EXPECT_EQ(out->def, &def);
    EXPECT_EQ(out->elementIndex, 5u);
    EXPECT_EQ(out->groupIndex, 4u);
    EXPECT_EQ(out->poolSet, set.get());
    EXPECT_EQ(out->blockPool, set.pool());
    EXPECT_EQ(out->inputComboMode, EChannelComboMode::maximum);
    CAudioProcessBase* first = out;
    ASSERT_EQ(CAudioProcessDefBase::createProcess(&def, &out, "plugin.modMain", context, 0, 0, set.pool(), true, false),
              nullptr);
    EXPECT_NE(out, first);
    EXPECT_EQ(static_cast<CCountedProcess*>(out)->aliveAtInit, 1); // the old one was gone
    EXPECT_EQ(out->isStackElement, 1);
    delete out;
    EXPECT_EQ(CCountedProcess::alive, 0);
}

} // namespace
} // namespace zel
