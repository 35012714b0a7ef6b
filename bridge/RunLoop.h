#pragma once

#include <cstdint>
#include <functional>

namespace pelmora
{

/** The main thread's run loop: a repeating timer, the wall clock and quitting. */
class RunLoop
{
public:
    using TimerID = uint64_t; // 0 = none

    virtual ~RunLoop() = default;

    virtual TimerID scheduleRepeating(double intervalSeconds, std::function<void()> callback) = 0;
    virtual void invalidate(TimerID timer) = 0;
    /** Ends the run loop; its owner then runs the quit path. */
    virtual void requestQuit() = 0;
    /** Wall clock, milliseconds since 1970-01-01 UTC. */
    virtual int64_t nowMs() = 0;
};

} // namespace pelmora
