/*
 * Tests the Linux route that reaches media players over D-Bus through GIO, against fake MPRIS
 * players on a private daemon. BusFixture points a GioMediaPlayerBus at that daemon inside a
 * ScopedTestBackend whose queues the test runs itself. Each test calls the public entry points,
 * runs the utility queue to perform the bus calls and the main queue to deliver answers, then
 * compares the calls each FakePlayer recorded. Other fixtures use only the bus and player. They
 * check address lookup, that answers are dropped once the processor is destroyed, and that work
 * drains and stops at shutdown on real threads through JuceDispatch.
 */
#include "../editor/RecordingProcessRunner.h"
#include "ExpectNowPlaying.h"
#include "FakeScriptRunner.h"
#include "JuceDispatch.h"
#include "MessageLoop.h"
#include "MusicAppControl.h"
#include "PluginProcessor.h"
#include "PrivateSessionBus.h"
#include "ScopedEnvironment.h"
#include "TestBackend.h"
#include "linux/gio/GioMediaPlayerBus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>

using namespace pelmora;
using namespace pelmora::test;

namespace
{
using Calls = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// kSpotify is the bus name the fake player owns; kTrack is the object path it reports as
// mpris:trackid, which SetPosition calls must carry.
const std::string kSpotify = "org.mpris.MediaPlayer2.spotify";
const std::string kTrack = "/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC";

// A script runner path that does not exist, so the backend cannot use scripts and goes over the
// bus.
ServiceSettings withoutScriptRunner()
{
    ServiceSettings settings;
    settings.scriptRunnerPath = "/nonexistent/osascript";
    return settings;
}

// Builds the player's property dictionary. A null status or metadata, or no position, leaves that
// key out, modelling players that omit it. Positions are in microseconds, as the expected values
// show: 12'500'000 becomes 12.5 s.
GVariant* playerProperties(const char* status, GVariant* metadata, std::optional<std::int64_t> positionMicros)
{
    std::vector<std::pair<std::string, GVariant*>> entries;
    if (status != nullptr)
        entries.emplace_back("PlaybackStatus", g_variant_new_string(status));
    if (metadata != nullptr)
        entries.emplace_back("Metadata", metadata);
    if (positionMicros)
        entries.emplace_back("Position", g_variant_new_int64(*positionMicros));
    return dictionary(entries);
}

// Metadata of a normal track: kTrack as its id, a title, an artist list and the length in
// microseconds.
GVariant* song(const char* title, std::vector<std::string> artists, std::int64_t lengthMicros)
{
    return dictionary({ { "mpris:trackid", g_variant_new_object_path(kTrack.c_str()) },
                        { "xesam:title", g_variant_new_string(title) },
                        { "xesam:artist", stringList(artists) },
                        { "mpris:length", g_variant_new_int64(lengthMicros) } });
}

// Expected info for a reported track; position and duration are in seconds.
NowPlayingInfo track(bool playing, std::string title, std::string artist, double position, double duration)
{
    return { true, true, playing, std::move(title), std::move(artist), position, duration };
}

/** A private bus with a fake Spotify player on it. */
struct SpotifyOnBus : ::testing::Test
{
    // ASSERT inside SetUp ends the test early when the daemon or the fake player could not start,
    // instead of failing every later check.
    void SetUp() override
    {
        ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
        spotify = bus.startPlayer({ kSpotify });
        ASSERT_TRUE(spotify->started());
    }

    PrivateSessionBus bus;
    std::unique_ptr<FakePlayer> spotify;
};
using MediaPlayerBusLifetime = SpotifyOnBus;
using MediaPlayerBusAddress = SpotifyOnBus;
using MediaPlayerBusConcurrency = SpotifyOnBus;

/** The player and a backend that reaches it (no script program, manual dispatch). */
struct BusFixture : SpotifyOnBus
{
    // Points the bus route at the private daemon's address, so every bus call in these tests goes
    // to the fake players.
    BusFixture() : backend(withoutScriptRunner())
    {
        backend.backend->players = std::make_shared<GioMediaPlayerBus>(bus.address());
    }

    // Runs one query through both queues. The bus call happens on the utility queue, and the check
    // in between requires the answer to arrive only when the main queue runs. Returns nullopt if
    // the callback never ran.
    std::optional<NowPlayingInfo> query(const std::string& id)
    {
        std::optional<NowPlayingInfo> delivered;
        queryNowPlayingAsync(id, [&](NowPlayingInfo info) { delivered = std::move(info); });
        backend.dispatch().runUtility();
        EXPECT_FALSE(delivered.has_value()) << "delivered off the main queue";
        backend.dispatch().runMain();
        return delivered;
    }

    ScopedTestBackend backend;
};
} // namespace

TEST_F(BusFixture, TransportReachesSpotifyAndAnswersWithItsText)
{
    struct Case
    {
        int action;
        std::string call;
        std::string text;
    };
    // Actions 0, 1 and 2 are previous, play/pause and next; 7, outside that range, also ends up as
    // play/pause.
    const Case cases[] = {
        { 0, "Previous", "Spotify: Previous" },
        { 1, "PlayPause", "Spotify: Play/Pause" },
        { 2, "Next", "Spotify: Next" },
        { 7, "PlayPause", "Spotify: Play/Pause" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.action);
        // The text comes back at once while the bus call waits on the utility queue, so the player
        // has no calls until runUtility.
        EXPECT_EQ(sendBackgroundTransport("spotify", c.action), c.text);
        EXPECT_EQ(spotify->takeCalls(), Calls {}) << "sent on the calling thread";
        backend.dispatch().runUtility();
        EXPECT_EQ(spotify->takeCalls(), Calls { c.call });
    }

    // Playing a track: the spotify: address goes to the player; others to nobody.
    EXPECT_TRUE(openUrlInBackground("spotify:track:4uLU6hMCjMI75M1A2tKUQC"));
    backend.dispatch().runUtility();
    EXPECT_EQ(spotify->takeCalls(), Calls { "OpenUri spotify:track:4uLU6hMCjMI75M1A2tKUQC" });
}

TEST_F(BusFixture, MusicFindsNoPlayerEvenWhenOthersPlay)
{
    // Even a player that calls itself Music is not the Music application.
    auto other = bus.startPlayer({ "org.mpris.MediaPlayer2.Music", "org.mpris.MediaPlayer2.applemusic" });
    ASSERT_TRUE(other->started());
    for (auto* player : { spotify.get(), other.get() })
        player->setProperties(playerProperties("Playing", song("Song", { "Artist" }, 200'000'000), 1'000'000));

    // The id still answers with its own text, but neither the seek nor the query touches any bus
    // player, and the query yields the default NowPlayingInfo.
    EXPECT_EQ(sendBackgroundTransport("applemusic", 2), "Apple Music: Next");
    seekMediaPlayer("applemusic", 10.0);
    backend.dispatch().runUtility();
    const auto info = query("applemusic");
    ASSERT_TRUE(info.has_value());
    expectInfo(*info, NowPlayingInfo {});

    EXPECT_EQ(spotify->takeCalls(), Calls {});
    EXPECT_EQ(other->takeCalls(), Calls {});
}

TEST_F(BusFixture, SeekSetsThePositionOnTheCurrentTrackOrMovesByTheOffset)
{
    struct Case
    {
        const char* name;
        GVariant* metadata;
        std::optional<std::int64_t> position;
        double seconds;
        Calls calls;
    };
    const auto withLength = [](std::int64_t length)
    {
        return dictionary({ { "mpris:trackid", g_variant_new_object_path(kTrack.c_str()) },
                            { "mpris:length", g_variant_new_int64(length) } });
    };
    const auto withTextId = [](const char* id) {
        return dictionary({ { "mpris:trackid", g_variant_new_string(id) } });
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Targets become microseconds: 61.236 s gives 61236000. With a length, the target is clamped
    // to 0 through the length, so 500 s becomes 215000000; without one, it is capped at 86400 s. A
    // text id holding a path still counts as a track id. NaN or infinite targets send nothing, not
    // even GetAll. Without a usable path, or with the NoTrack path, a relative Seek by target
    // minus current position is sent: 4 s from 10 s gives -6000000.
    const Case cases[] = {
        { "track id", withLength(215'000'000), 0, 61.236, { "GetAll", "SetPosition " + kTrack + " 61236000" } },
        { "negative", withLength(215'000'000), 0, -3.0, { "GetAll", "SetPosition " + kTrack + " 0" } },
        { "past the end", withLength(215'000'000), 0, 500.0, { "GetAll", "SetPosition " + kTrack + " 215000000" } },
        { "huge, no length",
          withTextId(kTrack.c_str()),
          0,
          1.0e300,
          { "GetAll", "SetPosition " + kTrack + " 86400000000" } },
        { "NaN", withLength(215'000'000), 0, nan, {} },
        { "infinite", withLength(215'000'000), 0, inf, {} },
        { "no track id", dictionary({}), 10'000'000, 4.0, { "GetAll", "Seek -6000000" } },
        { "no track",
          withTextId("/org/mpris/MediaPlayer2/TrackList/NoTrack"),
          1'500'000,
          4.0,
          { "GetAll", "Seek 2500000" } },
        { "id not a path", withTextId("spotify:track:abc"), 0, 12.5, { "GetAll", "Seek 12500000" } },
        { "no id, no position", dictionary({}), std::nullopt, 4.0, { "GetAll" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        spotify->setProperties(playerProperties("Playing", c.metadata, c.position));
        seekMediaPlayer("spotify", c.seconds);
        backend.dispatch().runUtility();
        EXPECT_EQ(spotify->takeCalls(), c.calls);
    }

    // A drag's stream of seeks: the waiting one is replaced, the last one wins.
    spotify->setProperties(playerProperties("Playing", withLength(215'000'000), 0));
    for (const double seconds : { 1.0, 2.0, 3.0 })
        seekMediaPlayer("spotify", seconds);
    // All three seeks were queued before the queue ran, yet the player sees one GetAll and only
    // the 3 s position.
    backend.dispatch().runUtility();
    EXPECT_EQ(spotify->takeCalls(), (Calls { "GetAll", "SetPosition " + kTrack + " 3000000" }));

    // Other ids seek nothing.
    seekMediaPlayer("tidal", 5.0);
    // An id with no player behind it queues no utility work at all.
    EXPECT_EQ(backend.dispatch().pendingUtility(), 0u);
}

TEST_F(BusFixture, NowPlayingFollowsWhatThePlayerReports)
{
    // accented is 1 + 700 × 2 = 1401 bytes, and each two-byte character starts at an odd index, so
    // byte 1023 is the first half of one. A 1024-byte cut would split that character, so the
    // expected title keeps 1023 bytes. The all-ASCII longTitle keeps exactly 1024.
    const std::string longTitle(3000, 'x');
    std::string accented = "x"; // then two-byte characters, so byte 1024 falls inside one
    for (int i = 0; i < 700; ++i)
        accented += "\xc3\xa9"; // é, two bytes

    struct Case
    {
        const char* name;
        GVariant* properties;
        NowPlayingInfo expected;
    };
    // Stopped, a missing status, missing metadata and the NoTrack id all give the default info.
    // Absent fields become empty text or 0, and artist lists are joined with ", ". Negative values
    // become 0, and lengths too large, signed or unsigned, cap at 86400 s. A length of the wrong
    // type is ignored while the position still counts.
    const Case cases[] = {
        { "playing", playerProperties("Playing", song("Song", { "Artist" }, 215'000'000), 12'500'000),
          track(true, "Song", "Artist", 12.5, 215.0) },
        { "paused", playerProperties("Paused", song("Song", { "Artist" }, 215'000'000), 1'000'000),
          track(false, "Song", "Artist", 1.0, 215.0) },
        { "stopped", playerProperties("Stopped", song("Song", { "Artist" }, 215'000'000), 0), NowPlayingInfo {} },
        { "no status", playerProperties(nullptr, song("Song", { "Artist" }, 215'000'000), 0), NowPlayingInfo {} },
        { "no metadata", playerProperties("Playing", nullptr, 5'000'000), NowPlayingInfo {} },
        { "no track",
          playerProperties("Playing",
                           dictionary({ { "mpris:trackid",
                                          g_variant_new_object_path("/org/mpris/MediaPlayer2/TrackList/NoTrack") } }),
                           0),
          NowPlayingInfo {} },
        { "title only",
          playerProperties("Playing", dictionary({ { "xesam:title", g_variant_new_string("Alone") } }), std::nullopt),
          track(true, "Alone", "", 0.0, 0.0) },
        { "artist list", playerProperties("Playing", song("Song", { "A", "B", "C" }, 1'000'000), 0),
          track(true, "Song", "A, B, C", 0.0, 1.0) },
        { "artist as text",
          playerProperties("Playing",
                           dictionary({ { "xesam:title", g_variant_new_string("S") },
                                        { "xesam:artist", g_variant_new_string("Solo") } }),
                           0),
          track(true, "S", "Solo", 0.0, 0.0) },
        { "non-ASCII",
          playerProperties("Playing",
                           song("Canci\xc3\xb3n \xc2\xb7 \xe6\x9d\xb1\xe4\xba\xac", { "Bj\xc3\xb6rk" }, 2'000'000), 0),
          track(true, "Canci\xc3\xb3n \xc2\xb7 \xe6\x9d\xb1\xe4\xba\xac", "Bj\xc3\xb6rk", 0.0, 2.0) },
        { "negative length and position", playerProperties("Playing", song("S", {}, -5'000'000), -1),
          track(true, "S", "", 0.0, 0.0) },
        { "huge length", playerProperties("Playing", song("S", {}, std::numeric_limits<std::int64_t>::max()), 0),
          track(true, "S", "", 0.0, 86400.0) },
        { "unsigned length",
          playerProperties(
              "Playing",
              dictionary({ { "xesam:title", g_variant_new_string("S") },
                           { "mpris:length", g_variant_new_uint64(std::numeric_limits<std::uint64_t>::max()) } }),
              0),
          track(true, "S", "", 0.0, 86400.0) },
        { "length of the wrong type",
          playerProperties("Playing",
                           dictionary({ { "xesam:title", g_variant_new_string("S") },
                                        { "mpris:length", g_variant_new_string("215") } }),
                           3'000'000),
          track(true, "S", "", 3.0, 0.0) },
        { "long texts are cut on a character", playerProperties("Playing", song(accented.c_str(), { longTitle }, 0), 0),
          track(true, accented.substr(0, 1023), longTitle.substr(0, 1024), 0.0, 0.0) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        spotify->setProperties(c.properties);
        const auto info = query("spotify");
        ASSERT_TRUE(info.has_value());
        expectInfo(*info, c.expected);
    }
}

TEST_F(BusFixture, APlayerThatNeverAnswersGivesTheDefaultAfterTheTimeout)
{
    spotify->setProperties(playerProperties("Playing", song("Song", { "Artist" }, 215'000'000), 0));
    // The fake player leaves calls unanswered, so each bus call ends only through the backend's
    // own timeout.
    spotify->setHang(true);

    std::optional<NowPlayingInfo> delivered;
    const auto askStart = Clock::now();
    queryNowPlayingAsync("spotify", [&](NowPlayingInfo info) { delivered = info; });
    EXPECT_EQ(sendBackgroundTransport("spotify", 2), "Spotify: Next");
    // Both entry points only queue work, so the calling thread must not block on the hung player.
    EXPECT_LT(Clock::now() - askStart, std::chrono::milliseconds(500)) << "the calling thread waited";

    const auto start = Clock::now();
    backend.dispatch().runUtility();
    const auto elapsed = Clock::now() - start;
    backend.dispatch().runMain();

    ASSERT_TRUE(delivered.has_value());
    expectInfo(*delivered, NowPlayingInfo {});
    // Two bounded calls: the query and the transport.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2 * 2900));
    // Together the two calls take between 5.8 s and 9 s, which puts each timeout near 3 s.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2 * 3000 + 3000));
    spotify->release();
}

TEST_F(BusFixture, WithoutAPlayerOrABusTheAnswerIsTheDefault)
{
    // With the player stopped its name has no owner; the second pass uses an address with no
    // daemon. Either way the query gives the default, the transport still returns its text, and
    // all queued work finishes within 2 s.
    spotify->stop();
    for (const bool withBus : { true, false })
    {
        SCOPED_TRACE(withBus);
        if (! withBus)
            backend.backend->players = std::make_shared<GioMediaPlayerBus>("unix:path=/nonexistent/tesmar/bus");

        const auto start = Clock::now();
        const auto info = query("spotify");
        ASSERT_TRUE(info.has_value());
        expectInfo(*info, NowPlayingInfo {});
        EXPECT_EQ(sendBackgroundTransport("spotify", 1), "Spotify: Play/Pause");
        seekMediaPlayer("spotify", 3.0);
        backend.dispatch().runUtility();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    }
}

TEST_F(BusFixture, AnInstalledScriptProgramKeepsTheScripts)
{
    FakeScriptRunner runner;
    // The runner answers one tab-separated line. Its title wins over the bus player's, so an
    // existing script program takes priority over the bus.
    runner.setAnswer("playing\tScripted\tArtist\t1\t2\n");
    backend.backend->settings.scriptRunnerPath = runner.path();
    spotify->setProperties(playerProperties("Playing", song("From the bus", { "Artist" }, 215'000'000), 0));

    EXPECT_EQ(sendBackgroundTransport("spotify", 2), "Spotify: Next");
    // The transport ran the script program with -e and a script, and the bus player got nothing.
    EXPECT_EQ(runner.waitForCalls(1).at(0), (Calls { "-e", "tell application \"Spotify\" to next track" }));
    const auto info = query("spotify");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->title, "Scripted");
    EXPECT_EQ(spotify->takeCalls(), Calls {});
}

TEST_F(BusFixture, WithoutADisplayMediaKeysGoToThePlayerTheDesktopWouldPick)
{
    // With the kSpotify player stopped, only the two players below own names; transport for
    // "tidal", which has none, is sent as a media key.
    spotify->stop();
    auto browser = bus.startPlayer({ "org.mpris.MediaPlayer2.browser.instance_1" });
    auto desktop = bus.startPlayer({ "org.mpris.MediaPlayer2.desktopplayer" });
    ASSERT_TRUE(browser->started() && desktop->started());
    const auto set = [](FakePlayer& player, const char* status)
    { player.setProperties(playerProperties(status, song("S", {}, 1'000'000), 0)); };

    backend.keys->trusted = false; // no X display
    struct Step
    {
        const char* browserStatus;
        const char* desktopStatus;
        int action;
        Calls browserCalls;
        Calls desktopCalls;
    };
    const Step steps[] = {
        // Nothing seen playing yet: a paused player is resumed (the first by name).
        { "Paused", "Paused", 1, { "GetAll", "PlayPause" }, { "GetAll" } },
        { "Paused", "Playing", 2, { "GetAll" }, { "GetAll", "Next" } },
        // Both paused: the one last seen playing.
        { "Paused", "Paused", 1, { "GetAll" }, { "GetAll", "PlayPause" } },
        { "Playing", "Stopped", 0, { "GetAll", "Previous" }, { "GetAll" } },
        { "Stopped", "Paused", 1, { "GetAll", "PlayPause" }, { "GetAll" } },
        // Both playing: the remembered one keeps the keys.
        { "Playing", "Playing", 2, { "GetAll", "Next" }, { "GetAll" } },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(std::string(step.browserStatus) + " / " + step.desktopStatus);
        set(*browser, step.browserStatus);
        set(*desktop, step.desktopStatus);
        const char* texts[] = { "Previous track", "Play / Pause", "Next track" };
        // Each key returns the generic text for its action. Every player is read with GetAll, and
        // only the chosen one receives the command.
        EXPECT_EQ(sendBackgroundTransport("tidal", step.action), texts[step.action]);
        backend.dispatch().runUtility();
        EXPECT_EQ(browser->takeCalls(), step.browserCalls);
        EXPECT_EQ(desktop->takeCalls(), step.desktopCalls);
    }
    // Without a display, no key event is posted at all.
    EXPECT_TRUE(backend.keys->events.empty());

    // With a display the keys are posted and the bus is left alone.
    backend.keys->trusted = true;
    EXPECT_EQ(sendBackgroundTransport("tidal", 2), "Next track");
    backend.dispatch().runUtility();
    // One key records two events, and the bus players get nothing.
    EXPECT_EQ(backend.keys->events.size(), 2u);
    EXPECT_EQ(browser->takeCalls(), Calls {});

    // Neither route: the permission text, and nothing is sent.
    backend.keys->trusted = false;
    // With no trusted key route and no bus route, the call returns the permission text and queues
    // no work.
    backend.backend->players = nullptr;
    EXPECT_EQ(sendBackgroundTransport("tidal", 2), "Grant Accessibility to Ableton in System Settings for media keys");
    EXPECT_EQ(backend.dispatch().pendingUtility(), 0u);
}

// With several players playing, a key goes to the one last seen playing (by a
// key, or by the now-playing query), not to the first by name.
TEST_F(BusFixture, MediaKeysStayWithThePlayerLastSeenPlaying)
{
    auto browser = bus.startPlayer({ "org.mpris.MediaPlayer2.browser.instance_1" });
    auto desktop = bus.startPlayer({ "org.mpris.MediaPlayer2.desktopplayer" });
    ASSERT_TRUE(browser->started() && desktop->started());
    FakePlayer* players[] = { browser.get(), desktop.get(), spotify.get() }; // as the bus sorts them
    backend.keys->trusted = false;                                           // no X display

    struct Step
    {
        const char* what;
        std::array<const char*, 3> statuses;
        bool spotifyQueried; // the now-playing query saw Spotify first
        int action;
        // Index into players of the one that must receive the command.
        int receiver;
    };
    const Step steps[] = {
        { "only the desktop player plays", { "Paused", "Playing", "Paused" }, false, 2, 1 },
        { "all play: still the desktop player", { "Playing", "Playing", "Playing" }, false, 1, 1 },
        { "Spotify seen playing by the query", { "Playing", "Playing", "Playing" }, true, 0, 2 },
        { "all play: still Spotify", { "Playing", "Playing", "Playing" }, false, 2, 2 },
    };
    const char* commands[] = { "Previous", "PlayPause", "Next" };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        for (int i = 0; i < 3; ++i)
            players[i]->setProperties(playerProperties(step.statuses[i], song("S", {}, 1'000'000), 0));
        if (step.spotifyQueried)
        {
            const auto info = query("spotify");
            ASSERT_TRUE(info.has_value() && info->isPlaying);
            // Discards the query's own GetAll, so the check below sees only what the key caused.
            spotify->takeCalls();
        }
        sendBackgroundTransport("tidal", step.action);
        backend.dispatch().runUtility();
        for (int i = 0; i < 3; ++i)
        {
            // Every player is read with GetAll; only the receiver also gets the command.
            const Calls expected = i == step.receiver ? Calls { "GetAll", commands[step.action] } : Calls { "GetAll" };
            EXPECT_EQ(players[i]->takeCalls(), expected) << i;
        }
    }
}

TEST_F(BusFixture, InAWaylandSessionMediaKeysGoToThePlayerOverTheBus)
{
    // XWayland opens as a display with XTest, but its keys never reach the
    // desktop's media-key handling.
    spotify->stop();
    auto player = bus.startPlayer({ "org.mpris.MediaPlayer2.desktopplayer" });
    ASSERT_TRUE(player->started());
    player->setProperties(playerProperties("Playing", song("S", {}, 1'000'000), 0));
    // DISPLAY is set, so only the Wayland variables decide the route.
    ScopedEnvironmentVariable display("DISPLAY", ":0");

    struct Session
    {
        const char* waylandDisplay;
        const char* sessionType;
        bool keysPosted;
    };
    // A non-empty WAYLAND_DISPLAY sends the key over the bus even when the type says x11, and so
    // does a type of wayland alone. An empty WAYLAND_DISPLAY counts as unset.
    const Session sessions[] = {
        { "wayland-0", nullptr, false }, { "wayland-0", "x11", false }, { nullptr, "wayland", false },
        { "", "wayland", false },        { nullptr, "x11", true },      { "", nullptr, true },
    };
    for (const auto& session : sessions)
    {
        SCOPED_TRACE(std::string(session.waylandDisplay ? session.waylandDisplay : "(unset)") + " / "
                     + (session.sessionType ? session.sessionType : "(unset)"));
        ScopedEnvironmentVariable wayland("WAYLAND_DISPLAY", session.waylandDisplay);
        ScopedEnvironmentVariable type("XDG_SESSION_TYPE", session.sessionType);
        // events accumulates across sessions, so it is cleared before each one.
        backend.keys->events.clear();

        EXPECT_EQ(sendBackgroundTransport("tidal", 2), "Next track");
        backend.dispatch().runUtility();
        if (session.keysPosted)
        {
            EXPECT_EQ(backend.keys->events.size(), 2u);
            EXPECT_EQ(player->takeCalls(), Calls {});
        }
        else
        {
            EXPECT_TRUE(backend.keys->events.empty());
            EXPECT_EQ(player->takeCalls(), (Calls { "GetAll", "Next" }));
        }
    }
}

TEST_F(BusFixture, ASpotifyAddressGoesToTheOpenerWhenSpotifyIsNotRunning)
{
    const std::string uri = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
    const auto realRunner = backend.backend->processes;
    const auto opener = std::make_shared<RecordingProcessRunner>();
    // A recorder replaces the process runner, so launches are captured instead of run; the real
    // runner is kept for the last step.
    backend.backend->processes = opener;
    backend.backend->settings.urlOpenerPath = "/usr/local/bin/opener";

    // Spotify running: it plays the address, the opener is left alone.
    EXPECT_TRUE(openUrlInBackground(uri));
    backend.dispatch().runUtility();
    EXPECT_EQ(spotify->takeCalls(), Calls { "OpenUri " + uri });
    EXPECT_TRUE(opener->taken().empty());

    // Not running (another player is): the opener starts it with the address.
    spotify->stop();
    auto other = bus.startPlayer({ "org.mpris.MediaPlayer2.desktopplayer" });
    ASSERT_TRUE(other->started());
    EXPECT_TRUE(openUrlInBackground(uri));
    // The opener ran at once, not through the utility queue, with the address as its only
    // argument.
    const auto launches = opener->taken();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, "/usr/local/bin/opener");
    EXPECT_EQ(launches[0].args, Calls { uri });
    EXPECT_EQ(backend.dispatch().pendingUtility(), 0u);
    EXPECT_EQ(other->takeCalls(), Calls {});

    // An opener that does not start either: failure, not success.
    backend.backend->processes = realRunner;
    backend.backend->settings.urlOpenerPath = "/nonexistent/xdg-open";
    // Launching a program that does not exist makes the call report failure.
    EXPECT_FALSE(openUrlInBackground(uri));
}

// The bus a plug-in finds in its environment, and never one GLib would start
// for it: an "autolaunch:" address, or, with none named and a display set,
// dbus-launch on the PATH.
TEST_F(MediaPlayerBusAddress, ABusIsFoundButNeverStarted)
{
    // A fake dbus-launch placed first on PATH touches a marker file and fails, so any run of it
    // leaves the marker behind.
    const auto scratch = std::filesystem::temp_directory_path() / ("tesmar-bus-lookup-" + std::to_string(::getpid()));
    const auto noBus = scratch / "runtime";
    std::filesystem::create_directories(noBus);
    const auto launched = scratch / "launched";
    {
        std::ofstream script(scratch / "dbus-launch");
        script << "#!/bin/sh\ntouch '" << launched.string() << "'\nexit 1\n";
    }
    std::filesystem::permissions(scratch / "dbus-launch", std::filesystem::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    const std::string path = scratch.string() + ":" + (oldPath != nullptr ? oldPath : "/usr/bin:/bin");
    ScopedEnvironmentVariable searched("PATH", path.c_str());
    ScopedEnvironmentVariable display("DISPLAY", ":0");
    // The private bus listens in its own runtime folder, as a desktop's does.
    const std::string withBus =
        std::filesystem::path(bus.address().substr(std::string("unix:path=").size())).parent_path().string();
    // The same folder under names that a bus address must escape: a comma
    // ends a key=value pair, '%' starts an escape, and ' ' and '=' are
    // outside the bytes an address value may hold as they are.
    const auto withComma = scratch / "run,user";
    const auto withOthers = scratch / "run user=1000 100%";
    std::filesystem::create_directory_symlink(withBus, withComma);
    std::filesystem::create_directory_symlink(withBus, withOthers);

    struct Case
    {
        const char* what;
        const char* address;
        const char* runtimeDir;
        bool reachable;
    };
    // The runtime folder is used only when the address is unset or empty. An autolaunch address,
    // alone or after an unreachable one, is never followed.
    const Case cases[] = {
        { "named", bus.address().c_str(), noBus.c_str(), true },
        { "autolaunch", "autolaunch:", withBus.c_str(), false },
        { "autolaunch after another", "unix:path=/nonexistent/tesmar/bus;autolaunch:", withBus.c_str(), false },
        { "none named, no runtime folder", nullptr, nullptr, false },
        { "none named, none in the runtime folder", nullptr, noBus.c_str(), false },
        { "none named, a bus in the runtime folder", nullptr, withBus.c_str(), true },
        { "named but empty, a bus in the runtime folder", "", withBus.c_str(), true },
        { "named but empty, none in the runtime folder", "", noBus.c_str(), false },
        { "a runtime folder with a comma", nullptr, withComma.c_str(), true },
        { "a runtime folder with a space, '=' and '%'", "", withOthers.c_str(), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedEnvironmentVariable address("DBUS_SESSION_BUS_ADDRESS", c.address);
        ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", c.runtimeDir);
        // A fresh bus object per case, so each one reads the environment as set for that case.
        GioMediaPlayerBus players;
        EXPECT_EQ(players.isAvailable(), c.reachable);
        const auto session = players.connect();
        EXPECT_EQ(session != nullptr, c.reachable);
        if (session != nullptr)
            EXPECT_TRUE(session->hasOwner(kSpotify)) << "the test's own bus";
        EXPECT_FALSE(std::filesystem::exists(launched)) << "dbus-launch was run";
        // Removed so that a run in one case cannot show up as a failure in the next.
        std::filesystem::remove(launched);
    }

    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

TEST_F(MediaPlayerBusLifetime, AnAnswerAfterTheProcessorIsGoneDoesNothing)
{
    spotify->setProperties(playerProperties("Playing", song("Song", { "Artist" }, 215'000'000), 0));

    const auto dir = std::filesystem::temp_directory_path() / ("tesmar-mpris-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The processor builds its own backend, which finds the private bus through this variable; its
    // shared memory file goes in a scratch folder.
    ScopedEnvironmentVariable sessionBus("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());

    // With hang, the answer is still pending on the bus when the processor goes. Without it, the
    // pause below gives the answer time to leave the bus before the processor is destroyed.
    for (const bool hang : { true, false })
    {
        SCOPED_TRACE(hang ? "answer still on the bus" : "answer already on its way to the main thread");
        spotify->setHang(hang);
        auto processor = std::make_unique<PelmoraAudioProcessor>((dir / "bridge.shm").string());

        auto called = std::make_shared<std::atomic<bool>>(false);
        // target is freed right after the processor, so the callback must never run after that.
        auto* target = new NowPlayingInfo;
        queryNowPlayingAsync("spotify",
                             [target, called](NowPlayingInfo info)
                             {
                                 called->store(true);
                                 *target = info; // a use after free under ASan if this ever runs late
                             });

        // Wait until the player has been asked.
        Calls calls;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (calls.empty() && Clock::now() < deadline)
        {
            calls = spotify->takeCalls();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(calls, Calls { "GetAll" });
        if (! hang)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));

        const auto start = Clock::now();
        processor.reset();
        // Destroying the processor must cancel the pending call rather than wait for its timeout.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000)) << "the bus call was not cancelled";
        delete target;

        spotify->release();
        // Pumping the message loop for 300 ms must not run the callback.
        EXPECT_FALSE(runMessageLoopUntil([&] { return called->load(); }, 300));
    }

    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

TEST_F(MediaPlayerBusConcurrency, CommandsDrainOnTheWorkersAndStopAtShutdown)
{
    spotify->setProperties(playerProperties("Playing", song("Song", { "Artist" }, 215'000'000), 0));

    // JuceDispatch runs the work on worker threads and the message thread instead of queues the
    // test drains by hand.
    ScopedTestBackend backend(withoutScriptRunner(), std::make_shared<JuceDispatch>());
    backend.backend->players = std::make_shared<GioMediaPlayerBus>(bus.address());
    auto answers = std::make_shared<std::atomic<int>>(0);
    const auto pump = [](int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); };

    // The message thread keeps asking while the workers drain.
    for (int i = 0; i < 100; ++i)
    {
        // Actions cycle 0, 1, 2; the last seek is 99 × 0.5 = 49.5 s, under the 215 s length, so
        // SetPosition carries 49500000.
        sendBackgroundTransport("spotify", i % 3);
        seekMediaPlayer("spotify", i * 0.5);
        queryNowPlayingAsync("spotify", [answers](NowPlayingInfo info) { answers->fetch_add(info.valid ? 1 : 0); });
        if (i % 10 == 0)
            pump(5);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    Calls calls;
    // Pumps until at least one valid answer has arrived and the last recorded call is a
    // SetPosition.
    while (Clock::now() < deadline
           && (answers->load() == 0 || calls.empty() || calls.back().rfind("SetPosition", 0) != 0))
    {
        pump(20);
        for (auto& call : spotify->takeCalls())
            calls.push_back(call);
    }
    EXPECT_GT(answers->load(), 0);
    ASSERT_FALSE(calls.empty());
    // The last seek asked for is the last one the player saw.
    EXPECT_EQ(calls.back(), "SetPosition " + kTrack + " 49500000");

    // Shutdown while a call hangs and more wait: it returns promptly and nothing answers afterwards.
    spotify->setHang(true);
    // Each answer from here adds 1000, while the earlier 100 queries add at most 1 each, so any
    // late answer shows in the total.
    for (int i = 0; i < 20; ++i)
    {
        sendBackgroundTransport("spotify", 2);
        queryNowPlayingAsync("spotify", [answers](NowPlayingInfo) { answers->fetch_add(1000); });
    }
    // Gives a worker time to start a call that hangs before shutdown begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    shutDownServiceBackend(*backend.backend);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
    const int before = answers->load();
    spotify->release();
    pump(300);
    EXPECT_EQ(answers->load(), before);
    // A total below 1000 means no query queued during the hang ever answered.
    EXPECT_LT(before, 1000);
}
