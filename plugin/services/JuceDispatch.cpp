#include "JuceDispatch.h"

namespace pelmora
{

namespace
{
constexpr int kUtilityThreads = 2;
constexpr int kShutdownWaitMs = 15000;
} // namespace

JuceDispatch::JuceDispatch()
    : alive(std::make_shared<std::atomic<bool>>(true)),
      pool(std::make_unique<juce::ThreadPool>(kUtilityThreads, 0, juce::Thread::Priority::low))
{
}

JuceDispatch::~JuceDispatch() { shutdown(); }

void JuceDispatch::toMain(std::function<void()> work)
{
    if (!alive->load())
        return;

    juce::MessageManager::callAsync([flag = alive, fn = std::move(work)]
    {
        if (flag->load() && fn)
            fn();
    });
}

void JuceDispatch::toUtility(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(poolLock);
    if (pool == nullptr || !alive->load())
        return;
    pool->addJob([fn = std::move(work)] { if (fn) fn(); });
}

void JuceDispatch::shutdown()
{
    std::unique_ptr<juce::ThreadPool> stopping;
    {
        std::lock_guard<std::mutex> lock(poolLock);
        alive->store(false);
        stopping = std::move(pool);
    }
    if (stopping != nullptr)
    {
        // Running jobs are bounded by their own time-outs and by the cancel
        // that precedes this call; waiting for them keeps their code alive.
        stopping->removeAllJobs(true, kShutdownWaitMs);
        stopping.reset();
    }
}

} // namespace pelmora
