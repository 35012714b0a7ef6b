#pragma once

#include "SharedAudioBridge.h"

#include <string>

namespace pelmora
{

/** One process's mapping of the bridge file. */
class SharedMemoryHandle
{
public:
    explicit SharedMemoryHandle(std::string path = kDefaultBridgePath);
    ~SharedMemoryHandle();

    SharedMemoryHandle(const SharedMemoryHandle&) = delete;
    SharedMemoryHandle& operator=(const SharedMemoryHandle&) = delete;

    /** Opens (creating if needed, mode 0600), sizes, reserves, maps and
        validates the file, and initialises it when it is new, of another size
        or carries another magic or version. Only a regular file of the
        current user with a single link is accepted, and never through a
        symbolic link; anything else is left untouched. Returns false with the
        handle closed when any step fails; it may be called again. */
    bool openOrCreate();

    /** Unmaps and closes; safe to call when already closed. */
    void close();

    SharedAudioBridge* data() const noexcept { return data_; }
    int fd() const noexcept { return fd_; }
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    SharedAudioBridge* data_ = nullptr;
};

} // namespace pelmora
