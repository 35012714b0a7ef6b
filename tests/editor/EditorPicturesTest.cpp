// Renders named states of the window to PNG files in the build folder
// (editor-png/). Nothing is compared against stored images: the pictures are
// for looking at, and the test fails only when a state cannot be rendered.
#include "EditorSources.h"
#include "EditorTestSupport.h"

using namespace pelmora::test;

namespace
{
void expectRendered(const juce::File& png, int w, int h)
{
    ASSERT_TRUE(png.existsAsFile()) << png.getFullPathName();
    const auto image = juce::ImageFileFormat::loadFrom(png);
    EXPECT_EQ(image.getWidth(), w);
    EXPECT_EQ(image.getHeight(), h);
}
} // namespace

TEST(EditorPictures, StreamLive)
{
    EditorRig rig;
    auto& ed = rig.open();
    rig.feed(4.0);
    rig.ticks(24);
    expectRendered(writeSnapshotPng(ed, "stream-live"), 820, 512);
}

TEST(EditorPictures, StreamFrozen)
{
    EditorRig rig;
    auto& ed = rig.open();
    rig.feed(10.0);
    rig.freeze(8.0);
    rig.proc->looper.setRegion(0.3, 0.7, true);
    rig.ticks(24);
    ASSERT_TRUE(ed.freezeActive);
    expectRendered(writeSnapshotPng(ed, "stream-frozen"), 820, 512);
}

TEST(EditorPictures, FilePlaylistExpanded)
{
    EditorRig rig;
    const auto dir = juce::File::createTempFile("editor-files");
    dir.createDirectory();
    juce::Array<juce::File> files { writeSineWav(dir.getChildFile("First Reference.wav"), 48000.0, 3.0),
                                    writeSineWav(dir.getChildFile("Second Reference.wav"), 44100.0, 2.0, 880.0f),
                                    writeSineWav(dir.getChildFile("Third Reference.wav"), 48000.0, 5.0, 220.0f) };
    ASSERT_EQ(rig.proc->loadLocalReferenceFiles(files, false), 3);
    rig.proc->filePlayer.setTrackLoop(0.3, 0.6, true);
    rig.proc->playlistExpanded = true;
    auto& ed = rig.open();
    rig.feed(1.0);
    rig.ticks(24);
    ASSERT_TRUE(ed.localFileMode);
    expectRendered(writeSnapshotPng(ed, "file-playlist-expanded"), 820, 638);
    rig.editor.reset();
    dir.deleteRecursively();
}

TEST(EditorPictures, DeltaView)
{
    EditorRig rig;
    auto& ed = rig.open();
    rig.feed(4.0);
    if (ed.spectrumModeButton.onClick)
        ed.spectrumModeButton.onClick();
    if (! ed.spectrumDeltaMode)
    {
        // Until the button's action exists, set the view the way it will.
        ed.spectrumDeltaMode = true;
        ed.spectrumModeButton.setButtonText("DELTA");
        const auto look = pelmora::editor::spectrumModeButtonLook(true);
        ed.spectrumModeButton.setColour(juce::TextButton::buttonColourId, look.fill);
        ed.spectrumModeButton.setColour(juce::TextButton::textColourOffId, look.text);
    }
    rig.ticks(24);
    expectRendered(writeSnapshotPng(ed, "delta-view"), 820, 512);
}

TEST(EditorPictures, DropVeil)
{
    EditorRig rig;
    auto& ed = rig.open();
    rig.feed(2.0);
    rig.ticks(24);
    ed.fileDragOver = true;
    expectRendered(writeSnapshotPng(ed, "drop-veil"), 820, 512);
}
