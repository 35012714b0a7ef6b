/*
 * Tests how PelmoraAudioProcessor shares a memory-mapped file with a separate bridge application.
 * Each test points the processor at a file in a temporary directory, while BridgeSide maps the
 * same file and reads or writes its fields directly, as the bridge would. getBridgeStatusSnapshot
 * reads liveness, status text, numbers and the app list out of the file, and also pushes the mute
 * parameter into muteDirect. setTargetFilter writes the filter and bumps commandSeq. Further cases
 * cover a file that cannot be opened at first, a symlink at its path, and a header version changed
 * after mapping.
 */
#include "../shared/TempBridgeDir.h"
#include "BridgeProtocol.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

using namespace pelmora;
using pelmora::test::TempBridgeDir;

namespace
{
const juce::String kNotRunning { "Tesmar AB Bridge not running - click Launch Bridge" };

/** The test's own view of the file, as the bridge application would map it. */
struct BridgeSide
{
    BridgeSide() { handle.openOrCreate(); }
    SharedAudioBridge& b() { return *handle.data(); }

    TempBridgeDir tmp;
    // Declared after tmp because its initializer calls tmp.file(); members are built in
    // declaration order, so swapping the two would use an unconstructed TempBridgeDir.
    SharedMemoryHandle handle { tmp.file() };
};

// Goes through setValueNotifyingHost with the normalised values 1 and 0, as a host change would;
// the file only follows at the processor's next snapshot.
void setMuteParameter(PelmoraAudioProcessor& p, bool on)
{
    p.apvts.getParameter(ParamIds::muteSource)->setValueNotifyingHost(on ? 1.0f : 0.0f);
}
} // namespace

TEST(BridgeClient, FreshFileSnapshot)
{
    TempBridgeDir tmp;
    PelmoraAudioProcessor p { tmp.file() };
    const auto s = p.getBridgeStatusSnapshot();
    EXPECT_TRUE(s.sharedMemoryOk);
    EXPECT_FALSE(s.bridgeAlive);
    EXPECT_FALSE(s.streamActive);
    EXPECT_FALSE(s.referenceHasSignal);
    // With no heartbeat in a fresh file the bridge counts as not running, so the text is the
    // not-running message and the filter is the default "tidal".
    EXPECT_EQ(s.statusText, kNotRunning);
    EXPECT_EQ(s.targetFilter, "tidal");
    EXPECT_EQ(s.sampleRate, 0);
    EXPECT_EQ(s.tappedProcessCount, 0);
    EXPECT_EQ(s.lastError, 0);
    EXPECT_TRUE(s.apps.empty());

    // Default mute on over a fresh file (muteDirect 1): nothing was written.
    SharedMemoryHandle h { tmp.file() };
    ASSERT_TRUE(h.openOrCreate());
    // commandSeq still 0 shows the constructor wrote nothing, because the fresh file's muteDirect
    // already matched muteSource being on.
    EXPECT_EQ(h.data()->commandSeq, 0u);
    EXPECT_EQ(h.data()->muteDirect, 1u);
}

TEST(BridgeClient, TargetFilterIsTrimmedStoredAndAnnounced)
{
    BridgeSide bridge;
    PelmoraAudioProcessor p { bridge.tmp.file() };

    struct Case
    {
        juce::String in;
        juce::String stored;
    };
    const Case cases[] = {
        { "  Spotify  ", "Spotify" },
        { "", "tidal" },
        { " \t ", "tidal" },
        { "com.example.Player", "com.example.Player" },
    };
    // Counts from the file's current sequence; every setTargetFilter adds exactly one, including
    // the empty and whitespace inputs that fall back to "tidal".
    uint32_t seq = readCommandSeq(bridge.b());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        p.setTargetFilter(c.in);
        EXPECT_EQ(p.getTargetFilter(), c.stored);
        EXPECT_EQ(juce::String(bridge.b().targetFilter), c.stored);
        EXPECT_EQ(readCommandSeq(bridge.b()), ++seq) << "one increment per call";
        EXPECT_EQ(p.getBridgeStatusSnapshot().targetFilter, c.stored);
    }
    p.setTargetFilter("tidal");
    p.setTargetFilter("tidal");
    EXPECT_EQ(readCommandSeq(bridge.b()), seq + 2) << "even when the id did not change";

    // A long id is cut to 95 bytes at a character boundary.
    const auto longId = juce::String::repeatedString("a", 94) + juce::String::fromUTF8("\xC3\xA9xyz");
    // 94 'a' bytes plus the two-byte é make 96 bytes; a 95-byte cut would split the é, so the file
    // keeps only the 94 'a's.
    p.setTargetFilter(longId);
    EXPECT_EQ(std::string(bridge.b().targetFilter), std::string(94, 'a'));
    EXPECT_EQ(p.getTargetFilter(), longId) << "the processor keeps the whole id";
}

TEST(BridgeClient, LivenessStatusAndList)
{
    BridgeSide bridge;
    PelmoraAudioProcessor p { bridge.tmp.file() };
    auto& b = bridge.b();
    // These fields are written once, before any heartbeat, so each case below also shows they are
    // reported whether the bridge is alive or not.
    storeField(b.sampleRate, 44100);
    storeField(b.tappedProcessCount, 2u);
    storeField(b.lastError, -66);
    storeField(b.tapActive, 1u);
    writeStatusText(b, " Tapping SPOTIFY (2 proc) ");
    const BridgeAppEntry apps[] = { makeAppEntry("SPOTIFY", "spotify", 2, true),
                                    makeAppEntry("TIDAL", "tidal", 1, false) };
    publishAppList(b, apps, 2);

    struct Case
    {
        const char* name;
        int64_t offsetMs;
        bool zero;
        bool alive;
    };
    // A heartbeat 3 s old counts as dead, one 2 s ahead or current as alive, and 0 as the bridge
    // having quit; streamActive tracks alive only because tapActive is 1.
    for (const auto& c : { Case { "3 s old", -3000, false, false }, Case { "2 s ahead", 2000, false, true },
                           Case { "now", 0, false, true }, Case { "bridge quit", 0, true, false } })
    {
        SCOPED_TRACE(c.name);
        writeHeartbeat(b, c.zero ? 0 : wallClockMs() + c.offsetMs);
        const auto s = p.getBridgeStatusSnapshot();
        EXPECT_EQ(s.bridgeAlive, c.alive);
        EXPECT_EQ(s.streamActive, c.alive);
        EXPECT_EQ(s.sampleRate, 44100) << "numbers are shown alive or not";
        EXPECT_EQ(s.tappedProcessCount, 2);
        EXPECT_EQ(s.lastError, -66);
        if (c.alive)
        {
            EXPECT_EQ(s.statusText, "Tapping SPOTIFY (2 proc)");
            ASSERT_EQ(s.apps.size(), 2u);
            EXPECT_STREQ(s.apps[0].label, "SPOTIFY");
            EXPECT_STREQ(s.apps[1].id, "tidal");
            EXPECT_EQ(s.apps[0].active, 1u);
        }
        else
        {
            EXPECT_EQ(s.statusText, kNotRunning);
            EXPECT_TRUE(s.apps.empty());
        }
    }

    writeHeartbeat(b, wallClockMs());
    // With a current heartbeat, clearing tapActive alone turns streamActive off.
    storeField(b.tapActive, 0u);
    EXPECT_FALSE(p.getBridgeStatusSnapshot().streamActive);

    // An appCount of 40 is clamped, so at most 32 entries are read.
    storeField(b.appCount, 40u);
    EXPECT_EQ(p.getBridgeStatusSnapshot().apps.size(), 32u);

    storeField(b.appListSeq, 7u); // a writer in the middle of a publication
    EXPECT_TRUE(p.getBridgeStatusSnapshot().apps.empty());
}

TEST(BridgeClient, HostileTextIsShownSafely)
{
    BridgeSide bridge;
    PelmoraAudioProcessor p { bridge.tmp.file() };
    auto& b = bridge.b();
    writeHeartbeat(b, wallClockMs());
    std::memset(b.statusText, 0xC3, sizeof(b.statusText)); // truncated sequences, no terminator
    std::memset(b.targetFilter, 0xFF, sizeof(b.targetFilter));
    BridgeAppEntry entry;
    std::memset(&entry, 0xE2, sizeof(entry));
    publishAppList(b, &entry, 1);

    const auto s = p.getBridgeStatusSnapshot();
    EXPECT_TRUE(s.bridgeAlive);
    // 128 bytes of 0xC3 with no terminator give 128 replacement characters, so the reader stops at
    // the array's size.
    EXPECT_EQ(s.statusText.length(), 128) << "each invalid byte shows as one replacement character";
    EXPECT_EQ(s.targetFilter.length(), 96);
    ASSERT_EQ(s.apps.size(), 1u);
    // The 64-byte label field comes back as 63 bytes of valid UTF-8.
    EXPECT_EQ(std::strlen(s.apps[0].label), 63u);
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(s.apps[0].label, 64));
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(s.apps[0].id, 96));
}

TEST(BridgeClient, MuteFollowsTheParameter)
{
    BridgeSide bridge;
    auto& b = bridge.b();
    storeField(b.muteDirect, 0u); // left at 0 by an earlier session

    PelmoraAudioProcessor p { bridge.tmp.file() };
    // Construction rewrites 0 to 1 and bumps commandSeq once.
    EXPECT_EQ(b.muteDirect, 1u) << "construction brings the file in line with muteSource (on)";
    EXPECT_EQ(readCommandSeq(b), 1u);

    p.getBridgeStatusSnapshot();
    EXPECT_EQ(readCommandSeq(b), 1u) << "nothing to do while they agree";

    writeMuteDirect(b, false); // the bridge's own menu
    p.getBridgeStatusSnapshot();
    EXPECT_EQ(b.muteDirect, 1u);
    // The sequence goes from 1 to 3 across the bridge's write and the processor's rewrite of 1 at
    // the snapshot.
    EXPECT_EQ(readCommandSeq(b), 3u);

    setMuteParameter(p, false);
    p.getBridgeStatusSnapshot();
    EXPECT_EQ(b.muteDirect, 0u);
    EXPECT_EQ(readCommandSeq(b), 4u);

    // 7 counts as disagreeing with the parameter being off, so it is rewritten to 0.
    storeField(b.muteDirect, 7u); // neither 0 nor 1
    p.getBridgeStatusSnapshot();
    EXPECT_EQ(b.muteDirect, 0u);

    // Two instances that disagree each write their own value at every snapshot.
    PelmoraAudioProcessor q { bridge.tmp.file() };
    q.getBridgeStatusSnapshot();
    EXPECT_EQ(b.muteDirect, 1u);
    p.getBridgeStatusSnapshot();
    EXPECT_EQ(b.muteDirect, 0u);
}

TEST(BridgeClient, UnavailableFileIsRetried)
{
    TempBridgeDir tmp;
    // The parent directory does not exist yet, so opening fails until it is created below.
    const auto path = (tmp.dir / "later" / "bridge.shm").string();
    PelmoraAudioProcessor p { path };
    p.referenceActive = true;

    auto s = p.getBridgeStatusSnapshot();
    EXPECT_FALSE(s.sharedMemoryOk);
    // referenceHasSignal comes from referenceActive even without the file, and setTargetFilter
    // still keeps the id in the processor.
    EXPECT_TRUE(s.referenceHasSignal);
    EXPECT_EQ(s.statusText, "Shared memory unavailable");
    p.setTargetFilter("qobuz");
    EXPECT_EQ(p.getTargetFilter(), "qobuz");

    std::filesystem::create_directory(tmp.dir / "later");
    s = p.getBridgeStatusSnapshot();
    EXPECT_TRUE(s.sharedMemoryOk);
    EXPECT_EQ(s.statusText, kNotRunning);
    // The filter is set again after the retry succeeds, and only then is the snapshot's copy
    // checked.
    p.setTargetFilter("qobuz");
    EXPECT_EQ(p.getBridgeStatusSnapshot().targetFilter, "qobuz");
}

TEST(BridgeClient, SymlinkAtThePathIsRefused)
{
    TempBridgeDir tmp;
    const auto victim = tmp.file("victim");
    {
        std::ofstream out(victim);
        out << "precious";
    }
    // The path is a symlink to a file holding "precious"; the processor must report no shared
    // memory and leave the target's content untouched.
    ASSERT_EQ(::symlink(victim.c_str(), tmp.file().c_str()), 0);
    PelmoraAudioProcessor p { tmp.file() };
    p.setTargetFilter("spotify");
    EXPECT_FALSE(p.getBridgeStatusSnapshot().sharedMemoryOk);
    std::ifstream in(victim);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "precious");
}

TEST(BridgeClient, ForeignHeaderAfterMappingIsNotTrusted)
{
    BridgeSide bridge;
    PelmoraAudioProcessor p { bridge.tmp.file() };
    auto& b = bridge.b();
    writeHeartbeat(b, wallClockMs());
    // The version changes after the processor has mapped the file, so the header is rechecked on
    // use.
    storeField(b.version, 2u);
    const uint32_t seq = readCommandSeq(b);

    setMuteParameter(p, false);
    p.setTargetFilter("spotify");
    const auto s = p.getBridgeStatusSnapshot();
    EXPECT_FALSE(s.sharedMemoryOk);
    EXPECT_FALSE(s.bridgeAlive);
    EXPECT_EQ(s.statusText, "Shared memory unavailable");
    // Neither setTargetFilter nor the snapshot wrote anything: the sequence, filter and muteDirect
    // all keep their earlier values.
    EXPECT_EQ(readCommandSeq(b), seq) << "nothing is written into a file we do not recognise";
    EXPECT_EQ(std::string(b.targetFilter), "tidal");
    EXPECT_EQ(b.muteDirect, 1u);
}
