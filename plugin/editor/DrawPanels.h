#pragma once

#include "DrawGeometry.h"
#include "DrawTexts.h"
#include "LocalFilePlayer.h"
#include "NowPlayingInfo.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace pelmora::draw
{

/** Everything one paint reads, copied from the editor and the engine at the
    start of the paint (plain values and pointers: copying allocates nothing). */
struct Scene
{
    int width = 0, height = 0;
    RectI header, meterA, meterB, corr, spectrumPanel, spectrumPlot, gonio, bandRow, levelRow, transportRow, waveBar,
        playlist, footer, link;
    std::array<RectI, 5> bandButtons;
    RectI autoToggle;
    bool loopButtonsVisible = false;

    // Header and meters.
    HeaderStatusInputs status;
    int selectedSourceIndex = -1;
    const juce::StringArray* sourceIds = nullptr;
    juce::String targetFilter;
    bool localFileMode = false, showingB = false, freezeActive = false;
    float loopProgress = 0, localProgress = 0;
    float lufsA = -70, lufsB = -70, peakA = -70, peakB = -70, plrA = 0, plrB = 0;
    float holdAL = 0, holdAR = 0, holdBL = 0, holdBR = 0;
    float correlation = 0;

    // Spectrum and goniometer.
    const Spectrum* spectrumA = nullptr;
    const Spectrum* spectrumB = nullptr;
    bool deltaMode = false;
    int selectedBand = 0;
    const float* gonioL = nullptr;
    const float* gonioR = nullptr;
    int gonioCount = 0;

    // Level and transport rows, wave bar.
    float autoMatchDb = 0;
    bool scriptableSource = false; // the source id is "spotify" or "applemusic"
    const NowPlayingInfo* nowPlaying = nullptr;

    const float* ramOverview = nullptr; // 180 columns
    bool ramOverviewValid = false;
    bool publishedFrozen = false, customRegion = false;
    double frozenSeconds = 0, recordedSeconds = 0, regionStart = 0, regionEnd = 1;

    // Local files.
    const std::vector<std::unique_ptr<LocalFilePlayer::Track>>* tracks = nullptr;
    int currentIndex = -1;
    double loopIn = 0, loopOut = 1;
    bool loopEnabled = false;
    int playlistScroll = 0;

    bool linkHovered = false;
    bool fileDragOver = false;

    const LocalFilePlayer::Track* currentTrack() const noexcept;
    bool nowPlayingValid() const noexcept { return nowPlaying != nullptr && nowPlaying->valid; }
};

/** A text rebuilt only when what it shows changes, so a steady frame builds no strings. */
template <typename Key>
struct CachedText
{
    template <typename Build>
    const juce::String& get(const Key& k, Build&& build)
    {
        if (! valid || ! (k == key))
        {
            key = k;
            text = build();
            valid = true;
        }
        return text;
    }

    /** As get, for a text whose colour follows the same rule. */
    template <typename Build>
    const juce::String& getToned(const Key& k, Build&& build)
    {
        return get(k,
                   [&]
                   {
                       auto t = build();
                       tone = t.tone;
                       return t.text;
                   });
    }

    Key key {};
    juce::String text;
    Tone tone = Tone::ink;
    bool valid = false;
};

/** Fonts, paths and texts that paints reuse. */
struct PaintCache
{
    PaintCache();

    juce::Font font(float height, bool bold) const;

    struct FontEntry
    {
        float height;
        bool bold;
        juce::Font font;
    };
    std::vector<FontEntry> fonts;

    juce::Path lineA, fillA, lineB, fillB, deltaLine, deltaUpper, deltaLower, gonio;

    CachedText<HeaderStatusInputs> status;
    CachedText<std::tuple<bool, int, juce::String>> bLabel;
    CachedText<float> loudnessA, loudnessB;
    CachedText<std::tuple<float, float, float>> infoA, infoB;
    CachedText<float> corr;
    CachedText<float> autoMatch;
    CachedText<TransportInfoInputs> transport;
    CachedText<std::pair<std::string, std::string>> nowPlayingTitle;
    CachedText<std::pair<double, double>> trackBarTimes;
    CachedText<std::tuple<bool, double, double, double>> localHint;
    CachedText<double> localLabels[5];
    CachedText<std::tuple<bool, bool, double, double>> ramCaption;
    CachedText<std::pair<bool, double>> ramLabels[5];
    CachedText<int> playlistNumbers[16];
};

/** How the wave bar is drawn this frame. */
enum class WaveBarMode
{
    none,
    localOverview,
    trackBar,
    ramHistory
};
WaveBarMode waveBarMode(const Scene& s) noexcept;

// Steps of one paint, in the order they run.
void paintBackground(juce::Graphics& g, const Scene& s);
void paintHeader(juce::Graphics& g, const Scene& s, PaintCache& c);
void paintMeterCells(juce::Graphics& g, const Scene& s, PaintCache& c);
void paintCorrCell(juce::Graphics& g, const Scene& s, PaintCache& c);
void paintSpectrumPanel(juce::Graphics& g, const Scene& s, PaintCache& c);
void paintGoniometer(juce::Graphics& g, const Scene& s, PaintCache& c);
void paintLevelRow(juce::Graphics& g, const Scene& s, PaintCache& c);
void paintTransportInfo(juce::Graphics& g, const Scene& s, PaintCache& c);
void paintBarBackground(juce::Graphics& g, const RectI& bar);
void paintLocalOverview(juce::Graphics& g, const Scene& s, PaintCache& c);
void paintTrackBar(juce::Graphics& g, const Scene& s, PaintCache& c);
void paintRamHistory(juce::Graphics& g, const RectI& bounds, const Scene& s, PaintCache& c);
void paintPlaylist(juce::Graphics& g, const Scene& s, PaintCache& c);
void paintFooter(juce::Graphics& g, const Scene& s, PaintCache& c);
void paintSeparators(juce::Graphics& g, const Scene& s);
void paintDropVeil(juce::Graphics& g, const Scene& s, PaintCache& c);

} // namespace pelmora::draw
