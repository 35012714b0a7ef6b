#pragma once

#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace pelmora
{

/** A small process, forked when the bridge starts, that outlives it. It holds
    the read end of a pipe whose only writer is the bridge, so it learns of the
    bridge's end however it comes (kill -9, a crash, a closed terminal), and
    then runs the clean-up it was given: undo what the bridge loaded into the
    audio server. After a normal quit the clean-up finds nothing left to do.

    Start it before any thread exists: the child carries on from fork() alone. */
class CrashGuardian
{
public:
    /** Forks the guardian; returns its pid in the bridge, or -1 when it could
        not start (the bridge then runs unguarded). The child never returns. */
    static pid_t start(std::function<void(int32_t bridgePid)> cleanUp);
};

} // namespace pelmora
