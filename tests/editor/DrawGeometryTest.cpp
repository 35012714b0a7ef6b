/*
 * Tests the pure geometry behind the editor's drawing. It covers the rectangles of the header, the
 * meter and correlation cells, the wave strip, the track bar, the loop handles and the transport
 * text. It also covers the log-frequency and decibel axes of the spectrum plot with their grid
 * rows, the builders of the spectrum, delta and goniometer paths, and the small rules that pick
 * colours and caption positions. Exact positions are checked at the nominal layout, and NaN,
 * infinities and tiny cells are checked to give no negative sizes and no points outside the plot.
 */
#include "DrawGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pelmora::draw;

namespace
{
const float kNaNf = std::numeric_limits<float>::quiet_NaN();
const float kInfF = std::numeric_limits<float>::infinity();

// Checks position and size to within 1e-3 px by default, enough for the fractional offsets these
// layouts produce.
void expectRect(const RectF& r, float x, float y, float w, float h, float tol = 1.0e-3f)
{
    EXPECT_NEAR(r.getX(), x, tol);
    EXPECT_NEAR(r.getY(), y, tol);
    EXPECT_NEAR(r.getWidth(), w, tol);
    EXPECT_NEAR(r.getHeight(), h, tol);
}

void expectNoNegativeSize(const RectF& r)
{
    EXPECT_GE(r.getWidth(), 0.0f);
    EXPECT_GE(r.getHeight(), 0.0f);
}

// A plot from x 28 to 606 and y 122 to 294, used for every spectrum mapping below.
const RectI kPlot { 28, 122, 578, 172 };
} // namespace

TEST(DrawGeometry, HeaderMeterAndCorrCellsAtTheNominalLayout)
{
    const auto header = headerLayout({ 0, 0, 820, 40 });
    expectRect(header.title, 16, 0, 96, 40);
    expectRect(header.status, 112, 0, 295, 40);

    // The same cell at x 0 and x 340 shows every part moves only horizontally with the cell.
    for (int shift : { 0, 340 })
    {
        SCOPED_TRACE(shift);
        const auto c = meterCellLayout({ shift, 40, 340, 76 });
        expectRect(c.dot, shift + 16.0f, 70.5f, 11, 11);
        expectRect(c.label, shift + 38.0f, 52, 185, 18);
        expectRect(c.info, shift + 38.0f, 70, 185, 16);
        expectRect(c.loudness, shift + 220.0f, 52, 104, 28);
        expectRect(c.caption, shift + 220.0f, 80, 104, 24);
        expectRect(c.track, shift + 16.0f, 110, 308, 2);
        expectRect(c.loopLine, (float) shift, 113, 340, 2.5f);
    }

    // The track is inset 14 px each side, 694 to 806, and the centre tick sits at 694 + 56 = 750.
    const auto corr = corrLayout({ 680, 40, 140, 76 }, 0.0f);
    expectRect(corr.caption, 694, 54, 112, 13);
    expectRect(corr.value, 694, 67, 112, 22);
    expectRect(corr.track, 694, 94, 112, 5);
    EXPECT_EQ(corr.tickX, 750);
    EXPECT_FLOAT_EQ(corr.tickTop, 93.0f);
    EXPECT_FLOAT_EQ(corr.tickBottom, 100.0f);
}

// The bar spans v times the 56 px half-track from the centre, e.g. -0.1 gives 5.6 px starting at
// 744.4; the table shows NaN drawn like 0 and 7 held at full width.
TEST(DrawGeometry, CorrBarGrowsFromTheCentre)
{
    const RectI cell { 680, 40, 140, 76 };
    const struct
    {
        float v;
        float x, w;
    } cases[] = {
        { 0.0f, 750.0f, 2.0f },   // never narrower than 2 px, starting at the centre
        { 1.0f, 750.0f, 56.0f },  // to the right end of the track
        { -1.0f, 694.0f, 56.0f }, // to the left end
        { -0.1f, 744.4f, 5.6f },  { kNaNf, 750.0f, 2.0f },
        { 7.0f, 750.0f, 56.0f }, // a damaged value stays inside the cell
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.v);
        const auto bar = corrLayout(cell, c.v).bar;
        EXPECT_NEAR(bar.getX(), c.x, 1.0e-3f);
        EXPECT_NEAR(bar.getWidth(), c.w, 1.0e-3f);
        EXPECT_FLOAT_EQ(bar.getY(), 94.0f);
    }
}

// An empty cell, a 10 by 8 cell and a 30 by 20 cell are all smaller than the insets the builders
// subtract, so each size must stop at zero.
TEST(DrawGeometry, TinyCellsNeverGiveNegativeSizes)
{
    for (const RectI r : { RectI { 0, 0, 0, 0 }, RectI { 5, 5, 10, 8 }, RectI { 0, 0, 30, 20 } })
    {
        const auto h = headerLayout(r);
        expectNoNegativeSize(h.title);
        expectNoNegativeSize(h.status);
        const auto c = meterCellLayout(r);
        for (const auto& x : { c.dot, c.label, c.info, c.loudness, c.caption, c.track, c.loopLine })
            expectNoNegativeSize(x);
        const auto k = corrLayout(r, 0.5f);
        for (const auto& x : { k.caption, k.value, k.track, k.bar })
            expectNoNegativeSize(x);
        const WaveStrip s(r);
        expectNoNegativeSize(s.topStrip());
        expectNoNegativeSize(s.centreLine());
        expectNoNegativeSize(s.timeLabelBox(2, 44).first);
        const auto t = trackBarLayout(r, 10.0, 100.0);
        for (const auto& x : { t.title, t.times, t.bar, t.fill, t.marker, t.hint })
            expectNoNegativeSize(x);
        const auto hd = loopHandles(r, 20.0f, 10.0f);
        for (const auto& x : { hd.shade, hd.inLine, hd.outLine })
            expectNoNegativeSize(x);
        expectNoNegativeSize(transportTextRect(r, true, true));
    }
}

// The axis is logarithmic from 20 Hz at x 28 to 20 kHz at x 606; 1 kHz lands at 28 + 578 x ln 50 /
// ln 1000, about 355.3.
TEST(DrawGeometry, FrequencyAxisAndGridLines)
{
    const SpectrumMapping m(kPlot);
    EXPECT_NEAR(m.freqToX(20.0f), 28.0f, 1.0e-3f);
    EXPECT_NEAR(m.freqToX(20000.0f), 606.0f, 1.0e-3f);
    EXPECT_NEAR(m.pointX(0), 28.0f, 1.0e-4f);
    EXPECT_NEAR(m.pointX(179), 606.0f, 1.0e-3f);
    // Point i sits at 20 * 1000^(i / 179) Hz on the same axis.
    EXPECT_NEAR(m.pointX(90), m.freqToX(20.0f * std::pow(1000.0f, 90.0f / 179.0f)), 1.0e-2f);
    // 1 kHz is ln(50) / ln(1000) of the way across.
    EXPECT_NEAR(m.freqToX(1000.0f), 28.0f + 578.0f * std::log(50.0f) / std::log(1000.0f), 1.0e-2f);

    // Grid frequencies must rise strictly so their lines and labels never overlap or swap.
    for (size_t i = 1; i < kFreqGrid.size(); ++i)
        EXPECT_GT(m.freqToX(kFreqGrid[i].hz), m.freqToX(kFreqGrid[i - 1].hz));
    EXPECT_STREQ(kFreqGrid[5].label, "1k");
}

// 0 dB maps to the top (122) and -66 dB to the bottom (294), about 2.61 px per dB; values beyond
// either end, NaN and -inf land on an edge.
TEST(DrawGeometry, LevelAxisAndTheDecibelGridRows)
{
    const SpectrumMapping m(kPlot);
    EXPECT_FLOAT_EQ(m.levelToY(0.0f), 122.0f);
    EXPECT_FLOAT_EQ(m.levelToY(6.0f), 122.0f); // above 0 dB: top edge
    EXPECT_FLOAT_EQ(m.levelToY(-66.0f), 294.0f);
    EXPECT_FLOAT_EQ(m.levelToY(-72.0f), 294.0f); // below -66 dB: bottom edge
    EXPECT_FLOAT_EQ(m.levelToY(kNaNf), 294.0f);
    EXPECT_FLOAT_EQ(m.levelToY(-kInfF), 294.0f);

    // A / B rows are the levels 0, -12 .. -60 dB of the level axis.
    const auto [abRows, abCount] = levelGridRows(false);
    ASSERT_EQ(abCount, 6);
    for (int k = 0; k < abCount; ++k)
    {
        EXPECT_NEAR(m.py + abRows[k].phi * m.ph, m.levelToY(-12.0f * (float) k), 1.0e-3f) << k;
        EXPECT_EQ(juce::String(abRows[k].label), k == 0 ? juce::String("0") : juce::String(-12 * k));
        EXPECT_FALSE(abRows[k].zeroLine);
    }

    // DELTA rows are +12, +6, 0, -6, -12 dB of the delta axis; only 0 is the dark line.
    const auto [dRows, dCount] = levelGridRows(true);
    ASSERT_EQ(dCount, 5);
    const float levels[] = { 12.0f, 6.0f, 0.0f, -6.0f, -12.0f };
    for (int k = 0; k < dCount; ++k)
    {
        EXPECT_NEAR(m.py + dRows[k].phi * m.ph, m.deltaToY(levels[k]), 1.0e-3f) << k;
        EXPECT_EQ(dRows[k].zeroLine, k == 2);
    }
    // Values beyond ±15 dB stay on the plot's edges.
    EXPECT_FLOAT_EQ(m.deltaToY(15.0f), 122.0f);
    EXPECT_FLOAT_EQ(m.deltaToY(-15.0f), 294.0f);
}

// The table shows a - b clamped to ±15 dB, e.g. -30 and -36 give 6, and 0 whenever neither level
// is above -68 dB.
TEST(DrawGeometry, DeltaOfTwoSpectra)
{
    const struct
    {
        float a, b, d;
    } cases[] = {
        { -20.0f, -50.0f, 15.0f },                                                         // clamped
        { -50.0f, -20.0f, -15.0f }, { -70.0f, -67.0f, -3.0f },                             // b alone above -68
        { -69.0f, -80.0f, 0.0f },                                                          // neither above -68
        { -72.0f, -72.0f, 0.0f },   { -30.0f, -36.0f, 6.0f },   { kNaNf, -30.0f, -15.0f }, // NaN reads as the floor
        { kInfF, kInfF, 0.0f },     { -kInfF, -30.0f, -15.0f },
    };
    // Exact float equality works here because every expected value is an integer number of
    // decibels.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(deltaDb(c.a, c.b), c.d) << c.a << " " << c.b;
}

// Bands 1 to 5 exist and 0 and 6 do not; band 1 runs from the plot's left edge to 80 Hz, band 5
// from 5 kHz to the right edge, and each band starts where the one before ends.
TEST(DrawGeometry, BandShadingEdges)
{
    const SpectrumMapping m(kPlot);
    EXPECT_FALSE(bandEdges(0).has_value());
    EXPECT_FALSE(bandEdges(6).has_value());
    EXPECT_NEAR(m.freqToX(bandEdges(1)->first), 28.0f, 1.0e-3f);
    EXPECT_NEAR(m.freqToX(bandEdges(1)->second), m.freqToX(80.0f), 1.0e-3f);
    EXPECT_NEAR(m.freqToX(bandEdges(5)->first), m.freqToX(5000.0f), 1.0e-3f);
    EXPECT_NEAR(m.freqToX(bandEdges(5)->second), 606.0f, 1.0e-3f);
    for (int band = 1; band < 5; ++band)
        EXPECT_EQ(bandEdges(band)->second, bandEdges(band + 1)->first);
}

// A spectrum at -72 dB is below the -66 dB floor, so the line lies flat on y 294 across the full
// width and the fill has no height.
TEST(DrawGeometry, SpectrumPathsAtRestLieOnTheBottomEdgeAndDeltaOnTheCentre)
{
    const SpectrumMapping m(kPlot);
    Spectrum quiet;
    quiet.fill(-72.0f);
    juce::Path line, fill;
    buildSpectrumPaths(m, quiet, line, fill);
    const auto lb = line.getBounds();
    expectRect(lb, 28, 294, 578, 0);
    EXPECT_FLOAT_EQ(fill.getBounds().getHeight(), 0.0f);

    // A loud, damaged spectrum stays inside the plot.
    Spectrum wild;
    // Every third point is NaN, +20 dB or -inf, so each kind of damage sits next to the others.
    for (size_t i = 0; i < wild.size(); ++i)
        wild[i] = (i % 3 == 0) ? kNaNf : (i % 3 == 1 ? 20.0f : -kInfF);
    buildSpectrumPaths(m, wild, line, fill);
    EXPECT_TRUE(RectF(28, 122, 578, 172).expanded(0.01f).contains(line.getBounds()));
    EXPECT_TRUE(RectF(28, 122, 578, 172).expanded(0.01f).contains(fill.getBounds()));

    // Equal spectra give a zero delta, so the delta line lies on the centre at y 208 and both
    // shaded areas are flat.
    juce::Path delta, upper, lower;
    buildDeltaPaths(m, quiet, quiet, delta, upper, lower);
    expectRect(delta.getBounds(), 28, 208, 578, 0);
    EXPECT_FLOAT_EQ(upper.getBounds().getHeight(), 0.0f);
    EXPECT_FLOAT_EQ(lower.getBounds().getHeight(), 0.0f);

    // A louder everywhere: only the upper area has extent, reaching the top edge.
    Spectrum a;
    // At -20 against -72 the 52 dB difference clamps to +15, so the upper area runs from 208 up to
    // 122, 86 px high.
    a.fill(-20.0f);
    buildDeltaPaths(m, a, quiet, delta, upper, lower);
    expectRect(upper.getBounds(), 28, 122, 578, 86);
    EXPECT_FLOAT_EQ(lower.getBounds().getHeight(), 0.0f);
    // Rebuilding replaces the previous contents.
    buildDeltaPaths(m, quiet, a, delta, upper, lower);
    EXPECT_FLOAT_EQ(upper.getBounds().getHeight(), 0.0f);
    expectRect(lower.getBounds(), 28, 208, 578, 86);
}

// The cell's centre gives (717, 214), and the 144 px box is centred on it, starting at 645, 142.
TEST(DrawGeometry, GoniometerShapes)
{
    // Points that ignore the box edges would show up below through the damaged trace, which must
    // stay inside it.
    const auto g = gonioLayout({ 614, 116, 206, 196 });
    EXPECT_EQ(g.centre, juce::Point<float>(717.0f, 214.0f));
    expectRect(g.box, 645, 142, 144, 144);

    constexpr int n = 512;
    float l[n], r[n];
    juce::Path path;
    auto trace = [&](auto signal)
    {
        for (int i = 0; i < n; ++i)
        {
            const float s = 0.9f * std::sin(0.05f * (float) i);
            signal(s, l[i], r[i]);
        }
        buildGonioPath(g.centre, l, r, n, path);
        return path.getBounds();
    };

    // Equal channels form a vertical line and opposite channels a horizontal one, so height
    // follows the sum of the channels and width their difference.
    const auto mono = trace([](float s, float& a, float& b) { a = b = s; });
    EXPECT_NEAR(mono.getWidth(), 0.0f, 1.0e-4f); // a vertical line
    EXPECT_GT(mono.getHeight(), 100.0f);
    EXPECT_NEAR(mono.getCentreX(), 717.0f, 1.0e-4f);

    const auto antiphase = trace(
        [](float s, float& a, float& b)
        {
            a = s;
            b = -s;
        });
    EXPECT_NEAR(antiphase.getHeight(), 0.0f, 1.0e-4f); // a horizontal line
    EXPECT_GT(antiphase.getWidth(), 100.0f);
    EXPECT_NEAR(antiphase.getCentreY(), 214.0f, 1.0e-4f);

    // All-zero samples put every point on the centre, which gives empty bounds.
    const auto silence = trace([](float, float& a, float& b) { a = b = 0.0f; });
    EXPECT_TRUE(silence.isEmpty());

    // NaN on the left and +inf on the right for positive samples still keep each point within the
    // box.
    const auto damaged = trace(
        [](float s, float& a, float& b)
        {
            a = kNaNf;
            b = s > 0 ? kInfF : s;
        });
    EXPECT_TRUE(g.box.expanded(0.01f).contains(damaged));

    // Left channel only runs upper-left to lower-right; clamped points sit on the box edge.
    const auto left = gonioPoint(g.centre, 0.5f, 0.0f);
    // Left alone at 0.5 moves the point up and to the left by equal amounts, a 45 degree diagonal.
    EXPECT_LT(left.x, 717.0f);
    EXPECT_LT(left.y, 214.0f);
    EXPECT_NEAR(717.0f - left.x, 214.0f - left.y, 1.0e-4f);
    // Full-scale equal channels land 61.92 px straight above the centre; NaN on both sides maps to
    // the centre.
    EXPECT_EQ(gonioPoint(g.centre, 1.0f, 1.0f), juce::Point<float>(717.0f, 214.0f - 61.92f));
    EXPECT_EQ(gonioPoint(g.centre, kNaNf, kNaNf), g.centre);
}

TEST(DrawGeometry, TransportTextLeavesRoomForTheButtons)
{
    // The text starts at 142 in file mode and 292 otherwise; the loop buttons take 108 px from its
    // width (106 px in file mode).
    const RectI row { 0, 388, 820, 36 };
    const struct
    {
        bool file, loopButtons;
        float x, w;
    } cases[] = {
        { false, false, 292, 426 },
        { false, true, 292, 318 },
        { true, false, 142, 422 },
        { true, true, 142, 316 },
    };
    // Only x and width change; the text keeps the row's full height of 36.
    for (const auto& c : cases)
        expectRect(transportTextRect(row, c.file, c.loopButtons), c.x, 388, c.w, 36);
}

TEST(DrawGeometry, StandardWaveStripAndItsTimeLabels)
{
    // The strip is inset 14 px each side, 792 px wide; its centre is 424 + 14 + 33 / 2 = 456.5.
    const WaveStrip s({ 0, 424, 820, 64 });
    EXPECT_FLOAT_EQ(s.x0, 14.0f);
    EXPECT_FLOAT_EQ(s.ws, 792.0f);
    EXPECT_FLOAT_EQ(s.top, 14.0f);
    EXPECT_FLOAT_EQ(s.cap, 13.0f);
    EXPECT_FLOAT_EQ(s.area, 33.0f);
    EXPECT_FLOAT_EQ(s.cy, 456.5f);
    EXPECT_FLOAT_EQ(s.cw, 4.4f);
    EXPECT_NEAR(s.columnWidth, 3.7f, 1.0e-5f);
    // Silence or NaN still draws 1 px either side; full scale reaches 0.46 of the 33 px area,
    // 15.18 px.
    EXPECT_FLOAT_EQ(s.halfHeight(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(s.halfHeight(kNaNf), 1.0f);
    EXPECT_FLOAT_EQ(s.halfHeight(1.0f), 0.46f * 33.0f);
    expectRect(s.centreLine(), 14, 457, 792, 1); // nearest(456.5)
    // xOf maps 0..1 across the strip, 14 + 0.1 x 792 = 93.2; at 0.4 it is 330.8, far enough right
    // for the looping caption.
    EXPECT_FLOAT_EQ(s.xOf(0.1), 93.2f);
    EXPECT_FALSE(s.loopingCaptionFits(s.xOf(0.1)));
    EXPECT_TRUE(s.loopingCaptionFits(s.xOf(0.4)));

    const struct
    {
        int k;
        float x;
        juce::Justification j;
    } ramBoxes[] = {
        { 0, 14, juce::Justification::centredLeft },   { 1, 189, juce::Justification::centred },
        { 2, 387, juce::Justification::centred },      { 3, 585, juce::Justification::centred },
        { 4, 760, juce::Justification::centredRight },
    };
    // The five labels are centred at 14 + 198k (212, 410, 608 for k 1 to 3), 23 px left of each;
    // the first is aligned left at 14, the last right to end at 806, all in the bottom 13 px at y
    // 475.
    for (const auto& b : ramBoxes)
    {
        const auto [box, just] = s.timeLabelBox(b.k, 46.0f);
        expectRect(box, b.x, 475, 46, 13);
        EXPECT_EQ(just, b.j);
    }
    // A narrower label still ends exactly at the strip's right end.
    EXPECT_FLOAT_EQ(s.timeLabelBox(4, 44.0f).first.getRight(), 806.0f); // ends at the strip's end
}

TEST(DrawGeometry, LoopHandlesAndColumnColours)
{
    const RectI bar { 0, 424, 820, 64 };
    // The positions 330.8 and 489.2 are xOf(0.4) and xOf(0.6) on this strip: lines are 2 px wide
    // from 1 px left of each point, the IN tab runs 20 px right from in - 1, the OUT tab 25 px
    // ends at out + 1, and text boxes fall on whole pixels.
    const auto h = loopHandles(bar, 330.8f, 489.2f);
    expectRect(h.shade, 330.8f, 424, 158.4f, 50);
    expectRect(h.inLine, 329.8f, 424, 2, 50);
    expectRect(h.inTab, 329.8f, 424, 20, 12);
    expectRect(h.outLine, 488.2f, 424, 2, 50);
    expectRect(h.outTab, 465.2f, 424, 25, 12);
    expectRect(h.inText, 330, 424, 18, 12);
    expectRect(h.outText, 465, 424, 24, 12);
    // An end at or before the start still shades 2 px from the start.
    expectRect(loopHandles(bar, 300.0f, 250.0f).shade, 300, 424, 2, 50);

    // With no region, columns left of the playhead are played and the rest ahead; with a region,
    // columns outside it take the outside tones.
    const struct
    {
        bool region;
        float cx;
        ColumnTone tone;
    } cases[] = {
        { false, 100, ColumnTone::played },       { false, 300, ColumnTone::ahead },
        { true, 100, ColumnTone::playedOutside }, { true, 180, ColumnTone::played },
        { true, 200, ColumnTone::played },        { true, 250, ColumnTone::ahead },
        { true, 400, ColumnTone::aheadOutside },
    };
    // A column at the playhead, 200, counts as played, and one at the region's end, 250, as ahead.
    for (const auto& c : cases) // region 150..250, playhead at 200
        EXPECT_EQ(columnTone(c.region, c.cx, 150.0f, 250.0f, 200.0f), c.tone) << c.cx;
}

TEST(DrawGeometry, RightAlignedCaptionKeepsClearOfTheLoopTabs)
{
    // Strip from 14 to 806, a caption 210 px wide; tabs: IN at [in - 1, in + 19], OUT at [out - 24, out + 1].
    const RectI bar { 0, 424, 820, 64 };
    // An OUT at 806 puts its tab at 782 to 807, so the caption ends 6 px before it at 776; at 610
    // it goes left of 586, ending at 580.
    const struct
    {
        float in, out, leftLimit;
        float end;
    } cases[] = {
        { 100, 400, 14, 806.0f },  // both tabs left of the caption: it stays at the right edge
        { 100, 806, 14, 776.0f },  // OUT at the strip's end: the caption ends 6 px before its tab
        { 100, 610, 14, 580.0f },  // OUT inside the caption's span: moved left of it
        { 600, 806, 14, 593.0f },  // left of OUT would hit IN: it goes left of IN
        { 600, 806, 400, 806.0f }, // left of IN would cross the left caption: no room, it stays at the right end
        { 100, 806, 566, 776.0f }, // the left caption leaves exactly enough room
        { 100, 806, 567, 806.0f }, // one pixel less: no room
    };
    // In the IN 600 case the caption moved left of OUT would span 566 to 776 and cross IN's tab at
    // 599, so it ends at 593; with a left limit of 400 its start, 383, is too far left and it
    // keeps the right end.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(captionRightEdge(806.0f, 210.0f, c.leftLimit, loopHandles(bar, c.in, c.out)), c.end)
            << c.in << " " << c.out;
}

TEST(DrawGeometry, TrackBarLayoutAndProgress)
{
    const RectI bar { 0, 424, 820, 64 };
    // 30 of 120 seconds fills a quarter of the 792 px bar, 198 px, and the 2 px marker is centred
    // on the fill's end at 211.
    const auto t = trackBarLayout(bar, 30.0, 120.0);
    expectRect(t.title, 14, 432, 560, 15);
    expectRect(t.times, 574, 432, 232, 15);
    expectRect(t.bar, 14, 455, 792, 8);
    expectRect(t.fill, 14, 455, 198, 8);
    expectRect(t.marker, 211, 452, 2, 14);
    expectRect(t.hint, 14, 468, 792, 12);

    // Time past the end fills the bar and puts the marker at 805; negative time leaves no fill and
    // the marker at 13.
    const auto beyond = trackBarLayout(bar, 500.0, 120.0);
    EXPECT_FLOAT_EQ(beyond.fill.getWidth(), 792.0f);
    EXPECT_FLOAT_EQ(beyond.marker.getX(), 805.0f);
    const auto negative = trackBarLayout(bar, -5.0, 120.0);
    EXPECT_FLOAT_EQ(negative.fill.getWidth(), 0.0f);
    EXPECT_FLOAT_EQ(negative.marker.getX(), 13.0f);
    // A NaN position draws as no progress.
    EXPECT_FLOAT_EQ(trackBarLayout(bar, std::nan(""), 120.0).fill.getWidth(), 0.0f);
}

TEST(DrawGeometry, PlaylistRowsAndMakerLogo)
{
    // The row count is at least 1, even for a zero height.
    EXPECT_EQ(playlistVisibleRows(126), 4);
    EXPECT_EQ(playlistVisibleRows(25), 1);
    EXPECT_EQ(playlistVisibleRows(0), 1);

    // Four bars share x 702, one every 3.1 px from 494.5, each 1.65 px high; the widths are given
    // by the table.
    const auto bars = makerLogoBars({ 698, 488, 108, 24 });
    const float widths[] = { 12.0f, 7.92f, 12.0f, 4.56f };
    for (int k = 0; k < 4; ++k)
        expectRect(bars[(size_t) k], 702, 494.5f + 3.1f * (float) k, widths[k], 1.65f);
}
