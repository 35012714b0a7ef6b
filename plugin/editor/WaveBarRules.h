#pragma once

#include <juce_graphics/juce_graphics.h>

namespace pelmora::wavebar
{

/** Geometry and loop rules of the wave bar and the playlist, shared by the
    mouse handling and its tests. */

inline constexpr int kInset = 14; // the bar's drawn span starts 14 px in from each side
inline constexpr int kHandleHitPixels = 10;
inline constexpr int kDragThresholdPixels = 6;
inline constexpr int kPlaylistRowHeight = 26;
inline constexpr double kMinFileLoopDrag = 0.015;
inline constexpr double kMinRegion = 0.02;

/** Left end x0 and width W of the bar's drawn span. */
struct Span
{
    int x0 = 0;
    int width = 1;
};
Span spanOf(juce::Rectangle<int> bar) noexcept;

/** Fraction 0..1 of a mouse x: single precision on a press, double while dragging. */
float pressFraction(int x, juce::Rectangle<int> bar) noexcept;
double dragFraction(int x, juce::Rectangle<int> bar) noexcept;

/** The pointer hits a boundary drawn at fraction u. */
bool hitsBoundary(int x, double u, juce::Rectangle<int> bar) noexcept;

enum class Handle
{
    none,
    in,
    out
};
/** Which of a loop's two boundaries the pointer grabs; IN wins when both are hit. */
Handle handleAt(int x, double in, double out, juce::Rectangle<int> bar) noexcept;

struct LoopSpan
{
    double in = 0.0, out = 1.0;
};
/** The file loop's clamps (minimum width 0.01). */
LoopSpan fileLoopStore(double in, double out) noexcept;
/** The RAM region's clamps (minimum width 0.02). */
LoopSpan regionStore(double in, double out) noexcept;

/** The playlist row under y that holds a track, or -1. */
int playlistRowAt(int y, juce::Rectangle<int> list, int scroll, int numTracks) noexcept;

/** First playlist row shown after one wheel event: one row per event whatever
    the delta, down for a negative delta, never past the last full page. */
int scrollAfterWheel(int scroll, float deltaY, int numTracks, int listHeight) noexcept;

} // namespace pelmora::wavebar
