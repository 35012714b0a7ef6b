#include "BridgeTestSupport.h"
#include "FakePlatform.h"
#include "ProcessDiscovery.h"

#include <gtest/gtest.h>

namespace pelmora
{
namespace
{

using test::FakeAudioSystem;
using test::FakeWorkspace;

constexpr OSStatus kFailure = -50;

TEST(ProcessDiscovery, NamesFallBackAndHostsAndSelfAreDropped)
{
    FakeAudioSystem audio;
    FakeWorkspace ws;
    ws.pid = 500;

    audio.addProcess(1, 500, "com.rorozovuri.bridge", true); // this process
    audio.addProcess(2, 501, "com.ableton.live", true);      // a DAW host
    audio.addProcess(3, 502, "com.spotify.client", true);    // named by the desktop
    ws.applications[502] = { "Spotify", "ignored.because.bundle.known" };
    audio.addProcess(4, 503, "", false).bundleStatus = kFailure; // bundle id from the desktop
    ws.applications[503] = { "TIDAL", "com.tidal.desktop" };
    audio.addProcess(5, 504, "org.example.tool", true); // process name
    ws.processNames[504] = "tool";
    audio.addProcess(6, 505, "org.example.anon", true); // nothing but the bundle id
    ws.applications[505] = { "", "org.other" };
    audio.addProcess(7, 506, "", true).pidStatus = kFailure;         // no pid: skipped
    auto& noState = audio.addProcess(8, 507, "com.example.x", true); // state unreadable: silent
    noState.runningStatus = kFailure;
    audio.addProcess(9, 508, "org.example.y", true);
    ws.processNames[508] = "Tesmar AB Bridge"; // named like us
    // Two sandboxed players behind one pid, named by the audio system; the
    // desktop's name of that pid belongs to an unrelated process.
    auto& sandboxed = audio.addProcess(10, 2, "firefox", true);
    sandboxed.name = "Firefox";
    sandboxed.nameStatus = kNoErr;
    auto& unnamed = audio.addProcess(11, 2, "player", true);
    unnamed.nameStatus = kNoErr;
    ws.processNames[2] = "kthreadd";

    const auto found = discoverProcesses(audio, ws);
    ASSERT_EQ(found.size(), 7u);
    EXPECT_EQ(found[0].objectID, 3u);
    EXPECT_EQ(found[0].name, "Spotify");
    EXPECT_EQ(found[0].bundleID, "com.spotify.client");
    EXPECT_TRUE(found[0].isRunningOutput);

    EXPECT_EQ(found[1].objectID, 4u);
    EXPECT_EQ(found[1].bundleID, "com.tidal.desktop");
    EXPECT_EQ(found[1].name, "TIDAL");

    EXPECT_EQ(found[2].name, "tool");
    EXPECT_EQ(found[3].name, "org.example.anon");
    EXPECT_EQ(found[3].bundleID, "org.example.anon");

    EXPECT_EQ(found[4].objectID, 8u);
    EXPECT_FALSE(found[4].isRunningOutput);
    EXPECT_EQ(found[4].pid, 507);

    EXPECT_EQ(found[5].name, "Firefox");
    EXPECT_EQ(found[6].name, "player"); // the audio system's empty name: its bundle id, never kthreadd
}

TEST(ProcessDiscovery, FailedProcessListIsEmpty)
{
    FakeAudioSystem audio;
    FakeWorkspace ws;
    audio.addProcess(3, 502, "com.spotify.client", true);
    audio.processListStatus = kFailure;
    EXPECT_TRUE(discoverProcesses(audio, ws).empty());
}

} // namespace
} // namespace pelmora
