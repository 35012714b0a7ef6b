/*
 * Table-driven checks of the wave bar's pure rules: pixel-to-fraction mapping, handle hits,
 * clamping of loop spans, playlist rows and wheel scrolling, and which dropped paths are taken.
 * Each table row runs under a trace naming its inputs, so a failure points at the row.
 */
#include "WaveBarRules.h"
#include "DropRules.h"

#include <gtest/gtest.h>

using namespace pelmora;

namespace
{
// With that span, x 14 maps to 0, 806 to 1, and 212 to (212 - 14) / 792 = 0.25.
const juce::Rectangle<int> kBar { 0, 424, 820, 64 }; // x0 = 14, W = 792
}

TEST(WaveBarRules, FractionsAtTheEdgesAndBeyond)
{
    struct Case
    {
        juce::Rectangle<int> bar;
        int x;
        double fraction;
    };
    const Case cases[] = {
        { kBar, 410, 0.5 },
        { kBar, 14, 0.0 },
        { kBar, 13, 0.0 },
        { kBar, -300, 0.0 },
        { kBar, 806, 1.0 },
        { kBar, 807, 1.0 },
        { kBar, 5000, 1.0 },
        { kBar, 212, 0.25 },
        { { 100, 0, 820, 64 }, 510, 0.5 }, // the bar's own x counts
        { { 0, 0, 29, 64 }, 15, 1.0 },     // a span narrower than 2 px counts as 1 px
        { { 0, 0, 10, 64 }, 14, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "bar x " << c.bar.getX() << " w " << c.bar.getWidth() << ", x " << c.x);
        EXPECT_FLOAT_EQ(wavebar::pressFraction(c.x, c.bar), (float) c.fraction);
        // Both mappings clamp to 0..1 beyond the span's ends, as the -300 and 5000 rows show.
        EXPECT_DOUBLE_EQ(wavebar::dragFraction(c.x, c.bar), c.fraction);
    }
    // Press fractions are single precision, drag fractions double.
    EXPECT_EQ(wavebar::pressFraction(15, kBar), 1.0f / 792.0f);
    // The exact equalities pin each result's type: the press value is the float quotient, the drag
    // value the double one.
    EXPECT_EQ(wavebar::dragFraction(15, kBar), 1.0 / 792.0);
}

TEST(WaveBarRules, HandleHits)
{
    using wavebar::Handle;
    struct Case
    {
        const char* what;
        double in, out;
        int x;
        Handle expected;
    };
    // A boundary at fraction u is drawn at 14 + u * 792.
    const Case cases[] = {
        { "on IN", 0.25, 0.75, 212, Handle::in },
        { "10 px right of IN still hits", 0.25, 0.75, 222, Handle::in },
        { "11 px left of IN misses", 0.25, 0.75, 201, Handle::none },
        { "on OUT", 0.25, 0.75, 608, Handle::out },
        { "10 px left of OUT", 0.25, 0.75, 598, Handle::out },
        { "between the handles", 0.25, 0.75, 410, Handle::none },
        { "narrow loop: both hit, IN wins", 0.50, 0.51, 414, Handle::in },
        { "narrow loop: right of both, only OUT", 0.50, 0.51, 422, Handle::out },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Handles reach 10 px on either side of the drawn boundary. In the narrow loop IN is drawn
        // at 410 and OUT at 14 + 0.51 * 792 = 417.92; x 414 is within reach of both and gets IN,
        // while x 422 is 12 px past IN and only OUT reaches it.
        EXPECT_EQ(wavebar::handleAt(c.x, c.in, c.out, kBar), c.expected);
    }
}

TEST(WaveBarRules, LoopStores)
{
    struct Case
    {
        const char* what;
        double in, out;
        wavebar::LoopSpan file, region;
    };
    const Case cases[] = {
        { "inside: unchanged", 0.3, 0.6, { 0.3, 0.6 }, { 0.3, 0.6 } },
        { "beyond both ends", -1.0, 5.0, { 0.0, 1.0 }, { 0.0, 1.0 } },
        { "at the far end", 0.995, 0.999, { 0.98, 0.99 }, { 0.98, 1.0 } },
        { "narrower than the minimum", 0.5, 0.505, { 0.5, 0.51 }, { 0.5, 0.52 } },
        { "reversed", 0.6, 0.3, { 0.6, 0.61 }, { 0.6, 0.62 } },
        { "both below zero", -0.5, -0.2, { 0.0, 0.01 }, { 0.0, 0.02 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto f = wavebar::fileLoopStore(c.in, c.out);
        // File loops keep at least 0.01 of width and regions 0.02. A reversed or too-narrow pair
        // keeps its in and pushes out up, as 0.6..0.3 becoming 0.6..0.61 shows. Near the end the
        // file loop stops at 0.99, while a region may reach 1.
        const auto r = wavebar::regionStore(c.in, c.out);
        EXPECT_NEAR(f.in, c.file.in, 1e-12);
        EXPECT_NEAR(f.out, c.file.out, 1e-12);
        EXPECT_NEAR(r.in, c.region.in, 1e-12);
        EXPECT_NEAR(r.out, c.region.out, 1e-12);
    }
    // Whatever goes in, the stores give 0 <= in < out <= 1 and their minimum widths.
    for (double a = -0.1; a <= 1.1; a += 0.013)
        for (double b = -0.1; b <= 1.1; b += 0.017)
        {
            const auto f = wavebar::fileLoopStore(a, b);
            const auto r = wavebar::regionStore(a, b);
            // The sweep covers out-of-range, reversed and narrow pairs; ASSERT stops at the first
            // bad pair rather than reporting thousands of failures.
            ASSERT_TRUE(0.0 <= f.in && f.out <= 1.0 && f.out - f.in >= 0.01 - 1e-12) << a << " " << b;
            ASSERT_TRUE(0.0 <= r.in && r.out <= 1.0 && r.out - r.in >= 0.02 - 1e-12) << a << " " << b;
        }
}

TEST(WaveBarRules, PlaylistRowsAndWheel)
{
    const juce::Rectangle<int> list { 0, 488, 820, 126 }; // 4 full rows
    struct RowCase
    {
        int y, scroll, tracks, row;
    };
    const RowCase rows[] = {
        { 488, 0, 3, 0 },  { 513, 0, 3, 0 },   { 514, 0, 3, 1 },
        { 540, 0, 3, 2 },  { 566, 0, 3, -1 }, // below the last track
        { 488, 2, 10, 2 }, { 613, 6, 10, -1 }, { 590, 6, 10, 9 },
        { 487, 0, 3, -1 }, { 614, 0, 10, -1 }, // outside the panel
    };
    // Rows are 26 px high from the panel top: y 514 is 26 px down, so it is row 1. With scroll 6
    // and 10 tracks, y 613 is row 6 + 125 / 26 = 10, past the last track, so -1.
    for (const auto& c : rows)
        EXPECT_EQ(wavebar::playlistRowAt(c.y, list, c.scroll, c.tracks), c.row)
            << "y " << c.y << " scroll " << c.scroll;
    EXPECT_EQ(wavebar::playlistRowAt(488, {}, 0, 3), -1);

    // Three tracks in four rows never scroll; ten scroll one row per event up to 6.
    int scroll = 0;
    for (int i = 0; i < 5; ++i)
        scroll = wavebar::scrollAfterWheel(scroll, -1.0f, 3, 126);
    EXPECT_EQ(scroll, 0);
    for (int i = 0; i < 3; ++i)
        scroll = wavebar::scrollAfterWheel(scroll, -0.01f, 10, 126);
    EXPECT_EQ(scroll, 3);
    for (int i = 0; i < 10; ++i)
        scroll = wavebar::scrollAfterWheel(scroll, -50.0f, 10, 126);
    // Ten tracks in four full rows allow scrolling to 10 - 4 = 6. Any negative delta moves one row
    // per event, whether it is -0.01 or -50.
    EXPECT_EQ(scroll, 6);
    EXPECT_EQ(wavebar::scrollAfterWheel(scroll, 0.0f, 10, 126), 6);
    EXPECT_EQ(wavebar::scrollAfterWheel(scroll, 3.0f, 10, 126), 5);
    EXPECT_EQ(wavebar::scrollAfterWheel(0, 3.0f, 10, 126), 0);
    EXPECT_EQ(wavebar::scrollAfterWheel(0, -1.0f, 10, 10), 1); // a panel lower than one row counts as one row
}

TEST(DropRules, AcceptedEndings)
{
    struct Case
    {
        juce::StringArray paths;
        bool accepted;
    };
    const Case cases[] = {
        { { "/m/a.wav" }, true },
        { { "/m/a.WAV" }, true },
        { { "/m/a.Aif" }, true },
        { { "/m/a.aiff" }, true },
        { { "/m/a.flac" }, true },
        { { "/m/a.mp3" }, true },
        { { "/m/a.m4a" }, true },
        { { "/m/a.OGG" }, true },
        { { "/m/notes.txt" }, false },
        { { "/m/notes.txt", "/m/Take 2.WAV" }, true },
        { { "/m/a.wav.txt" }, false },
        { { "/m.wav/readme" }, false }, // a folder's ending is not the file's
        { { "/m/wav" }, false },
        { { "/m/a.opus", "/m/a.wma" }, false },
        { {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(drop::acceptsDrag(c.paths), c.accepted) << c.paths.joinIntoString(", ");

    const auto files = drop::filesFromPaths({ "/m/a.wav", "relative.wav" });
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].getFullPathName(), "/m/a.wav");
    // A relative path still yields an entry, an empty file, so the list keeps one entry per path.
    EXPECT_EQ(files[1].getFullPathName(), "");
}
