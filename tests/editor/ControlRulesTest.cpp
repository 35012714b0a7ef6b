/*
 * Tests the pure rules behind editor controls using tables of inputs and expected results. The
 * rules covered are loop in and out placement for file and frozen modes, trim matching from two
 * loudness readings, status messages for loaded files and names that are not UTF-8, and the
 * playlist scroll limit. A seeded random sweep adds stale and reversed loops to show the loop
 * rules always return an ordered region of minimum width inside 0..1.
 */
#include "ControlRules.h"

#include <gtest/gtest.h>

#include <random>

using pelmora::LoopPoints;

// The table shows file loops keeping at least 0.01 of width and frozen loops at least 0.02; when a
// new point lands past or too close to the other, the other is moved 0.15 (file) or 0.2 (frozen)
// away, e.g. IN 0.5 before OUT 0.505 gives OUT 0.65, and OUT 0.3 before IN 0.6 gives IN 0.15.
TEST(LoopPoints, WorkedCases)
{
    enum Kind
    {
        fileIn,
        fileOut,
        frozenIn,
        frozenOut
    };
    struct Case
    {
        const char* name;
        Kind kind;
        double p;
        bool current; // loop enabled / custom region
        double other; // the current out (IN) or in (OUT)
        double in, out;
    };
    // When no loop or custom region is current, the other point falls back to the full range: IN
    // at 0.3 gets OUT 1.0, and a frozen OUT at 0.6 gets IN 0.0.
    const Case cases[] {
        { "OUT near the start, no loop", fileOut, 0.005, false, 0.0, 0.0, 0.01 },
        { "IN near the end, no loop", fileIn, 0.995, false, 1.0, 0.99, 1.0 },
        { "IN just before an enabled OUT", fileIn, 0.5, true, 0.505, 0.5, 0.65 },
        { "IN well before an enabled OUT keeps it", fileIn, 0.3, true, 0.8, 0.3, 0.8 },
        { "IN ignores a disabled loop", fileIn, 0.3, false, 0.4, 0.3, 1.0 },
        { "OUT after an enabled IN keeps it", fileOut, 0.7, true, 0.2, 0.2, 0.7 },
        { "OUT before an enabled IN", fileOut, 0.3, true, 0.6, 0.15, 0.3 },
        { "IN past a stale enabled OUT", fileIn, 0.8, true, 0.3, 0.8, 0.95 },
        { "frozen IN at the end", frozenIn, 0.99, false, 1.0, 0.98, 1.0 },
        { "frozen OUT at the start, no custom region", frozenOut, 0.01, false, 0.0, 0.0, 0.02 },
        { "frozen IN before a custom end", frozenIn, 0.4, true, 0.7, 0.4, 0.7 },
        { "frozen IN just before a custom end", frozenIn, 0.4, true, 0.41, 0.4, 0.6 },
        { "frozen OUT after a custom start", frozenOut, 0.6, true, 0.25, 0.25, 0.6 },
        { "frozen OUT ignores a region that is not custom", frozenOut, 0.6, false, 0.5, 0.0, 0.6 },
    };
    // Each kind calls its own rule with the same three inputs, so one table covers all four
    // functions.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopPoints r;
        switch (c.kind)
        {
            case fileIn:
                r = pelmora::fileLoopIn(c.p, c.current, c.other);
                break;
            case fileOut:
                r = pelmora::fileLoopOut(c.p, c.current, c.other);
                break;
            case frozenIn:
                r = pelmora::frozenLoopIn(c.p, c.current, c.other);
                break;
            case frozenOut:
                r = pelmora::frozenLoopOut(c.p, c.current, c.other);
                break;
        }
        EXPECT_NEAR(r.in, c.in, 1e-12);
        EXPECT_NEAR(r.out, c.out, 1e-12);
    }
}

// Steps p through 2001 positions from 0 to 1 with six trials each; trial 0 has no loop, and the
// rest draw the other point from -0.2..1.3 so values outside 0..1 and reversed orders occur.
TEST(LoopPoints, SweepKeepsOrderAndMinimumWidth)
{
    // Every position 0..1, with no loop and with current loops of every kind,
    // including stale ones outside 0..1 or reversed.
    std::mt19937 rng(13);
    // Seed 13 makes the draws, and so any failure, repeat from run to run.
    std::uniform_real_distribution<double> anywhere(-0.2, 1.3);
    const double tolerance = 1e-9;
    for (int step = 0; step <= 2000; ++step)
    {
        const double p = step / 2000.0;
        for (int trial = 0; trial < 6; ++trial)
        {
            const bool current = trial > 0;
            const double a = anywhere(rng), b = anywhere(rng);
            const struct
            {
                LoopPoints r;
                double width;
            } results[] {
                { pelmora::fileLoopIn(p, current, a), 0.01 },
                { pelmora::fileLoopOut(p, current, b), 0.01 },
                { pelmora::frozenLoopIn(p, current, a), 0.02 },
                { pelmora::frozenLoopOut(p, current, b), 0.02 },
            };
            for (const auto& x : results)
            {
                ASSERT_GE(x.r.in, 0.0) << p;
                ASSERT_LT(x.r.in, x.r.out) << p;
                ASSERT_LE(x.r.out, 1.0) << p;
                // The 1e-9 allowance absorbs rounding when the width is built as out minus in,
                // e.g. 0.99 and 1.0.
                ASSERT_GE(x.r.out - x.r.in, x.width - tolerance) << p << " " << a << " " << b;
            }
        }
    }
    // A position that is not a number is taken as the start.
    const auto r = pelmora::fileLoopIn(std::nan(""), false, 1.0);
    EXPECT_EQ(r.in, 0.0);
    EXPECT_EQ(r.out, 1.0);
}

// The table fits trim + (a - b) clamped to -24..+12 dB: -14 and -20 with trim 10 gives +16, held
// at +12; no result when a level is NaN or at or below -55 dB.
TEST(ControlRules, MatchLimitsAndClamps)
{
    struct Case
    {
        float a, b, trim;
        std::optional<float> result;
    };
    // The -54.9 case shows equal levels just above the limit leave the trim unchanged at 2.
    const Case cases[] {
        { -14.0f, -20.0f, 0.0f, 6.0f },
        { -14.0f, -20.0f, 10.0f, 12.0f },  // +16 clamps to +12
        { -30.0f, -8.0f, -10.0f, -24.0f }, // -32 clamps to -24
        { -20.0f, -14.0f, 3.0f, -3.0f },
        { -55.0f, -20.0f, 0.0f, std::nullopt }, // at the limit is not enough
        { -20.0f, -55.0f, 0.0f, std::nullopt },
        { -54.9f, -54.9f, 2.0f, 2.0f },
        { -70.0f, -70.0f, 0.0f, std::nullopt }, // the meters' floor: nothing plays
        { std::nanf(""), -20.0f, 0.0f, std::nullopt },
    };
    // Both have_value and the number are compared, so a result where none is expected fails at
    // once.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.a) + " " + juce::String(c.b) + " " + juce::String(c.trim));
        const auto r = pelmora::matchedTrimDb(c.a, c.b, c.trim);
        ASSERT_EQ(r.has_value(), c.result.has_value());
        if (r)
            EXPECT_NEAR(*r, *c.result, 1e-5f);
    }
}

// The one-file case is singular and the others plural; notAddedMessage shows the upper-cased file
// name of the first file only, with " +N" counting the rest.
TEST(ControlRules, MessagesAndScroll)
{
    EXPECT_EQ(pelmora::loadedFilesMessage(1), "LOADED 1 FILE");
    EXPECT_EQ(pelmora::loadedFilesMessage(2), "LOADED 2 FILES");
    EXPECT_EQ(pelmora::loadedFilesMessage(12), "LOADED 12 FILES");

    // Names as a folder listing gives them: bytes that are not UTF-8 kept as they are.
    const auto file = [](const char* bytes) { return juce::File(juce::String(juce::CharPointer_UTF8(bytes))); };
    // No files gives an empty message rather than a bare prefix.
    EXPECT_EQ(pelmora::notAddedMessage({}), "");
    EXPECT_EQ(pelmora::notAddedMessage({ file("/music/caf\xE9 mix.wav") }),
              juce::String::fromUTF8("NOT ADDED (NOT UTF-8): CAF\xEF\xBF\xBD MIX.WAV"));
    // The folder holds an invalid byte too, but only the file name appears; the two further files
    // become " +2".
    EXPECT_EQ(pelmora::notAddedMessage(
                  { file("/m\xFF/take \xE2\x99\xAB \xED\xA0\x80\xE2\x82.wav"), file("/a\xFF"), file("/b\xFF") }),
              juce::String::fromUTF8("NOT ADDED (NOT UTF-8): TAKE \xE2\x99\xAB \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                     "\xEF\xBF\xBD\xEF\xBF\xBD.WAV +2"));
    // A sequence of four bytes stands whole; one past U+10FFFF is four stray bytes.
    EXPECT_EQ(pelmora::notAddedMessage({ file("/m/\xF0\x9F\x8E\xB5\xF4\x90\x80\x80.wav") }),
              juce::String::fromUTF8("NOT ADDED (NOT UTF-8): \xF0\x9F\x8E\xB5\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                     "\xEF\xBF\xBD.WAV"));
    // Twenty characters stand whole; one more and the middle gives way.
    EXPECT_EQ(pelmora::notAddedMessage({ file("/m/mix f\xFCr kunde 10.wav") }),
              juce::String::fromUTF8("NOT ADDED (NOT UTF-8): MIX F\xEF\xBF\xBDR KUNDE 10.WAV"));
    // The expected text is split into two literals so the hex escape before it does not also
    // absorb the D and E that follow, which are hex digits.
    EXPECT_EQ(pelmora::notAddedMessage({ file("/m/mix f\xFCr kunde 100.wav") }),
              juce::String::fromUTF8("NOT ADDED (NOT UTF-8): MIX F\xEF\xBF\xBDR K\xE2\x80\xA6" "DE 100.WAV"));

    struct Case
    {
        int scroll, tracks, rows, expected;
    };
    // Each case expects the scroll clamped to 0..max(0, tracks - rows): 5 with 8 tracks and 4 rows
    // gives 4, 3 tracks in 4 rows gives 0, and 0 rows lets 7 stand.
    const Case cases[] {
        { 5, 8, 4, 4 }, { 3, 8, 4, 3 }, { 2, 3, 4, 0 }, { 0, 0, 4, 0 }, { -1, 8, 4, 0 }, { 7, 7, 0, 7 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(pelmora::clampedPlaylistScroll(c.scroll, c.tracks, c.rows), c.expected)
            << c.scroll << " " << c.tracks << " " << c.rows;
}
