// Loads the built bundle through JUCE's VST3 hosting and checks what a DAW sees.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using pelmora::host::builtBundle;

// Loads the built bundle once per test and keeps the format, the description it filled in and the
// instance together. Members are destroyed in reverse order, so the instance goes before the
// format that loaded it.
struct Hosted
{
    juce::VST3PluginFormat format;
    juce::PluginDescription desc;
    std::unique_ptr<juce::AudioPluginInstance> plugin;

    // Loading failure is only an EXPECT, so `plugin` may be null; every test that uses one asserts
    // on it before going on.
    explicit Hosted(double rate = 48000.0, int block = 512)
    {
        juce::String error;
        plugin = pelmora::host::loadBundle(format, builtBundle(), rate, block, error, &desc);
        EXPECT_NE(plugin, nullptr) << error;
    }

    // Looks the parameter up by its id through findParameter and reports the id when no parameter
    // has it.
    juce::AudioProcessorParameter& param(const char* id)
    {
        auto* p = pelmora::host::findParameter(*plugin, id);
        EXPECT_NE(p, nullptr) << id;
        return *p;
    }

    // Turns a plain value such as "-6.5" or a choice index into the normalised value with
    // normalisedFor, then sets it the way a host's automation would.
    void set(const char* id, const char* plainValue)
    {
        auto& p = param(id);
        p.setValueNotifyingHost(pelmora::host::normalisedFor(p, plainValue));
    }
};

// Deterministic for a given seed, so a test can rebuild the same input; n = 0 gives an empty
// buffer.
juce::AudioBuffer<float> noise(int channels, int n, unsigned seed)
{
    juce::AudioBuffer<float> b(channels, n);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.8f, 0.8f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample(c, i, d(rng));
    return b;
}

// Compares bit for bit with memcmp, with no tolerance, so any processing at all, even a gain of 1
// with rounding, counts as a difference.
bool identical(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp(a.getReadPointer(c), b.getReadPointer(c), sizeof(float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace

TEST(RealHost, BundleLinks) { EXPECT_EQ(pelmora::host::checkBinaryLinks(builtBundle()), juce::String()); }

// What the plug-in opens itself on first use must not load with it.
TEST(RealHost, LinksNoLibraryItOpensOnFirstUse)
{
    // Requiring libc first shows the list was really read, so an empty result cannot pass the loop
    // below.
    const auto needed = pelmora::host::neededLibraries(pelmora::host::bundleBinary(builtBundle()));
    ASSERT_TRUE(needed.contains("libc.so.6")) << needed.joinIntoString(" ");
    for (const auto& name : needed)
        EXPECT_FALSE(name.startsWith("libcurl") || name.startsWith("libav") || name.startsWith("libsw")) << name;
}

TEST(RealHost, DescriptionAndBuses)
{
    Hosted h;
    ASSERT_NE(h.plugin, nullptr);
    EXPECT_EQ(h.desc.name, "Tesmar AB");
    EXPECT_EQ(h.desc.manufacturerName, "RorozovUri");
    EXPECT_EQ(h.desc.version, "0.2.0");
    EXPECT_EQ(h.desc.category, "Fx");
    EXPECT_FALSE(h.desc.isInstrument);

    auto& p = *h.plugin;
    ASSERT_EQ(p.getBusCount(true), 1);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(p.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);

    using CS = juce::AudioChannelSet;
    struct Case
    {
        CS in, out;
        bool ok;
    };
    // Only stereo in and stereo out is accepted. The last case succeeds, so the check after the
    // loop sees the layout it left.
    for (const auto& c : { Case { CS::mono(), CS::mono(), false }, Case { CS::mono(), CS::stereo(), false },
                           Case { CS::stereo(), CS::mono(), false }, Case { CS::stereo(), CS::stereo(), true } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.setBusesLayout(layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
    EXPECT_EQ(p.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST(RealHost, ParameterTable)
{
    Hosted h;
    ASSERT_NE(h.plugin, nullptr);

    struct Row
    {
        const char* id;
        const char* name;
        int steps;
        float def;
        const char* label;
    };
    // Continuous parameters report the framework's default step count rather than a count of their
    // own.
    const int continuous = juce::AudioProcessor::getDefaultNumParameterSteps();
    const Row rows[] = {
        { "sourceAB", "Source A/B (B = Reference)", 2, 0.0f, "" },
        { "bGainDb", "Reference B Trim", continuous, 24.0f / 36.0f, "dB" },
        { "monitorMode", "Monitor Mode", 4, 0.0f, "" },
        { "dimEnabled", "Dim (-15 dB)", 2, 0.0f, "" },
        { "muteSource", "Mute Reference Direct Output", 2, 1.0f, "" },
        { "bandSolo", "Band Solo", 6, 0.0f, "" },
        { "autoMatch", "Continuous Auto-Match LUFS", 2, 0.0f, "" },
        { "freezeLoop", "Freeze Loop Reference B", 2, 0.0f, "" },
        { "loopLength", "Freeze Loop Length", 4, 1.0f / 3.0f, "" },
        { "loopSync", "Sync Loop to DAW Transport", 2, 1.0f, "" },
        { "refInputMode", "Reference B Mode", 2, 0.0f, "" },
        { "safeCeiling", "Reference B True-Peak Safety Ceiling (-0.3 dB)", 2, 1.0f, "" },
    };

    const auto& params = h.plugin->getParameters();
    // Twelve of these are the plug-in's own; index 12 is the wrapper's bypass.
    ASSERT_EQ(params.size(), 13); // the twelve, in order, then the wrapper's bypass
    for (int i = 0; i < 12; ++i)
    {
        const auto& r = rows[i];
        auto* p = params[i];
        // Checks that the id lookup and the index order name the same parameter.
        EXPECT_EQ(p, pelmora::host::findParameter(*h.plugin, r.id)) << r.id;
        EXPECT_EQ(p->getName(128), r.name) << r.id;
        EXPECT_EQ(p->getNumSteps(), r.steps) << r.id;
        EXPECT_NEAR(p->getDefaultValue(), r.def, 1.0e-4f) << r.id;
        EXPECT_NEAR(p->getValue(), r.def, 1.0e-4f) << r.id;
        EXPECT_EQ(p->getLabel(), r.label) << r.id;
    }
    EXPECT_EQ(params[12]->getName(128), "Bypass");

    struct Choices
    {
        const char* id;
        juce::StringArray texts;
    };
    for (const auto& c :
         { Choices { "monitorMode", { "Stereo", "Mono", "Mid", "Side" } },
           Choices { "bandSolo",
                     { "All", "Sub (<80Hz)", "Low (80-250)", "Low-Mid (250-1k)", "High-Mid (1k-5k)", "High (>5k)" } },
           Choices { "loopLength", { "4 s", "8 s", "16 s", "30 s" } },
           Choices { "refInputMode", { "Stream", "File" } } })
    {
        auto& p = h.param(c.id);
        // Choice i of n sits at i/(n-1); for example bandSolo index 2 is 2/5 = 0.4, read as "Low
        // (80-250)".
        for (int i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ(p.getText((float) i / (float) (c.texts.size() - 1), 64), c.texts[i]) << c.id << " " << i;
    }
}

TEST(RealHost, ProcessingPassThroughAndChunks)
{
    Hosted h;
    ASSERT_NE(h.plugin, nullptr);
    auto& p = *h.plugin;
    juce::MidiBuffer midi;

    // Neutral settings: A leaves sample-exact.
    p.setNonRealtime(false);
    p.prepareToPlay(48000.0, 2048);
    // Sizes cover the prepared maximum, a smaller block, one of 100 samples and an empty block.
    // Each uses its own seed.
    for (int n : { 2048, 512, 100, 0 })
    {
        auto in = noise(2, n, (unsigned) n + 1);
        auto buf = in;
        p.processBlock(buf, midi);
        EXPECT_TRUE(identical(buf, in)) << "block of " << n;
    }
    p.releaseResources();

    // Offline render: untouched whatever the parameters.
    h.set("sourceAB", "1");
    h.set("dimEnabled", "1");
    h.set("monitorMode", "3");
    h.set("bandSolo", "2");
    p.setNonRealtime(true);
    p.prepareToPlay(48000.0, 512);
    {
        auto in = noise(2, 512, 99);
        auto buf = in;
        p.processBlock(buf, midi);
        EXPECT_TRUE(identical(buf, in));
    }
    p.releaseResources();

    // Real time with dim preset on: the whole block is processed.
    h.set("sourceAB", "0");
    h.set("monitorMode", "0");
    h.set("bandSolo", "0");
    p.setNonRealtime(false);
    p.prepareToPlay(48000.0, 2048);
    {
        auto in = noise(2, 2048, 5);
        auto buf = in;
        p.processBlock(buf, midi);
        // Samples at both ends and on each side of the middle show that the gain covers the whole
        // 2048-sample block, not only part of it.
        for (int i : { 0, 1023, 1024, 2047 })
            EXPECT_FLOAT_EQ(buf.getSample(0, i), in.getSample(0, i) * 0.17782794f) << i;
    }
    p.releaseResources();
}

TEST(RealHost, StateRoundTripIntoFreshInstance)
{
    // The state is taken inside this scope, so the first instance is gone before the fresh one
    // restores it.
    juce::MemoryBlock state;
    {
        Hosted h;
        ASSERT_NE(h.plugin, nullptr);
        h.set("sourceAB", "1");
        h.set("bGainDb", "-6.5");
        h.set("monitorMode", "2");
        h.set("muteSource", "0");
        h.set("bandSolo", "4");
        h.set("loopLength", "3");
        h.set("safeCeiling", "0");
        h.plugin->getStateInformation(state);
        EXPECT_GT(state.getSize(), 0u);
    }
    Hosted fresh;
    ASSERT_NE(fresh.plugin, nullptr);
    fresh.plugin->setStateInformation(state.getData(), (int) state.getSize());

    struct Expect
    {
        const char* id;
        const char* text;
    };
    // loopSync was never set; "On" is its default, restored along with the values that were set.
    // bandSolo 4 reads "High-Mid (1k-5k)" and loopLength 3 reads "30 s".
    for (auto e : { Expect { "sourceAB", "On" }, Expect { "monitorMode", "Mid" }, Expect { "muteSource", "Off" },
                    Expect { "bandSolo", "High-Mid (1k-5k)" }, Expect { "loopLength", "30 s" },
                    Expect { "safeCeiling", "Off" }, Expect { "loopSync", "On" } })
        EXPECT_EQ(fresh.param(e.id).getCurrentValueAsText(), e.text) << e.id;
    // bGainDb maps -24 to +12 dB onto 0 to 1, so -6.5 dB becomes 17.5 / 36 ≈ 0.486.
    EXPECT_NEAR(fresh.param("bGainDb").getValue(), (-6.5f + 24.0f) / 36.0f, 1.0e-4f);
}
