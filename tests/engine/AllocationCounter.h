#pragma once

namespace pelmora::test
{

/** Counts the global operator new calls made on the constructing thread while
    it is alive (this test binary replaces the global operator new and delete).
    Counters nest; the innermost one counts. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();

    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

    long allocations() const noexcept { return count; }

private:
    friend void noteAllocation() noexcept;
    ScopedAllocationCounter* previous;
    long count = 0;
};

void noteAllocation() noexcept;

} // namespace pelmora::test
