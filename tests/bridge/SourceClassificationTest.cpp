/*
 * Table-driven tests for how discovered audio processes are classified. Each row builds one
 * DiscoveredProcess and checks that groupKeyFor and buildAppList agree on whether and how it is
 * listed, and that matchesSource and matchingProcessIDs agree on whether a lowered source id
 * captures it. Further tests cover host and self exclusion, the ASCII-only case-insensitive
 * substring test, display labels for chosen sources, the merging of several processes into one
 * entry, and list order.
 */
#include "AppGrouping.h"
#include "SourceRules.h"

#include <gtest/gtest.h>

namespace pelmora
{
namespace
{

// One process and every outcome expected for it; a null key means the process gets no key and no
// list entry.
struct ClassificationRow
{
    const char* bundleID;
    const char* name;
    bool playing;
    const char* key;   // nullptr: not listed
    const char* label; // label of a group holding only this process
    // Entries keyed by name alone (rows with an empty bundleID) expect an empty id, while their
    // key is the lowered name, as in "Diamond" giving key "diamond".
    const char* id;
    const char* source; // a source id the plug-in might choose
    bool matches;       // whether that choice captures the process
};

// Several rows guard against loose substrings: "Arcade" is not grouped with "arc updater", and
// "Diamond" is not grouped with "Dia". A silent or hidden process gets no entry but can still
// match its source, as the silent Arcade row with "com.Example.arcade" and the coreaudiod row
// show.
const ClassificationRow kRows[] = {
    // Known services, listed whether they play or not.
    { "com.spotify.client", "Spotify", false, "spotify", "Spotify", "spotify", "spotify", true },
    { "com.spotify.client.helper", "Spotify Helper", true, "spotify", "Spotify", "spotify", "Spotify", true },
    { "com.tidal.desktop", "TIDAL", false, "tidal", "TIDAL", "tidal", "tidal", true },
    { "com.qobuz.QobuzDesktop", "Qobuz", true, "qobuz", "Qobuz", "qobuz", "qobuz", true },
    { "com.apple.Music", "Music", false, "applemusic", "Apple Music", "applemusic", "applemusic", true },
    { "", "music", true, "applemusic", "Apple Music", "applemusic", "applemusic", true },
    { "com.apple.Safari", "Safari", true, "browser", "Browser (Web / YouTube / SoundCloud)", "browser", "browser",
      true },
    { "com.apple.WebKit.GPU", "Safari Graphics and Media", false, "browser", "Browser (Web / YouTube / SoundCloud)",
      "browser", "browser", true },
    { "org.mozilla.firefox", "Firefox", true, "browser", "Browser (Web / YouTube / SoundCloud)", "browser", "spotify",
      false },
    { "company.thebrowser.Browser", "Arc", false, "browser", "Browser (Web / YouTube / SoundCloud)", "browser",
      "browser", true },
    { "", "arc updater", true, "browser", "Browser (Web / YouTube / SoundCloud)", "browser", "browser", true },
    { "", "Dia", true, "browser", "Browser (Web / YouTube / SoundCloud)", "browser", "browser", true },
    { "", "Dia Browser", true, "browser", "Browser (Web / YouTube / SoundCloud)", "browser", "browser", true },
    // Ordinary applications: listed only while they play, helpers folded in.
    { "com.example.Arcade", "Arcade", true, "com.example.arcade", "Arcade", "com.example.Arcade", "browser", false },
    { "", "Diamond", true, "diamond", "Diamond", "", "browser", false },
    { "com.example.Arcade", "Arcade", false, nullptr, nullptr, nullptr, "com.Example.arcade", true },
    { "com.example.Player.helper", "Player Helper", true, "com.example.player", "Player Helper",
      "com.example.Player.helper", "com.example.Player", true },
    { "", "MyPlayer", true, "myplayer", "MyPlayer", "", "MYPLAYER", true },
    { "com.apple.QuickTimePlayerX", "QuickTime Player", true, "com.apple.quicktimeplayerx", "QuickTime Player",
      "com.apple.QuickTimePlayerX", "quicktime", true },
    { "com.apple.QuickTimePlayerX", "QuickTime Player", false, nullptr, nullptr, nullptr, "browser", false },
    // System processes and audio utilities are hidden but can still be chosen by id.
    { "com.apple.coreaudiod", "coreaudiod", true, nullptr, nullptr, nullptr, "coreaudiod", true },
    { "com.rme.totalmixfx", "RME TotalMix FX", true, nullptr, nullptr, nullptr, "totalmix", true },
    { "com.sonarworks.soundid", "Sonarworks SoundID Reference", true, nullptr, nullptr, nullptr, "spotify", false },
    { "com.slate.vsx", "VSX", true, nullptr, nullptr, nullptr, "vsx", true },
    { "", "iLok License Manager", true, nullptr, nullptr, nullptr, "tidal", false },
};

TEST(SourceClassification, RowsGiveKeyLabelIdAndMatch)
{
    for (const auto& row : kRows)
    {
        // The trace names the failing row, since every row runs inside one loop; an empty bundleID
        // shows as " / name".
        SCOPED_TRACE(std::string(row.bundleID) + " / " + row.name + (row.playing ? " playing" : " silent"));
        // 7 and 100 are arbitrary; this test only counts matched ids.
        DiscoveredProcess p { 7, 100, row.bundleID, row.name, row.playing };

        const auto key = groupKeyFor(p);
        // A one-process list must be empty exactly when groupKeyFor gives no key.
        const auto list = buildAppList({ p });
        if (row.key == nullptr)
        {
            EXPECT_FALSE(key.has_value());
            EXPECT_TRUE(list.empty());
        }
        else
        {
            // ASSERT rather than EXPECT, so the dereference below never runs on an empty optional.
            ASSERT_TRUE(key.has_value());
            EXPECT_EQ(*key, row.key);
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].label, row.label);
            EXPECT_EQ(list[0].id, row.id);
            EXPECT_EQ(list[0].processCount, 1);
            // Known services are listed while silent, so active must follow playing rather than
            // always being true.
            EXPECT_EQ(list[0].active, row.playing);
        }

        // Sources are spelled in mixed case ("Spotify", "MYPLAYER"); both matchers receive only
        // the ASCII-lowered form.
        const auto low = asciiLower(row.source);
        EXPECT_EQ(matchesSource(p.bundleID, p.name, low), row.matches) << "source " << row.source;
        // With a single process, the matched id list holds one id exactly when matchesSource is
        // true.
        EXPECT_EQ(matchingProcessIDs({ p }, low).size(), row.matches ? 1u : 0u);
    }
}

// Both bundle id and name can trigger exclusion: an upper-case bundle id is caught, as are a name
// with an empty bundle and a bundle with the unrelated name "x".
TEST(SourceClassification, ExcludedHostsAndOwnPrograms)
{
    const std::pair<const char*, const char*> excluded[] = {
        { "com.ableton.live", "Live" },           { "com.apple.logic10", "Logic Pro" },
        { "com.bitwig.studio", "Bitwig Studio" }, { "com.rorozovuri.tesmarab.bridge", "Bridge" },
        { "com.riravovova.pelmora", "x" },        { "", "Tesmar AB Bridge" },
        { "org.example.tool", "pelmora helper" }, { "COM.COCKOS.REAPER", "REAPER" },
    };
    for (const auto& [bundle, name] : excluded)
        EXPECT_TRUE(isExcludedHostOrSelf(bundle, name)) << bundle << " / " << name;

    EXPECT_FALSE(isExcludedHostOrSelf("com.spotify.client", "Spotify"));
    // Empty inputs must not match, so empty strings are never treated as matching everything.
    EXPECT_FALSE(isExcludedHostOrSelf("", ""));
}

TEST(SourceClassification, SubstringTestIgnoresAsciiCaseOnly)
{
    EXPECT_TRUE(containsCaseInsensitive("Com.Spotify.Client", "SPOTIFY"));
    // An empty needle gives false, unlike std::string::find, which finds it at position 0.
    EXPECT_FALSE(containsCaseInsensitive("spotify", ""));
    EXPECT_FALSE(containsCaseInsensitive("", "a"));
    // Non-ASCII bytes are compared as they are.
    EXPECT_TRUE(containsCaseInsensitive("Caf\xC3\xA9 Radio", "caf\xC3\xA9"));
    // The two-byte sequences differ in their second byte, and only ASCII letters are folded, so
    // there is no match.
    EXPECT_FALSE(containsCaseInsensitive("CAF\xC3\x89", "caf\xC3\xA9"));
}

// Known ids get fixed labels whatever the given name's spelling ("QOBUZ" becomes "Qobuz"), and the
// browser label is shorter than the list label. Any other id returns the given name unchanged.
TEST(SourceClassification, ChosenSourceLabels)
{
    EXPECT_EQ(sourceLabel("spotify", "Spotify"), "Spotify");
    EXPECT_EQ(sourceLabel("applemusic", "AppleMusic"), "Apple Music");
    EXPECT_EQ(sourceLabel("browser", "browser"), "Browser");
    EXPECT_EQ(sourceLabel("tidal", "tidal"), "TIDAL");
    EXPECT_EQ(sourceLabel("qobuz", "QOBUZ"), "Qobuz");
    EXPECT_EQ(sourceLabel("com.example.player", "com.Example.Player"), "com.Example.Player");
}

TEST(AppGrouping, ProcessesOfOneApplicationShareAnEntry)
{
    const std::vector<DiscoveredProcess> processes = {
        { 10, 1, "com.spotify.client", "Spotify", false },
        { 11, 2, "com.spotify.client.helper", "Spotify Helper", true },
        { 20, 3, "com.example.Player.helper", "Player Helper", true },
        { 21, 4, "com.example.Player", "Player", true },
        { 30, 5, "com.example.quiet", "Quiet", false },
    };
    // Quiet is a silent ordinary app and gets no entry, so five processes yield two entries.
    const auto list = buildAppList(processes);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "spotify");
    EXPECT_EQ(list[0].processCount, 2);
    // Only the helper plays, yet the entry is active: one playing process is enough.
    EXPECT_TRUE(list[0].active);
    // Label and id come from whichever process came first.
    EXPECT_EQ(list[1].label, "Player Helper");
    EXPECT_EQ(list[1].id, "com.example.Player.helper");
    EXPECT_EQ(list[1].processCount, 2);

    EXPECT_EQ(matchingProcessIDs(processes, "spotify"), (std::vector<AudioObjectID> { 10, 11 }));
    // The input is reversed (21 then 20) and the ids still come back as {20, 21}.
    EXPECT_EQ(matchingProcessIDs({ processes[3], processes[2] }, "com.example.player"),
              (std::vector<AudioObjectID> { 20, 21 }));
}

TEST(AppGrouping, KnownServicesComeFirstThenKeysInByteOrder)
{
    std::vector<DiscoveredProcess> processes;
    // Forty playing apps are added from com.app39 down to com.app00, so insertion order is the
    // reverse of the expected order.
    for (int i = 0; i < 40; ++i)
    {
        char bundle[32];
        std::snprintf(bundle, sizeof(bundle), "com.app%02d", 39 - i);
        processes.push_back({ static_cast<AudioObjectID>(100 + i), 10 + i, bundle, bundle, true });
    }
    processes.push_back({ 1, 1, "com.tidal.desktop", "TIDAL", false });
    processes.push_back({ 2, 2, "com.spotify.client", "Spotify", true });
    // This bundle differs from the Qobuz row in the table, yet it is still grouped under qobuz;
    // Chromium is grouped under browser.
    processes.push_back({ 3, 3, "com.qobuz.desktop", "Qobuz", false });
    processes.push_back({ 4, 4, "com.apple.Music", "Music", false });
    processes.push_back({ 5, 5, "org.chromium.Chromium", "Chromium", true });

    const auto list = buildAppList(processes);
    // 40 ordinary entries plus 5 known services gives 45.
    ASSERT_EQ(list.size(), 45u);
    // Known services come first, themselves in byte order, whether they play or not.
    const char* known[] = { "applemusic", "browser", "qobuz", "spotify", "tidal" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list[static_cast<size_t>(i)].id, known[i]);
    for (size_t i = 5; i < list.size(); ++i)
    {
        char expected[32];
        // The zero-padded %02 format makes byte order match numeric order, so index i holds
        // com.app(i - 5).
        std::snprintf(expected, sizeof(expected), "com.app%02zu", i - 5);
        EXPECT_EQ(list[i].id, expected);
    }
}

} // namespace
} // namespace pelmora
