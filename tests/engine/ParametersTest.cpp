/*
 * Checks the parameter-reading helpers on raw values, including out-of-range and non-finite ones,
 * and the mapping from a loop-length choice index to seconds.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(ParameterReadRules, SwitchesAndChoices)
{
    using namespace pelmora;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct SwitchCase
    {
        float raw;
        bool def;
        bool expected;
    };
    // A switch reads on only strictly above 0.5, so 0.5 reads off and 0.5001 reads on; NaN falls
    // back to the default.
    for (auto c : { SwitchCase { 0.5f, true, false }, SwitchCase { 0.5001f, false, true },
                    SwitchCase { 0.0f, true, false }, SwitchCase { 1.0f, false, true }, SwitchCase { nan, true, true },
                    SwitchCase { nan, false, false }, SwitchCase { inf, false, false } })
        EXPECT_EQ(readSwitch(c.raw, c.def), c.expected) << c.raw;

    struct ChoiceCase
    {
        float raw;
        int n;
        int def;
        int expected;
    };
    // Choices round to the nearest index (2.5 gives 3, 1.49 gives 1) and clamp to 0..n-1, so 9
    // with n = 6 gives 5, but -inf gives the default 1 rather than the clamped 0.
    for (auto c : { ChoiceCase { 2.5f, 4, 0, 3 }, ChoiceCase { 1.49f, 4, 0, 1 }, ChoiceCase { -3.0f, 6, 0, 0 },
                    ChoiceCase { 9.0f, 6, 0, 5 }, ChoiceCase { nan, 6, 0, 0 }, ChoiceCase { -inf, 4, 1, 1 } })
        EXPECT_EQ(readChoice(c.raw, c.n, c.def), c.expected) << c.raw;

    // Indices 0 to 3 give 4, 8, 16 and 30 seconds; out-of-range indices such as 4 and -1 read as
    // 8.
    for (auto [idx, secs] : { std::pair { 0, 4.0 }, { 1, 8.0 }, { 2, 16.0 }, { 3, 30.0 }, { 4, 8.0 }, { -1, 8.0 } })
        EXPECT_EQ(loopSecondsForIndex(idx), secs);
}
