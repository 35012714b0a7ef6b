// Tasks handed to the bridge's main loop from other threads.
#include "PosixRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace pelmora;

// Four threads, released together by go, each post 500 numbered tasks. The loop must run every
// task on its own thread, keep each thread's numbers in order, and stop on the last one.
TEST(PosixRunLoopConcurrency, TasksPostedFromOtherThreadsRunOnTheLoopInOrder)
{
    PosixRunLoop loop;
    constexpr int kThreads = 4;
    constexpr int kTasks = 500;
    const auto loopThread = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(kThreads); // touched only on the loop's thread
    int offThread = 0;
    int done = 0;
    bool early = false;
    bool late = false;

    // A task queued before run() starts must still run once the loop begins.
    loop.post([&] { early = true; }); // before the loop runs
    std::atomic<bool> go { false };
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back(
            [&, t]
            {
                while (! go)
                    std::this_thread::yield();
                for (int i = 0; i < kTasks; ++i)
                    loop.post(
                        [&, t, i]
                        {
                            // Counts tasks that ran anywhere but the loop's thread. offThread and
                            // done are plain ints, because only tasks touch them.
                            offThread += std::this_thread::get_id() != loopThread;
                            seen[t].push_back(i);
                            // The 2000th task (4 threads × 500) asks the loop to quit, then posts
                            // one more task that must never run.
                            if (++done == kThreads * kTasks)
                            {
                                loop.requestQuit();
                                loop.post([&] { late = true; });
                            }
                        });
            });
    // A slow timer beside them: posted tasks do not wait for its ticks.
    loop.scheduleRepeating(10.0, [] {});
    go = true;
    const auto start = std::chrono::steady_clock::now();
    loop.run();
    const auto took = std::chrono::steady_clock::now() - start;
    for (auto& p : posters)
        p.join();

    EXPECT_TRUE(early);
    EXPECT_FALSE(late) << "a task posted after quit never runs";
    EXPECT_EQ(offThread, 0);
    // The only other event source is a 10-second timer, so finishing within 5 seconds shows that
    // posted tasks wake the loop themselves.
    EXPECT_LT(took, std::chrono::seconds(5));
    for (int t = 0; t < kThreads; ++t)
    {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kTasks)) << t;
        for (int i = 0; i < kTasks; ++i)
            ASSERT_EQ(seen[t][i], i) << t;
    }
}
