/*
 * Tests the naming helpers of the pulse bridge without any server: choosing a bundle id, grouping
 * streams into processes, picking a stereo pair from a channel map, building and parsing tap sink
 * names, and quoting module arguments. Each test feeds fixed inputs to one free function and
 * checks its exact result.
 */
#include "PulseNaming.h"

#include <gtest/gtest.h>

using namespace pelmora::pulse;

TEST(PulseNaming, BundleIdPrefersApplicationId)
{
    // The application id wins when present; otherwise the second argument is used, and two empty
    // inputs give an empty id.
    EXPECT_EQ(bundleIdFor("com.spotify.Client", "spotify"), "com.spotify.Client");
    EXPECT_EQ(bundleIdFor("", "spotify"), "spotify");
    EXPECT_EQ(bundleIdFor("", ""), "");
}

TEST(PulseNaming, StreamsGroupByProcessInStreamOrder)
{
    std::vector<StreamEntry> streams {
        { 7, 300, "", "firefox", true, 0 },
        { 2, 100, "", "spotify", true, 0 },
        { 5, 100, "com.spotify.Client", "spotify", false, 1 }, // a second, playing stream
        { 3, 0, "", "anonymous", false, 0 },                   // no process id: left out
        { 9, 300, "org.mozilla.firefox", "firefox", true, 0 },
    };
    // Pid 100 comes first because its lowest stream index (2) is below firefox's (7), although
    // firefox is listed first.
    const auto p = groupByProcess(streams);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].pid, 100);
    // Stream 2 has no application id, so its binary name "spotify" wins over stream 5's
    // "com.spotify.Client".
    EXPECT_EQ(p[0].bundleId, "spotify"); // the oldest stream's id wins
    // Stream 5 carries false in the fifth field, so the group counts as playing.
    EXPECT_TRUE(p[0].runningOutput);
    EXPECT_EQ(p[1].pid, 300);
    EXPECT_EQ(p[1].bundleId, "firefox");
    EXPECT_FALSE(p[1].runningOutput); // every stream corked
}

TEST(PulseNaming, SandboxedApplicationsSharingAPidStayApart)
{
    // Two sandboxes both report pid 2; each application names itself.
    std::vector<StreamEntry> streams {
        { 4, 2, "", "spotify", false, 0, "Spotify" },
        { 6, 2, "", "firefox", true, 0, "Firefox" },
        { 8, 2, "", "spotify", true, 0, "Spotify" }, // a second stream of the first one
        { 9, 2, "", "", false, 0, "" },              // names nothing: no name, never /proc/2
        { 11, 2, "", "player", true, 0, "" },        // no application.name: its binary names it
    };
    const auto p = groupByProcess(streams);
    // Application name and binary form the key with the pid, so one shared pid 2 splits into
    // Spotify, Firefox, the nameless stream and player.
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].key, (ProcessKey { 2, "Spotify", "spotify" }));
    EXPECT_EQ(p[0].name, "Spotify");
    EXPECT_TRUE(p[0].runningOutput);
    EXPECT_EQ(p[1].key, (ProcessKey { 2, "Firefox", "firefox" }));
    EXPECT_EQ(p[1].name, "Firefox");
    EXPECT_EQ(p[1].bundleId, "firefox");
    EXPECT_FALSE(p[1].runningOutput);
    EXPECT_EQ(p[2].name, "");
    EXPECT_EQ(p[3].name, "player");
}

TEST(PulseNaming, StereoPairFromChannelMap)
{
    // front-left 1, front-right 2, rear-left 5, rear-right 6, mono 0, lfe 7.
    struct Case
    {
        std::vector<int> positions;
        uint32_t left, right;
    };
    // Results are 1-based channels: {5,6,1,2} prefers the front pair at 3 and 4, {2,1} keeps the
    // swapped order, mono {0} feeds both sides, and an empty map falls back to 1 and 2.
    for (const auto& c :
         { Case { { 1, 2 }, 1, 2 }, Case { { 5, 6, 1, 2 }, 3, 4 }, Case { { 2, 1 }, 2, 1 },
           Case { { 1, 2, 3, 7, 5, 6 }, 1, 2 }, Case { { 0 }, 1, 1 }, Case { { 5, 6 }, 1, 2 }, Case { {}, 1, 2 } })
    {
        const auto pair = stereoPairOf(c.positions);
        // The map size is printed to tell the failing case apart.
        EXPECT_EQ(pair.left, c.left) << c.positions.size();
        EXPECT_EQ(pair.right, c.right) << c.positions.size();
    }
}

TEST(PulseNaming, TapSinkNamesCarryTheirOwner)
{
    EXPECT_EQ(tapSinkName(4242, 3), "tesmar_ab_tap.4242.3");
    EXPECT_EQ(tapSinkOwner(tapSinkName(4242, 3)), 4242);
    EXPECT_EQ(tapSinkOwner("tesmar_ab_tap.17"), 17);
    // Rejected: empty, non-numeric, zero, negative or too large owners, trailing characters, and
    // the prefix inside another name.
    for (const char* foreign : { "hw", "tesmar_ab_tap.", "tesmar_ab_tap.x.1", "tesmar_ab_tap.0.1", "tesmar_ab_tap.-5.1",
                                 "tesmar_ab_tap.12x", "alsa_output.tesmar_ab_tap.12.1", "tesmar_ab_tap.99999999999.1" })
        EXPECT_EQ(tapSinkOwner(foreign), -1) << foreign;
}

TEST(PulseNaming, ModuleArgumentsCannotBeSplitByNames)
{
    const auto sink =
        nullSinkArguments("tesmar_ab_tap.1.1", "Tap \"x\" 'y' sink_name=evil", 48000, 2, "front-left,front-right");
    // Quotes are dropped from the description, so the name cannot close the quoted property and
    // add its own sink_name argument.
    EXPECT_EQ(sink,
              "sink_name=tesmar_ab_tap.1.1 format=float32le rate=48000 channels=2 channel_map=front-left,front-right "
              "sink_properties=\"device.description='Tap x y sink_name=evil'\"");
    EXPECT_EQ(
        loopbackArguments("a.monitor", "b\" sink=c"),
        "source=\"a.monitor\" sink=\"b sink=c\" latency_msec=20 source_dont_move=true sink_dont_move=true remix=false");
}
