#include "SharedMemoryHandle.h"

#include <utility>

namespace pelmora
{

SharedMemoryHandle::SharedMemoryHandle(std::string path) : path_(std::move(path)) {}

SharedMemoryHandle::~SharedMemoryHandle() { close(); }

bool SharedMemoryHandle::openOrCreate()
{
    close();
    return false;
}

void SharedMemoryHandle::close()
{
    data_ = nullptr;
    fd_ = -1;
}

} // namespace pelmora
