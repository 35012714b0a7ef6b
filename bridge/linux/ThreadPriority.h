#pragma once

#include <sys/types.h>

namespace pelmora::pulse
{

/** How far a thread's priority was raised. */
enum class RaisedPriority
{
    none,          // every way was refused; the thread runs as before
    realtime,      // SCHED_FIFO, set directly
    realtimeRtkit, // SCHED_FIFO, granted by the RealtimeKit service
    nice,          // a raised nice level, set directly
    niceRtkit,     // a raised nice level, granted by the RealtimeKit service
};

const char* describe(RaisedPriority p);

/** Real-time scheduling for the calling thread, else a raised nice level,
    set directly where the process may (root, CAP_SYS_NICE, RLIMIT_RTPRIO or
    RLIMIT_NICE). Run it on the thread to raise. */
RaisedPriority raiseCallingThread();

/** The same through RealtimeKit on the system bus, for a thread of this
    process named by its kernel thread id; `current` is what the direct way
    gave. Real-time is asked for unless the thread has it; a raised nice
    level only when it has neither. A refusal is no error. */
RaisedPriority raiseThroughRtkit(pid_t tid, RaisedPriority current);

} // namespace pelmora::pulse
