/*
 * Turns meter, source, transport and wave-bar values into the short strings, and sometimes the
 * tones, that the editor paints. Every number passes through finiteOr, nearest or floorSeconds
 * first, so NaN, infinity and huge values format without overflowing a long. timeText builds the
 * mm:ss form that the transport, overview, RAM and track-bar labels share. Each text is a pure
 * function of its arguments, which lets a caller cache it by the same inputs.
 */
#include "DrawTexts.h"

#include "EditorPalette.h"

#include <algorithm>
#include <cmath>

namespace pelmora::draw
{
namespace
{
using editor::kArrow;
using editor::kMidDot;
using editor::kSpacedDot;

// Far beyond any length the editor shows, small enough for every integer type used.
constexpr double kMaxWholeSeconds = 999999999.0;

juce::String oneDecimal(double v) { return juce::String(v, 1); }

juce::String twoDigits(long v) { return juce::String(v).paddedLeft('0', 2); }

// NaN fails t > 0 and so becomes 0, +inf becomes the maximum and -inf becomes 0. Clamping before
// the floor keeps the cast to long in range; for example, -1.5 floors to -2.
long floorSeconds(double t) noexcept
{
    if (! std::isfinite(t))
        t = t > 0 ? kMaxWholeSeconds : 0.0;
    t = std::clamp(t, -kMaxWholeSeconds, kMaxWholeSeconds);
    return static_cast<long>(std::floor(t));
}
} // namespace

double finiteOr(double v, double fallback) noexcept { return std::isfinite(v) ? v : fallback; }

// Unlike floorSeconds, any non-finite value gives 0 here, +inf included, and finite values round
// to nearest instead of flooring.
long nearest(double v) noexcept
{
    if (! std::isfinite(v))
        return 0;
    return std::lround(std::clamp(v, -kMaxWholeSeconds, kMaxWholeSeconds));
}

// Negative input reads "00:00", and 125.9 floors to 125, giving "02:05". Minutes are padded but
// not capped, so 6000 s reads "100:00".
juce::String timeText(double seconds)
{
    long s = floorSeconds(seconds);
    if (s < 1)
        s = 0;
    return twoDigits(s / 60) + ":" + twoDigits(s % 60);
}

ToneText headerStatus(const HeaderStatusInputs& in)
{
    if (in.statusMessage.isNotEmpty())
        return { in.statusMessage, Tone::orange };
    if (in.localFileMode)
        return { "LOCAL PLAYER" + kSpacedDot + juce::String(in.trackCount)
                     + (in.trackCount == 1 ? " TRACK" : " TRACKS"),
                 Tone::stone };
    if (in.bridgeAlive)
    {
        if (in.freezeActive)
            return { "RAM LOOP ACTIVE", Tone::stone };
        if (in.streamActive && in.referenceHasSignal)
            // Real division: a 44100 Hz ring reads 44.1, not 44.0.
            return { oneDecimal(in.ringRate / 1000.0) + kArrow + oneDecimal(finiteOr(in.hostRate, 0.0) / 1000.0)
                         + " kHz",
                     Tone::stone };
        return { "READY", Tone::stone };
    }
    return { "BRIDGE OFFLINE", Tone::stone };
}

// When the index is out of range the target filter is used instead. An empty id reads as TIDAL,
// and an unknown id is trimmed, upper-cased and cut to 10 characters.
juce::String bLabel(bool localFileMode, int selectedIndex, const juce::StringArray& sourceIds,
                    const juce::String& targetFilter)
{
    const juce::String prefix = "B" + kSpacedDot;
    if (localFileMode)
        return prefix + "FILE";

    const juce::String raw =
        juce::isPositiveAndBelow(selectedIndex, sourceIds.size()) ? sourceIds[selectedIndex] : targetFilter;
    const juce::String id = raw.trim().toLowerCase();
    if (id.isEmpty() || id == "tidal")
        return prefix + "TIDAL";
    if (id == "spotify")
        return prefix + "SPOTIFY";
    if (id == "qobuz")
        return prefix + "QOBUZ";
    if (id == "applemusic")
        return prefix + "MUSIC";
    if (id == "browser")
        return prefix + "BROWSER";
    return prefix + raw.trim().toUpperCase().substring(0, 10);
}

juce::String loudnessText(float lufs)
{
    if (! std::isfinite(lufs) || lufs <= -65.0f)
        return "---";
    return oneDecimal(lufs);
}

juce::String meterInfoLine(float lufs, float plr, float peakDb)
{
    // PLR needs a loudness above -60 and a PLR above 0.05, which is stricter than the -65 cutoff
    // loudnessText uses.
    const bool noPlr = ! std::isfinite(lufs) || ! std::isfinite(plr) || lufs <= -60.0f || plr <= 0.05f;
    const bool noPeak = ! std::isfinite(peakDb) || peakDb <= -65.0f;
    const juce::String p = noPlr ? juce::String("PLR --") : "PLR " + oneDecimal(plr);
    const juce::String k = noPeak ? juce::String("PK ---") : "PK " + oneDecimal(peakDb);
    return p + " dB " + kMidDot + " " + k;
}

// Holds are linear amplitudes, and -60..0 dB maps onto 0..1. A hold of 0.1 is -20 dB, giving 40/60
// ≈ 0.67. An infinite hold counts as 0 dB and fills the bar, and anything at or below 0.0001 gives
// 0.
float meterBarLevel(float holdL, float holdR) noexcept
{
    auto level = [](float hold)
    {
        if (! (hold > 0.0001f)) // also NaN
            return 0.0f;
        const float db = std::isfinite(hold) ? 20.0f * std::log10(hold) : 0.0f;
        return std::min((std::max(db, -60.0f) + 60.0f) / 60.0f, 1.0f);
    };
    return std::max(level(holdL), level(holdR));
}

juce::String corrText(float v)
{
    // Round first, then take the sign: -0.001 and -0.0 read "+0.00".
    const long cents = nearest(std::isfinite(v) ? v * 100.0 : 0.0);
    const long mag = std::labs(cents);
    // For -0.456, cents is -46, which reads "-0.46"; for 1.0, cents is 100, which reads "+1.00".
    return juce::String(cents < 0 ? "-" : "+") + juce::String(mag / 100) + "." + twoDigits(mag % 100);
}

// Offsets within ±0.05 dB show nothing. Positive values get an explicit plus sign, because the
// number itself prints only a minus.
juce::String autoMatchText(float db)
{
    if (! std::isfinite(db) || std::abs(db) <= 0.05f)
        return {};
    return (db > 0 ? "+" : "") + oneDecimal(db);
}

juce::String titleWithArtist(const juce::String& title, const juce::String& artist)
{
    return artist.isEmpty() ? title : title + kSpacedDot + artist;
}

double ramSpanSeconds(bool publishedFrozen, double frozenSeconds, double recordedSeconds) noexcept
{
    return finiteOr(publishedFrozen ? frozenSeconds : recordedSeconds, 0.0);
}

// While not frozen, the loop is the whole span. Otherwise the region fractions scale the span,
// clamped at zero: start 0.25, end 0.75 and span 40 give 20 s.
double regionLoopSeconds(bool publishedFrozen, double start, double end, double spanSeconds) noexcept
{
    if (! publishedFrozen)
        return spanSeconds;
    return std::max(0.0, finiteOr((end - start) * spanSeconds, 0.0));
}

ToneText transportInfo(const TransportInfoInputs& in)
{
    if (in.localFileMode)
    {
        if (in.trackName.isNotEmpty())
            return { in.trackName + kSpacedDot + timeText(in.localProgress * in.trackDuration) + " / "
                         + timeText(in.trackDuration),
                     Tone::ink };
        return { "LOCAL REFERENCE PLAYER", Tone::ink };
    }

    const double s = ramSpanSeconds(in.publishedFrozen, in.frozenSeconds, in.recordedSeconds);
    // With that region, the text reads "RAM LOOP 20.0s", then the dot, then "00:10", the arrow and
    // "00:30".
    if (in.freezeActive && in.customRegion)
    {
        const double len = regionLoopSeconds(in.publishedFrozen, in.regionStart, in.regionEnd, s);
        return { "RAM LOOP " + oneDecimal(len) + "s" + kSpacedDot + timeText(in.regionStart * s) + kArrow
                     + timeText(s * in.regionEnd),
                 Tone::orange };
    }
    if (in.freezeActive)
        return { "RAM BUFFER" + kSpacedDot + timeText(in.loopProgress * s) + " / " + timeText(s), Tone::orange };
    if (in.scriptableSource && in.nowPlayingValid)
        return { titleWithArtist(in.title, in.artist), Tone::ink };

    const double recorded = finiteOr(in.recordedSeconds, 0.0);
    if (recorded < 1.0)
        return { "60s RAM BUFFER", Tone::stone };
    // Flooring shows 59.9 recorded seconds as "59s READY", so the count never claims a second that
    // is not yet filled.
    return { "60s RAM BUFFER" + kSpacedDot + juce::String(floorSeconds(recorded)) + "s READY", Tone::stone };
}

ToneText localOverviewHint(bool loopEnabled, double loopIn, double loopOut, double duration)
{
    if (loopEnabled)
        return { "LOOP " + oneDecimal(finiteOr((loopOut - loopIn) * duration, 0.0)) + "s" + kSpacedDot
                     + "DRAG HANDLES / DBL-CLICK CLEAR",
                 Tone::orange };
    return { "CLICK TO SEEK  " + kMidDot + "  DRAG ACROSS WAVEFORM TO LOOP", Tone::stone };
}

juce::String trackBarTimes(double positionSeconds, double durationSeconds)
{
    return timeText(positionSeconds) + " / " + timeText(durationSeconds);
}

ToneText ramCaption(bool frozenView, bool region, double spanSeconds, double loopSeconds)
{
    if (! frozenView)
        return { "LIVE " + kMidDot + " " + juce::String(floorSeconds(spanSeconds)) + "s / 60s BUFFER", Tone::ink };
    if (region)
        return { "LOOPING " + oneDecimal(finiteOr(loopSeconds, 0.0)) + "s", Tone::orange };
    // The frozen span rounds, while the live caption above floors: 59.6 s reads "FROZEN 60s" but
    // "LIVE · 59s".
    return { "FROZEN " + juce::String(nearest(spanSeconds)) + "s RAM", Tone::orange };
}

// Frozen labels count forward from 0 to the span in quarters. Live labels count back from now, so
// a 60 s span gives -60s, -45s, -30s, -15s and NOW. Any label that rounds to 0 also reads NOW.
std::array<juce::String, 5> ramTimeLabels(bool frozenView, double spanSeconds)
{
    std::array<juce::String, 5> labels;
    for (int k = 0; k < 5; ++k)
    {
        const double f = k / 4.0;
        if (frozenView)
        {
            labels[(size_t) k] = timeText(f * spanSeconds);
        }
        else
        {
            const long v = nearest((1.0 - f) * spanSeconds);
            labels[(size_t) k] = (k < 4 && v > 0) ? "-" + juce::String(v) + "s" : juce::String("NOW");
        }
    }
    return labels;
}

std::array<juce::String, 5> localTimeLabels(double duration)
{
    std::array<juce::String, 5> labels;
    for (int k = 0; k < 5; ++k)
        labels[(size_t) k] = timeText(k / 4.0 * duration);
    return labels;
}

// Index 3 reads "03", and indices of three digits or more are kept whole.
juce::String playlistNumber(int index) { return twoDigits(index); }

} // namespace pelmora::draw
