/*
 * Keeps the one current ServiceBackend in a static slot behind a static mutex, so threads can read
 * and swap it, and a returned shared_ptr outlives any later swap.
 */
#include "ServiceBackend.h"

namespace pelmora
{

namespace
{
std::mutex& backendLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ServiceBackend>& backendSlot()
{
    static std::shared_ptr<ServiceBackend> slot;
    return slot;
}
} // namespace

std::shared_ptr<ServiceBackend> currentServiceBackend()
{
    std::lock_guard<std::mutex> lock(backendLock());
    return backendSlot();
}

std::shared_ptr<ServiceBackend> installServiceBackend(std::shared_ptr<ServiceBackend> backend)
{
    std::lock_guard<std::mutex> lock(backendLock());
    auto previous = std::move(backendSlot());
    backendSlot() = std::move(backend);
    return previous;
}

} // namespace pelmora
