#include "AudioFileFixtures.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace pelmora::test;

namespace
{
struct StateFixture
{
    StateFixture()
    {
        for (int i = 0; i < 3; ++i)
            writeWav(file(i), 48000, 2, 2000 + 100 * i, sine(100 * (i + 1), 48000));
    }
    juce::File file(int i) const { return tmp.file("t" + juce::String(i) + ".wav"); }
    std::string bridgePath(const char* name = "bridge.shm") const
    {
        return tmp.file(name).getFullPathName().toStdString();
    }

    TempFolder tmp;
};

juce::MemoryBlock save(PelmoraAudioProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation(b);
    return b;
}

juce::String xmlOf(const juce::MemoryBlock& b)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(b.getData(), (int) b.getSize());
    return xml == nullptr ? juce::String() : xml->toString();
}

void restore(PelmoraAudioProcessor& p, const juce::XmlElement& xml)
{
    juce::MemoryBlock b;
    juce::AudioProcessor::copyXmlToBinary(xml, b);
    p.setStateInformation(b.getData(), (int) b.getSize());
}

/** A document with parameters at their defaults plus the given attributes. */
std::unique_ptr<juce::XmlElement> documentWith(const juce::StringPairArray& attrs,
                                               const juce::String& tag = "PelmoraState")
{
    auto xml = std::make_unique<juce::XmlElement>(tag);
    for (auto& k : attrs.getAllKeys())
        xml->setAttribute(k, attrs[k]);
    return xml;
}

float raw(PelmoraAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue(id)->load(); }
} // namespace

TEST(SavedState, SaveRestoreSaveIsIdentical)
{
    StateFixture f;
    PelmoraAudioProcessor a { f.bridgePath() };
    ASSERT_EQ(a.loadLocalReferenceFiles({ f.file(0), f.file(1), f.file(2) }, false), 3);
    a.filePlayer.selectTrack(1);
    a.filePlayer.setLoopRegion(0.25, 0.75, false);
    a.filePlayer.setPlaying(false);
    a.setTargetFilter("spotify");
    a.playlistExpanded = false;
    a.apvts.getParameter("bGainDb")->setValueNotifyingHost(a.apvts.getParameter("bGainDb")->convertTo0to1(-6.5f));
    a.apvts.getParameter("monitorMode")
        ->setValueNotifyingHost(a.apvts.getParameter("monitorMode")->convertTo0to1(1.0f));

    const auto first = save(a);
    const auto xml = xmlOf(first);
    EXPECT_TRUE(xml.contains("targetFilter=\"spotify\""));
    EXPECT_TRUE(xml.contains("localTrackCount=\"3\""));
    EXPECT_TRUE(xml.contains("localTrackIndex=\"1\""));
    EXPECT_TRUE(xml.contains("localTrack_2_path=\"" + f.file(2).getFullPathName() + "\""));

    PelmoraAudioProcessor b { f.bridgePath("other.shm") };
    b.setStateInformation(first.getData(), (int) first.getSize());
    EXPECT_EQ(xmlOf(save(b)), xml);

    EXPECT_EQ(b.getTargetFilter(), "spotify");
    EXPECT_FALSE(b.playlistExpanded);
    ASSERT_EQ(b.filePlayer.tracks.size(), 3u);
    EXPECT_EQ(b.filePlayer.currentIndex.get(), 1);
    EXPECT_TRUE(b.filePlayer.loopEnabled.get());
    EXPECT_DOUBLE_EQ(b.filePlayer.loopIn.get(), 0.25);
    EXPECT_FLOAT_EQ(b.filePlayer.seekRequest.load(), 0.25f);
    EXPECT_FALSE(b.filePlayer.playing.get());
    EXPECT_NEAR(raw(b, "bGainDb"), -6.5f, 1e-4f);
    EXPECT_EQ(raw(b, "monitorMode"), 1.0f);
    EXPECT_GT(raw(b, "refInputMode"), 0.5f);
}

TEST(SavedState, EmptyPlaylistAndStaleKeys)
{
    StateFixture f;
    PelmoraAudioProcessor p { f.bridgePath() };
    auto xml = xmlOf(save(p));
    EXPECT_TRUE(xml.contains("localTrackCount=\"0\""));
    EXPECT_TRUE(xml.contains("localTrackIndex=\"-1\""));
    EXPECT_FALSE(xml.contains("localTrack_0"));

    // Restore three entries, then shrink the playlist: the old entries are not saved again.
    p.loadLocalReferenceFiles({ f.file(0), f.file(1), f.file(2) }, false);
    auto state = save(p);
    p.setStateInformation(state.getData(), (int) state.getSize());
    p.filePlayer.removeTrack();
    p.filePlayer.removeTrack();
    xml = xmlOf(save(p));
    EXPECT_TRUE(xml.contains("localTrackCount=\"1\""));
    EXPECT_TRUE(xml.contains("localTrack_0_path"));
    EXPECT_FALSE(xml.contains("localTrack_1_"));
    EXPECT_FALSE(xml.contains("localTrack_2_"));
}

TEST(SavedState, RestoreMapsLoopsAndIndexToTheEntriesThatLoaded)
{
    StateFixture f;
    f.tmp.file("broken.wav").replaceWithText("not audio");
    const auto missing = f.tmp.file("missing.wav").getFullPathName();
    const auto broken = f.tmp.file("broken.wav").getFullPathName();
    const auto t0 = f.file(0).getFullPathName(), t1 = f.file(1).getFullPathName(), t2 = f.file(2).getFullPathName();

    struct Entry
    {
        juce::String path, in, out, loop;
    };
    struct Case
    {
        const char* what;
        std::vector<Entry> entries;
        juce::String count, index;
        std::vector<juce::String> expectedPaths;
        std::vector<std::tuple<double, double, bool>> expectedLoops;
        int expectedCurrent;
    };
    const Case cases[] = {
        { "missing first entry: loops and index follow their entries",
          { { missing, "0.5", "0.6", "1" }, { t1, "0.1", "0.5", "1" }, { t2, "-0.2", "0.001", "1" } },
          "3",
          "1",
          { t1, t2 },
          { { 0.1, 0.5, true }, { 0.0, 0.01, true } },
          0 },
        { "an entry that exists but does not decode does not shift the rest",
          { { broken, "0.3", "0.4", "1" }, { t1, "0.995", "0.5", "1" }, { t2, "0", "1", "0" } },
          "3",
          "2",
          { t1, t2 },
          { { 0.99, 1.0, true }, { 0.0, 1.0, false } },
          1 },
        { "an index beyond the playlist leaves the first loaded track current",
          { { t0, "0", "1", "0" }, { t1, "0.2", "0.4", "1" } },
          "2",
          "5",
          { t0, t1 },
          { { 0.0, 1.0, false }, { 0.2, 0.4, true } },
          0 },
        { "non-finite loop points fall back to the whole track",
          { { t0, "nan", "inf", "1" } },
          "1",
          "0",
          { t0 },
          { { 0.0, 1.0, true } },
          0 },
        { "a count larger than the document is capped, a relative path refused",
          { { "t1.wav", "0", "1", "0" }, { t2, "0", "1", "0" } },
          "1000000000",
          "1",
          { t2 },
          { { 0.0, 1.0, false } },
          0 },
        { "a home-relative path is refused",
          { { "~/t1.wav", "0", "1", "0" }, { t0, "0", "1", "0" } },
          "2",
          "0",
          { t0 },
          { { 0.0, 1.0, false } },
          0 },
    };

    // Relative paths would resolve here if they were accepted.
    const auto oldCwd = juce::File::getCurrentWorkingDirectory();
    f.tmp.dir.setAsCurrentWorkingDirectory();

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PelmoraAudioProcessor p { f.bridgePath() };
        juce::StringPairArray attrs;
        attrs.set("localTrackCount", c.count);
        attrs.set("localTrackIndex", c.index);
        for (size_t i = 0; i < c.entries.size(); ++i)
        {
            const juce::String k = "localTrack_" + juce::String((int) i) + "_";
            attrs.set(k + "path", c.entries[i].path);
            attrs.set(k + "in", c.entries[i].in);
            attrs.set(k + "out", c.entries[i].out);
            attrs.set(k + "loop", c.entries[i].loop);
        }
        restore(p, *documentWith(attrs));
        const auto& pl = p.filePlayer;
        ASSERT_EQ(pl.tracks.size(), c.expectedPaths.size());
        for (size_t j = 0; j < c.expectedPaths.size(); ++j)
        {
            EXPECT_EQ(pl.tracks[j]->path, c.expectedPaths[j]);
            EXPECT_NEAR(pl.tracks[j]->loopIn, std::get<0>(c.expectedLoops[j]), 1e-12);
            EXPECT_NEAR(pl.tracks[j]->loopOut, std::get<1>(c.expectedLoops[j]), 1e-12);
            EXPECT_EQ(pl.tracks[j]->loopEnabled, std::get<2>(c.expectedLoops[j]));
        }
        EXPECT_EQ(pl.currentIndex.get(), c.expectedCurrent);
        const auto& cur = *pl.tracks[(size_t) c.expectedCurrent];
        EXPECT_EQ(pl.currentTrack.load(), &cur);
        EXPECT_EQ(pl.loopIn.get(), cur.loopIn);
        EXPECT_EQ(pl.loopOut.get(), cur.loopOut);
        EXPECT_EQ(pl.loopEnabled.get(), cur.loopEnabled);
        EXPECT_FALSE(pl.playing.get()); // a restore never starts playback by itself
    }
    oldCwd.setAsCurrentWorkingDirectory();
}

TEST(SavedState, DocumentsThatChangeLittleOrNothing)
{
    StateFixture f;
    PelmoraAudioProcessor p { f.bridgePath() };
    ASSERT_EQ(p.loadLocalReferenceFiles({ f.file(0), f.file(1) }, false), 2);
    p.setTargetFilter("qobuz");
    p.playlistExpanded = false;

    // Another root tag: ignored entirely.
    auto other = documentWith({}, "SomethingElse");
    other->createNewChildElement("PARAM")->setAttribute("id", "dimEnabled");
    other->getChildByName("PARAM")->setAttribute("value", "1");
    restore(p, *other);
    EXPECT_EQ(raw(p, "dimEnabled"), 0.0f);

    // The same tag in another case, every saved file missing, no source or flag:
    // parameters restored, playlist, source and flag kept.
    juce::StringPairArray attrs;
    attrs.set("localTrackCount", "1");
    attrs.set("localTrack_0_path", f.tmp.file("gone.wav").getFullPathName());
    auto doc = documentWith(attrs, "pelmorastate");
    auto* param = doc->createNewChildElement("PARAM");
    param->setAttribute("id", "dimEnabled");
    param->setAttribute("value", "1");
    restore(p, *doc);
    EXPECT_EQ(raw(p, "dimEnabled"), 1.0f);
    EXPECT_EQ(p.filePlayer.tracks.size(), 2u);
    EXPECT_EQ(p.getTargetFilter(), "qobuz");
    EXPECT_FALSE(p.playlistExpanded);
    EXPECT_EQ(juce::parseXML(xmlOf(save(p)))->getTagName(), "PelmoraState");

    // Blocks that do not unwrap: nothing changes.
    const char junk[] = "VC2!\x05\0\0\0<Pel";
    p.setStateInformation(junk, (int) sizeof(junk));
    p.setStateInformation(nullptr, 100);
    p.setStateInformation(junk, -5);
    EXPECT_EQ(raw(p, "dimEnabled"), 1.0f);
    EXPECT_EQ(p.filePlayer.tracks.size(), 2u);
}

TEST(SavedState, FuzzedStatesNeverBreakThePlayer)
{
    StateFixture f;
    PelmoraAudioProcessor p { f.bridgePath() };
    ASSERT_EQ(p.loadLocalReferenceFiles({ f.file(0), f.file(1), f.file(2) }, false), 3);
    p.filePlayer.setLoopRegion(0.1, 0.9, false);
    const auto good = save(p);
    const auto goodXml = xmlOf(good);

    const char* hostile[] = { "nan",
                              "-nan",
                              "inf",
                              "-inf",
                              "1e308",
                              "-1e308",
                              "-1",
                              "2147483648",
                              "",
                              "0x7fffffff",
                              "../../etc/passwd",
                              "/",
                              "/dev/zero",
                              "1.5",
                              "9999999999999999999999" };
    std::mt19937 rng(1234);
    auto pick = [&](int n) { return (int) (rng() % (unsigned) n); };

    for (int iter = 0; iter < 1500; ++iter)
    {
        juce::MemoryBlock block;
        if (iter % 3 == 0)
        {
            // Raw damage: flipped bytes in the framing or inside attribute values
            // (invalid UTF-8, broken numbers, stray quotes), and truncation.
            // Names are left alone: damage there only trips the XML parser's
            // own debug diagnostics.
            block = good;
            auto* bytes = static_cast<char*>(block.getData());
            std::vector<int> inValues;
            bool inQuotes = false;
            for (int b = 8; b < (int) block.getSize(); ++b)
            {
                if (bytes[b] == '"')
                    inQuotes = ! inQuotes;
                else if (inQuotes)
                    inValues.push_back(b);
            }
            for (int k = 0; k < 1 + pick(8); ++k)
            {
                const int at = pick(5) == 0 ? pick(8) : inValues[(size_t) pick((int) inValues.size())];
                bytes[at] ^= (char) (1 << pick(8));
            }
            if (pick(2) == 0)
                block.setSize((size_t) pick((int) block.getSize()) + 1);
        }
        else
        {
            // Valid XML with hostile values in random attributes.
            auto xml = juce::parseXML(goodXml);
            ASSERT_NE(xml, nullptr);
            for (int k = 0; k < 1 + pick(6); ++k)
            {
                const int a = pick(xml->getNumAttributes());
                xml->setAttribute(xml->getAttributeName(a), hostile[pick((int) std::size(hostile))]);
            }
            if (pick(4) == 0 && xml->getNumChildElements() > 0)
                xml->getChildElement(pick(xml->getNumChildElements()))
                    ->setAttribute("value", hostile[pick((int) std::size(hostile))]);
            juce::AudioProcessor::copyXmlToBinary(*xml, block);
        }
        p.setStateInformation(block.getData(), (int) block.getSize());

        const auto& pl = p.filePlayer;
        const int idx = pl.currentIndex.get();
        ASSERT_GE(idx, -1);
        ASSERT_LT(idx, (int) pl.tracks.size());
        ASSERT_EQ(pl.currentTrack.load(), idx < 0 ? nullptr : pl.tracks[(size_t) idx].get());
        for (auto& t : pl.tracks)
        {
            ASSERT_TRUE(t->loopIn >= 0.0 && t->loopIn <= 0.99);
            ASSERT_TRUE(t->loopOut > t->loopIn && t->loopOut <= 1.0);
        }
    }
    // Still saves and restores cleanly afterwards.
    p.setStateInformation(good.getData(), (int) good.getSize());
    EXPECT_EQ(xmlOf(save(p)), goodXml);
}

TEST(SavedState, RestoreNeverStartsPlayback)
{
    StateFixture f;
    PelmoraAudioProcessor playing { f.bridgePath() };
    ASSERT_EQ(playing.loadLocalReferenceFiles({ f.file(0), f.file(1) }, false), 2);
    ASSERT_TRUE(playing.filePlayer.playing.get());
    const auto saved = save(playing);
    EXPECT_FALSE(xmlOf(saved).contains("localPlaying")) << "no playback flag is saved";

    // Documents of earlier versions carried the flag; they still load, paused.
    auto older = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
    ASSERT_NE(older, nullptr);
    for (const char* flag : { "1", "true", "0" })
    {
        SCOPED_TRACE(flag);
        older->setAttribute("localPlaying", flag);
        PelmoraAudioProcessor p { f.bridgePath("restored.shm") };
        restore(p, *older);
        EXPECT_EQ(p.filePlayer.tracks.size(), 2u);
        EXPECT_EQ(p.filePlayer.currentIndex.get(), 0);
        EXPECT_FALSE(p.filePlayer.playing.get());
        EXPECT_GT(raw(p, "refInputMode"), 0.5f);
        EXPECT_FALSE(xmlOf(save(p)).contains("localPlaying")) << "the old flag is not carried on";
    }

    PelmoraAudioProcessor fresh { f.bridgePath("fresh.shm") };
    fresh.setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_FALSE(fresh.filePlayer.playing.get());
}
