/*
 * Declares the plug-in's window, which sizes itself from the playlist and LOCAL FILE flags, places
 * its controls from a computed layout, accepts dropped files and shows the quick-reference
 * overlay. A 30 Hz timer follows the processor and updates the cached display fields below. Paint
 * draws from a scene refreshed from those fields. Most state is public, so the editor's split
 * source files and its tests read it directly.
 */
#pragma once

#include "BridgeLauncher.h"
#include "DrawPanels.h"
#include "InfoManualOverlay.h"
#include "NowPlayingInfo.h"
#include "OpenDialog.h"
#include "PluginProcessor.h"
#include "TemkoStudioLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

/** The plug-in's window. One class; its implementation is split by concern:
    PluginEditor.cpp (frame and layout), EditorControls.cpp (control set-up),
    EditorTimer.cpp (the 30 Hz follow and button states), EditorActions.cpp
    (control actions), EditorMouse.cpp (mouse and file drop), EditorPaint.cpp
    (drawing). */
class PelmoraAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::FileDragAndDropTarget,
                                    public juce::Timer
{
public:
    explicit PelmoraAudioProcessorEditor(PelmoraAudioProcessor& p);
    ~PelmoraAudioProcessorEditor() override;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void timerCallback() override;

    // Call after playlistExpanded or localFileMode changes. It updates the LIST caption, then
    // resizes to the height those flags give, or re-lays out when the height already fits, then
    // repaints.
    void updateWindowSizeForLayout();

    void updateModeVisibility();
    void updateMonitorButtons();
    void updateBandSoloButtons();
    void updateBridgeButtonStyle();
    void refreshAppCombo(const PelmoraAudioProcessor::BridgeStatusSnapshot& snapshot);
    void pollNowPlaying();
    juce::String getActiveStreamServiceId() const;

    void openLocalFileChooser();
    /** What the open dialog does with the files it returns (also for dropped
        files): load them and, when any loaded, switch to LOCAL FILE. */
    void loadChosenFiles(const juce::Array<juce::File>& files);
    void setFreezeLoop(bool shouldFreeze);

private:
    void paintSpectrum(juce::Graphics& g);
    void paintRamHistoryBar(juce::Graphics& g, const juce::Rectangle<int>& bounds);
    // Drawing (EditorPaint.cpp): copies the values one paint reads.
    void refreshPaintScene();

    // Control set-up (EditorControls.cpp), called once by the constructor.
    void setUpControls();
    void finishConstruction();

    // Control actions (EditorActions.cpp); each control's callback calls one.
    void sourceChanged();
    void listClicked();
    void bridgeClicked();
    void infoClicked();
    void overlayClosed();
    void spectrumModeClicked();
    void octaveClicked();
    void bandClicked(int index);
    void trimResetClicked();
    void matchClicked();
    void monitorClicked(int index);
    void dimClicked();
    void safeClicked();
    void liveClicked();
    void loopClicked();
    void loopInClicked();
    void loopOutClicked();
    void loopClearClicked();
    void prevClicked();
    void playClicked();
    void nextClicked();
    void loadClicked();
    void deleteClicked();

    // Timer helpers (EditorTimer.cpp).
    void computeSpectra();
    void computeRamOverview();
    void resyncFromProcessor();
    void selectSourceItemFor(const juce::String& id);
    void setSpectrumButtonColours();
    void setLiveLoopColours();

public:
    // The window's state: the editor's own files and its tests read it directly.
    PelmoraAudioProcessor& processorRef;
    // Declared before every control, so it is destroyed after them. The constructor installs it
    // and the destructor detaches it.
    pelmora::TemkoStudioLookAndFeel lookAndFeel;
    std::unique_ptr<pelmora::OpenDialog> fileChooser;        // made on first use; tests put a fake here
    std::unique_ptr<pelmora::BridgeLauncher> bridgeLauncher; // likewise

    // Copied from the computed layout on every resized call.
    juce::Rectangle<int> headerBounds, meterCellA, meterCellB, corrCell, spectrumPanel, spectrumPlot, goniometerBounds,
        bandRowBounds, levelRowBounds, transportRowBounds, waveBarBounds, playlistBounds, footerBounds, linkBounds;
    bool linkHovered = false;

    juce::ComboBox sourceCombo;
    juce::ToggleButton muteToggle { "MUTE" };
    juce::TextButton listButton { "LIST" };
    juce::TextButton bridgeButton { "BRIDGE" };
    juce::TextButton infoButton { "i" };
    // Laid over the editor; resized gives it the layout's overlay bounds. Closing goes through its
    // onClose callback.
    pelmora::InfoManualOverlay infoOverlay;
    juce::TextButton spectrumModeButton { "A / B" };
    juce::TextButton octaveButton { "1/6" };
    bool spectrumDeltaMode = false;
    bool spectrumThirdOctave = false;
    // resized places each band button from the layout's band rectangle of the same index.
    std::array<juce::TextButton, 6> bandButtons;
    juce::Slider trimSlider;
    juce::TextButton trimResetButton { "0" };
    juce::TextButton matchButton { "MATCH" };
    juce::ToggleButton autoToggle { "AUTO" };
    // Ordered ST, MONO, MID, SIDE. resized places them by index from the layout's monitor
    // rectangles.
    std::array<juce::TextButton, 4> monitorButtons { juce::TextButton { "ST" }, juce::TextButton { "MONO" },
                                                     juce::TextButton { "MID" }, juce::TextButton { "SIDE" } };
    juce::TextButton dimButton { "DIM" };
    juce::TextButton safeButton { "SAFE" };
    juce::TextButton prevButton { "<-" };
    juce::TextButton playButton { "PLAY" };
    juce::TextButton nextButton { "->" };
    juce::TextButton liveButton { "LIVE" };
    juce::TextButton loopButton { "LOOP" };
    juce::ComboBox loopLengthCombo;
    juce::TextButton loopInButton { "IN" };
    juce::TextButton loopOutButton { "OUT" };
    juce::TextButton loopClearButton { "CLR" };
    juce::TextButton loadButton { "+ LOAD" };
    juce::TextButton deleteButton { "DEL" };
    juce::ToggleButton dawSyncToggle { "DAW SYNC" };

    int dragMode = 0;
    double dragStartFraction = 0.0;
    int dragStartX = 0;
    bool dragMoved = false;
    bool playlistExpanded = true;
    std::array<float, 180> ramOverview {};
    bool ramOverviewValid = false;
    pelmora::NowPlayingInfo nowPlaying;
    int nowPlayingTicks = 0;

    // These attachments bind controls to processor parameters. Declared after the controls, they
    // are destroyed before them.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> trimAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> muteAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> autoAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> syncAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> loopLengthAttachment;

    // Order 12 gives a 2^12 = 4096-point transform, matching the 4096-sample Hann window and each
    // 4096-sample mono buffer. fftData holds 8192 floats, twice the size, as the framework's
    // frequency-only transform needs.
    juce::dsp::FFT fft { 12 };
    juce::dsp::WindowingFunction<float> fftWindow { 4096, juce::dsp::WindowingFunction<float>::hann, true };
    std::array<float, 4096> monoA {}, monoB {};
    std::array<float, 8192> fftData {};
    // 180 display values per source; the constructor fills both with kSpectrumFloorDb.
    std::array<float, 180> spectrumA {}, spectrumB {};
    // The goniometer draws from 512 left and 512 right samples.
    std::array<float, 512> gonioL {}, gonioR {};

    PelmoraAudioProcessor::BridgeStatusSnapshot bridgeSnapshot;
    bool showingB = false;
    bool localFileMode = false;
    bool cachedDim = false;
    bool cachedSafe = true;
    float cachedCeilingReductionDb = 0.0f;
    bool fileDragOver = false;
    int selectedMonitorIndex = 0;
    int selectedBandIndex = 0;
    bool freezeActive = false;
    float loopProgress = 0.0f;
    float localProgress = 0.0f;
    float autoMatchDisplayDb = 0.0f;
    int playlistScroll = 0;
    // Meter readings start at -70 until the processor's first values arrive.
    float meterLufsA = -70.0f, meterLufsB = -70.0f;
    float meterPeakA = -70.0f, meterPeakB = -70.0f;
    float meterPlrA = 0.0f, meterPlrB = 0.0f;
    float peakHoldAL = 0.0f, peakHoldAR = 0.0f, peakHoldBL = 0.0f, peakHoldBR = 0.0f;
    float correlationDisplay = 0.0f;
    juce::String statusMessage;
    int statusTicks = 0;
    int snapshotTicks = 0;
    // The constructor fills this from defaultSourceIds().
    juce::StringArray sourceIds;

private:
    // What the editor last saw of the processor's own source id, playlist
    // flag and mode, so a state restore or automation is followed.
    juce::String lastSeenTargetFilter;
    // Starts true, matching playlistExpanded's default.
    bool lastSeenPlaylistExpanded = true;

    // Drawing (EditorPaint.cpp): what one paint reads, and the fonts, paths
    // and texts that paints reuse.
    pelmora::draw::Scene paintScene;
    // The scene is refilled by refreshPaintScene; the cache keeps fonts, paths and texts across
    // paints.
    pelmora::draw::PaintCache paintCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PelmoraAudioProcessorEditor)
};
