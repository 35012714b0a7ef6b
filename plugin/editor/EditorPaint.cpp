// Custom drawing of the window: header, meter cells, spectrum, goniometer, level row, wave bar, playlist, footer.
// The steps themselves live in DrawPanels; this file hands them the window's current values.
#include "PluginEditor.h"

#include "DrawPanels.h"
#include "EditorSources.h"

namespace draw = pelmora::draw;

// Copies every value the drawing steps need into paintScene so the draw functions read one struct
// rather than the editor; paint calls it first each time. Rectangles, meter readings, bridge,
// looper and player values are copied, while sourceIds, the spectra, now playing, the goniometer
// buffers, the RAM overview and the track list go in as pointers to the editor's or processor's
// own objects, so the scene must not be used once those change or go away.
void PelmoraAudioProcessorEditor::refreshPaintScene()
{
    auto& s = paintScene;
    s.width = getWidth();
    s.height = getHeight();
    s.header = headerBounds;
    s.meterA = meterCellA;
    s.meterB = meterCellB;
    s.corr = corrCell;
    s.spectrumPanel = spectrumPanel;
    s.spectrumPlot = spectrumPlot;
    s.gonio = goniometerBounds;
    s.bandRow = bandRowBounds;
    s.levelRow = levelRowBounds;
    s.transportRow = transportRowBounds;
    s.waveBar = waveBarBounds;
    s.playlist = playlistBounds;
    s.footer = footerBounds;
    s.link = linkBounds;
    for (size_t i = 0; i < s.bandButtons.size(); ++i)
        s.bandButtons[i] = bandButtons[i].getBounds();
    s.autoToggle = autoToggle.getBounds();
    // Whether the loop IN button is visible stands for whether the loop edit buttons are shown at
    // all.
    s.loopButtonsVisible = loopInButton.isVisible();

    const auto& player = processorRef.filePlayer;
    const auto& looper = processorRef.looper;

    s.status.statusMessage = statusMessage;
    s.status.localFileMode = localFileMode;
    s.status.trackCount = (int) player.tracks.size();
    s.status.bridgeAlive = bridgeSnapshot.bridgeAlive;
    s.status.freezeActive = freezeActive;
    s.status.streamActive = bridgeSnapshot.streamActive;
    s.status.referenceHasSignal = bridgeSnapshot.referenceHasSignal;
    s.status.ringRate = bridgeSnapshot.sampleRate;
    s.status.hostRate = processorRef.currentSampleRate.get();
    s.selectedSourceIndex = sourceCombo.getSelectedItemIndex();
    s.sourceIds = &sourceIds;
    s.targetFilter = bridgeSnapshot.targetFilter;

    s.localFileMode = localFileMode;
    s.showingB = showingB;
    s.freezeActive = freezeActive;
    s.loopProgress = loopProgress;
    s.localProgress = localProgress;
    s.lufsA = meterLufsA;
    s.lufsB = meterLufsB;
    s.peakA = meterPeakA;
    s.peakB = meterPeakB;
    s.plrA = meterPlrA;
    s.plrB = meterPlrB;
    s.holdAL = peakHoldAL;
    s.holdAR = peakHoldAR;
    s.holdBL = peakHoldBL;
    s.holdBR = peakHoldBR;
    s.correlation = correlationDisplay;

    s.spectrumA = &spectrumA;
    s.spectrumB = &spectrumB;
    s.deltaMode = spectrumDeltaMode;
    s.selectedBand = selectedBandIndex;
    s.gonioL = gonioL.data();
    s.gonioR = gonioR.data();
    // The count comes from the left buffer only, so gonioR must hold at least as many points as
    // gonioL.
    s.gonioCount = (int) gonioL.size();

    s.autoMatchDb = autoMatchDisplayDb;
    s.scriptableSource = pelmora::editor::isScriptedSource(getActiveStreamServiceId());
    s.nowPlaying = &nowPlaying;

    s.ramOverview = ramOverview.data();
    s.ramOverviewValid = ramOverviewValid;
    // Each looper and player value is read once here, so every drawing step in this paint sees the
    // same value even if the audio side changes it meanwhile.
    s.publishedFrozen = looper.publishedFrozen.get();
    s.customRegion = looper.customRegion.get();
    s.frozenSeconds = looper.publishedFrozenSeconds.get();
    s.recordedSeconds = looper.publishedRecordedSeconds.get();
    s.regionStart = looper.regionStartFraction.get();
    s.regionEnd = looper.regionEndFraction.get();

    s.tracks = &player.tracks;
    s.currentIndex = player.currentIndex.get();
    s.loopIn = player.loopIn.get();
    s.loopOut = player.loopOut.get();
    s.loopEnabled = player.loopEnabled.get();
    s.playlistScroll = playlistScroll;

    s.linkHovered = linkHovered;
    s.fileDragOver = fileDragOver;
}

// Draws back to front, from the background to the separators on top; the spectrum and RAM history
// go through the editor's own methods, everything else straight to DrawPanels with the shared
// paintCache.
void PelmoraAudioProcessorEditor::paint(juce::Graphics& g)
{
    refreshPaintScene();
    const auto& s = paintScene;
    auto& c = paintCache;

    draw::paintBackground(g, s);
    draw::paintHeader(g, s, c);
    draw::paintMeterCells(g, s, c);
    draw::paintCorrCell(g, s, c);

    paintSpectrum(g);
    draw::paintGoniometer(g, s, c);

    draw::paintLevelRow(g, s, c);
    draw::paintTransportInfo(g, s, c);
    // Exactly one wave bar style is drawn, chosen from the scene; none leaves the bar as the
    // background left it.
    switch (draw::waveBarMode(s))
    {
        case draw::WaveBarMode::localOverview:
            draw::paintLocalOverview(g, s, c);
            break;
        case draw::WaveBarMode::trackBar:
            draw::paintTrackBar(g, s, c);
            break;
        case draw::WaveBarMode::ramHistory:
            paintRamHistoryBar(g, waveBarBounds);
            break;
        case draw::WaveBarMode::none:
            break;
    }
    draw::paintPlaylist(g, s, c);
    draw::paintFooter(g, s, c);
    draw::paintSeparators(g, s);
}

// Runs after the child components paint, so the veil also covers the controls; only size and the
// drag flag are refreshed, and the rest of the scene keeps the values of the last paint.
void PelmoraAudioProcessorEditor::paintOverChildren(juce::Graphics& g)
{
    paintScene.width = getWidth();
    paintScene.height = getHeight();
    paintScene.fileDragOver = fileDragOver;
    draw::paintDropVeil(g, paintScene, paintCache);
}

// Hands DrawPanels the scene and cache as the last refreshPaintScene left them.
void PelmoraAudioProcessorEditor::paintSpectrum(juce::Graphics& g)
{
    draw::paintSpectrumPanel(g, paintScene, paintCache);
}

// The caller chooses the bounds; paint passes the wave bar's.
void PelmoraAudioProcessorEditor::paintRamHistoryBar(juce::Graphics& g, const juce::Rectangle<int>& bounds)
{
    draw::paintRamHistory(g, bounds, paintScene, paintCache);
}
