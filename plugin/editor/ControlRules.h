#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace pelmora
{

/** A loop as fractions of the track or of the frozen audio. */
struct LoopPoints
{
    double in = 0.0, out = 1.0;
};

/** IN and OUT on a local track at play position p. The current loop counts
    only when it is enabled. The result keeps 0 <= in < out <= 1 and at least
    0.01 of width. */
LoopPoints fileLoopIn(double p, bool loopEnabled, double currentOut);
LoopPoints fileLoopOut(double p, bool loopEnabled, double currentIn);

/** IN and OUT on the frozen RAM loop at position p; the current region counts
    only when it is a custom one. At least 0.02 of width. */
LoopPoints frozenLoopIn(double p, bool customRegion, double currentEnd);
LoopPoints frozenLoopOut(double p, bool customRegion, double currentStart);

/** The trim that brings B to A's short-term loudness, clamped to -24..+12 dB;
    nothing when either side is at or below -55 LUFS (or not a number). */
std::optional<float> matchedTrimDb(float loudnessA, float loudnessB, float currentTrimDb);

/** "LOADED 1 FILE", "LOADED 3 FILES". */
juce::String loadedFilesMessage(int count);

/** "NOT ADDED (NOT UTF-8): TAKE 1.WAV", naming the first of the files
    refused for their paths, with " +2" when two more were. A byte of the name
    that is not UTF-8 shows as U+FFFD; a name longer than kNotAddedNameChars
    keeps its first 9 and its last characters around an ellipsis. */
juce::String notAddedMessage(const juce::Array<juce::File>& refused);
inline constexpr int kNotAddedNameChars = 20;

/** The first playlist row to show so that no row below the list is empty. */
int clampedPlaylistScroll(int scroll, int trackCount, int visibleRows);

} // namespace pelmora
