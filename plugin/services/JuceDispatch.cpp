/*
 * Implements Dispatch with JUCE's message queue for main-thread work and two worker threads fed
 * from a deque guarded by a mutex. A shared alive flag lets messages already posted see a
 * shutdown. Shutdown, which the destructor also runs, stops the pool, discards queued jobs and
 * joins the workers.
 */
#include "JuceDispatch.h"

namespace pelmora
{

namespace
{
constexpr int kUtilityThreads = 2;
} // namespace

JuceDispatch::JuceDispatch() : alive(std::make_shared<std::atomic<bool>>(true))
{
    for (int i = 0; i < kUtilityThreads; ++i)
        workers.emplace_back([this] { workerLoop(); });
}

JuceDispatch::~JuceDispatch() { shutdown(); }

void JuceDispatch::toMain(std::function<void()> work)
{
    if (! alive->load())
        return;

    // The message captures the shared flag rather than this, so a message delivered after
    // destruction reads only the flag.
    juce::MessageManager::callAsync(
        [flag = alive, fn = std::move(work)]
        {
            if (flag->load() && fn)
                fn();
        });
}

void JuceDispatch::toUtility(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(poolLock);
        // Empty functions are rejected here, so a worker never calls an empty std::function.
        if (stopping || ! alive->load() || ! work)
            return;
        queue.push_back(std::move(work));
    }
    workAvailable.notify_one();
}

void JuceDispatch::workerLoop()
{
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(poolLock);
            workAvailable.wait(lock, [this] { return stopping || ! queue.empty(); });
            // Stopping is tested before the queue, so a worker exits even while jobs remain;
            // shutdown discards those jobs.
            if (stopping)
                return;
            job = std::move(queue.front());
            queue.pop_front();
        }
        job();
    }
}

void JuceDispatch::shutdown()
{
    std::vector<std::thread> joining;
    std::deque<std::function<void()>> dropped; // destroyed outside the lock
    {
        std::lock_guard<std::mutex> lock(poolLock);
        alive->store(false);
        stopping = true;
        dropped.swap(queue);
        joining = std::move(workers);
    }
    workAvailable.notify_all();
    // The dropped jobs are destroyed after poolLock is released, so a captured destructor that
    // posts work can take the lock without deadlocking.
    dropped.clear();
    // Running jobs are bounded by their own time-outs and by the cancel that
    // precedes this call; waiting for them keeps their code alive.
    for (auto& t : joining)
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
        else if (t.joinable())
            t.detach();
}

} // namespace pelmora
