// States that earlier versions of the plug-in saved, kept byte for byte as a
// host stores them: the component state, which is the plug-in's document
// followed by the wrapper's trailer. Each must restore into this build with
// every value it holds, and what this build then saves must restore the same.
#include "AudioFileFixtures.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace
{
// The saved paths are absolute, so the files they name are made there for the run.
constexpr const char* kTrackFolder = "/tmp/tesmar-earlier-states";
constexpr const char* kLockFile = "/tmp/tesmar-earlier-states.lock";

constexpr std::array<const char*, 12> kIds { "sourceAB",   "bGainDb",  "monitorMode",  "dimEnabled",
                                             "muteSource", "bandSolo", "autoMatch",    "freezeLoop",
                                             "loopLength", "loopSync", "refInputMode", "safeCeiling" };
// Plain values in the order of kIds: 0 or 1, dB, a choice index.
using Values = std::array<double, 12>;
constexpr Values kFullValues { 1, -7.5, 3, 1, 0, 4, 1, 1, 2, 0, 1, 0 };
constexpr Values kMinimalValues { 1, 3.5, 1, 1, 0, 5, 1, 1, 0, 0, 1, 0 };

struct Track
{
    std::string path; // UTF-8, as saved
    double in, out;
    bool loop;
};

// Characters the document must escape or encode: non-ASCII (one of them
// beyond the basic plane), markup, both quotes, a tab and a newline.
const std::vector<Track> kTracks {
    { "/tmp/tesmar-earlier-states/Canción ñ ü 日本/Mix & Master <v2>.wav", 0.0, 1.0, false },
    { "/tmp/tesmar-earlier-states/Quotes \"double\" and 'single' 🎵.wav", 0.25, 0.625, true },
    { "/tmp/tesmar-earlier-states/tab\there\nand newline.wav", 0.125, 0.875, false },
};

struct Saved
{
    const char* file; // under tests/host/earlier-states
    const Values& values;
    bool bypass;
    const char* targetFilter;
    bool playlistExpanded;
    int trackIndex;
    std::vector<Track> tracks;
};

const std::vector<Saved>& savedStates()
{
    static const std::vector<Saved> states {
        { "109592a-full.vststate", kFullValues, true, "qobuz", false, 1, kTracks },
        { "109592a-minimal.vststate", kMinimalValues, false, "tidal", true, -1, {} },
        { "10fb988-full.vststate", kFullValues, true, "qobuz", false, 1, kTracks },
        { "10fb988-minimal.vststate", kMinimalValues, false, "tidal", true, -1, {} },
    };
    return states;
}

/** The playlist's files at their saved paths for the length of a run. A lock
    keeps two runs of the suite from removing each other's files. */
class TrackFiles
{
public:
    TrackFiles()
    {
        lock = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        locked = lock >= 0 && ::flock(lock, LOCK_EX) == 0;
        made = locked;
        for (const auto& t : kTracks)
        {
            const juce::File f(juce::String::fromUTF8(t.path.data(), (int) t.path.size()));
            made = made && f.getParentDirectory().createDirectory()
                   && pelmora::test::writeWav(f, 44100.0, 2, 11025, pelmora::test::sine(440.0, 44100.0));
        }
    }
    ~TrackFiles()
    {
        if (locked)
            juce::File(kTrackFolder).deleteRecursively();
        if (lock >= 0)
            ::close(lock);
    }
    bool made = false;

private:
    int lock = -1;
    bool locked = false;
};

juce::File fixtureFile(const char* name)
{
    return juce::File(TESMAR_SOURCE_DIR).getChildFile("tests/host/earlier-states").getChildFile(name);
}

/** A host's block holding only the component state, which it hands to IComponent::setState. */
juce::MemoryBlock hostBlock(const juce::MemoryBlock& component)
{
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")->addTextElement(component.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(state, out);
    return out;
}

std::unique_ptr<juce::AudioPluginInstance> freshInstance(juce::VST3PluginFormat& format)
{
    juce::String error;
    auto plugin = pelmora::host::loadBundle(format, pelmora::host::builtBundle(), 48000.0, 512, error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

/** Checks the instance against `s` through the host (parameters, bypass) and
    through the state it saves now, which it returns. */
juce::MemoryBlock expectHolds(juce::AudioPluginInstance& plugin, const Saved& s)
{
    for (size_t i = 0; i < kIds.size(); ++i)
    {
        auto* p = pelmora::host::findParameter(plugin, kIds[i]);
        if (p == nullptr)
        {
            ADD_FAILURE() << "no parameter " << kIds[i];
            continue;
        }
        const double v = s.values[i];
        const double normalised = std::string(kIds[i]) == "bGainDb" ? (v + 24.0) / 36.0 : v / (p->getNumSteps() - 1);
        EXPECT_FLOAT_EQ(p->getValue(), (float) normalised) << kIds[i];
    }
    EXPECT_EQ(plugin.getBypassParameter()->getValue(), s.bypass ? 1.0f : 0.0f) << "bypass";

    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    const auto component = pelmora::host::componentOf(hostState);
    const auto doc = juce::AudioProcessor::getXmlFromBinary(component.getData(), (int) component.getSize());
    if (doc == nullptr)
    {
        ADD_FAILURE() << "the saved state holds no document";
        return component;
    }
    EXPECT_EQ(doc->getTagName(), "PelmoraState");

    for (size_t i = 0; i < kIds.size(); ++i)
    {
        const auto* param = doc->getChildByAttribute("id", kIds[i]);
        if (param == nullptr || ! param->hasAttribute("value"))
        {
            ADD_FAILURE() << "no saved value of " << kIds[i];
            continue;
        }
        EXPECT_EQ(param->getDoubleAttribute("value"), s.values[i]) << kIds[i];
    }

    const auto has = [&](const juce::String& key)
    {
        EXPECT_TRUE(doc->hasAttribute(key)) << key;
        return doc->hasAttribute(key);
    };
    if (has("targetFilter"))
        EXPECT_EQ(doc->getStringAttribute("targetFilter").toStdString(), s.targetFilter);
    if (has("playlistExpanded"))
        EXPECT_EQ(doc->getBoolAttribute("playlistExpanded"), s.playlistExpanded);
    if (has("localTrackCount"))
        EXPECT_EQ(doc->getIntAttribute("localTrackCount"), (int) s.tracks.size());
    if (has("localTrackIndex"))
        EXPECT_EQ(doc->getIntAttribute("localTrackIndex"), s.trackIndex);
    for (size_t i = 0; i < s.tracks.size(); ++i)
    {
        const auto key = "localTrack_" + juce::String((int) i) + "_";
        const auto& t = s.tracks[i];
        if (has(key + "path"))
            EXPECT_EQ(doc->getStringAttribute(key + "path").toStdString(), t.path) << key;
        if (has(key + "in"))
            EXPECT_EQ(doc->getDoubleAttribute(key + "in"), t.in) << key;
        if (has(key + "out"))
            EXPECT_EQ(doc->getDoubleAttribute(key + "out"), t.out) << key;
        if (has(key + "loop"))
            EXPECT_EQ(doc->getBoolAttribute(key + "loop"), t.loop) << key;
    }
    EXPECT_FALSE(doc->hasAttribute("localTrack_" + juce::String((int) s.tracks.size()) + "_path"));
    return component;
}
} // namespace

// One test for all the fixtures: their playlists name the same files.
TEST(EarlierStates, RestoreExactlyAndSaveToTheSame)
{
    const TrackFiles files;
    ASSERT_TRUE(files.made) << "cannot make the playlist's files under " << kTrackFolder;
    juce::VST3PluginFormat format;
    for (const auto& s : savedStates())
    {
        SCOPED_TRACE(s.file);
        juce::MemoryBlock fixture;
        ASSERT_TRUE(fixtureFile(s.file).loadFileAsData(fixture));

        auto first = freshInstance(format);
        ASSERT_NE(first, nullptr);
        const auto block = hostBlock(fixture);
        first->setStateInformation(block.getData(), (int) block.getSize());
        const auto savedOnce = expectHolds(*first, s);
        first.reset();

        auto second = freshInstance(format);
        ASSERT_NE(second, nullptr);
        const auto again = hostBlock(savedOnce);
        second->setStateInformation(again.getData(), (int) again.getSize());
        const auto savedTwice = expectHolds(*second, s);
        EXPECT_TRUE(savedTwice == savedOnce) << "a second save differs from the first";
    }
}
