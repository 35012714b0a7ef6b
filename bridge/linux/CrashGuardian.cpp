#include "CrashGuardian.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelmora
{

namespace
{
// A clean-up that cannot reach a stopped or hung server gives up; a later bridge clears the rest.
constexpr unsigned kCleanUpSeconds = 10;
// The guardian's end of the pipe.
constexpr int kGuardFd = 3;
// A guardian that ends this soon after its start (one that cannot run at all)
// is started again only after a pause, so the bridge does not spin.
constexpr std::chrono::milliseconds kQuickEnd { 250 };
constexpr std::chrono::milliseconds kRetryPause { 1000 };
constexpr std::chrono::milliseconds kLongestPause { 60000 };

/** Waits up to `timeout` for the eventfd; true when it fired. */
bool stopRequested(int stopFd, std::chrono::milliseconds timeout)
{
    pollfd p { stopFd, POLLIN, 0 };
    int n = 0;
    while ((n = ::poll(&p, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR)
    {
    }
    return n > 0;
}
} // namespace

CrashGuardian::CrashGuardian(std::string p, std::function<void(const std::string&)> l)
    : program(std::move(p)), log(std::move(l))
{
    const pid_t first = start();
    stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd >= 0)
        watcher = std::thread([this, first] { watch(first); });
}

CrashGuardian::~CrashGuardian()
{
    if (watcher.joinable())
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(stopFd, &one, sizeof one);
        watcher.join();
    }
    if (stopFd >= 0)
        ::close(stopFd);
    // The write end stays open: the guardian must not take this process for ended before it is.
}

pid_t CrashGuardian::spawn()
{
    int fds[2];
    // Both ends close-on-exec: nothing else this process starts can hold the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // The read end must not already be the guardian's descriptor: a dup2 onto
    // itself would leave it close-on-exec.
    const int readEnd = ::fcntl(fds[0], F_DUPFD_CLOEXEC, kGuardFd + 1);
    ::close(fds[0]);
    if (readEnd < 0)
    {
        ::close(fds[1]);
        return -1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, readEnd, kGuardFd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Out of the terminal's process group from the start: a Ctrl-C meant for the bridge must not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::string pidText = std::to_string(::getpid());
    std::string name = "tesmar-ab-guard";
    std::string argument = kGuardArgument;
    char* argv[] = { name.data(), argument.data(), pidText.data(), nullptr };
    pid_t pid = -1;
    const int e = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(readEnd);
    if (e != 0)
    {
        ::close(fds[1]);
        errno = e;
        return -1;
    }
    if (writeEnd >= 0)
        ::close(writeEnd); // the pipe of a guardian that has ended
    writeEnd = fds[1];
    return pid;
}

pid_t CrashGuardian::start()
{
    const pid_t pid = spawn();
    if (pid < 0)
        log("Tesmar AB Bridge: the crash guardian did not start (" + std::string(std::strerror(errno)) + ")");
    return pid;
}

void CrashGuardian::watch(pid_t pid)
{
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    auto pause = kRetryPause;
    for (;;)
    {
        bool quickEnd = true; // or none running
        if (pid >= 0)
        {
            // Our own child: its pidfd can be had until it is reaped, and turns readable when it ends.
            const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            if (pidFd < 0 && errno != ESRCH)
            {
                log("Tesmar AB Bridge: cannot watch the crash guardian (" + std::string(std::strerror(errno)) + ")");
                return;
            }
            if (pidFd >= 0)
            {
                pollfd p[2] = { { stopFd, POLLIN, 0 }, { pidFd, POLLIN, 0 } };
                while (::poll(p, 2, -1) < 0 && errno == EINTR)
                {
                }
                ::close(pidFd);
                if (p[0].revents != 0)
                    return;
            }
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
            {
            }
            log("Tesmar AB Bridge: the crash guardian ended; starting a new one");
            quickEnd = Clock::now() - started < kQuickEnd;
        }
        // A guardian that cannot start or run is tried again after a pause
        // that grows while it keeps failing.
        if (quickEnd)
        {
            if (stopRequested(stopFd, pause))
                return;
            pause = std::min(pause * 2, kLongestPause);
        }
        else
            pause = kRetryPause;
        started = Clock::now();
        pid = start();
    }
}

int CrashGuardian::runGuardian(int argc, char** argv, const std::function<void(int32_t)>& cleanUp)
{
    int32_t bridge = 0;
    const char* text = argc == 3 ? argv[2] : "";
    const auto [end, ec] = std::from_chars(text, text + std::strlen(text), bridge);
    struct stat st
    {
    };
    // Run only as the bridge starts it: with a bridge's pid and the pipe in place.
    if (ec != std::errc() || *end != '\0' || bridge <= 1 || ::fstat(kGuardFd, &st) != 0 || ! S_ISFIFO(st.st_mode))
        return 2;

    // Deaf to the signals that end the bridge, holding no descriptor but the
    // pipe (and the standard ones).
    ::setsid();
    for (const int sig : { SIGINT, SIGHUP, SIGQUIT, SIGPIPE })
        ::signal(sig, SIG_IGN);
    ::close_range(kGuardFd + 1, ~0u, 0);
    ::prctl(PR_SET_NAME, "tesmar-ab-guard");

    char byte = 0;
    for (;;)
    {
        const ssize_t n = ::read(kGuardFd, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    ::alarm(kCleanUpSeconds);
    cleanUp(bridge);
    return 0;
}

} // namespace pelmora
