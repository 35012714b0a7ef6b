#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace pelmora::test
{

/** A temporary stand-in for the script runner or the opener: a small shell
    script that records its argument vector, prints a canned answer and exits
    with a chosen status, or hangs with a grandchild when told to. */
class FakeScriptRunner
{
public:
    FakeScriptRunner();
    ~FakeScriptRunner();

    const std::string& path() const { return scriptPath; }

    void setAnswer(const std::string& bytes);
    void setExitStatus(int status);
    void setHang(bool hang);

    /** Argument vectors of the finished recordings, oldest first. */
    std::vector<std::vector<std::string>> calls() const;

    /** Waits (bounded) until at least n calls are recorded. */
    std::vector<std::vector<std::string>> waitForCalls(std::size_t n, int timeoutMs = 10000) const;

    /** The pid of the hanging script's grandchild, once written. */
    pid_t grandchildPid(int timeoutMs = 10000) const;

    void clearCalls();

private:
    std::string dir;
    std::string scriptPath;
};

/** Children of this process that have exited but were not reaped. */
int countZombieChildren();
/** Children of this process in any state, exited but unreaped ones included. */
int countChildren();

/** True once the process has exited (gone, or a zombie of someone else). */
bool processHasExited(pid_t pid);

} // namespace pelmora::test
