/*
 * Turns a window size and a few mode flags into every rectangle of the editor, with no state kept
 * between calls. Fixed-height rows are cut from the top in order: header 40, meters 76, analysis
 * 196, bands 30, level 46 and transport 36. The height left over goes to the wave bar, an optional
 * playlist and a 24-pixel footer at the bottom. Within a row, a Span hands out control rectangles
 * from its left or right end until its free width runs out, so a window too narrow gives later
 * controls zero width instead of overlapping them. Optional controls get a value only when their
 * flag allows them.
 */
#include "EditorLayout.h"

#include <algorithm>

namespace pelmora::editor
{
namespace
{
using Rect = juce::Rectangle<int>;

/** A row's free span: controls are taken from either end; a gap only shrinks it. */
struct Span
{
    // left and right are the x edges of the still free part; left never passes right because every
    // take and gap is clamped to freeWidth.
    int left, right, y, h;

    int freeWidth() const noexcept { return right - left; }

    Rect takeLeft(int n) noexcept
    {
        // Clamped to what is left: with 30 pixels free, takeLeft(214) returns a 30-wide rectangle
        // and leaves 0, so every later control in the row gets width 0.
        const int w = std::min(n, freeWidth());
        const Rect r(left, y, w, h);
        left += w;
        return r;
    }

    Rect takeRight(int n) noexcept
    {
        const int w = std::min(n, freeWidth());
        right -= w;
        return { right, y, w, h };
    }

    void gapLeft(int n) noexcept { left += std::min(n, freeWidth()); }
    void gapRight(int n) noexcept { right -= std::min(n, freeWidth()); }
};

// A width under twice the inset gives an empty span at x = inset instead of a negative one; width
// 820 with inset 16 gives left 16 and right 804.
Span spanInside(int width, int inset, int y, int h) noexcept
{
    return { inset, inset + std::max(0, width - 2 * inset), y, std::max(0, h) };
}
} // namespace

int windowHeightFor(bool localFileMode, bool playlistExpanded) noexcept
{
    return localFileMode && playlistExpanded ? kPlaylistHeight : kCompactHeight;
}

EditorLayout computeEditorLayout(int width, int height, const LayoutFlags& flags) noexcept
{
    const int W = std::max(0, width), H = std::max(0, height);
    EditorLayout L;
    int y = 0;
    // Each row takes its nominal height or whatever is left below y, never negative: a height of
    // 100 gives the header 40, the meters 60 and every later row 0.
    auto row = [&](int nominal)
    {
        const int h = std::clamp(H - y, 0, nominal);
        const int top = y;
        y += h;
        return std::pair { top, h };
    };

    const auto [headerY, headerH] = row(40);
    L.headerBounds = { 0, headerY, W, headerH };

    const auto [meterY, meterH] = row(76);
    // Two meter cells of up to 340 each, and the correlation cell gets the rest: at width 820 that
    // is 340, 340 and 140; at width 500 it is 340, 160 and 0.
    const int a = std::min(W, 340);
    const int b = std::min(W - a, 340);
    L.meterCellA = { 0, meterY, a, meterH };
    L.meterCellB = { a, meterY, b, meterH };
    L.corrCell = { a + b, meterY, W - a - b, meterH };

    const auto [anaY, anaH] = row(196);
    // The plot sits 28 in from the panel's left and 8 from its right, 6 below its top and 18 above
    // its bottom; at width 820 the goniometer gets 206.
    const int p = std::min(W, 614);
    L.spectrumPanel = { 0, anaY, p, anaH };
    L.goniometerBounds = { p, anaY, W - p, anaH };
    L.spectrumPlot = { 28, anaY + 6, std::max(0, p - 36), std::max(0, anaH - 24) };

    const auto [bandY, bandH] = row(30);
    L.bandRowBounds = { 0, bandY, W, bandH };
    const auto [levelY, levelH] = row(46);
    L.levelRowBounds = { 0, levelY, W, levelH };
    const auto [transY, transH] = row(36);
    L.transportRowBounds = { 0, transY, W, transH };

    // The fixed rows use 424, so the compact 512 leaves 88: a 64-tall wave bar, no playlist and a
    // 24-tall footer; 638 leaves 214, giving the playlist 126.
    const int y0 = y, r = H - y;
    const int f = std::min(r, 24);
    L.footerBounds = { 0, y0 + r - f, W, f };
    // The link is up to 108 wide and right-aligned inside a 14-pixel inset: at width 820, i = 792
    // and k = 108, so it spans x 698 to 806.
    const int i = std::max(0, W - 28), k = std::min(i, 108);
    L.linkBounds = { 14 + i - k, L.footerBounds.getY(), k, std::max(0, f) };
    const int v = std::min(r - f, 64);
    L.waveBarBounds = { 0, y0, W, v };
    L.playlistBounds = flags.localFileMode && flags.playlistExpanded ? Rect(0, y0 + v, W, r - f - v) : Rect();
    L.overlayBounds = { 0, 0, W, H };

    // Header controls, from the right.
    {
        // The source combo is taken last, so it is the first control to shrink when the header
        // runs out of width.
        auto s = spanInside(W, 16, 8, headerH - 16);
        L.infoButton = s.takeRight(24);
        s.gapRight(6);
        L.bridgeButton = s.takeRight(106);
        s.gapRight(10);
        if (flags.muteVisible)
        {
            L.muteToggle = s.takeRight(64);
            s.gapRight(10);
        }
        L.sourceCombo = s.takeRight(146);
    }

    // Fixed sizes in the panel's top right corner; a panel too small for them
    // cuts them instead of letting them reach outside it.
    L.spectrumModeButton =
        Rect(L.spectrumPanel.getRight() - 94, L.spectrumPanel.getY() + 8, 50, 20).getIntersection(L.spectrumPanel);
    L.octaveButton =
        Rect(L.spectrumPanel.getRight() - 40, L.spectrumPanel.getY() + 8, 32, 20).getIntersection(L.spectrumPanel);

    {
        // Five band buttons of W/6 each and a sixth that takes the remainder, so the row is filled
        // exactly: at 820, five of 136 and one of 140.
        Span s { 0, W, bandY, bandH };
        for (int n = 0; n < 5; ++n)
            L.bandButtons[(size_t) n] = s.takeLeft(W / 6);
        L.bandButtons[5] = s.takeLeft(s.freeWidth());
    }

    {
        auto s = spanInside(W, 14, levelY + 10, levelH - 20);
        s.gapLeft(36); // room for the "TRIM" caption
        L.trimSlider = s.takeLeft(214);
        s.gapLeft(4);
        L.trimResetButton = s.takeLeft(24);
        s.gapLeft(5);
        L.matchButton = s.takeLeft(54);
        s.gapLeft(6);
        L.autoToggle = s.takeLeft(52);

        // The right group is taken from the right end inward, so the monitor buttons are assigned
        // from index 3 down to keep index 0 leftmost.
        L.safeButton = s.takeRight(44);
        s.gapRight(4);
        L.dimButton = s.takeRight(38);
        s.gapRight(8);
        L.monitorButtons[3] = s.takeRight(40);
        s.gapRight(3);
        L.monitorButtons[2] = s.takeRight(36);
        s.gapRight(3);
        L.monitorButtons[1] = s.takeRight(44);
        s.gapRight(3);
        L.monitorButtons[0] = s.takeRight(32);
    }

    {
        auto s = spanInside(W, 14, transY + 7, transH - 14);
        L.prevButton = s.takeLeft(28);
        s.gapLeft(3);
        L.playButton = s.takeLeft(58);
        s.gapLeft(3);
        L.nextButton = s.takeLeft(28);
        // Outside this branch the live and loop controls stay unset in the returned layout.
        if (! flags.localFileMode)
        {
            s.gapLeft(10);
            L.liveButton = s.takeLeft(42);
            s.gapLeft(2);
            L.loopButton = s.takeLeft(46);
            s.gapLeft(4);
            L.loopLengthCombo = s.takeLeft(46);
        }

        // Taken first from the right, DAW sync keeps its width while the file and loop-edit
        // buttons to its left give way.
        L.dawSyncToggle = s.takeRight(80);
        if (flags.localFileMode)
        {
            s.gapRight(6);
            L.deleteButton = s.takeRight(34);
            s.gapRight(4);
            L.loadButton = s.takeRight(58);
            s.gapRight(4);
            L.listButton = s.takeRight(52);
        }
        if (flags.loopEditVisible)
        {
            s.gapRight(8);
            L.loopClearButton = s.takeRight(32);
            s.gapRight(3);
            L.loopOutButton = s.takeRight(34);
            s.gapRight(3);
            L.loopInButton = s.takeRight(28);
        }
    }

    return L;
}

} // namespace pelmora::editor
