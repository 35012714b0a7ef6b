#pragma once

#include "../BridgeLauncher.h"

namespace pelmora
{

/** posix_spawn of the bridge program in a new session: an argument vector and
    no shell, standard input and outputs on /dev/null, no other descriptor
    inherited, clean signal state. glibc reports a failed exec as the result of
    posix_spawn, so the outcome is the real one.

    The child is reaped by a detached thread that waits for that one pid; the
    bridge may run for hours after the plug-in is gone, so the thread must not
    be joined or the child killed. Before the first such thread starts, the
    module that holds this code is pinned in memory (RTLD_NODELETE), so a host
    that unloads the plug-in never leaves the waiting thread without its code. */
class PosixBridgeLauncher final : public BridgeLauncher
{
public:
    /** The standard candidates for the current user. */
    PosixBridgeLauncher();
    explicit PosixBridgeLauncher(std::vector<std::string> candidates);

    BridgeLaunchResult launch(const std::vector<std::string>& args) override;

private:
    std::vector<std::string> candidates;
};

} // namespace pelmora
