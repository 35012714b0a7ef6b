/*
 * Compares two NowPlayingInfo values field by field with non-fatal gtest checks, using
 * EXPECT_DOUBLE_EQ for position and duration so tiny floating-point differences still pass.
 */
#pragma once

#include "NowPlayingInfo.h"

#include <gtest/gtest.h>

namespace pelmora::test
{

inline void expectInfo(const NowPlayingInfo& actual, const NowPlayingInfo& expected)
{
    EXPECT_EQ(actual.valid, expected.valid);
    EXPECT_EQ(actual.hasTrack, expected.hasTrack);
    EXPECT_EQ(actual.isPlaying, expected.isPlaying);
    EXPECT_EQ(actual.title, expected.title);
    EXPECT_EQ(actual.artist, expected.artist);
    EXPECT_DOUBLE_EQ(actual.positionSeconds, expected.positionSeconds);
    EXPECT_DOUBLE_EQ(actual.durationSeconds, expected.durationSeconds);
}

} // namespace pelmora::test
