#pragma once

#include <juce_events/juce_events.h>

#include <chrono>

namespace pelmora::test
{

/** Runs the message loop until done() holds or timeoutMs pass; returns done(). */
template <typename Done>
bool runMessageLoopUntil(Done done, int timeoutMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (! done() && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    return done();
}

} // namespace pelmora::test
