/*
 * Checks how PelmoraAudioProcessor writes its state (parameters, target filter, playlist flag and
 * local playlist with loops and current index) and how it reads state back. StateFixture writes
 * three short WAV files into a temporary folder, and each processor gets its own bridge path. The
 * helpers wrap getStateInformation and setStateInformation, or build the framed block by hand so
 * that any bytes can be sent. The tests require round trips identical as XML, loops and index
 * mapped onto the entries that loaded, and no restore that starts playback. Damaged, oversized,
 * deeply nested, entity-laden or non-UTF-8 documents must be refused whole, within CPU-time
 * limits, even on a 256 KB stack.
 */
#include "AudioFileFixtures.h"
#include "PluginProcessor.h"
#include "StateDocumentReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <pthread.h>
#include <random>
#include <time.h>

using namespace pelmora::test;

namespace
{
// Owns the temporary folder and three decodable WAV files, t0 to t2, written with different
// numeric arguments.
struct StateFixture
{
    StateFixture()
    {
        for (int i = 0; i < 3; ++i)
            writeWav(file(i), 48000, 2, 2000 + 100 * i, sine(100 * (i + 1), 48000));
    }
    juce::File file(int i) const { return tmp.file("t" + juce::String(i) + ".wav"); }
    // Tests that keep two processors alive at once pass a different name ("other.shm", "q.shm"),
    // so each processor has its own bridge file.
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

// Returns an empty string when the block does not unwrap, so comparing it with a real document
// fails instead of dereferencing null.
juce::String xmlOf(const juce::MemoryBlock& b)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(b.getData(), (int) b.getSize());
    return xml == nullptr ? juce::String() : xml->toString();
}

// Goes through copyXmlToBinary so the processor receives the same framing as a block handed back
// by a host.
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
    // Only the root gets attributes; no PARAM children are added.
    auto xml = std::make_unique<juce::XmlElement>(tag);
    for (auto& k : attrs.getAllKeys())
        xml->setAttribute(k, attrs[k]);
    return xml;
}

// The raw value is in the parameter's own units (dB for bGainDb), not normalised to 0–1.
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
    // setValueNotifyingHost takes a normalised value, hence the convertTo0to1 conversion of −6.5
    // dB.
    a.apvts.getParameter("bGainDb")->setValueNotifyingHost(a.apvts.getParameter("bGainDb")->convertTo0to1(-6.5f));
    a.apvts.getParameter("monitorMode")
        ->setValueNotifyingHost(a.apvts.getParameter("monitorMode")->convertTo0to1(1.0f));

    const auto first = save(a);
    const auto xml = xmlOf(first);
    EXPECT_TRUE(xml.contains("targetFilter=\"spotify\""));
    EXPECT_TRUE(xml.contains("localTrackCount=\"3\""));
    EXPECT_TRUE(xml.contains("localTrackIndex=\"1\""));
    // Paths are stored as full path names under the index-numbered keys.
    EXPECT_TRUE(xml.contains("localTrack_2_path=\"" + f.file(2).getFullPathName() + "\""));

    PelmoraAudioProcessor b { f.bridgePath("other.shm") };
    b.setStateInformation(first.getData(), (int) first.getSize());
    // A fresh processor's save must reproduce the first document exactly, so nothing is lost,
    // reordered or added along the way.
    EXPECT_EQ(xmlOf(save(b)), xml);

    EXPECT_EQ(b.getTargetFilter(), "spotify");
    EXPECT_FALSE(b.playlistExpanded);
    ASSERT_EQ(b.filePlayer.tracks.size(), 3u);
    EXPECT_EQ(b.filePlayer.currentIndex.get(), 1);
    EXPECT_TRUE(b.filePlayer.loopEnabled.get());
    EXPECT_DOUBLE_EQ(b.filePlayer.loopIn.get(), 0.25);
    // The restored loop also queues a seek to its in point, 0.25, for the audio thread.
    EXPECT_FLOAT_EQ(b.filePlayer.seekRequest.load(), 0.25f);
    EXPECT_FALSE(b.filePlayer.playing.get());
    EXPECT_NEAR(raw(b, "bGainDb"), -6.5f, 1e-4f);
    EXPECT_EQ(raw(b, "monitorMode"), 1.0f);
    // Restoring a playlist leaves refInputMode in its upper half.
    EXPECT_GT(raw(b, "refInputMode"), 0.5f);
}

TEST(SavedState, EmptyPlaylistAndStaleKeys)
{
    StateFixture f;
    PelmoraAudioProcessor p { f.bridgePath() };
    auto xml = xmlOf(save(p));
    EXPECT_TRUE(xml.contains("localTrackCount=\"0\""));
    EXPECT_TRUE(xml.contains("localTrackIndex=\"-1\""));
    // An empty playlist writes only the count and −1 index, and no per-track keys.
    EXPECT_FALSE(xml.contains("localTrack_0"));

    // Restore three entries, then shrink the playlist: the old entries are not saved again.
    p.loadLocalReferenceFiles({ f.file(0), f.file(1), f.file(2) }, false);
    auto state = save(p);
    // The processor restores its own saved state before shrinking, so any keys it kept from the
    // restored document would show up in the next save.
    p.setStateInformation(state.getData(), (int) state.getSize());
    p.filePlayer.removeTrack();
    p.filePlayer.removeTrack();
    xml = xmlOf(save(p));
    EXPECT_TRUE(xml.contains("localTrackCount=\"1\""));
    EXPECT_TRUE(xml.contains("localTrack_0_path"));
    // After two removals only index 0 is written. Keys for the dropped entries 1 and 2 are not
    // carried over.
    EXPECT_FALSE(xml.contains("localTrack_1_"));
    EXPECT_FALSE(xml.contains("localTrack_2_"));
}

TEST(SavedState, RestoreMapsLoopsAndIndexToTheEntriesThatLoaded)
{
    StateFixture f;
    // A file that exists but does not decode, in contrast to missing.wav, which is never created.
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
    // In the expected loops, in is clamped to [0, 0.99] and out is raised to at least in + 0.01
    // and capped at 1. For example, −0.2/0.001 becomes 0.0/0.01, and 0.995/0.5 becomes 0.99/1.0.
    // The saved index is moved to where its entry landed: 1 becomes 0 when entry 0 is missing, 2
    // becomes 1 when entry 0 fails to decode. An index that selects nothing falls back to 0.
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
        { "an index that selects no entry still hands the first track's loop to the audio thread",
          { { t0, "0.2", "0.4", "1" }, { t1, "0", "1", "0" } },
          "2",
          "-1",
          { t0, t1 },
          { { 0.2, 0.4, true }, { 0.0, 1.0, false } },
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
            // Keys follow the saved layout: localTrack_<i>_path, _in, _out and _loop.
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
        // Besides the per-track values, the audio thread's copies (currentTrack and the loop
        // atomics) must follow the current entry.
        const auto& cur = *pl.tracks[(size_t) c.expectedCurrent];
        EXPECT_EQ(pl.currentTrack.load(), &cur);
        EXPECT_EQ(pl.loopIn.get(), cur.loopIn);
        EXPECT_EQ(pl.loopOut.get(), cur.loopOut);
        EXPECT_EQ(pl.loopEnabled.get(), cur.loopEnabled);
        EXPECT_FALSE(pl.playing.get()); // a restore never starts playback by itself

        // What the audio thread plays: inside a restored loop of playable length.
        p.filePlayer.setPlaying(true);
        float l[64], r[64];
        ASSERT_TRUE(p.filePlayer.renderChunk(l, r, 64, false));
        // Only loops at least 256 samples long are checked against progress; a short one such as
        // 0.0–0.01 of these short files may be too small for a 64-sample chunk to land inside.
        if (cur.loopEnabled && (cur.loopOut - cur.loopIn) * cur.numSamples >= 256)
        {
            EXPECT_GE(pl.progress.get(), cur.loopIn);
            EXPECT_LE(pl.progress.get(), cur.loopOut);
        }
    }
    // Restores the working directory so that later tests resolve paths as before.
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
    // A PARAM child with a valid id, which must still be ignored because the root tag is wrong.
    other->createNewChildElement("PARAM")->setAttribute("id", "dimEnabled");
    other->getChildByName("PARAM")->setAttribute("value", "1");
    restore(p, *other);
    EXPECT_EQ(raw(p, "dimEnabled"), 0.0f);

    // The same tag in another case, every saved file missing, no source or flag:
    // parameters restored, playlist, source and flag kept.
    juce::StringPairArray attrs;
    attrs.set("localTrackCount", "1");
    attrs.set("localTrack_0_path", f.tmp.file("gone.wav").getFullPathName());
    // A lowercase root tag is still accepted. The only saved file is missing, which must not empty
    // the existing two-track playlist.
    auto doc = documentWith(attrs, "pelmorastate");
    auto* param = doc->createNewChildElement("PARAM");
    param->setAttribute("id", "dimEnabled");
    param->setAttribute("value", "1");
    restore(p, *doc);
    EXPECT_EQ(raw(p, "dimEnabled"), 1.0f);
    EXPECT_EQ(p.filePlayer.tracks.size(), 2u);
    EXPECT_EQ(p.getTargetFilter(), "qobuz");
    EXPECT_FALSE(p.playlistExpanded);
    // The next save writes the canonical tag again, whatever case was read.
    EXPECT_EQ(juce::parseXML(xmlOf(save(p)))->getTagName(), "PelmoraState");

    // Blocks that do not unwrap: nothing changes.
    const char junk[] = "VC2!\x05\0\0\0<Pel";
    p.setStateInformation(junk, (int) sizeof(junk));
    // A null pointer with a positive size, and then a negative size, must both be rejected before
    // any read.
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

    // Non-finite and out-of-range numbers, an empty string, paths that are not audio files, a
    // fractional index and a number too large for int.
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
    // Returns a value in [0, n); n must be positive.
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
            // The scan starts at byte 8, past the two header ints, and records the position of
            // every byte inside double quotes.
            for (int b = 8; b < (int) block.getSize(); ++b)
            {
                if (bytes[b] == '"')
                    inQuotes = ! inQuotes;
                else if (inQuotes)
                    inValues.push_back(b);
            }
            for (int k = 0; k < 1 + pick(8); ++k)
            {
                // One flip in five lands in the 8-byte header; the rest land in attribute values.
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
                // The root always has attributes here, because the good document carries the
                // playlist and filter keys.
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
        // After any input the index is −1 or a valid track index, and currentTrack points at
        // exactly that track, or is null for −1.
        ASSERT_LT(idx, (int) pl.tracks.size());
        ASSERT_EQ(pl.currentTrack.load(), idx < 0 ? nullptr : pl.tracks[(size_t) idx].get());
        for (auto& t : pl.tracks)
        {
            // Every surviving track keeps loop points inside the ranges that restore enforces.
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
    // Loading files starts playback, so the saved processor was playing.
    ASSERT_TRUE(playing.filePlayer.playing.get());
    const auto saved = save(playing);
    EXPECT_FALSE(xmlOf(saved).contains("localPlaying")) << "no playback flag is saved";

    // Documents of earlier versions carried the flag; they still load, paused.
    auto older = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
    ASSERT_NE(older, nullptr);
    for (const char* flag : { "1", "true", "0" })
    {
        SCOPED_TRACE(flag);
        // "1", "true" and "0" must all give the same paused result.
        older->setAttribute("localPlaying", flag);
        PelmoraAudioProcessor p { f.bridgePath("restored.shm") };
        restore(p, *older);
        EXPECT_EQ(p.filePlayer.tracks.size(), 2u);
        EXPECT_EQ(p.filePlayer.currentIndex.get(), 0);
        EXPECT_FALSE(p.filePlayer.playing.get());
        // Even without the play flag, the restored playlist selects the file input.
        EXPECT_GT(raw(p, "refInputMode"), 0.5f);
        EXPECT_FALSE(xmlOf(save(p)).contains("localPlaying")) << "the old flag is not carried on";
    }

    // The current saved form has no flag either, and it also loads paused.
    PelmoraAudioProcessor fresh { f.bridgePath("fresh.shm") };
    fresh.setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_FALSE(fresh.filePlayer.playing.get());
}

namespace
{
/** Runs fn on a thread with a stack of `bytes`: some hosts load projects on threads whose stacks are that small. */
void onThreadWithStack(size_t bytes, std::function<void()> fn)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // std::thread cannot set a stack size, so the thread is made with pthreads.
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    const auto body = [](void* arg) -> void*
    {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    // fn is passed by address; it lives until pthread_join returns. The ASSERT leaves only this
    // helper.
    ASSERT_EQ(pthread_create(&thread, &attr, body, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

/** Wraps document bytes, valid UTF-8 or not, into a state block as the framework does. */
juce::MemoryBlock blockOfBytes(const std::string& bytes)
{
    juce::MemoryBlock b;
    juce::MemoryOutputStream out(b, false);
    // Written first, ahead of the length; MemoryOutputStream writes ints little-endian.
    out.writeInt(0x21324356);
    // The length counts the terminating zero byte that is written last.
    out.writeInt((int) bytes.size() + 1);
    out.write(bytes.data(), bytes.size());
    out.writeByte(0);
    return b;
}

juce::MemoryBlock blockOf(const juce::String& text) { return blockOfBytes(text.toStdString()); }

// Uses std::string so that byte sequences that are not valid UTF-8 reach the block unchanged.
std::string repeatedBytes(const std::string& s, int count)
{
    std::string out;
    out.reserve(s.size() * (size_t) count);
    for (int i = 0; i < count; ++i)
        out += s;
    return out;
}

juce::String nested(int depth)
{
    juce::String s;
    // Each level adds 7 bytes ("<a>" plus "</a>"); 8 per level plus 64 covers the root tags.
    s.preallocateBytes((size_t) depth * 8 + 64);
    s << "<PelmoraState dimEnabled=\"1\">";
    for (int i = 0; i < depth; ++i)
        s << "<a>";
    for (int i = 0; i < depth; ++i)
        s << "</a>";
    return s + "</PelmoraState>";
}

/** CPU seconds the calling thread spends in fn: unlike wall time, it holds on a loaded machine. */
double secondsOf(const std::function<void()>& fn)
{
    const auto now = []
    {
        timespec t {};
        // Measures CPU time of the calling thread only. Inside onThreadWithStack the timing runs
        // on the small-stack thread itself.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
    };
    const double t0 = now();
    fn();
    return now() - t0;
}
} // namespace

// Project files travel between studios: a damaged or crafted state must not
// take the host down, even on a thread with a small stack.
TEST(SavedState, StatesNestedTooDeepOrWithEntitiesAreRefusedWhole)
{
    StateFixture f;
    PelmoraAudioProcessor p { f.bridgePath() };
    ASSERT_EQ(p.loadLocalReferenceFiles({ f.file(0), f.file(1) }, false), 2);
    p.setTargetFilter("qobuz");
    // The state before each bad document, which every refusal must leave unchanged.
    const auto before = xmlOf(save(p));

    const auto param = juce::String("<PARAM id=\"dimEnabled\" value=\"1\"/>");
    // l0 is 20 characters, and each of l1 to l11 repeats the previous entity 10 times. Fully
    // expanded, l11 is 20 × 10¹¹ characters.
    juce::String laughs = "<!DOCTYPE PelmoraState [<!ENTITY l0 \"lolololololololololo\">";
    for (int i = 1; i < 12; ++i)
        laughs << "<!ENTITY l" << i << " \"" << juce::String::repeatedString("&l" + juce::String(i - 1) + ";", 10)
               << "\">";
    laughs << "]><PelmoraState targetFilter=\"&l11;\">" << param << "</PelmoraState>";
    const struct
    {
        const char* what;
        juce::String text;
    } cases[] = {
        { "5,000 levels", nested(5000) },
        { "30,000 levels", nested(30000) },
        { "an entity that names itself",
          "<!DOCTYPE PelmoraState [<!ENTITY a \"x&a;\">]><PelmoraState targetFilter=\"&a;\">" + param
              + "</PelmoraState>" },
        { "entities that multiply", laughs },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto block = blockOf(c.text);
        // A 256 KB stack, on which 30,000 nested levels read by recursion would not fit.
        onThreadWithStack(256 * 1024, [&] { p.setStateInformation(block.getData(), (int) block.getSize()); });
        // The PARAM in every case sets dimEnabled to 1; a reading of 0 shows the whole document
        // was refused, not only its bad part.
        EXPECT_EQ(raw(p, "dimEnabled"), 0.0f);
        EXPECT_EQ(xmlOf(save(p)), before);
    }

    // A state of its own shape a few levels deeper than needed still restores.
    const auto ok = blockOf("<PelmoraState targetFilter=\"spotify\"><x><y><z/></y></x>" + param + "</PelmoraState>");
    p.setStateInformation(ok.getData(), (int) ok.getSize());
    EXPECT_EQ(raw(p, "dimEnabled"), 1.0f);
    EXPECT_EQ(p.getTargetFilter(), "spotify");
}

// Megabytes of attributes must not make a restore or the host's next save take
// minutes, and a large playlist the plug-in wrote itself still round-trips fast.
TEST(SavedState, LargeStatesRestoreAndSaveQuickly)
{
    StateFixture f;
    const auto param = juce::String("<PARAM id=\"dimEnabled\" value=\"1\"/>");
    const auto entries = [](int count, const juce::String& name)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < count; ++i)
            out << " localTrack_" << i << "_path=\"" << name << i << ".wav\" localTrack_" << i
                << "_in=\"0.25\" localTrack_" << i << "_out=\"0.75\" localTrack_" << i << "_loop=\"1\"";
        return out.toString();
    };

    {
        SCOPED_TRACE("refused: 4 MB of unknown attributes, 5,000 playlist entries, and 16,000 names of 2,000 bytes "
                     "that share a prefix, which the framework pools and compares character by character");
        juce::MemoryOutputStream unknown;
        // Attributes are added until the text reaches 4 MB (4 << 20 bytes).
        for (int i = 0; unknown.getDataSize() < (4 << 20); ++i)
            unknown << " u" << i << "=\"" << i << "\"";
        juce::MemoryOutputStream longNames;
        const auto prefix = juce::String::repeatedString("n", 1995);
        for (int i = 0; i < 16000; ++i)
            longNames << " " << prefix << juce::String((i * 7919) % 16000).paddedLeft('0', 5) << "=\"1\"";
        for (const auto& attrs :
             { unknown.toString(), " localTrackCount=\"5000\"" + entries(5000, "/gone/"), longNames.toString() })
        {
            PelmoraAudioProcessor p { f.bridgePath() };
            const auto block =
                blockOf("<PelmoraState targetFilter=\"spotify\"" + attrs + ">" + param + "</PelmoraState>");
            EXPECT_LT(secondsOf([&] { p.setStateInformation(block.getData(), (int) block.getSize()); }), 0.5);
            EXPECT_EQ(raw(p, "dimEnabled"), 0.0f);
            // A refused document leaves a fresh processor's default filter.
            EXPECT_EQ(p.getTargetFilter(), "tidal");
            juce::MemoryBlock saved;
            EXPECT_LT(secondsOf([&] { p.getStateInformation(saved); }), 0.5);
            // The next save is small, so nothing of the refused document was kept.
            EXPECT_LT(saved.getSize(), 4096u);
        }
    }
    {
        SCOPED_TRACE("the largest accepted: 4,096 entries of 4,000-byte paths");
        PelmoraAudioProcessor p { f.bridgePath() };
        // Each path is "/gone/", 3980 'n' characters and up to four digits plus ".wav", just under
        // 4000 bytes. The files do not exist, but the parameter still applies.
        const auto block = blockOf("<PelmoraState localTrackCount=\"4096\""
                                   + entries(4096, "/gone/" + juce::String::repeatedString("n", 3980)) + ">" + param
                                   + "</PelmoraState>");
        const double restore = secondsOf([&] { p.setStateInformation(block.getData(), (int) block.getSize()); });
        EXPECT_EQ(raw(p, "dimEnabled"), 1.0f);
        juce::MemoryBlock saved;
        const double saving = secondsOf([&] { p.getStateInformation(saved); });
        // Sets a time limit; the figures are also printed.
        EXPECT_LT(restore + saving, 3.0) << "bounded by the limits, not minutes";
        std::cout << "largest accepted: restore " << restore << " s, save " << saving << " s\n";
    }
    {
        SCOPED_TRACE("a playlist of 500 tracks round-trips");
        std::vector<juce::File> files;
        juce::Array<juce::File> list;
        for (int i = 0; i < 500; ++i)
        {
            const auto file = f.tmp.file("Track number " + juce::String(i) + " of a long playlist.wav");
            ASSERT_TRUE(writeWav(file, 48000, 2, 64, sine(1000, 48000)));
            list.add(file);
        }
        PelmoraAudioProcessor a { f.bridgePath() };
        ASSERT_EQ(a.loadLocalReferenceFiles(list, false), 500);
        // An index deep in the list, to check that it survives the round trip.
        a.filePlayer.selectTrack(321);
        a.filePlayer.setLoopRegion(0.2, 0.7, false);
        juce::MemoryBlock first;
        const double saving = secondsOf([&] { a.getStateInformation(first); });
        PelmoraAudioProcessor b { f.bridgePath("other.shm") };
        const double restore = secondsOf([&] { b.setStateInformation(first.getData(), (int) first.getSize()); });
        EXPECT_EQ(xmlOf(save(b)), xmlOf(first));
        EXPECT_EQ(b.filePlayer.currentIndex.get(), 321);
        EXPECT_LT(saving, 0.5);
        // This limit includes decoding all 500 files.
        EXPECT_LT(restore, 1.5); // 500 files decoded included
        std::cout << "500 tracks: save " << saving << " s, restore " << restore << " s, " << first.getSize()
                  << " bytes\n";
    }
}

// Each document here once hid its depth or its attributes from a check that
// read quotes, comments or brackets differently from the parser behind it, or
// held that parser for hours inside one value: all are refused whole.
TEST(SavedState, DocumentsThatHideTheirShapeOrCostAreRefusedWhole)
{
    StateFixture f;
    PelmoraAudioProcessor p { f.bridgePath() };
    ASSERT_EQ(p.loadLocalReferenceFiles({ f.file(0) }, false), 1);
    p.setTargetFilter("qobuz");
    const auto before = xmlOf(save(p));

    const auto param = juce::String("<PARAM id=\"dimEnabled\" value=\"1\"/>");
    const auto deep = [](int depth)
    {
        juce::MemoryOutputStream s;
        for (int i = 0; i < depth; ++i)
            s << "<a>";
        for (int i = 0; i < depth; ++i)
            s << "</a>";
        return s.toString();
    };
    // 40,000 attributes, far past the attribute bound, hidden from a check that misreads the
    // comment.
    const auto manyAttributes = []
    {
        juce::MemoryOutputStream s;
        for (int i = 0; i < 40000; ++i)
            s << " u" << i << "=\"" << i << "\"";
        return s.toString();
    };
    const struct
    {
        const char* what;
        juce::String text;
    } cases[] = {
        { "a double quote in a comment inside the tag",
          "<PelmoraState <!-- \" --> >" + param + deep(5000) + "</PelmoraState>" },
        { "a single quote in a comment inside the tag",
          "<PelmoraState <!-- ' --> >" + param + deep(5000) + "</PelmoraState>" },
        { "a quote in a processing instruction inside the tag",
          "<PelmoraState <? \" ?> >" + param + deep(5000) + "</PelmoraState>" },
        { "attributes hidden behind a quote in a comment",
          "<PelmoraState <!-- \" -->" + manyAttributes() + " x=\"\">" + param + "</PelmoraState>" },
        { "a gap and a comment between '<' and the name",
          "<PelmoraState>" + param + "< <!-- \" -->a>" + deep(5000) + "</a></PelmoraState>" },
        { "a million references in one value, which the parser would copy the value for each",
          "<PelmoraState u=\"" + juce::String::repeatedString("&amp;", 1 << 20) + "\">" + param + "</PelmoraState>" },
        { "a duplicated attribute",
          "<PelmoraState><PARAM id=\"dimEnabled\" value=\"1\" value=\"0.9\"/></PelmoraState>" },
        { "a duplicated attribute with another between",
          "<PelmoraState><PARAM value=\"1\" id=\"dimEnabled\" value=\"0.5\"/></PelmoraState>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto block = blockOf(c.text);
        double seconds = 0.0;
        // Timed on the small-stack thread, so the 0.5 s limit covers the run that needs the small
        // stack.
        onThreadWithStack(256 * 1024, [&] { seconds = secondsOf([&] { p.setStateInformation(block.getData(), (int) block.getSize()); }); });
        EXPECT_LT(seconds, 0.5);
        EXPECT_EQ(raw(p, "dimEnabled"), 0.0f);
        juce::MemoryBlock saved;
        EXPECT_LT(secondsOf([&] { p.getStateInformation(saved); }), 0.5);
        // The save after each refusal must match the earlier one and also stay quick.
        EXPECT_EQ(xmlOf(saved), before);
    }
}

// The framework's decoder reads overlong UTF-8 as ASCII: C0 A2 as '"', C0 BC
// as '<', C0 AD as '-' and C0 BE as '>'. A document that another decoder
// would read with a value or comment ending early hides its shape, its
// parameters and its cost behind it, so it is refused whole, as is any other
// text that is not strict UTF-8.
TEST(SavedState, TextThatIsNotStrictUtf8IsRefusedWhole)
{
    StateFixture f;
    PelmoraAudioProcessor p { f.bridgePath() };
    ASSERT_EQ(p.loadLocalReferenceFiles({ f.file(0) }, false), 1);
    p.setTargetFilter("qobuz");
    const auto before = xmlOf(save(p));
    // The trim is recorded so the case that hides a bGainDb PARAM can show it was not applied.
    const float trim = raw(p, "bGainDb");

    const std::string param = "<PARAM id=\"dimEnabled\" value=\"1\"/>";
    const std::string quote = "\xC0\xA2", lt = "\xC0\xBC", commentEnd = "\xC0\xAD\xC0\xAD\xC0\xBE";
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        { "100,000 levels behind an overlong quote and '<' in a value",
          "<PelmoraState targetFilter=\"spotify\" u=\"" + quote + ">" + repeatedBytes(lt + "a>", 100000) + "\">" + param
              + "</PelmoraState>" },
        { "100,000 levels behind an overlong comment end", "<PelmoraState targetFilter=\"spotify\"><!-- " + commentEnd
                                                               + repeatedBytes("<a>", 100000) + " -->" + param
                                                               + "</PelmoraState>" },
        { "a trim behind an overlong comment end", "<PelmoraState targetFilter=\"spotify\">" + param + "<!-- "
                                                       + commentEnd
                                                       + "<PARAM id=\"bGainDb\" value=\"6\"/><!-- --></PelmoraState>" },
        { "200,000 references after a megabyte, behind an overlong comment end",
          "<PelmoraState targetFilter=\"spotify\">" + param + "<!-- " + commentEnd + "<x u=\""
              + std::string(1 << 20, 'x') + repeatedBytes("&amp;", 200000) + "\"/><!-- --></PelmoraState>" },
        { "a surrogate", "<PelmoraState targetFilter=\"spotify\" u=\"\xED\xA0\x80\">" + param + "</PelmoraState>" },
        { "a code point past U+10FFFF",
          "<PelmoraState targetFilter=\"spotify\" u=\"\xF4\x90\x80\x80\">" + param + "</PelmoraState>" },
        { "a truncated sequence",
          "<PelmoraState targetFilter=\"spotify\" u=\"\xE2\x82\">" + param + "</PelmoraState>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto block = blockOfBytes(c.text);
        double seconds = 0.0;
        onThreadWithStack(
            256 * 1024,
            [&] { seconds = secondsOf([&] { p.setStateInformation(block.getData(), (int) block.getSize()); }); });
        EXPECT_LT(seconds, 0.5);
        EXPECT_EQ(raw(p, "dimEnabled"), 0.0f);
        // Filter, parameters and trim are all unchanged, so no part of any case was applied.
        EXPECT_EQ(raw(p, "bGainDb"), trim);
        EXPECT_EQ(p.getTargetFilter(), "qobuz");
        EXPECT_EQ(xmlOf(save(p)), before);
    }
}

// Documents another tool or an editor may write: plain XML that the plug-in
// does not write itself, yet reads as its own.
TEST(SavedState, OrdinaryXmlStillRestores)
{
    StateFixture f;
    const auto param = juce::String("<PARAM id=\"dimEnabled\" value=\"1\"/>");
    const auto path = f.file(1).getFullPathName();
    juce::String siblings;
    // 100 empty siblings: siblings add no depth, so their count is not limited by the nesting
    // bound.
    for (int i = 0; i < 100; ++i)
        siblings << "<note n=\"" << i << "\"/>";
    const struct
    {
        const char* what;
        juce::String text;
    } cases[] = {
        { "a declaration, comments and line breaks",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- saved by hand -->\r\n<PelmoraState "
          "targetFilter=\"spotify\">\r\n  <!-- <PARAM id=\"dimEnabled\" value=\"0\"/> \" ' < -->\r\n  "
              + param + "\r\n</PelmoraState>\r\n<!-- end -->\n" },
        { "single quotes and spaces around '='",
          "<PelmoraState targetFilter = 'spotify' >" + param + "</PelmoraState >" },
        { "more self-closing siblings than the nesting bound",
          "<PelmoraState targetFilter=\"spotify\">" + siblings + param + "</PelmoraState>" },
        { "character references in values",
          "<PelmoraState targetFilter=\"&#115;&#x70;otify\" localTrackCount=\"1\" localTrack_0_path=\""
              + path.replace("/", "&#47;") + "\">" + param + "</PelmoraState>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PelmoraAudioProcessor p { f.bridgePath() };
        const auto block = blockOf(c.text);
        p.setStateInformation(block.getData(), (int) block.getSize());
        EXPECT_EQ(raw(p, "dimEnabled"), 1.0f);
        EXPECT_EQ(p.getTargetFilter(), "spotify");
        // Only the character-reference case carries a playlist; &#47; has to be read back as '/'
        // for the path to load.
        if (c.text.contains("localTrack_0_path"))
        {
            ASSERT_EQ(p.filePlayer.tracks.size(), 1u);
            EXPECT_EQ(p.filePlayer.tracks[0]->path, path);
        }
    }
}

// Whatever the plug-in saves, it restores: its own keys added to a restored
// document, or a playlist as full as it gets, never push a save past what a
// restore accepts.
TEST(SavedState, WhatItSavesItRestores)
{
    StateFixture f;
    const auto param = juce::String("<PARAM id=\"bGainDb\" value=\"-3.5\"/>");
    const auto unknownAttributes = [](int count)
    {
        juce::MemoryOutputStream s;
        for (int i = 0; i < count; ++i)
            s << " u" << i << "=\"" << i << "\"";
        return s.toString();
    };
    const auto unknownElements = [](int count)
    {
        juce::MemoryOutputStream s;
        for (int i = 0; i < count; ++i)
            s << "<x/>";
        return s.toString();
    };
    // Default bounds, from which the foreign documents are sized to sit just inside the limits.
    const pelmora::StateDocumentBounds bounds;
    // Raw '>' cost nothing to read; written back as "&gt;", 185,364 of them
    // cost more than the reference bound allows.
    const auto brackets = juce::String::repeatedString(">", 185364);
    const struct
    {
        const char* what;
        juce::String text;
        bool keepsTheSource = true;
    } foreign[] = {
        { "foreign attributes up to the bound",
          "<PelmoraState" + unknownAttributes(bounds.maxAttributes - 2) + ">" + param + "</PelmoraState>" },
        { "foreign elements up to the bound",
          "<PelmoraState>" + param + unknownElements(bounds.maxElements - 2) + "</PelmoraState>" },
        { "a foreign value that fills the size bound",
          "<PelmoraState u=\"" + juce::String::repeatedString("x", bounds.maxBytes - 200) + "\">" + param
              + "</PelmoraState>" },
        { "a parameter value of \"0\" and 185,364 '>'",
          "<PelmoraState>" + param + "<PARAM id=\"dimEnabled\" value=\"0" + brackets + "\"/></PelmoraState>" },
        { "a source id of 185,364 '>'", "<PelmoraState targetFilter=\"" + brackets + "\">" + param + "</PelmoraState>",
          false },
    };
    for (const auto& c : foreign)
    {
        SCOPED_TRACE(c.what);
        PelmoraAudioProcessor p { f.bridgePath() };
        const auto block = blockOf(c.text);
        p.setStateInformation(block.getData(), (int) block.getSize());
        ASSERT_FLOAT_EQ(raw(p, "bGainDb"), -3.5f) << "the document itself is within the bounds";
        // This block, still holding the restored state, is overwritten by the later save.
        auto saved = save(p);
        // Three tracks, a selection and possibly a new filter add the processor's own keys on top
        // of the foreign content.
        ASSERT_EQ(p.loadLocalReferenceFiles({ f.file(0), f.file(1), f.file(2) }, false), 3);
        p.filePlayer.selectTrack(2);
        if (c.keepsTheSource)
            p.setTargetFilter("qobuz");

        // Into the block that holds the earlier state, as a host may hand it back.
        p.getStateInformation(saved);
        PelmoraAudioProcessor q { f.bridgePath("q.shm") };
        // q starts with another filter, so seeing that one afterwards shows the over-long id was
        // left out of the save.
        q.setTargetFilter("deezer");
        q.setStateInformation(saved.getData(), (int) saved.getSize());
        EXPECT_FLOAT_EQ(raw(q, "bGainDb"), -3.5f);
        EXPECT_EQ(q.filePlayer.tracks.size(), 3u);
        EXPECT_EQ(q.filePlayer.currentIndex.get(), 2);
        EXPECT_EQ(q.getTargetFilter(), c.keepsTheSource ? "qobuz" : "deezer") << "an id that long is left out";
    }

    {
        SCOPED_TRACE("a drop past the longest playlist, of files whose paths are 4,000 bytes of quotes");
        // Folder names of quotes, each written as six bytes in the document.
        auto dir = f.tmp.dir;
        // Adds folders of 200 quotes each until the path reaches at least 3700 characters.
        while (dir.getFullPathName().length() < 3700)
            dir = dir.getChildFile(juce::String::repeatedString("\"", 200));
        ASSERT_TRUE(dir.createDirectory());
        // The fill, the separator, a 5-digit number and ".wav" bring each path to just under 4000
        // characters.
        const auto fill = juce::String::repeatedString("\"", 4000 - dir.getFullPathName().length() - 12);
        juce::Array<juce::File> list;
        juce::MemoryBlock bytes;
        ASSERT_TRUE(f.file(0).loadFileAsData(bytes));
        // Forty more files than the playlist holds, to show the extras are dropped.
        for (int i = 0; i < pelmora::LocalFilePlayer::kMaxTracks + 40; ++i)
        {
            const auto file = dir.getChildFile(fill + juce::String(i).paddedLeft('0', 5) + ".wav");
            ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
            list.add(file);
        }
        PelmoraAudioProcessor p { f.bridgePath() };
        EXPECT_EQ(p.loadLocalReferenceFiles(list, false), pelmora::LocalFilePlayer::kMaxTracks);
        EXPECT_EQ(p.loadLocalReferenceFiles({ f.file(1) }, false), 0) << "a full playlist takes no more";
        p.filePlayer.selectTrack(1000);
        const auto saved = save(p);
        // Saved with quotes escaped, the full playlist is over 20 MB, yet it must still restore.
        EXPECT_GT(saved.getSize(), 20u << 20);
        PelmoraAudioProcessor q { f.bridgePath("q.shm") };
        q.setStateInformation(saved.getData(), (int) saved.getSize());
        EXPECT_EQ((int) q.filePlayer.tracks.size(), pelmora::LocalFilePlayer::kMaxTracks);
        // An index of 1000 stays valid in the full playlist and survives.
        EXPECT_EQ(q.filePlayer.currentIndex.get(), 1000);
        EXPECT_EQ(xmlOf(save(q)), xmlOf(saved));
    }
}

// A file reaches the playlist with the bytes of its path as they are: the
// framework's folder listing and its drop keep bytes that are not UTF-8. A
// state is text, so such a path would come back as another one, or refuse the
// whole state. Such a file is not added, and the rest saves and restores whole.
TEST(SavedState, FilesWhosePathsAreNotUtf8AreNotAdded)
{
    StateFixture f;
    juce::MemoryBlock audio;
    ASSERT_TRUE(f.file(0).loadFileAsData(audio));
    const struct
    {
        const char* what;
        const char* name;
    } cases[] = {
        { "a surrogate", "take \xED\xA0\x80.wav" },
        { "a code point past U+10FFFF", "take \xF4\x90\x80\x80.wav" },
        { "a byte FF", "take \xFF.wav" },
        { "Latin-1", "caf\xE9.wav" },
        { "a lone continuation byte", "take \x80.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Built as the folder listing builds it: the bytes kept as they are.
        const auto odd = f.tmp.dir.getChildFile(juce::String(juce::CharPointer_UTF8(c.name)));
        // Takes the raw UTF-8 bytes of the full path, to check that the odd bytes were kept as
        // they are.
        const std::string path = odd.getFullPathName().toRawUTF8(), tail = std::string("/") + c.name;
        ASSERT_EQ(path.substr(path.size() - std::min(path.size(), tail.size())), tail);
        ASSERT_TRUE(odd.replaceWithData(audio.getData(), audio.getSize()));

        PelmoraAudioProcessor p { f.bridgePath() };
        p.apvts.getParameter("bGainDb")->setValueNotifyingHost(p.apvts.getParameter("bGainDb")->convertTo0to1(-6.5f));
        // Three files are offered, but only the two with valid UTF-8 paths are added.
        EXPECT_EQ(p.loadLocalReferenceFiles({ f.file(0), odd, f.file(1) }, false), 2);
        EXPECT_EQ(p.filePlayer.tracks.size(), 2u);
        // The file after the odd one is still added; skipping it does not stop the rest.
        EXPECT_EQ(p.filePlayer.tracks.back()->path, f.file(1).getFullPathName());

        const auto saved = save(p);
        PelmoraAudioProcessor q { f.bridgePath("q.shm") };
        q.setStateInformation(saved.getData(), (int) saved.getSize());
        // The trim set before loading comes back, so the state was not refused over the skipped
        // file.
        EXPECT_NEAR(raw(q, "bGainDb"), -6.5f, 1e-4f);
        EXPECT_EQ(q.filePlayer.tracks.size(), 2u);
        EXPECT_EQ(xmlOf(save(q)), xmlOf(saved));
        // Each case removes its odd file so that later cases start without it.
        odd.deleteFile();
    }
}
