/*
 * These tests drive CWorkerThreadPool with small probe jobs and check how it lends threads, waits
 * for jobs, hands out errors and takes threads back. A typical test adds jobs, starts them through
 * startAll, calls waitForAll and then lets the pool leave its scope, which destroys the jobs and
 * puts the threads on the static idle list. Job results travel through JobRecord objects that are
 * declared before the pool, so they outlive the jobs that write to them. The idle list is shared
 * by the whole process, so the fixture empties it around each test to keep thread counts
 * predictable.
 */
#include "Core/CWorkerThreadPool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/CError.h"
#include "Core/CPersistentThread.h"
#include "Core/CThread.h"
#include "Core/CWorkerThread.h"
#include "support/CRecordingConsole.h"
#include "support/CThreadCreateHook.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::CThreadCreateHook;

// What one job saw; written on the worker, read by the test after waitForAll.
struct JobRecord {
    // Atomic because some tests poll it while the job is still running. The job raises it after
    // filling in the plain fields below, so a reader that sees a nonzero value may also read those
    // fields.
    std::atomic<int> runs{0};
    std::atomic<bool> destroyed{false};
    pid_t tid = 0;
    uint64_t handle = 0;
    std::string systemName;
    std::string mappedName;
    const CPersistentThread* ranOn = nullptr;
};

// Keeps a reference to its record, and its destructor writes there as well, so the record must
// outlive the pool that owns the job. The failure text and the gate are kept as bare pointers and
// must stay valid until run returns.
class CProbeJob : public CWorkerThread {
public:
    explicit CProbeJob(JobRecord& record, const char* failure = nullptr,
                       const std::atomic<bool>* gate = nullptr)
        : record(record), failure(failure), gate(gate)
    {
    }
    ~CProbeJob() override { record.destroyed = true; }

    CError* run() override
    {
        record.tid = gettid();
        record.handle = CNativeThread::currentHandle();
        record.systemName = test::currentThreadSystemName();
        const CByteArray mapped = CThread::getThreadName(record.handle).toUtf8();
        record.mappedName = reinterpret_cast<const char*>(mapped.getData());
        record.ranOn = getThread();
        // A gated job stays here until the test opens the gate, so runs still being 0 means the
        // job has not passed this point.
        if (gate != nullptr)
            while (!gate->load())
                std::this_thread::yield();
        // Must come after the writes above, since it publishes them. It comes before the error is
        // created, so a nonzero count does not mean that run has returned.
        record.runs.fetch_add(1);
        // The failure strings start with a tag such as @zelstr_Test_job1. The tests expect only
        // the text after it, for example "Job 1 failed.", in the error lines.
        if (failure != nullptr)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString, failure);
        return nullptr;
    }

private:
    JobRecord& record;
    const char* failure;
    const std::atomic<bool>* gate;
};

// Linux lists each live thread of the process as a directory under /proc/self/task, so a
// successful stat means the kernel still has the thread.
bool taskExists(pid_t tid)
{
    struct stat info;
    return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &info) == 0;
}

// Waits until the thread sleeps (state S): a worker whose job has returned sleeps only in its
// wait for the next signal.
void awaitSleeping(pid_t tid)
{
    // There is no time limit, and a missing stat file counts as not sleeping yet, so the thread
    // must be alive when this is called.
    for (;;) {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The thread name stands in parentheses and may itself contain a closing one, so the
        // search runs from the end. In "123 (worker-thread) S 1" the state letter is two
        // characters after that parenthesis.
        const size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S')
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Adding a job only assigns it to a thread; nothing runs until startJob is called on that thread.
void startAll(CWorkerThreadPool& pool)
{
    for (int32_t i = 0; i < pool.getThreadCount(); ++i)
        pool.getThread(i)->startJob();
}

std::vector<CPersistentThread*> idleThreads()
{
    std::vector<CPersistentThread*> list;
    for (CPersistentThread* t = CWorkerThreadPool::getFirstIdle(); t != nullptr; t = t->getNextIdle())
        list.push_back(t);
    return list;
}

class WorkerPool : public ::testing::Test {
protected:
    // Threads left idle by an earlier test would be reused here without being created, which would
    // make the hook's count too low.
    void SetUp() override { CWorkerThreadPool::deleteIdleList(); }
    void TearDown() override { CWorkerThreadPool::deleteIdleList(); }

    CThreadCreateHook hook; // counts the threads created
};

TEST_F(WorkerPool, AnEmptyPoolWaitsForNothing)
{
    {
        CWorkerThreadPool pool;
        EXPECT_EQ(pool.waitForAll(true), nullptr);
        EXPECT_EQ(pool.getThreadCount(), 0);
    }
    EXPECT_EQ(hook.createdCount(), 0);
    EXPECT_EQ(CWorkerThreadPool::getIdleCount(), 0);
}

TEST_F(WorkerPool, WaitingBeforeAnyStartReturnsAtOnce)
{
    // Declared outside the pool's scope because the destroyed flags are read after the pool has
    // gone.
    JobRecord records[2];
    {
        CWorkerThreadPool pool;
        for (JobRecord& r : records)
            ASSERT_EQ(pool.addJob(new CProbeJob(r)), nullptr);
        EXPECT_EQ(pool.waitForAll(true), nullptr);
    }
    for (JobRecord& r : records) {
        EXPECT_EQ(r.runs.load(), 0);
        EXPECT_TRUE(r.destroyed.load()); // the pool owned the job
    }
    // Threads are taken when a job is added, so both exist and become idle even though neither job
    // ran.
    EXPECT_EQ(CWorkerThreadPool::getIdleCount(), 2);
}

TEST_F(WorkerPool, JobsRunOnTheirOwnNamedWorkerThreads)
{
    constexpr int kJobs = 4;
    JobRecord records[kJobs];
    std::vector<CPersistentThread*> lent;
    {
        CWorkerThreadPool pool;
        for (JobRecord& r : records) {
            CProbeJob* job = new CProbeJob(r);
            ASSERT_EQ(pool.addJob(job), nullptr);
            // A new job's thread is appended at the end of the pool's array, and job and thread
            // point at each other.
            EXPECT_EQ(job->getThread(), pool.getThread(pool.getThreadCount() - 1));
            EXPECT_EQ(job->getThread()->getJob(), job);
        }
        startAll(pool);
        ASSERT_EQ(pool.waitForAll(true), nullptr);
        for (int i = 0; i < kJobs; ++i) {
            // Remember the threads while the pool still holds them; the order is compared with the
            // idle list later.
            lent.push_back(pool.getThread(i));
            EXPECT_EQ(records[i].ranOn, pool.getThread(i));
            // Finishing a job does not delete it; it lives until the pool lets go of it.
            EXPECT_FALSE(records[i].destroyed.load());
        }
        EXPECT_EQ(CWorkerThreadPool::getIdleCount(), 0); // lent threads are not idle
    }
    EXPECT_EQ(hook.createdCount(), kJobs);
    for (int i = 0; i < kJobs; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].runs.load(), 1);
        EXPECT_TRUE(records[i].destroyed.load());
        EXPECT_NE(records[i].tid, gettid());
        for (int j = 0; j < i; ++j)
            EXPECT_NE(records[i].tid, records[j].tid);
        // Linux keeps at most 15 characters of a thread name. The 13 of "worker-thread" fit, so
        // the name can be compared in full.
        EXPECT_EQ(records[i].systemName, "worker-thread");
        EXPECT_EQ(records[i].mappedName, "worker-thread");
        EXPECT_TRUE(taskExists(records[i].tid)); // idle, still alive
    }
    // Released in array order, so the last one heads the idle list.
    const std::vector<CPersistentThread*> idle = idleThreads();
    ASSERT_EQ(idle.size(), size_t(kJobs));
    for (int i = 0; i < kJobs; ++i) {
        // With four jobs, threads 0, 1, 2 and 3 are pushed onto the head in turn, so idle[0] is
        // lent[3] and idle[3] is lent[0].
        EXPECT_EQ(idle[i], lent[kJobs - 1 - i]);
        EXPECT_EQ(idle[i]->getJob(), nullptr);
    }
}

TEST_F(WorkerPool, ThreadsAreReusedLastReleasedFirst)
{
    constexpr int kJobs = 3;
    std::vector<CPersistentThread*> batches[3];
    std::vector<pid_t> tids[3];
    for (int batch = 0; batch < 3; ++batch) {
        JobRecord records[kJobs];
        {
            CWorkerThreadPool pool;
            for (JobRecord& r : records)
                ASSERT_EQ(pool.addJob(new CProbeJob(r)), nullptr);
            startAll(pool);
            ASSERT_EQ(pool.waitForAll(true), nullptr);
            for (int i = 0; i < kJobs; ++i)
                batches[batch].push_back(pool.getThread(i));
        }
        for (JobRecord& r : records)
            tids[batch].push_back(r.tid);
        EXPECT_EQ(CWorkerThreadPool::getIdleCount(), kJobs);
    }
    // Three batches of three jobs need only the three threads made for the first batch.
    EXPECT_EQ(hook.createdCount(), kJobs);
    for (int batch = 1; batch < 3; ++batch) {
        for (int i = 0; i < kJobs; ++i) {
            // Each round reverses the order: if batch 0 used A, B, C, the idle list becomes C, B,
            // A, batch 1 takes them in that order, and batch 2 gets A, B, C again.
            EXPECT_EQ(batches[batch][i], batches[batch - 1][kJobs - 1 - i]);
            // Equal thread ids show that the same system thread ran the job, not just that the
            // same object was reused.
            EXPECT_EQ(tids[batch][i], tids[batch - 1][kJobs - 1 - i]);
        }
    }
}

TEST_F(WorkerPool, APoolTakesOnlyTheThreadsItNeeds)
{
    {
        // This first pool starts nothing; it only leaves three idle threads behind.
        JobRecord records[3];
        CWorkerThreadPool pool;
        for (JobRecord& r : records)
            ASSERT_EQ(pool.addJob(new CProbeJob(r)), nullptr);
    }
    JobRecord more[2];
    CWorkerThreadPool pool;
    for (JobRecord& r : more)
        ASSERT_EQ(pool.addJob(new CProbeJob(r)), nullptr);
    // Two of the three idle threads are lent to the new pool, which leaves one.
    EXPECT_EQ(CWorkerThreadPool::getIdleCount(), 1);
    startAll(pool);
    ASSERT_EQ(pool.waitForAll(true), nullptr);
    // Gives the threads back while the pool object is still alive, so its own count drops to 0 and
    // the idle count returns to 3.
    pool.releaseThreads();
    EXPECT_EQ(pool.getThreadCount(), 0);
    EXPECT_EQ(CWorkerThreadPool::getIdleCount(), 3);
    EXPECT_EQ(hook.createdCount(), 3);
}

TEST_F(WorkerPool, WaitForAllWaitsForEveryJob)
{
    constexpr int kJobs = 3;
    std::atomic<bool> gate{false};
    JobRecord records[kJobs];
    CWorkerThreadPool pool;
    for (JobRecord& r : records)
        ASSERT_EQ(pool.addJob(new CProbeJob(r, nullptr, &gate)), nullptr);
    startAll(pool);
    // The delay makes it likely that waitForAll is already blocked when the gate opens. The checks
    // hold whichever comes first.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate = true;
    });
    // Not an ASSERT, because returning before the join would destroy a joinable std::thread and
    // terminate the process.
    EXPECT_EQ(pool.waitForAll(true), nullptr);
    for (JobRecord& r : records)
        EXPECT_EQ(r.runs.load(), 1);
    opener.join();
}

TEST_F(WorkerPool, TheFirstErrorInArrayOrderIsReturnedAndTheOtherPrintedOnce)
{
    test::CRecordingConsole console;
    JobRecord records[4];
    {
        CWorkerThreadPool pool;
        ASSERT_EQ(pool.addJob(new CProbeJob(records[0])), nullptr);
        ASSERT_EQ(pool.addJob(new CProbeJob(records[1], "@zelstr_Test_job1 Job 1 failed.")), nullptr);
        ASSERT_EQ(pool.addJob(new CProbeJob(records[2], "@zelstr_Test_job2 Job 2 failed.")), nullptr);
        ASSERT_EQ(pool.addJob(new CProbeJob(records[3])), nullptr);
        startAll(pool);
        // Let every job finish first, so that the walk sees both errors.
        for (JobRecord& r : records) {
            // The count rises before run creates its error, so this wait only makes the tid
            // readable; awaitSleeping then covers the rest of the job.
            while (r.runs.load() == 0)
                std::this_thread::yield();
            awaitSleeping(r.tid);
        }
        // The first line is the message, followed by the place in this test that raised it and the
        // place in the pool that passed it on.
        const auto lines = test::takeErrorLines(pool.waitForAll(true));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Job 1 failed.");
        EXPECT_NE(lines[1].find("WorkerPoolTest("), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find("Sources/Core/CWorkerThreadPool("), std::string::npos) << lines[2];
        // The second error is still held by its thread at this point; it is printed only when the
        // pool goes away.
        EXPECT_TRUE(console.lines().empty());
    }
    const auto printed = console.lines();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0], "Job 2 failed.");
}

TEST_F(WorkerPool, AnErrorIsReturnedWhileOtherJobsStillRun)
{
    test::CRecordingConsole console;
    std::atomic<bool> gate{false};
    JobRecord records[2];
    {
        CWorkerThreadPool pool;
        ASSERT_EQ(pool.addJob(new CProbeJob(records[0], nullptr, &gate)), nullptr);
        ASSERT_EQ(pool.addJob(new CProbeJob(records[1], "@zelstr_Test_job Quick failure.")), nullptr);
        startAll(pool);
        // Job 0 is held at the gate, so this returns only if the wait can pick up job 1's error
        // without first waiting for job 0.
        EXPECT_EQ(test::takeErrorMessage(pool.waitForAll(true)), "Quick failure.");
        EXPECT_EQ(records[0].runs.load(), 0);
        // Must happen before the scope ends, because the pool's destruction waits for the running
        // job and would otherwise never finish.
        gate = true;
    }
    EXPECT_EQ(records[0].runs.load(), 1);
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(WorkerPool, WithoutReturnFirstErrorEveryErrorIsPrintedOnce)
{
    test::CRecordingConsole console;
    JobRecord records[3];
    {
        CWorkerThreadPool pool;
        ASSERT_EQ(pool.addJob(new CProbeJob(records[0], "@zelstr_Test_a Failure A.")), nullptr);
        ASSERT_EQ(pool.addJob(new CProbeJob(records[1])), nullptr);
        ASSERT_EQ(pool.addJob(new CProbeJob(records[2], "@zelstr_Test_c Failure C.")), nullptr);
        startAll(pool);
        // With false, failures do not reach the caller: the result is null although two jobs fail,
        // and their errors go to the console.
        EXPECT_EQ(pool.waitForAll(false), nullptr);
    }
    std::vector<std::string> messages;
    // Keeps the message lines and drops the location lines printed with them.
    for (const std::string& line : console.lines())
        if (line.find("Failure") != std::string::npos)
            messages.push_back(line);
    // Sorted so that the check does not depend on which job's error was printed first.
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"Failure A.", "Failure C."}));
}

TEST_F(WorkerPool, AThreadThatCannotStartLeavesThePoolAndTheJobAlone)
{
    hook.setMode(CThreadCreateHook::Mode::refuseAll);
    JobRecord record;
    CProbeJob* job = new CProbeJob(record);
    CWorkerThreadPool pool;
    const auto lines = test::takeErrorLines(pool.addJob(job));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Error creating thread.");
    EXPECT_NE(lines[1].find("Sources/Core/CThread("), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("Sources/Core/CWorkerThreadPool("), std::string::npos) << lines[2];
    EXPECT_EQ(pool.getThreadCount(), 0);
    EXPECT_EQ(CWorkerThreadPool::getIdleCount(), 0);
    // A failed addJob does not take ownership, so the job has not been deleted.
    EXPECT_FALSE(record.destroyed.load());

    // The caller still owns the job and may try again.
    hook.setMode(CThreadCreateHook::Mode::pass);
    // The same job object is passed again; from here on the pool owns it.
    ASSERT_EQ(pool.addJob(job), nullptr);
    startAll(pool);
    EXPECT_EQ(pool.waitForAll(true), nullptr);
    EXPECT_EQ(record.runs.load(), 1);
}

TEST_F(WorkerPool, DeletingTheIdleListStopsAndJoinsEveryIdleThread)
{
    constexpr int kJobs = 5;
    JobRecord records[kJobs];
    {
        CWorkerThreadPool pool;
        for (JobRecord& r : records)
            ASSERT_EQ(pool.addJob(new CProbeJob(r)), nullptr);
        startAll(pool);
        ASSERT_EQ(pool.waitForAll(true), nullptr);
    }
    ASSERT_EQ(CWorkerThreadPool::getIdleCount(), kJobs);
    for (JobRecord& r : records)
        EXPECT_TRUE(taskExists(r.tid));

    CWorkerThreadPool::deleteIdleList();
    EXPECT_EQ(CWorkerThreadPool::getIdleCount(), 0);
    for (JobRecord& r : records) {
        // The handle serves only as a lookup key here; the name entry is gone once the thread has
        // ended.
        EXPECT_TRUE(CThread::getThreadName(r.handle).isEmpty());
        // Joined: the system reaps the task right after the join lets go of it.
        for (int tries = 0; taskExists(r.tid) && tries < 5000; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The loop above gives up after 5000 sleeps of a millisecond, at least five seconds, so a
        // thread that stays fails the test instead of hanging it.
        EXPECT_FALSE(taskExists(r.tid));
    }

    // The next job needs a new thread.
    JobRecord next;
    {
        CWorkerThreadPool pool;
        ASSERT_EQ(pool.addJob(new CProbeJob(next)), nullptr);
        startAll(pool);
        ASSERT_EQ(pool.waitForAll(true), nullptr);
    }
    // Five threads for the first pool and one more, since the emptied idle list had none to lend.
    EXPECT_EQ(hook.createdCount(), kJobs + 1);
    EXPECT_EQ(next.systemName, "worker-thread");
    for (JobRecord& r : records)
        EXPECT_NE(next.tid, r.tid);
}

TEST_F(WorkerPool, PoolsOnSeveralThreadsShareTheIdleList)
{
    constexpr int kCallers = 4;
    constexpr int kRounds = 25;
    constexpr int kJobs = 3;

    // A class local to a function cannot use that function's automatic variables, so the shared
    // counter is passed in by reference.
    class CCountJob : public CWorkerThread {
    public:
        explicit CCountJob(std::atomic<int>& total) : total(total) {}
        CError* run() override
        {
            total.fetch_add(1);
            return nullptr;
        }
        std::atomic<int>& total;
    };

    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        // An ASSERT that fails in here leaves only this lambda, so the other callers go on and the
        // joins below still happen.
        callers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                CWorkerThreadPool pool;
                for (int j = 0; j < kJobs; ++j)
                    ASSERT_EQ(pool.addJob(new CCountJob(total)), nullptr);
                startAll(pool);
                ASSERT_EQ(pool.waitForAll(true), nullptr);
            }
        });
    }
    for (std::thread& t : callers)
        t.join();
    // 4 callers times 25 rounds times 3 jobs makes 300 runs.
    EXPECT_EQ(total.load(), kCallers * kRounds * kJobs);
    // At most four pools exist at once with three threads each, so 12 is the upper limit. Fewer
    // are created when the callers overlap less.
    EXPECT_LE(hook.createdCount(), kCallers * kJobs);
    // Every thread created is back on the list exactly once, so concurrent use has neither lost
    // nor duplicated an entry.
    EXPECT_EQ(CWorkerThreadPool::getIdleCount(), hook.createdCount());
}

} // namespace
} // namespace zel
