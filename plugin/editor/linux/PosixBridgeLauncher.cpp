#include "PosixBridgeLauncher.h"

#include "../../services/linux/PosixSpawn.h"

#include <cerrno>
#include <dlfcn.h>
#include <mutex>
#include <sys/wait.h>
#include <thread>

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
    r.error = spawnDetached(r.program, args, SpawnDetach::session, -1, pid);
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
