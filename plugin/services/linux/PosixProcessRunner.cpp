#include "PosixProcessRunner.h"
#include "PosixSpawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelmora
{

namespace
{
using Clock = std::chrono::steady_clock;

constexpr auto kReapInterval = std::chrono::milliseconds(100);

/** Spawns program in a process group of its own; stdoutFd < 0 sends standard
    output to /dev/null. Returns the pid, or -1. */
pid_t spawnChild(const std::string& program, const std::vector<std::string>& args, int stdoutFd)
{
    pid_t pid = -1;
    return spawnDetached(program, args, SpawnDetach::processGroup, stdoutFd, pid) == 0 ? pid : -1;
}

void killGroup(pid_t pid)
{
    // The child leads its own group; killing the group also stops what it spawned.
    if (::kill(-pid, SIGKILL) != 0)
        ::kill(pid, SIGKILL);
}

/** Blocking wait that survives interruptions; returns the wait status. */
int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
} // namespace

PosixProcessRunner::~PosixProcessRunner() { shutdown(); }

bool PosixProcessRunner::launchDetached(const std::string& program, const std::vector<std::string>& args)
{
    std::lock_guard<std::mutex> guard(lock);
    if (stopping)
        return false;

    const pid_t pid = spawnChild(program, args, -1);
    if (pid <= 0)
        return false;

    detached.push_back(pid);
    if (! reaper.joinable())
        reaper = std::thread([this] { reapLoop(); });
    wake.notify_all();
    return true;
}

CapturedRun PosixProcessRunner::runCaptured(const std::string& program, const std::vector<std::string>& args,
                                            int timeoutMs, std::size_t maxOutput)
{
    CapturedRun run;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;

    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (! stopping)
            pid = spawnChild(program, args, pipeFds[1]);
        if (pid > 0)
            captured.insert(pid);
    }
    ::close(pipeFds[1]);
    if (pid <= 0)
    {
        ::close(pipeFds[0]);
        return run;
    }
    run.launched = true;

    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    char buffer[4096];
    for (;;)
    {
        const int waitMs = remainingMs(deadline);
        if (waitMs == 0)
        {
            run.timedOut = true;
            break;
        }
        pollfd pfd { pipeFds[0], POLLIN, 0 };
        const int ready = ::poll(&pfd, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue; // the deadline check above ends the loop

        const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        if (run.output.size() + static_cast<std::size_t>(n) > maxOutput)
        {
            run.outputTooLong = true;
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);

    if (run.timedOut || run.outputTooLong)
        killGroup(pid);

    // The output is complete; the child still gets until the deadline to exit.
    // Its exit is seen without reaping it, so shutdown() never signals a pid
    // that has already been handed back to the system.
    for (;;)
    {
        siginfo_t info {};
        const int seen = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((seen == 0 && info.si_pid == pid) || (seen < 0 && errno != EINTR))
            break;
        if (remainingMs(deadline) == 0)
        {
            run.timedOut = true;
            killGroup(pid);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    {
        std::lock_guard<std::mutex> guard(lock);
        captured.erase(pid);
    }
    const int status = waitFor(pid);

    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (run.timedOut || run.outputTooLong)
        run.exitStatus = -1;
    return run;
}

void PosixProcessRunner::reapLoop()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;)
    {
        std::erase_if(detached,
                      [](pid_t pid)
                      {
                          int status = 0;
                          const pid_t done = ::waitpid(pid, &status, WNOHANG);
                          return done == pid || (done < 0 && errno == ECHILD);
                      });

        if (stopping)
            break;
        if (detached.empty())
            wake.wait(guard, [this] { return stopping || ! detached.empty(); });
        else
            wake.wait_for(guard, kReapInterval);
    }

    // Whatever still runs at shutdown is killed, then reaped.
    for (const pid_t pid : detached)
    {
        killGroup(pid);
        waitFor(pid);
    }
    detached.clear();
}

void PosixProcessRunner::shutdown()
{
    std::thread stoppingReaper;
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        // Running captures see their pipe close and reap their own child.
        for (const pid_t pid : captured)
            killGroup(pid);
        stoppingReaper = std::move(reaper);
        wake.notify_all();
    }
    if (stoppingReaper.joinable())
        stoppingReaper.join();

    // Children launched before the reaper existed cannot be left behind.
    std::lock_guard<std::mutex> guard(lock);
    for (const pid_t pid : detached)
    {
        killGroup(pid);
        waitFor(pid);
    }
    detached.clear();
}

} // namespace pelmora
