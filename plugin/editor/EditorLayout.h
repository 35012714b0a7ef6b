#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>

namespace pelmora::editor
{

/** What the layout depends on besides the window size. */
struct LayoutFlags
{
    bool muteVisible = true;      // the header keeps room for MUTE
    bool localFileMode = false;   // file-mode transport row and playlist
    bool playlistExpanded = true; // with localFileMode: the playlist has room
    bool loopEditVisible = false; // IN, OUT and CLR have room in the transport row
};

/** Every rectangle of the window for one size and set of flags. A control the
    current mode leaves out has no value: it keeps the bounds it last had. */
struct EditorLayout
{
    using Rect = juce::Rectangle<int>;

    Rect headerBounds, meterCellA, meterCellB, corrCell, spectrumPanel, spectrumPlot, goniometerBounds, bandRowBounds,
        levelRowBounds, transportRowBounds, waveBarBounds, playlistBounds, footerBounds, linkBounds, overlayBounds;

    // Header.
    Rect infoButton, bridgeButton, sourceCombo;
    std::optional<Rect> muteToggle;

    // Spectrum panel.
    Rect spectrumModeButton, octaveButton;

    // Band and level rows.
    std::array<Rect, 6> bandButtons;
    Rect trimSlider, trimResetButton, matchButton, autoToggle, dimButton, safeButton;
    std::array<Rect, 4> monitorButtons;

    // Transport row.
    Rect prevButton, playButton, nextButton, dawSyncToggle;
    std::optional<Rect> liveButton, loopButton, loopLengthCombo;
    std::optional<Rect> deleteButton, loadButton, listButton;
    std::optional<Rect> loopInButton, loopOutButton, loopClearButton;
};

inline constexpr int kWindowWidth = 820;
inline constexpr int kCompactHeight = 512;
inline constexpr int kPlaylistHeight = 638;

/** The window height for a mode: the tall size only in file mode with the
    playlist expanded. */
int windowHeightFor(bool localFileMode, bool playlistExpanded) noexcept;

/** Rows are cut from the top and shrink to what is left, never below zero;
    controls take their widths from a row's free span. */
EditorLayout computeEditorLayout(int width, int height, const LayoutFlags& flags) noexcept;

} // namespace pelmora::editor
