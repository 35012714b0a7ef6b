#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace pelmora::draw
{

/** Which palette colour a computed text is drawn in. */
enum class Tone
{
    ink,
    stone,
    orange
};

/** A text and the colour it is drawn in. */
struct ToneText
{
    juce::String text;
    Tone tone = Tone::ink;
};

/** Nearest whole number, halves away from zero. Non-finite values give 0 and
    huge ones are capped first, so the integer conversion is always defined. */
long nearest(double v) noexcept;

/** Finite value or the fallback. */
double finiteOr(double v, double fallback) noexcept;

/** "mm:ss" of t seconds rounded down; below 1 s, negative or NaN reads 00:00.
    The minutes are not capped (6000 s reads 100:00); huge values are. */
juce::String timeText(double seconds);

// ---- Header -----------------------------------------------------------------

struct HeaderStatusInputs
{
    juce::String statusMessage;
    bool localFileMode = false;
    int trackCount = 0;
    bool bridgeAlive = false;
    bool freezeActive = false;
    bool streamActive = false;
    bool referenceHasSignal = false;
    int ringRate = 0;
    double hostRate = 0.0;

    bool operator==(const HeaderStatusInputs&) const = default;
};

/** The header's status line, the first rule that applies; orange only for a
    transient message. */
ToneText headerStatus(const HeaderStatusInputs& in);

/** The B meter cell's label: FILE in local file mode, else the name of the
    selected source (the combo's item index into sourceIds, else the bridge's
    target filter). */
juce::String bLabel(bool localFileMode, int selectedIndex, const juce::StringArray& sourceIds,
                    const juce::String& targetFilter);

// ---- Meter cells and CORR ----------------------------------------------------

/** Big loudness figure: "---" at or below -65 LUFS (and for non-finite values). */
juce::String loudnessText(float lufs);

/** "PLR 9.4 dB · PK -1.2"; the PLR part reads "--" with no loudness or no ratio,
    the peak part "---" at or below -65 dBFS. */
juce::String meterInfoLine(float lufs, float plr, float peakDb);

/** Level bar fill 0..1 of the larger hold (linear), spanning -60..0 dBFS. */
float meterBarLevel(float holdL, float holdR) noexcept;

/** Correlation with two decimals, its sign taken from the rounded value
    ("+0.00" for -0.001 and -0.0). Non-finite reads as 0. */
juce::String corrText(float v);

// ---- Level row and transport row --------------------------------------------

/** The auto-match offset ("+0.1", "-2.5"), or empty when |v| <= 0.05. */
juce::String autoMatchText(float db);

struct TransportInfoInputs
{
    bool localFileMode = false;
    juce::String trackName; // empty without a current track
    double localProgress = 0.0;
    double trackDuration = 0.0;

    bool freezeActive = false;
    bool customRegion = false;
    bool publishedFrozen = false;
    double frozenSeconds = 0.0;
    double recordedSeconds = 0.0;
    double regionStart = 0.0, regionEnd = 1.0;
    double loopProgress = 0.0;

    bool scriptableSource = false; // the source id is "spotify" or "applemusic"
    bool nowPlayingValid = false;
    juce::String title, artist;

    bool operator==(const TransportInfoInputs&) const = default;
};

/** The transport row's information text, the first rule that applies. */
ToneText transportInfo(const TransportInfoInputs& in);

/** Title, followed by " · " + artist when there is one. */
juce::String titleWithArtist(const juce::String& title, const juce::String& artist);

// ---- Wave bar ---------------------------------------------------------------

/** The local overview's hint: the loop length when the loop is on. */
ToneText localOverviewHint(bool loopEnabled, double loopIn, double loopOut, double duration);

/** Track bar times: "position / duration". */
juce::String trackBarTimes(double positionSeconds, double durationSeconds);

/** Seconds the RAM bar spans: the frozen length while frozen, else the recording. */
double ramSpanSeconds(bool publishedFrozen, double frozenSeconds, double recordedSeconds) noexcept;

/** Loop length of a region: max(0, (end - start) x S) while frozen, else S. */
double regionLoopSeconds(bool publishedFrozen, double start, double end, double spanSeconds) noexcept;

/** The RAM bar's left caption (without the hint): "LIVE · 42s / 60s BUFFER",
    "FROZEN 46s RAM" or "LOOPING 4.0s". */
ToneText ramCaption(bool frozenView, bool region, double spanSeconds, double loopSeconds);

/** The five time labels under the RAM bar: counting back to "NOW" live,
    running from 00:00 to the frozen length frozen. */
std::array<juce::String, 5> ramTimeLabels(bool frozenView, double spanSeconds);

/** The five time labels under a local track's overview. */
std::array<juce::String, 5> localTimeLabels(double duration);

/** Playlist row number, two digits at least. */
juce::String playlistNumber(int index);

} // namespace pelmora::draw
