#pragma once

#include "Dispatch.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmora
{

/** Main work goes through MessageManager::callAsync, utility work to two
    worker threads of our own. Shutdown drops queued work and joins the
    workers without a time limit: running jobs are bounded by their own
    time-outs, and a worker killed by force (as the framework's pool does to a
    thread that is slow to wake) would leave its locks in silly states. */
class JuceDispatch final : public Dispatch
{
public:
    JuceDispatch();
    ~JuceDispatch() override;

    void toMain(std::function<void()> work) override;
    void toUtility(std::function<void()> work) override;
    void shutdown() override;

private:
    // Shared with every posted message: a message still queued when we shut
    // down finds it false and runs nothing.
    std::shared_ptr<std::atomic<bool>> alive;
    void workerLoop();

    std::mutex poolLock;
    std::condition_variable workAvailable;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> workers;
    bool stopping = false;
};

} // namespace pelmora
