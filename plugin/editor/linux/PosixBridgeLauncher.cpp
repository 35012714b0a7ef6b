#include "PosixBridgeLauncher.h"

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace pelmora
{

namespace
{
/** Keeps this module loaded for the rest of the process's life. */
void pinThisModule()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       Dl_info info {};
                       if (::dladdr(reinterpret_cast<void*>(&pinThisModule), &info) != 0 && info.dli_fname != nullptr)
                           // NOLOAD: only marks the object that is already loaded; the extra
                           // reference is never released.
                           ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
                   });
}

void reapInBackground(pid_t pid)
{
    pinThisModule();
    try
    {
        std::thread(
            [pid]
            {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
                {
                }
            })
            .detach();
    }
    catch (...)
    {
        // No thread to spare: the child still runs and is reaped by whoever
        // inherits it when the host exits.
    }
}

/** Spawns program in a session of its own; returns 0 and the pid, or an errno. */
int spawnInNewSession(const std::string& program, const std::vector<std::string>& args, pid_t& pid)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0)
        return e;
    if (int e = posix_spawnattr_init(&attributes); e != 0)
    {
        posix_spawn_file_actions_destroy(&actions);
        return e;
    }

    int result = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (result == 0)
        result = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (result == 0)
        result = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (result == 0)
        result = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The host may block or ignore signals; the bridge starts with none blocked
    // and default handlers, so it can still be asked to quit.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (result == 0)
        result = posix_spawnattr_setsigmask(&attributes, &none);
    if (result == 0)
        result = posix_spawnattr_setsigdefault(&attributes, &all);
    if (result == 0)
        result =
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (result == 0)
        result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}
} // namespace

PosixBridgeLauncher::PosixBridgeLauncher() : PosixBridgeLauncher(bridgeCandidates(currentHomeFolder())) {}

PosixBridgeLauncher::PosixBridgeLauncher(std::vector<std::string> c) : candidates(std::move(c)) {}

BridgeLaunchResult PosixBridgeLauncher::launch(const std::vector<std::string>& args)
{
    BridgeLaunchResult r;
    r.program = firstExecutableCandidate(candidates);
    if (r.program.empty())
        return r;

    pid_t pid = -1;
    r.error = spawnInNewSession(r.program, args, pid);
    if (r.error != 0 || pid <= 0)
    {
        r.outcome = BridgeLaunchResult::Outcome::failed;
        return r;
    }
    r.outcome = BridgeLaunchResult::Outcome::launched;
    r.pid = pid;
    reapInBackground(pid);
    return r;
}

} // namespace pelmora
