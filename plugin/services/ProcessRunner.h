#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pelmora
{

/** The outcome of a program run whose standard output was read. */
struct CapturedRun
{
    bool launched = false;
    bool timedOut = false;      // killed at the deadline
    bool outputTooLong = false; // killed when the output passed its bound
    int exitStatus = -1;        // exit code, or -1 when killed by a signal
    std::string output;
};

/** Starts programs from an argument vector, never through a shell. Every child
    is reaped. */
class ProcessRunner
{
public:
    virtual ~ProcessRunner() = default;

    /** Starts the program with standard output and error discarded and returns
        at once; true when it started. */
    virtual bool launchDetached(const std::string& program, const std::vector<std::string>& args) = 0;

    /** Runs the program to its end, reading up to maxOutput bytes of its
        standard output; past timeoutMs or maxOutput the child is killed. */
    virtual CapturedRun runCaptured(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                                    std::size_t maxOutput) = 0;

    /** Kills every child still running, reaps them and refuses new launches. */
    virtual void shutdown() = 0;
};

} // namespace pelmora
