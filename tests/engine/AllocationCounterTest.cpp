#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

// The large-allocation tests rely on the peak: one block held for a moment must show in it.
TEST(ScopedAllocationCounter, PeakIncludesABlockMadeAndFreedUnderIt)
{
    constexpr std::size_t kBytes = 8u << 20;
    pelmora::test::ScopedAllocationCounter counter;
    {
        std::vector<char> block(kBytes);
        // Through a volatile pointer, so the block cannot be optimised away.
        volatile char* bytes = block.data();
        bytes[kBytes - 1] = 1;
    }
    EXPECT_GT(counter.allocations(), 0);
    EXPECT_GE(counter.peakBytes(), static_cast<long long>(kBytes));
}
