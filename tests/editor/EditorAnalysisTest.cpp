// Spectrum grid, band edges and smoothing; ring unwrapping; the RAM overview.
#include "EditorAnalysis.h"
#include "RamFreezeLooper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace pelmora::editor;

// Each case traces one grid point to its inclusive FFT bin range; at 44.1 kHz in 1/3 octave point
// 179 would end at bin 2085 and is cut to 2047, and at a 1000 Hz rate the band lies wholly above
// the top bin because the rate counts as 8 kHz.
TEST(SpectrumGrid, BandEdgesOfTheWorkedPoints)
{
    struct Case
    {
        double rate;
        bool third;
        int point, lo, hi;
    };
    const Case cases[] = {
        { 48000.0, false, 0, 1, 2 },         // 20 Hz
        { 48000.0, false, 90, 51, 59 },      // 644.8 Hz
        { 48000.0, false, 179, 1610, 1809 }, // 20 kHz
        { 44100.0, true, 179, 1654, 2047 },  // would reach 2085: cut at 2047
        { 48000.0, true, 0, 1, 2 },
        { 1000.0, false, 179, 2047, 2047 }, // below 8 kHz the rate counts as 8 kHz; everything above the top bin
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, point " << c.point << (c.third ? " 1/3" : " 1/6"));
        const auto bins = spectrumBandBins(c.point, spectrumBinWidth(c.rate), c.third);
        EXPECT_EQ(bins.lo, c.lo);
        EXPECT_EQ(bins.hi, c.hi);
    }
    // Bin 0 is never used and no band passes bin 2047, at any grid point.
    for (double rate : { 4000.0, 44100.0, 48000.0, 192000.0 })
        for (bool third : { false, true })
            for (int i = 0; i < kSpectrumPoints; ++i)
            {
                // Sweeps every point of both resolutions at low, common and high rates: bin 0
                // stays unused, no band passes 2047, and lo never exceeds hi.
                const auto b = spectrumBandBins(i, spectrumBinWidth(rate), third);
                ASSERT_GE(b.lo, 1);
                ASSERT_LE(b.hi, 2047);
                ASSERT_LE(b.lo, b.hi);
            }
}

TEST(SpectrumGrid, BinWidthUsesAtLeast8kHzAndIgnoresBrokenRates)
{
    // Width is max(rate, 8000) / 4096: 48000 / 4096 = 11.71875; 4000 counts as 8000, giving
    // 1.953125, and NaN and infinity give the same.
    EXPECT_FLOAT_EQ(spectrumBinWidth(48000.0), 11.71875f);
    EXPECT_FLOAT_EQ(spectrumBinWidth(4000.0), 1.953125f);
    EXPECT_FLOAT_EQ(spectrumBinWidth(std::numeric_limits<double>::quiet_NaN()), 1.953125f);
    EXPECT_FLOAT_EQ(spectrumBinWidth(std::numeric_limits<double>::infinity()), 1.953125f);
    EXPECT_FLOAT_EQ(spectrumGridFrequency(0), 20.0f);
    EXPECT_NEAR(spectrumGridFrequency(179), 20000.0f, 0.05f);
}

TEST(SpectrumGrid, LevelFloorCeilingAndSmoothing)
{
    // Levels are 20·log10(mag / 1024): zeros and a NaN give the -72 floor, 10240 would be +20 dB
    // but is capped at 6, and 102.4 gives -20.
    std::vector<float> mags(4096, 0.0f);
    EXPECT_EQ(spectrumBandLevelDb(mags.data(), { 10, 20 }), -72.0f);
    mags[15] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(spectrumBandLevelDb(mags.data(), { 10, 20 }), -72.0f);
    std::fill(mags.begin(), mags.end(), 1024.0f * 10.0f); // +20 dB
    EXPECT_EQ(spectrumBandLevelDb(mags.data(), { 10, 20 }), 6.0f);
    std::fill(mags.begin(), mags.end(), 1024.0f * 0.1f);
    EXPECT_NEAR(spectrumBandLevelDb(mags.data(), { 10, 20 }), -20.0f, 1e-4f);

    // Rising, the level moves 0.45 of the way: from -72 toward 0 the 72 dB gap shrinks to 39.6,
    // giving -39.6.
    EXPECT_NEAR(smoothSpectrumLevel(-72.0f, 0.0f), -39.6f, 1e-4f);
    // After a drop the distance shrinks by 0.84 per tick.
    float s = 0.0f;
    // Falling from 0 toward -50, the 50 dB gap keeps 0.84 of itself on each of three ticks.
    for (int i = 0; i < 3; ++i)
        s = smoothSpectrumLevel(s, -50.0f);
    EXPECT_NEAR(s + 50.0f, 50.0f * 0.84f * 0.84f * 0.84f, 1e-3f);
}

TEST(RingUnwrap, OldestFirstFromTheNextWriteSlot)
{
    // Slot i holds i, so each output value names the slot it came from.
    std::vector<pelmora::Relaxed<float>> ring(8);
    for (int i = 0; i < 8; ++i)
        ring[(size_t) i] = (float) i;
    struct Case
    {
        size_t next, n;
        std::vector<float> expected;
    };
    // The n values ending just before next are copied oldest first: next 3 with n 4 gives slots 7,
    // 0, 1, 2, and next 11 wraps to 3.
    const Case cases[] = {
        { 3, 8, { 3, 4, 5, 6, 7, 0, 1, 2 } }, // whole ring, oldest is the next slot
        { 3, 4, { 7, 0, 1, 2 } },             // the newest half
        { 0, 4, { 4, 5, 6, 7 } },
        { 11, 3, { 0, 1, 2 } }, // an index past the size wraps
    };
    for (const auto& c : cases)
    {
        std::vector<float> out(c.n, -1.0f);
        unwrapRing(ring.data(), ring.size(), c.next, out.data(), c.n);
        EXPECT_EQ(out, c.expected) << "next " << c.next << " n " << c.n;
    }
}

namespace
{
// A looper prepared at 48 kHz, with its capacity C cached for writing straight into its history.
struct PreparedLooper
{
    pelmora::RamFreezeLooper looper;
    uint64_t C = 0;

    PreparedLooper()
    {
        looper.prepare(48000.0);
        C = looper.capacity.get();
    }

    // Writes v to the left history and -v to the right over count slots starting at from, wrapping
    // at C.
    void fill(uint64_t from, uint64_t count, float v)
    {
        for (uint64_t k = 0; k < count; ++k)
        {
            looper.historyL[(from + k) % C] = v;
            looper.historyR[(from + k) % C] = -v;
        }
    }
};
} // namespace

// An unprepared looper returns false and leaves the columns as they were; a prepared one with only
// 255 recorded samples returns false and zeroes them.
TEST(RamOverview, NotPreparedOrTooShort)
{
    pelmora::RamFreezeLooper unprepared;
    std::array<float, 180> cols;
    cols.fill(0.5f);
    EXPECT_FALSE(computeRamOverview(unprepared, cols));
    EXPECT_EQ(cols[0], 0.5f) << "an unprepared looper leaves the columns alone";

    PreparedLooper p;
    ASSERT_GT(p.C, 0u);
    p.looper.publishedRecordedLength = 255;
    p.looper.publishedRecordIndex = 255;
    EXPECT_FALSE(computeRamOverview(p.looper, cols));
    EXPECT_EQ(cols[90], 0.0f) << "fewer than 256 samples zero the columns";
}

TEST(RamOverview, NewestSixtySecondsAcrossTheWrap)
{
    PreparedLooper p;
    // 60 s at 48 kHz over 180 columns gives 16000 samples per column.
    const uint64_t len = 2880000; // 60 s at 48 kHz
    ASSERT_GT(p.C, len + 64);
    // The writer has wrapped: the newest 1000 samples sit at 0..999.
    p.looper.publishedRecordIndex = 1000;
    p.looper.publishedRecordedLength = p.C;
    p.fill(0, p.C, 0.1f);
    p.fill(0, 1000, 0.8f); // newest: the last column
    // The window starts 2880000 samples back from write index 1000, wrapped into the ring.
    const uint64_t start = (1000 + p.C - len) % p.C;
    p.fill(start - 5000, 5000, 0.9f); // just older than the window: must not show
    p.fill(start, 16000, 0.4f);       // exactly the first column

    std::array<float, 180> cols {};
    ASSERT_TRUE(computeRamOverview(p.looper, cols));
    // Columns are scaled by the window's peak of 0.8: 0.8 gives 1.0, 0.4 gives 0.5 and 0.1 gives
    // 0.125; the 0.9 just before start would have changed that scale.
    EXPECT_FLOAT_EQ(cols[179], 1.0f);
    EXPECT_FLOAT_EQ(cols[0], 0.5f);
    EXPECT_FLOAT_EQ(cols[90], 0.125f);
}

TEST(RamOverview, FrozenShowsExactlyTheFrozenAudioAndQuietStaysTrue)
{
    PreparedLooper p;
    p.fill(0, p.C, 0.9f);
    // 360000 frozen samples from C - 100000 wrap past the ring's end; at 2000 samples per column
    // the 0.02 half fills columns 0 to 89 and the 0.04 half columns 90 to 179, while 0.9 outside
    // the frozen span must not show.
    const uint64_t start = p.C - 100000, length = 360000; // wraps
    p.fill(start, length / 2, 0.02f);
    p.fill(start + length / 2, length / 2, 0.04f);
    p.looper.publishedFrozen = true;
    p.looper.publishedFrozenStart = start;
    p.looper.publishedFrozenLength = length;
    p.looper.publishedRecordIndex = 12345;
    p.looper.publishedRecordedLength = p.C;

    std::array<float, 180> cols {};
    ASSERT_TRUE(computeRamOverview(p.looper, cols));
    // Peaks at or below 0.05 are drawn at their true height.
    for (int c = 0; c < 90; ++c)
        ASSERT_FLOAT_EQ(cols[(size_t) c], 0.02f) << c;
    for (int c = 90; c < 180; ++c)
        ASSERT_FLOAT_EQ(cols[(size_t) c], 0.04f) << c;
}
