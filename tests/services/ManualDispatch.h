/*
 * Implements Dispatch for tests by holding main and utility work in two queues under one mutex
 * instead of running it. The test runs each queue on its own thread when it chooses, and after
 * shutdown later work is dropped.
 */
#pragma once

#include "Dispatch.h"

#include <deque>
#include <functional>
#include <mutex>

namespace pelmora::test
{

/** Queues work until the test runs it, on the test's own thread. */
class ManualDispatch final : public Dispatch
{
public:
    void toMain(std::function<void()> work) override { push(mainQueue, std::move(work)); }
    void toUtility(std::function<void()> work) override { push(utilityQueue, std::move(work)); }

    // Clears both queues; push checks stopped, so nothing queued afterwards is kept.
    void shutdown() override
    {
        std::lock_guard<std::mutex> guard(lock);
        stopped = true;
        mainQueue.clear();
        utilityQueue.clear();
    }

    /** Runs queued utility work, including work queued while it runs. */
    int runUtility() { return drain(utilityQueue); }
    int runMain() { return drain(mainQueue); }

    std::size_t pendingMain()
    {
        std::lock_guard<std::mutex> guard(lock);
        return mainQueue.size();
    }
    std::size_t pendingUtility()
    {
        std::lock_guard<std::mutex> guard(lock);
        return utilityQueue.size();
    }

private:
    void push(std::deque<std::function<void()>>& queue, std::function<void()> work)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (! stopped)
            queue.push_back(std::move(work));
    }

    // Takes one item at a time under the lock and runs it unlocked. Work may therefore queue more
    // work, even into this queue, which the loop then runs, without deadlocking. Returns how many
    // items ran.
    int drain(std::deque<std::function<void()>>& queue)
    {
        int count = 0;
        for (;;)
        {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (queue.empty())
                    return count;
                work = std::move(queue.front());
                queue.pop_front();
            }
            work();
            ++count;
        }
    }

    std::mutex lock;
    bool stopped = false;
    std::deque<std::function<void()>> mainQueue, utilityQueue;
};

} // namespace pelmora::test
