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

    /** Opens (creating if needed), sizes, maps and validates the file.
        Returns false with the handle closed when any step fails. */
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
