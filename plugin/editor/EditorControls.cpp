// Set-up of every control in construction order, and the end of the constructor.
#include "PluginEditor.h"

#include "EditorPalette.h"
#include "EditorParameters.h"
#include "EditorSources.h"

using namespace pelmora::editor;
namespace ids = pelmora::ParamIds;

namespace
{
// Applies a ButtonLook's fill and off-state text colour to a text button.
void setLook(juce::TextButton& b, const ButtonLook& look)
{
    b.setColour(juce::TextButton::buttonColourId, look.fill);
    b.setColour(juce::TextButton::textColourOffId, look.text);
}

void setToggleColours(juce::ToggleButton& t)
{
    t.setColour(juce::ToggleButton::textColourId, kStone);
    t.setColour(juce::ToggleButton::tickColourId, kOrange);
}

// Marks a component with a boolean property under the given key. The keys used here are smallText,
// darkBorder and noBorder.
void flag(juce::Component& c, const char* key) { c.getProperties().set(key, true); }
} // namespace

void PelmoraAudioProcessorEditor::setUpControls()
{
    // The order matches bandClicked's index: 0 is ALL, 5 is HIGH.
    static const char* const kBandLabels[6] = { "ALL", "SUB", "LOW", "L-MID", "H-MID", "HIGH" };
    auto& apvts = processorRef.apvts;

    // The item ids 1..6 are fixed. Id 6, LOCAL FILE, is the one the file paths select directly
    // elsewhere in the editor.
    sourceCombo.addItem("TIDAL", 1);
    sourceCombo.addItem("SPOTIFY", 2);
    sourceCombo.addItem("QOBUZ", 3);
    sourceCombo.addItem("APPLE MUSIC", 4);
    sourceCombo.addItem("BROWSER / WEB", 5);
    sourceCombo.addItem("LOCAL FILE", 6);
    // TIDAL is set without notification, so sourceChanged does not fire during construction.
    // finishConstruction picks the real source later.
    sourceCombo.setSelectedId(1, juce::dontSendNotification);
    sourceCombo.onChange = [this] { sourceChanged(); };
    addAndMakeVisible(sourceCombo);

    setToggleColours(muteToggle);
    addAndMakeVisible(muteToggle);
    // The attachment keeps the toggle and muteSource in step in both directions.
    muteAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(apvts, ids::muteSource, muteToggle);

    flag(listButton, "smallText");
    setLook(listButton, { kPlateBg, kInk });
    listButton.onClick = [this] { listClicked(); };
    addAndMakeVisible(listButton);

    flag(bridgeButton, "darkBorder");
    bridgeButton.onClick = [this] { bridgeClicked(); };
    addAndMakeVisible(bridgeButton);

    setLook(infoButton, { kPaperBg, kInk });
    flag(infoButton, "darkBorder");
    infoButton.setTooltip("Quick Reference Guide / Manual (ES / EN)");
    infoButton.onClick = [this] { infoClicked(); };
    addAndMakeVisible(infoButton);

    infoOverlay.onClose = [this] { overlayClosed(); };
    // The overlay is added hidden; infoClicked shows and sizes it.
    addChildComponent(infoOverlay);

    flag(spectrumModeButton, "smallText");
    flag(spectrumModeButton, "darkBorder");
    spectrumModeButton.onClick = [this] { spectrumModeClicked(); };
    addAndMakeVisible(spectrumModeButton);

    flag(octaveButton, "smallText");
    octaveButton.onClick = [this] { octaveClicked(); };
    addAndMakeVisible(octaveButton);

    for (int i = 0; i < 6; ++i)
    {
        auto& b = bandButtons[(size_t) i];
        b.setButtonText(kBandLabels[i]);
        flag(b, "noBorder");
        flag(b, "smallText");
        // i is captured by value, so each button passes its own band index.
        b.onClick = [this, i] { bandClicked(i); };
        addAndMakeVisible(b);
    }

    // A child first: the slider makes its value box through the look-and-feel
    // it finds, which is the editor's only once it has a parent.
    addAndMakeVisible(trimSlider);
    trimSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    // The value box sits to the right, 54 by 22 pixels, and stays editable because read-only is
    // false.
    trimSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 54, 22);
    trimSlider.setTextValueSuffix(" dB");
    trimSlider.setColour(juce::Slider::trackColourId, kOrange);
    trimSlider.setColour(juce::Slider::textBoxTextColourId, kInk);
    trimSlider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    trimSlider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    // The attachment is made after styling, and it sets the slider's range and value from bGainDb.
    trimAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(apvts, ids::bGainDb, trimSlider);

    setLook(trimResetButton, { kPaperBg, kStone });
    flag(trimResetButton, "smallText");
    trimResetButton.onClick = [this] { trimResetClicked(); };
    addAndMakeVisible(trimResetButton);

    setLook(matchButton, { kOrange, kPlateBg });
    flag(matchButton, "noBorder");
    flag(matchButton, "smallText");
    matchButton.onClick = [this] { matchClicked(); };
    addAndMakeVisible(matchButton);

    setToggleColours(autoToggle);
    addAndMakeVisible(autoToggle);
    autoAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(apvts, ids::autoMatch, autoToggle);

    // Monitor buttons only get their flag, click handler and visibility here. Their colours come
    // from updateMonitorButtons at the end of construction.
    auto setupMonitorButton = [this](juce::TextButton& button, int index)
    {
        flag(button, "smallText");
        button.onClick = [this, index] { monitorClicked(index); };
        addAndMakeVisible(button);
    };
    // Four buttons, passing indices 0..3 to monitorClicked.
    for (int i = 0; i < 4; ++i)
        setupMonitorButton(monitorButtons[(size_t) i], i);

    flag(dimButton, "smallText");
    dimButton.onClick = [this] { dimClicked(); };
    addAndMakeVisible(dimButton);

    flag(safeButton, "smallText");
    safeButton.setTooltip("Reference B True-Peak Safety Ceiling (-0.3 dBFS)");
    safeButton.onClick = [this] { safeClicked(); };
    addAndMakeVisible(safeButton);

    flag(liveButton, "smallText");
    liveButton.setTooltip("Listen to live audio from TIDAL / Spotify / Browser");
    liveButton.onClick = [this] { liveClicked(); };
    addAndMakeVisible(liveButton);

    flag(loopButton, "smallText");
    loopButton.setTooltip("Freeze & loop the last 4s / 8s / 16s / 30s from the 60s RAM buffer");
    loopButton.onClick = [this] { loopClicked(); };
    addAndMakeVisible(loopButton);

    // The choice labels are fixed and their ids run 1..4. The attachment maps them onto
    // loopLength's choice indices.
    loopLengthCombo.addItem("4s", 1);
    loopLengthCombo.addItem("8s", 2);
    loopLengthCombo.addItem("16s", 3);
    loopLengthCombo.addItem("30s", 4);
    addAndMakeVisible(loopLengthCombo);
    loopLengthAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        apvts, ids::loopLength, loopLengthCombo);

    // Every transport button gets the paper fill and ink text. Only play and load also get the
    // dark border.
    auto styleTransportButton = [](juce::TextButton& button, bool darkBorder)
    {
        setLook(button, { kPaperBg, kInk });
        flag(button, "smallText");
        if (darkBorder)
            flag(button, "darkBorder");
    };
    styleTransportButton(prevButton, false);
    styleTransportButton(playButton, true);
    styleTransportButton(nextButton, false);
    styleTransportButton(loopInButton, false);
    styleTransportButton(loopOutButton, false);
    styleTransportButton(loopClearButton, false);
    styleTransportButton(loadButton, true);
    styleTransportButton(deleteButton, false);
    loopInButton.setTooltip("Set Loop IN at current playhead");
    loopOutButton.setTooltip("Set Loop OUT at current playhead");
    loopClearButton.setTooltip("Clear IN/OUT region (loop full buffer/track)");
    loopInButton.onClick = [this] { loopInClicked(); };
    loopOutButton.onClick = [this] { loopOutClicked(); };
    loopClearButton.onClick = [this] { loopClearClicked(); };
    prevButton.onClick = [this] { prevClicked(); };
    playButton.onClick = [this] { playClicked(); };
    nextButton.onClick = [this] { nextClicked(); };
    loadButton.onClick = [this] { loadClicked(); };
    deleteButton.onClick = [this] { deleteClicked(); };
    // All eight transport buttons are added together, after their handlers are set.
    for (auto* b : { &prevButton, &playButton, &nextButton, &loopInButton, &loopOutButton, &loopClearButton,
                     &loadButton, &deleteButton })
        addAndMakeVisible(*b);

    setToggleColours(dawSyncToggle);
    addAndMakeVisible(dawSyncToggle);
    // The DAW sync toggle is bound to the loopSync parameter.
    syncAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(apvts, ids::loopSync, dawSyncToggle);
}

void PelmoraAudioProcessorEditor::finishConstruction()
{
    // File mode is read back from refInputMode, with off as the default when it cannot be read.
    localFileMode = readSwitchParameter(processorRef.apvts, ids::refInputMode, false);
    bridgeSnapshot = processorRef.getBridgeStatusSnapshot();

    // The processor's own source id is the one truth: its saved state restores
    // it and the transport commands use it, so the combo shows it and a
    // different id left in the bridge file is replaced.
    lastSeenTargetFilter = processorRef.getTargetFilter();
    // The values shown now are recorded as the last ones seen.
    lastSeenPlaylistExpanded = playlistExpanded;
    // File mode shows LOCAL FILE without notification, so no parameter is written again while
    // constructing.
    if (localFileMode)
        sourceCombo.setSelectedId(6, juce::dontSendNotification);
    else
    {
        // A zero result means the processor's id matches no combo item, and the combo keeps TIDAL.
        if (const int item = matchingSourceItem(sourceIds, lastSeenTargetFilter); item > 0)
            sourceCombo.setSelectedId(item, juce::dontSendNotification);
        // The bridge is corrected only when shared memory is usable and its filter differs
        // ignoring case. The snapshot is then re-read from the processor so it matches what was
        // set.
        if (bridgeSnapshot.sharedMemoryOk && ! bridgeSnapshot.targetFilter.equalsIgnoreCase(lastSeenTargetFilter))
        {
            processorRef.setTargetFilter(lastSeenTargetFilter);
            bridgeSnapshot.targetFilter = processorRef.getTargetFilter();
        }
    }

    // All button looks and the visible mode are set once, after every control exists and the
    // source is known.
    refreshAppCombo(bridgeSnapshot);
    updateModeVisibility();
    updateMonitorButtons();
    updateBandSoloButtons();
    setSpectrumButtonColours();
    setLiveLoopColours();
    updateBridgeButtonStyle();
}
