// The host's VST3 run loop serving a main loop through its adapter (CVST3RunLoop): one adapter
// for all attachments of a host loop, the main loop's timers and watches registered with the
// host and called by it, the host's refusals passed on, and every reference given back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "Audio/VST/CVST3RunLoop.h"
#include "Platform/CMainLoop.h"
#include "support/CFakeRunLoop.h"

namespace zel {
namespace {

using test::CFakeRunLoop;

// Nanoseconds in a millisecond: the main loop takes its periods in nanoseconds, while the fake
// host records them in milliseconds.
constexpr uint64_t kMs = 1000000;

// Pairs a fake host loop with a main loop. A test must detach as often as it attached, or the
// reference check at the end fails.
class VST3RunLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The main loop reads the host's time, so `advance` moves both together and ticks can be
        // counted exactly, without sleeping.
        loop.setClock([this] { return host.getNowNs(); });
    }

    void TearDown() override
    {
        EXPECT_EQ(host.refs, 0u) << "every reference to the host loop is given back";
    }

    static void countTick(CMainLoop::TimerId, void* user) { ++*static_cast<int*>(user); }

    // Declared before the loop and so destroyed after it, which keeps the host alive for the
    // loop's clock, as that reads it.
    CFakeRunLoop host;
    CMainLoop loop;
};

TEST_F(VST3RunLoop, AttachmentsOfOneHostLoopShareOneAdapter)
{
    ASSERT_TRUE(CVST3RunLoop::attach(loop, &host)); // the instance
    CRunLoop* serving = loop.getRunLoop();
    ASSERT_NE(serving, nullptr);
    EXPECT_EQ(static_cast<CVST3RunLoop*>(serving)->getHostLoop(), &host);
    EXPECT_EQ(host.refs, 1u) << "the adapter holds the host's loop";

    // A second attach for the same host loop is only counted: the adapter stays the same object
    // and the host's reference count stays at 1.
    ASSERT_TRUE(CVST3RunLoop::attach(loop, &host)); // its editor
    EXPECT_EQ(loop.getRunLoop(), serving);
    EXPECT_EQ(host.refs, 1u);
    int ticks = 0;
    CMainLoop::TimerId timer = 0;
    ASSERT_EQ(loop.addTimer(10 * kMs, &countTick, &ticks, timer), 0);
    EXPECT_EQ(host.getTimerCount(), 1);

    CVST3RunLoop::detach(loop, &host);
    EXPECT_EQ(loop.getRunLoop(), serving) << "still attached once";
    EXPECT_EQ(host.getTimerCount(), 1) << "the timer stays registered";
    host.advance(10);
    EXPECT_EQ(ticks, 1);

    // The last detach takes the timer off the host although the main loop has not removed it yet;
    // `removeTimer` must still work afterwards, with no adapter in place.
    CVST3RunLoop::detach(loop, &host);
    EXPECT_EQ(loop.getRunLoop(), nullptr);
    EXPECT_EQ(host.getTimerCount(), 0);
    EXPECT_EQ(host.getWatchCount(), 0);
    CVST3RunLoop::detach(loop, &host); // no longer attached: ignored
    loop.removeTimer(timer);
    EXPECT_FALSE(CVST3RunLoop::attach(loop, nullptr));
}

TEST_F(VST3RunLoop, TheHostCallsTheMainLoopsTimersAndWatches)
{
    ASSERT_TRUE(CVST3RunLoop::attach(loop, &host));
    int ticks = 0;
    CMainLoop::TimerId timer = 0;
    ASSERT_EQ(loop.addTimer(10 * kMs, &countTick, &ticks, timer), 0);
    EXPECT_EQ(host.registeredPeriods, (std::vector<uint64_t>{10}));

    int fds[2] = {-1, -1};
    ASSERT_EQ(::pipe(fds), 0);
    struct Reader {
        int calls = 0;
        static void proc(CMainLoop::WatchId, int fd, void* user)
        {
            char c = 0;
            // Taking the byte out matters: a descriptor left readable could be reported again and
            // spoil the count of calls.
            ASSERT_EQ(::read(fd, &c, 1), 1);
            ++static_cast<Reader*>(user)->calls;
        }
    } reader;
    CMainLoop::WatchId watch = 0;
    ASSERT_EQ(loop.addWatch(fds[0], &Reader::proc, &reader, watch), 0);
    // Taken as a baseline because the loop's own wake descriptor may be counted along with the
    // pipe. Removing the pipe's watch must lower it by exactly one, and the detach must bring it
    // to 0.
    const int watchesWithTheWake = host.getWatchCount();
    EXPECT_GE(watchesWithTheWake, 1);

    // 30 ms at a 10 ms period make 3 ticks, while the empty pipe gives the reader nothing.
    host.advance(30);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(reader.calls, 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    host.runEvents();
    EXPECT_EQ(reader.calls, 1);

    // A post made off the host's calls wakes it through the watched descriptor.
    bool ran = false;
    loop.post([&ran] { ran = true; });
    host.runEvents();
    EXPECT_TRUE(ran);

    loop.removeWatch(watch);
    EXPECT_EQ(host.getWatchCount(), watchesWithTheWake - 1);
    loop.removeTimer(timer);
    EXPECT_EQ(host.getTimerCount(), 0);
    // Another 30 ms after the removal must leave the count at 3.
    host.advance(30);
    EXPECT_EQ(ticks, 3);
    CVST3RunLoop::detach(loop, &host);
    EXPECT_EQ(host.getWatchCount(), 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(VST3RunLoop, AHostsRefusalReachesTheCallerAndLeavesNothingRegistered)
{
    const Steinberg::tresult refusals[] = {Steinberg::kResultFalse, Steinberg::kNotImplemented, Steinberg::kOutOfMemory};
    ASSERT_TRUE(CVST3RunLoop::attach(loop, &host));
    // All refusals go through one attachment, so a refused timer must leave the adapter usable for
    // the next attempt.
    for (Steinberg::tresult refusal : refusals) {
        host.refuseTimers = true;
        host.refusal = refusal;
        int ticks = 0;
        CMainLoop::TimerId timer = 0;
        // The host's own result code comes back unchanged, not folded into a general error. The id
        // stays 0, and neither the host nor the main loop keeps an entry for the timer.
        EXPECT_EQ(loop.addTimer(10 * kMs, &countTick, &ticks, timer), int32_t(refusal));
        EXPECT_EQ(timer, 0u);
        EXPECT_EQ(host.getTimerCount(), 0);
        EXPECT_EQ(loop.getTimerCount(), 0);
    }
    host.refuseTimers = false;
    CVST3RunLoop::detach(loop, &host);
}

} // namespace
} // namespace zel
