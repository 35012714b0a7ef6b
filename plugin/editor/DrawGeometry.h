#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>

namespace pelmora::draw
{

using RectI = juce::Rectangle<int>;
using RectF = juce::Rectangle<float>;

/** Rectangle with negative sizes clamped at 0. */
RectF rectF(float x, float y, float w, float h) noexcept;

// ---- Header and meter cells --------------------------------------------------

struct HeaderLayout
{
    RectF title, status;
};
HeaderLayout headerLayout(const RectI& header) noexcept;

struct MeterCellLayout
{
    RectF dot, label, info, loudness, caption;
    RectF track; // the level bar's full track
    float trackWidth = 0;
    float barTop = 0; // top of the track and of the level fill
    RectF loopLine;   // full width of the loop progress line
};
MeterCellLayout meterCellLayout(const RectI& cell) noexcept;

struct CorrLayout
{
    RectF caption, value, track, bar;
    int tickX = 0;
    float tickTop = 0, tickBottom = 0;
};
/** The CORR cell for the correlation v (non-finite reads as 0, held to -1..1). */
CorrLayout corrLayout(const RectI& cell, float v) noexcept;

// ---- Spectrum and goniometer -------------------------------------------------

constexpr int kSpectrumPoints = 180;
using Spectrum = std::array<float, kSpectrumPoints>;

/** Maps frequencies, spectrum points and levels into the plot rectangle. */
struct SpectrumMapping
{
    explicit SpectrumMapping(const RectI& plot) noexcept;

    float freqToX(float hz) const noexcept;
    float pointX(int i) const noexcept;
    /** A / B view: 0 dB at the top edge, -66 dB at the bottom; non-finite reads as the floor. */
    float levelToY(float db) const noexcept;
    /** DELTA view: +15 dB at the top edge, -15 dB at the bottom. */
    float deltaToY(float d) const noexcept;

    float px, py, pw, ph;
};

/** A minus B, held to +-15 dB, or 0 when neither lies above -68 dB. */
float deltaDb(float a, float b) noexcept;

/** Band-solo shading edges in Hz for bands 1..5, none for 0 (all). */
std::optional<std::pair<float, float>> bandEdges(int bandIndex) noexcept;

struct GridRow
{
    float phi; // fraction of the plot height from its top
    const char* label;
    bool zeroLine; // the DELTA view's 0 dB line, drawn darker
};
/** The level grid rows of the A / B (6 rows) or the DELTA view (5 rows). */
std::pair<const GridRow*, int> levelGridRows(bool delta) noexcept;

struct FreqGridLine
{
    float hz;
    const char* label;
};
constexpr std::array<FreqGridLine, 9> kFreqGrid { { { 30.0f, "30" },
                                                    { 60.0f, "60" },
                                                    { 100.0f, "100" },
                                                    { 200.0f, "200" },
                                                    { 500.0f, "500" },
                                                    { 1000.0f, "1k" },
                                                    { 2000.0f, "2k" },
                                                    { 5000.0f, "5k" },
                                                    { 10000.0f, "10k" } } };

/** Clears line and fill, then adds the spectrum's polyline and the closed area under it. */
void buildSpectrumPaths(const SpectrumMapping& m, const Spectrum& values, juce::Path& line, juce::Path& fill);

/** Clears the three paths, then adds the A - B line and its areas above and below the centre line. */
void buildDeltaPaths(const SpectrumMapping& m, const Spectrum& a, const Spectrum& b, juce::Path& line,
                     juce::Path& upper, juce::Path& lower);

struct GonioLayout
{
    juce::Point<float> centre;
    RectF box;
    static constexpr float kRadius = 61.92f;
    static constexpr float kDiagonal = 43.78363f;
};
GonioLayout gonioLayout(const RectI& bounds) noexcept;

/** Point of one stereo sample: side to the right, mid upwards, each held to
    the box around the circle. Non-finite samples read as 0. */
juce::Point<float> gonioPoint(juce::Point<float> centre, float l, float r) noexcept;

/** Clears the path, then adds the trace through all samples, oldest first. */
void buildGonioPath(juce::Point<float> centre, const float* l, const float* r, int n, juce::Path& path);

// ---- Level row, transport row, wave bar, playlist, footer ------------------

/** Left and right reserves keep the transport text clear of the row's buttons. */
RectF transportTextRect(const RectI& row, bool localFileMode, bool loopButtonsVisible) noexcept;

/** The waveform strip of a wave-bar rectangle, shared with the mouse rules. */
struct WaveStrip
{
    explicit WaveStrip(const RectI& bar) noexcept;

    float xOf(double fraction) const noexcept { return x0 + static_cast<float>(fraction) * ws; }
    float columnLeft(int i) const noexcept { return x0 + static_cast<float>(i) * cw; }
    float halfHeight(float peak) const noexcept;

    RectF topStrip() const noexcept { return rectF(x0, y, ws, top); }
    RectF centreLine() const noexcept;
    /** Time label box k (0..4) of the given width, and how its text is aligned. */
    std::pair<RectF, juce::Justification> timeLabelBox(int k, float boxWidth) const noexcept;

    /** The "LOOPING" caption stays clear of the IN tab. */
    bool loopingCaptionFits(float startX) const noexcept { return startX > x + 129.0f; }

    float x, y, w, h;
    float x0, ws, hb, top, cap, area, cy, cw, columnWidth;
};

/** Loop region shading and the two handles with their IN / OUT tabs. */
struct LoopHandles
{
    RectF shade, inLine, inTab, outLine, outTab, inText, outText;
};
LoopHandles loopHandles(const RectI& bar, float inX, float outX) noexcept;

/** Where a right-aligned caption of the given width ends so that it keeps clear
    of the IN and OUT tabs: the strip's right edge when nothing is in the way,
    else just left of the tab it would run into. When no such place lies right
    of leftLimit it stays at the right edge, over a tab: the caption is always
    drawn. */
float captionRightEdge(float right, float width, float leftLimit, const LoopHandles& tabs) noexcept;

/** How a wave-bar column is coloured. */
enum class ColumnTone
{
    played,        // orange
    playedOutside, // faint orange
    ahead,         // stone, inside the loop or with no loop
    aheadOutside   // faint stone
};
ColumnTone columnTone(bool regionActive, float cx, float startX, float endX, float playX) noexcept;

struct TrackBarLayout
{
    RectF title, times, bar, fill, marker, hint;
};
TrackBarLayout trackBarLayout(const RectI& bar, double positionSeconds, double durationSeconds) noexcept;

/** Rows the playlist panel shows (at least one). */
int playlistVisibleRows(int height) noexcept;

/** The maker logo's four bars. */
std::array<RectF, 4> makerLogoBars(const RectI& link) noexcept;

} // namespace pelmora::draw
