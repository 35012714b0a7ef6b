/*
 * Exercises a processor from construction onward: parameter defaults, bit-exact pass-through of A
 * under neutral settings and wherever processing is skipped, fallbacks for non-finite parameter
 * values, processing after releaseResources, and the accepted bus layouts. Each test builds its
 * processor on its own temporary bridge file and compares the output with a copy of seeded noise
 * input.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace
{
// Owns a fresh temporary .shm path for one processor and deletes the file when the test ends.
struct TempBridgePath
{
    juce::File file = juce::File::createTempFile(".shm");
    ~TempBridgePath() { file.deleteFile(); }
    std::string path() const { return file.getFullPathName().toStdString(); }
};

// Uniform noise in [-1, 1) from a fixed seed, so a given seed always yields the same buffer.
juce::AudioBuffer<float> noise(int channels, int n, unsigned seed)
{
    juce::AudioBuffer<float> b(channels, n);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample(c, i, d(rng));
    return b;
}

bool sameChannel(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int ch)
{
    // Compares raw bytes, so equality is bit-exact; b must have at least as many samples as a.
    return std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch), sizeof(float) * (size_t) a.getNumSamples()) == 0;
}

bool identical(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (! sameChannel(a, b, c))
            return false;
    return true;
}

void setPlain(PelmoraAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.apvts.getParameter(id);
    // Converts the value from plain units to the parameter's 0..1 range before setting it, so
    // callers can pass dB values or choice indices directly.
    param->setValueNotifyingHost(param->convertTo0to1(plain));
}

// Settings that change A when the chain runs, as the four-channel check shows, so an unchanged
// output proves that processing was skipped.
void setNonNeutral(PelmoraAudioProcessor& p)
{
    setPlain(p, "sourceAB", 1.0f);
    setPlain(p, "dimEnabled", 1.0f);
    setPlain(p, "monitorMode", 2.0f);
    setPlain(p, "bandSolo", 3.0f);
    setPlain(p, "bGainDb", -9.0f);
}
} // namespace

TEST(ProcessorLifecycle, FreshDefaults)
{
    TempBridgePath tmp;
    PelmoraAudioProcessor p { tmp.path() };
    const auto s = p.readParameters();
    EXPECT_FALSE(s.sourceB);
    EXPECT_EQ(s.bGainDb, 0.0f);
    EXPECT_EQ(s.monitorMode, 0);
    EXPECT_FALSE(s.dim);
    EXPECT_EQ(s.bandSolo, 0);
    EXPECT_FALSE(s.autoMatch);
    EXPECT_FALSE(s.freeze);
    EXPECT_EQ(s.loopSeconds, 8.0);
    EXPECT_TRUE(s.loopSync);
    EXPECT_FALSE(s.fileMode);
    EXPECT_TRUE(s.safeCeiling);
    // muteSource is checked through its normalized value, which must sit above 0.5, meaning on.
    EXPECT_TRUE(p.apvts.getParameter("muteSource")->getValue() > 0.5f);
    EXPECT_EQ(p.getName(), "Tesmar AB");
    EXPECT_EQ(p.getProgramName(0), "");
    EXPECT_EQ(p.getNumPrograms(), 1);
}

TEST(ProcessorLifecycle, NeutralSettingsPassAExactlyAcrossChunks)
{
    TempBridgePath tmp;
    PelmoraAudioProcessor p { tmp.path() };
    p.prepareToPlay(48000.0, 512);
    juce::MidiBuffer midi;
    // 1536 exceeds the 1024-sample scratch buffer and is processed as 1024 + 512.
    for (int n : { 512, 1536, 1, 64, 1024, 4000 })
    {
        auto in = noise(2, n, (unsigned) n);
        auto buf = in;
        p.processBlock(buf, midi);
        EXPECT_TRUE(identical(buf, in)) << n;
    }
}

TEST(ProcessorLifecycle, UntouchedBuffers)
{
    TempBridgePath tmp;
    PelmoraAudioProcessor p { tmp.path() };
    setNonNeutral(p);
    juce::MidiBuffer midi;

    // Before any prepareToPlay there is no scratch buffer: A passes through.
    {
        auto in = noise(2, 256, 1);
        auto buf = in;
        p.processBlock(buf, midi);
        EXPECT_TRUE(identical(buf, in));
    }

    p.prepareToPlay(44100.0, 256);
    struct Case
    {
        const char* what;
        int channels;
        int samples;
        bool offline;
    };
    // With non-neutral settings, a mono buffer, an empty one and offline rendering (including a
    // 3000-sample block, longer than the scratch buffer) must all leave A untouched.
    for (auto c : { Case { "one channel", 1, 256, false }, Case { "no samples", 2, 0, false },
                    Case { "offline render", 2, 256, true }, Case { "offline, long block", 2, 3000, true } })
    {
        p.setNonRealtime(c.offline);
        auto in = noise(c.channels, c.samples, 7);
        auto buf = in;
        p.processBlock(buf, midi);
        EXPECT_TRUE(identical(buf, in)) << c.what;
    }
    // Restores realtime mode so that the four-channel check below runs the normal path.
    p.setNonRealtime(false);

    // Channels beyond the first two are the host's business.
    auto in = noise(4, 256, 3);
    auto buf = in;
    p.processBlock(buf, midi);
    // Channel 0 must change, which proves that the chain really ran on this block.
    EXPECT_FALSE(sameChannel(buf, in, 0));
    EXPECT_TRUE(sameChannel(buf, in, 2));
    EXPECT_TRUE(sameChannel(buf, in, 3));
}

TEST(ProcessorLifecycle, NonFiniteParameterValuesReadAsDefaults)
{
    TempBridgePath tmp;
    PelmoraAudioProcessor p { tmp.path() };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Stores NaN straight into the raw parameter values, bypassing the parameters' own
    // normalization.
    for (auto* id : { "sourceAB", "bGainDb", "monitorMode", "dimEnabled", "muteSource", "bandSolo", "autoMatch",
                      "freezeLoop", "loopLength", "loopSync", "refInputMode", "safeCeiling" })
        p.apvts.getRawParameterValue(id)->store(nan);

    const auto s = p.readParameters();
    EXPECT_FALSE(s.sourceB);
    EXPECT_EQ(s.bGainDb, 0.0f);
    EXPECT_EQ(s.monitorMode, 0);
    EXPECT_EQ(s.bandSolo, 0);
    EXPECT_EQ(s.loopSeconds, 8.0);
    EXPECT_TRUE(s.loopSync);
    EXPECT_TRUE(s.safeCeiling);

    p.prepareToPlay(48000.0, 512);
    juce::MidiBuffer midi;
    auto in = noise(2, 512, 11);
    auto buf = in;
    p.processBlock(buf, midi);
    // The NaN reads fall back to the defaults, which are neutral, so the block passes A through
    // unchanged.
    EXPECT_TRUE(identical(buf, in));
}

TEST(ProcessorLifecycle, ReleaseThenProcessKeepsWorking)
{
    TempBridgePath tmp;
    PelmoraAudioProcessor p { tmp.path() };
    setPlain(p, "dimEnabled", 1.0f);
    p.prepareToPlay(48000.0, 512);
    // releaseResources is called with no new prepareToPlay after it, yet the next block must still
    // be processed.
    p.releaseResources();
    juce::MidiBuffer midi;
    auto in = noise(2, 1536, 2);
    auto buf = in;
    p.processBlock(buf, midi);
    // The right channel's last sample lies beyond the first 1024-sample chunk, so it shows that
    // the dim factor applies across the whole long block after release.
    EXPECT_FLOAT_EQ(buf.getSample(1, 1535), in.getSample(1, 1535) * 0.17782794f);
}

TEST(ProcessorLifecycle, OnlyStereoToStereoLayouts)
{
    TempBridgePath tmp;
    PelmoraAudioProcessor p { tmp.path() };
    using CS = juce::AudioChannelSet;
    struct Case
    {
        CS in, out;
        bool ok;
    };
    // Only a stereo input with a stereo output is accepted; disabled, mono and 5.1 buses on either
    // side are refused.
    for (const auto& c :
         { Case { CS::stereo(), CS::stereo(), true }, Case { CS::disabled(), CS::stereo(), false },
           Case { CS::mono(), CS::mono(), false }, Case { CS::mono(), CS::stereo(), false },
           Case { CS::stereo(), CS::disabled(), false }, Case { CS::create5point1(), CS::create5point1(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}
