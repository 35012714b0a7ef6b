#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace pelmora
{

/** A small process that outlives the bridge. It holds the read end of a pipe
    whose only writer is the bridge, so it learns of the bridge's end however
    it comes (kill -9, a crash, a closed terminal), and then runs its clean-up:
    undo what the bridge loaded into the audio server. After a normal quit the
    clean-up finds nothing left to do.

    The guardian is a program of its own (the bridge's executable run with
    kGuardArgument), started with posix_spawn, so it can be started again from
    the running, threaded bridge. A thread of the bridge waits for the guardian's
    end and starts a new one at once, so the bridge never runs unguarded for long. */
class CrashGuardian
{
public:
    static constexpr const char* kGuardArgument = "--guard-bridge";

    /** Starts `program` as the guardian of this process and keeps one running
        while the object lives; `log` is called from the watching thread. */
    CrashGuardian(std::string program, std::function<void(const std::string&)> log);
    /** Stops watching. The running guardian stays until this process ends. */
    ~CrashGuardian();

    CrashGuardian(const CrashGuardian&) = delete;
    CrashGuardian& operator=(const CrashGuardian&) = delete;

    /** The guardian program's body, run as `program kGuardArgument BRIDGE_PID`
        with the pipe's read end as descriptor 3: waits for the bridge's end,
        then runs `cleanUp` for that bridge. Returns the exit status. */
    static int runGuardian(int argc, char** argv, const std::function<void(int32_t bridgePid)>& cleanUp);

private:
    pid_t spawn();
    /** spawn(), logging a failure; -1 when none started. */
    pid_t start();
    void watch(pid_t first);

    std::string program;
    std::function<void(const std::string&)> log;
    int writeEnd = -1; // of the current guardian's pipe; closed when it is replaced
    int stopFd = -1;   // eventfd: readable once the object goes
    std::thread watcher;
};

} // namespace pelmora
