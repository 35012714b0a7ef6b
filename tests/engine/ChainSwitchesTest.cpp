// The chain runs stage by stage over 128-sample runs; its ramps must still
// land on the same samples as the plain per-sample chain, bit for bit.
#include "ChainComparison.h"

#include <gtest/gtest.h>

TEST(ChainAgainstScalarReference, BitIdenticalThroughSwitchesInBlocksOfOddSizes)
{
    // Two rates: the ramps' lengths in samples differ, so they end elsewhere in a run.
    for (double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE(rate);
        const auto c = scalar_reference::compareChains(rate, scalar_reference::switchingRun(), 11);
        EXPECT_GT(c.samples, 2 * 38000); // long enough for the meters to close blocks
        EXPECT_EQ(c.differingSamples, 0) << "largest difference " << c.largestDifference << ", first in \""
                                         << (c.firstDifferenceIn ? c.firstDifferenceIn : "") << "\"";
        EXPECT_EQ(c.blocksWithDifferingReadings, 0)
            << "of " << c.blocks << " blocks; first in \"" << (c.firstDifferenceIn ? c.firstDifferenceIn : "") << "\"";
    }
}
