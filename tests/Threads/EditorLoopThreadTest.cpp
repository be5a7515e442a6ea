// The built product in a host that serves its run loop (timers, descriptors, the wake of posted
// calls) from its engine thread while its main thread makes the view's and the controller's
// calls: the editor is opened and closed many times, with parameters set and the window resized
// while it is open. Under ThreadSanitizer this finds editor state touched from both threads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/CScratchFolder.h"
#include "support/CTestDisplay.h"
#include "vsthost/CEditorCycles.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CHostRunLoop.h"
#include "vsthost/CLoopThread.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"

namespace {

using zel::CHostApplication;
using zel::CHostRunLoop;
using zel::CLoopThread;
using zel::CVstBundle;
using zel::CVstEffect;

// HOME and XDG_CONFIG_HOME in a scratch folder, and DISPLAY on the test's display, while it
// lives: the plug-in's settings stay out of the user's, and its windows go where the host's are.
class CHostEnvironment {
public:
    explicit CHostEnvironment(const char* display)
    {
        set("HOME", folder.path.c_str());
        set("XDG_CONFIG_HOME", folder.path.c_str());
        set("DISPLAY", display);
    }
    ~CHostEnvironment()
    {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }

private:
    void set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value, 1);
    }

    zel::test::CScratchFolder folder;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST(EditorLoopThread, TheMainThreadOpensTheEditorWhileTheEngineThreadServesTheLoop)
{
    const char* display = zel::test::CTestDisplay::name();
    if (display == nullptr)
        GTEST_SKIP() << "no X display";
    const CHostEnvironment environment(display);
    CVstBundle bundle;
    std::string error;
    ASSERT_TRUE(bundle.open(ZEL_PRODUCT_BUNDLE, error)) << error;
    ASSERT_NE(bundle.findAudioEffect(), nullptr);

    CHostApplication host;
    CHostRunLoop loop;
    host.offerRunLoop(&loop);
    // The engine serves all along, from before the instance is made.
    CLoopThread engine(loop);
    CVstEffect effect;
    ASSERT_TRUE(effect.create(bundle, bundle.findAudioEffect()->cid, host, error)) << error;

    zel::CEditorCyclesOptions options;
    options.display = display;
    options.cycles = 200;
    const zel::CEditorCyclesResult result = zel::runEditorCycles(effect, loop, options);
    EXPECT_EQ(result.refused, 0) << "the first refusal: " << result.firstRefusal;
    EXPECT_EQ(result.opened, options.cycles);
    EXPECT_EQ(result.starved, 0) << "the loop stopped calling the plug-in";
    EXPECT_GT(result.parameterSets, 0);
    EXPECT_EQ(result.resizes, result.opened);

    // The instance goes while the engine still serves, as a host closes a project.
    effect.destroy();
    engine.stop();
    EXPECT_EQ(loop.getTimerCount(), 0) << "a timer stayed registered with the host";
}

} // namespace
