/*
 * Runs the editor against a fake player on a private session bus. The player's properties are set
 * before the editor opens, so the first poll already sees them. The bus address must be in the
 * environment before the rig opens the editor. The test checks that the editor fills nowPlaying
 * from one poll and that a click on the track bar sends a seek. Recorded calls are drained with
 * takeCalls, so each call is counted once.
 */
#include "../services/PrivateSessionBus.h"
#include "EditorTestSupport.h"
#include "MessageLoop.h"
#include "MouseEvents.h"
#include "ScopedEnvironment.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace pelmora;
using namespace pelmora::test;

TEST(MediaPlayerEditor, StreamModeWithSpotifyPollsThePlayerAndSeeksIt)
{
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    auto spotify = bus.startPlayer({ "org.mpris.MediaPlayer2.spotify" });
    ASSERT_TRUE(spotify->started());
    const std::string trackId = "/com/spotify/track/2takcwOaAZWiXQijPHIx7B";
    // Times are in microseconds: 42'500'000 reads back as 42.5 s and 215'000'000 as 215 s, and the
    // two artists come back joined as "A, B".
    spotify->setProperties(dictionary({
        { "PlaybackStatus", g_variant_new_string("Playing") },
        { "Position", g_variant_new_int64(42'500'000) },
        { "Metadata", dictionary({ { "mpris:trackid", g_variant_new_object_path(trackId.c_str()) },
                                   { "xesam:title", g_variant_new_string("Canci\xc3\xb3n") },
                                   { "xesam:artist", stringList({ "A", "B" }) },
                                   { "mpris:length", g_variant_new_int64(215'000'000) } }) },
    }));

    ScopedEnvironmentVariable address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    EditorRig rig;
    rig.proc->setTargetFilter("spotify");
    auto& editor = rig.open();
    ASSERT_FALSE(editor.localFileMode);

    // The timer asks once a second (every 30 ticks); the answer comes back on the message thread.
    rig.ticks(30);
    ASSERT_TRUE(runMessageLoopUntil([&] { return editor.nowPlaying.valid; }, 10000));
    EXPECT_TRUE(editor.nowPlaying.hasTrack);
    EXPECT_TRUE(editor.nowPlaying.isPlaying);
    EXPECT_EQ(editor.nowPlaying.title, "Canci\xc3\xb3n");
    EXPECT_EQ(editor.nowPlaying.artist, "A, B");
    EXPECT_DOUBLE_EQ(editor.nowPlaying.positionSeconds, 42.5);
    EXPECT_DOUBLE_EQ(editor.nowPlaying.durationSeconds, 215.0);
    // Exactly one poll has gone out, and takeCalls has emptied the record.
    EXPECT_EQ(spotify->takeCalls(), std::vector<std::string> { "GetAll" });

    // A click on the track bar a quarter of the way along seeks the player there.
    constexpr int kBarY = 424 + 32;
    // The test takes the bar as 792 pixels wide from x = 14: a quarter is 198, so x = 212. A
    // quarter of 215 s is 53.75 s, sent as 53750000 microseconds with the track id.
    const int x = 14 + static_cast<int>(std::lround(0.25 * 792.0));
    Mouse mouse { editor };
    mouse.click(x, kBarY);
    std::vector<std::string> calls;
    const auto expected = "SetPosition " + trackId + " 53750000";
    ASSERT_TRUE(runMessageLoopUntil(
        [&]
        {
            // takeCalls empties the record, so calls gathers every call seen across the polls, and
            // the last must be the seek.
            for (auto& call : spotify->takeCalls())
                calls.push_back(call);
            return ! calls.empty() && calls.back() == expected;
        },
        10000))
        << (calls.empty() ? std::string("no calls") : calls.back());
    runMessageLoopUntil([] { return false; }, 300); // a second seek of the same click may follow
    for (auto& call : spotify->takeCalls())
        calls.push_back(call);
    // Only polls and the identical seek are allowed; a seek to any other position fails here.
    for (const auto& call : calls)
        EXPECT_TRUE(call == "GetAll" || call == expected) << call;
}
