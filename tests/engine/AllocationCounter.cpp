/*
 * Replaces the global operator new and delete for the test binary, serving blocks from malloc or
 * posix_memalign and freeing them with free. Each block's usable size is reported to the innermost
 * ScopedAllocationCounter on the current thread. Counters form a per-thread stack through
 * previous: the constructor pushes and the destructor pops, so counters must end in reverse order
 * of construction. Using malloc_usable_size on both sides makes a block count the same when it is
 * made and when it is freed, even through delete forms that pass no size.
 */
#include "AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace pelmora::test
{

namespace
{
// Thread-local, so allocations on other threads never reach this thread's counters.
thread_local ScopedAllocationCounter* activeCounter = nullptr;
}

ScopedAllocationCounter::ScopedAllocationCounter() noexcept : previous(activeCounter) { activeCounter = this; }

ScopedAllocationCounter::~ScopedAllocationCounter() { activeCounter = previous; }

void noteAllocation(std::size_t bytes) noexcept
{
    if (activeCounter != nullptr)
    {
        ++activeCounter->count;
        activeCounter->live += (long long) bytes;
        // For example, from live 0, a block of usable size 100 and then its release leave live at
        // 0 and peak at 100.
        activeCounter->peak = std::max(activeCounter->peak, activeCounter->live);
    }
}

// Blocks made before the counter started may be freed under it: the live count
// then drops below its start, and the peak still measures growth from there.
void noteRelease(std::size_t bytes) noexcept
{
    if (activeCounter != nullptr)
        activeCounter->live -= (long long) bytes;
}

} // namespace pelmora::test

namespace
{
void* allocate(std::size_t size)
{
    // A zero-byte request still gets a distinct non-null block, as operator new must return one.
    if (void* p = std::malloc(size == 0 ? 1 : size))
    {
        pelmora::test::noteAllocation(malloc_usable_size(p));
        return p;
    }
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t align)
{
    void* p = nullptr;
    // posix_memalign needs a power-of-two multiple of sizeof(void*), so smaller alignments such as
    // 4 are raised to the pointer size.
    const auto alignment = std::max(sizeof(void*), static_cast<std::size_t>(align));
    if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    pelmora::test::noteAllocation(malloc_usable_size(p));
    return p;
}
void release(void* p) noexcept
{
    if (p != nullptr)
    {
        pelmora::test::noteRelease(malloc_usable_size(p));
        std::free(p);
    }
}
} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms turn the bad_alloc of a failed allocation into a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned(size, align);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned(size, align);
    }
    catch (...)
    {
        return nullptr;
    }
}

// Every delete form ignores size and alignment: free and malloc_usable_size need neither, and
// blocks from posix_memalign are released by free.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
