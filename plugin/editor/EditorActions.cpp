// What the controls do when operated, and the open dialog for local files.
#include "PluginEditor.h"

#include "BridgeLauncher.h"
#include "ControlRules.h"
#include "EditorPalette.h"
#include "EditorSources.h"
#include "GestureEngine.h"
#include "OpenDialog.h"
#include "linux/PosixBridgeLauncher.h"

using namespace pelmora::editor;

namespace
{
namespace ids = pelmora::ParamIds;

using pelmora::gesture::writeParameterWithGesture;

/** As writeParameterWithGesture, from a plain value (an index or dB). */
void gestureWritePlain(juce::AudioProcessorValueTreeState& apvts, const char* id, float plain)
{
    // A missing parameter writes nothing. The plain value goes through the parameter's own range
    // to its 0..1 form, so a band index of 2 or a trim of 0 dB lands on the matching normalised
    // point.
    if (auto* p = apvts.getParameter(id))
        writeParameterWithGesture(apvts, id, p->convertTo0to1(plain));
}

/** The current normalised value, or 0 when the parameter is missing. */
float normalisedValue(juce::AudioProcessorValueTreeState& apvts, const char* id)
{
    // A missing parameter reads as 0, which the switch toggles below treat as off.
    auto* p = apvts.getParameter(id);
    return p != nullptr ? p->getValue() : 0.0f;
}

void setButtonColours(juce::TextButton& b, juce::Colour fill, juce::Colour text)
{
    b.setColour(juce::TextButton::buttonColourId, fill);
    b.setColour(juce::TextButton::textColourOffId, text);
}

/** The transient status line: the timer counts the ticks down and clears it. */
void setStatus(PelmoraAudioProcessorEditor& editor, const juce::String& text, int ticks)
{
    // The message and its tick count are set together, so a new message always restarts the
    // countdown from its own length.
    editor.statusMessage = text;
    editor.statusTicks = ticks;
}

/** Stream mode: the source's transport, with its feedback as the status line. */
void streamTransport(PelmoraAudioProcessorEditor& editor, int command)
{
    // Commands 0, 1 and 2 are previous, play and next, as the three transport handlers pass them.
    // The processor's reply is shown in upper case for 65 ticks. The repaint shows it at once
    // rather than waiting for the timer.
    setStatus(editor, editor.processorRef.triggerStreamTransport(command).toUpperCase(), 65);
    editor.repaint();
}

/** File mode: the track `step` places on, wrapping round the list. */
void stepTrack(pelmora::LocalFilePlayer& player, int step)
{
    const int n = (int) player.tracks.size();
    if (n > 0)
        player.selectTrack(((player.currentIndex.get() + step) % n + n) % n);
}
} // namespace

void PelmoraAudioProcessorEditor::sourceChanged()
{
    // An index of -1 (no item) or one past sourceIds is ignored, so no parameter is written for a
    // combo that has nothing valid selected.
    const int index = sourceCombo.getSelectedItemIndex();
    if (index < 0 || index >= sourceIds.size())
        return;
    const auto id = sourceIds[index];
    const bool file = id == kFileSourceId;

    // refInputMode is 1 for the file source and 0 for every stream source. It is written as a host
    // gesture so automation sees the change.
    writeParameterWithGesture(processorRef.apvts, ids::refInputMode, file ? 1.0f : 0.0f);
    localFileMode = file;
    // The playlist starts again at its top row whenever the source changes.
    playlistScroll = 0;
    updateModeVisibility();
    if (! file)
    {
        // Only stream sources pass their id to the bridge as the target filter, and now-playing is
        // polled at once for the new source.
        processorRef.setTargetFilter(id);
        pollNowPlaying();
    }
}

void PelmoraAudioProcessorEditor::listClicked()
{
    playlistExpanded = ! playlistExpanded;
    // The processor keeps the same flag as the editor. The window is then resized to the layout
    // the flag selects.
    processorRef.playlistExpanded = playlistExpanded;
    updateWindowSizeForLayout();
}

void PelmoraAudioProcessorEditor::bridgeClicked()
{
    // A second bridge would fight the first over the shared file; the newest
    // snapshot decides, so a double click starts only one.
    if (bridgeSnapshot.bridgeAlive || processorRef.getBridgeStatusSnapshot().bridgeAlive)
    {
        setStatus(*this, "LAUNCHING BRIDGE", 75);
        return;
    }

    // The launcher is made on first use and kept for later clicks.
    if (bridgeLauncher == nullptr)
        bridgeLauncher = std::make_unique<pelmora::PosixBridgeLauncher>();
    const auto result = bridgeLauncher->launch(pelmora::bridgeArgumentsFor(processorRef.getBridgeFilePath()));
    // A failed launch keeps its message for 100 ticks, longer than the 75 given to the launching
    // note.
    if (result.ok())
        setStatus(*this, "LAUNCHING BRIDGE", 75);
    else
        setStatus(*this, "BRIDGE APP NOT FOUND - REINSTALL", 100);
}

void PelmoraAudioProcessorEditor::infoClicked()
{
    // The overlay is sized to the whole editor before it is shown, so it covers every control.
    infoOverlay.setBounds(0, 0, getWidth(), getHeight());
    const bool show = ! infoOverlay.isVisible();
    infoOverlay.setVisible(show);
    if (show)
    {
        infoOverlay.toFront(true);
        if (infoOverlay.isShowing()) // a window without a screen peer has no focus to give
            infoOverlay.grabKeyboardFocus();
        // While the overlay is open the info button is drawn inverted: ink fill with plate text.
        setButtonColours(infoButton, kInk, kPlateBg);
    }
    else
    {
        setButtonColours(infoButton, kPaperBg, kInk);
    }
}

void PelmoraAudioProcessorEditor::overlayClosed()
{
    // Closing from inside the overlay gives the same button colours as toggling it off with the
    // info button.
    infoOverlay.setVisible(false);
    setButtonColours(infoButton, kPaperBg, kInk);
}

void PelmoraAudioProcessorEditor::spectrumModeClicked()
{
    // Only the editor's own drawing flag changes; no parameter is written.
    spectrumDeltaMode = ! spectrumDeltaMode;
    spectrumModeButton.setButtonText(spectrumDeltaMode ? "DELTA" : "A / B");
    setSpectrumButtonColours();
}

void PelmoraAudioProcessorEditor::octaveClicked()
{
    spectrumThirdOctave = ! spectrumThirdOctave;
    octaveButton.setButtonText(spectrumThirdOctave ? "1/3" : "1/6");
    setSpectrumButtonColours();
}

void PelmoraAudioProcessorEditor::bandClicked(int index)
{
    // The band index 0..5 (ALL to HIGH) is written as the plain value of bandSolo, and the editor
    // keeps its own copy for the button highlight.
    gestureWritePlain(processorRef.apvts, ids::bandSolo, (float) index);
    selectedBandIndex = index;
    updateBandSoloButtons();
}

void PelmoraAudioProcessorEditor::trimResetClicked() { gestureWritePlain(processorRef.apvts, ids::bGainDb, 0.0f); }

void PelmoraAudioProcessorEditor::matchClicked()
{
    // Both readings are the meters' short-term loudness. The current trim is converted from its
    // normalised value to dB before matchedTrimDb sees it. A missing trim parameter, or no result
    // from the helper, takes the refusal branch.
    const float a = processorRef.meterA.shortTermLufs.get();
    const float b = processorRef.meterB.shortTermLufs.get();
    auto* trim = processorRef.apvts.getParameter(ids::bGainDb);
    const auto matched =
        trim != nullptr ? pelmora::matchedTrimDb(a, b, trim->convertFrom0to1(trim->getValue())) : std::nullopt;
    if (! matched)
    {
        setStatus(*this, "PLAY BOTH A AND B TO MATCH", 75);
        return;
    }
    gestureWritePlain(processorRef.apvts, ids::bGainDb, *matched);
    setStatus(*this, "MATCHED B TO A", 65);
}

void PelmoraAudioProcessorEditor::monitorClicked(int index)
{
    gestureWritePlain(processorRef.apvts, ids::monitorMode, (float) index);
    selectedMonitorIndex = index;
    updateMonitorButtons();
}

void PelmoraAudioProcessorEditor::dimClicked()
{
    // A normalised value below 0.5 counts as off, so the click writes 1. Anything at or above 0.5
    // writes 0.
    const float x = normalisedValue(processorRef.apvts, ids::dimEnabled);
    writeParameterWithGesture(processorRef.apvts, ids::dimEnabled, x < 0.5f ? 1.0f : 0.0f);
}

void PelmoraAudioProcessorEditor::safeClicked()
{
    const float x = normalisedValue(processorRef.apvts, ids::safeCeiling);
    const bool switchOn = x < 0.5f;
    writeParameterWithGesture(processorRef.apvts, ids::safeCeiling, switchOn ? 1.0f : 0.0f);
    setStatus(*this, switchOn ? "TRUE-PEAK CEILING -0.3 DB ON" : "TRUE-PEAK CEILING OFF", 65);
}

void PelmoraAudioProcessorEditor::liveClicked()
{
    // Live always clears the freeze, whatever its state, so a second click only repeats the status
    // line.
    writeParameterWithGesture(processorRef.apvts, ids::freezeLoop, 0.0f);
    setStatus(*this, "LIVE STREAM", 55);
    repaint();
}

void PelmoraAudioProcessorEditor::loopClicked()
{
    // Freezing needs at least half a second recorded. Unfreezing is always allowed, since the test
    // only applies while not frozen.
    if (! freezeActive && processorRef.looper.publishedRecordedSeconds.get() < 0.5)
    {
        setStatus(*this, "PLAY AUDIO FIRST TO FILL 60S RAM BUFFER", 80);
        repaint();
        return;
    }
    writeParameterWithGesture(processorRef.apvts, ids::freezeLoop, freezeActive ? 0.0f : 1.0f);
}

namespace
{
// The three loop edits one helper carries out on either the file player or the frozen looper.
enum class LoopEdit
{
    in,
    out,
    clear
};

/** Sets IN, OUT or clears the loop of the current track, else of the frozen
    RAM loop, else of nothing. */
void editLoop(PelmoraAudioProcessor& proc, bool localFileMode, bool freezeActive, LoopEdit edit)
{
    auto& player = proc.filePlayer;
    const int k = player.currentIndex.get();
    // The file player wins whenever file mode is on and the current index names a real track. An
    // index of -1 falls through to the RAM looper.
    if (localFileMode && k >= 0 && k < (int) player.tracks.size())
    {
        const auto& track = *player.tracks[(size_t) k];
        const double p = player.progress.get();
        pelmora::LoopPoints r;
        switch (edit)
        {
            case LoopEdit::in:
                // The new IN comes from the playhead fraction and the track's existing OUT, which
                // counts only while the track loop is on. The result is applied with the loop
                // switched on.
                r = pelmora::fileLoopIn(p, track.loopEnabled, track.loopOut);
                break;
            case LoopEdit::out:
                r = pelmora::fileLoopOut(p, track.loopEnabled, track.loopIn);
                break;
            case LoopEdit::clear:
                // Clearing sets the full track, 0 to 1, with the loop off, and returns before the
                // shared set call.
                player.setTrackLoop(0.0, 1.0, false);
                return;
        }
        player.setTrackLoop(r.in, r.out, true);
        return;
    }

    if (! freezeActive)
        return;
    auto& looper = proc.looper;
    const double p = looper.publishedProgress.get();
    const bool custom = looper.customRegion.get();
    pelmora::LoopPoints r;
    switch (edit)
    {
        case LoopEdit::in:
            // As in file mode, but the playhead is the looper's published progress and the kept
            // end is the region's end fraction. A region that is not custom does not hold its end.
            r = pelmora::frozenLoopIn(p, custom, looper.regionEndFraction.get());
            break;
        case LoopEdit::out:
            r = pelmora::frozenLoopOut(p, custom, looper.regionStartFraction.get());
            break;
        case LoopEdit::clear:
            // Clearing restores the whole frozen span, 0 to 1, and marks the region as not custom.
            looper.setRegion(0.0, 1.0, false);
            return;
    }
    looper.setRegion(r.in, r.out, true);
}
} // namespace

void PelmoraAudioProcessorEditor::loopInClicked()
{
    editLoop(processorRef, localFileMode, freezeActive, LoopEdit::in);
    setStatus(*this, "LOOP IN SET", 55);
    repaint();
}

void PelmoraAudioProcessorEditor::loopOutClicked()
{
    editLoop(processorRef, localFileMode, freezeActive, LoopEdit::out);
    setStatus(*this, "LOOP OUT SET", 55);
    repaint();
}

void PelmoraAudioProcessorEditor::loopClearClicked()
{
    editLoop(processorRef, localFileMode, freezeActive, LoopEdit::clear);
    setStatus(*this, "LOOP REGION CLEARED", 55);
    repaint();
}

void PelmoraAudioProcessorEditor::prevClicked()
{
    // In stream mode every transport button goes to the source instead of the file player.
    if (! localFileMode)
        return streamTransport(*this, 0);
    stepTrack(processorRef.filePlayer, -1);
    repaint();
}

void PelmoraAudioProcessorEditor::playClicked()
{
    if (! localFileMode)
        return streamTransport(*this, 1);
    auto& player = processorRef.filePlayer;
    // Play with an empty playlist opens the file dialog instead, since there is nothing to start.
    if (player.tracks.empty())
    {
        openLocalFileChooser();
        return;
    }
    // Play toggles between playing and paused on the player's current state.
    player.setPlaying(! player.playing.get());
    repaint();
}

void PelmoraAudioProcessorEditor::nextClicked()
{
    if (! localFileMode)
        return streamTransport(*this, 2);
    stepTrack(processorRef.filePlayer, 1);
    repaint();
}

void PelmoraAudioProcessorEditor::loadClicked() { openLocalFileChooser(); }

void PelmoraAudioProcessorEditor::deleteClicked()
{
    auto& player = processorRef.filePlayer;
    const int k = player.currentIndex.get();
    // Delete does nothing outside file mode or without a current track.
    if (! localFileMode || k < 0 || k >= (int) player.tracks.size())
        return;
    player.removeTrack();
    // With fewer tracks the old first row may lie past the end: the list
    // would draw empty and clicks on it would miss.
    const int rows = pelmora::draw::playlistVisibleRows(playlistBounds.getHeight());
    playlistScroll = pelmora::clampedPlaylistScroll(playlistScroll, (int) player.tracks.size(), rows);
    repaint();
}

void PelmoraAudioProcessorEditor::openLocalFileChooser()
{
    // The dialog object is made on first use and kept.
    if (fileChooser == nullptr)
        fileChooser = std::make_unique<pelmora::JuceOpenDialog>();

    // The dialog opens in a folder chosen from the user's music and home directories.
    const auto folder = pelmora::initialOpenFolder(juce::File::getSpecialLocation(juce::File::userMusicDirectory),
                                                   juce::File::getSpecialLocation(juce::File::userHomeDirectory));
    // Several files may be chosen in one pass. The wildcard lists every format the player's format
    // manager can read.
    constexpr int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                          | juce::FileBrowserComponent::canSelectMultipleItems;
    // The editor owns the dialog and destroying it closes the dialog without
    // calling back, so the plain pointer cannot outlive the editor.
    fileChooser->open("Load Reference Audio", folder, processorRef.filePlayer.formatManager.getWildcardForAllFormats(),
                      flags, [this](const juce::Array<juce::File>& files) { loadChosenFiles(files); });
}

void PelmoraAudioProcessorEditor::loadChosenFiles(const juce::Array<juce::File>& files)
{
    // An empty list, such as one from a cancelled dialog, changes nothing.
    if (files.isEmpty())
        return;
    // The player does not add a file a saved state could not name again;
    // the user learns which instead of losing it at the next session.
    juce::Array<juce::File> refused;
    // Refused files are found before the load, from the same list. The whole list is still handed
    // to the processor, which adds only what it takes.
    for (const auto& f : files)
        if (! pelmora::LocalFilePlayer::isSavablePath(f.getFullPathName()))
            refused.add(f);
    const int n = processorRef.loadLocalReferenceFiles(files, false);
    if (n > 0)
    {
        localFileMode = true;
        // Item 6 is LOCAL FILE. It is selected without notification, so sourceChanged does not run
        // again here.
        sourceCombo.setSelectedId(6, juce::dontSendNotification);
        updateModeVisibility();
    }
    // What was added shows in the playlist; the line names what was not.
    if (! refused.isEmpty())
        setStatus(*this, pelmora::notAddedMessage(refused), 100);
    else if (n > 0)
        setStatus(*this, pelmora::loadedFilesMessage(n), 80);
}
