#pragma once

#include "RunLoop.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace pelmora
{

/** The headless bridge's main loop: repeating timers on the monotonic clock,
    and SIGINT, SIGTERM, SIGHUP and SIGQUIT turned into a quit request through a self-pipe, so the
    quit path runs on the main thread whichever thread took the signal. */
class PosixRunLoop final : public RunLoop
{
public:
    PosixRunLoop();
    ~PosixRunLoop() override;

    PosixRunLoop(const PosixRunLoop&) = delete;
    PosixRunLoop& operator=(const PosixRunLoop&) = delete;

    /** Installs the quit signals' handlers for this loop (and ignores SIGPIPE). */
    bool installSignalHandlers();

    TimerID scheduleRepeating(double intervalSeconds, std::function<void()> callback) override;
    void invalidate(TimerID timer) override;
    void requestQuit() override;
    int64_t nowMs() override;

    /** Runs `task` on the loop's thread at its next turn, in posting order.
        Safe from any thread; tasks still queued when run() returns never run. */
    void post(std::function<void()> task);

    /** Runs timers and posted tasks until a quit request or a signal; returns then. */
    void run();

private:
    using Clock = std::chrono::steady_clock;
    struct Timer
    {
        TimerID id;
        Clock::duration interval;
        Clock::time_point due;
        std::function<void()> callback;
    };

    void runPosted();

    std::vector<Timer> timers;
    TimerID nextID = 1;
    bool quitRequested = false;

    int postFd = -1; // eventfd: readable while tasks wait
    std::mutex postMutex;
    std::vector<std::function<void()>> posted;
};

} // namespace pelmora
