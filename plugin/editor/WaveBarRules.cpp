/*
 * Turns mouse positions on the wave bar into fractions and grabbed handles, clamps loop spans to
 * their minimum widths, and maps playlist clicks and wheel events to rows. Every bar function goes
 * through spanOf, so a press, a drag and a hit test all agree on where the drawn span lies.
 */
#include "WaveBarRules.h"

#include <algorithm>
#include <cmath>

namespace pelmora::wavebar
{

Span spanOf(juce::Rectangle<int> bar) noexcept
{
    const int w = bar.getWidth() - 2 * kInset;
    // A bar too narrow for its insets gets width 1: at 28 px, w is 0 and becomes 1, so the
    // fractions below never divide by zero or a negative width.
    return { bar.getX() + kInset, w >= 2 ? w : 1 };
}

float pressFraction(int x, juce::Rectangle<int> bar) noexcept
{
    const auto s = spanOf(bar);
    return std::clamp((float) (x - s.x0) / (float) s.width, 0.0f, 1.0f);
}

double dragFraction(int x, juce::Rectangle<int> bar) noexcept
{
    const auto s = spanOf(bar);
    return std::clamp((double) (x - s.x0) / (double) s.width, 0.0, 1.0);
}

bool hitsBoundary(int x, double u, juce::Rectangle<int> bar) noexcept
{
    const auto s = spanOf(bar);
    // Example: a bar at x 0, 228 px wide, gives x0 14 and width 200, so u = 0.5 is drawn at 114
    // and any x from 104 to 124 hits it.
    return std::abs((double) x - ((double) s.x0 + u * (double) s.width)) <= (double) kHandleHitPixels;
}

Handle handleAt(int x, double in, double out, juce::Rectangle<int> bar) noexcept
{
    if (hitsBoundary(x, in, bar))
        return Handle::in;
    if (hitsBoundary(x, out, bar))
        return Handle::out;
    return Handle::none;
}

LoopSpan fileLoopStore(double in, double out) noexcept
{
    in = in < 0.0 ? 0.0 : std::min(in, 0.99);
    out = out < 0.01 ? 0.01 : std::min(out, 1.0);
    // When the span is too narrow, IN stays put and OUT moves up: in 0.995 and out 0.995 become in
    // 0.98 and out 0.99.
    if (out - in < 0.01)
    {
        in = std::min(in, 0.98);
        out = std::min(in + 0.01, 1.0);
    }
    return { in, out };
}

LoopSpan regionStore(double in, double out) noexcept
{
    in = in < 0.0 ? 0.0 : std::min(in, 0.98);
    out = out < 0.02 ? 0.02 : std::min(out, 1.0);
    // IN never exceeds 0.98, so OUT can always make room: in 0.5 and out 0.51 give out 0.52.
    if (out - in < 0.02)
        out = std::min(in + 0.02, 1.0);
    return { in, out };
}

int playlistRowAt(int y, juce::Rectangle<int> list, int scroll, int numTracks) noexcept
{
    if (list.getWidth() <= 0 || list.getHeight() <= 0 || y < list.getY() || y >= list.getBottom())
        return -1;
    // Example: with the list at y 100, a y of 160 and a scroll of 3, the row is 60 / 26 = 2, plus
    // 3, which is 5.
    const int row = (y - list.getY()) / kPlaylistRowHeight + scroll;
    return row >= 0 && row < numTracks ? row : -1;
}

int scrollAfterWheel(int scroll, float deltaY, int numTracks, int listHeight) noexcept
{
    // With 10 tracks and a 130-pixel list, 5 rows fit, so the scroll stops at 5.
    const int rows = std::max(1, listHeight / kPlaylistRowHeight);
    if (deltaY < 0.0f)
        return std::min(scroll + 1, std::max(0, numTracks - rows));
    if (deltaY > 0.0f)
        return std::max(0, scroll - 1);
    return scroll;
}

} // namespace pelmora::wavebar
