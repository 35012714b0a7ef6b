#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace pelmora
{

/** What happened when the editor asked for the bridge program. */
struct BridgeLaunchResult
{
    enum class Outcome
    {
        launched, // the program was executed
        notFound, // no candidate is an executable regular file
        failed    // a candidate exists but could not be executed
    };

    Outcome outcome = Outcome::notFound;
    std::string program; // the candidate that was tried, empty when none
    pid_t pid = -1;      // the started process, when launched
    int error = 0;       // errno of a failed start

    bool ok() const noexcept { return outcome == Outcome::launched; }
};

/** Starts the bridge program for the editor. The program runs in a session of
    its own and outlives the plug-in and the host; it is reaped, never killed. */
class BridgeLauncher
{
public:
    virtual ~BridgeLauncher() = default;

    /** Starts the first candidate that is an executable regular file, with
        these arguments after the program name; the search ends there, whatever
        the outcome of the start. */
    virtual BridgeLaunchResult launch(const std::vector<std::string>& args) = 0;
};

/** The per-user and then the system-wide install location of the bridge
    program, for the given home folder (empty: no per-user candidate). */
std::vector<std::string> bridgeCandidates(const std::string& homeFolder);

/** The home folder from $HOME, else from the password database; "" when unknown. */
std::string currentHomeFolder();

/** True for an existing regular file (links followed) that this process may execute. */
bool isExecutableRegularFile(const std::string& path);

/** The first candidate that passes isExecutableRegularFile, else "". */
std::string firstExecutableCandidate(const std::vector<std::string>& candidates);

/** The arguments for a bridge that must use this shared file: none for the
    standard path, else "--file" and the path. */
std::vector<std::string> bridgeArgumentsFor(const std::string& sharedFilePath);

} // namespace pelmora
