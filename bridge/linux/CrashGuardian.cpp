#include "CrashGuardian.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace pelmora
{

namespace
{
// A clean-up that cannot reach a stopped or hung server gives up; a later bridge clears the rest.
constexpr unsigned kCleanUpSeconds = 10;
} // namespace

pid_t CrashGuardian::start(std::function<void(int32_t)> cleanUp)
{
    int fds[2];
    // The write end is close-on-exec: nothing the bridge might start can keep it open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const auto bridge = static_cast<int32_t>(::getpid());
    const pid_t pid = ::fork();
    if (pid != 0)
    {
        ::close(fds[0]);
        if (pid < 0)
            ::close(fds[1]);
        return pid; // the bridge keeps the write end open until it ends
    }

    // The guardian: out of the terminal's process group, deaf to the signals
    // that end the bridge, holding no descriptor of the bridge's but the pipe
    // (the shared file's lock among them, which a new bridge must be able to take).
    ::setsid();
    for (const int sig : { SIGINT, SIGHUP, SIGQUIT, SIGPIPE })
        ::signal(sig, SIG_IGN);
    ::close(fds[1]);
    int readEnd = fds[0];
    if (readEnd != 3)
    {
        ::dup2(readEnd, 3);
        ::close(readEnd);
        readEnd = 3;
    }
    ::close_range(4, ~0u, 0);
    ::prctl(PR_SET_NAME, "tesmar-ab-guard");

    char byte = 0;
    for (;;)
    {
        const ssize_t n = ::read(readEnd, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    ::alarm(kCleanUpSeconds);
    cleanUp(bridge);
    ::_exit(0);
}

} // namespace pelmora
