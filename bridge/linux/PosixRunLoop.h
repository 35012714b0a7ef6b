#pragma once

#include "RunLoop.h"

#include <chrono>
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

    /** Runs timers until a quit request or a signal; returns then. */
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

    std::vector<Timer> timers;
    TimerID nextID = 1;
    bool quitRequested = false;
};

} // namespace pelmora
