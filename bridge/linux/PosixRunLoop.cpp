/*
 * Runs the bridge's main thread. run() fires due timers, then polls an eventfd for posted tasks
 * and a self-pipe for quit signals, with a timeout that ends at the next timer's due time and is
 * at most a second. post() may come from any thread: it queues under a mutex and bumps the
 * eventfd. Signal handlers only write a byte into the pipe; run() drains it and sets
 * quitRequested, so quitting happens on the loop's thread. The pipe is a single global, shared by
 * every loop in the process.
 */
#include "PosixRunLoop.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pelmora
{

namespace
{
// A signal handler can reach only globals. Both ends stay -1 until installSignalHandlers succeeds.
int wakePipe[2] = { -1, -1 };

// Ctrl-C, kill, a closed terminal and Ctrl-\ all end the bridge the same way.
constexpr int kQuitSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

extern "C" void onQuitSignal(int)
{
    // errno is saved because write may change it under the interrupted code.
    const int saved = errno;
    const char byte = 'q';
    // The write end is nonblocking: with the pipe full the byte is dropped, but a quit byte is
    // already pending then.
    [[maybe_unused]] const auto n = ::write(wakePipe[1], &byte, 1);
    errno = saved;
}
} // namespace

PosixRunLoop::PosixRunLoop() : postFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PosixRunLoop::~PosixRunLoop()
{
    if (postFd >= 0)
        ::close(postFd);
    // Handlers are reset to the default before the pipe closes, so a late signal ends the process
    // instead of writing to a closed descriptor.
    if (wakePipe[0] >= 0)
    {
        for (const int sig : kQuitSignals)
            ::signal(sig, SIG_DFL);
        ::close(wakePipe[0]);
        ::close(wakePipe[1]);
        wakePipe[0] = wakePipe[1] = -1;
    }
}

bool PosixRunLoop::installSignalHandlers()
{
    // A second call reuses the existing pipe and only reinstalls the handlers.
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa
    {
    };
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : kQuitSignals)
        ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

RunLoop::TimerID PosixRunLoop::scheduleRepeating(double intervalSeconds, std::function<void()> callback)
{
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(intervalSeconds));
    const TimerID id = nextID++;
    // The repeat interval is floored at 1 ms, but the first due time uses the raw interval, so a
    // 0-second timer fires on the next turn and then at most once per millisecond.
    timers.push_back({ id, std::max(interval, Clock::duration(std::chrono::milliseconds(1))), Clock::now() + interval,
                       std::move(callback) });
    return id;
}

void PosixRunLoop::invalidate(TimerID timer)
{
    // An unknown id removes nothing.
    std::erase_if(timers, [timer](const Timer& t) { return t.id == timer; });
}

void PosixRunLoop::post(std::function<void()> task)
{
    {
        const std::lock_guard lock(postMutex);
        posted.push_back(std::move(task));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(postFd, &one, sizeof one);
}

void PosixRunLoop::runPosted()
{
    uint64_t count = 0;
    // Reading the eventfd resets its counter; tasks posted after the swap bump it again and run on
    // a later turn.
    [[maybe_unused]] const auto n = ::read(postFd, &count, sizeof count);
    std::vector<std::function<void()>> tasks;
    {
        const std::lock_guard lock(postMutex);
        tasks.swap(posted);
    }
    for (auto& task : tasks)
    {
        // Once a task requests quit, the tasks still in the swapped-out batch are dropped, not
        // requeued.
        if (quitRequested)
            return;
        task();
    }
}

void PosixRunLoop::requestQuit() { quitRequested = true; }

int64_t PosixRunLoop::nowMs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Wall-clock milliseconds since the epoch, unlike the timers, which use the steady clock.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void PosixRunLoop::run()
{
    while (! quitRequested)
    {
        auto now = Clock::now();
        // Fire every timer that is due; a callback may add or remove timers.
        for (size_t i = 0; i < timers.size() && ! quitRequested; ++i)
            if (timers[i].due <= now)
            {
                // A late tick is not caught up with a burst.
                timers[i].due = std::max(timers[i].due + timers[i].interval, now);
                // The callback is copied because it may invalidate its own timer, which would
                // destroy the stored function while it runs.
                auto callback = timers[i].callback;
                callback();
                now = Clock::now();
            }
        if (quitRequested)
            break;

        int timeoutMs = 1000;
        for (const auto& t : timers)
        {
            // Each timer lowers the timeout to its remaining wait, truncated to milliseconds, plus
            // 1: due in 2.4 ms gives 3, already overdue gives 0.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count() + 1;
            timeoutMs = static_cast<int>(std::clamp<int64_t>(wait, 0, timeoutMs));
        }
        pollfd fds[2] = { { postFd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
        // The pipe is polled only once handlers have been installed.
        const int r = ::poll(fds, wakePipe[0] >= 0 ? 2 : 1, timeoutMs);
        if (r > 0 && (fds[0].revents & POLLIN) != 0)
            runPosted();
        auto& fd = fds[1];
        if (r > 0 && (fd.revents & POLLIN) != 0)
        {
            char buffer[16];
            // The read end is nonblocking, so this drains every queued quit byte and stops when
            // the pipe is empty.
            while (::read(wakePipe[0], buffer, sizeof buffer) > 0)
            {
            }
            quitRequested = true;
        }
    }
}

} // namespace pelmora
