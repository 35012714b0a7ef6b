// The source list with its kept selection, and the texts and colours of the buttons.
#include "EditorSources.h"
#include "BridgeProtocol.h"
#include "EditorPalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace pelmora::editor;
using pelmora::BridgeAppEntry;

// The six source ids never change with the bridge's list; only labels change. An active entry
// marks its preset when its trimmed id matches ignoring case, so "  Spotify " marks SPOTIFY. An
// inactive "qobuz" does not stop the later active "QOBUZ" from marking QOBUZ.
TEST(SourceList, MarksActivePresetsOnlyFromTheBridgesList)
{
    // The mark is a space and kMidDot appended to the upper-case label.
    const auto dot = " " + kMidDot;
    std::vector<BridgeAppEntry> apps {
        pelmora::makeAppEntry("Spotify", "  Spotify ", 2, true), // trimmed, case ignored
        pelmora::makeAppEntry("TIDAL", "tidal", 1, false),       // listed but silent
        pelmora::makeAppEntry("Qobuz", "qobuz", 1, false),
        pelmora::makeAppEntry("Qobuz helper", "QOBUZ", 1, true),             // a later active entry counts
        pelmora::makeAppEntry("Some Player", "org.example.player", 1, true), // not a preset: marks nothing
    };
    const auto list = buildSourceList(apps);
    EXPECT_EQ(list.ids, defaultSourceIds());
    const juce::StringArray expected { "TIDAL",       "SPOTIFY" + dot, "QOBUZ" + dot,
                                       "APPLE MUSIC", "BROWSER / WEB", "LOCAL FILE" };
    EXPECT_EQ(list.labels, expected);
    // With no bridge entries at all, no label is marked.
    EXPECT_EQ(buildSourceList({}).labels[1], "SPOTIFY");
}

// The id bytes come from the bridge and may lack a terminator or be invalid UTF-8. Neither entry
// may disturb the list: TIDAL stays plain and the valid spotify entry still marks SPOTIFY.
TEST(SourceList, UntrustedIdBytesAreBoundedAndTolerated)
{
    BridgeAppEntry unterminated {};
    std::memset(unterminated.id, 'x', sizeof(unterminated.id)); // no terminating 0 at all
    unterminated.active = 1;
    BridgeAppEntry invalid {};
    std::memcpy(invalid.id, "spot\xFF\xFEify", 10); // not UTF-8
    invalid.active = 1;
    BridgeAppEntry spotify = pelmora::makeAppEntry("Spotify", "spotify", 1, true);
    const auto list = buildSourceList({ unterminated, invalid, spotify });
    EXPECT_EQ(list.labels[1], "SPOTIFY " + kMidDot);
    EXPECT_EQ(list.labels[0], "TIDAL");
    // The text is read only up to the size passed, so the id with no terminator yields 96 'x'
    // characters rather than running past the field.
    EXPECT_EQ(bridgeFieldText(unterminated.id, sizeof(unterminated.id)).length(), 96);
}

// keptSourceId picks the id to keep and sourceItemFor turns it into a 1-based combo item. File
// mode always keeps "__file__". Otherwise an in-range selected index wins, so index 1 gives
// ids[1], "spotify", which is item 2. With no usable index, the bridge target is kept as given.
TEST(SourceList, KeptSelection)
{
    const auto ids = defaultSourceIds();
    struct Case
    {
        bool fileMode;
        int selectedIndex;
        const char* target;
        const char* kept;
        int item;
    };
    // An unknown or empty id still maps to item 1. The "QOBUZ" case maps to item 3 because the
    // lookup ignores case. Index 6 is past the six ids, so it falls back to the target
    // "applemusic", which is item 4.
    const Case cases[] = {
        { true, 1, "spotify", "__file__", 6 },       // file mode keeps LOCAL FILE
        { false, 1, "qobuz", "spotify", 2 },         // the selected item wins over the bridge
        { false, -1, "QOBUZ", "QOBUZ", 3 },          // nothing selected: the bridge's target, case ignored
        { false, 6, "applemusic", "applemusic", 4 }, // an index past the ids counts as none
        { false, -1, "org.example.player", "org.example.player", 1 }, // unknown: item 1
        { false, -1, "", "", 1 },
    };
    for (const auto& c : cases)
    {
        const auto kept = keptSourceId(c.fileMode, c.selectedIndex, ids, c.target);
        EXPECT_EQ(kept, juce::String(c.kept));
        EXPECT_EQ(sourceItemFor(ids, kept), c.item) << c.kept;
    }
    // Unlike sourceItemFor, matchingSourceItem reports no match as 0 instead of falling back to
    // item 1.
    EXPECT_EQ(matchingSourceItem(ids, "org.example.player"), 0);
}

TEST(ButtonLooks, ColourChoices)
{
    struct Case
    {
        const char* what;
        ButtonLook got, expected;
    };
    // The SAFE threshold lies between these two readings: a reduction of -0.05 dB still looks
    // idle, while -0.06 dB looks reducing. Band 0 is ALL, which is drawn ink when selected, while
    // other selected bands are orange.
    const Case cases[] = {
        { "monitor selected", monitorButtonLook(2, 2), { kInk, kPlateBg } },
        { "monitor other", monitorButtonLook(0, 2), { kPlateBg, kStone } },
        { "dim on", dimButtonLook(true), { kOrange, kPlateBg } },
        { "dim off", dimButtonLook(false), { kPlateBg, kStone } },
        { "safe idle", safeButtonLook(true, -0.05f), { kInk, kPlateBg } },
        { "safe reducing", safeButtonLook(true, -0.06f), { kOrange, kPlateBg } },
        { "safe off", safeButtonLook(false, -3.0f), { kPlateBg, kStone } },
        { "ALL selected", bandButtonLook(0, 0), { kInk, kPlateBg } },
        { "band selected", bandButtonLook(3, 3), { kOrange, kPlateBg } },
        { "band other", bandButtonLook(0, 3), { kPaperBg, kStone } },
        { "live while live", liveButtonLook(false), { kInk, kPlateBg } },
        { "live while frozen", liveButtonLook(true), { kPaperBg, kStone } },
        { "loop while live", loopButtonLook(false), { kPaperBg, kStone } },
        { "loop while frozen", loopButtonLook(true), { kOrange, kPlateBg } },
        { "A / B", spectrumModeButtonLook(false), { kPlateBg, kInk } },
        { "DELTA", spectrumModeButtonLook(true), { kInk, kPlateBg } },
        { "octave", octaveButtonLook(), { kPlateBg, kStone } },
        { "bridge on", bridgeButtonState(true).look, { kPlateBg, kGreenSubtle } },
        { "bridge off", bridgeButtonState(false).look, { kInk, kPlateBg } },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.got == c.expected) << c.what;
}

TEST(ButtonTexts, PlayListAndBridge)
{
    struct Case
    {
        bool file, filePlaying, npValid, npPlaying;
        const char* text;
    };
    // In file mode only filePlaying decides the text. In stream mode npPlaying counts only when
    // npValid. Without valid now-playing data, { false, true, false, true } shows "PLAY / II"
    // whatever npPlaying says.
    const Case cases[] = {
        { true, true, false, false, "PAUSE" },     { true, false, true, true, "PLAY" },
        { false, true, true, true, "PAUSE" },      { false, false, true, false, "PLAY" },
        { false, true, false, true, "PLAY / II" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(playButtonText(c.file, c.filePlaying, c.npValid, c.npPlaying), juce::String(c.text));

    // The expanded and collapsed lists end in different glyphs after "LIST ".
    EXPECT_EQ(listButtonText(true), juce::String::fromUTF8("LIST \xE2\x96\xBE"));
    EXPECT_EQ(listButtonText(false), juce::String::fromUTF8("LIST \xE2\x96\xB8"));
    EXPECT_EQ(bridgeButtonState(true).text, juce::String::fromUTF8("BRIDGE \xC2\xB7 ON"));
    EXPECT_EQ(bridgeButtonState(false).text, "LAUNCH BRIDGE");
}

TEST(TrackTiming, UsesTheTracksOwnRate)
{
    // The duration is samples divided by the track's own rate: 8000 / 4000 gives 2 s.
    EXPECT_DOUBLE_EQ(trackDurationSeconds(8000, 4000.0), 2.0); // not 1 s as an 8 kHz floor would give
    EXPECT_DOUBLE_EQ(trackDurationSeconds(441000, 44100.0), 10.0);
    // A NaN or zero rate gives 0 s rather than an infinite or NaN duration.
    EXPECT_DOUBLE_EQ(trackDurationSeconds(1000, std::nan("")), 0.0);
    EXPECT_DOUBLE_EQ(trackDurationSeconds(1000, 0.0), 0.0);
}
