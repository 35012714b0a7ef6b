#pragma once

#include "Workspace.h"

#include <string>

namespace pelmora
{

/** Process facts from /proc. A Linux desktop keeps no registry of running
    applications, so names come from the process itself (its comm) and bundle
    ids from the audio server's stream properties. */
class LinuxWorkspace final : public Workspace
{
public:
    explicit LinuxWorkspace(std::string procRoot = "/proc") : procRoot(std::move(procRoot)) {}

    int32_t ownPID() override;
    bool runningApplication(int32_t pid, RunningApplication& app) override;
    std::string processName(int32_t pid) override;

private:
    std::string procRoot;
};

} // namespace pelmora
