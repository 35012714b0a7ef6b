#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace pelmora
{

/** How a spawned child stands apart from the host. */
enum class SpawnDetach
{
    processGroup, // a group of its own: killing the group stops what it spawned too
    session       // a session of its own: it outlives the host and its terminal
};

/** Spawns program with args, standard input and error on /dev/null and
    standard output on stdoutFd (or /dev/null when stdoutFd < 0), with no other
    descriptor, no blocked signal and default handlers: the host may block or
    ignore signals, and the child must still be able to be asked to quit.
    Returns 0 and sets pid, or returns an errno. */
int spawnDetached(const std::string& program, const std::vector<std::string>& args, SpawnDetach detach, int stdoutFd,
                  pid_t& pid);

} // namespace pelmora
