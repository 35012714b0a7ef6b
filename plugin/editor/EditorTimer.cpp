// The 30 Hz follow of the engine, the spectra, the source list and every button state.
#include "PluginEditor.h"

#include "EditorAnalysis.h"
#include "EditorPalette.h"
#include "EditorParameters.h"
#include "EditorSources.h"
#include "MusicAppControl.h"

using namespace pelmora::editor;
namespace ids = pelmora::ParamIds;

namespace
{
// Covers only the fill and the off-state text colour; the on-state text colour is never touched.
// Every look update in this file goes through here, so calling it again with an unchanged look
// costs two lookups and no repaint.
void applyLook(juce::TextButton& b, const ButtonLook& look)
{
    // Setting an unchanged colour would still repaint the button.
    if (b.findColour(juce::TextButton::buttonColourId) != look.fill)
        b.setColour(juce::TextButton::buttonColourId, look.fill);
    if (b.findColour(juce::TextButton::textColourOffId) != look.text)
        b.setColour(juce::TextButton::textColourOffId, look.text);
}

// PLAY's text is pushed through here on every tick, so the comparison keeps an unchanged label
// from being set again thirty times a second.
void applyText(juce::Button& b, const juce::String& text)
{
    if (b.getButtonText() != text)
        b.setButtonText(text);
}
} // namespace

// Works in a fixed order: first the parameters that change layout or selection, then copies of
// meters and scopes, then the spectra, and last the slower work counted in ticks. snapshotTicks
// runs 0 to 7 and wraps, so the bridge snapshot and the source combo are refreshed once every 8
// ticks. nowPlayingTicks wraps after 30, which polls the music app once a second at 30 Hz. The
// tick ends with a full repaint.
void PelmoraAudioProcessorEditor::timerCallback()
{
    auto& apvts = processorRef.apvts;

    showingB = readSwitchParameter(apvts, ids::sourceAB, false);

    // The mode is switched before resyncFromProcessor runs, so a target change seen in the same
    // tick is handled under the new mode and can't select a streaming item in file mode. Item 6 is
    // the file source, the last of the six items.
    if (const bool m = readSwitchParameter(apvts, ids::refInputMode, false); m != localFileMode)
    {
        localFileMode = m;
        updateModeVisibility();
        // Automation or a restored state changed the mode: the combo follows
        // without running the source-change action.
        if (localFileMode)
            sourceCombo.setSelectedId(6, juce::dontSendNotification);
        else
            selectSourceItemFor(processorRef.getTargetFilter());
    }
    resyncFromProcessor();

    {
        const int mode = readChoiceParameter(apvts, ids::monitorMode, 4, 0);
        const bool dim = readSwitchParameter(apvts, ids::dimEnabled, false);
        const bool safe = readSwitchParameter(apvts, ids::safeCeiling, true);
        // Only crossing the reduction threshold restyles the buttons, because SAFE's look depends
        // only on ceilingReducing. Going from -0.02 to -0.04 dB changes nothing. Going from -0.04
        // to -0.1 dB crosses -0.05 and updates SAFE.
        const float old = cachedCeilingReductionDb;
        cachedCeilingReductionDb = processorRef.ceilingReductionDb.get();
        if (mode != selectedMonitorIndex || dim != cachedDim || safe != cachedSafe
            || ceilingReducing(old) != ceilingReducing(cachedCeilingReductionDb))
        {
            selectedMonitorIndex = mode;
            cachedDim = dim;
            cachedSafe = safe;
            updateMonitorButtons();
        }
    }

    if (const int band = readChoiceParameter(apvts, ids::bandSolo, 6, 0); band != selectedBandIndex)
    {
        selectedBandIndex = band;
        updateBandSoloButtons();
    }

    // Freezing shows the IN, OUT and clear controls in stream mode and recolours LIVE and LOOP;
    // updateModeVisibility does both.
    if (const bool f = processorRef.looper.publishedFrozen.get(); f != freezeActive)
    {
        freezeActive = f;
        updateModeVisibility();
    }

    loopProgress = processorRef.looper.publishedProgress.get();
    localProgress = processorRef.filePlayer.progress.get();
    autoMatchDisplayDb = processorRef.autoMatchOffsetDb.get();

    applyText(playButton, playButtonText(localFileMode, processorRef.filePlayer.playing.get(), nowPlaying.valid,
                                         nowPlaying.isPlaying));

    meterLufsA = processorRef.meterA.shortTermLufs.get();
    meterLufsB = processorRef.meterB.shortTermLufs.get();
    meterPeakA = processorRef.meterA.windowPeakDb.get();
    meterPeakB = processorRef.meterB.windowPeakDb.get();
    meterPlrA = processorRef.meterA.plrDb.get();
    meterPlrB = processorRef.meterB.plrDb.get();
    peakHoldAL = processorRef.meterA.peakHoldL.get();
    peakHoldAR = processorRef.meterA.peakHoldR.get();
    peakHoldBL = processorRef.meterB.peakHoldL.get();
    peakHoldBR = processorRef.meterB.peakHoldR.get();

    {
        constexpr size_t kMono = PelmoraAudioProcessor::kScopeMonoSize;
        constexpr size_t kOut = PelmoraAudioProcessor::kScopeOutSize;
        // Each ring's write index is read once and used for both of its channels, so A and B, and
        // L and R, are unwrapped from the same point.
        const size_t s = processorRef.scopeMonoIndex.get();
        unwrapRing(processorRef.scopeMonoA, kMono, s, monoA.data(), monoA.size());
        unwrapRing(processorRef.scopeMonoB, kMono, s, monoB.data(), monoB.size());
        const size_t g = processorRef.scopeOutIndex.get();
        unwrapRing(processorRef.scopeOutL, kOut, g, gonioL.data(), gonioL.size());
        unwrapRing(processorRef.scopeOutR, kOut, g, gonioR.data(), gonioR.size());
    }

    correlationDisplay = processorRef.correlationOut.get();

    computeSpectra();

    // In stream mode the RAM overview is rebuilt when snapshotTicks is 0, 3 or 6, which is three
    // times in each 8-tick cycle.
    if (! localFileMode && (snapshotTicks == 0 || snapshotTicks == 3 || snapshotTicks == 6))
        computeRamOverview();

    // A status message lasts the number of ticks it was given; 75 ticks is 2.5 s at 30 Hz. It is
    // cleared on the tick that brings the count to zero, and a count already at zero is left
    // alone.
    if (statusTicks > 0 && --statusTicks == 0)
        statusMessage.clear();

    if (const int old = snapshotTicks++; old >= 7)
    {
        snapshotTicks = 0;
        bridgeSnapshot = processorRef.getBridgeStatusSnapshot();
        updateBridgeButtonStyle();
        refreshAppCombo(bridgeSnapshot);
    }

    if (const int old = nowPlayingTicks++; old >= 29)
    {
        nowPlayingTicks = 0;
        pollNowPlaying();
    }

    repaint();
}

// Reacts only to changes in the processor's values, which the lastSeen fields track, so a choice
// the editor has just made is not overwritten on every tick. In file mode a new target is
// remembered but the combo stays on LOCAL FILE; leaving file mode selects the target in
// timerCallback.
void PelmoraAudioProcessorEditor::resyncFromProcessor()
{
    // A restored state may bring another source id or playlist flag.
    if (const auto own = processorRef.getTargetFilter(); own != lastSeenTargetFilter)
    {
        lastSeenTargetFilter = own;
        if (! localFileMode)
            selectSourceItemFor(own);
    }
    if (processorRef.playlistExpanded != lastSeenPlaylistExpanded)
    {
        lastSeenPlaylistExpanded = processorRef.playlistExpanded;
        // The editor's own flag already matches when the change started in the editor, and then no
        // resize is needed.
        if (playlistExpanded != lastSeenPlaylistExpanded)
        {
            playlistExpanded = lastSeenPlaylistExpanded;
            updateWindowSizeForLayout();
        }
    }
}

// Notifications are suppressed, so the selection never runs the source-change action. Example: an
// unlisted id with item 3 selected keeps item 3. With item 6 (the file source) or nothing
// selected, item 1 is chosen instead.
void PelmoraAudioProcessorEditor::selectSourceItemFor(const juce::String& id)
{
    int item = matchingSourceItem(sourceIds, id);
    // An id the combo does not list (another application's) leaves a streaming
    // item as it is, but never leaves "LOCAL FILE" showing in stream mode.
    const int current = sourceCombo.getSelectedId();
    if (item == 0 && (current <= 0 || current > sourceIds.size() || sourceIds[current - 1] == kFileSourceId))
        item = 1;
    if (item > 0 && item != current)
        sourceCombo.setSelectedId(item, juce::dontSendNotification);
}

void PelmoraAudioProcessorEditor::computeSpectra()
{
    // Both spectra use the shared fftData buffer, A and then B. The transform writes past the
    // input samples, so everything after the first 4096 values is zeroed before each run, and only
    // those 4096 are windowed.
    const float binWidth = spectrumBinWidth(processorRef.currentSampleRate.get());
    auto run = [&](const std::array<float, 4096>& input, std::array<float, 180>& stored)
    {
        std::copy(input.begin(), input.end(), fftData.begin());
        std::fill(fftData.begin() + 4096, fftData.end(), 0.0f);
        fftWindow.multiplyWithWindowingTable(fftData.data(), 4096);
        fft.performFrequencyOnlyForwardTransform(fftData.data(), false);
        updateSpectrum(stored, fftData.data(), binWidth, spectrumThirdOctave);
    };
    run(monoA, spectrumA);
    run(monoB, spectrumB);
}

void PelmoraAudioProcessorEditor::computeRamOverview()
{
    ramOverviewValid = pelmora::editor::computeRamOverview(processorRef.looper, ramOverview);
}

void PelmoraAudioProcessorEditor::updateModeVisibility()
{
    muteToggle.setVisible(! localFileMode);
    liveButton.setVisible(! localFileMode);
    loopButton.setVisible(! localFileMode);
    loopLengthCombo.setVisible(! localFileMode);

    // Loop-editing controls show in file mode, and in stream mode only while frozen. Visibility
    // changes the layout, so the window size is recomputed at the end.
    const bool loopEdit = localFileMode || freezeActive;
    loopInButton.setVisible(loopEdit);
    loopOutButton.setVisible(loopEdit);
    loopClearButton.setVisible(loopEdit);

    listButton.setVisible(localFileMode);
    loadButton.setVisible(localFileMode);
    deleteButton.setVisible(localFileMode);

    setLiveLoopColours();
    updateWindowSizeForLayout();
}

void PelmoraAudioProcessorEditor::setLiveLoopColours()
{
    applyLook(liveButton, liveButtonLook(freezeActive));
    applyLook(loopButton, loopButtonLook(freezeActive));
}

void PelmoraAudioProcessorEditor::setSpectrumButtonColours()
{
    applyLook(spectrumModeButton, spectrumModeButtonLook(spectrumDeltaMode));
    applyLook(octaveButton, octaveButtonLook());
}

void PelmoraAudioProcessorEditor::updateMonitorButtons()
{
    for (int i = 0; i < 4; ++i)
        applyLook(monitorButtons[(size_t) i], monitorButtonLook(i, selectedMonitorIndex));
    applyLook(dimButton, dimButtonLook(cachedDim));
    applyLook(safeButton, safeButtonLook(cachedSafe, cachedCeilingReductionDb));
}

void PelmoraAudioProcessorEditor::updateBandSoloButtons()
{
    for (int i = 0; i < 6; ++i)
        applyLook(bandButtons[(size_t) i], bandButtonLook(i, selectedBandIndex));
}

void PelmoraAudioProcessorEditor::updateBridgeButtonStyle()
{
    const auto state = bridgeButtonState(bridgeSnapshot.bridgeAlive);
    applyText(bridgeButton, state.text);
    applyLook(bridgeButton, state.look);
}

// Rebuilds only when the ids or any label differ. Labels change when the bridge starts or stops
// listing a source as producing sound.
void PelmoraAudioProcessorEditor::refreshAppCombo(const PelmoraAudioProcessor::BridgeStatusSnapshot& snapshot)
{
    const auto list = buildSourceList(snapshot.apps);

    bool same = list.ids == sourceIds && sourceCombo.getNumItems() == list.labels.size();
    for (int i = 0; same && i < list.labels.size(); ++i)
        same = sourceCombo.getItemText(i) == list.labels[i];
    if (same)
        return;

    // The kept id is worked out from the old sourceIds before they are replaced, because the
    // selected index refers to the old list.
    const auto keep = keptSourceId(localFileMode, sourceCombo.getSelectedId() - 1, sourceIds, snapshot.targetFilter);
    sourceIds = list.ids;
    sourceCombo.clear(juce::dontSendNotification);
    // Items with empty labels are skipped, but the rest keep the id index + 1, so sourceIds[id -
    // 1] still names each item's source.
    for (int i = 0; i < list.labels.size(); ++i)
        if (list.labels[i].isNotEmpty())
            sourceCombo.addItem(list.labels[i], i + 1);
    sourceCombo.setSelectedId(sourceItemFor(sourceIds, keep), juce::dontSendNotification);
}

// Item ids are index + 1, so a selected id of 0 (nothing selected) falls through to the bridge's
// target and then to "tidal".
juce::String PelmoraAudioProcessorEditor::getActiveStreamServiceId() const
{
    const int index = sourceCombo.getSelectedId() - 1;
    if (index >= 0 && index < sourceIds.size())
        return sourceIds[index];
    if (bridgeSnapshot.targetFilter.isNotEmpty())
        return bridgeSnapshot.targetFilter;
    return "tidal";
}

// Only scripted sources are queried. File mode or any other source clears nowPlaying, so old track
// data is not shown.
void PelmoraAudioProcessorEditor::pollNowPlaying()
{
    if (localFileMode)
    {
        nowPlaying = {};
        return;
    }
    const auto id = getActiveStreamServiceId().toLowerCase();
    if (! isScriptedSource(id))
    {
        nowPlaying = {};
        return;
    }

    // No "query outstanding" flag: a replaced query may never answer, so every
    // poll asks again and each answer simply overwrites the last.
    juce::Component::SafePointer<PelmoraAudioProcessorEditor> safe(this);
    // Through the SafePointer, an answer that arrives after the editor is deleted does nothing.
    pelmora::queryNowPlayingAsync(id.toStdString(),
                                  [safe](pelmora::NowPlayingInfo info)
                                  {
                                      if (auto* editor = safe.getComponent())
                                      {
                                          editor->nowPlaying = std::move(info);
                                          editor->repaint();
                                      }
                                  });
}
