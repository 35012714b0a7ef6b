/*
 * Checks the match button on a processor driven through its real processBlock, with A fed as a 1
 * kHz sine of a set amplitude and B taken from a loaded tone file. Each case starts from a fresh
 * rig with automatic matching off and the B trim at 0 dB, plays 4 s so the short-term meters
 * settle, and then clicks match. The click either sets the trim to A minus B in short-term LUFS,
 * clamped to -24..+12 dB, or shows a refusal and leaves the trim alone. A second click must
 * correct only what is left.
 */
#include "ActionFixtures.h"

#include <gtest/gtest.h>

using namespace pelmora::test;
namespace ids = pelmora::ParamIds;

namespace
{
// Reads the B trim in dB by mapping the parameter's normalised value back through its own range.
float trimDb(PelmoraAudioProcessor& p)
{
    auto* t = p.apvts.getParameter(ids::bGainDb);
    return t->convertFrom0to1(t->getValue());
}

/** Plays `seconds` through processBlock: A a 1 kHz sine of the given
    amplitude, B whatever the file player plays. */
void play(PelmoraAudioProcessor& p, float amplitudeA, double seconds, double& phase)
{
    // At 48 kHz, 4 s gives 192000 samples. The sample phase carries over to the next call, so a
    // second call continues the sine without a jump.
    const int n = (int) (48000.0 * seconds);
    std::vector<float> l((size_t) n), r((size_t) n);
    for (int i = 0; i < n; ++i)
        l[(size_t) i] = r[(size_t) i] =
            amplitudeA * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * (phase + i) / 48000.0);
    phase += n;
    processInBlocks(p, l, r, 512);
}
} // namespace

TEST(EditorMatch, MatchesWithSettledMetersWithinLimitsAndClamps)
{
    struct Case
    {
        const char* name;
        float amplitudeA, amplitudeB;
        bool bPlaying;
        bool matches;
    };
    const Case cases[] {
        { "B 8 dB under A", 0.25f, 0.1f, true, true },
        { "B far under A: clamped to +12", 0.5f, 0.004f, true, true },
        { "B far over A: clamped to -24", 0.006f, 0.5f, true, true },
        { "A quiet but above -55 LUFS", 0.004f, 0.05f, true, true },
        { "A below -55 LUFS", 0.001f, 0.05f, true, false },
        { "A silent", 0.0f, 0.05f, true, false },
        { "B paused", 0.25f, 0.1f, false, false },
    };
    AudioFolder audio;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ActionRig r(true);
        auto& p = r.proc();
        setParam(p, ids::autoMatch, 0.0f);
        setParam(p, ids::bGainDb, 0.0f);
        r.load({ audio.tone("b.wav", c.amplitudeB, 12.0) });
        p.filePlayer.setPlaying(c.bPlaying);

        double phase = 0.0;
        play(p, c.amplitudeA, 4.0, phase); // the 3 s short-term window fills
        const float a = p.meterA.shortTermLufs.get(), b = p.meterB.shortTermLufs.get();
        r.click(r.ed->matchButton);

        // A refusal is shown for 75 ticks and leaves the trim at 0 dB. At least one settled meter
        // must read at or below -55 LUFS, which also covers a paused B.
        if (! c.matches)
        {
            EXPECT_EQ(r.ed->statusMessage, "PLAY BOTH A AND B TO MATCH");
            EXPECT_EQ(r.ed->statusTicks, 75);
            EXPECT_EQ(trimDb(p), 0.0f) << "the trim stays";
            EXPECT_TRUE(a <= -55.0f || b <= -55.0f) << a << " " << b;
            continue;
        }
        EXPECT_EQ(r.ed->statusMessage, "MATCHED B TO A");
        EXPECT_EQ(r.ed->statusTicks, 65);
        const float first = trimDb(p);
        // The parameter keeps 0.1 dB steps.
        EXPECT_NEAR(first, juce::jlimit(-24.0f, 12.0f, a - b), 0.051f) << a << " " << b;

        // B now plays with the new trim; a second click corrects only what is left.
        play(p, c.amplitudeA, 4.0, phase);
        const float leftOver = p.meterA.shortTermLufs.get() - p.meterB.shortTermLufs.get();
        r.click(r.ed->matchButton);
        const float second = trimDb(p);
        // When the first trim landed inside the range, B now matches A, so the leftover is near 0
        // and the trim barely moves. When it hit a clamp, the gap remains above 1 dB and the trim
        // stays exactly at the limit.
        if (first > -24.0f && first < 12.0f)
        {
            EXPECT_NEAR(leftOver, 0.0f, 0.2f);
            EXPECT_NEAR(second, first, 0.2f) << "no second full correction";
        }
        else
        {
            EXPECT_EQ(second, first) << "still clamped";
            EXPECT_GT(std::abs(leftOver), 1.0f);
        }
    }
}
