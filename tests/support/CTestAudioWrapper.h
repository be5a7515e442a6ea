#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioWrapper.h"
#include "Audio/Preparation/CPreparationThread.h"
#include "Core/Application/CApplication.h"
#include "support/CProductSharedTree.h"
#include "support/ErrorLines.h"

namespace zel::test {

// The plug-in core with a host face that only records what it is told.
class CTestAudioWrapper : public CAudioWrapper {
public:
    void onExtParamChanged(uint32_t index, double normValue, bool) override { changes.emplace_back(index, normValue); }
    void onProgramChanged(const CAudioParamRegistry::CNotification&) override { ++programChanges; }
    void hostBeginEdit(uint32_t index) override { edits.emplace_back(index, true); }
    void hostEndEdit(uint32_t index) override { edits.emplace_back(index, false); }

    std::vector<std::pair<uint32_t, double>> changes;
    std::vector<std::pair<uint32_t, bool>> edits; // index, begin
    int programChanges = 0;
};

struct CTestAudioWrapperDelete {
    void operator()(CTestAudioWrapper* w) const
    {
        // Before the recording parts above go: the preparation thread may still report to them.
        w->stopPreparation();
        delete w;
    }
};
using CTestAudioWrapperPtr = std::unique_ptr<CTestAudioWrapper, CTestAudioWrapperDelete>;

// The product's shared tree and an application object, as the module's start-up leaves them,
// so that instances can be made from the embedded data. Instances must be gone before TearDown.
// The tests drive the blocks and the main thread's turns in lockstep and see what the main
// thread makes at each: the plug-in's preparation thread, which would make it at a moment of its
// own, is held unless a test lets it go (preparationHeld.reset()) and paces its blocks for it.
class AudioWrapperTest : public ProductSharedTreeTest {
protected:
    void SetUp() override
    {
        preparationHeld.emplace();
        ProductSharedTreeTest::SetUp();
        ASSERT_TRUE(loadError.empty()) << loadError.front();
        ASSERT_EQ(CApplication::getApplication(), nullptr);
        application = new CApplication;
        CApplication::setApplication(application);
    }

    void TearDown() override
    {
        // A set-up that skipped or failed early made no application.
        if (application != nullptr) {
            CApplication::setApplication(nullptr);
            application->finalize();
        }
        ProductSharedTreeTest::TearDown();
        preparationHeld.reset();
    }

    std::optional<CPreparationThread::CPause> preparationHeld;

    // A new instance after init and postInit (null, with a test failure, when init failed).
    CTestAudioWrapperPtr makeInstance()
    {
        CTestAudioWrapperPtr w(new CTestAudioWrapper);
        const std::string error = takeErrorMessage(w->init());
        EXPECT_EQ(error, "");
        if (!error.empty())
            return nullptr;
        w->postInit();
        return w;
    }

    CApplication* application = nullptr;
};

} // namespace zel::test
