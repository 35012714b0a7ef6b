/*
 * Checks the reference-path conditioning: the auto-match step that moves B's offset toward the A/B
 * loudness difference, the trim target that adds the user trim to that offset, and the ceiling
 * limiter that keeps B under kCeilingLevel. Unit cases call autoMatchStep, trimTargetGain and a
 * CeilingLimiter directly on hand-built signals. The other cases run whole blocks through a
 * ScratchProcessor via PelmoraProcessorTestAccess::runBlock, which takes A then B buffers and
 * leaves the output in the A pair. Each limiter is built through limiterAt so that its release
 * coefficient fits the sample rate before the first process call.
 */
#include "ReferenceConditioning.h"
#include "ProcessorTestAccess.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <vector>

using namespace pelmora;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Sets releaseCoef from releaseCoefFor(rate) and nothing else; the 50 ms recovery check below
// depends on this coefficient matching the rate.
CeilingLimiter limiterAt(double rate)
{
    CeilingLimiter c;
    c.releaseCoef = CeilingLimiter::releaseCoefFor(rate);
    return c;
}

/** Runs a mono signal (same on both channels) through a limiter; returns the output. */
std::vector<float> limit(CeilingLimiter& c, const std::vector<float>& in, bool on = true)
{
    // Feeds the same sample to both channels, so any left/right difference in the output can only
    // come from the limiter itself.
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        float l = in[i], r = in[i];
        c.process(l, r, on);
        // Identical inputs must give identical outputs; only the left channel is kept.
        EXPECT_EQ(l, r);
        out[i] = l;
    }
    return out;
}

// Amplitude may exceed 1 (the tests use 4.0) to drive the limiter far past the ceiling; phase is
// in radians and is added after the 2π·f·i/rate term.
std::vector<float> sineWave(double rate, double freq, double amplitude, double phase, int n)
{
    std::vector<float> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        s[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * kPi * freq * i / rate + phase));
    return s;
}
} // namespace

TEST(AutoMatch, StepFollowsTheLoudnessDifference)
{
    struct Case
    {
        const char* name;
        float offset;
        bool on;
        float lufsA, lufsB, dt, expected;
    };
    // The expectations fit a rate of 0.75 dB/s per dB of (lufsA − lufsB), clamped to ±2.5 dB/s,
    // then the offset clamped to [−24, +18]. Traced: a 6 dB gap gives 4.5 dB/s, capped to 2.5, so
    // 0.25 over 0.1 s; a 2 dB gap gives 1.5 dB/s, so 1 + 0.15 = 1.15. When auto-match is off the
    // offset returns toward 0 at 12 dB/s (18 − 6 = 12; −3 + 1.2 = −1.8) and stops at 0 rather than
    // overshooting.
    const Case cases[] {
        { "6 dB short: full 2.5 dB/s", 0.0f, true, -14.0f, -20.0f, 0.1f, 0.25f },
        { "2 dB short: 0.75 dB/s per dB", 1.0f, true, -14.0f, -16.0f, 0.1f, 1.15f },
        { "too loud: falls at 2.5 dB/s", 3.0f, true, -20.0f, -10.0f, 0.2f, 2.5f },
        { "capped at +18", 17.9f, true, -10.0f, -40.0f, 1.0f, 18.0f },
        { "capped at -24", -23.9f, true, -40.0f, -10.0f, 1.0f, -24.0f },
        { "B silent: holds", 4.0f, true, -14.0f, -70.0f, 0.5f, 4.0f },
        { "A at -50: holds", 4.0f, true, -50.0f, -20.0f, 0.5f, 4.0f },
        { "off: returns at 12 dB/s", 18.0f, false, -14.0f, -20.0f, 0.5f, 12.0f },
        { "off: returns from below", -3.0f, false, -14.0f, -20.0f, 0.1f, -1.8f },
        { "off: lands on 0", 0.5f, false, -14.0f, -20.0f, 0.1f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(autoMatchStep(c.offset, c.on, c.lufsA, c.lufsB, c.dt), c.expected, 1.0e-5f) << c.name;

    // At 12 dB/s, +18 dB takes 1.5 s, which is about 141 blocks of 512 samples at 48 kHz. The loop
    // ends only on an exact 0, so without the landing clamp it would run to the 1000-block guard.
    float offset = 18.0f;
    int blocks = 0;
    while (offset != 0.0f && blocks < 1000)
    {
        offset = autoMatchStep(offset, false, -14.0f, -20.0f, 512.0f / 48000.0f);
        ++blocks;
    }
    EXPECT_NEAR(blocks * 512.0 / 48000.0, 1.5, 512.0 / 48000.0) << "from +18 dB back to 0 in 1.5 s";

    // The three cases fit the sum of offset and trim in dB, clamped to [−36, +18]: 18 + 12 reads
    // +18, −24 − 24 reads −36, and 2.5 − 6 gives −3.5.
    EXPECT_NEAR(trimTargetGain(18.0f, 12.0f), test::dbToGain(18.0), 1.0e-5f);
    EXPECT_NEAR(trimTargetGain(-24.0f, -24.0f), test::dbToGain(-36.0), 1.0e-7f);
    EXPECT_NEAR(trimTargetGain(2.5f, -6.0f), test::dbToGain(-3.5), 1.0e-6f);
}

// A 1 kHz sine is used so that the dBFS level of each side sets its loudness. A sits 6 dB above B,
// so the offset has to settle at +6.
TEST(AutoMatch, ClosedLoopSettlesOnTheLoudnessDifference)
{
    const double rate = 48000.0;
    const int block = 512;
    test::ScratchProcessor proc;
    test::setParam(*proc, ParamIds::autoMatch, 1.0f);
    proc->prepareToPlay(rate, block);
    PelmoraProcessorTestAccess access { *proc };

    // 1 kHz reads within hundredths of its level in dBFS: A at -14, B at -20 LUFS.
    const float ampA = test::dbToGain(-14.0), ampB = test::dbToGain(-20.0);
    std::vector<float> buf(4 * block);
    float* aL = buf.data();
    float* aR = aL + block;
    float* bL = aR + block;
    float* bR = bL + block;
    double settledAt = -1.0;
    // Runs 45 s of audio in 512-sample blocks.
    for (int k = 0; k * block < 45 * rate; ++k)
    {
        for (int i = 0; i < block; ++i)
        {
            const double s = std::sin(2.0 * kPi * 1000.0 * (k * block + i) / rate);
            aL[i] = aR[i] = static_cast<float>(ampA * s);
            bL[i] = bR[i] = static_cast<float>(ampB * s);
        }
        access.runBlock(aL, aR, bL, bR, block);
        // t is the end time of block k. For example, k = 0 ends at 512 / 48000 ≈ 10.7 ms.
        const double t = (k + 1) * block / rate;
        const bool within = std::abs(proc->autoMatchOffsetDb.get() - 6.0f) < 0.1f;
        // Any block outside ±0.1 dB of +6 clears settledAt. The value left at the end is therefore
        // the start of the last unbroken stretch inside the band, not the first time the band was
        // touched.
        if (! within)
            settledAt = -1.0;
        else if (settledAt < 0.0)
            settledAt = t;
    }
    EXPECT_GE(settledAt, 0.0) << "offset ended at " << proc->autoMatchOffsetDb.get();
    EXPECT_LE(settledAt, 30.0) << "settled (and stayed) only after " << settledAt << " s";
    // B's short-term reading matching A's shows that meterB sees B after the offset has been
    // applied.
    EXPECT_NEAR(proc->meterB.shortTermLufs.get(), proc->meterA.shortTermLufs.get(), 0.1f);
    std::cout << "[ figure ] auto-match within 0.1 dB of +6 dB from " << settledAt << " s on\n";
}

TEST(Ceiling, EdgeCases)
{
    const double rate = 48000.0;
    {
        SCOPED_TRACE("a lone sample of 2.0 after silence");
        auto c = limiterAt(rate);
        std::vector<float> in(4000, 0.0f);
        in[100] = 2.0f;
        const auto out = limit(c, in);
        // A 2.0 spike has to come out at exactly the ceiling, so the gain at that very sample is
        // already kCeilingLevel / 2; no look-ahead delay shifts the spike.
        EXPECT_EQ(out[100], kCeilingLevel);
        // kCeilingLevel sits 0.3 dB under full scale (see the window-peak check further down).
        // Halving it adds 6.02 dB, giving about −6.32 dB.
        EXPECT_NEAR(CeilingLimiter::reductionDbFor(c.minGain), -6.32, 0.01);
        // 50 ms after the spike the remaining reduction has fallen to 1/e.
        c = limiterAt(rate);
        // The 101 samples up to and including the spike, plus 2400 samples (50 ms at 48 kHz).
        limit(c, std::vector<float>(in.begin(), in.begin() + 101 + 2400));
        // The reduction still remaining, (1 − gain), divided by the reduction right after the
        // spike, (1 − ceiling / 2), reads e⁻¹. That is the decay of a one-pole release whose time
        // constant is 50 ms.
        EXPECT_NEAR((1.0f - c.gain) / (1.0f - kCeilingLevel / 2.0f), std::exp(-1.0), 0.01);
    }
    {
        SCOPED_TRACE("full-scale square wave: the estimate sees the overshoot at each edge");
        auto c = limiterAt(rate);
        std::vector<float> in(48000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (i / 4) % 2 == 0 ? 1.0f : -1.0f;
        const auto out = limit(c, in);
        // Catmull-Rom through 1, 1, 1, -1 peaks at 1.140625 (t = 0.75).
        EXPECT_NEAR(c.minGain, kCeilingLevel / 1.140625f, 1.0e-6f);
        // 20·log10(kCeilingLevel / 1.140625): the 1.14 dB of overshoot plus the 0.3 dB ceiling
        // margin.
        EXPECT_NEAR(CeilingLimiter::reductionDbFor(c.minGain), -1.4427, 0.001);
        for (float v : out)
            ASSERT_LE(std::abs(v), kCeilingLevel);
    }
    {
        SCOPED_TRACE("off: B passes above full scale and the gain stays at unity");
        auto c = limiterAt(rate);
        // Gain is set to 0.5 in advance, to show that switching off resets it to 1 rather than
        // only leaving it alone.
        c.gain = 0.5f;
        const auto out = limit(c, { 1.5f, -1.7f, 0.2f }, false);
        EXPECT_EQ(out, (std::vector<float> { 1.5f, -1.7f, 0.2f }));
        EXPECT_EQ(c.gain, 1.0f);
        EXPECT_EQ(c.minGain, 1.0f);
        // After the three inputs 1.5, −1.7 and 0.2, the first of them sits in historyL[0]. The
        // interpolation history keeps filling while off, so switching back on starts from real
        // samples.
        EXPECT_EQ(c.historyL[0], 1.5f) << "the history advances while off";
    }
    {
        SCOPED_TRACE("reductions deeper than -24 dB read -24; slight ones read 0");
        // Depths beyond −24 dB are clamped for display, and 0.9996 (about −0.0035 dB) is shown as
        // no reduction at all.
        EXPECT_EQ(CeilingLimiter::reductionDbFor(kCeilingLevel / 1000.0f), -24.0f);
        EXPECT_EQ(CeilingLimiter::reductionDbFor(0.9996f), 0.0f);
        EXPECT_EQ(CeilingLimiter::reductionDbFor(1.0f), 0.0f);
        EXPECT_NEAR(CeilingLimiter::reductionDbFor(0.5f), -6.0206f, 1.0e-4f);
    }
}

TEST(Ceiling, SamplePeakNeverExceedsTheCeiling)
{
    // The fixed seed makes the noise, and any failure, repeatable.
    std::mt19937 rng(3);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        std::vector<std::vector<float>> signals;
        // 0.49·rate puts the top tone just under Nyquist, where sample values vary most between
        // neighbours.
        for (double f : { 100.0, 1000.0, 12000.0, 16000.0, 0.49 * rate })
            signals.push_back(sineWave(rate, f, 4.0, 0.3, 20000));
        std::vector<float> noise(20000);
        for (auto& v : noise)
            v = 3.0f * gauss(rng);
        signals.push_back(noise);

        for (const auto& s : signals)
        {
            auto c = limiterAt(rate);
            for (size_t i = 0; i < s.size(); ++i)
            {
                // The right channel is −0.5 times the left, so the channels differ in both sign
                // and level while sharing the limiter.
                float l = s[i], r = -0.5f * s[i];
                c.process(l, r, true);
                ASSERT_LE(std::abs(l), kCeilingLevel);
                ASSERT_LE(std::abs(r), kCeilingLevel);
            }
        }
    }
}

TEST(Ceiling, RunsMatchOneSampleAtATimeBitForBit)
{
    // Loud, quiet and switched-off stretches in runs of several lengths,
    // left and right different: every output and the state must agree.
    std::mt19937 rng(11);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    auto single = limiterAt(44100.0), runs = limiterAt(44100.0);
    // Run lengths cycle through seven sizes, including 1 and sizes just under and at powers of
    // two. On is false whenever k % 11 == 5, and every third run is quiet.
    const int lengths[] { 1, 2, 3, 128, 5, 64, 127 };
    for (int k = 0; k < 400; ++k)
    {
        const int n = lengths[k % 7];
        const bool on = k % 11 != 5;
        const float level = k % 3 == 0 ? 0.2f : 2.5f;
        std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            l[static_cast<size_t>(i)] = level * gauss(rng);
            r[static_cast<size_t>(i)] = level * gauss(rng);
        }
        // The per-sample reference works on copies; processRun overwrites l and r in place.
        auto el = l, er = r;
        for (size_t i = 0; i < el.size(); ++i)
            single.process(el[i], er[i], on);
        runs.processRun(l.data(), r.data(), n, on);
        // memcmp compares the exact bits, so even a difference between −0 and +0 or a last-bit
        // rounding change fails.
        ASSERT_EQ(std::memcmp(l.data(), el.data(), l.size() * sizeof(float)), 0) << "run " << k;
        ASSERT_EQ(std::memcmp(r.data(), er.data(), r.size() * sizeof(float)), 0) << "run " << k;
        // The whole state, gain, minGain and both three-sample histories, must match too, or the
        // next run could diverge.
        const float a[] { runs.gain,        runs.minGain,     runs.historyL[0], runs.historyL[1],
                          runs.historyL[2], runs.historyR[0], runs.historyR[1], runs.historyR[2] };
        const float b[] { single.gain,        single.minGain,     single.historyL[0], single.historyL[1],
                          single.historyL[2], single.historyR[0], single.historyR[1], single.historyR[2] };
        ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << "run " << k;
        // minGain keeps its lowest value across runs until the caller resets it. Both limiters are
        // reset together every 20 runs.
        if (k % 20 == 19)
            single.minGain = runs.minGain = 1.0f; // as at a block end
    }
    // Confirms that the final stretch was still reducing, so the comparison exercised the gain
    // path.
    EXPECT_LT(single.gain, 1.0f) << "the runs ended with the limiter working";
}

TEST(Ceiling, ProcessorHoldsBUnderTheCeilingAndReportsTrueOvershoot)
{
    // The true peak of sines near the top of the band after the ceiling, as a
    // 4x-oversampled meter sees it. A figure for the record, not a bound.
    const double rate = 48000.0;
    // 188 × 512 = 96,256 samples, a little over 2 s at 48 kHz.
    const int block = 512, n = 188 * block; // about 2 s
    for (double freq : { 12000.0, 16000.0 })
    {
        double worstTruePeak = 0.0;
        for (int step = 0; step < 12; ++step)
        {
            // Twelve starting phases, in steps of π/12 from 0 to 11π/12.
            const double phase = step * kPi / 12.0;
            test::ScratchProcessor proc;
            // Selects B for the output, so the ceiling is in the monitored path.
            test::setParam(*proc, ParamIds::sourceAB, 1.0f);
            proc->prepareToPlay(rate, block);
            PelmoraProcessorTestAccess access { *proc };
            const auto b = sineWave(rate, freq, 1.0, phase, n);
            std::vector<float> outBufL(static_cast<size_t>(n), 0.0f), outBufR(static_cast<size_t>(n), 0.0f);
            float* outL = outBufL.data();
            float* outR = outBufR.data();
            for (int k = 0; k < n; k += block)
                access.runBlock(outL + k, outR + k, b.data() + k, b.data() + k, block);

            std::vector<float> interleavedBuf(2 * static_cast<size_t>(n));
            float* interleaved = interleavedBuf.data();
            for (int i = 0; i < n; ++i)
            {
                ASSERT_LE(std::abs(outL[i]), kCeilingLevel);
                interleaved[2 * i] = outL[i];
                interleaved[2 * i + 1] = outR[i];
            }
            // The meter's window peak must sit at or below −0.3 dB, give or take rounding.
            EXPECT_LE(proc->meterB.windowPeakDb.get(), -0.3f + 1.0e-4f);

            // libebur128 in true-peak mode oversamples before taking the peak.
            ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_TRUE_PEAK);
            ASSERT_NE(st, nullptr);
            // Skip the first 100 ms, before the limiter has seen a full cycle.
            ebur128_add_frames_float(st, interleaved + 2 * 4800, static_cast<size_t>(n - 4800));
            double tp = 0.0;
            ebur128_true_peak(st, 0, &tp);
            ebur128_destroy(&st);
            worstTruePeak = std::max(worstTruePeak, tp);
        }
        const double dbtp = 20.0 * std::log10(worstTruePeak);
        std::cout << "[ figure ] " << freq << " Hz sine at 0 dBFS after the ceiling: true peak " << dbtp
                  << " dBTP (4x oversampled, worst of 12 phases)\n";
        testing::Test::RecordProperty(freq == 12000.0 ? "truePeak12k" : "truePeak16k", std::to_string(dbtp));
    }
}

TEST(ReferenceEntry, NonFiniteBNeverReachesTheOutputOrLatchesState)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const double rate = 48000.0;
    const int block = 512;

    for (bool sourceB : { false, true })
    {
        // bandSolo is set with B selected so that B's samples also pass through the soloed band
        // path. The ceiling is switched off so that it cannot hide what reaches the output.
        SCOPED_TRACE(sourceB ? "B selected, Sub soloed" : "A selected");
        test::ScratchProcessor proc;
        test::setParam(*proc, ParamIds::sourceAB, sourceB ? 1.0f : 0.0f);
        test::setParam(*proc, ParamIds::bandSolo, sourceB ? 1.0f : 0.0f);
        test::setParam(*proc, ParamIds::safeCeiling, 0.0f);
        proc->prepareToPlay(rate, block);
        PelmoraProcessorTestAccess access { *proc };

        std::vector<float> buf(6 * block);
        float* aL = buf.data();
        float* aR = aL + block;
        float* bL = aR + block;
        float* bR = bL + block;
        float* inL = bR + block;
        float* inR = inL + block;
        for (int k = 0; k < 100; ++k)
        {
            for (int i = 0; i < block; ++i)
            {
                // A and B are sines at different frequencies, so any leak of B into an A-selected
                // output would change the samples.
                aL[i] = aR[i] = 0.25f * static_cast<float>(std::sin(0.01 * (k * block + i)));
                bL[i] = bR[i] = 0.5f * static_cast<float>(std::sin(0.02 * (k * block + i)));
            }
            // Block 10 carries a NaN, a negative infinity and 3e38. The last is finite, but
            // squaring or summing it overflows float.
            if (k == 10)
            {
                bL[3] = nan;
                bR[7] = -inf;
                bL[9] = 3.0e38f;
            }
            std::copy(aL, aL + block, inL);
            std::copy(aR, aR + block, inR);
            access.runBlock(aL, aR, bL, bR, block);
            for (int i = 0; i < block; ++i)
            {
                ASSERT_TRUE(std::isfinite(aL[i]) && std::isfinite(aR[i])) << "block " << k << " sample " << i;
                // With A selected, the output must equal A bit for bit, so nothing from B's bad
                // samples reaches it.
                if (! sourceB)
                {
                    ASSERT_EQ(aL[i], inL[i]);
                    ASSERT_EQ(aR[i], inR[i]);
                }
            }
        }
        EXPECT_TRUE(std::isfinite(proc->meterB.shortTermLufs.get()));
        // About a second after the bad block, B's short-term reading is finite and at a plausible
        // level for its sine, so the meter did not keep the non-finite values.
        EXPECT_GT(proc->meterB.shortTermLufs.get(), -10.0f);
        EXPECT_TRUE(std::isfinite(proc->correlationOut.get()));
    }
}
