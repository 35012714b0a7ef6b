#include "SharedMemoryHandle.h"

#include "BridgeProtocol.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace pelmora
{

SharedMemoryHandle::SharedMemoryHandle(std::string path) : path_(std::move(path)) {}

SharedMemoryHandle::~SharedMemoryHandle() { close(); }

bool SharedMemoryHandle::openOrCreate()
{
    close();

    // The file sits in a world-writable directory: never follow a link planted
    // there, and never hand the descriptor to a child process.
    int fd;
    do
        fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    fd_ = fd;

    // Only our own plain file with a single name: anything else (another
    // user's file, a hard link to some other file, a FIFO or device) is left
    // exactly as it is.
    struct stat st
    {
    };
    if (::fstat(fd_, &st) != 0 || ! S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
    {
        close();
        return false;
    }

    const bool sizeWasRight = st.st_size == static_cast<off_t>(kBridgeFileSize);
    if (! sizeWasRight && ::ftruncate(fd_, static_cast<off_t>(kBridgeFileSize)) != 0)
    {
        close();
        return false;
    }

    // Reserve the blocks now, so a full disk cannot turn a later store into
    // a fault on the audio thread.
    if (::posix_fallocate(fd_, 0, static_cast<off_t>(kBridgeFileSize)) != 0)
    {
        close();
        return false;
    }

    void* p = ::mmap(nullptr, kBridgeFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED)
    {
        close();
        return false;
    }
    data_ = static_cast<SharedAudioBridge*>(p);

    if (! sizeWasRight || ! hasValidHeader(*data_))
        initialiseBridge(*data_);
    return true;
}

void SharedMemoryHandle::close()
{
    if (data_ != nullptr)
    {
        ::munmap(data_, kBridgeFileSize);
        data_ = nullptr;
    }
    if (fd_ >= 0)
    {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace pelmora
