// The drawn window, headless: palette fills, separators, a meter track and the
// loop handles, probed only where a shape covers the whole pixel.
#include "EditorPalette.h"
#include "EditorTestSupport.h"

using namespace pelmora::test;
using namespace pelmora::editor;

namespace
{
juce::uint32 px(const juce::Image& img, int x, int y) { return img.getPixelAt(x, y).getARGB(); }

juce::Image snapshot(juce::Component& c) { return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f); }

juce::File scratchDir()
{
    auto dir = juce::File::createTempFile("editor-paint");
    dir.createDirectory();
    return dir;
}
} // namespace

TEST(EditorPaint, StreamLiveFillsSeparatorsAndMeterTrack)
{
    EditorRig rig;
    auto& ed = rig.open();
    rig.feed(4.0); // A: a sine at 0.25 (-12 dBFS), so its level bar fills 0.8 of the track
    rig.ticks(24);
    const auto img = snapshot(ed);

    EXPECT_EQ(px(img, 5, 5), kPaperBg.getARGB());     // header on the background
    EXPECT_EQ(px(img, 335, 45), kPlateBg.getARGB());  // A is heard: its cell is a plate
    EXPECT_EQ(px(img, 675, 45), kPaperBg.getARGB());  // B's cell is not
    EXPECT_EQ(px(img, 400, 39), kLineCol.getARGB());  // under the header
    EXPECT_EQ(px(img, 340, 60), kLineCol.getARGB());  // between the meter cells
    EXPECT_EQ(px(img, 614, 200), kLineCol.getARGB()); // between spectrum and goniometer
    EXPECT_EQ(px(img, 100, 110), kInk.getARGB());     // A's level on its track
    EXPECT_EQ(px(img, 300, 111), kInsetBg.getARGB()); // the rest of the track
    EXPECT_EQ(px(img, 610, 200), kInsetBg.getARGB()); // spectrum panel beside the plot
    EXPECT_EQ(px(img, 620, 300), kPlateBg.getARGB()); // goniometer panel
    EXPECT_EQ(px(img, 500, 500), kPaperBg.getARGB()); // footer
    EXPECT_EQ(px(img, 400, 487), kLineCol.getARGB()); // the wave bar's bottom line
}

TEST(EditorPaint, FrozenRegionShowsTheInHandle)
{
    EditorRig rig;
    auto& ed = rig.open();
    rig.feed(10.0);
    rig.freeze(8.0);
    rig.proc->looper.setRegion(0.25, 0.75, true); // IN at x 212: its line covers pixels 211 and 212
    rig.ticks(24);
    ASSERT_TRUE(ed.freezeActive);
    const auto img = snapshot(ed);

    EXPECT_EQ(px(img, 211, 465), kOrange.getARGB());
    EXPECT_EQ(px(img, 212, 465), kOrange.getARGB());
    EXPECT_EQ(px(img, 607, 465), kOrange.getARGB()); // OUT at x 608
}

TEST(EditorPaint, FileModeLoopHandlesPlaylistRowsAndDropVeil)
{
    EditorRig rig;
    const auto dir = scratchDir();
    juce::Array<juce::File> files;
    for (const char* name : { "One.wav", "Two.wav", "Three.wav" })
        files.add(writeSineWav(dir.getChildFile(name), 48000.0, 2.0));
    ASSERT_EQ(rig.proc->loadLocalReferenceFiles(files, false), 3);
    rig.proc->filePlayer.setTrackLoop(0.25, 0.5, true);
    rig.proc->playlistExpanded = true;
    auto& ed = rig.open();
    rig.ticks(4);
    ASSERT_TRUE(ed.localFileMode);
    ASSERT_EQ(ed.getHeight(), 638);

    const int current = rig.proc->filePlayer.currentIndex.get();
    ASSERT_TRUE(current >= 0 && current < 3);
    auto img = snapshot(ed);
    EXPECT_EQ(px(img, 211, 465), kOrange.getARGB());                             // IN handle
    EXPECT_EQ(px(img, 700, 490 + 26 * current), kPlateBg.getARGB());             // the current row
    EXPECT_EQ(px(img, 700, 490 + 26 * ((current + 1) % 3)), kPaperBg.getARGB()); // another row
    EXPECT_EQ(px(img, 400, 513), kLineCol.getARGB());                            // under the first row
    EXPECT_EQ(px(img, 700, 600), kPaperBg.getARGB());                            // the empty fourth row
    EXPECT_EQ(px(img, 400, 614), kLineCol.getARGB());                            // the footer's top line

    ed.fileDragOver = true;
    img = snapshot(ed);
    EXPECT_EQ(px(img, 2, 300), kOrange.getARGB()); // the veil's frame, over the children too
    EXPECT_EQ(px(img, 817, 20), kOrange.getARGB());
    EXPECT_NE(px(img, 5, 5), kPaperBg.getARGB()); // tinted

    rig.editor.reset();
    dir.deleteRecursively();
}
