/*
 * Paints each region of the editor from a Scene, a snapshot of layout rectangles and state values,
 * into a juce::Graphics, taking its geometry from the DrawGeometry functions. PaintCache holds
 * fonts built once, cached strings that are rebuilt through a builder lambda only when their key
 * changes, and juce::Path objects reused between paints. Fixed captions are built once at
 * namespace scope. waveBarMode decides which of the three wave-bar painters applies. The local
 * overview and the RAM history share the column-tone, handle, playhead and caption helpers.
 */
#include "DrawPanels.h"

#include "EditorFont.h"
#include "EditorPalette.h"
#include "EditorSources.h"

#include <algorithm>
#include <cmath>

namespace pelmora::draw
{
namespace
{
using J = juce::Justification;
using namespace pelmora::editor;

// Fixed texts are built once, so a paint builds no strings for them.
const juce::String kTitle = juce::String::fromUTF8("TESMAR\xc2\xb7"
                                                   "AB");
// Built with fromUTF8 because the literal holds non-ASCII UTF-8 bytes, which juce::String's plain
// char constructor is not meant for.
const juce::String kLabelA = juce::String::fromUTF8("A \xc2\xb7 MIX");
const juce::String kLufs = "LUFS";
const juce::String kCorr = "CORR";
const juce::String kTrim = "TRIM";
const juce::String kL = "L", kR = "R", kIn = "IN", kOut = "OUT";
const juce::String kDropHint = "DROP WAV / FLAC / AIFF / MP3 ANYWHERE OR CLICK + LOAD";
const juce::String kTrackBarHint =
    juce::String::fromUTF8("CLICK BAR TO SEEK TRACK  \xc2\xb7  OR CLICK 'LOOP' ABOVE TO FREEZE & LOOP 60s RAM BUFFER");
const juce::String kRamPlaceholder = juce::String::fromUTF8(
    "60s RAM LOOP BUFFER  \xc2\xb7  PRESS PLAY IN YOUR MUSIC APP OR BROWSER TO CAPTURE LIVE WAVEFORM");
const juce::String kFrozenHint = juce::String::fromUTF8("DRAG HANDLES TO TRIM  \xc2\xb7  DOUBLE-CLICK FOR LIVE");
const juce::String kLiveHint = juce::String::fromUTF8("DRAG ANY SECTION TO LOOP  \xc2\xb7  OR CLICK 'LOOP' ABOVE");
const juce::String kEmptyPlaylist =
    "No local files loaded - drag & drop WAV / FLAC / AIFF / MP3 anywhere on the window";
const juce::String kLocal = "LOCAL";
const juce::String kProduct = juce::String::fromUTF8("TESMAR\xc2\xb7"
                                                     "AB  v0.2 BETA");
const juce::String kMaker = "Ostrela Lab";
const juce::String kDropVeil = "DROP WAV / FLAC / MP3 TO LOAD REFERENCE";

// Converted once, in the same order as kFreqGrid, so the spectrum painter can index both arrays by
// grid line.
const std::array<juce::String, kFreqGrid.size()> kFreqLabels = []
{
    std::array<juce::String, kFreqGrid.size()> a;
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = kFreqGrid[i].label;
    return a;
}();

// The array sizes match the 6 A/B rows and the 5 delta rows that levelGridRows returns.
struct GridLabels
{
    juce::String ab[6], delta[5];
};
const GridLabels kGridLabels = []
{
    GridLabels l;
    auto [ab, nab] = levelGridRows(false);
    for (int i = 0; i < nab; ++i)
        l.ab[i] = ab[i].label;
    auto [d, nd] = levelGridRows(true);
    for (int i = 0; i < nd; ++i)
        l.delta[i] = d[i].label;
    return l;
}();

// stone breaks out of the switch to the shared return, so stone and any unlisted value both draw
// in kStone.
juce::Colour toneColour(Tone t)
{
    switch (t)
    {
        case Tone::ink:
            return kInk;
        case Tone::orange:
            return kOrange;
        case Tone::stone:
            break;
    }
    return kStone;
}

// The final true asks drawText to end text that does not fit with an ellipsis instead of cutting
// it off.
void text(juce::Graphics& g, const juce::String& t, const RectF& r, J j) { g.drawText(t, r, j, true); }

// A right-aligned caption of the top strip that would run into a loop tab moves
// left of it where there is room; where there is none it stays at the right end.
void captionClearOfTabs(juce::Graphics& g, const juce::String& t, const WaveStrip& strip, const LoopHandles& tabs,
                        float leftLimit)
{
    // Measures with the Graphics' current font, so the caller must set the caption font before
    // calling.
    const float right = strip.x0 + strip.ws;
    const float end = captionRightEdge(right, g.getCurrentFont().getStringWidthFloat(t), leftLimit, tabs);
    text(g, t, rectF(strip.x0, strip.y, end - strip.x0, strip.top), J::centredRight);
}

// NaN and infinities read as 0.
float clamp01(float v) noexcept { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// Layout rectangles collapse to empty when space runs out; those are skipped rather than filled.
void fill(juce::Graphics& g, const RectF& r)
{
    if (! r.isEmpty())
        g.fillRect(r);
}

// Sets its own label font, so callers that draw text afterwards set their font again.
void drawHandles(juce::Graphics& g, const LoopHandles& hd, PaintCache& c)
{
    g.setColour(kOrange);
    fill(g, hd.inLine);
    fill(g, hd.inTab);
    fill(g, hd.outLine);
    fill(g, hd.outTab);
    g.setColour(kPlateBg);
    g.setFont(c.font(8.5f, true));
    text(g, kIn, hd.inText, J::centred);
    text(g, kOut, hd.outText, J::centred);
}

// The playhead is 1.5 px wide and centred on pX. It runs from 1 px below the top to 14 px above
// the bottom, leaving the time labels clear.
void drawPlayhead(juce::Graphics& g, const WaveStrip& strip, float pX, juce::Colour colour)
{
    g.setColour(colour);
    fill(g, rectF(pX - 0.75f, strip.y + 1.0f, 1.5f, strip.h - 15.0f));
}

// Each column is centred on the strip's centre line and is twice halfHeight tall.
void drawColumn(juce::Graphics& g, const WaveStrip& strip, int i, float peak)
{
    const float a = strip.halfHeight(peak);
    g.fillRect(RectF(strip.columnLeft(i), strip.cy - a, strip.columnWidth, 2.0f * a));
}

/** Title and artist of the player, rebuilt only when the answer changes. */
const juce::String& nowPlayingText(PaintCache& c, const NowPlayingInfo& np)
{
    // Keyed on the raw UTF-8 title and artist, so the juce::String conversion and the join run
    // only when either one changes.
    auto& cache = c.nowPlayingTitle;
    if (! cache.valid || cache.key.first != np.title || cache.key.second != np.artist)
    {
        cache.key = { np.title, np.artist };
        cache.text =
            titleWithArtist(juce::String::fromUTF8(np.title.c_str()), juce::String::fromUTF8(np.artist.c_str()));
        cache.valid = true;
    }
    return cache.text;
}
} // namespace

// Returns null when there is no track list or when the index lies outside 0..size-1;
// isPositiveAndBelow rejects negatives too.
const LocalFilePlayer::Track* Scene::currentTrack() const noexcept
{
    if (tracks == nullptr || ! juce::isPositiveAndBelow(currentIndex, (int) tracks->size()))
        return nullptr;
    return (*tracks)[(size_t) currentIndex].get();
}

// Pre-builds every size/weight pair the painters pass in. font() compares the height with exact
// float equality, so callers must use these same literals; any other pair builds a fresh font on
// every call without storing it.
PaintCache::PaintCache()
{
    static constexpr std::pair<float, bool> used[] = {
        { 13.0f, true }, { 10.5f, true }, { 11.5f, true },  { 10.0f, false }, { 23.0f, true },
        { 9.0f, true },  { 9.5f, true },  { 17.0f, true },  { 9.0f, false },  { 10.0f, true },
        { 8.5f, true },  { 8.5f, false }, { 11.0f, false }, { 11.0f, true },  { 15.0f, true },
    };
    for (auto [h, bold] : used)
        fonts.push_back({ h, bold, editor::editorFont(h, bold) });
}

juce::Font PaintCache::font(float height, bool bold) const
{
    for (const auto& f : fonts)
        if (f.height == height && f.bold == bold)
            return f.font;
    return editor::editorFont(height, bold);
}

// A bar without area gets none, and local-file mode always gets the overview. The track bar needs
// an unfrozen scriptable source with valid now-playing data longer than 1 s; everything else falls
// to the RAM history. paintTrackBar dereferences s.nowPlaying, so it relies on the trackBar case.
WaveBarMode waveBarMode(const Scene& s) noexcept
{
    if (s.waveBar.getWidth() < 1 || s.waveBar.getHeight() < 1)
        return WaveBarMode::none;
    if (s.localFileMode)
        return WaveBarMode::localOverview;
    if (! s.freezeActive && s.scriptableSource && s.nowPlayingValid() && s.nowPlaying->durationSeconds > 1.0)
        return WaveBarMode::trackBar;
    return WaveBarMode::ramHistory;
}

void paintBackground(juce::Graphics& g, const Scene&) { g.fillAll(kPaperBg); }

void paintHeader(juce::Graphics& g, const Scene& s, PaintCache& c)
{
    const auto h = headerLayout(s.header);
    g.setColour(kInk);
    g.setFont(c.font(13.0f, true));
    text(g, kTitle, h.title, J::centredLeft);

    // The header text is rebuilt only when the status key changes; a non-empty status message also
    // turns the colour orange.
    const auto& status = c.status.get(s.status, [&] { return headerStatus(s.status).text; });
    g.setColour(s.status.statusMessage.isNotEmpty() ? kOrange : kStone);
    g.setFont(c.font(10.5f, true));
    text(g, status, h.status, J::centredLeft);
}

namespace
{
// Holds references to the bounds and the label, so both must outlive the drawMeterCell call.
struct MeterCellArgs
{
    const RectI& bounds;
    const juce::String& label;
    bool active;
    juce::Colour colour;
    float lufs, plr, peakDb, holdL, holdR;
    bool showLoopProgress;
};

// The active cell gets the plate background and a filled dot; the inactive one keeps the paper
// background and an outlined dot at reduced alpha. The level fill is drawn only above 0.005 and
// turns orange above 0.96, and the loop line only when the args ask for it.
void drawMeterCell(juce::Graphics& g, const Scene& s, PaintCache& c, const MeterCellArgs& m,
                   CachedText<float>& loudness, CachedText<std::tuple<float, float, float>>& info)
{
    const auto& r = m.bounds;
    g.setColour(m.active ? kPlateBg : kPaperBg);
    g.fillRect(r);
    const auto l = meterCellLayout(r);

    g.setColour(m.active ? m.colour : m.colour.withAlpha((juce::uint8) 0xA6));
    if (m.active)
        g.fillEllipse(l.dot);
    else
        g.drawEllipse(l.dot, 1.5f);

    g.setColour(m.active ? m.colour : kInk);
    g.setFont(c.font(11.5f, true));
    text(g, m.label, l.label, J::centredLeft);

    g.setColour(kStone);
    g.setFont(c.font(10.0f, false));
    text(g, info.get({ m.lufs, m.plr, m.peakDb }, [&] { return meterInfoLine(m.lufs, m.plr, m.peakDb); }), l.info,
         J::centredLeft);

    g.setColour(m.active ? m.colour : kInk);
    g.setFont(c.font(23.0f, true));
    text(g, loudness.get(m.lufs, [&] { return loudnessText(m.lufs); }), l.loudness, J::centredRight);
    g.setColour(kStone);
    g.setFont(c.font(9.0f, true));
    text(g, kLufs, l.caption, J::centredRight);

    g.setColour(kInsetBg);
    fill(g, l.track);
    const float level = meterBarLevel(m.holdL, m.holdR);
    if (level > 0.005f)
    {
        g.setColour(level > 0.96f ? kOrange : m.colour);
        fill(g, rectF(l.track.getX(), l.barTop, level * l.trackWidth, 2.0f));
    }

    if (m.showLoopProgress)
    {
        g.setColour(kOrange);
        fill(g, l.loopLine.withWidth(clamp01(s.loopProgress) * l.loopLine.getWidth()));
    }
}
} // namespace

// The static empty list keeps ids a valid reference when the scene has no source ids. The B label
// is cached on mode, selection and filter.
void paintMeterCells(juce::Graphics& g, const Scene& s, PaintCache& c)
{
    static const juce::StringArray noIds;
    const auto& ids = s.sourceIds != nullptr ? *s.sourceIds : noIds;
    const auto& labelB = c.bLabel.get({ s.localFileMode, s.selectedSourceIndex, s.targetFilter }, [&]
                                      { return bLabel(s.localFileMode, s.selectedSourceIndex, ids, s.targetFilter); });

    // A is active while B is not being heard; B shows loop progress only for a frozen RAM loop
    // outside local-file mode.
    drawMeterCell(g, s, c,
                  { s.meterA, kLabelA, ! s.showingB, kInk, s.lufsA, s.plrA, s.peakA, s.holdAL, s.holdAR, false },
                  c.loudnessA, c.infoA);
    drawMeterCell(g, s, c,
                  { s.meterB, labelB, s.showingB, kOrange, s.lufsB, s.plrB, s.peakB, s.holdBL, s.holdBR,
                    s.freezeActive && ! s.localFileMode },
                  c.loudnessB, c.infoB);
}

// The value turns orange below -0.1, while the bar turns orange as soon as the value is below 0.
void paintCorrCell(juce::Graphics& g, const Scene& s, PaintCache& c)
{
    g.setColour(kPaperBg);
    g.fillRect(s.corr);
    const float v = std::isfinite(s.correlation) ? s.correlation : 0.0f;
    const auto l = corrLayout(s.corr, v);

    g.setColour(kStone);
    g.setFont(c.font(9.5f, true));
    text(g, kCorr, l.caption, J::centred);

    g.setColour(v < -0.1f ? kOrange : kInk);
    g.setFont(c.font(17.0f, true));
    text(g, c.corr.get(v, [&] { return corrText(v); }), l.value, J::centred);

    g.setColour(kInsetBg);
    fill(g, l.track);
    g.setColour(v < 0.0f ? kOrange : kInk);
    fill(g, l.bar);

    g.setColour(kStone);
    g.drawVerticalLine(l.tickX, l.tickTop, l.tickBottom);
}

void paintSpectrumPanel(juce::Graphics& g, const Scene& s, PaintCache& c)
{
    g.setColour(kInsetBg);
    g.fillRect(s.spectrumPanel);
    const SpectrumMapping m(s.spectrumPlot);

    // The band shading keeps at least 2 px of width, so a band squeezed by a narrow plot still
    // shows.
    if (const auto band = bandEdges(s.selectedBand))
    {
        const float x0 = m.freqToX(band->first);
        const float x1 = m.freqToX(band->second);
        g.setColour(kOrange.withAlpha((juce::uint8) 0x1C));
        fill(g, rectF(x0, m.py, std::max(x1 - x0, 2.0f), m.ph));
    }

    g.setFont(c.font(9.0f, false));
    for (size_t i = 0; i < kFreqGrid.size(); ++i)
    {
        // Grid lines are skipped when the plot has no height, but their labels are still drawn 2
        // px below the plot, 28 px wide and centred on the truncated x.
        const float xf = m.freqToX(std::min(kFreqGrid[i].hz, 20000.0f));
        if (m.ph > 0)
        {
            g.setColour(kGridCol);
            g.drawVerticalLine((int) nearest(xf), m.py, m.py + m.ph);
        }
        g.setColour(kStone);
        text(g, kFreqLabels[i], RectF((float) ((int) xf - 14), (float) ((int) (m.py + m.ph) + 2), 28.0f, 13.0f),
             J::centred);
    }

    const auto [rows, count] = levelGridRows(s.deltaMode);
    for (int k = 0; k < count; ++k)
    {
        const float y = m.py + rows[k].phi * m.ph;
        if (m.pw > 0)
        {
            g.setColour(rows[k].zeroLine ? kInk.withAlpha((juce::uint8) 0x59) : kGridCol);
            g.drawHorizontalLine((int) nearest(y), m.px, m.px + m.pw);
        }
        g.setColour(kStone);
        // kGridLabels was filled from the same levelGridRows tables, so index k matches rows[k].
        text(g, s.deltaMode ? kGridLabels.delta[k] : kGridLabels.ab[k],
             RectF((float) (s.spectrumPanel.getX() + 2), (float) ((int) y - 6), 22.0f, 12.0f), J::centredRight);
    }

    // Grid and labels are still drawn when either spectrum is missing; only the curves need both.
    if (s.spectrumA == nullptr || s.spectrumB == nullptr)
        return;

    // The clip is restored when the save state leaves scope, so later painters are not clipped to
    // the plot.
    juce::Graphics::ScopedSaveState clip(g);
    g.reduceClipRegion(s.spectrumPlot);

    if (! s.deltaMode)
    {
        buildSpectrumPaths(m, *s.spectrumA, c.lineA, c.fillA);
        buildSpectrumPaths(m, *s.spectrumB, c.lineB, c.fillB);
        // Whichever side is being heard gets the stronger fill, stroke alpha and stroke width.
        const bool b = s.showingB;
        g.setColour(kInk.withAlpha((juce::uint8)(b ? 0x12 : 0x21)));
        g.fillPath(c.fillA);
        g.setColour(kInk.withAlpha((juce::uint8)(b ? 0x8C : 0xF2)));
        g.strokePath(c.lineA, juce::PathStrokeType(b ? 1.3f : 1.8f));
        g.setColour(kOrange.withAlpha((juce::uint8)(b ? 0x3D : 0x1F)));
        g.fillPath(c.fillB);
        g.setColour(b ? kOrange : kOrange.withAlpha((juce::uint8) 0xA6));
        g.strokePath(c.lineB, juce::PathStrokeType(b ? 1.9f : 1.3f));
    }
    else
    {
        buildDeltaPaths(m, *s.spectrumA, *s.spectrumB, c.deltaLine, c.deltaUpper, c.deltaLower);
        g.setColour(kInk.withAlpha((juce::uint8) 0x24));
        g.fillPath(c.deltaUpper);
        g.setColour(kOrange.withAlpha((juce::uint8) 0x3D));
        g.fillPath(c.deltaLower);
        g.setColour(kInk);
        g.strokePath(c.deltaLine, juce::PathStrokeType(1.6f));
    }
}

// Draws the box, then the circle of radius R, the two axes and the two diagonals at D, then the L
// and R labels in the box's top corners. The trace is clipped to the box and takes the colour of
// the side being heard; the frame is drawn last so it sits over the trace.
void paintGoniometer(juce::Graphics& g, const Scene& s, PaintCache& c)
{
    g.setColour(kPlateBg);
    g.fillRect(s.gonio);
    const auto l = gonioLayout(s.gonio);
    const auto box = l.box;
    const auto ctr = l.centre;
    constexpr float R = GonioLayout::kRadius;
    constexpr float D = GonioLayout::kDiagonal;
    g.setColour(kPaperBg);
    g.fillRect(box);

    g.setColour(kGridCol);
    g.drawEllipse(ctr.x - R, ctr.y - R, 2 * R, 2 * R, 1.0f);
    g.drawLine({ ctr.x, ctr.y - R, ctr.x, ctr.y + R }, 1.0f);
    g.drawLine({ ctr.x - R, ctr.y, ctr.x + R, ctr.y }, 1.0f);
    g.drawLine({ ctr.x - D, ctr.y - D, ctr.x + D, ctr.y + D }, 0.8f);
    g.drawLine({ ctr.x + D, ctr.y - D, ctr.x - D, ctr.y + D }, 0.8f);

    g.setColour(kStone);
    g.setFont(c.font(9.0f, true));
    text(g, kL, RectF((float) ((int) box.getX() + 5), (float) ((int) box.getY() + 3), 12, 12), J::centredLeft);
    text(g, kR, RectF((float) ((int) (box.getX() + 144) - 17), (float) ((int) box.getY() + 3), 12, 12),
         J::centredRight);

    if (s.gonioL != nullptr && s.gonioR != nullptr && s.gonioCount > 0)
    {
        buildGonioPath(ctr, s.gonioL, s.gonioR, s.gonioCount, c.gonio);
        juce::Graphics::ScopedSaveState clip(g);
        g.reduceClipRegion(box.toNearestInt());
        g.setColour((s.showingB ? kOrange : kInk).withAlpha((juce::uint8) 0xD9));
        g.strokePath(c.gonio, juce::PathStrokeType(1.35f));
    }

    g.setColour(kInk);
    g.drawRect(box, 1.5f);
}

void paintLevelRow(juce::Graphics& g, const Scene& s, PaintCache& c)
{
    const auto& r = s.levelRow;
    g.setColour(kPlateBg);
    g.fillRect(r);
    g.setColour(kStone);
    g.setFont(c.font(10.0f, true));
    text(g, kTrim, rectF((float) r.getX() + 14, (float) r.getY(), 36, (float) r.getHeight()), J::centredLeft);

    // The offset text, placed 2 px right of the auto toggle, is drawn only when autoMatchText
    // gives a non-empty string.
    const auto& offset = c.autoMatch.get(s.autoMatchDb, [&] { return autoMatchText(s.autoMatchDb); });
    if (offset.isNotEmpty())
    {
        g.setColour(kOrange);
        g.setFont(c.font(9.5f, true));
        text(g, offset, rectF((float) s.autoToggle.getRight() + 2, (float) r.getY(), 36, (float) r.getHeight()),
             J::centredLeft);
    }
}

void paintTransportInfo(juce::Graphics& g, const Scene& s, PaintCache& c)
{
    const auto& r = s.transportRow;
    g.setColour(kPlateBg);
    g.fillRect(r);

    TransportInfoInputs in;
    in.localFileMode = s.localFileMode;
    // The track fields are filled only in local-file mode with a current track; otherwise they
    // keep TransportInfoInputs' defaults.
    if (const auto* t = s.currentTrack(); t != nullptr && s.localFileMode)
    {
        in.trackName = t->name;
        in.localProgress = s.localProgress;
        in.trackDuration = editor::trackDurationSeconds(t->numSamples, t->sampleRate);
    }
    in.freezeActive = s.freezeActive;
    in.customRegion = s.customRegion;
    in.publishedFrozen = s.publishedFrozen;
    in.frozenSeconds = s.frozenSeconds;
    in.recordedSeconds = s.recordedSeconds;
    in.regionStart = s.regionStart;
    in.regionEnd = s.regionEnd;
    in.loopProgress = s.loopProgress;
    in.scriptableSource = s.scriptableSource;
    in.nowPlayingValid = s.nowPlayingValid();
    if (in.scriptableSource && in.nowPlayingValid)
        in.title = nowPlayingText(c, *s.nowPlaying); // title and artist, already joined

    // getToned stores the tone with the cached text, so the tone is read only after this call.
    const auto& info = c.transport.getToned(in, [&] { return transportInfo(in); });
    g.setColour(toneColour(c.transport.tone));
    g.setFont(c.font(10.5f, true));
    text(g, info, transportTextRect(r, s.localFileMode, s.loopButtonsVisible), J::centredLeft);
}

// Fills the bar and adds a 1 px rule along its bottom row, but only when the bar has width.
void paintBarBackground(juce::Graphics& g, const RectI& bar)
{
    g.setColour(kInsetBg);
    g.fillRect(bar);
    if (bar.getWidth() > 0)
    {
        g.setColour(kLineCol);
        g.fillRect(bar.getX(), bar.getBottom() - 1, bar.getWidth(), 1);
    }
}

// Without a current track, only the drop hint is drawn. Non-finite loop points read as 0 and 1.
// Columns take tones from their position against the loop and the playhead, and the handles and
// playhead are drawn over them. With the loop on, the hint moves clear of the tabs; otherwise it
// is right-aligned. The five time labels sit at quarters of the duration, and each is cached on
// that duration.
void paintLocalOverview(juce::Graphics& g, const Scene& s, PaintCache& c)
{
    const auto& bar = s.waveBar;
    paintBarBackground(g, bar);
    const auto* t = s.currentTrack();
    if (t == nullptr)
    {
        g.setColour(kStone);
        g.setFont(c.font(10.5f, true));
        text(g, kDropHint, bar.toFloat(), J::centred);
        return;
    }

    const WaveStrip strip(bar);
    const double d = editor::trackDurationSeconds(t->numSamples, t->sampleRate);
    if (strip.ws > 0)
    {
        g.setColour(kLineCol.withAlpha((juce::uint8) 0xA6));
        g.fillRect(strip.centreLine());
    }

    const float pX = strip.xOf(clamp01(s.localProgress));
    const float inX = strip.xOf(finiteOr(s.loopIn, 0.0));
    const float outX = strip.xOf(finiteOr(s.loopOut, 1.0));
    const bool loop = s.loopEnabled;
    const auto handles = loopHandles(bar, inX, outX);
    if (loop)
    {
        g.setColour(kOrange.withAlpha((juce::uint8) 0x26));
        fill(g, handles.shade);
    }

    for (int i = 0; i < LocalFilePlayer::kOverviewBins; ++i)
    {
        switch (columnTone(loop, strip.columnLeft(i), inX, outX, pX))
        {
            case ColumnTone::played:
                g.setColour(kOrange);
                break;
            case ColumnTone::playedOutside:
                g.setColour(kOrange.withAlpha((juce::uint8) 0x52));
                break;
            case ColumnTone::ahead:
                g.setColour(kStone.withAlpha((juce::uint8) 0x99));
                break;
            case ColumnTone::aheadOutside:
                g.setColour(kStone.withAlpha((juce::uint8) 0x3D));
                break;
        }
        drawColumn(g, strip, i, t->overview[i]);
    }

    if (loop)
        drawHandles(g, handles, c);
    drawPlayhead(g, strip, pX, kInk);

    const auto& hint = c.localHint.get({ loop, s.loopIn, s.loopOut, d },
                                       [&] { return localOverviewHint(loop, s.loopIn, s.loopOut, d).text; });
    g.setColour(loop ? kOrange : kStone);
    g.setFont(c.font(8.5f, true));
    if (loop)
        captionClearOfTabs(g, hint, strip, handles, strip.x0);
    else
        text(g, hint, strip.topStrip(), J::centredRight);

    g.setColour(kStone);
    g.setFont(c.font(8.5f, false));
    for (int k = 0; k < 5; ++k)
    {
        const auto [box, just] = strip.timeLabelBox(k, 44.0f);
        text(g, c.localLabels[k].get(d, [&] { return timeText(k / 4.0 * d); }), box, just);
    }
}

// Dereferences s.nowPlaying, so it must only run when waveBarMode gives trackBar.
void paintTrackBar(juce::Graphics& g, const Scene& s, PaintCache& c)
{
    paintBarBackground(g, s.waveBar);
    const auto& np = *s.nowPlaying;
    const auto l = trackBarLayout(s.waveBar, np.positionSeconds, np.durationSeconds);

    g.setFont(c.font(10.5f, true));
    g.setColour(kInk);
    text(g, nowPlayingText(c, np), l.title, J::centredLeft);
    g.setColour(kStone);
    text(g,
         c.trackBarTimes.get({ np.positionSeconds, np.durationSeconds },
                             [&] { return trackBarTimes(np.positionSeconds, np.durationSeconds); }),
         l.times, J::centredRight);

    g.setColour(kPaperBg);
    fill(g, l.bar);
    g.setColour(kLineCol);
    if (! l.bar.isEmpty())
        g.drawRect(l.bar, 1.0f);
    g.setColour(kOrange);
    fill(g, l.fill);
    g.setColour(kInk);
    fill(g, l.marker);

    g.setColour(kStone);
    g.setFont(c.font(8.5f, true));
    text(g, kTrackBarHint, l.hint, J::centredLeft);
}

// The placeholder shows when the overview is invalid or null, or when the span is under 0.3 s.
// Live audio draws all columns in one stone colour, set before the loop, with an orange playhead
// at the right end. Frozen audio colours each column by region and playhead. The loop reads 180
// values, so ramOverview must hold that many.
void paintRamHistory(juce::Graphics& g, const RectI& bounds, const Scene& s, PaintCache& c)
{
    paintBarBackground(g, bounds);
    const double span = ramSpanSeconds(s.publishedFrozen, s.frozenSeconds, s.recordedSeconds);
    if (! s.ramOverviewValid || s.ramOverview == nullptr || span < 0.3)
    {
        g.setColour(kStone);
        g.setFont(c.font(10.5f, true));
        text(g, kRamPlaceholder,
             rectF((float) bounds.getX() + 14, (float) bounds.getY(), (float) bounds.getWidth() - 28,
                   (float) bounds.getHeight()),
             J::centred);
        return;
    }

    const WaveStrip strip(bounds);
    if (strip.ws > 0)
    {
        g.setColour(kLineCol.withAlpha((juce::uint8) 0xA6));
        g.fillRect(strip.centreLine());
    }

    const bool frozen = s.freezeActive;
    const bool region = frozen && s.customRegion;
    const float sX = strip.xOf(finiteOr(s.regionStart, 0.0));
    const float eX = strip.xOf(finiteOr(s.regionEnd, 1.0));
    const float pX = frozen ? strip.xOf(clamp01(s.loopProgress)) : strip.x0 + strip.ws;
    const auto handles = loopHandles(bounds, sX, eX);

    if (region)
    {
        g.setColour(kOrange.withAlpha((juce::uint8) 0x29));
        fill(g, handles.shade);
    }

    if (! frozen)
        g.setColour(kStone.withAlpha((juce::uint8) 0xAD));
    for (int i = 0; i < 180; ++i)
    {
        if (frozen)
        {
            switch (columnTone(region, strip.columnLeft(i), sX, eX, pX))
            {
                case ColumnTone::played:
                    g.setColour(kOrange);
                    break;
                case ColumnTone::playedOutside:
                    g.setColour(kOrange.withAlpha((juce::uint8) 0x4C));
                    break;
                case ColumnTone::ahead:
                    g.setColour(kStone.withAlpha((juce::uint8) 0x9E));
                    break;
                case ColumnTone::aheadOutside:
                    g.setColour(kStone.withAlpha((juce::uint8) 0x3D));
                    break;
            }
        }
        drawColumn(g, strip, i, s.ramOverview[i]);
    }

    if (region)
        drawHandles(g, handles, c);
    drawPlayhead(g, strip, pX, frozen ? kInk : kOrange);

    g.setFont(c.font(8.5f, true));
    const double loopSeconds = regionLoopSeconds(s.publishedFrozen, s.regionStart, s.regionEnd, span);
    const auto& caption = c.ramCaption.get({ frozen, region, span, loopSeconds },
                                           [&] { return ramCaption(frozen, region, span, loopSeconds).text; });
    if (frozen)
    {
        // With a custom region, the LOOPING caption is hidden when the start handle sits too close
        // to the left edge. When the caption is shown, the hint's left limit moves past its width
        // plus 6 px so the two do not overlap.
        const bool captionShown = ! region || strip.loopingCaptionFits(sX);
        if (captionShown)
        {
            g.setColour(kOrange);
            text(g, caption, strip.topStrip(), J::centredLeft);
        }
        g.setColour(kStone);
        if (region)
            captionClearOfTabs(g, kFrozenHint, strip, handles,
                               strip.x0
                                   + (captionShown ? g.getCurrentFont().getStringWidthFloat(caption) + 6.0f : 0.0f));
        else
            text(g, kFrozenHint, strip.topStrip(), J::centredRight);
    }
    else
    {
        g.setColour(kInk);
        text(g, caption, strip.topStrip(), J::centredLeft);
        g.setColour(kStone);
        text(g, kLiveHint, strip.topStrip(), J::centredRight);
    }

    g.setColour(kStone);
    g.setFont(c.font(8.5f, false));
    for (int k = 0; k < 5; ++k)
    {
        const auto [box, just] = strip.timeLabelBox(k, 46.0f);
        const auto& label =
            c.ramLabels[k].get({ frozen, span }, [&] { return ramTimeLabels(frozen, span)[(size_t) k]; });
        text(g, label, box, just);
    }
}

// Drawn only in local-file mode on a panel with area. Rows start at playlistScroll, with a
// negative value read as 0, and stop at the last track. The current row gets the plate background,
// an orange dot and a bold number.
void paintPlaylist(juce::Graphics& g, const Scene& s, PaintCache& c)
{
    const auto& p = s.playlist;
    if (! s.localFileMode || p.getWidth() < 1 || p.getHeight() < 1)
        return;
    g.setColour(kPaperBg);
    g.fillRect(p);

    const int count = s.tracks != nullptr ? (int) s.tracks->size() : 0;
    if (count == 0)
    {
        g.setColour(kStone);
        g.setFont(c.font(11.0f, false));
        text(g, kEmptyPlaylist, p.toFloat(), J::centred);
        return;
    }

    const int rows = playlistVisibleRows(p.getHeight());
    const float x = (float) p.getX();
    const float w = (float) p.getWidth();
    for (int r = 0; r < rows; ++r)
    {
        const int k = std::max(0, s.playlistScroll) + r;
        if (k >= count)
            break;
        const float rowY = (float) (p.getY() + 26 * r);
        const bool current = k == s.currentIndex;
        if (current)
        {
            g.setColour(kPlateBg);
            g.fillRect(RectF(x, rowY, w, 26));
        }
        g.setColour(kLineCol);
        g.fillRect(RectF(x, rowY + 25, w, 1));
        if (current)
        {
            g.setColour(kOrange);
            g.fillEllipse(x + 16, rowY + 10, 6, 6);
        }

        g.setFont(c.font(11.0f, current));
        const auto number = [&] { return playlistNumber(k + 1); };
        // The first 16 visible rows each have their own cached number; any row beyond that shares
        // slot 15, which then rebuilds whenever its k differs.
        const juce::String& num = r < 16 ? c.playlistNumbers[r].get(k, number) : c.playlistNumbers[15].get(k, number);
        g.setColour(current ? kInk : kStone);
        text(g, num, RectF(x + 28, rowY, 24, 26), J::centredLeft);
        g.setColour(kInk);
        text(g, (*s.tracks)[(size_t) k]->name, rectF(x + 56, rowY, w - 116, 26), J::centredLeft);
        g.setColour(kStone);
        g.setFont(c.font(10.0f, false));
        text(g, kLocal, rectF(x + 14, rowY, w - 28, 26), J::centredRight);
    }
}

// The top rule spans the full editor width from x=0, not just the footer's own width.
void paintFooter(juce::Graphics& g, const Scene& s, PaintCache& c)
{
    const auto& f = s.footer;
    g.setColour(kPaperBg);
    g.fillRect(f);
    if (s.width > 0)
    {
        g.setColour(kLineCol);
        g.fillRect(0, f.getY(), s.width, 1);
    }

    g.setColour(kStone);
    g.setFont(c.font(8.5f, true));
    text(g, kProduct,
         rectF((float) f.getX() + 16, (float) f.getY(), (float) std::min(260, std::max(0, f.getWidth() - 32)),
               (float) f.getHeight()),
         J::centredLeft);

    const auto& l = s.link;
    g.setColour(s.linkHovered ? kOrange : kInk);
    for (const auto& bar : makerLogoBars(l))
        g.fillRect(bar);
    g.setFont(c.font(10.5f, true));
    text(g, kMaker, rectF((float) l.getX() + 22, (float) l.getY(), (float) l.getWidth() - 22, (float) l.getHeight()),
         J::centredLeft);
}

// Draws 1 px horizontal rules across the whole width at the bottom row of each listed region. The
// vertical rules sit at the right edges of the meters and the spectrum panel, and at each band
// button's right edge within the band row's height.
void paintSeparators(juce::Graphics& g, const Scene& s)
{
    g.setColour(kLineCol);
    if (s.width > 0)
        for (const auto* r : { &s.header, &s.meterA, &s.spectrumPanel, &s.bandRow, &s.levelRow, &s.transportRow })
            g.fillRect(0, r->getBottom() - 1, s.width, 1);

    auto vertical = [&](int x, int top, int height)
    {
        if (height > 0)
            g.fillRect(x, top, 1, height);
    };
    for (const auto* r : { &s.meterA, &s.meterB, &s.spectrumPanel })
        vertical(r->getRight(), r->getY(), r->getHeight());
    for (const auto& b : s.bandButtons)
        vertical(b.getRight(), s.bandRow.getY(), s.bandRow.getHeight());
}

// Drawn only while files are dragged over the editor. It tints everything, then draws a 2 px frame
// inset by 2 px and the centred drop text.
void paintDropVeil(juce::Graphics& g, const Scene& s, PaintCache& c)
{
    if (! s.fileDragOver)
        return;
    g.fillAll(kOrange.withAlpha((juce::uint8) 0x1F));
    g.setColour(kOrange);
    const auto frame = rectF(2, 2, (float) s.width - 4, (float) s.height - 4);
    if (! frame.isEmpty())
        g.drawRect(frame, 2.0f);
    g.setColour(kInk);
    g.setFont(c.font(15.0f, true));
    text(g, kDropVeil, RectF(0, 0, (float) s.width, (float) s.height), J::centred);
}

} // namespace pelmora::draw
