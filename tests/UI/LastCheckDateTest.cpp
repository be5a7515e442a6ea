/*
 * Checks a control that shows the date of the last version check and, on its "check" event, opens
 * the maker's page and records the day. The fixture pins the clock and the time zone, so the
 * expected dates do not depend on the machine, and a recording starter catches the command that
 * would open the page. The event stores the date at once, but the page is opened by a posted task
 * that runs in settle().
 */
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/AppDataString.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/PresetControlsTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/CRecordingStarter.h"

namespace zel {
namespace {

using test::CRegistryInstance;
using test::utf8;

// Tuesday 5 March 2024, 09:30 UTC.
std::time_t fixedClock()
{
    return 1709631000;
}

class LastCheckDate : public test::PresetControlsTest {
protected:
    void SetUp() override
    {
        PresetControlsTest::SetUp();
        const char* tz = std::getenv("TZ");
        // An unset TZ and an empty one are different states; the optional keeps them apart so that
        // TearDown can restore either.
        savedTz = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ; TearDown repeats the call after restoring
        // it.
        tzset();
        CLastCheckDate::setClock(&fixedClock);
    }
    void TearDown() override
    {
        CLastCheckDate::setClock(nullptr);
        if (savedTz)
            setenv("TZ", savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        PresetControlsTest::TearDown();
    }

    CRegistryInstance& openViews(const char* vendorUrl)
    {
        CRegistryInstance& r = open();
        // nullptr leaves the project object out altogether, while "" makes one whose vendor
        // address is empty.
        if (vendorUrl != nullptr)
            test::makeObject(r.instance->shared, "core:object", "project",
                             {{"app-vendor-url", vendorUrl}, {"app-version", "1.0.0"}, {"app-name", "Dravenholt Test"}});
        load(r, "LastCheckDate.xml");
        return r;
    }
    std::string text(const char* view) { return utf8(first->instance->find(view)->getAttrString("title")); }
    static std::string stored()
    {
        // "(none)" is the fallback for a missing entry, so a test can tell a date never recorded
        // from an empty one.
        return utf8(loadAppDataString(CAppGlobals::getAppDataLocal(), CString("last-check-date"), CString("(none)")));
    }

    std::optional<std::string> savedTz;
    test::CRecordingStarter starter;
};

TEST_F(LastCheckDate, TheTextShowsTheStoredDateInEachMarker)
{
    openViews(nullptr);
    EXPECT_EQ(text("ui.main.checked"), "") << "no stored date";
    EXPECT_EQ(text("ui.main.none"), "");
    // Closes the instance, so that the next openViews loads fresh views after the date has been
    // saved.
    first.reset();

    saveAppDataString(CAppGlobals::getAppDataLocal(), CString("last-check-date"), CString("Mar 5, 2024"), 0);
    openViews(nullptr);
    EXPECT_EQ(text("ui.main.checked"), "(last checked on Mar 5, 2024)");
    EXPECT_EQ(text("ui.main.twice"), "Mar 5, 2024 and Mar 5, 2024");
    EXPECT_EQ(text("ui.main.none"), "never");
    first.reset();

    // The stored date is itself the marker here. The inserted text must not be searched again, or
    // the replacement would never end.
    saveAppDataString(CAppGlobals::getAppDataLocal(), CString("last-check-date"), CString("<%date%>"), 0);
    openViews(nullptr);
    EXPECT_EQ(text("ui.main.twice"), "<%date%> and <%date%>");
}

TEST_F(LastCheckDate, ACheckOpensThePageOnceAndRecordsTheDay)
{
    CRegistryInstance& r = openViews("https://example.test/");
    ASSERT_EQ(r.instance->find("ui.main.checked")->runEvent(CString("check")), nullptr);
    EXPECT_TRUE(starter.started.empty()) << "posted, runs later";
    EXPECT_EQ(stored(), "Mar 5, 2024") << "the day without a blank or a leading zero";
    EXPECT_EQ(text("ui.main.checked"), "(last checked on Mar 5, 2024)");
    settle();
    // One argument, the page's address with its query, the blank encoded; no shell in between.
    EXPECT_EQ(starter.take(), std::vector<std::string>{"xdg-open|https://example.test/productversioncheck/dravenholt/"
                                                       "?version=1.0.0&eref=Dravenholt%20Test"});
    // Twenty days of 86400 seconds later, which covers a day with two digits.
    EXPECT_EQ(utf8(CLastCheckDate::formatCheckDate(fixedClock() + 20 * 86400)), "Mar 25, 2024");
}

// Agreed change: without the maker's address there is no page, so nothing opens and no check is
// recorded; likewise without an opener.
TEST_F(LastCheckDate, WithoutAVendorAddressOrOpenerNothingIsOpenedOrRecorded)
{
    CRegistryInstance& r = openViews("");
    ASSERT_EQ(r.instance->find("ui.main.checked")->runEvent(CString("check")), nullptr);
    settle();
    EXPECT_TRUE(starter.started.empty());
    EXPECT_EQ(stored(), "(none)");
    EXPECT_EQ(text("ui.main.checked"), "");
    first.reset();

    // This time the address is given, so what holds the check back is the lacking opener.
    CRegistryInstance& withSite = openViews("https://example.test/");
    test::CRecordingConsole console;
    ASSERT_EQ(withSite.instance->find("ui.main.twice")->runEvent(CString("check")), nullptr);
    settle();
    EXPECT_EQ(stored(), "(none)");
    EXPECT_TRUE(starter.started.empty());
}

} // namespace
} // namespace zel
