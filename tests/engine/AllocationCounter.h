#pragma once

#include <cstddef>

namespace pelmora::test
{

/** Counts the global operator new calls made on the constructing thread while
    it is alive (this test binary replaces the global operator new and delete),
    and the most bytes they held at once beyond what was held when it started.
    Counters nest; the innermost one counts. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();

    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

    long allocations() const noexcept { return count; }
    /** The peak of bytes allocated and not yet freed on this thread, counted from
        construction: one large block held for a moment shows here. */
    long long peakBytes() const noexcept { return peak; }

private:
    friend void noteAllocation(std::size_t) noexcept;
    friend void noteRelease(std::size_t) noexcept;
    ScopedAllocationCounter* previous;
    long count = 0;
    long long live = 0, peak = 0;
};

void noteAllocation(std::size_t bytes) noexcept;
void noteRelease(std::size_t bytes) noexcept;

} // namespace pelmora::test
