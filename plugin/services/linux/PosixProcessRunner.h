#pragma once

#include "../ProcessRunner.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace pelmora
{

/** posix_spawn with an argument vector. Each child gets /dev/null for what it
    does not need, no inherited descriptor from 3 up, default signal handling
    and a process group of its own, so a time-out kills whatever it started.
    Detached children are reaped by one background thread. */
class PosixProcessRunner final : public ProcessRunner
{
public:
    PosixProcessRunner() = default;
    ~PosixProcessRunner() override;

    bool launchDetached(const std::string& program, const std::vector<std::string>& args) override;
    CapturedRun runCaptured(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                            std::size_t maxOutput) override;
    void shutdown() override;

private:
    void reapLoop();

    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<pid_t> detached; // waiting for the reaper
    std::set<pid_t> captured;    // reaped by their runCaptured call
    std::thread reaper;
};

} // namespace pelmora
