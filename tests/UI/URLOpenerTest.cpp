/*
 * Checks which addresses a link object hands to xdg-open and in what form, and that the real
 * program starter tells a found program from a missing one. An address passes through open(),
 * which sets it as the "url" attribute, runs the "open-url" event and returns the starts that the
 * fixture's recording starter took down. A recorded start is the program and its argument joined
 * by '|', so one string comparison covers both.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/CProgramStarter.h"
#include "UI/CURLOpener.h"
#include "WindowTestKit.h"
#include "support/CRecordingStarter.h"

namespace zel {
namespace {

using Log = std::vector<std::string>;

class URLOpenerTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The static initialiser runs once per process, so the table is registered a single time
        // however many tests use this fixture.
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"ui:url-opener", &createObjectOf<CURLOpener>, &CURLOpener::declareAttributes},
                {"", nullptr, nullptr},
            };
            test::registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        CObject* made = nullptr;
        ASSERT_EQ(build(ui, {"ui:url-opener", "link", {}, {}}, made), nullptr);
        link = made;
    }

    // Taking the record also empties it, so a refused address cannot appear to have started what
    // the address before it did.
    std::vector<std::string> open(const char* url)
    {
        CString text;
        text.assignUtf8(url);
        EXPECT_EQ(link->setAttr(CString("url"), text, false), nullptr);
        EXPECT_EQ(test::takeErrorLines(link->runEvent(CString("open-url"))), Log{});
        return starter.take();
    }

    test::CRecordingStarter starter;
    CObject* link = nullptr;
};

TEST_F(URLOpenerTest, TheAddressIsXdgOpensOneArgumentAndNeverReachesAShell)
{
    // Blanks at the ends are dropped, while each inner blank becomes %20 and a newline %0A: "a  b"
    // gives "a%20%20b". The scheme matches in either case and keeps its spelling.
    const struct {
        const char* url;
        const char* want; // empty: nothing started
    } cases[] = {
        {"https://x/a;b $(x) c&d", "xdg-open|https://x/a;b%20$(x)%20c&d"},
        {"  http://example.org/a  b ", "xdg-open|http://example.org/a%20%20b"},
        {"HTTPS://x/`id`", "xdg-open|HTTPS://x/`id`"},
        {"mailto:someone@example.org", "xdg-open|mailto:someone@example.org"},
        {"https://x/\n-rf", "xdg-open|https://x/%0A-rf"},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"--help", ""},
        {"", ""},
        {"https", ""},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> got = open(c.url);
        if (*c.want == 0)
            EXPECT_TRUE(got.empty()) << c.url;
        else
            EXPECT_EQ(got, std::vector<std::string>{c.want}) << c.url;
    }
}

// The real starter runs a program found on PATH and refuses a missing one (its reaping and
// what the program inherits are the starter's own tests, under tests/Platform).
TEST_F(URLOpenerTest, TheRealStarterRunsWhatItFinds)
{
    // From here get() gives the starter that launches real programs, so the fixture's recorder
    // sees nothing of these two starts.
    CProgramStarter::set(nullptr);
    EXPECT_TRUE(CProgramStarter::get().start("true", {"--ignored"}));
    EXPECT_FALSE(CProgramStarter::get().start("no-such-program-here", {}));
}

} // namespace
} // namespace zel
