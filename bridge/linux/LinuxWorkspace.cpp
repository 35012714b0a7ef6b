/*
 * Answers process queries from /proc. It never reports a running-application record, and it reads
 * a process's name from the pid's comm file.
 */
#include "LinuxWorkspace.h"

#include <fcntl.h>
#include <unistd.h>

namespace pelmora
{

int32_t LinuxWorkspace::ownPID() { return static_cast<int32_t>(::getpid()); }

bool LinuxWorkspace::runningApplication(int32_t, RunningApplication&) { return false; }

std::string LinuxWorkspace::processName(int32_t pid)
{
    if (pid <= 0)
        return {};
    const std::string path = procRoot + "/" + std::to_string(pid) + "/comm";
    // O_NOFOLLOW makes the open fail if comm is a symlink.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return {};
    std::string name(buffer, static_cast<size_t>(n));
    // comm ends in a newline; trailing newlines and NULs are stripped, so "name\n" becomes "name".
    while (! name.empty() && (name.back() == '\n' || name.back() == '\0'))
        name.pop_back();
    return name;
}

} // namespace pelmora
