/*
 * Drives the bridge application through its launch, its poll timer and its menu items against fake
 * audio, workspace, UI and run-loop layers, with each test playing the plug-in's part by writing
 * the control fields of a scratch file. Each test changes one input (running processes, devices,
 * the chosen id, the mute flag, a tap result, the aggregate's liveness), advances the fake loop
 * with tick, and checks both the calls logged by the fake audio system and what the bridge
 * published in the file. Calling clearLog before a step makes the call counts cover only that
 * step. A second group checks how the published application list is built and capped.
 */
#include "BridgeAppFixture.h"
#include "ChosenSource.h"
#include "StatusTexts.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace pelmora
{
namespace
{

using test::BridgeAppFixture;

class BridgeApp : public BridgeAppFixture
{
};

TEST_F(BridgeApp, LaunchClearsStaleStateBuildsTheMenuAndPollsOnce)
{
    {
        // What a crashed bridge leaves behind.
        SharedMemoryHandle previous(tmp.path);
        ASSERT_TRUE(previous.openOrCreate());
        // Written straight into the mapping with no counter bump, so only the launch itself can
        // clear these fields.
        previous.data()->tapActive = 1;
        previous.data()->tappedProcessCount = 3;
        const auto stale = makeAppEntry("Old", "old", 1, true);
        publishAppList(*previous.data(), &stale, 1);
    }
    audio.addProcess(10, 1010, "com.spotify.client", false);
    launch();

    EXPECT_EQ(file->bridgePid, ws.pid);
    EXPECT_EQ(file->heartbeatMs, loop.now);
    EXPECT_EQ(file->tapActive, 0u);
    EXPECT_EQ(file->tappedProcessCount, 0u);
    // Each publish advances the counter by 2, from odd back to even; three publishes starting from
    // 0 give 6.
    EXPECT_EQ(file->appListSeq, 6u); // stale list, cleared list, first poll
    const auto list = test::publishedList(*file);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "spotify");
    // The real-time callback's context must point at this same mapping, or captured frames would
    // land somewhere the plug-in never reads.
    EXPECT_EQ(app->getCallbackContext().shm.load(), file);

    EXPECT_EQ(ui.installs, 1);
    EXPECT_EQ(ui.menu.itemTitle, "\xE2\x99\xAB Tesmar AB");
    EXPECT_EQ(ui.menu.statusRowTitle, "Status: Starting...");
    EXPECT_EQ(ui.menu.muteTitle, "Mute Reference Direct Output");
    // The fresh file's default mute flag reads as muted, so the item starts checked.
    EXPECT_TRUE(ui.menu.muteChecked);
    EXPECT_EQ(ui.menu.reconnectTitle, "Reconnect Audio Tap");
    EXPECT_EQ(ui.menu.reconnectKey, "r");
    EXPECT_EQ(ui.menu.quitTitle, "Quit Tesmar AB Bridge");
    EXPECT_EQ(ui.menu.quitKey, "q");
    // The poll period in seconds, which is why a later test advances loop.now by 450 ms per manual
    // poll.
    EXPECT_EQ(loop.scheduledIntervals, std::vector<double> { 0.45 });

    // The fresh file asks for TIDAL, which is not running.
    EXPECT_EQ(ui.statusRow, "Status: Waiting for TIDAL (press Play)");
    EXPECT_EQ(statusText(), "Waiting for TIDAL (press Play)");
    EXPECT_TRUE(ui.muteChecked);
    // Launch runs exactly one poll itself; the timer has not fired yet.
    EXPECT_EQ(audio.processListQueries, 1);
}

TEST_F(BridgeApp, UnopenableFileLogsOnceAndEveryPollDoesNothing)
{
    // The parent directory does not exist, so the open with O_CREAT fails and openOrCreate returns
    // false.
    const auto path = tmp.dir + "/missing/bridge.shm";
    PelmoraBridgeApp bridge(audio, ws, ui, loop, path);
    audio.addProcess(10, 1010, "com.tidal.desktop", true);
    bridge.applicationDidFinishLaunching();

    EXPECT_EQ(bridge.getSharedFile(), nullptr);
    EXPECT_EQ(ui.logLines, std::vector<std::string> { "Tesmar AB Bridge: Failed to open shared memory at " + path });
    for (int i = 0; i < 3; ++i)
        loop.tick();
    ui.clickMute();
    ui.clickReconnect();

    // Still a single log line: the failure is reported at launch and never again by the polls or
    // the menu items that follow.
    EXPECT_EQ(ui.logLines.size(), 1u);
    EXPECT_EQ(audio.processListQueries, 0);
    EXPECT_EQ(ui.statusRow, "Status: Starting...");
    EXPECT_TRUE(audio.tapRequests.empty());
    // The timer stays scheduled, but with no mapping every tick returns before querying processes
    // or touching the status row.
    EXPECT_EQ(loop.timers.size(), 1u);
}

TEST_F(BridgeApp, NothingMatchingStopsTheCaptureOnceAndWaitsAtEveryPoll)
{
    launchCapturingSpotify();
    audio.processes.clear();
    const auto rowsBefore = ui.statusRows.size();

    // Three polls with nothing matching: the capture is torn down by the first poll only, yet
    // every poll rewrites the status row, hence rowsBefore + 3.
    for (int i = 0; i < 3; ++i)
        loop.tick();

    EXPECT_EQ(tapsDestroyed(), 1);
    EXPECT_EQ(calls("destroyAggregateDevice"), 1);
    EXPECT_EQ(tapsCreated(), 0);
    EXPECT_TRUE(app->getActiveProcessIDs().empty());
    EXPECT_EQ(file->tapActive, 0u);
    EXPECT_EQ(file->tappedProcessCount, 0u);
    ASSERT_EQ(ui.statusRows.size(), rowsBefore + 3);
    EXPECT_EQ(ui.statusRows.back(), "Status: Waiting for Spotify (press Play)");
    EXPECT_EQ(statusText(), "Waiting for Spotify (press Play)");

    // Back again: captured at the next poll.
    audio.addProcess(10, 1010, "com.spotify.client", true);
    loop.tick();
    EXPECT_EQ(tapsCreated(), 1);
    EXPECT_EQ(statusText(), "Tapping Spotify (1 proc)");
}

TEST_F(BridgeApp, EachComparedValueRebuildsExactlyOnce)
{
    launchCapturingSpotify();
    audio.addDevice(60, "Headphones-UID");

    // The entries run in order and each builds on the ones before it: the stereo-pair changes hit
    // device 60 only because the previous entry made it the default output.
    const std::pair<const char*, std::function<void()>> changes[] = {
        { "another matched process", [&] { audio.addProcess(11, 1011, "com.spotify.client.helper", false); } },
        { "default output device", [&] { audio.defaultOutput = 60; } },
        { "preferred stereo pair",
          [&]
          {
              // devices.back() is the device added at 564; the rebuild shows the left/right pair
              // is part of the compared state.
              audio.devices.back().preferredLeft = 3;
              audio.devices.back().preferredRight = 4;
          } },
        { "right channel only", [&] { audio.devices.back().preferredRight = 5; } },
        { "mute flag", [&] { setMuteFromPlugin(false); } },
        { "same id written again", [&] { choose("spotify"); } },
        { "counter alone", [&] { bumpCommandSeq(*file); } },
        { "matched process gone", [&] { audio.processes.erase(audio.processes.begin()); } },
    };
    for (const auto& [what, change] : changes)
    {
        SCOPED_TRACE(what);
        audio.clearLog();
        change();
        loop.tick();
        // Exactly one destroy and one create per change; the two quiet ticks after it must make no
        // audio calls at all.
        EXPECT_EQ(tapsDestroyed(), 1);
        EXPECT_EQ(tapsCreated(), 1);
        EXPECT_NE(app->getTapID(), 0u);

        audio.clearLog();
        loop.tick();
        loop.tick();
        EXPECT_TRUE(audio.calls.empty()) << "rebuilt without a change";
    }

    // After eight rebuilds exactly one tap, aggregate and IO proc remain, so each rebuild released
    // what it replaced.
    EXPECT_EQ(audio.liveTaps(), 1u);
    EXPECT_EQ(audio.liveAggregates(), 1u);
    EXPECT_EQ(audio.liveIOProcs(), 1u);
}

TEST_F(BridgeApp, FailedStartIsRetriedAtEveryPoll)
{
    constexpr OSStatus kDenied = 0x6E6F7065; // 'nope'
    audio.directTapResult.status = kDenied;
    audio.mixdownTapResult.status = kDenied;
    audio.addProcess(10, 1010, "com.spotify.client", true);
    launch();
    choose("spotify");

    for (int poll = 0; poll < 3; ++poll)
    {
        audio.clearLog();
        loop.tick();
        // Each failed poll tries the direct tap, then the mixdown tap, and nothing more, and the
        // next poll tries both again.
        EXPECT_EQ(audio.calls, (std::vector<std::string> { "createProcessTap direct", "createProcessTap mixdown" }));
        EXPECT_EQ(file->lastError, kDenied);
        EXPECT_EQ(file->tapActive, 0u);
        // The status text shows the OSStatus in decimal.
        EXPECT_EQ(statusText(), "Tap denied/error (OSStatus 1852797029) \xE2\x80\x94 check System Audio permission");
        EXPECT_EQ(ui.statusRow, "Status: " + statusText());
    }

    audio.directTapResult.status = kNoErr;
    audio.mixdownTapResult.status = kNoErr;
    // Once the tap results succeed, the very next poll builds the capture and clears lastError
    // back to 0.
    loop.tick();
    EXPECT_EQ(file->tapActive, 1u);
    EXPECT_EQ(file->lastError, 0);
    EXPECT_EQ(statusText(), "Tapping Spotify (1 proc)");
}

// A capture whose device went away under it (its sink unloaded, its recording
// killed) is noticed at the next poll, reported, and built again one poll later.
TEST_F(BridgeApp, LostCaptureIsClearedReportedAndRebuiltAtTheNextPoll)
{
    constexpr OSStatus kGone = 5;
    launchCapturingSpotify();
    // The read fails with the reason, or succeeds and says the device is gone.
    const test::FakeAliveness losses[] = { { kGone, 1 }, { kNoErr, 0 } };
    for (const auto& loss : losses)
    {
        SCOPED_TRACE(loss.status);
        audio.clearLog();
        const auto heartbeat = file->heartbeatMs;

        audio.aggregateAlive = loss;
        loop.tick();
        EXPECT_EQ(app->getTapID(), 0u);
        EXPECT_EQ(audio.liveTaps(), 0u);
        EXPECT_EQ(audio.liveIOProcs(), 0u);
        EXPECT_EQ(file->tapActive, 0u);
        EXPECT_EQ(file->tappedProcessCount, 0u);
        EXPECT_EQ(file->lastError, loss.status);
        EXPECT_EQ(statusText(), "Aggregate device failed (OSStatus " + std::to_string(loss.status) + ")");
        // The heartbeat still advances in the poll that notices the loss, so the plug-in keeps
        // seeing the bridge as alive.
        EXPECT_GT(file->heartbeatMs, heartbeat);
        EXPECT_EQ(tapsCreated(), 0) << "rebuilt in the poll that noticed the loss";

        // The default-constructed value reads as alive, so the next poll is free to rebuild.
        audio.aggregateAlive = {};
        loop.tick();
        EXPECT_EQ(tapsCreated(), 1);
        EXPECT_EQ(file->tapActive, 1u);
        EXPECT_EQ(file->lastError, 0);
        EXPECT_EQ(statusText(), "Tapping Spotify (1 proc)");
    }
}

TEST_F(BridgeApp, MuteItemFlipsTheFlagBumpsTheCounterAndRebuilds)
{
    launchCapturingSpotify();
    // clearLog in launchCapturingSpotify also empties tapRequests, so every request counted below
    // comes from the clicks.
    ASSERT_EQ(audio.tapRequests.size(), 0u);
    const auto seq = file->commandSeq;

    // A click acts at once, without waiting for a poll: it flips the flag, bumps the counter,
    // updates the checkmark and rebuilds.
    ui.clickMute();
    EXPECT_EQ(file->muteDirect, 0u);
    EXPECT_EQ(file->commandSeq, seq + 1);
    EXPECT_FALSE(ui.muteChecked);
    EXPECT_EQ(tapsDestroyed(), 1);
    ASSERT_EQ(audio.tapRequests.size(), 1u);
    // muteDirect 0 maps to an unmuted tap and 1 to mutedWhenTapped.
    EXPECT_EQ(audio.tapRequests[0].muteBehavior, TapMuteBehavior::unmuted);

    ui.clickMute();
    EXPECT_EQ(file->muteDirect, 1u);
    EXPECT_EQ(file->commandSeq, seq + 2);
    EXPECT_TRUE(ui.muteChecked);
    ASSERT_EQ(audio.tapRequests.size(), 2u);
    EXPECT_EQ(audio.tapRequests[1].muteBehavior, TapMuteBehavior::mutedWhenTapped);

    // The plug-in's flag is followed the same way.
    audio.clearLog();
    setMuteFromPlugin(false);
    // A flag written by the plug-in is only noticed at the next poll, unlike the menu click.
    loop.tick();
    ASSERT_EQ(audio.tapRequests.size(), 1u);
    EXPECT_EQ(audio.tapRequests[0].muteBehavior, TapMuteBehavior::unmuted);
    EXPECT_FALSE(ui.muteChecked);
}

TEST_F(BridgeApp, ReconnectRebuildsARunningCapture)
{
    launchCapturingSpotify();
    ui.clickReconnect();
    EXPECT_EQ(tapsDestroyed(), 1);
    EXPECT_EQ(tapsCreated(), 1);
    EXPECT_EQ(file->tapActive, 1u);
    audio.clearLog();
    loop.tick();
    // The rebuild left nothing pending, so the following poll sees no change and makes no calls.
    EXPECT_TRUE(audio.calls.empty());
}

// The plug-in writes the id, then bumps the counter; a read that saw the counter
// move may hold any mix of the old and the new id, so the poll leaves the
// running capture alone and takes the complete choice at its next read. The
// rest of the poll still runs: the heartbeat, and the application list the
// plug-in's source menu is built from.
TEST_F(BridgeApp, HalfWrittenChoiceIsNotActedOn)
{
    audio.addProcess(20, 1020, "com.tidal.desktop", true);
    audio.addProcess(41, 1041, "com.google.Chrome", true);
    launchCapturingSpotify();
    const auto seq = readCommandSeq(*file);
    // The ids each poll is expected to publish, in this order.
    const std::vector<std::string> listed { "browser", "spotify", "tidal" };

    // What a copy taken mid-write may read: nothing yet (TIDAL), the new id
    // cut short, another running source, the same id after a second write,
    // or every byte of the field with no terminating zero.
    std::string unterminated;
    // Repeats the id until it fills the field: 14 copies give 98 bytes, cut to 96, so the field
    // ends mid-word with no zero byte.
    while (unterminated.size() < kTargetFilterBytes)
        unterminated += "spotify";
    unterminated.resize(kTargetFilterBytes);
    for (const std::string& torn : { std::string(), std::string("spo"), std::string("browser"),
                                     std::string("spotify"), unterminated })
    {
        SCOPED_TRACE(torn);
        char field[kTargetFilterBytes] {};
        std::memcpy(field, torn.data(), torn.size());
        // The whole 96-byte field is copied, so bytes left over from a longer earlier case are
        // zeroed.
        std::memcpy(file->targetFilter, field, sizeof(field));
        audio.clearLog();
        // Advances the clock by one poll period, so the heartbeat check below can see this poll's
        // write.
        loop.now += 450;
        const auto listSeq = file->appListSeq;
        // The counter reads passed in differ (seq + 1, then seq + 2), so the choice is unsettled
        // whatever text was read.
        app->pollAndSyncTap(chosenSourceFrom(seq + 1, readTextField(file->targetFilter, kTargetFilterBytes), seq + 2));
        EXPECT_TRUE(audio.calls.empty()) << "acted on a half-written id";
        EXPECT_NE(app->getTapID(), 0u);
        EXPECT_EQ(app->getActiveProcessIDs(), std::vector<AudioObjectID> { 10 });
        EXPECT_EQ(statusText(), "Tapping Spotify (1 proc)");
        EXPECT_EQ(file->heartbeatMs, loop.now) << "the rest of the poll still runs";
        // One publish per poll, i.e. two counter increments.
        EXPECT_EQ(file->appListSeq, listSeq + 2) << "the application list was not published";
        std::vector<std::string> ids;
        for (const auto& entry : test::publishedList(*file))
            ids.push_back(entry.id);
        EXPECT_EQ(ids, listed);
    }

    // The write completes: the next poll follows it.
    choose("browser");
    audio.clearLog();
    loop.tick();
    EXPECT_EQ(tapsDestroyed(), 1);
    EXPECT_EQ(tapsCreated(), 1);
    EXPECT_EQ(app->getActiveProcessIDs(), std::vector<AudioObjectID> { 41 });
    EXPECT_EQ(statusText(), "Tapping Browser (1 proc)");
}

TEST_F(BridgeApp, QuitStopsTheCaptureAndMarksTheBridgeStopped)
{
    launchCapturingSpotify();
    // The quit item only asks the loop to stop; the capture is torn down later, in
    // applicationWillTerminate.
    ui.clickQuit();
    EXPECT_TRUE(loop.quitRequested);
    EXPECT_EQ(tapsDestroyed(), 0);

    app->applicationWillTerminate();
    EXPECT_TRUE(loop.timers.empty());
    // Teardown runs in reverse order of construction: stop the device, drop the IO proc, then the
    // aggregate, then the tap.
    EXPECT_EQ(audio.calls, (std::vector<std::string> { "stopDevice", "destroyIOProcID", "destroyAggregateDevice",
                                                       "destroyProcessTap" }));
    EXPECT_EQ(app->getSharedFile(), nullptr);
    EXPECT_EQ(audio.liveTaps() + audio.liveAggregates() + audio.liveIOProcs(), 0u);

    // What the plug-in finds in the file afterwards.
    auto record = test::makeBridgeRecord();
    // Read from disk after the mapping is closed, as a plug-in opening the file later would see
    // it.
    std::ifstream in(tmp.path, std::ios::binary);
    in.read(reinterpret_cast<char*>(record.get()), sizeof(SharedAudioBridge));
    ASSERT_TRUE(in.good());
    // A heartbeat of 0 never counts as alive, so the plug-in reads the bridge as gone at once
    // rather than after the liveness window.
    EXPECT_EQ(record->heartbeatMs, 0);
    EXPECT_EQ(record->tapActive, 0u);
    EXPECT_EQ(record->tappedProcessCount, 0u);
    EXPECT_STREQ(record->statusText, "Tesmar AB Bridge stopped");
    EXPECT_EQ(record->bridgePid, ws.pid);
    // The application list and the chosen id survive the stop; only the liveness and capture
    // fields are reset.
    EXPECT_EQ(record->appCount, 1u);
    EXPECT_STREQ(record->targetFilter, "spotify");
}

TEST_F(BridgeApp, ChosenIdSelectsItsProcessesAndLabel)
{
    audio.addProcess(10, 1010, "com.spotify.client", false);
    audio.addProcess(20, 1020, "com.tidal.desktop", true);
    audio.addProcess(31, 1031, "com.example.Player.helper", true);
    audio.addProcess(30, 1030, "com.example.player", true);
    audio.addProcess(41, 1041, "com.google.Chrome", true);
    audio.addProcess(40, 1040, "com.apple.Safari", false);
    audio.addProcess(50, 1050, "com.apple.Music", false);
    audio.addProcess(60, 1060, "com.rme.totalmix", true);
    launch();

    struct Case
    {
        const char* filter;
        std::vector<AudioObjectID> ids;
        const char* status;
    };
    // Matching ignores case; an empty id falls back to the default source; an id that is a bundle
    // prefix also takes its helper; a group id can gather several bundles; an id with no running
    // process waits.
    const Case cases[] = {
        { "SPOTIFY", { 10 }, "Tapping Spotify (1 proc)" },
        { "", { 20 }, "Tapping TIDAL (1 proc)" },
        { "com.Example.Player", { 30, 31 }, "Tapping com.Example.Player (2 proc)" },
        { "Browser", { 40, 41 }, "Tapping Browser (2 proc)" },
        { "applemusic", { 50 }, "Tapping Apple Music (1 proc)" },
        { "TotalMix", { 60 }, "Tapping TotalMix (1 proc)" },
        { "qobuz", {}, "Waiting for Qobuz (press Play)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.filter);
        audio.clearLog();
        choose(c.filter);
        loop.tick();
        EXPECT_EQ(statusText(), c.status);
        // A waiting case makes no tap request, so the process checks are skipped.
        if (c.ids.empty())
            continue;
        ASSERT_EQ(audio.tapRequests.size(), 1u);
        EXPECT_EQ(audio.tapRequests[0].processes, c.ids);
        EXPECT_EQ(app->getActiveProcessIDs(), c.ids);
        EXPECT_EQ(file->tappedProcessCount, c.ids.size());
    }
}

TEST(ChosenSource, IdIsCleanedDefaultedLabelledAndCheckedForAConcurrentWrite)
{
    struct Case
    {
        std::string raw;
        const char* sel;
        const char* low;
        const char* label;
    };
    const Case cases[] = {
        { "", "tidal", "tidal", "TIDAL" },
        { "Spotify", "Spotify", "spotify", "Spotify" },
        { "com.Example.App", "com.Example.App", "com.example.app", "com.Example.App" },
    };
    for (const auto& c : cases)
    {
        // Equal counter reads before and after the text mean no write overlapped the read, so the
        // choice is settled.
        const auto chosen = chosenSourceFrom(5, c.raw, 5);
        EXPECT_EQ(chosen.sel, c.sel);
        EXPECT_EQ(chosen.low, c.low);
        EXPECT_EQ(chosen.label, c.label);
        EXPECT_TRUE(chosen.settled);
        EXPECT_EQ(chosen.commandSeq, 5u);
    }
    // Counters 5 and 6 differ: a write may have overlapped the read, so the choice is unsettled
    // even though the text is readable.
    EXPECT_FALSE(chosenSourceFrom(5, "spo", 6).settled);

    // Invalid UTF-8 is replaced; a field without a NUL is read as its 96 bytes.
    auto record = test::makeBridgeRecord();
    // The 6 bytes carry no terminator; the zero bytes after them in the fresh record end the text,
    // and 0xFF is replaced with U+FFFD (EF BF BD).
    std::memcpy(record->targetFilter, "Bad\xFFId", 6);
    EXPECT_EQ(readChosenSource(*record).sel, "Bad\xEF\xBF\xBDId");
    EXPECT_EQ(readChosenSource(*record).label, "Bad\xEF\xBF\xBDId");

    // Every byte is non-zero, so the read stops at the field width and yields exactly 96
    // characters.
    std::memset(record->targetFilter, 'a', kTargetFilterBytes);
    record->commandSeq = 9;
    const auto chosen = readChosenSource(*record);
    EXPECT_EQ(chosen.sel, std::string(kTargetFilterBytes, 'a'));
    EXPECT_TRUE(chosen.settled);
    EXPECT_EQ(chosen.commandSeq, 9u);
}

} // namespace
} // namespace pelmora

namespace pelmora
{
namespace
{

using test::BridgeAppFixture;

class BridgeAppList : public BridgeAppFixture
{
};

TEST_F(BridgeAppList, CrowdedListKeepsTheKnownServicesAndAdvancesByTwoPerPoll)
{
    // Forty generic apps, more than the kMaxApps limit of 32, with or without the two known
    // services added below.
    for (int i = 0; i < 40; ++i)
    {
        char bundle[32];
        std::snprintf(bundle, sizeof(bundle), "com.app%02d", i);
        audio.addProcess(static_cast<AudioObjectID>(100 + i), 2000 + i, bundle, true);
    }
    audio.addProcess(1, 1001, "com.tidal.desktop", false);
    audio.addProcess(2, 1002, "com.spotify.client", true);
    launch();
    const auto seq = file->appListSeq;

    loop.tick();
    // One poll, one publish: the counter moves by 2.
    EXPECT_EQ(file->appListSeq, seq + 2);
    const auto list = test::publishedList(*file);
    ASSERT_EQ(list.size(), 32u);
    // The known services come first, the active one ahead of the inactive one, then the generic
    // apps in order; 2 + 30 fills the 32 slots, so com.app30 to com.app39 are dropped.
    EXPECT_EQ(list[0].id, "spotify");
    EXPECT_TRUE(list[0].active);
    EXPECT_EQ(list[1].id, "tidal");
    EXPECT_FALSE(list[1].active);
    EXPECT_EQ(list[2].id, "com.app00");
    EXPECT_EQ(list[31].id, "com.app29");
}

TEST_F(BridgeAppList, UnreadableProcessListPublishesAnEmptyList)
{
    audio.addProcess(1, 1001, "com.tidal.desktop", true);
    launch();
    ASSERT_EQ(file->appCount, 1u);
    const auto seq = file->appListSeq;

    // The process list query fails, so the poll publishes an empty list (counter still +2) and the
    // status falls back to waiting for the default source.
    audio.processListStatus = -1;
    loop.tick();
    EXPECT_EQ(file->appListSeq, seq + 2);
    EXPECT_EQ(file->appCount, 0u);
    EXPECT_EQ(statusText(), "Waiting for TIDAL (press Play)");
}

} // namespace
} // namespace pelmora
