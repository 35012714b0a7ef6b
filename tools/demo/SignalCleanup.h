#pragma once

// A run stopped by a signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ...)
// leaves no temporary file behind: the handler unlinks the names registered
// here, kept in fixed buffers, and ends the run by the same signal, so the
// caller sees 128 + its number. A signal that comes while files are being made
// or renamed waits until that is done, so a name is never made unregistered
// and two outputs are never half replaced.

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace pelmora::demo::signalCleanup
{

inline constexpr int kSlots = 8;
// Every signal whose default ends the process and that another process sends;
// the real-time ones are added at run time. The faults of the program itself
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) are left to the
// default and the sanitizers: a handler cannot resume the code that faulted.
// SIGPIPE and SIGXFSZ come from a write and are ignored, so that write fails.
inline constexpr int kSignals[] = { SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                                    SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,  SIGSTKFLT };

struct Slot
{
    std::atomic<bool> used { false };
    char path[PATH_MAX] {};
};
inline Slot slots[kSlots];
inline std::atomic<int> holding { 0 };
inline std::atomic<int> pending { 0 };
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

/** Async-signal-safe: removes the registered files and dies of `sig`. */
inline void stop(int sig)
{
    if (sig == 0)
        return;
    for (auto& s : slots)
        if (s.used.load())
            ::unlink(s.path);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

inline void onSignal(int sig)
{
    const int savedErrno = errno;
    pending.store(sig);
    // Whoever sees the hold released first takes the pending signal.
    if (holding.load() == 0)
        stop(pending.exchange(0));
    errno = savedErrno;
}

/** Handles the stopping signals, except any the caller chose to ignore (as
    nohup does), and makes a closed pipe or a file-size limit fail the write
    that meets it instead of ending the run with its temporary files. */
inline void install()
{
    auto handle = [](int sig)
    {
        struct sigaction old = {}, sa = {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            return;
        sa.sa_handler = onSignal;
        sa.sa_flags = SA_RESTART;
        sigfillset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    };
    for (int sig : kSignals)
        handle(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        handle(sig);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

/** Defers the stopping signals while in scope; one that came meanwhile ends
    the run when the last hold goes. */
struct Hold
{
    Hold() { holding.fetch_add(1); }
    ~Hold()
    {
        if (holding.fetch_sub(1) == 1)
            stop(pending.exchange(0));
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

/** Registers a file to remove if the run is stopped; the slot, or -1 when
    none is free or the name does not fit. Call within a Hold. */
inline int add(const char* path)
{
    if (std::strlen(path) >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i)
        if (! slots[i].used.load())
        {
            std::strcpy(slots[i].path, path);
            slots[i].used.store(true);
            return i;
        }
    return -1;
}

inline void remove(int slot)
{
    if (slot >= 0)
        slots[slot].used.store(false);
}

} // namespace pelmora::demo::signalCleanup
