/*
 * Checks the crossover sections the processor builds against closed-form 4th-order Linkwitz-Riley
 * magnitudes and against plain scalar biquad arithmetic. A section is measured by feeding it an
 * impulse and evaluating a DFT of its left output at chosen frequencies. The tests cover the four
 * corners at three rates, the corner clamp below Nyquist, bit-exact agreement of the two-lane
 * process and of both splitTwice forms, and how well each soloed band is isolated through the
 * whole processor.
 */
#include "CrossoverSection.h"
#include "CrossoverTree.h"
#include "OutputStage.h"
#include "ProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <utility>
#include <vector>

using pelmora::CrossoverSection;

namespace
{
constexpr double kPi = 3.14159265358979323846;

/** Magnitude of a 4th-order Linkwitz-Riley section after the bilinear transform. */
double linkwitzRiley(double f, double fc, double rate, bool low)
{
    // Ratio of prewarped frequencies: at f = fc, x = 1, so either side gives 1/2, which is the
    // -6.0206 dB the tests expect at each corner.
    const double x = std::tan(kPi * f / rate) / std::tan(kPi * fc / rate);
    const double x4 = x * x * x * x;
    return low ? 1.0 / (1.0 + x4) : x4 / (1.0 + x4);
}

// Taken by value, so the section starts from the caller's copy and the caller's state is
// untouched; only the left output is recorded, with the right fed zeros.
std::vector<double> impulseResponse(CrossoverSection s, int n)
{
    std::vector<double> h(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        double l = i == 0 ? 1.0 : 0.0, r = 0.0;
        s.process(l, r);
        h[static_cast<size_t>(i)] = l;
    }
    return h;
}

// Sums h[i]·e^(-jwi) over the recorded samples; this matches the filter's response only once h has
// died out, hence the 2^16- and 2^14-sample responses.
std::complex<double> dft(const std::vector<double>& h, double f, double rate)
{
    std::complex<double> sum;
    const double w = -2.0 * kPi * f / rate;
    for (size_t i = 0; i < h.size(); ++i)
        sum += h[i] * std::polar(1.0, w * static_cast<double>(i));
    return sum;
}

double db(double v) { return 20.0 * std::log10(v); }

// The band edges users know the solo by; written out here, not taken from the code.
constexpr double kCorners[4] { 80.0, 250.0, 1000.0, 5000.0 };
} // namespace

TEST(Crossover, ProcessorPairsSumToAllpassAndMeetAtMinus6dBOnTheirCorners)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        pelmora::test::ScratchProcessor proc;
        proc->prepareToPlay(rate, 512);
        // Sections come in pairs per corner: index 2k is the low-pass and 2k+1 the high-pass.
        const auto sections = PelmoraProcessorTestAccess { *proc }.crossoverSections();
        for (size_t k = 0; k < 4; ++k)
        {
            const double fc = kCorners[k];
            SCOPED_TRACE(testing::Message() << fc << " Hz at " << rate);
            const auto lp = impulseResponse(*sections[2 * k], 1 << 16);
            const auto hp = impulseResponse(*sections[2 * k + 1], 1 << 16);

            EXPECT_NEAR(db(std::abs(dft(lp, fc, rate))), -6.0206, 0.005);
            EXPECT_NEAR(db(std::abs(dft(hp, fc, rate))), -6.0206, 0.005);

            // Frequencies step by a factor of 1.5 from 20 Hz up to 0.45 of the rate.
            for (double f = 20.0; f < 0.45 * rate; f *= 1.5)
            {
                const auto l = dft(lp, f, rate), h = dft(hp, f, rate);
                EXPECT_NEAR(db(std::abs(l + h)), 0.0, 0.01) << f << " Hz";
                EXPECT_NEAR(std::abs(l), linkwitzRiley(f, fc, rate, true), 1.0e-4) << f << " Hz";
                EXPECT_NEAR(std::abs(h), linkwitzRiley(f, fc, rate, false), 1.0e-4) << f << " Hz";
            }
        }
    }
}

TEST(Crossover, CornerIsHeldBelowNyquistAtLowRates)
{
    const double rate = 8000.0;
    // At 8 kHz a 5 kHz request is held to 3600 Hz (0.45 × 8000), so -6.02 dB falls at 3600.
    const auto lp = impulseResponse(CrossoverSection::lowPass(5000.0, rate), 1 << 14);
    EXPECT_NEAR(db(std::abs(dft(lp, 3600.0, rate))), -6.0206, 0.005);

    // Below 8 kHz the processor designs everything for 8 kHz.
    pelmora::test::ScratchProcessor proc;
    // At 4 kHz the processor designs for 8 kHz, so its 5 kHz pair equals the 3600 Hz design at
    // 8000, and an 80-sample band ramp and 800-sample meter block are 10 ms and 100 ms at that
    // rate.
    proc->prepareToPlay(4000.0, 256);
    PelmoraProcessorTestAccess access { *proc };
    const auto expected = CrossoverSection::lowPass(3600.0, rate);
    EXPECT_DOUBLE_EQ(access.lp5k().b0, expected.b0);
    EXPECT_DOUBLE_EQ(access.lp5k().a1, expected.a1);
    EXPECT_DOUBLE_EQ(access.hp5k().a2, CrossoverSection::highPass(3600.0, rate).a2);
    EXPECT_FLOAT_EQ(access.bandRampStep(), 1.0f / 80.0f);
    EXPECT_EQ(proc->meterA.blockSamples, 800);
}

TEST(Crossover, LeftAndRightLanesMatchTheScalarPassesBitForBit)
{
    // Each pass: y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y, per channel.
    struct ScalarPass
    {
        double s1 = 0.0, s2 = 0.0;
        double run(const CrossoverSection& c, double x)
        {
            const double y = c.b0 * x + s1;
            s1 = c.b1 * x - c.a1 * y + s2;
            s2 = c.b2 * x - c.a2 * y;
            return y;
        }
    };
    for (const auto& design : { CrossoverSection::lowPass(80.0, 44100.0), CrossoverSection::highPass(5000.0, 48000.0) })
    {
        CrossoverSection section = design;
        // One LR4 section is matched by running the same biquad twice in series per channel.
        ScalarPass passes[2][2]; // [channel][pass]
        uint32_t seed = 12345;
        auto next = [&]
        {
            seed = seed * 1664525u + 1013904223u;
            // seed >> 8 gives 24 bits; divided by 2^23 and shifted down by one it spans [-1, 1).
            return (static_cast<double>(seed >> 8) / 8388608.0) - 1.0;
        };
        for (int i = 0; i < 20000; ++i)
        {
            // Right is zero on every third sample so the lanes differ and a swap of state between
            // them shows.
            const double xl = next(), xr = i % 3 == 0 ? 0.0 : next();
            double l = xl, r = xr;
            section.process(l, r);
            const double el = passes[0][1].run(design, passes[0][0].run(design, xl));
            const double er = passes[1][1].run(design, passes[1][0].run(design, xr));
            ASSERT_EQ(l, el) << "sample " << i;
            ASSERT_EQ(r, er) << "sample " << i;
        }
    }
}

TEST(Crossover, BothFormsOfTheTwoCrossoverRunMatchTheSectionsBitForBit)
{
    // The form for this machine and the plain x86-64 one, each against the
    // sections run one sample at a time in tree order, over runs of several
    // lengths so that the states carry from run to run.
    using pelmora::dsp::StereoLanes;
    for (const auto form : { &pelmora::splitTwiceBaseline, &pelmora::splitTwice })
    {
        const double rate = 44100.0;
        CrossoverSection lpA = CrossoverSection::lowPass(250.0, rate), hpA = CrossoverSection::highPass(250.0, rate);
        CrossoverSection lpB = CrossoverSection::lowPass(5000.0, rate), hpB = CrossoverSection::highPass(5000.0, rate);
        CrossoverSection rlpA = lpA, rhpA = hpA, rlpB = lpB, rhpB = hpB;
        uint32_t seed = 99;
        auto next = [&]
        {
            seed = seed * 1664525u + 1013904223u;
            return (static_cast<double>(seed >> 8) / 8388608.0) - 1.0;
        };
        // Cycling through lengths 1, 2, 37, 90 and 128 over 60 runs puts run boundaries at many
        // points, so state carried between calls is checked.
        const int lengths[] { 1, 128, 37, 2, 128, 90 };
        for (int k = 0; k < 60; ++k)
        {
            const int n = lengths[k % 6];
            std::vector<StereoLanes> in(static_cast<size_t>(n)), lowA(in.size()), lowB(in.size()), highB(in.size());
            for (auto& x : in)
                x = StereoLanes { next(), k % 4 == 0 ? 0.0 : next() };
            form({ lpA, hpA }, { lpB, hpB }, in.data(), lowA.data(), lowB.data(), highB.data(), n);
            for (size_t i = 0; i < in.size(); ++i)
            {
                // Tree order: the 250 Hz high-pass output feeds the 5000 Hz split, while lowA is
                // the 250 Hz low-pass of the input.
                const auto rest = rhpA.process(in[i]);
                const StereoLanes expected[] { rlpA.process(in[i]), rlpB.process(rest), rhpB.process(rest) };
                const StereoLanes actual[] { lowA[i], lowB[i], highB[i] };
                // memcmp compares bits, so even a 0.0 against -0.0 difference fails.
                ASSERT_EQ(std::memcmp(actual, expected, sizeof(actual)), 0) << "run " << k << ", sample " << i;
            }
        }
        // After the runs, each section passed to form must hold the same state as its per-sample
        // reference.
        for (const auto& [s, r] : { std::pair { &lpA, &rlpA }, { &hpA, &rhpA }, { &lpB, &rlpB }, { &hpB, &rhpB } })
            EXPECT_EQ(std::memcmp(s->state, r->state, sizeof(s->state)), 0) << "states written back";
    }
}

TEST(Crossover, SoloedBandsAreIsolatedAtTheOtherBandsCentres)
{
    const double rate = 48000.0;
    // Inner centres are geometric means of adjacent corners; 40 Hz and 10 kHz lie outside the
    // outer corners.
    const double centres[] { 40.0, std::sqrt(80.0 * 250.0), 500.0, std::sqrt(1000.0 * 5000.0), 10000.0 };
    const double* fc = kCorners;

    // Expected gain of each band's path through the tree.
    auto bandGain = [&](int band, double f)
    {
        double g = 1.0;
        for (int k = 0; k < 4; ++k)
        {
            if (band == k + 1)
                return g * linkwitzRiley(f, fc[k], rate, true);
            g *= linkwitzRiley(f, fc[k], rate, false);
        }
        return g;
    };

    for (int band = 1; band <= 5; ++band)
    {
        for (int c = 0; c < 5; ++c)
        {
            const double f = centres[c];
            SCOPED_TRACE(testing::Message() << "band " << band << " at " << f << " Hz");
            pelmora::test::ScratchProcessor proc;
            // Solo is set before prepareToPlay.
            pelmora::test::setParam(*proc, pelmora::ParamIds::bandSolo, static_cast<float>(band));
            proc->prepareToPlay(rate, 512);

            const int n = static_cast<int>(0.8 * rate);
            std::vector<float> l(static_cast<size_t>(n)), r;
            for (int i = 0; i < n; ++i)
                l[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * kPi * f * i / rate));
            r = l;
            pelmora::test::processInBlocks(*proc, l, r, 512);

            // Power is summed from 0.5 s on, past the start of the 0.8 s tone.
            const int settled = static_cast<int>(0.5 * rate);
            double in = 0.0, out = 0.0;
            for (int i = settled; i < n; ++i)
            {
                const double x = 0.5 * std::sin(2.0 * kPi * f * i / rate);
                in += x * x;
                out += static_cast<double>(l[static_cast<size_t>(i)]) * l[static_cast<size_t>(i)];
                ASSERT_EQ(l[static_cast<size_t>(i)], r[static_cast<size_t>(i)]);
            }
            // Clamped at 1e-30 so a silent output still gives a finite level.
            const double measured = 10.0 * std::log10(std::max(out / in, 1.0e-30));
            const double expected = db(bandGain(band, f));
            // Where the expected gain is below -90 dB the test asks only that the output stay
            // below -90 dB, not match it exactly.
            if (expected > -90.0)
            {
                EXPECT_NEAR(measured, expected, 0.05);
            }
            else
            {
                EXPECT_LT(measured, -90.0);
            }
            if (band - 1 == c)
            {
                EXPECT_GT(measured, -2.0) << "a band passes its own centre";
            }
        }
    }
}
