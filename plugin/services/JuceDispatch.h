#pragma once

#include "Dispatch.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace pelmora
{

/** Main work goes through MessageManager::callAsync, utility work to one
    low-priority thread pool. */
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
    std::unique_ptr<juce::ThreadPool> pool;
    std::mutex poolLock;
};

} // namespace pelmora
