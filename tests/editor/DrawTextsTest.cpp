/*
 * Tests the pure text and number helpers of DrawTexts against tables of inputs, with NaN, both
 * infinities, huge values and rounding edges in most tables. Each helper takes plain values or a
 * small input struct and returns a string or a text with a tone, so no painting is needed.
 * Expected strings with non-ASCII separators are written as UTF-8 byte escapes and compared
 * through u8. The tables fix where values round or floor, where floors and caps apply and which
 * rule wins when several flags hold at once.
 */
#include "DrawTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pelmora::draw;

namespace
{
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const float kNaNf = std::numeric_limits<float>::quiet_NaN();
const float kInfF = std::numeric_limits<float>::infinity();

// The expected strings carry multi-byte UTF-8 escapes, and fromUTF8 reads them as UTF-8
// explicitly.
juce::String u8(const char* s) { return juce::String::fromUTF8(s); }
} // namespace

// Whole seconds are floored into minutes and seconds, minutes are not limited to two digits (6000
// s gives 100:00), and negative values, NaN and -inf give 00:00.
TEST(DrawTexts, TimeTextRoundsDownAndNeverConvertsNonFiniteOrHugeValues)
{
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {
        { 0.0, "00:00" },  { 0.5, "00:00" },  { 0.999, "00:00" },  { 1.0, "00:01" },    { 59.5, "00:59" },
        { 59.9, "00:59" }, { 61.0, "01:01" }, { 3599.5, "59:59" }, { 3600.0, "60:00" }, { 6000.0, "100:00" },
        { -5.0, "00:00" }, { kNaN, "00:00" }, { -kInf, "00:00" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(timeText(c.seconds), c.text) << c.seconds;

    // Huge and infinite values are capped before the integer conversion.
    const auto capped = timeText(1.0e300);
    EXPECT_EQ(timeText(kInf), capped);
    EXPECT_EQ(timeText(1.0e12), capped);
    EXPECT_TRUE(capped.endsWith(":39")) << capped;
    EXPECT_EQ(capped, "16666666:39");
}

// Infinity maps to 0 like NaN, while a finite 1e300 still gives a positive result; 2.5 giving 3
// shows halves go away from zero, not to even.
TEST(DrawTexts, NearestRoundsHalvesAwayFromZeroAndSurvivesNonFinite)
{
    EXPECT_EQ(nearest(10.5), 11);
    EXPECT_EQ(nearest(-10.5), -11);
    EXPECT_EQ(nearest(2.5), 3); // juce::roundToInt would give 2
    EXPECT_EQ(nearest(kNaN), 0);
    EXPECT_EQ(nearest(kInf), 0);
    EXPECT_GT(nearest(1.0e300), 0);
}

TEST(DrawTexts, MeterLinesAtFloorInfinityAndFullScale)
{
    const struct
    {
        float lufs, plr, peak;
        const char* loudness;
        const char* info;
    } cases[] = {
        { -70.0f, 0.0f, -70.0f, "---", "PLR -- dB \xc2\xb7 PK ---" },
        { -kInfF, kNaNf, -kInfF, "---", "PLR -- dB \xc2\xb7 PK ---" },
        { kNaNf, 9.4f, kNaNf, "---", "PLR -- dB \xc2\xb7 PK ---" },
        { 0.0f, 1.2f, 1.2f, "0.0", "PLR 1.2 dB \xc2\xb7 PK 1.2" },
        { -10.6f, 9.4f, -1.2f, "-10.6", "PLR 9.4 dB \xc2\xb7 PK -1.2" },
        { -65.0f, 9.0f, -65.0f, "---", "PLR -- dB \xc2\xb7 PK ---" },
        { -64.9f, 9.0f, -64.9f, "-64.9", "PLR -- dB \xc2\xb7 PK -64.9" },
        { -62.0f, 9.0f, -53.0f, "-62.0", "PLR -- dB \xc2\xb7 PK -53.0" },
        { -59.9f, 0.05f, -50.0f, "-59.9", "PLR -- dB \xc2\xb7 PK -50.0" },
        { -59.9f, 0.06f, -50.0f, "-59.9", "PLR 0.1 dB \xc2\xb7 PK -50.0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lufs);
        EXPECT_EQ(loudnessText(c.lufs), c.loudness);
        EXPECT_EQ(meterInfoLine(c.lufs, c.plr, c.peak), u8(c.info));
    }
}

// The larger of the two linear holds goes to dBFS and -60 to 0 maps onto 0 to 1, clamped. Example:
// 0.7 is about -3.10 dB, and 1 - 3.10 / 60 is about 0.948. 0.0001 is -80 dB and clamps to 0; a
// hold above 1 clamps to 1.
TEST(DrawTexts, MeterBarSpansMinus60To0dBFSFromTheLargerHold)
{
    EXPECT_FLOAT_EQ(meterBarLevel(1.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(meterBarLevel(0.0f, 2.0f), 1.0f);
    EXPECT_NEAR(meterBarLevel(0.7f, 0.1f), 0.948f, 0.001f);
    EXPECT_LE(meterBarLevel(std::pow(10.0f, -59.7f / 20.0f), 0.0f), 0.0051f);
    EXPECT_EQ(meterBarLevel(0.0001f, 0.0001f), 0.0f);
    EXPECT_EQ(meterBarLevel(kNaNf, -1.0f), 0.0f);
    EXPECT_EQ(meterBarLevel(kInfF, 0.0f), 1.0f);
}

// The sign is taken after rounding to two decimals, so -0.004 and -0.0 read +0.00 and never -0.00;
// NaN reads +0.00 too.
TEST(DrawTexts, CorrSignComesFromTheRoundedValue)
{
    const struct
    {
        float v;
        const char* text;
    } cases[] = {
        { -1.0f, "-1.00" }, { -0.1f, "-0.10" },  { -0.0f, "+0.00" }, { -0.001f, "+0.00" }, { -0.004f, "+0.00" },
        { 0.0f, "+0.00" },  { 0.456f, "+0.46" }, { 1.0f, "+1.00" },  { -0.456f, "-0.46" }, { kNaNf, "+0.00" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(corrText(c.v), c.text) << c.v;
}

TEST(DrawTexts, HeaderStatusPriorityOverEveryFlagCombination)
{
    // All 64 combinations of the six flags are checked. Priority: a status message, local mode, a
    // dead bridge, freezing, then the rate pair only when stream and signal are both live, else
    // READY.
    for (int bits = 0; bits < 64; ++bits)
    {
        HeaderStatusInputs in;
        in.statusMessage = (bits & 1) ? "MATCHED" : "";
        in.localFileMode = bits & 2;
        in.bridgeAlive = bits & 4;
        in.freezeActive = bits & 8;
        in.streamActive = bits & 16;
        in.referenceHasSignal = bits & 32;
        in.trackCount = 2;
        in.ringRate = 44100;
        in.hostRate = 48000.0;

        juce::String expected;
        if (bits & 1)
            expected = "MATCHED";
        else if (bits & 2)
            expected = u8("LOCAL PLAYER \xc2\xb7 2 TRACKS");
        else if (! (bits & 4))
            expected = "BRIDGE OFFLINE";
        else if (bits & 8)
            expected = "RAM LOOP ACTIVE";
        else if ((bits & 16) && (bits & 32))
            expected = u8("44.1 \xe2\x86\x92 48.0 kHz");
        else
            expected = "READY";

        const auto status = headerStatus(in);
        EXPECT_EQ(status.text, expected) << "flags " << bits;
        // Only a status message is shown in orange; every other status uses stone.
        EXPECT_EQ(status.tone, (bits & 1) ? Tone::orange : Tone::stone) << "flags " << bits;
    }
}

// One track takes the singular word; rates print in kHz with one decimal, even when both are
// equal.
TEST(DrawTexts, HeaderStatusTrackCountsAndRatePairs)
{
    HeaderStatusInputs files;
    files.localFileMode = true;
    const struct
    {
        int n;
        const char* text;
    } counts[] = { { 0, "LOCAL PLAYER \xc2\xb7 0 TRACKS" },
                   { 1, "LOCAL PLAYER \xc2\xb7 1 TRACK" },
                   { 3, "LOCAL PLAYER \xc2\xb7 3 TRACKS" } };
    for (const auto& c : counts)
    {
        files.trackCount = c.n;
        EXPECT_EQ(headerStatus(files).text, u8(c.text));
    }

    HeaderStatusInputs live;
    live.bridgeAlive = live.streamActive = live.referenceHasSignal = true;
    const struct
    {
        int ring;
        double host;
        const char* text;
    } rates[] = {
        { 44100, 48000.0, "44.1 \xe2\x86\x92 48.0 kHz" },
        { 48000, 96000.0, "48.0 \xe2\x86\x92 96.0 kHz" },
        { 44100, 44100.0, "44.1 \xe2\x86\x92 44.1 kHz" },
    };
    for (const auto& r : rates)
    {
        live.ringRate = r.ring;
        live.hostRate = r.host;
        EXPECT_EQ(headerStatus(live).text, u8(r.text));
    }
}

// The file flag outranks everything. A valid index picks its id's label. A negative index, or 6 in
// a list of 6, falls back to the filter, trimmed, uppercased and cut to 10 characters; with an
// empty filter the first id's label is used. One id maps to a shorter label than its uppercased
// name.
TEST(DrawTexts, BLabelFromSelectedItemElseTargetFilter)
{
    const juce::StringArray ids { "tidal", "spotify", "qobuz", "applemusic", "browser", "__file__" };
    const struct
    {
        bool file;
        int index;
        const char* filter;
        const char* label;
    } cases[] = {
        { true, 1, "spotify", "FILE" },      { false, 0, "", "TIDAL" },
        { false, 1, "", "SPOTIFY" },         { false, 2, "", "QOBUZ" },
        { false, 3, "", "MUSIC" },           { false, 4, "", "BROWSER" },
        { false, -1, "", "TIDAL" },          { false, -1, "  Spotify ", "SPOTIFY" },
        { false, 6, "applemusic", "MUSIC" }, { false, -1, " org.example.superlongplayer ", "ORG.EXAMPL" },
        { false, -1, "vlc", "VLC" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(bLabel(c.file, c.index, ids, c.filter), u8("B \xc2\xb7 ") + c.label) << c.filter;
}

// Values that round to 0.0 at one decimal, and NaN, give no text; others get an explicit sign and
// one decimal.
TEST(DrawTexts, AutoMatchOffsetText)
{
    const struct
    {
        float db;
        const char* text;
    } cases[] = {
        { 0.0f, "" },       { 0.05f, "" },    { -0.05f, "" },      { 0.06f, "+0.1" },
        { -2.46f, "-2.5" }, { 3.0f, "+3.0" }, { -12.0f, "-12.0" }, { kNaNf, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(autoMatchText(c.db), c.text) << c.db;
}

// Local mode outranks freezing, freezing outranks the player's title, and live text comes last.
TEST(DrawTexts, TransportInformationFirstRuleWins)
{
    TransportInfoInputs base;

    auto live = base;
    live.recordedSeconds = 0.9;
    // Under a second recorded, only the buffer size shows; 42.7 s is floored to 42s.
    EXPECT_EQ(transportInfo(live).text, "60s RAM BUFFER");
    EXPECT_EQ(transportInfo(live).tone, Tone::stone);
    live.recordedSeconds = 42.7;
    EXPECT_EQ(transportInfo(live).text, u8("60s RAM BUFFER \xc2\xb7 42s READY"));
    live.recordedSeconds = kNaN;
    EXPECT_EQ(transportInfo(live).text, "60s RAM BUFFER");

    auto region = base;
    region.freezeActive = region.customRegion = region.publishedFrozen = true;
    region.frozenSeconds = 40.0;
    region.regionStart = 0.25;
    region.regionEnd = 0.5;
    // The region covers 0.25 to 0.5 of 40 s: a 10.0 s loop from 00:10 to 00:20, in orange.
    EXPECT_EQ(transportInfo(region).text, u8("RAM LOOP 10.0s \xc2\xb7 00:10 \xe2\x86\x92 00:20"));
    EXPECT_EQ(transportInfo(region).tone, Tone::orange);

    auto frozen = region;
    frozen.customRegion = false;
    frozen.loopProgress = 0.5;
    // Without a region the position is progress times span: 0.5 of 40 s is 00:20.
    EXPECT_EQ(transportInfo(frozen).text, u8("RAM BUFFER \xc2\xb7 00:20 / 00:40"));

    auto spotify = base;
    spotify.scriptableSource = spotify.nowPlayingValid = true;
    spotify.title = "Song";
    spotify.artist = "Band";
    EXPECT_EQ(transportInfo(spotify).text, u8("Song \xc2\xb7 Band"));
    EXPECT_EQ(transportInfo(spotify).tone, Tone::ink);
    spotify.artist = "";
    EXPECT_EQ(transportInfo(spotify).text, "Song");
    spotify.freezeActive = true; // freezing outranks the player's title
    spotify.recordedSeconds = spotify.frozenSeconds = 30.0;
    EXPECT_TRUE(transportInfo(spotify).text.startsWith("RAM BUFFER"));

    auto file = base;
    file.localFileMode = true;
    file.freezeActive = true;
    EXPECT_EQ(transportInfo(file).text, "LOCAL REFERENCE PLAYER");
    file.trackName = "mix v2";
    file.trackDuration = 185.0;
    file.localProgress = 0.5;
    // Progress 0.5 of 185 s is 92.5 s, floored to 01:32, with the duration shown as 03:05.
    EXPECT_EQ(transportInfo(file).text, u8("mix v2 \xc2\xb7 01:32 / 03:05"));
    EXPECT_EQ(transportInfo(file).tone, Tone::ink);
}

TEST(DrawTexts, LocalOverviewHintAndLabels)
{
    // An enabled loop shows its length (0.25 to 0.5 of 40 s is 10.0 s) in orange; otherwise the
    // instructions show in stone.
    EXPECT_EQ(localOverviewHint(true, 0.25, 0.5, 40.0).text, u8("LOOP 10.0s \xc2\xb7 DRAG HANDLES / DBL-CLICK CLEAR"));
    EXPECT_EQ(localOverviewHint(true, 0.25, 0.5, 40.0).tone, Tone::orange);
    EXPECT_EQ(localOverviewHint(false, 0.25, 0.5, 40.0).text,
              u8("CLICK TO SEEK  \xc2\xb7  DRAG ACROSS WAVEFORM TO LOOP"));
    EXPECT_EQ(localOverviewHint(false, 0.0, 1.0, 40.0).tone, Tone::stone);

    // Five evenly spaced labels over 185 s fall at 0, 46.25, 92.5, 138.75 and 185, each floored by
    // timeText.
    const auto labels = localTimeLabels(185.0);
    const char* expected[] = { "00:00", "00:46", "01:32", "02:18", "03:05" };
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(labels[k], expected[k]);

    EXPECT_EQ(trackBarTimes(61.0, 3600.0), "01:01 / 60:00");
    // Numbers are padded to two digits; wider numbers are kept whole.
    EXPECT_EQ(playlistNumber(1), "01");
    EXPECT_EQ(playlistNumber(123), "123");
}

// Live captions floor the span (10.5 gives 10s) but frozen ones round (45.5 gives 46s). Live
// labels round their quarter points: 10.5 gives -10.5, -7.875, -5.25 and -2.625, which read -11s,
// -8s, -5s and -3s, and a label that rounds to 0 reads NOW, as every one does at 0.4 s. Frozen
// labels are floored times from the start: 11.375 reads 00:11.
TEST(DrawTexts, RamCaptionsAndLabelsLiveFillingFrozenAndRegion)
{
    struct Case
    {
        const char* name;
        bool frozenView, region;
        double span, loop;
        const char* caption;
        Tone tone;
        std::array<const char*, 5> labels;
    };
    // A published region loops 0.4 to 0.6 of 20 s, which is 4.0 s; an unpublished one loops the
    // whole 20 s span.
    const Case cases[] = {
        { "live full",
          false,
          false,
          60.0,
          60.0,
          "LIVE \xc2\xb7 60s / 60s BUFFER",
          Tone::ink,
          { "-60s", "-45s", "-30s", "-15s", "NOW" } },
        { "live filling",
          false,
          false,
          10.5,
          10.5,
          "LIVE \xc2\xb7 10s / 60s BUFFER",
          Tone::ink,
          { "-11s", "-8s", "-5s", "-3s", "NOW" } },
        { "live short",
          false,
          false,
          0.4,
          0.4,
          "LIVE \xc2\xb7 0s / 60s BUFFER",
          Tone::ink,
          { "NOW", "NOW", "NOW", "NOW", "NOW" } },
        { "frozen",
          true,
          false,
          45.5,
          45.5,
          "FROZEN 46s RAM",
          Tone::orange,
          { "00:00", "00:11", "00:22", "00:34", "00:45" } },
        { "region",
          true,
          true,
          20.0,
          regionLoopSeconds(true, 0.4, 0.6, 20.0),
          "LOOPING 4.0s",
          Tone::orange,
          { "00:00", "00:05", "00:10", "00:15", "00:20" } },
        { "region not yet published",
          true,
          true,
          20.0,
          regionLoopSeconds(false, 0.4, 0.6, 20.0),
          "LOOPING 20.0s",
          Tone::orange,
          { "00:00", "00:05", "00:10", "00:15", "00:20" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto caption = ramCaption(c.frozenView, c.region, c.span, c.loop);
        EXPECT_EQ(caption.text, u8(c.caption));
        EXPECT_EQ(caption.tone, c.tone);
        const auto labels = ramTimeLabels(c.frozenView, c.span);
        for (size_t k = 0; k < 5; ++k)
            EXPECT_EQ(labels[k], c.labels[k]) << k;
    }

    // The flag picks the first span, the frozen one, when set and the second otherwise.
    EXPECT_DOUBLE_EQ(ramSpanSeconds(true, 30.0, 60.0), 30.0);
    EXPECT_DOUBLE_EQ(ramSpanSeconds(false, 30.0, 60.0), 60.0);
    // An end before the start gives a loop of 0 rather than a negative length.
    EXPECT_DOUBLE_EQ(regionLoopSeconds(true, 0.6, 0.4, 20.0), 0.0);
}
