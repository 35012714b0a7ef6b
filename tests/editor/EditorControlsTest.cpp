// Every control as the constructor leaves it, per mode; the starting source;
// the five attachments both ways.
#include "BridgeProtocol.h"
#include "EditorFont.h"
#include "EditorLayout.h"
#include "EditorPalette.h"
#include "EditorSources.h"
#include "EditorTestSupport.h"
#include "SharedMemoryHandle.h"

using namespace pelmora::test;
using namespace pelmora::editor;
namespace ids = pelmora::ParamIds;

namespace
{
using Ed = PelmoraAudioProcessorEditor;

// One control per row: how to reach it, its expected label, its look properties and whether each
// mode shows it.
struct ControlRow
{
    const char* name;
    // A captureless lambda from CTRL, converted to a plain function pointer so the table can be a
    // constant array.
    juce::Component& (*get)(Ed&);
    const char* text;          // nullptr: not a button / not checked
    const char* props;         // letters: s smallText, d darkBorder, n noBorder
    bool stream, frozen, file; // visible in each mode
};

// Makes a getter for one editor member; undefined again right after the table.
#define CTRL(member)                                                                                                   \
    [](Ed& e) -> juce::Component& { return e.member; }
// The overlay is hidden in every mode right after opening; MUTE, LIVE, LOOP and the loop-length
// box are hidden in file mode, IN, OUT and CLR show only when frozen or in file mode, and LIST, +
// LOAD and DEL only in file mode.
const ControlRow kRows[] = {
    { "source", CTRL(sourceCombo), nullptr, "", true, true, true },
    { "mute", CTRL(muteToggle), "MUTE", "", true, true, false },
    { "list", CTRL(listButton), nullptr, "s", false, false, true },
    { "bridge", CTRL(bridgeButton), "LAUNCH BRIDGE", "d", true, true, true },
    { "info", CTRL(infoButton), "i", "d", true, true, true },
    { "overlay", CTRL(infoOverlay), nullptr, "", false, false, false },
    { "spectrumMode", CTRL(spectrumModeButton), "A / B", "sd", true, true, true },
    { "octave", CTRL(octaveButton), "1/6", "s", true, true, true },
    { "band0", CTRL(bandButtons[0]), "ALL", "ns", true, true, true },
    { "band1", CTRL(bandButtons[1]), "SUB", "ns", true, true, true },
    { "band2", CTRL(bandButtons[2]), "LOW", "ns", true, true, true },
    { "band3", CTRL(bandButtons[3]), "L-MID", "ns", true, true, true },
    { "band4", CTRL(bandButtons[4]), "H-MID", "ns", true, true, true },
    { "band5", CTRL(bandButtons[5]), "HIGH", "ns", true, true, true },
    { "trim", CTRL(trimSlider), nullptr, "", true, true, true },
    { "trimReset", CTRL(trimResetButton), "0", "s", true, true, true },
    { "match", CTRL(matchButton), "MATCH", "ns", true, true, true },
    { "auto", CTRL(autoToggle), "AUTO", "", true, true, true },
    { "ST", CTRL(monitorButtons[0]), "ST", "s", true, true, true },
    { "MONO", CTRL(monitorButtons[1]), "MONO", "s", true, true, true },
    { "MID", CTRL(monitorButtons[2]), "MID", "s", true, true, true },
    { "SIDE", CTRL(monitorButtons[3]), "SIDE", "s", true, true, true },
    { "dim", CTRL(dimButton), "DIM", "s", true, true, true },
    { "safe", CTRL(safeButton), "SAFE", "s", true, true, true },
    { "prev", CTRL(prevButton), "<-", "s", true, true, true },
    { "play", CTRL(playButton), nullptr, "sd", true, true, true },
    { "next", CTRL(nextButton), "->", "s", true, true, true },
    { "live", CTRL(liveButton), "LIVE", "s", true, true, false },
    { "loop", CTRL(loopButton), "LOOP", "s", true, true, false },
    { "loopLength", CTRL(loopLengthCombo), nullptr, "", true, true, false },
    { "in", CTRL(loopInButton), "IN", "s", false, true, true },
    { "out", CTRL(loopOutButton), "OUT", "s", false, true, true },
    { "clr", CTRL(loopClearButton), "CLR", "s", false, true, true },
    { "load", CTRL(loadButton), "+ LOAD", "sd", false, false, true },
    { "del", CTRL(deleteButton), "DEL", "s", false, false, true },
    { "dawSync", CTRL(dawSyncToggle), "DAW SYNC", "", true, true, true },
};
#undef CTRL

// A button's background and off-state text colour, compared as one pair.
ButtonLook lookOf(juce::TextButton& b)
{
    return { b.findColour(juce::TextButton::buttonColourId), b.findColour(juce::TextButton::textColourOffId) };
}

enum class Mode
{
    stream,
    frozen,
    file
};

// Opens a fresh editor in the given mode and checks every row, then the starting colours.
void checkMode(Mode mode)
{
    EditorRig rig;
    // The input mode is set before the editor opens, so the constructor already sees file mode.
    if (mode == Mode::file)
        setParam(*rig.proc, ids::refInputMode, 1.0f);
    auto& ed = rig.open();
    if (mode == Mode::frozen)
    {
        // Two seconds of audio, a freeze, then one tick so the editor picks up freezeActive.
        rig.feed(2.0);
        rig.freeze(4.0);
        rig.ticks(1);
        ASSERT_TRUE(ed.freezeActive);
    }

    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        auto& c = row.get(ed);
        // Every control is a direct child of the editor.
        EXPECT_EQ(c.getParentComponent(), &ed);
        // Picks the row's visibility flag for this mode.
        const bool visible = mode == Mode::stream ? row.stream : mode == Mode::frozen ? row.frozen : row.file;
        EXPECT_EQ(c.isVisible(), visible);
        if (row.text != nullptr)
        {
            // A non-null text marks a button; the reference cast would throw bad_cast on any other
            // component.
            EXPECT_EQ(dynamic_cast<juce::Button&>(c).getButtonText(), juce::String(row.text));
        }
        const juce::String props(row.props);
        // Each property is present exactly when its letter is in props.
        EXPECT_EQ(c.getProperties().contains("smallText"), props.containsChar('s'));
        EXPECT_EQ(c.getProperties().contains("darkBorder"), props.containsChar('d'));
        EXPECT_EQ(c.getProperties().contains("noBorder"), props.containsChar('n'));
        // Nothing the editor shows has a look of its own: all draw through the editor's.
        EXPECT_EQ(&c.getLookAndFeel(), static_cast<juce::LookAndFeel*>(&ed.lookAndFeel));
        // Only shown controls must have a non-empty rectangle.
        if (visible)
        {
            EXPECT_FALSE(c.getBounds().isEmpty());
        }
    }

    // Colours given by the set-up and by the first updates.
    const bool frozen = mode == Mode::frozen;
    // Expected colours right after opening; LIVE and LOOP swap looks once frozen.
    struct LookRow
    {
        const char* name;
        juce::TextButton& button;
        ButtonLook expected;
    };
    const LookRow looks[] = {
        { "list", ed.listButton, { kPlateBg, kInk } },
        { "info", ed.infoButton, { kPaperBg, kInk } },
        { "bridge", ed.bridgeButton, { kInk, kPlateBg } },
        { "A / B", ed.spectrumModeButton, { kPlateBg, kInk } },
        { "octave", ed.octaveButton, { kPlateBg, kStone } },
        { "ALL", ed.bandButtons[0], { kInk, kPlateBg } },
        { "SUB", ed.bandButtons[1], { kPaperBg, kStone } },
        { "0", ed.trimResetButton, { kPaperBg, kStone } },
        { "MATCH", ed.matchButton, { kOrange, kPlateBg } },
        { "ST", ed.monitorButtons[0], { kInk, kPlateBg } },
        { "SIDE", ed.monitorButtons[3], { kPlateBg, kStone } },
        { "DIM", ed.dimButton, { kPlateBg, kStone } },
        { "SAFE", ed.safeButton, { kInk, kPlateBg } },
        { "LIVE", ed.liveButton, frozen ? ButtonLook { kPaperBg, kStone } : ButtonLook { kInk, kPlateBg } },
        { "LOOP", ed.loopButton, frozen ? ButtonLook { kOrange, kPlateBg } : ButtonLook { kPaperBg, kStone } },
        { "PLAY", ed.playButton, { kPaperBg, kInk } },
        { "DEL", ed.deleteButton, { kPaperBg, kInk } },
    };
    for (const auto& l : looks)
        EXPECT_TRUE(lookOf(l.button) == l.expected) << l.name;
    // The three toggles share one text colour and one tick colour.
    for (auto* t : { &ed.muteToggle, &ed.autoToggle, &ed.dawSyncToggle })
    {
        EXPECT_EQ(t->findColour(juce::ToggleButton::textColourId), kStone);
        EXPECT_EQ(t->findColour(juce::ToggleButton::tickColourId), kOrange);
    }
}
} // namespace

// Runs the same checks for stream, frozen stream and file mode, each in its own editor.
TEST(EditorControls, PerModeVisibilityTextsPropertiesAndColours)
{
    {
        SCOPED_TRACE("stream");
        checkMode(Mode::stream);
    }
    {
        SCOPED_TRACE("stream frozen");
        checkMode(Mode::frozen);
    }
    {
        SCOPED_TRACE("file");
        checkMode(Mode::file);
    }
}

// Each visible child sits in the rectangle the layout gives it, in every mode
// and playlist state: a control put into another's rectangle hides under it.
TEST(EditorControls, EveryVisibleChildSitsInItsLayoutRectangle)
{
    // Each case opens in a mode and playlist state and compares against the layout computed from
    // the same width, height and flags.
    struct Case
    {
        const char* name;
        Mode mode;
        bool playlistExpanded;
        int height;
        LayoutFlags flags; // MUTE shown, file mode, playlist expanded, IN / OUT / CLR shown
    };
    // The playlist flag changes the height only in file mode: the stream cases stay at 512 with it
    // set.
    const Case cases[] = {
        { "stream", Mode::stream, true, 512, { true, false, true, false } },
        { "stream frozen", Mode::frozen, true, 512, { true, false, true, true } },
        { "file, playlist expanded", Mode::file, true, 638, { false, true, true, true } },
        { "file, playlist collapsed", Mode::file, false, 512, { false, true, false, true } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        // The playlist flag is set on the processor before opening, so the editor starts with it.
        rig.proc->playlistExpanded = c.playlistExpanded;
        if (c.mode == Mode::file)
            setParam(*rig.proc, ids::refInputMode, 1.0f);
        auto& ed = rig.open();
        if (c.mode == Mode::frozen)
        {
            rig.feed(2.0);
            rig.freeze(4.0);
            rig.ticks(1);
            ASSERT_TRUE(ed.freezeActive);
        }
        ASSERT_EQ(ed.getHeight(), c.height);

        // The editor is 820 wide; the layout is computed here from the same inputs the editor
        // uses.
        const auto L = computeEditorLayout(820, c.height, c.flags);
        using R = std::optional<juce::Rectangle<int>>;
        // Every child the editor may own, paired with its layout rectangle; an empty optional
        // means that layout leaves the control out.
        const std::vector<std::pair<juce::Component*, R>> placed {
            { &ed.sourceCombo, L.sourceCombo },
            { &ed.muteToggle, L.muteToggle },
            { &ed.listButton, L.listButton },
            { &ed.bridgeButton, L.bridgeButton },
            { &ed.infoButton, L.infoButton },
            { &ed.infoOverlay, L.overlayBounds },
            { &ed.spectrumModeButton, L.spectrumModeButton },
            { &ed.octaveButton, L.octaveButton },
            { &ed.bandButtons[0], L.bandButtons[0] },
            { &ed.bandButtons[1], L.bandButtons[1] },
            { &ed.bandButtons[2], L.bandButtons[2] },
            { &ed.bandButtons[3], L.bandButtons[3] },
            { &ed.bandButtons[4], L.bandButtons[4] },
            { &ed.bandButtons[5], L.bandButtons[5] },
            { &ed.trimSlider, L.trimSlider },
            { &ed.trimResetButton, L.trimResetButton },
            { &ed.matchButton, L.matchButton },
            { &ed.autoToggle, L.autoToggle },
            { &ed.monitorButtons[0], L.monitorButtons[0] },
            { &ed.monitorButtons[1], L.monitorButtons[1] },
            { &ed.monitorButtons[2], L.monitorButtons[2] },
            { &ed.monitorButtons[3], L.monitorButtons[3] },
            { &ed.dimButton, L.dimButton },
            { &ed.safeButton, L.safeButton },
            { &ed.prevButton, L.prevButton },
            { &ed.playButton, L.playButton },
            { &ed.nextButton, L.nextButton },
            { &ed.liveButton, L.liveButton },
            { &ed.loopButton, L.loopButton },
            { &ed.loopLengthCombo, L.loopLengthCombo },
            { &ed.loopInButton, L.loopInButton },
            { &ed.loopOutButton, L.loopOutButton },
            { &ed.loopClearButton, L.loopClearButton },
            { &ed.loadButton, L.loadButton },
            { &ed.deleteButton, L.deleteButton },
            { &ed.dawSyncToggle, L.dawSyncToggle },
        };

        // Counts the shown children so the check cannot pass with most of the editor hidden.
        int visible = 0;
        for (auto* child : ed.getChildren())
        {
            // Every child, shown or not, must appear in the table above.
            const auto it = std::find_if(placed.begin(), placed.end(), [&](const auto& p) { return p.first == child; });
            ASSERT_NE(it, placed.end()) << "a child the layout does not know";
            if (! child->isVisible())
                continue;
            ++visible;
            ASSERT_TRUE(it->second.has_value()) << child->getName() << " is shown where the layout leaves it out";
            // The failure message names a button by its text and any other control by its
            // component name.
            EXPECT_EQ(child->getBounds(), *it->second)
                << (dynamic_cast<juce::Button*>(child) != nullptr ? dynamic_cast<juce::Button*>(child)->getButtonText()
                                                                  : child->getName());
        }
        EXPECT_GE(visible, 29);
        // The overlay's bounds match the layout even while it is hidden.
        EXPECT_EQ(ed.infoOverlay.getBounds(), L.overlayBounds);

        // The rectangles the drawing reads.
        const std::pair<juce::Rectangle<int>, juce::Rectangle<int>> panels[] = {
            { ed.headerBounds, L.headerBounds },
            { ed.meterCellA, L.meterCellA },
            { ed.meterCellB, L.meterCellB },
            { ed.corrCell, L.corrCell },
            { ed.spectrumPanel, L.spectrumPanel },
            { ed.spectrumPlot, L.spectrumPlot },
            { ed.goniometerBounds, L.goniometerBounds },
            { ed.bandRowBounds, L.bandRowBounds },
            { ed.levelRowBounds, L.levelRowBounds },
            { ed.transportRowBounds, L.transportRowBounds },
            { ed.waveBarBounds, L.waveBarBounds },
            { ed.playlistBounds, L.playlistBounds },
            { ed.footerBounds, L.footerBounds },
            { ed.linkBounds, L.linkBounds },
        };
        // The panel rectangles the editor paints from must match the layout too.
        for (const auto& [got, expected] : panels)
            EXPECT_EQ(got, expected);
    }
}

namespace
{
/** The label among c's children: the text box of a slider or a combo box. */
juce::Label* textBoxOf(juce::Component& c)
{
    // Returns the first Label child, or nullptr when there is none.
    for (auto* child : c.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

/** What the look-and-feel draws of a label's text: one line in the area its
    border leaves, squeezed to at most 0.9 of its width before the text is cut
    with an ellipsis. Spaces are left out, since a fitted line may drop them. */
juce::String shownText(const juce::Label& box)
{
    // Text area: the local bounds less the label's border.
    const auto area = box.getBorderSize().subtractedFrom(box.getLocalBounds()).toFloat();
    juce::GlyphArrangement glyphs;
    // One line, squeezed to no less than 0.9 of its width, in the editor's typeface.
    glyphs.addFittedText(withEditorTypeface(box.getFont()), box.getText(), area.getX(), area.getY(), area.getWidth(),
                         area.getHeight(), box.getJustificationType(), 1, 0.9f);
    juce::String shown;
    // Collects the laid-out characters; an ellipsis or dropped letters make this differ from the
    // label's text.
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        shown << juce::String::charToString(glyphs.getGlyph(i).getCharacter());
    return shown.removeCharacters(" ");
}
} // namespace

// The value box is 54 pixels wide.
TEST(EditorControls, TrimValueTextIsShownWholeAcrossTheRange)
{
    EditorRig rig;
    auto& ed = rig.open();
    auto* box = textBoxOf(ed.trimSlider);
    ASSERT_NE(box, nullptr);

    // Values across the -24..12 dB range, including negative ones with a decimal, each checked to
    // survive fitting uncut.
    for (const double value : { -24.0, -10.5, -0.1, 0.0, 12.0 })
    {
        // sendNotificationSync updates the text box before it is read.
        ed.trimSlider.setValue(value, juce::sendNotificationSync);
        const auto text = box->getText();
        SCOPED_TRACE(text);
        ASSERT_TRUE(text.endsWith(" dB"));
        // Spaces aside, the shown glyphs equal the whole text, so nothing was cut.
        EXPECT_EQ(shownText(*box), text.removeCharacters(" "));
    }
}

// Each item as its box shows it at the size the layout gives: the source box
// with every streaming source marked as playing (its longest texts), the
// loop-length box with every length.
TEST(EditorControls, EveryComboItemIsShownWhole)
{
    EditorRig rig;
    auto& ed = rig.open();
    // A snapshot marking every default source active, so the source items carry kMidDot and reach
    // their longest form.
    PelmoraAudioProcessor::BridgeStatusSnapshot playing;
    for (const auto& id : defaultSourceIds())
    {
        pelmora::BridgeAppEntry e {};
        // copyToUTF8 bounds the copy by the size of the entry's id field.
        id.copyToUTF8(e.id, sizeof(e.id));
        e.active = 1;
        playing.apps.push_back(e);
    }
    ed.refreshAppCombo(playing);
    // The item at index 4 must carry the marker, proving the snapshot was applied.
    ASSERT_TRUE(ed.sourceCombo.getItemText(4).endsWith(kMidDot));

    for (auto* combo : { &ed.sourceCombo, &ed.loopLengthCombo })
    {
        SCOPED_TRACE(combo == &ed.sourceCombo ? "source" : "loop length");
        auto* box = textBoxOf(*combo);
        ASSERT_NE(box, nullptr);
        ASSERT_GT(combo->getNumItems(), 0);
        for (int i = 0; i < combo->getNumItems(); ++i)
        {
            // Selecting without notification only changes the shown text, so no source change
            // runs.
            combo->setSelectedItemIndex(i, juce::dontSendNotification);
            const auto text = combo->getItemText(i);
            ASSERT_EQ(box->getText(), text);
            EXPECT_EQ(shownText(*box), text.removeCharacters(" ")) << "item " << text;
        }
    }
}

TEST(EditorControls, FixedSettingsOfSliderCombosAndTooltips)
{
    EditorRig rig;
    auto& ed = rig.open();
    // Trim slider: horizontal, with an editable 54 by 22 box on the right and a -24 to +12 dB
    // range.
    EXPECT_EQ(ed.trimSlider.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ(ed.trimSlider.getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_TRUE(ed.trimSlider.isTextBoxEditable());
    EXPECT_EQ(ed.trimSlider.getTextBoxWidth(), 54);
    EXPECT_EQ(ed.trimSlider.getTextBoxHeight(), 22);
    EXPECT_EQ(ed.trimSlider.getTextValueSuffix(), " dB");
    EXPECT_DOUBLE_EQ(ed.trimSlider.getMinimum(), -24.0);
    EXPECT_DOUBLE_EQ(ed.trimSlider.getMaximum(), 12.0);
    EXPECT_EQ(ed.trimSlider.findColour(juce::Slider::trackColourId), kOrange);
    EXPECT_EQ(ed.trimSlider.findColour(juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);

    const juce::StringArray sources { "TIDAL", "SPOTIFY", "QOBUZ", "APPLE MUSIC", "BROWSER / WEB", "LOCAL FILE" };
    // Six source items, ids 1 to 6 in this order.
    ASSERT_EQ(ed.sourceCombo.getNumItems(), 6);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(ed.sourceCombo.getItemText(i), sources[i]);
        EXPECT_EQ(ed.sourceCombo.getItemId(i), i + 1);
    }
    // Four loop lengths; the attachment test shows their ids run one above the parameter's index.
    const juce::StringArray lengths { "4s", "8s", "16s", "30s" };
    ASSERT_EQ(ed.loopLengthCombo.getNumItems(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ed.loopLengthCombo.getItemText(i), lengths[i]);

    EXPECT_EQ(ed.infoButton.getTooltip(), "Quick Reference Guide / Manual (ES / EN)");
    EXPECT_EQ(ed.safeButton.getTooltip(), "Reference B True-Peak Safety Ceiling (-0.3 dBFS)");
    EXPECT_EQ(ed.liveButton.getTooltip(), "Listen to live audio from TIDAL / Spotify / Browser");
    EXPECT_EQ(ed.loopButton.getTooltip(), "Freeze & loop the last 4s / 8s / 16s / 30s from the 60s RAM buffer");
    EXPECT_EQ(ed.loopInButton.getTooltip(), "Set Loop IN at current playhead");
    EXPECT_EQ(ed.loopOutButton.getTooltip(), "Set Loop OUT at current playhead");
    EXPECT_EQ(ed.loopClearButton.getTooltip(), "Clear IN/OUT region (loop full buffer/track)");
    // The id list runs parallel to the items; the file item has an id of its own rather than a
    // source name.
    EXPECT_EQ(ed.sourceIds, juce::StringArray({ "tidal", "spotify", "qobuz", "applemusic", "browser", "__file__" }));

    // The starting caches, whatever the parameters hold, until the first tick.
    EXPECT_EQ(ed.spectrumA[0], -72.0f);
    // Spectra start at the -72 floor and meters at -70 until the timer first updates them.
    EXPECT_EQ(ed.spectrumB[179], -72.0f);
    EXPECT_EQ(ed.meterLufsA, -70.0f);
    EXPECT_EQ(ed.meterPeakB, -70.0f);
    EXPECT_EQ(ed.playButton.getButtonText(), "PLAY");
}

// The processor's own source id decides the starting item; a different id in
// the bridge file is replaced by it so the bridge captures what PLAY drives.
TEST(EditorControls, StartingSource)
{
    // Expected combo item and the id the bridge file holds once the editor is open.
    struct Case
    {
        const char* name;
        bool fileMode;
        const char* own;    // the processor's id (nullptr: its default)
        const char* inFile; // written into the bridge file first (nullptr: leave)
        int item;
        const char* fileAfter; // the bridge file's id once the editor is open
    };
    // The id's case is kept in the file while the item still matches; an unknown id selects item 1
    // but stays in the file; a different id left in the file is overwritten by the processor's
    // own.
    const Case cases[] = {
        { "default", false, nullptr, nullptr, 1, "tidal" },
        { "mixed case", false, "Spotify", nullptr, 2, "Spotify" },
        { "upper case", false, "SPOTIFY", nullptr, 2, "SPOTIFY" },
        { "file mode", true, "spotify", nullptr, 6, "spotify" },
        { "unknown id", false, "org.example.player", nullptr, 1, "org.example.player" },
        { "leftover in the file", false, "qobuz", "spotify", 3, "qobuz" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        // The processor's own id is set first, so a leftover written next differs from it.
        if (c.own != nullptr)
            rig.proc->setTargetFilter(c.own);
        if (c.inFile != nullptr)
        {
            // Writes a different id straight into the shared file, as if left over.
            pelmora::SharedMemoryHandle h(rig.proc.path);
            ASSERT_TRUE(h.openOrCreate());
            pelmora::writeTargetFilter(*h.data(), c.inFile);
        }
        // Input mode is set before opening; in file mode the item is 6 whatever the id.
        if (c.fileMode)
            setParam(*rig.proc, ids::refInputMode, 1.0f);
        auto& ed = rig.open();
        EXPECT_EQ(ed.sourceCombo.getSelectedId(), c.item);
        // A second handle reads back what opening the editor wrote.
        pelmora::SharedMemoryHandle h(rig.proc.path);
        ASSERT_TRUE(h.openOrCreate());
        EXPECT_EQ(pelmora::readTargetFilter(*h.data()), std::string(c.fileAfter));
        EXPECT_EQ(ed.bridgeButton.getButtonText(), "LAUNCH BRIDGE");
    }
}

TEST(EditorControls, StartsWithoutASharedFile)
{
    // A path in a directory that does not exist, so the shared file cannot be mapped.
    PelmoraAudioProcessor proc("/nonexistent-dir-for-tests/bridge.shm");
    proc.setTargetFilter("spotify");
    {
        PelmoraAudioProcessorEditor ed(proc);
        // Without the file the snapshot reports no shared memory, yet the source item still
        // follows the processor's own id.
        EXPECT_FALSE(ed.bridgeSnapshot.sharedMemoryOk);
        EXPECT_EQ(ed.sourceCombo.getSelectedId(), 2);
        EXPECT_EQ(ed.bridgeButton.getButtonText(), "LAUNCH BRIDGE");
        // One timer pass must run without the shared file; the inner scope destroys the editor
        // before the processor.
        ed.timerCallback();
    }
}

TEST(EditorControls, AttachmentsFollowBothWays)
{
    EditorRig rig;
    auto& ed = rig.open();
    auto& apvts = rig.proc->apvts;
    // Converts the normalised value back to the parameter's own range.
    auto plain = [&](const char* id)
    { return apvts.getParameter(id)->convertFrom0to1(apvts.getParameter(id)->getValue()); };

    // Parameter to control.
    setParam(*rig.proc, ids::bGainDb, -6.5f);
    EXPECT_NEAR(ed.trimSlider.getValue(), -6.5, 1e-6);
    EXPECT_EQ(ed.trimSlider.getTextFromValue(ed.trimSlider.getValue()), "-6.5 dB");
    setParam(*rig.proc, ids::muteSource, 0.0f);
    EXPECT_FALSE(ed.muteToggle.getToggleState());
    setParam(*rig.proc, ids::autoMatch, 1.0f);
    EXPECT_TRUE(ed.autoToggle.getToggleState());
    setParam(*rig.proc, ids::loopSync, 0.0f);
    EXPECT_FALSE(ed.dawSyncToggle.getToggleState());
    // Loop length plain 3 selects combo id 4, since ids are the choice index plus one; id 1 below
    // writes 0 back.
    setParam(*rig.proc, ids::loopLength, 3.0f);
    EXPECT_EQ(ed.loopLengthCombo.getSelectedId(), 4);

    // Control to parameter.
    ed.trimSlider.setValue(9.0, juce::sendNotificationSync);
    EXPECT_NEAR(plain(ids::bGainDb), 9.0f, 1e-4f);
    ed.muteToggle.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(plain(ids::muteSource), 1.0f);
    ed.autoToggle.setToggleState(false, juce::sendNotificationSync);
    EXPECT_EQ(plain(ids::autoMatch), 0.0f);
    ed.dawSyncToggle.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(plain(ids::loopSync), 1.0f);
    ed.loopLengthCombo.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(plain(ids::loopLength), 0.0f);

    // The controls with a callback of their own have none bound to a parameter.
    EXPECT_TRUE(ed.sourceCombo.onChange != nullptr);
    EXPECT_TRUE(ed.muteToggle.onClick == nullptr);
}

namespace
{
// Counts value changes and gesture starts reported to processor listeners; other processor changes
// are ignored.
struct ParameterTraffic final : juce::AudioProcessorListener
{
    int changes = 0, gestures = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestures; }
};
} // namespace

// Opening the window runs no control action: nothing reaches the host, the
// source stays, and the buttons show the starting caches until the first tick.
TEST(EditorControls, ConstructionRunsNoActionAndShowsStartingCaches)
{
    // Parameters get non-default values before opening, and the listener is added after that, so
    // it counts only what opening or ticking writes.
    for (bool fileMode : { false, true })
    {
        SCOPED_TRACE(fileMode ? "file" : "stream");
        EditorRig rig;
        rig.proc->setTargetFilter("spotify");
        setParam(*rig.proc, ids::refInputMode, fileMode ? 1.0f : 0.0f);
        setParam(*rig.proc, ids::monitorMode, 2.0f);
        setParam(*rig.proc, ids::bandSolo, 3.0f);
        setParam(*rig.proc, ids::dimEnabled, 1.0f);
        setParam(*rig.proc, ids::safeCeiling, 0.0f);
        ParameterTraffic traffic;
        rig.proc->addListener(&traffic);

        // Opening writes no parameter, starts no gesture and leaves the target filter as it was.
        auto& ed = rig.open();
        EXPECT_EQ(traffic.changes, 0);
        EXPECT_EQ(traffic.gestures, 0);
        EXPECT_EQ(rig.proc->getTargetFilter(), "spotify");
        // Right after opening the buttons show the starting caches, not the parameters just set:
        // monitor 0 and band 0 lit, DIM off, SAFE on.
        EXPECT_EQ(ed.monitorButtons[0].findColour(juce::TextButton::buttonColourId), kInk);
        EXPECT_EQ(ed.bandButtons[0].findColour(juce::TextButton::buttonColourId), kInk);
        EXPECT_EQ(ed.dimButton.findColour(juce::TextButton::buttonColourId), kPlateBg);
        EXPECT_EQ(ed.safeButton.findColour(juce::TextButton::buttonColourId), kInk);

        // One tick copies the parameters into the buttons, showing monitor 2, band 3, DIM on and
        // SAFE off, still without any parameter write.
        rig.ticks(1);
        EXPECT_EQ(traffic.changes, 0);
        EXPECT_EQ(ed.monitorButtons[2].findColour(juce::TextButton::buttonColourId), kInk);
        EXPECT_EQ(ed.bandButtons[3].findColour(juce::TextButton::buttonColourId), kOrange);
        EXPECT_EQ(ed.dimButton.findColour(juce::TextButton::buttonColourId), kOrange);
        EXPECT_EQ(ed.safeButton.findColour(juce::TextButton::buttonColourId), kPlateBg);
        // Removed before the rig and the listener go out of scope.
        rig.proc->removeListener(&traffic);
    }
}
