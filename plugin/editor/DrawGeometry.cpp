/*
 * Pure layout arithmetic for the editor: it turns integer component rectangles into float
 * rectangles, points and paths that the painters fill. Every function is stateless apart from the
 * static grid tables, so the same inputs always give the same geometry. Non-finite inputs are
 * swapped for fallbacks, and rectF clamps negative sizes to 0, so a window that is too small
 * yields empty rectangles instead of inverted ones. SpectrumMapping carries the plot rectangle,
 * and the spectrum, delta and goniometer path builders clear caller-owned juce::Path objects
 * before refilling them, so the same paths can be reused on every paint. WaveStrip precomputes the
 * wave bar's margins, column pitch and centre line once per rectangle.
 */
#include "DrawGeometry.h"

#include "DrawTexts.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace pelmora::draw
{
namespace
{
// ln(1000) is the log ratio of 20 kHz to 20 Hz, so freqToX puts 20 Hz at the plot's left edge and
// 20 kHz at its right edge.
constexpr float kLn1000 = 6.9077554f;
// deltaDb reads a NaN level as this value. It lies below the -68 dB threshold there, so a NaN bin
// never counts as signal on its own.
constexpr float kSpectrumFloorDb = -72.0f;

float finiteF(float v, float fallback) noexcept { return std::isfinite(v) ? v : fallback; }
} // namespace

RectF rectF(float x, float y, float w, float h) noexcept { return { x, y, std::max(0.0f, w), std::max(0.0f, h) }; }

// Leaves 16 px margins on each side. The title takes up to 96 px and the status starts right after
// it, up to 295 px wide. Example: a width of 200 gives w=168 and t=96, leaving a status of
// min(295, 72)=72. A width of 100 gives w=68 and t=68, leaving a status of width 0.
HeaderLayout headerLayout(const RectI& header) noexcept
{
    const int x0 = header.getX() + 16;
    const int w = std::max(0, header.getWidth() - 32);
    const int h = std::max(0, header.getHeight());
    const int t = std::min(96, w);
    const float y = (float) header.getY();
    return { rectF((float) x0, y, (float) t, (float) h),
             rectF((float) (x0 + t), y, (float) std::min(295, w - t), (float) h) };
}

// Insets the content 16 px horizontally and 12 px vertically. The dot is centred on the content's
// mid-height, and label and info stack at x+38. Loudness and caption stack in a right column at
// most 104 px wide, and the 2 px level track sits 6 px above the bottom. Example: a 300x100 cell
// at the origin gives cw=268, ch=76 and m=50. That puts the dot's top at 42.5, makes the label 185
// wide, and starts the right column at x=180.
MeterCellLayout meterCellLayout(const RectI& r) noexcept
{
    MeterCellLayout c;
    const int bottom = r.getBottom();
    const int cx = r.getX() + 16;
    const int cy = r.getY() + 12;
    const int cw = std::max(0, r.getWidth() - 32);
    const int ch = std::max(0, r.getHeight() - 24);
    const int m = cy + ch / 2;

    c.dot = { (float) cx, (float) m - 7.5f, 11.0f, 11.0f };

    const int x = r.getX() + 38;
    const int lw = std::max(0, std::min(207, cw) - 22);
    const int l1 = std::min(ch, 18);
    c.label = rectF((float) x, (float) cy, (float) lw, (float) l1);
    c.info = rectF((float) x, (float) (cy + l1), (float) lw, (float) std::min(ch - l1, 16));

    const int vw = std::min(cw, 104);
    const int vx = cx + cw - vw;
    const int v1 = std::min(ch, 28);
    c.loudness = rectF((float) vx, (float) cy, (float) vw, (float) v1);
    // v1 is at most ch, so this height is never negative; the caption takes whatever the loudness
    // line leaves.
    c.caption = rectF((float) vx, (float) (cy + v1), (float) vw, (float) (ch - v1));

    c.trackWidth = (float) std::max(0, r.getWidth() - 32);
    c.barTop = (float) (bottom - 6);
    c.track = rectF((float) cx, c.barTop, c.trackWidth, 2.0f);
    // The loop progress line spans the whole cell, not the inset track, and sits 3 px above the
    // bottom edge.
    c.loopLine = rectF((float) r.getX(), (float) bottom - 3.0f, (float) r.getWidth(), 2.5f);
    return c;
}

// Stacks the caption (up to 13), the value (up to 22), a gap (up to 5) and the bar (up to 5)
// inside a 14 px inset. Each part takes the minimum of what remains, so a short cell loses the
// lower parts first. The bar grows from the centre towards the value and keeps at least 2 px, so
// v=0 still shows. Example: w=100 at x=14 with v=-0.5 gives centreX=64 and valueX=39, so the bar
// runs from 39 with width 25.
CorrLayout corrLayout(const RectI& cell, float v) noexcept
{
    CorrLayout c;
    v = std::clamp(finiteF(v, 0.0f), -1.0f, 1.0f);
    const int x = cell.getX() + 14;
    const int y = cell.getY() + 14;
    const int w = std::max(0, cell.getWidth() - 28);
    const int h = std::max(0, cell.getHeight() - 28);
    const int l = std::min(h, 13);
    const int vh = std::min(h - l, 22);
    const int rest = h - l - vh;
    const int gap = std::min(rest, 5);
    const int bh = std::min(rest - gap, 5);
    const int barY = y + l + vh + gap;

    c.caption = rectF((float) x, (float) y, (float) w, (float) l);
    c.value = rectF((float) x, (float) (y + l), (float) w, (float) vh);
    c.track = rectF((float) x, (float) barY, (float) w, (float) bh);

    const float centreX = (float) x + 0.5f * (float) w;
    const float valueX = (float) x + (v + 1.0f) * 0.5f * (float) w;
    c.bar = rectF(std::min(valueX, centreX), (float) barY, std::max(std::abs(valueX - centreX), 2.0f), (float) bh);
    // Converted to an int because drawVerticalLine takes a whole-pixel x.
    c.tickX = (int) nearest(centreX);
    c.tickTop = (float) barY - 1.0f;
    c.tickBottom = (float) (barY + bh) + 1.0f;
    return c;
}

SpectrumMapping::SpectrumMapping(const RectI& plot) noexcept
    : px((float) plot.getX()), py((float) plot.getY()), pw((float) plot.getWidth()), ph((float) plot.getHeight())
{
}

// Expects hz > 0. Values are placed logarithmically, so the geometric middle of the range, about
// 632 Hz, lands at half the width.
float SpectrumMapping::freqToX(float hz) const noexcept { return px + pw * std::log(hz / 20.0f) / kLn1000; }

// The 180 points are spread evenly: point 0 sits on the left edge and point kSpectrumPoints-1 on
// the right edge.
float SpectrumMapping::pointX(int i) const noexcept { return px + pw * (float) i / (float) (kSpectrumPoints - 1); }

// The level is held to -66..0 dB and mapped linearly. For example, -33 dB lands at half the
// height, and NaN or -inf lands on the bottom edge.
float SpectrumMapping::levelToY(float db) const noexcept
{
    return py + ph * std::clamp(finiteF(db, -66.0f), -66.0f, 0.0f) / -66.0f;
}

// The mapping is linear and not clamped here; deltaDb already holds values to +-15, so in use they
// stay inside the plot. d=0 gives the vertical middle.
float SpectrumMapping::deltaToY(float d) const noexcept { return py + ph * (15.0f - d) / 30.0f; }

// NaN reads as the floor. When neither side exceeds -68 dB, the result is 0, so silent bins draw
// flat. Examples: a=-20 and b=-40 give 20, which is clamped to 15. a=-inf and b=-20 give -inf,
// which is clamped to -15. a=+inf and b=+inf give NaN, which becomes 0.
float deltaDb(float a, float b) noexcept
{
    a = std::isnan(a) ? kSpectrumFloorDb : a;
    b = std::isnan(b) ? kSpectrumFloorDb : b;
    if (! (a > -68.0f || b > -68.0f))
        return 0.0f;
    const float d = a - b; // inf - inf is the only NaN left
    return std::isnan(d) ? 0.0f : std::clamp(d, -15.0f, 15.0f);
}

// The five bands join end to end to cover 20 Hz..20 kHz. Any other index, including 0, returns
// nothing, so no shading is drawn.
std::optional<std::pair<float, float>> bandEdges(int bandIndex) noexcept
{
    switch (bandIndex)
    {
        case 1:
            return std::pair { 20.0f, 80.0f };
        case 2:
            return std::pair { 80.0f, 250.0f };
        case 3:
            return std::pair { 250.0f, 1000.0f };
        case 4:
            return std::pair { 1000.0f, 5000.0f };
        case 5:
            return std::pair { 5000.0f, 20000.0f };
        default:
            return std::nullopt;
    }
}

// The tables are static, so the returned pointer stays valid for the life of the program. The
// delta rows agree with deltaToY: phi 0.1 is 15 - 0.1*30 = +12 dB. The level rows agree with
// levelToY: 2/11 of 66 dB is 12 dB.
std::pair<const GridRow*, int> levelGridRows(bool delta) noexcept
{
    static constexpr GridRow deltaRows[] = { { 0.1f, "+12", false },
                                             { 0.3f, "+6", false },
                                             { 0.5f, "0", true },
                                             { 0.7f, "-6", false },
                                             { 0.9f, "-12", false } };
    static constexpr GridRow levelRows[] = { { 0.0f, "0", false },           { 2.0f / 11.0f, "-12", false },
                                             { 4.0f / 11.0f, "-24", false }, { 6.0f / 11.0f, "-36", false },
                                             { 8.0f / 11.0f, "-48", false }, { 10.0f / 11.0f, "-60", false } };
    if (delta)
        return { deltaRows, 5 };
    return { levelRows, 6 };
}

// The fill starts at the bottom-left corner, rises to the first point, follows the same points as
// the line, then drops at the right edge and closes, which gives the area under the curve.
void buildSpectrumPaths(const SpectrumMapping& m, const Spectrum& values, juce::Path& line, juce::Path& fill)
{
    line.clear();
    fill.clear();
    const float bottom = m.py + m.ph;
    const float y0 = m.levelToY(values[0]);
    line.startNewSubPath(m.px, y0);
    fill.startNewSubPath(m.px, bottom);
    fill.lineTo(m.px, y0);
    for (int i = 1; i < kSpectrumPoints; ++i)
    {
        const float x = m.pointX(i);
        const float y = m.levelToY(values[(size_t) i]);
        line.lineTo(x, y);
        fill.lineTo(x, y);
    }
    fill.lineTo(m.px + m.pw, bottom);
    fill.closeSubPath();
}

// Upper and lower both start and end on the centre line. Upper follows min(centre, y), so it
// covers the parts above the centre, where A exceeds B. Lower follows max(centre, y), covering the
// parts where B exceeds A. A point on the other side of the centre collapses onto the centre line,
// so it adds no area.
void buildDeltaPaths(const SpectrumMapping& m, const Spectrum& a, const Spectrum& b, juce::Path& line,
                     juce::Path& upper, juce::Path& lower)
{
    line.clear();
    upper.clear();
    lower.clear();
    const float centreY = m.py + 0.5f * m.ph;
    upper.startNewSubPath(m.px, centreY);
    lower.startNewSubPath(m.px, centreY);
    for (int i = 0; i < kSpectrumPoints; ++i)
    {
        const float x = m.pointX(i);
        const float y = m.deltaToY(deltaDb(a[(size_t) i], b[(size_t) i]));
        if (i == 0)
            line.startNewSubPath(x, y);
        else
            line.lineTo(x, y);
        upper.lineTo(x, std::min(centreY, y));
        lower.lineTo(x, std::max(centreY, y));
    }
    upper.lineTo(m.px + m.pw, centreY);
    upper.closeSubPath();
    lower.lineTo(m.px + m.pw, centreY);
    lower.closeSubPath();
}

// Integer division puts the centre on a whole pixel. The box is a fixed 144 px square around that
// centre, whatever the size of the bounds.
GonioLayout gonioLayout(const RectI& bounds) noexcept
{
    GonioLayout g;
    const int gx = bounds.getX() + bounds.getWidth() / 2;
    const int gy = bounds.getY() + bounds.getHeight() / 2;
    g.centre = { (float) gx, (float) gy };
    g.box = { (float) gx - 72.0f, (float) gy - 72.0f, 144.0f, 144.0f };
    return g;
}

// Rotates L/R by 45 degrees: side (r-l)*0.7071 goes right and mid (l+r)*0.7071 goes up, since
// screen y grows downwards. Each is held to +-1, so points stay within kRadius of the centre on
// each axis, inside the box. Example: l=r=0.5 gives s=0 and m=0.7071, which lands about 43.8 px
// above the centre.
juce::Point<float> gonioPoint(juce::Point<float> centre, float l, float r) noexcept
{
    l = finiteF(l, 0.0f);
    r = finiteF(r, 0.0f);
    const float s = std::clamp(0.7071f * (r - l), -1.0f, 1.0f);
    const float m = std::clamp(0.7071f * (l + r), -1.0f, 1.0f);
    return { centre.x + GonioLayout::kRadius * s, centre.y - GonioLayout::kRadius * m };
}

// l and r must each hold n samples. An n of zero or less leaves the path empty.
void buildGonioPath(juce::Point<float> centre, const float* l, const float* r, int n, juce::Path& path)
{
    path.clear();
    for (int i = 0; i < n; ++i)
    {
        const auto p = gonioPoint(centre, l[i], r[i]);
        if (i == 0)
            path.startNewSubPath(p);
        else
            path.lineTo(p);
    }
}

// The left offset and the right reserve are fixed pixel widths that depend on the mode. Example: a
// row 800 wide in local-file mode with the loop buttons shown gives left=142, reserve=362 and
// width 296.
RectF transportTextRect(const RectI& row, bool localFileMode, bool loopButtonsVisible) noexcept
{
    const int left = localFileMode ? 142 : 292;
    const int reserve = loopButtonsVisible ? (localFileMode ? 362 : 210) : (localFileMode ? 256 : 102);
    const int w = std::max(0, std::max(0, row.getWidth() - left) - reserve);
    return rectF((float) (row.getX() + left), (float) row.getY(), (float) w, (float) row.getHeight());
}

WaveStrip::WaveStrip(const RectI& bar) noexcept
    : x((float) bar.getX()), y((float) bar.getY()), w((float) bar.getWidth()), h((float) bar.getHeight())
{
    x0 = x + 14.0f;
    ws = std::max(0.0f, w - 28.0f);
    hb = std::max(0.0f, h);
    top = std::min(14.0f, hb);
    cap = std::min(13.0f, hb - top);
    area = std::max(0.0f, hb - top - cap - 4.0f);
    cy = y + top + 2.0f + area / 2.0f;
    cw = ws / 180.0f;
    columnWidth = std::max(1.2f, cw - 0.7f);
}

// A full-scale peak of 1 spans 0.92 of the area. The result is at least 1 px, so silence or NaN
// still draws a thin column.
float WaveStrip::halfHeight(float peak) const noexcept { return std::max(1.0f, finiteF(peak, 0.0f) * 0.46f * area); }

RectF WaveStrip::centreLine() const noexcept { return rectF(x0, (float) nearest(cy), ws, 1.0f); }

// Box 0 is left-aligned at the strip start and box 4 is right-aligned so it ends at the strip end.
// Boxes in between are centred on k/4 of the width. Example: ws=400, k=1 and a box width of 44
// centre the box at x0+100, so it starts at x0+78.
std::pair<RectF, juce::Justification> WaveStrip::timeLabelBox(int k, float boxWidth) const noexcept
{
    const float labelTop = y + hb - cap;
    if (k <= 0)
        return { rectF(x0, labelTop, boxWidth, cap), juce::Justification::centredLeft };
    if (k >= 4)
        return { rectF(x0 - boxWidth + (float) nearest(ws), labelTop, boxWidth, cap),
                 juce::Justification::centredRight };
    const double f = k / 4.0;
    return { rectF(x0 - boxWidth / 2.0f + (float) nearest(f * ws), labelTop, boxWidth, cap),
             juce::Justification::centred };
}

// The lines stop 14 px above the bar's bottom. The IN tab extends rightwards from inX and the OUT
// tab leftwards from outX, so both tabs point into the loop. The shade keeps at least 2 px even
// when outX <= inX.
LoopHandles loopHandles(const RectI& bar, float inX, float outX) noexcept
{
    const float y = (float) bar.getY();
    const float lineH = (float) bar.getHeight() - 14.0f;
    LoopHandles hd;
    hd.shade = rectF(inX, y, std::max(2.0f, outX - inX), lineH);
    hd.inLine = rectF(inX - 1.0f, y, 2.0f, lineH);
    hd.inTab = rectF(inX - 1.0f, y, 20.0f, 12.0f);
    hd.outLine = rectF(outX - 1.0f, y, 2.0f, lineH);
    hd.outTab = rectF(outX - 24.0f, y, 25.0f, 12.0f);
    hd.inText = rectF(std::trunc(inX), y, 18.0f, 12.0f);
    hd.outText = rectF(std::trunc(outX - 24.0f), y, 24.0f, 12.0f);
    return hd;
}

// The candidate end points are the right edge and 6 px left of each tab, tried rightmost first. A
// candidate wins when it does not exceed right, the caption still starts at or after leftLimit,
// and the span [end-width, end] overlaps neither tab. Example: right=500, width=80, IN tab
// 300..320, OUT tab 440..465 and leftLimit=100. 500 overlaps the OUT tab, but 434 clears both
// tabs, so the result is 434.
float captionRightEdge(float right, float width, float leftLimit, const LoopHandles& tabs) noexcept
{
    constexpr float gap = 6.0f;
    const auto clearOf = [&](float end, const RectF& tab)
    { return end <= tab.getX() || end - width >= tab.getRight(); };
    std::array<float, 3> ends { right, tabs.inTab.getX() - gap, tabs.outTab.getX() - gap };
    std::sort(ends.begin(), ends.end(), std::greater<>());
    for (const float end : ends)
        if (end <= right && end - width >= leftLimit && clearOf(end, tabs.inTab) && clearOf(end, tabs.outTab))
            return end;
    return right;
}

// With no active region, every column counts as inside. A column counts as played when its x is at
// or left of the playhead.
ColumnTone columnTone(bool regionActive, float cx, float startX, float endX, float playX) noexcept
{
    const bool inside = ! regionActive || (startX <= cx && cx <= endX);
    const bool played = cx <= playX;
    if (played)
        return inside ? ColumnTone::played : ColumnTone::playedOutside;
    return inside ? ColumnTone::ahead : ColumnTone::aheadOutside;
}

// Lays out an 8 px top pad, a title row (up to 15), a gap (up to 8), the bar (up to 8), a gap (up
// to 5) and the hint with what is left. Each part is cut to what remains. The title is at most 560
// wide, and the times fill the rest of the row. Progress is position over duration; a zero
// duration reads as 0, and the result is held to 0..1. Example: 30 s of 120 s with ws=400 gives a
// 100 px fill, and the 2 px marker overhangs the bar by 3 px above and below.
TrackBarLayout trackBarLayout(const RectI& bar, double positionSeconds, double durationSeconds) noexcept
{
    TrackBarLayout t;
    const float x0 = (float) bar.getX() + 14.0f;
    const float y = (float) bar.getY();
    const float ws = (float) std::max(0, bar.getWidth() - 28);
    const float hh = (float) std::max(0, bar.getHeight() - 16);
    const float th = std::min(15.0f, hh);
    const float tw = std::min(ws, 560.0f);
    t.title = rectF(x0, y + 8.0f, tw, th);
    t.times = rectF(x0 + tw, y + 8.0f, ws - tw, th);

    float rest = hh - th;
    const float g1 = std::min(8.0f, rest);
    rest -= g1;
    const float bh = std::min(8.0f, rest);
    const float by = y + 8.0f + th + g1;
    t.bar = rectF(x0, by, ws, bh);

    double p = durationSeconds != 0.0 ? positionSeconds / durationSeconds : 0.0;
    p = std::clamp(finiteOr(p, 0.0), 0.0, 1.0);
    const float px = (float) p * ws;
    t.fill = rectF(x0, by, px, bh);
    t.marker = rectF(x0 + px - 1.0f, by - 3.0f, 2.0f, bh + 6.0f);

    rest -= bh;
    const float g2 = std::min(5.0f, rest);
    t.hint = rectF(x0, by + bh + g2, ws, rest - g2);
    return t;
}

// Rows are 26 px and divided as integers, so a height of 100 gives 3 rows. Any height under 26,
// including a negative one, still gives 1.
int playlistVisibleRows(int height) noexcept { return std::max(1, height / 26); }

// The four bars are 1.65 px tall, spaced 3.1 px apart and start 4 px in from the link's left edge.
// The stack's top sits 5.5 px above the link's integer mid-height.
std::array<RectF, 4> makerLogoBars(const RectI& link) noexcept
{
    static constexpr float widths[] = { 12.0f, 7.92f, 12.0f, 4.56f };
    const float t0 = (float) (link.getY() + link.getHeight() / 2) - 5.5f;
    std::array<RectF, 4> bars;
    for (int k = 0; k < 4; ++k)
        bars[(size_t) k] = { (float) link.getX() + 4.0f, t0 + 3.1f * (float) k, widths[k], 1.65f };
    return bars;
}

} // namespace pelmora::draw
