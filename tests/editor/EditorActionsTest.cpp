/*
 * Drives the editor through an ActionRig as a user would: each test clicks real buttons or picks
 * source items, then reads the status line, the processor's parameters, the launcher's recorded
 * calls and the dialog stub. StatusMessagesThroughTheControls runs one table of cases, each in a
 * fresh rig, as setup, click, dialog answer, then checks of the message and its tick count. The
 * other tests follow one rig through a sequence where order matters: a heartbeat written before
 * the second bridge click, freezeActive forced before the unfreezing LOOP click, and file mode
 * chosen before PLAY opens the dialog.
 */
#include "ActionFixtures.h"
#include "BridgeProtocol.h"
#include "DrawGeometry.h"
#include "EditorFont.h"
#include "EditorPalette.h"
#include "SharedMemoryHandle.h"

#include <gtest/gtest.h>

using namespace pelmora::test;
using Outcome = pelmora::BridgeLaunchResult::Outcome;
namespace ids = pelmora::ParamIds;

namespace
{
// Reads a parameter in its plain range: getValue is normalised 0..1, so a choice or bool parameter
// comes back as its index, e.g. 4.0 for bandSolo after the button at index 4.
float plain(PelmoraAudioProcessor& p, const char* id)
{
    auto* param = p.apvts.getParameter(id);
    return param->convertFrom0to1(param->getValue());
}

/** Makes the processor's bridge file report a bridge that beat just now. */
void markBridgeAlive(PelmoraAudioProcessor& p)
{
    // Opens the same shared file the processor maps and stamps its heartbeat with the current
    // wall-clock time; ASSERT_TRUE returns from this void helper on failure, leaving the heartbeat
    // unwritten.
    pelmora::SharedMemoryHandle h(p.getBridgeFilePath());
    ASSERT_TRUE(h.openOrCreate());
    // The store goes through atomic_ref, so the mapped field is written atomically.
    std::atomic_ref<int64_t>(h.data()->heartbeatMs).store(pelmora::wallClockMs());
}
} // namespace

// Each case starts from a fresh rig, so no message or parameter carries over from one case into
// the next.
TEST(EditorActions, StatusMessagesThroughTheControls)
{
    using Setup = std::function<void(ActionRig&)>;
    using Control = std::function<juce::Button&(PelmoraAudioProcessorEditor&)>;
    // One row: the mode, the state before the click, which control, what follows the click, and
    // the status text and tick count expected right after.
    struct Case
    {
        const char* name;
        bool fileMode;
        Setup setup;
        Control control;
        Setup after; // what the user does next (answers the dialog)
        juce::String message;
        // Status countdown expected immediately after the action; 0 with an empty message means
        // the action sets no status at all.
        int ticks;
        bool hidden = false; // IN, OUT and CLR show only while frozen; a click can still land as it hides
    };
    // No-op step for cases with no setup or no follow-up.
    const Setup none = [](ActionRig&) {};
    // Scratch audio files: short tones that decode and one broken file that does not.
    AudioFolder audio;
    const auto one = audio.tone("one.wav", 0.2f);
    const auto two = audio.tone("two.wav", 0.2f);
    const auto bad = audio.broken("bad.wav");
    // Named as the framework's dialog and drop name it: the bytes as they are, here Latin-1.
    const auto latin1 = audio.tone(juce::String(juce::CharPointer_UTF8("caf\xE9.wav")), 0.2f);
    // Three refused names, the first long enough that it must be shortened in the status line.
    juce::Array<juce::File> latin1Long;
    for (const char* name : { "Mischung f\xFCr Kunde (Master 3).wav", "Zweite f\xFCr.wav", "Dritte f\xFCr.wav" })
        latin1Long.add(audio.tone(juce::String(juce::CharPointer_UTF8(name)), 0.2f));
    // One track loaded and its "LOADED" status already gone.
    const Setup loadedQuietly = [one](ActionRig& r)
    {
        r.load({ one });
        // Clearing both fields means an empty expectation shows that the clicked control set no
        // status, not that LOADED had already run out.
        r.ed->statusTicks = 0;
        r.ed->statusMessage = {};
    };

    // Both bridge failure outcomes share one message; files that fail to decode are dropped
    // without a message, a refused path is reported rather than LOADED, and the three hidden loop
    // buttons are clicked anyway.
    const Case cases[] {
        { "bridge started", false, none, [](auto& e) -> juce::Button& { return e.bridgeButton; }, none,
          "LAUNCHING BRIDGE", 75 },
        { "bridge missing", false, [](ActionRig& r) { r.launcher->outcome = Outcome::notFound; },
          [](auto& e) -> juce::Button& { return e.bridgeButton; }, none, "BRIDGE APP NOT FOUND - REINSTALL", 100 },
        { "bridge does not start", false, [](ActionRig& r) { r.launcher->outcome = Outcome::failed; },
          [](auto& e) -> juce::Button& { return e.bridgeButton; }, none, "BRIDGE APP NOT FOUND - REINSTALL", 100 },
        { "MATCH with nothing playing", false, none, [](auto& e) -> juce::Button& { return e.matchButton; }, none,
          "PLAY BOTH A AND B TO MATCH", 75 },
        { "MATCH with A and B playing", false, [](ActionRig& r) { r.rig.feed(3.5); },
          [](auto& e) -> juce::Button& { return e.matchButton; }, none, "MATCHED B TO A", 65 },
        { "SAFE off", false, none, [](auto& e) -> juce::Button& { return e.safeButton; }, none, "TRUE-PEAK CEILING OFF",
          65 },
        { "SAFE on", false, [](ActionRig& r) { setParam(r.proc(), ids::safeCeiling, 0.0f); },
          [](auto& e) -> juce::Button& { return e.safeButton; }, none, "TRUE-PEAK CEILING -0.3 DB ON", 65 },
        { "LIVE", false, none, [](auto& e) -> juce::Button& { return e.liveButton; }, none, "LIVE STREAM", 55 },
        { "LOOP before any audio", false, none, [](auto& e) -> juce::Button& { return e.loopButton; }, none,
          "PLAY AUDIO FIRST TO FILL 60S RAM BUFFER", 80 },
        { "LOOP with audio recorded", false, [](ActionRig& r) { r.rig.feed(1.0); },
          [](auto& e) -> juce::Button& { return e.loopButton; }, none, "", 0 },
        { "IN while live", false, none, [](auto& e) -> juce::Button& { return e.loopInButton; }, none, "LOOP IN SET",
          55, true },
        { "OUT while live", false, none, [](auto& e) -> juce::Button& { return e.loopOutButton; }, none, "LOOP OUT SET",
          55, true },
        { "CLR while live", false, none, [](auto& e) -> juce::Button& { return e.loopClearButton; }, none,
          "LOOP REGION CLEARED", 55, true },
        { "IN in file mode without tracks", true, none, [](auto& e) -> juce::Button& { return e.loopInButton; }, none,
          "LOOP IN SET", 55 },
        { "next, scripted player", false, [](ActionRig& r) { r.choose(2); },
          [](auto& e) -> juce::Button& { return e.nextButton; }, none, "SPOTIFY: NEXT", 65 },
        { "previous, scripted player", false, [](ActionRig& r) { r.choose(4); },
          [](auto& e) -> juce::Button& { return e.prevButton; }, none, "APPLE MUSIC: PREVIOUS", 65 },
        { "play, media keys without permission", false, none, [](auto& e) -> juce::Button& { return e.playButton; },
          none, "GRANT ACCESSIBILITY TO ABLETON IN SYSTEM SETTINGS FOR MEDIA KEYS", 65 },
        { "+ LOAD one file", true, none, [](auto& e) -> juce::Button& { return e.loadButton; },
          [one](ActionRig& r) { r.dialog->answer({ one }); }, "LOADED 1 FILE", 80 },
        { "+ LOAD two of three decode", true, none, [](auto& e) -> juce::Button& { return e.loadButton; },
          [one, two, bad](ActionRig& r) {
              // The broken file sits between two good ones, so the count reflects only the files
              // that decode.
              r.dialog->answer({ one, bad, two });
          },
          "LOADED 2 FILES", 80 },
        { "+ LOAD a file whose path is not UTF-8", true, none, [](auto& e) -> juce::Button& { return e.loadButton; },
          [latin1](ActionRig& r) { r.dialog->answer({ latin1 }); },
          juce::String::fromUTF8("NOT ADDED (NOT UTF-8): CAF\xEF\xBF\xBD.WAV"), 100 },
        { "+ LOAD one file and one whose path is not UTF-8", true, none,
          [](auto& e) -> juce::Button& { return e.loadButton; },
          [one, latin1](ActionRig& r) {
              // The refused file comes first and the good one still loads, yet the status reports
              // the refusal instead of LOADED.
              r.dialog->answer({ latin1, one });
          },
          juce::String::fromUTF8("NOT ADDED (NOT UTF-8): CAF\xEF\xBF\xBD.WAV"), 100 },
        { "+ LOAD three long names that are not UTF-8", true, none,
          [](auto& e) -> juce::Button& { return e.loadButton; },
          [latin1Long](ActionRig& r) {
              // Only the first refused name is shown, shortened with an ellipsis, and the other
              // two are counted as +2.
              r.dialog->answer(latin1Long);
          },
          juce::String::fromUTF8("NOT ADDED (NOT UTF-8): MISCHUNG \xE2\x80\xA6TER 3).WAV +2"), 100 },
        { "+ LOAD nothing decodes", true, none, [](auto& e) -> juce::Button& { return e.loadButton; },
          [bad](ActionRig& r) { r.dialog->answer({ bad }); }, "", 0 },
        { "+ LOAD cancelled", true, none, [](auto& e) -> juce::Button& { return e.loadButton; },
          [](ActionRig& r) { r.dialog->answer({}); }, "", 0 },
        { "PLAY in file mode", true,
          loadedQuietly,
          [](auto& e) -> juce::Button& { return e.playButton; }, none, "", 0 },
        { "next in file mode", true, none, [](auto& e) -> juce::Button& { return e.nextButton; }, none, "", 0 },
        { "DEL", true,
          loadedQuietly,
          [](auto& e) -> juce::Button& { return e.deleteButton; }, none, "", 0 },
        { "DIM", false, none, [](auto& e) -> juce::Button& { return e.dimButton; }, none, "", 0 },
        { "trim reset", false, none, [](auto& e) -> juce::Button& { return e.trimResetButton; }, none, "", 0 },
        { "band solo", false, none, [](auto& e) -> juce::Button& { return e.bandButtons[3]; }, none, "", 0 },
        { "monitor", false, none, [](auto& e) -> juce::Button& { return e.monitorButtons[2]; }, none, "", 0 },
        { "A / B view", false, none, [](auto& e) -> juce::Button& { return e.spectrumModeButton; }, none, "", 0 },
        { "octave", false, none, [](auto& e) -> juce::Button& { return e.octaveButton; }, none, "", 0 },
        { "LIST", true, none, [](auto& e) -> juce::Button& { return e.listButton; }, none, "", 0 },
        { "i", false, none, [](auto& e) -> juce::Button& { return e.infoButton; }, none, "", 0 },
    };

    // For each case: open, set up, check visibility, click, answer, then compare the message, its
    // ticks and its case.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // fileMode picks the source mode the rig opens in.
        ActionRig r(c.fileMode);
        c.setup(r);
        auto& button = c.control(*r.ed);
        // IN, OUT and CLR are expected hidden here, every other control visible.
        EXPECT_EQ(button.isVisible(), ! c.hidden) << "a control the user can reach in this mode";
        r.click(button);
        // Dialog answers arrive after the click, as the user would give them.
        c.after(r);
        EXPECT_EQ(r.ed->statusMessage, c.message);
        EXPECT_EQ(r.ed->statusTicks, c.ticks);
        // Every status text is upper case, including file names taken from the dialog.
        EXPECT_EQ(r.ed->statusMessage, r.ed->statusMessage.toUpperCase());
        // A refused file's name fits the header whole (the line ends in an
        // ellipsis where a text is longer).
        if (c.message.startsWith("NOT ADDED"))
            EXPECT_LE(pelmora::editor::editorFont(10.5f, true).getStringWidthFloat(r.ed->statusMessage),
                      pelmora::draw::headerLayout(r.ed->headerBounds).status.getWidth());
    }
}

// LIVE sets 55 ticks and each timer tick takes one off: after 54 ticks the count is 1 and the text
// stays, and the 55th tick clears both.
TEST(EditorActions, StatusLineCountsDownAndClears)
{
    ActionRig r;
    r.click(r.ed->liveButton);
    r.rig.ticks(54);
    EXPECT_EQ(r.ed->statusMessage, "LIVE STREAM");
    EXPECT_EQ(r.ed->statusTicks, 1);
    r.rig.ticks(1);
    EXPECT_TRUE(r.ed->statusMessage.isEmpty());
    EXPECT_EQ(r.ed->statusTicks, 0);
}

TEST(EditorActions, BridgeLaunchArgumentsAndNoSecondBridge)
{
    ActionRig r;
    // No heartbeat is in the scratch file yet, so this first click launches.
    r.click(r.ed->bridgeButton);
    ASSERT_EQ(r.launcher->calls.size(), 1u);
    // The test's processor maps a scratch file, so the bridge is told which.
    EXPECT_EQ(r.launcher->calls[0], (std::vector<std::string> { "--file", r.proc().getBridgeFilePath() }));

    // A fresh heartbeat makes the bridge count as running before the second click.
    markBridgeAlive(r.proc());
    // Cleared so the checks below see only what the second click sets.
    r.ed->statusMessage = {};
    r.click(r.ed->bridgeButton);
    EXPECT_EQ(r.launcher->calls.size(), 1u) << "a live bridge is not started twice";
    // A running bridge still gets the launch message and its 75 ticks, only without a second
    // launch.
    EXPECT_EQ(r.ed->statusMessage, "LAUNCHING BRIDGE");
    EXPECT_EQ(r.ed->statusTicks, 75);
}

TEST(EditorActions, ParameterWritesAndViewFlags)
{
    ActionRig r;
    auto& ed = *r.ed;
    auto& p = r.proc();

    // The band button at index 4 writes its index to bandSolo and selects it in the editor.
    r.click(ed.bandButtons[4]);
    EXPECT_EQ(plain(p, ids::bandSolo), 4.0f);
    EXPECT_EQ(ed.selectedBandIndex, 4);
    r.click(ed.monitorButtons[3]);
    EXPECT_EQ(plain(p, ids::monitorMode), 3.0f);
    EXPECT_EQ(ed.selectedMonitorIndex, 3);

    // Reads the current dim state so the two clicks check the toggle each way, whatever the
    // default.
    const bool dim = plain(p, ids::dimEnabled) > 0.5f;
    r.click(ed.dimButton);
    EXPECT_EQ(plain(p, ids::dimEnabled) > 0.5f, ! dim);
    r.click(ed.dimButton);
    EXPECT_EQ(plain(p, ids::dimEnabled) > 0.5f, dim);

    // A nonzero trim, so the reset has something to put back to 0 dB.
    setParam(p, ids::bGainDb, -7.5f);
    r.click(ed.trimResetButton);
    EXPECT_EQ(plain(p, ids::bGainDb), 0.0f);

    // One second of audio fed in, so LOOP has recorded audio to freeze.
    r.rig.feed(1.0);
    r.click(ed.loopButton);
    EXPECT_EQ(plain(p, ids::freezeLoop), 1.0f);
    // Set by hand, since the editor otherwise picks up freezeActive only on a tick; with it set,
    // LOOP unfreezes instead of freezing.
    ed.freezeActive = true;
    r.click(ed.loopButton);
    EXPECT_EQ(plain(p, ids::freezeLoop), 0.0f) << "LOOP while frozen unfreezes";
    // Frozen again through the parameter; LIVE then clears freezeLoop.
    setParam(p, ids::freezeLoop, 1.0f);
    r.click(ed.liveButton);
    EXPECT_EQ(plain(p, ids::freezeLoop), 0.0f);

    // Each view button flips its flag and its label.
    r.click(ed.spectrumModeButton);
    EXPECT_TRUE(ed.spectrumDeltaMode);
    EXPECT_EQ(ed.spectrumModeButton.getButtonText(), "DELTA");
    r.click(ed.spectrumModeButton);
    EXPECT_EQ(ed.spectrumModeButton.getButtonText(), "A / B");
    r.click(ed.octaveButton);
    EXPECT_TRUE(ed.spectrumThirdOctave);
    EXPECT_EQ(ed.octaveButton.getButtonText(), "1/3");

    // The info button shows and hides the guide; its close action hides it too.
    r.click(ed.infoButton);
    EXPECT_TRUE(ed.infoOverlay.isVisible());
    // The guide covers the whole editor.
    EXPECT_EQ(ed.infoOverlay.getBounds(), ed.getLocalBounds());
    EXPECT_EQ(ed.infoButton.findColour(juce::TextButton::buttonColourId), pelmora::editor::kInk);
    // Escape on the overlay closes it and restores the info button's colour.
    ed.infoOverlay.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_FALSE(ed.infoOverlay.isVisible());
    EXPECT_EQ(ed.infoButton.findColour(juce::TextButton::buttonColourId), pelmora::editor::kPaperBg);
    // Two clicks open the guide and close it again.
    r.click(ed.infoButton);
    r.click(ed.infoButton);
    EXPECT_FALSE(ed.infoOverlay.isVisible());
}

TEST(EditorActions, SourceChoice)
{
    ActionRig r;
    auto& ed = *r.ed;
    auto& p = r.proc();

    // choose(n) picks the source item with id n; item 2 is a stream source, so it sets the target
    // filter and input mode 0.
    r.choose(2);
    EXPECT_EQ(p.getTargetFilter(), "spotify");
    EXPECT_EQ(plain(p, ids::refInputMode), 0.0f);
    EXPECT_FALSE(ed.localFileMode);

    // A nonzero scroll, so entering file mode is seen resetting it to 0.
    ed.playlistScroll = 3;
    // Item 6 is LOCAL FILE: input mode 1 and the load button shown.
    r.choose(6);
    EXPECT_EQ(p.getTargetFilter(), "spotify") << "LOCAL FILE leaves the bridge's source alone";
    EXPECT_EQ(plain(p, ids::refInputMode), 1.0f);
    EXPECT_TRUE(ed.localFileMode);
    EXPECT_EQ(ed.playlistScroll, 0);
    EXPECT_TRUE(ed.loadButton.isVisible());

    // Leaving file mode for item 5 sets that item's filter and hides the load button.
    r.choose(5);
    EXPECT_EQ(p.getTargetFilter(), "browser");
    EXPECT_FALSE(ed.localFileMode);
    EXPECT_FALSE(ed.loadButton.isVisible());

    // LIST flips the playlist and the window follows in file mode.
    r.choose(6);
    // LIST flips both the editor's and the processor's flag, and the height follows: 638 expanded,
    // 512 collapsed.
    const bool expanded = ed.playlistExpanded;
    r.click(ed.listButton);
    EXPECT_EQ(ed.playlistExpanded, ! expanded);
    EXPECT_EQ(p.playlistExpanded, ! expanded);
    EXPECT_EQ(ed.getHeight(), ed.playlistExpanded ? 638 : 512);
}

TEST(EditorActions, OpenDialogAndLoading)
{
    AudioFolder audio;
    ActionRig r; // stream mode: loading switches to LOCAL FILE
    auto& ed = *r.ed;
    r.click(ed.playButton); // stream PLAY never opens the dialog
    EXPECT_EQ(r.dialog->opens, 0);

    r.choose(6);
    // With no tracks in file mode, PLAY opens the load dialog instead of playing.
    r.click(ed.playButton); // file mode with an empty playlist
    EXPECT_EQ(r.dialog->opens, 1);
    EXPECT_EQ(r.dialog->title, "Load Reference Audio");
    EXPECT_EQ(r.dialog->flags, 21);
    EXPECT_TRUE(r.dialog->patterns.contains("*.wav") && r.dialog->patterns.contains("*.flac"));
    // The dialog starts in the user's music folder, or in the home folder where there is none.
    const auto music = juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    EXPECT_EQ(r.dialog->folder,
              music.isDirectory() ? music : juce::File::getSpecialLocation(juce::File::userHomeDirectory));
    EXPECT_FALSE(r.proc().filePlayer.playing.get());

    // A name with ':' and spaces reaches the playlist whole.
    const auto odd = audio.tone("take: 2 - mix.wav", 0.2f);
    // Back to stream item 1, so the load is seen switching the editor into file mode.
    r.choose(1);
    r.click(ed.loadButton);
    r.dialog->answer({ odd });
    ASSERT_EQ(r.proc().filePlayer.tracks.size(), 1u);
    EXPECT_EQ(r.proc().filePlayer.tracks[0]->path, odd.getFullPathName());
    EXPECT_TRUE(ed.localFileMode);
    // The combo shows item 6 yet the filter keeps item 1's id, since the item is selected without
    // running its source change.
    EXPECT_EQ(ed.sourceCombo.getSelectedId(), 6);
    EXPECT_EQ(r.proc().getTargetFilter(), "tidal") << "selected without running the source change";
    // Playback starts once a track is loaded.
    EXPECT_TRUE(r.proc().filePlayer.playing.get());
}
