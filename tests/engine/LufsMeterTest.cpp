/*
 * Checks the meter's short-term loudness, 30-block window peak, PLR and per-channel peak holds
 * against libebur128 and against fixed expectations. The helpers below build synthetic stereo
 * signals: sines, seeded filtered noise and a stepped tone. Tests feed these one sample at a time
 * through feed, or in runs through process and processPair. Every meter is prepared with a sample
 * rate before it takes samples, and readings come from the published fields through get() once a
 * block has closed. Several tests compare raw bytes of the published values and of the running
 * energy sum, so any change to the order of floating-point work in the meter shows up here.
 */
#include "LufsMeter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using pelmora::LufsMeter;

namespace
{
constexpr double kTwoPi = 6.283185307179586;

// Two channel buffers; feed indexes both with the same index, so right must be at least as long as
// left over any fed range.
struct Stereo
{
    std::vector<float> left, right;
};

// The length is seconds * rate truncated, e.g. 6 s at 44100 Hz gives 264600 samples. The phase is
// computed from the sample index in double, so no error builds up over long signals.
Stereo sine(double rate, double freq, double amplitude, double seconds)
{
    Stereo s;
    const auto n = static_cast<size_t>(seconds * rate);
    s.left.resize(n);
    for (size_t i = 0; i < n; ++i)
        s.left[i] = static_cast<float>(amplitude * std::sin(kTwoPi * freq * static_cast<double>(i) / rate));
    // Both channels carry the same tone, copied after left is filled.
    s.right = s.left;
    return s;
}

/** White noise through a three-pole 1/f approximation, independent per channel. */
Stereo pinkishNoise(double rate, double seconds, float gain)
{
    // The fixed seed makes the noise identical on every run, which the tolerance checks and the
    // bit-for-bit comparisons rely on. One generator serves both channels, so left and right get
    // different draws.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    Stereo s;
    const auto n = static_cast<size_t>(seconds * rate);
    for (auto* ch : { &s.left, &s.right })
    {
        // Filter state starts at zero for each channel, so the channels do not share history.
        float b0 = 0, b1 = 0, b2 = 0;
        ch->resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            const float w = white(rng);
            // Three one-pole low-pass states with different poles, summed with a direct term of
            // the white sample, shape the spectrum; gain scales the sum.
            b0 = 0.99765f * b0 + w * 0.0990460f;
            b1 = 0.96300f * b1 + w * 0.2965164f;
            b2 = 0.57000f * b2 + w * 1.0526913f;
            (*ch)[i] = gain * (b0 + b1 + b2 + w * 0.1848f);
        }
    }
    return s;
}

/** A 1 kHz tone switching between -20 and -30 dBFS every 1.55 s (off the block grid). */
Stereo alternating(double rate, double seconds)
{
    Stereo s = sine(rate, 1000.0, 1.0, seconds);
    for (size_t i = 0; i < s.left.size(); ++i)
    {
        // The segment index is floor(i / (1.55 * rate)), and even segments are loud. At 48 kHz the
        // first switch falls at sample 74400, which is not a multiple of the 4800-sample block, so
        // block boundaries straddle level changes. The two gains are 10^(-1) and 10^(-1.5).
        const bool loud = static_cast<long>(static_cast<double>(i) / (1.55 * rate)) % 2 == 0;
        s.left[i] *= loud ? 0.1f : 0.031622777f;
    }
    // The right channel is copied only after scaling, so both channels carry the stepped level.
    s.right = s.left;
    return s;
}

// Half-open range [from, to), one processSample call per stereo frame.
void feed(LufsMeter& m, const Stereo& s, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        m.processSample(s.left[i], s.right[i]);
}
} // namespace

// The ten expected values are the shelf's b0, b1, b2, a1, a2 followed by the high-pass's, in the
// same order as actual, to a tolerance of 1e-11.
TEST(LufsMeter, CoefficientsMatchTheirCheckValuesAt48k)
{
    const auto shelf = LufsMeter::shelfCoefficients(48000.0);
    const auto hp = LufsMeter::highPassCoefficients(48000.0);
    const double expected[] { 1.53512485958697,  -2.69169618940638, 1.19839281085285,  -1.69065929318241,
                              0.73248077421585,  0.99502992630005,  -1.99005985260009, 0.99502992630005,
                              -1.99004745483398, 0.99007225036621 };
    const double actual[] { shelf.b0, shelf.b1, shelf.b2, shelf.a1, shelf.a2, hp.b0, hp.b1, hp.b2, hp.a1, hp.a2 };
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1.0e-11) << "coefficient " << i;
}

// Each signal goes through the meter and libebur128 in lockstep, one meter block at a time. After
// 3 s both short-term readings are compared, and the meter's window peak is checked against the
// maximum of the reference's last 30 per-block sample peaks.
TEST(LufsMeter, AgreesWithLibebur128OnShortTermLoudnessAndWindowPeak)
{
    struct Case
    {
        const char* name;
        double rate;
        std::function<Stereo(double)> make;
    };
    const Case cases[] {
        { "1 kHz at 44.1k", 44100.0, [](double r) { return sine(r, 1000.0, 0.5, 6.0); } },
        { "100 Hz at 48k", 48000.0, [](double r) { return sine(r, 100.0, 0.3, 6.0); } },
        { "1 kHz at 48k", 48000.0, [](double r) { return sine(r, 997.0, 0.7, 6.0); } },
        { "10 kHz at 96k", 96000.0, [](double r) { return sine(r, 10000.0, 0.25, 6.0); } },
        { "40 Hz at 96k", 96000.0, [](double r) { return sine(r, 40.0, 0.8, 6.0); } },
        { "pink-ish noise at 48k", 48000.0, [](double r) { return pinkishNoise(r, 8.0, 0.1f); } },
        { "pink-ish noise at 44.1k", 44100.0, [](double r) { return pinkishNoise(r, 8.0, 0.05f); } },
        { "alternating -20/-30 dBFS at 48k", 48000.0, [](double r) { return alternating(r, 10.0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Stereo s = c.make(c.rate);
        LufsMeter meter;
        meter.prepare(c.rate);
        // Mode S enables short-term loudness in libebur128; SAMPLE_PEAK enables the per-call peak
        // read below.
        ebur128_state* ref =
            ebur128_init(2, static_cast<unsigned long>(c.rate), EBUR128_MODE_S | EBUR128_MODE_SAMPLE_PEAK);
        ASSERT_NE(ref, nullptr);

        // The block size comes from the meter, so both sides see identical chunks. Any tail
        // shorter than one block is never fed.
        const auto block = static_cast<size_t>(meter.blockSamples);
        std::vector<float> interleaved(2 * block);
        std::deque<double> refBlockPeaks;
        int compared = 0;
        for (size_t start = 0; start + block <= s.left.size(); start += block)
        {
            feed(meter, s, start, start + block);
            // libebur128 takes interleaved frames, so each block is interleaved into a reused
            // buffer.
            for (size_t i = 0; i < block; ++i)
            {
                interleaved[2 * i] = s.left[start + i];
                interleaved[2 * i + 1] = s.right[start + i];
            }
            ASSERT_EQ(ebur128_add_frames_float(ref, interleaved.data(), block), EBUR128_SUCCESS);

            // ebur128_prev_sample_peak reports the peak of the last add_frames call, i.e. of this
            // block alone. The deque keeps the last 30 of these as the reference window.
            double peakL = 0, peakR = 0;
            ebur128_prev_sample_peak(ref, 0, &peakL);
            ebur128_prev_sample_peak(ref, 1, &peakR);
            refBlockPeaks.push_back(std::max(peakL, peakR));
            if (refBlockPeaks.size() > 30)
                refBlockPeaks.pop_front();

            // Comparison starts only once 3 s have been fed, the length of the short-term window.
            if (start + block < static_cast<size_t>(3.0 * c.rate))
                continue;
            double shortTerm = 0;
            ASSERT_EQ(ebur128_loudness_shortterm(ref, &shortTerm), EBUR128_SUCCESS);
            EXPECT_NEAR(meter.shortTermLufs.get(), shortTerm, 0.1) << "block ending at " << start + block;

            const double refPeak = *std::max_element(refBlockPeaks.begin(), refBlockPeaks.end());
            // The reference peak is converted with 20 log10, e.g. a peak of 0.5 gives about -6.02
            // dB.
            EXPECT_NEAR(meter.windowPeakDb.get(), 20.0 * std::log10(refPeak), 1.0e-4);
            ++compared;
        }
        // With 100 ms blocks over 6 s, blocks ending at 3 s through 6 s give 31 comparisons; this
        // guards against a loop that compared nothing.
        EXPECT_GT(compared, 20);
        ebur128_destroy(&ref);
    }
}

TEST(LufsMeter, EdgeCases)
{
    {
        SCOPED_TRACE("digital silence");
        LufsMeter m;
        m.prepare(48000.0);
        // One second of zeros leaves both readings at the -70 floor, and PLR reads 0.
        feed(m, Stereo { std::vector<float>(48000), std::vector<float>(48000) }, 0, 48000);
        EXPECT_EQ(m.shortTermLufs.get(), -70.0f);
        EXPECT_EQ(m.windowPeakDb.get(), -70.0f);
        EXPECT_EQ(m.plrDb.get(), 0.0f);
    }
    {
        SCOPED_TRACE("1 kHz at full scale reads 0 LUFS, 0 dBFS, PLR near 0");
        LufsMeter m;
        m.prepare(48000.0);
        const auto s = sine(48000.0, 1000.0, 1.0, 4.0);
        feed(m, s, 0, s.left.size());
        EXPECT_NEAR(m.shortTermLufs.get(), 0.0, 0.07);
        EXPECT_NEAR(m.windowPeakDb.get(), 0.0, 1.0e-4);
        EXPECT_NEAR(m.plrDb.get(), 0.0, 0.07);
    }
    {
        // Block length at 8 kHz: the 0.5 sample plus 798 zeros makes 799 samples, one short of the
        // block, so no peak is published yet. The 800th sample closes the block and publishes 20
        // log10(0.5), about -6.0206 dB.
        SCOPED_TRACE("a block is 800 samples at 8 kHz");
        LufsMeter m;
        m.prepare(8000.0);
        EXPECT_EQ(m.blockSamples, 800);
        m.processSample(0.5f, 0.5f);
        feed(m, Stereo { std::vector<float>(798), std::vector<float>(798) }, 0, 798);
        EXPECT_EQ(m.windowPeakDb.get(), -70.0f) << "published before the block closed";
        m.processSample(0.0f, 0.0f);
        EXPECT_NEAR(m.windowPeakDb.get(), -6.0206f, 1.0e-3);
    }
    {
        SCOPED_TRACE("one full-scale sample stays in the window peak for 30 blocks");
        LufsMeter m;
        m.prepare(48000.0);
        // A full-scale sample in block 0. The inner loop starts at 1 in that block because one
        // sample has already been fed, so each iteration ends exactly on a block boundary.
        m.processSample(1.0f, 0.0f);
        int blocksAtZero = 0;
        for (int b = 0; b < 40; ++b)
        {
            for (int i = b == 0 ? 1 : 0; i < m.blockSamples; ++i)
                m.processSample(0.0f, 0.0f);
            // Blocks 0 to 29 should read 0 dB; from block 30 on the sample has left the 30-block
            // window and the reading falls to the floor.
            blocksAtZero += m.windowPeakDb.get() == 0.0f ? 1 : 0;
            if (b >= 30)
            {
                EXPECT_EQ(m.windowPeakDb.get(), -70.0f) << b;
            }
        }
        EXPECT_EQ(blocksAtZero, 30);
        EXPECT_EQ(m.plrDb.get(), 0.0f) << "no ratio once the peak has left the window";
    }
    {
        SCOPED_TRACE("a quiet window shows no PLR whatever its peak");
        LufsMeter m;
        m.prepare(48000.0);
        // A 0.0005 sine with one 0.01 spike gives a -40 dBFS window peak while loudness stays
        // below -60 LUFS, and PLR is still reported as 0.
        auto s = sine(48000.0, 1000.0, 0.0005, 2.0); // about -66.7 LUFS
        s.left[1000] = 0.01f;
        feed(m, s, 0, s.left.size());
        EXPECT_LT(m.shortTermLufs.get(), -60.0f);
        EXPECT_NEAR(m.windowPeakDb.get(), -40.0f, 1.0e-3);
        EXPECT_EQ(m.plrDb.get(), 0.0f);
    }
    {
        SCOPED_TRACE("constant loudness reads the same before and after the window fills");
        LufsMeter m;
        m.prepare(48000.0);
        const auto s = pinkishNoise(48000.0, 5.0, 0.2f);
        std::vector<float> readings;
        // Readings are taken every 4800 samples, i.e. 100 ms at 48 kHz, so readings[4] is taken
        // 0.5 s in, long before the 3 s window is full.
        for (size_t start = 0; start + 4800 <= s.left.size(); start += 4800)
        {
            feed(m, s, start, start + 4800);
            readings.push_back(m.shortTermLufs.get());
        }
        EXPECT_NEAR(readings[4], readings.back(), 0.3); // 0.5 s in against 5 s in
        EXPECT_GT(readings[4], -30.0f);
    }
}

// At 48 kHz, 5760 samples is 120 ms, one time constant. An exponential hold falls to e^-1 of its
// value: 1 becomes about 0.368, and the right hold, taken from |-0.5|, becomes about 0.184.
TEST(LufsMeter, PeakHoldsDecayWith120msTimeConstant)
{
    LufsMeter m;
    m.prepare(48000.0);
    m.processSample(1.0f, -0.5f);
    EXPECT_EQ(m.livePeakL, 1.0f);
    EXPECT_EQ(m.livePeakR, 0.5f);
    for (int i = 0; i < 5760; ++i) // 120 ms
        m.processSample(0.0f, 0.0f);
    EXPECT_NEAR(m.livePeakL, std::exp(-1.0), 1.0e-3);
    EXPECT_NEAR(m.livePeakR, 0.5 * std::exp(-1.0), 1.0e-3);
}

TEST(LufsMeter, RecoversFromNonFiniteInput)
{
    LufsMeter m;
    m.prepare(48000.0);
    const auto s = sine(48000.0, 1000.0, 0.5, 8.0);
    feed(m, s, 0, 48000);
    // NaN on the left and infinity on the right, 1 s in. The next 7 s of clean sine must bring the
    // readings back to 20 log10(0.5), about -6.02; the full-scale case shows that a 1 kHz sine
    // reads the same in LUFS as its amplitude in dBFS.
    m.processSample(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
    feed(m, s, 48000, s.left.size());
    EXPECT_NEAR(m.shortTermLufs.get(), 20.0 * std::log10(0.5), 0.1);
    EXPECT_NEAR(m.windowPeakDb.get(), 20.0 * std::log10(0.5), 0.01);
    EXPECT_TRUE(std::isfinite(m.livePeakL) && std::isfinite(m.livePeakR));
}

TEST(LufsMeter, RunsOfSamplesMatchOneSampleAtATimeBitForBit)
{
    // Runs that end short of, exactly on and past the 100 ms block ends, over
    // noise with a NaN and an infinity in it.
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE(rate);
        auto s = pinkishNoise(rate, 5.0, 0.3f);
        s.left[20000] = std::numeric_limits<float>::quiet_NaN();
        s.right[70001] = std::numeric_limits<float>::infinity();
        LufsMeter one, runs;
        one.prepare(rate);
        runs.prepare(rate);
        // At 48 kHz the run lengths are 1, 7, 512, 4280, 4800, 14405 and 64, cycled by k, so run
        // ends land before, on and past block ends at varying offsets.
        const int lengths[] { 1, 7, 512, runs.blockSamples - 520, runs.blockSamples, 3 * runs.blockSamples + 5, 64 };
        size_t start = 0;
        for (size_t k = 0; start < s.left.size(); ++k)
        {
            const auto length = static_cast<size_t>(lengths[k % std::size(lengths)]);
            const size_t n = std::min(length, s.left.size() - start);
            feed(one, s, start, start + n);
            runs.process(s.left.data() + start, s.right.data() + start, static_cast<int>(n));
            start += n;
            ASSERT_EQ(runs.blockCount, one.blockCount) << "after sample " << start;
            // Bit for bit: the published values and the running state.
            EXPECT_EQ(std::memcmp(&runs.energySum, &one.energySum, sizeof(double)), 0) << start;
            const float a[] { runs.shortTermLufs.get(), runs.windowPeakDb.get(), runs.plrDb.get(),
                              runs.livePeakL,           runs.livePeakR,          runs.blockPeak };
            const float b[] { one.shortTermLufs.get(), one.windowPeakDb.get(), one.plrDb.get(),
                              one.livePeakL,           one.livePeakR,          one.blockPeak };
            ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << "after sample " << start;
        }
        EXPECT_GT(one.shortTermLufs.get(), -30.0f) << "the meter recovered from the non-finite samples";
    }
}

TEST(LufsMeter, PairMatchesTwoMetersOnTheirOwnBitForBit)
{
    // Blocks ending together (as in the processor), and apart, where the pair
    // runs the meters one after the other; different rates give different
    // coefficients per pair of lanes.
    struct Case
    {
        const char* name;
        double rateA, rateB;
        size_t headStartB;
    };
    // A head start of 37 puts B's block ends 37 samples ahead of A's. Different rates give each
    // meter its own block length and coefficients.
    const Case cases[] { { "aligned", 48000.0, 48000.0, 0 },
                         { "b a few samples ahead", 48000.0, 48000.0, 37 },
                         { "different rates", 44100.0, 96000.0, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto a = pinkishNoise(48000.0, 4.0, 0.3f);
        // B's channels differ, and its right one is the louder: a lane mixed up
        // in the pair shows in a peak or an energy.
        auto b = sine(48000.0, 997.0, 0.5, 4.0);
        // A 997 Hz left channel at 0.5 and a 211 Hz right channel at 0.8.
        b.right = sine(48000.0, 211.0, 0.8, 4.0).left;
        a.left[30000] = std::numeric_limits<float>::quiet_NaN();
        LufsMeter pairA, pairB, soloA, soloB;
        pairA.prepare(c.rateA);
        soloA.prepare(c.rateA);
        pairB.prepare(c.rateB);
        soloB.prepare(c.rateB);
        // B's head start goes to both B meters alone, before any paired call.
        feed(soloB, b, 0, c.headStartB);
        pairB.process(b.left.data(), b.right.data(), static_cast<int>(c.headStartB));
        size_t start = 0;
        for (int k = 0; start + c.headStartB < b.left.size(); ++k)
        {
            // Chunks of 128, 61 and 61 repeat, clipped where B's data runs out. Both sources are 4
            // s long, so A, which lags B, always has enough data.
            const size_t n = std::min<size_t>(k % 3 == 0 ? 128 : 61, b.left.size() - c.headStartB - start);
            const size_t startB = start + c.headStartB;
            LufsMeter::processPair(pairA, a.left.data() + start, a.right.data() + start, pairB, b.left.data() + startB,
                                   b.right.data() + startB, static_cast<int>(n));
            feed(soloA, a, start, start + n);
            feed(soloB, b, startB, startB + n);
            start += n;
            // After every chunk, each pair member is checked byte for byte against its solo twin.
            for (const auto& [pair, solo] : { std::pair { &pairA, &soloA }, std::pair { &pairB, &soloB } })
            {
                const float x[] { pair->shortTermLufs.get(), pair->windowPeakDb.get(), pair->plrDb.get(),
                                  pair->livePeakL,           pair->livePeakR,          pair->blockPeak };
                const float y[] { solo->shortTermLufs.get(), solo->windowPeakDb.get(), solo->plrDb.get(),
                                  solo->livePeakL,           solo->livePeakR,          solo->blockPeak };
                ASSERT_EQ(std::memcmp(x, y, sizeof(x)), 0) << "after sample " << start;
                ASSERT_EQ(std::memcmp(&pair->energySum, &solo->energySum, sizeof(double)), 0) << start;
                ASSERT_EQ(pair->blockCount, solo->blockCount);
            }
        }
        EXPECT_GT(pairB.shortTermLufs.get(), -20.0f) << "blocks closed and were published";
    }
}
