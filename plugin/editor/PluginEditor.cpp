// The editor's frame: construction order, destruction, window size and layout.
#include "PluginEditor.h"

#include "EditorAnalysis.h"
#include "EditorLayout.h"
#include "EditorParameters.h"
#include "EditorSources.h"

using namespace pelmora::editor;

PelmoraAudioProcessorEditor::PelmoraAudioProcessorEditor(PelmoraAudioProcessor& p)
    : juce::AudioProcessorEditor(p), processorRef(p)
{
    // The look and feel is installed before any control is set up, and the destructor detaches it
    // before the lookAndFeel member it points to is destroyed.
    setLookAndFeel(&lookAndFeel);
    // Both spectra start at the floor, so a paint before the timer's first computation draws flat
    // curves.
    spectrumA.fill(kSpectrumFloorDb);
    spectrumB.fill(kSpectrumFloorDb);
    // The playlist flag and LOCAL FILE mode are read before setSize, because the window height
    // comes from both.
    playlistExpanded = processorRef.playlistExpanded;
    localFileMode = readSwitchParameter(processorRef.apvts, pelmora::ParamIds::refInputMode, false);
    setSize(kWindowWidth, windowHeightFor(localFileMode, playlistExpanded));
    sourceIds = defaultSourceIds();

    setUpControls();
    finishConstruction();

    // The timer starts last, so its first tick finds every control built.
    startTimerHz(30);
}

PelmoraAudioProcessorEditor::~PelmoraAudioProcessorEditor()
{
    // Stopping the timer and clearing the look and feel happen before any member is destroyed.
    stopTimer();
    setLookAndFeel(nullptr);
}

void PelmoraAudioProcessorEditor::resized()
{
    // The mute toggle's and loop-edit buttons' visibility feed the layout, so after changing
    // either, resized must run again for the layout to follow.
    LayoutFlags layoutFlags;
    layoutFlags.muteVisible = muteToggle.isVisible();
    layoutFlags.localFileMode = localFileMode;
    layoutFlags.playlistExpanded = playlistExpanded;
    layoutFlags.loopEditVisible = loopInButton.isVisible();
    const auto L = computeEditorLayout(getWidth(), getHeight(), layoutFlags);

    headerBounds = L.headerBounds;
    meterCellA = L.meterCellA;
    meterCellB = L.meterCellB;
    corrCell = L.corrCell;
    spectrumPanel = L.spectrumPanel;
    spectrumPlot = L.spectrumPlot;
    goniometerBounds = L.goniometerBounds;
    bandRowBounds = L.bandRowBounds;
    levelRowBounds = L.levelRowBounds;
    transportRowBounds = L.transportRowBounds;
    waveBarBounds = L.waveBarBounds;
    playlistBounds = L.playlistBounds;
    footerBounds = L.footerBounds;
    linkBounds = L.linkBounds;

    // An absent rectangle belongs to a control this layout omits; the control keeps its previous
    // bounds.
    auto place = [](juce::Component& c, const std::optional<juce::Rectangle<int>>& r)
    {
        if (r.has_value())
            c.setBounds(*r);
    };

    infoButton.setBounds(L.infoButton);
    bridgeButton.setBounds(L.bridgeButton);
    place(muteToggle, L.muteToggle);
    sourceCombo.setBounds(L.sourceCombo);

    spectrumModeButton.setBounds(L.spectrumModeButton);
    octaveButton.setBounds(L.octaveButton);

    for (size_t i = 0; i < bandButtons.size(); ++i)
        bandButtons[i].setBounds(L.bandButtons[i]);

    trimSlider.setBounds(L.trimSlider);
    trimResetButton.setBounds(L.trimResetButton);
    matchButton.setBounds(L.matchButton);
    autoToggle.setBounds(L.autoToggle);
    safeButton.setBounds(L.safeButton);
    dimButton.setBounds(L.dimButton);
    for (size_t i = 0; i < monitorButtons.size(); ++i)
        monitorButtons[i].setBounds(L.monitorButtons[i]);

    prevButton.setBounds(L.prevButton);
    playButton.setBounds(L.playButton);
    nextButton.setBounds(L.nextButton);
    place(liveButton, L.liveButton);
    place(loopButton, L.loopButton);
    place(loopLengthCombo, L.loopLengthCombo);
    dawSyncToggle.setBounds(L.dawSyncToggle);
    place(deleteButton, L.deleteButton);
    place(loadButton, L.loadButton);
    place(listButton, L.listButton);
    place(loopClearButton, L.loopClearButton);
    place(loopOutButton, L.loopOutButton);
    place(loopInButton, L.loopInButton);

    infoOverlay.setBounds(L.overlayBounds);
}

void PelmoraAudioProcessorEditor::updateWindowSizeForLayout()
{
    // The LIST caption follows playlistExpanded and is set only when it differs.
    const auto text = listButtonText(playlistExpanded);
    if (listButton.getButtonText() != text)
        listButton.setButtonText(text);

    // setSize calls resized only when the size changes, so an unchanged height re-lays out by
    // hand; either way, controls whose visibility changed are placed again.
    const int target = windowHeightFor(localFileMode, playlistExpanded);
    if (getHeight() == target)
        resized();
    else
        setSize(kWindowWidth, target);

    repaint();
}
