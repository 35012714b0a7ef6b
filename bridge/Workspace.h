#pragma once

#include <cstdint>
#include <string>

namespace pelmora
{

/** What the desktop knows about a running application; empty = unknown. */
struct RunningApplication
{
    std::string localizedName;
    std::string bundleIdentifier;
};

/** Process facts the discovery needs beyond the audio system. */
class Workspace
{
public:
    virtual ~Workspace() = default;

    virtual int32_t ownPID() = 0;
    /** The running application with this pid; false when there is none. */
    virtual bool runningApplication(int32_t pid, RunningApplication& app) = 0;
    /** The process's short name; empty when unknown. */
    virtual std::string processName(int32_t pid) = 0;
};

} // namespace pelmora
