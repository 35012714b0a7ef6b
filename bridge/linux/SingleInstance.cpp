/*
 * Takes a non-blocking exclusive flock on a lock file and holds it until the object is destroyed,
 * when closing the descriptor releases it.
 */
#include "SingleInstance.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmora
{

SingleInstance::SingleInstance(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO, and the fstat check that follows rejects
    // anything that is not a regular file.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || ! S_ISREG(st.st_mode))
    {
        ::close(fd);
        fd = -1;
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        state = Result::acquired;
    else
        state = errno == EWOULDBLOCK ? Result::alreadyRunning : Result::unavailable;
}

SingleInstance::~SingleInstance()
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace pelmora
