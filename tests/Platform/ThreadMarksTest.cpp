// covers: CThreadMarks, CThreadMarkScopes
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/CThreadMarkScopes.h"
#include "Platform/CThreadMarks.h"

namespace zel {
namespace {

// Each thread sees only its own value; scopes nest and restore; a thread whose value returns to
// 0 frees its slot for another.
TEST(ThreadMarks, EachThreadKeepsItsOwnValueAndScopesRestoreIt)
{
    CThreadMarks<2> marks;
    EXPECT_EQ(marks.get(), 0u);
    {
        CThreadMarks<2>::CScope outer(marks, 7);
        EXPECT_EQ(marks.get(), 7u);
        {
            CThreadMarks<2>::CScope inner(marks, 9);
            EXPECT_EQ(marks.get(), 9u);
        }
        EXPECT_EQ(marks.get(), 7u);
        uintptr_t seen = 1;
        std::thread([&] { seen = marks.get(); }).join();
        EXPECT_EQ(seen, 0u) << "another thread's value";
    }
    EXPECT_EQ(marks.get(), 0u);

    // Both slots taken by two threads at once: a third gets none and keeps 0; once one of them
    // lets go, the third gets its slot.
    std::atomic<int> phase{0};
    std::thread holder([&] {
        ASSERT_TRUE(marks.set(1));
        phase = 1;
        while (phase.load() != 2)
            std::this_thread::yield();
        marks.set(0);
        phase = 3;
    });
    while (phase.load() != 1)
        std::this_thread::yield();
    ASSERT_TRUE(marks.set(2));
    std::thread([&] {
        EXPECT_FALSE(marks.set(3));
        EXPECT_EQ(marks.get(), 0u);
    }).join();
    phase = 2;
    while (phase.load() != 3)
        std::this_thread::yield();
    std::thread([&] {
        EXPECT_TRUE(marks.set(3));
        EXPECT_EQ(marks.get(), 3u);
        marks.set(0);
    }).join();
    holder.join();
    EXPECT_EQ(marks.get(), 2u);
    marks.set(0);
}

// Threads that claim and free slots at once never see each other's values (under the
// ThreadSanitizer pass, never touch them unordered either).
TEST(ThreadMarks, ThreadsThatComeAndGoAtOnceKeepTheirOwnValues)
{
    CThreadMarks<8> marks;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const uintptr_t mine = uintptr_t(t * 10000 + i + 1);
                CThreadMarks<8>::CScope scope(marks, mine);
                if (marks.get() != mine)
                    ++wrong;
            }
            if (marks.get() != 0)
                ++wrong;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Scopes nest and restore, and each thread sees only its own: also more threads at once, each
// inside its scope while all the others are, than any table of threads would hold.
TEST(ThreadMarkScopes, AnyNumberOfThreadsKeepTheirOwnValues)
{
    CThreadMarkScopes marks;
    EXPECT_EQ(marks.get(), 0u);
    {
        CThreadMarkScopes::CScope outer(marks, 7);
        {
            CThreadMarkScopes::CScope inner(marks, 9);
            EXPECT_EQ(marks.get(), 9u);
        }
        EXPECT_EQ(marks.get(), 7u);
    }
    EXPECT_EQ(marks.get(), 0u);

    constexpr int kThreads = 100;
    std::mutex meeting;
    std::condition_variable met;
    int inside = 0;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const uintptr_t mine = uintptr_t(t + 1);
            {
                CThreadMarkScopes::CScope scope(marks, mine);
                std::unique_lock<std::mutex> lock(meeting);
                if (++inside == kThreads)
                    met.notify_all();
                met.wait_for(lock, std::chrono::seconds(120), [&] { return inside == kThreads; });
                lock.unlock();
                if (marks.get() != mine)
                    ++wrong;
            }
            if (marks.get() != 0)
                ++wrong;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace zel
