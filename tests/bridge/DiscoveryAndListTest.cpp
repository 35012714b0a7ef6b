#include "FakePlatform.h"
#include "BridgeTestSupport.h"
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

    audio.addProcess(1, 500, "com.rorozovuri.bridge", true);          // this process
    audio.addProcess(2, 501, "com.ableton.live", true);               // a DAW host
    audio.addProcess(3, 502, "com.spotify.client", true);             // named by the desktop
    ws.applications[502] = { "Spotify", "ignored.because.bundle.known" };
    audio.addProcess(4, 503, "", false).bundleStatus = kFailure;        // bundle id from the desktop
    ws.applications[503] = { "TIDAL", "com.tidal.desktop" };
    audio.addProcess(5, 504, "org.example.tool", true);                // process name
    ws.processNames[504] = "tool";
    audio.addProcess(6, 505, "org.example.anon", true);                // nothing but the bundle id
    ws.applications[505] = { "", "org.other" };
    audio.addProcess(7, 506, "", true).pidStatus = kFailure;             // no pid: skipped
    auto& noState = audio.addProcess(8, 507, "com.example.x", true);   // state unreadable: silent
    noState.runningStatus = kFailure;
    audio.addProcess(9, 508, "org.example.y", true);
    ws.processNames[508] = "Tesmar AB Bridge";                          // named like us

    const auto found = discoverProcesses(audio, ws);
    ASSERT_EQ(found.size(), 5u);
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
}

TEST(ProcessDiscovery, FailedProcessListIsEmpty)
{
    FakeAudioSystem audio;
    FakeWorkspace ws;
    audio.addProcess(3, 502, "com.spotify.client", true);
    audio.processListStatus = kFailure;
    EXPECT_TRUE(discoverProcesses(audio, ws).empty());
}

TEST(AppListPublication, SequenceAdvancesByTwoAndStaysEven)
{
    auto file = test::makeBridgeRecord();
    const AppListEntry entries[] = { { "Spotify", "spotify", 2, true }, { "TIDAL", "tidal", 1, false } };

    publishAppListEntries(*file, entries, 2);
    EXPECT_EQ(file->appListSeq, 2u);
    EXPECT_EQ(test::publishedList(*file).size(), 2u);
    EXPECT_EQ(file->apps[0].processCount, 2);
    EXPECT_EQ(file->apps[0].active, 1u);
    EXPECT_EQ(file->apps[1].active, 0u);

    // An empty list is a publication too; old entries stay but are not counted.
    publishAppListEntries(*file, nullptr, 0);
    EXPECT_EQ(file->appListSeq, 4u);
    EXPECT_EQ(file->appCount, 0u);

    // A counter left odd by a writer that died mid-publication comes back even.
    file->appListSeq = 7;
    publishAppListEntries(*file, entries, 1);
    EXPECT_EQ(file->appListSeq % 2, 0u);
    EXPECT_GT(file->appListSeq, 7u);
}

TEST(AppListPublication, EntriesAreZeroFilledAndBounded)
{
    auto file = test::makeBridgeRecord();
    std::memset(file->apps, 'x', sizeof(file->apps));
    const std::string longLabel(100, 'L');
    // 62 ASCII bytes then a 3-byte character: it does not fit in 63 bytes and is left out whole.
    const std::string splitLabel = std::string(62, 'a') + "\xE2\x99\xAB";
    const AppListEntry entries[] = { { longLabel, std::string(200, 'i'), 1, true }, { splitLabel, "id", 1, true } };
    publishAppListEntries(*file, entries, 2);

    const auto& e0 = file->apps[0];
    EXPECT_EQ(std::string(e0.label), std::string(63, 'L'));
    EXPECT_EQ(std::string(e0.id), std::string(95, 'i'));
    EXPECT_EQ(e0.label[63], '\0');
    EXPECT_EQ(std::string(file->apps[1].label), std::string(62, 'a'));
    for (size_t i = 3; i < kIdBytes; ++i)
        EXPECT_EQ(file->apps[1].id[i], '\0');
}

TEST(AppListPublication, MoreThanThirtyTwoEntriesKeepTheFirstThirtyTwo)
{
    auto file = test::makeBridgeRecord();
    std::vector<AppListEntry> entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back({ "app" + std::to_string(i), "id" + std::to_string(i), 1, true });
    publishAppListEntries(*file, entries.data(), entries.size());
    const auto list = test::publishedList(*file);
    ASSERT_EQ(list.size(), 32u);
    EXPECT_EQ(list[31].id, "id31");
}

} // namespace
} // namespace pelmora
