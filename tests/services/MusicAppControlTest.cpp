/*
 * Tests the background transport, seek and URL-opening calls from MusicAppControl against a fake
 * script runner and a test backend that records synthetic key events. Each fixture points both the
 * script runner path and the URL opener path at the same fake, so every launched process lands in
 * runner.calls() with its argument list. Table cases clear the recorded calls and key events
 * first, make one call, then expect either a single "-e" script call or a press/release key pair.
 * The last test fixes the exact text of the twelve-line now-playing script for both scripted
 * players.
 */
#include "MusicAppControl.h"
#include "FakeScriptRunner.h"
#include "MusicAppScripts.h"
#include "TestBackend.h"

#include <gtest/gtest.h>

#include <optional>

using namespace pelmora;
using namespace pelmora::test;

namespace
{
using Args = std::vector<std::string>;

// Shared because the Spotify play/pause action and the out-of-range action 7 both expect this same
// script.
const std::string kSpotifyPlayPause = "tell application \"Spotify\" to playpause";

struct TransportFixture : ::testing::Test
{
    // Members initialize in declaration order, so runner, declared first, already exists when
    // settingsFor reads its path; swapping the two field declarations would read an unconstructed
    // fake.
    TransportFixture() : backend(settingsFor(runner)) {}

    // Sends script runs and URL opens to one fake so they share a single call log; every other
    // setting keeps its default.
    static ServiceSettings settingsFor(const FakeScriptRunner& fake)
    {
        ServiceSettings settings;
        settings.scriptRunnerPath = fake.path();
        settings.urlOpenerPath = fake.path();
        return settings;
    }

    FakeScriptRunner runner;
    ScopedTestBackend backend;
};
} // namespace

TEST_F(TransportFixture, EachSourceAndActionSendsItsCommandAndReturnsItsText)
{
    struct Case
    {
        std::string id;
        int action;
        std::optional<std::string> script; // nothing: the media keys
        int key;
        std::string text;
    };
    // Ids are matched case-sensitively: "Spotify" and the empty id fall back to media keys, and
    // action -1 on the empty id still gives the play/pause key 16. Keys 18, 16 and 17 pair with
    // previous, play/pause and next in this table.
    const Case cases[] = {
        { "spotify", 0, "tell application \"Spotify\" to previous track", 0, "Spotify: Previous" },
        { "spotify", 1, kSpotifyPlayPause, 0, "Spotify: Play/Pause" },
        { "spotify", 2, "tell application \"Spotify\" to next track", 0, "Spotify: Next" },
        { "spotify", 7, kSpotifyPlayPause, 0, "Spotify: Play/Pause" },
        { "applemusic", 0, "tell application \"Music\" to previous track", 0, "Apple Music: Previous" },
        { "applemusic", 1, "tell application \"Music\" to playpause", 0, "Apple Music: Play/Pause" },
        { "applemusic", 2, "tell application \"Music\" to next track", 0, "Apple Music: Next" },
        { "tidal", 0, std::nullopt, 18, "Previous track" },
        { "tidal", 2, std::nullopt, 17, "Next track" },
        { "qobuz", 1, std::nullopt, 16, "Play / Pause" },
        { "Spotify", 2, std::nullopt, 17, "Next track" },
        { "", -1, std::nullopt, 16, "Play / Pause" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id + " " + std::to_string(c.action));
        runner.clearCalls();
        backend.keys->events.clear();

        // The returned text is checked at once, while the script launch is recorded
        // asynchronously.
        EXPECT_EQ(sendBackgroundTransport(c.id, c.action), c.text);

        if (c.script)
        {
            // waitForCalls blocks until the requested number of calls is recorded or its wait
            // ends, because the script runs in the background.
            const auto calls = runner.waitForCalls(1);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], (Args { "-e", *c.script }));
            EXPECT_TRUE(backend.keys->events.empty());
        }
        else
        {
            // A media-key action must post exactly a press (true) then a release (false) of one
            // key code.
            const std::vector<std::pair<int, bool>> pressed { { c.key, true }, { c.key, false } };
            EXPECT_EQ(backend.keys->events, pressed);
            EXPECT_TRUE(runner.calls().empty());
        }
    }
}

TEST_F(TransportFixture, MediaKeysWithoutTrustPostNothingAndAskForPermission)
{
    // An untrusted key backend makes every media-key action return the permission-request text and
    // post no event.
    backend.keys->trusted = false;
    for (const int action : { 0, 1, 2 })
        EXPECT_EQ(sendBackgroundTransport("tidal", action),
                  "Grant Accessibility to Ableton in System Settings for media keys");
    EXPECT_TRUE(backend.keys->events.empty());
}

TEST_F(TransportFixture, MissingScriptRunnerStillAnswersWithTheFeedbackText)
{
    // The feedback text does not depend on the script launch succeeding.
    backend.backend->settings.scriptRunnerPath = "/nonexistent/osascript";
    EXPECT_EQ(sendBackgroundTransport("spotify", 2), "Spotify: Next");
    // No Spotify to reach on a bus: the opener takes the address.
    EXPECT_TRUE(openUrlInBackground("spotify:track:abc"));
    // Unlike the script form in the open-address table, the plain track address here reaches the
    // opener as its only argument.
    EXPECT_EQ(runner.waitForCalls(1), (std::vector<Args> { { "spotify:track:abc" } }));
    backend.backend->settings.urlOpenerPath = "/nonexistent/xdg-open";
    // With both launchers unreachable, openUrlInBackground reports failure.
    EXPECT_FALSE(openUrlInBackground("spotify:track:abc"));
}

TEST_F(TransportFixture, SeekSendsAClampedTwoDecimalPosition)
{
    struct Case
    {
        std::string id;
        double seconds;
        std::optional<std::string> script;
    };
    // Seconds are clamped and printed with two decimals: -3.0 gives 0.00, 61.236 gives 61.24,
    // 0.005 gives 0.01, NaN gives 0.00, and infinity or 1e300 give the 86400.00 ceiling. The tidal
    // id has no script, so it expects no call.
    const Case cases[] = {
        { "applemusic", -3.0, "tell application \"Music\" to set player position to 0.00" },
        { "spotify", 61.236, "tell application \"Spotify\" to set player position to 61.24" },
        { "spotify", 0.005, "tell application \"Spotify\" to set player position to 0.01" },
        { "spotify", std::numeric_limits<double>::quiet_NaN(),
          "tell application \"Spotify\" to set player position to 0.00" },
        { "spotify", std::numeric_limits<double>::infinity(),
          "tell application \"Spotify\" to set player position to 86400.00" },
        { "spotify", 1.0e300, "tell application \"Spotify\" to set player position to 86400.00" },
        { "tidal", 10.0, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id + " " + std::to_string(c.seconds));
        runner.clearCalls();
        seekMediaPlayer(c.id, c.seconds);
        if (c.script)
        {
            const auto calls = runner.waitForCalls(1);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], (Args { "-e", *c.script }));
        }
    }
    // The id with no player launched nothing (checked last, after the others ran).
    EXPECT_TRUE(runner.waitForCalls(1, 300).empty());
}

TEST_F(TransportFixture, OpenAddressesPicksScriptOrOpenerAndRefusesTheRest)
{
    struct Case
    {
        std::string url;
        bool accepted;
        Args args;
    };
    // Only a spotify:track address of plain characters is wrapped in a play-track script; one
    // holding a quote goes to the opener verbatim as one argument. http and https in any case
    // pass; empty text, a leading dash, file: and javascript: addresses, bare paths, line breaks
    // and invalid UTF-8 are refused.
    const Case cases[] = {
        { "spotify:track:4uLU6hMCjMI75M1A2tKUQC",
          true,
          { "-e", "tell application \"Spotify\" to play track \"spotify:track:4uLU6hMCjMI75M1A2tKUQC\"" } },
        { "spotify:track:a\"b", true, { "spotify:track:a\"b" } },
        { "spotify:track:x\" to quit", true, { "spotify:track:x\" to quit" } },
        { "https://example.com/a?b=c d", true, { "https://example.com/a?b=c d" } },
        { "HTTP://example.com", true, { "HTTP://example.com" } },
        { "", false, {} },
        { "-g", false, {} },
        { "--help https://example.com", false, {} },
        { "file:///etc/passwd", false, {} },
        { "/usr/bin/true", false, {} },
        { "javascript:alert(1)", false, {} },
        { "https://example.com/\nsecond", false, {} },
        { std::string("https://example.com/\xff"), false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        runner.clearCalls();
        EXPECT_EQ(openUrlInBackground(c.url), c.accepted);
        if (c.accepted)
        {
            const auto calls = runner.waitForCalls(1);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], c.args);
        }
    }
    // A final 300 ms wait shows no refused case launched anything late.
    EXPECT_EQ(runner.waitForCalls(1, 300).size(), 0u);
}

TEST(MusicAppScripts, NowPlayingScriptsAreTheTwelveFixedLines)
{
    const std::string tab = "\"\t\"";
    // The expected Spotify script joins its five fields with a quoted tab literal.
    const std::string spotify = "if application \"Spotify\" is running then\n"
                                "  tell application \"Spotify\"\n"
                                "    if player state is not stopped then\n"
                                "      set st to (player state as string)\n"
                                "      set nm to name of current track\n"
                                "      set ar to artist of current track\n"
                                "      set pos to player position\n"
                                "      set dur to (duration of current track) / 1000.0\n"
                                "      return st & "
                                + tab + " & nm & " + tab + " & ar & " + tab + " & pos & " + tab
                                + " & dur\n"
                                  "    end if\n"
                                  "  end tell\n"
                                  "end if";
    EXPECT_EQ(nowPlayingScript(ScriptedPlayer::spotify), spotify);

    auto music = spotify;
    // The Music script differs from Spotify's only in the application name and in using the
    // duration without the division by 1000.0.
    for (std::size_t at; (at = music.find("\"Spotify\"")) != std::string::npos;)
        music.replace(at, 9, "\"Music\"");
    const std::string spotifyDuration = "(duration of current track) / 1000.0";
    music.replace(music.find(spotifyDuration), spotifyDuration.size(), "duration of current track");
    EXPECT_EQ(nowPlayingScript(ScriptedPlayer::music), music);
}
