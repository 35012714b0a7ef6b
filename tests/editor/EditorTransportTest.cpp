/*
 * Drives the editor's transport buttons through an ActionRig and reads back what they leave in the
 * processor's file player, its RAM looper and the editor's status line and playlist scroll.
 * PlaylistRig builds a file-mode rig from generated tone files, loads them once, pauses, picks the
 * current track, and resets the pending seek and the status so each case starts from a known
 * state. Each test then clicks one button and checks the track index, the playing flag, the seek
 * request, the per-track or looper loop points, or the scroll.
 */
#include "ActionFixtures.h"

#include <gtest/gtest.h>

using namespace pelmora::test;

namespace
{
/** File mode with n loaded tracks, paused, the current one chosen. */
struct PlaylistRig
{
    // With n of 0 nothing is loaded, and a current below 0 skips selectTrack, which is how the
    // empty-playlist rig is made.
    PlaylistRig(int n, int current)
    {
        juce::Array<juce::File> files;
        for (int i = 0; i < n; ++i)
            files.add(audio.tone("t" + juce::String(i) + ".wav", 0.2f, 0.5));
        if (n > 0)
            r.load(files);
        auto& player = r.proc().filePlayer;
        player.setPlaying(false);
        if (current >= 0)
            player.selectTrack(current);
        // -1 means no seek is pending, so a later read of -1 proves a click asked for none, while
        // 0.0 or a loop start proves it restarted the track.
        player.seekRequest.store(-1.0f);
        // Cleared along with its tick count so checks on statusMessage see only what the click
        // under test wrote.
        r.ed->statusMessage = {};
        r.ed->statusTicks = 0;
    }

    // Declared before the rig, so the tone files are made first and, members being destroyed in
    // reverse order, outlive the rig that loaded them.
    AudioFolder audio;
    // Built with true, unlike the stream-mode rigs further down that use the default ActionRig.
    ActionRig r { true };
};
} // namespace

// The playing flag is set before each click and checked after it, so every case also shows that
// skipping neither starts nor stops playback; for example 3 tracks, current 2 and next gives index
// 0.
TEST(EditorTransport, FileModeWrapsAroundAndKeepsThePlayingFlag)
{
    struct Case
    {
        const char* name;
        int tracks, current;
        bool next;
        bool playing;
        int expected;
    };
    // The one-track rows make previous and next land on the same index, so wrapping must reselect
    // track 0 rather than leave it unchanged.
    const Case cases[] {
        { "-> on the last selects the first", 3, 2, true, false, 0 },
        { "<- on the first selects the last", 3, 0, false, true, 2 },
        { "-> in the middle", 3, 1, true, true, 2 },
        { "<- in the middle", 3, 1, false, false, 0 },
        { "-> with one track reselects it", 1, 0, true, true, 0 },
        { "<- with one track reselects it", 1, 0, false, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlaylistRig pl(c.tracks, c.current);
        auto& player = pl.r.proc().filePlayer;
        player.setPlaying(c.playing);
        pl.r.click(c.next ? pl.r.ed->nextButton : pl.r.ed->prevButton);
        EXPECT_EQ(player.currentIndex.get(), c.expected);
        EXPECT_EQ(player.playing.get(), c.playing);
        EXPECT_FLOAT_EQ(player.seekRequest.load(), 0.0f) << "restarts at the start without a loop";
        EXPECT_TRUE(pl.r.ed->statusMessage.isEmpty());
    }

    // With a loop, a reselected track restarts at its loop start.
    PlaylistRig pl(1, 0);
    // A single track whose loop runs from 0.4 to 0.6 and is on, so next reselects it and the seek
    // goes to 0.4 instead of 0.0.
    auto& player = pl.r.proc().filePlayer;
    player.setTrackLoop(0.4, 0.6, true);
    pl.r.click(pl.r.ed->nextButton);
    EXPECT_FLOAT_EQ(player.seekRequest.load(), 0.4f);

    // PLAY only flips the flag; track and position stay.
    player.seekRequest.store(-1.0f);
    pl.r.click(pl.r.ed->playButton);
    EXPECT_TRUE(player.playing.get());
    pl.r.click(pl.r.ed->playButton);
    EXPECT_FALSE(player.playing.get());
    EXPECT_EQ(player.currentIndex.get(), 0);
    EXPECT_FLOAT_EQ(player.seekRequest.load(), -1.0f);
    EXPECT_EQ(pl.r.dialog->opens, 1) << "only the load itself opened the dialog";
}

// Deleting keeps the selection on the track that followed the deleted one, or on the new last
// track, and clears playback and loop once the list is empty.
TEST(EditorTransport, DeleteSelectsTheNeighbourAndKeepsTheListFilled)
{
    struct Case
    {
        const char* name;
        int tracks, current;
        int expectedIndex;
        size_t expectedCount;
    };
    const Case cases[] {
        { "the only track", 1, 0, -1, 0 },
        { "the last of three", 3, 2, 1, 2 },
        { "the first of three", 3, 0, 0, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlaylistRig pl(c.tracks, c.current);
        auto& player = pl.r.proc().filePlayer;
        // The path of the track after the current one, read before the delete, or empty when the
        // current one is last. For the first of three it is track 1's path, which must then sit at
        // the new index 0.
        const auto follower = c.current + 1 < c.tracks ? player.tracks[(size_t) c.current + 1]->path : juce::String();
        pl.r.click(pl.r.ed->deleteButton);
        EXPECT_EQ(player.tracks.size(), c.expectedCount);
        EXPECT_EQ(player.currentIndex.get(), c.expectedIndex);
        // An index of -1 means the list emptied, and then the player must also be stopped with its
        // loop off.
        if (c.expectedIndex < 0)
        {
            EXPECT_FALSE(player.playing.get());
            EXPECT_FALSE(player.loopEnabled.get());
        }
        if (follower.isNotEmpty())
            EXPECT_EQ(player.tracks[(size_t) c.expectedIndex]->path, follower);
    }

    // Ten tracks in a 4-row list scrolled to the end: after DEL of the last,
    // the first row shown moves up so the list stays full.
    PlaylistRig pl(10, 9);
    auto& ed = *pl.r.ed;
    // The list area only exists while the playlist is expanded, so the scroll checks below need it
    // open.
    if (! ed.playlistExpanded)
        pl.r.click(ed.listButton);
    // The 126-pixel strip is the 4-row list; if it were another size the expected scroll values
    // would not hold, so the test stops here.
    ASSERT_EQ(ed.playlistBounds.getHeight(), 126);
    // With 10 tracks, scroll 6 shows rows 6 to 9. Deleting track 9 leaves 9 tracks, and rows 6 to
    // 8 would leave a blank row, so scroll becomes 5. Later, with 8 tracks, scroll 2 shows rows 2
    // to 5 and stays.
    ed.playlistScroll = 6;
    pl.r.click(ed.deleteButton);
    EXPECT_EQ(pl.r.proc().filePlayer.tracks.size(), 9u);
    EXPECT_EQ(ed.playlistScroll, 5);
    ed.playlistScroll = 2;
    pl.r.click(ed.deleteButton);
    EXPECT_EQ(ed.playlistScroll, 2) << "a scroll that still fills the list stays";

    // DEL without a current track does nothing.
    PlaylistRig empty(0, -1);
    empty.r.click(empty.r.ed->deleteButton);
    EXPECT_EQ(empty.r.proc().filePlayer.currentIndex.get(), -1);
}

TEST(EditorTransport, LoopPointsGoToTheTrackOrTheFrozenLoop)
{
    {
        SCOPED_TRACE("file mode: the current track");
        // Two tracks with the second current, so the check on track 0 shows the loop is stored per
        // track.
        PlaylistRig pl(2, 1);
        auto& player = pl.r.proc().filePlayer;
        player.progress = 0.5f;
        // The old OUT at 0.505 sits only 0.005 past the coming IN at 0.5, and after the click OUT
        // reads 0.65, 0.15 past it.
        player.setTrackLoop(0.2, 0.505, true);
        pl.r.click(pl.r.ed->loopInButton);
        const auto& t = *player.tracks[1];
        EXPECT_TRUE(t.loopEnabled);
        EXPECT_NEAR(t.loopIn, 0.5, 1e-9);
        EXPECT_NEAR(t.loopOut, 0.65, 1e-9);
        EXPECT_NEAR(player.loopOut.get(), 0.65, 1e-9) << "mirrored in the player";
        EXPECT_FLOAT_EQ(player.seekRequest.load(), -1.0f) << "no seek";
        EXPECT_FALSE(player.tracks[0]->loopEnabled);

        // The looser 1e-6 tolerance is there because progress is a float and 0.9f is not exactly
        // 0.9.
        player.progress = 0.9f;
        pl.r.click(pl.r.ed->loopOutButton);
        EXPECT_NEAR(t.loopIn, 0.5, 1e-9);
        EXPECT_NEAR(t.loopOut, 0.9, 1e-6);

        pl.r.click(pl.r.ed->loopClearButton);
        EXPECT_FALSE(t.loopEnabled);
        EXPECT_EQ(t.loopIn, 0.0);
        EXPECT_EQ(t.loopOut, 1.0);
        EXPECT_EQ(pl.r.ed->statusMessage, "LOOP REGION CLEARED");
    }
    {
        SCOPED_TRACE("stream mode, frozen: the RAM loop");
        ActionRig r;
        r.rig.feed(3.0);
        // ticks(1) lets the editor see the freeze, which makes freezeActive true and shows the
        // loop buttons.
        r.rig.freeze(8.0);
        r.rig.ticks(1);
        ASSERT_TRUE(r.ed->freezeActive);
        ASSERT_TRUE(r.ed->loopInButton.isVisible());
        auto& looper = r.proc().looper;
        // OUT at 0.01 would leave only 0.01 after the region start at 0; the region ends at 0.02
        // instead.
        looper.publishedProgress = 0.01f;
        r.click(r.ed->loopOutButton);
        EXPECT_TRUE(looper.customRegion.get());
        EXPECT_NEAR(looper.regionStartFraction.get(), 0.0, 1e-9);
        EXPECT_NEAR(looper.regionEndFraction.get(), 0.02, 1e-9);
        EXPECT_FALSE(looper.regionEdited.load()) << "the editor does not mark it edited";

        // IN at 0.99 lies past the old end at 0.02; the region becomes 0.98 to 1.0, keeping IN
        // 0.02 before the end.
        looper.publishedProgress = 0.99f;
        r.click(r.ed->loopInButton);
        EXPECT_NEAR(looper.regionStartFraction.get(), 0.98, 1e-6);
        EXPECT_NEAR(looper.regionEndFraction.get(), 1.0, 1e-9);

        r.click(r.ed->loopClearButton);
        EXPECT_FALSE(looper.customRegion.get());
        EXPECT_EQ(looper.regionStartFraction.get(), 0.0);
        EXPECT_EQ(looper.regionEndFraction.get(), 1.0);
    }
    {
        // While live, neither frozen nor in file mode, LOOP IN changes no looper field but still
        // writes its status text.
        SCOPED_TRACE("stream mode, live: nothing");
        ActionRig r;
        auto& looper = r.proc().looper;
        looper.publishedProgress = 0.5f;
        r.click(r.ed->loopInButton);
        EXPECT_FALSE(looper.customRegion.get());
        EXPECT_EQ(looper.regionStartFraction.get(), 0.0);
        EXPECT_EQ(r.ed->statusMessage, "LOOP IN SET");
    }
}
