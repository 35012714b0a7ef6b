#pragma once

#include <functional>

namespace pelmora
{

/** Where asynchronous work and its results run: "main" is the plug-in's message
    thread, "utility" a shared low-priority background pool. */
class Dispatch
{
public:
    virtual ~Dispatch() = default;

    virtual void toMain(std::function<void()> work) = 0;
    virtual void toUtility(std::function<void()> work) = 0;

    /** Drops queued work, waits for running work and refuses anything new, so
        no callback runs after it returns. */
    virtual void shutdown() = 0;
};

} // namespace pelmora
