// Renders named states of the window to PNG files in the build folder
// (editor-png/) and compares each with its reference picture in the
// repository (ReferencePictures.h). The probes at points the layout gives stay
// beside them, since they say which rule a colour follows: which source is
// emphasised, how played and unplayed wave-bar columns are coloured, button
// fills, the status line and the footer link.
//
// Every scene is deterministic: seeded noise, fixed files and positions, no
// clock. Between them they show the correlation on both sides of each warning
// threshold (+1, about +0.05, -0.05 and -0.42, from A's right channel lagging
// its left), A's and B's spectra with either heard, the RAM bar's playhead live
// and frozen, a trim away from 0 dB and the loop-length box at "16s"; the live
// stream of a music app playing and paused; band solo with a monitor mode and
// dim; meters near full scale with auto-match; file mode empty and with a
// scrolled playlist; a frozen loop whose region was cleared; and hovers: the
// quick reference's link, and (on a virtual display) the source list open.
#include "DrawGeometry.h"
#include "EditorPalette.h"
#include "EditorServiceFake.h"
#include "EditorSources.h"
#include "EditorTestSupport.h"
#include "FakeBridge.h"
#include "MessageLoop.h"
#include "MouseEvents.h"
#include "PixelProbes.h"
#include "ProductPage.h"
#include "ReferencePictures.h"
#include "ScratchFolder.h"
#include "TemkoStudioLookAndFeel.h"

using namespace pelmora::test;
using namespace pelmora::editor;
namespace draw = pelmora::draw;
namespace ids = pelmora::ParamIds;

namespace
{
/** Writes the window as a PNG, compares it with its reference picture and
    returns the picture read back from the PNG. */
juce::Image shoot(juce::Component& c, const juce::String& name, int w, int h)
{
    const auto png = writeSnapshotPng(c, name);
    EXPECT_TRUE(png.existsAsFile()) << png.getFullPathName();
    auto image = juce::ImageFileFormat::loadFrom(png);
    EXPECT_EQ(image.getWidth(), w);
    EXPECT_EQ(image.getHeight(), h);
    EXPECT_TRUE(matchesReferencePicture(image, name));
    return image;
}

/** The correlation of A with its right channel lagging by degrees. */
float lagCorrelation(double degrees) { return (float) std::cos(juce::degreesToRadians(degrees)); }

/** Three short references in a scratch folder, loaded into the file player
    with a loop on the first; only their names show in the window. */
void loadThreeReferences(EditorRig& rig, const juce::File& dir)
{
    juce::Array<juce::File> files { writeSineWav(dir.getChildFile("First Reference.wav"), 48000.0, 3.0),
                                    writeSineWav(dir.getChildFile("Second Reference.wav"), 44100.0, 2.0, 880.0f),
                                    writeSineWav(dir.getChildFile("Third Reference.wav"), 48000.0, 5.0, 220.0f) };
    ASSERT_EQ(rig.proc->loadLocalReferenceFiles(files, false), 3);
    rig.proc->filePlayer.setTrackLoop(0.3, 0.6, true);
}

juce::Colour over(juce::Colour ground, juce::Colour c, juce::uint8 alpha)
{
    return ground.overlaidWith(c.withAlpha(alpha));
}

bool clearOfFrequencyGrid(const draw::SpectrumMapping& m, float x)
{
    for (const auto& line : draw::kFreqGrid)
        if (std::abs(x - m.freqToX(line.hz)) < 3.0f)
            return false;
    return true;
}

/** An x between spectrum points i and i + 1, for the first i from `from` on
    where both points satisfy `wanted`, away from the frequency grid. */
template <typename Wanted>
int spectrumColumn(const draw::SpectrumMapping& m, int from, Wanted&& wanted)
{
    for (int i = from; i < draw::kSpectrumPoints - 1; ++i)
    {
        const float x = 0.5f * (m.pointX(i) + m.pointX(i + 1));
        if (wanted(i) && wanted(i + 1) && clearOfFrequencyGrid(m, x))
            return (int) x;
    }
    ADD_FAILURE() << "no spectrum point fits";
    return (int) m.px;
}

/** A pixel of wave-bar column i that the column covers whatever its height: one
    in from its left edge, on the row above the centre line. */
juce::Point<int> columnPixel(const draw::WaveStrip& strip, int i)
{
    return { (int) std::floor(strip.columnLeft(i)) + 1, (int) draw::nearest(strip.cy) - 1 };
}

int columnAt(double fraction) { return (int) (fraction * 180.0); }

/** Probes the four column colours of a wave bar with a region or loop from
    `in` to `out` and the playhead at `play`. */
void expectColumnTones(const juce::Image& img, const draw::WaveStrip& strip, double in, double out, double play,
                       juce::Colour playedInside, juce::Colour aheadInside, juce::Colour playedOutside,
                       juce::Colour aheadOutside)
{
    const struct
    {
        const char* what;
        double at;
        juce::Colour expected;
    } probes[] = {
        { "played, inside", in + 0.6 * (play - in), playedInside },
        { "ahead, inside", play + 0.5 * (out - play), aheadInside },
        { "played, outside", 0.5 * in, playedOutside },
        { "ahead, outside", out + 0.5 * (1.0 - out), aheadOutside },
    };
    for (const auto& p : probes)
    {
        const auto at = columnPixel(strip, columnAt(p.at));
        EXPECT_TRUE(pixelIs(img, at.x, at.y, p.expected, 3)) << p.what;
    }
}

/** The bridge alive and tapping the music app at 44.1 kHz into the 48 kHz
    host; the app's now-playing answers come from the canned script runner. */
struct LiveStream
{
    EditorRig rig;
    ScopedEditorBackend services; // after the processor, as it asks
    FakeBridge bridge { rig.proc.path };

    PelmoraAudioProcessorEditor& open(const std::string& nowPlayingAnswer)
    {
        EXPECT_TRUE(bridge.ok);
        beat();
        rig.proc->setTargetFilter("spotify");
        auto& ed = rig.open();
        rig.feed(4.0);
        answer(nowPlayingAnswer);
        return ed;
    }

    /** One second of the timer, with its now-playing poll answered. */
    void answer(const std::string& line)
    {
        services.runner->answer = line;
        for (int i = 0; i < 30; ++i)
        {
            beat();
            rig.ticks(1);
        }
        EXPECT_EQ(services.deliverAll(), 1);
        rig.ticks(1);
    }

    void beat()
    {
        bridge.beat("Tapping Spotify (1 proc)");
        bridge.stream(44100);
        bridge.publish({ pelmora::makeAppEntry("Spotify", "spotify", 1, true) });
    }
};
} // namespace

// Live stream: A heard, then B. The heard source has the stronger spectrum
// fill, the filled meter dot and the goniometer trace's colour.
TEST(EditorPictures, StreamLive)
{
    EditorRig rig;
    auto& ed = rig.open();
    rig.feed(4.0); // A a 1 kHz sine, B noise about -47 dB in every band
    rig.ticks(24);
    auto img = shoot(ed, "stream-live", 820, 512);

    const draw::SpectrumMapping m(ed.spectrumPlot);
    const int x = spectrumColumn(
        m, 0, [&](int i) { return ed.spectrumA[(size_t) i] > -50.0f && ed.spectrumB[(size_t) i] > -55.0f; });
    const int belowCurves = ed.spectrumPlot.getBottom() - 4;
    const auto gonioBox = draw::gonioLayout(ed.goniometerBounds).box.toNearestInt().reduced(3);
    const auto dotA = draw::meterCellLayout(ed.meterCellA).dot;
    const auto dotB = draw::meterCellLayout(ed.meterCellB).dot;
    const auto centre = [](const draw::RectF& r)
    { return juce::Point<int>((int) r.getCentreX(), (int) r.getCentreY()); };
    const auto status = draw::headerLayout(ed.headerBounds).status.toNearestInt();

    {
        SCOPED_TRACE("A heard");
        EXPECT_TRUE(pixelIs(img, x, belowCurves, over(over(kInsetBg, kInk, 0x21), kOrange, 0x1F), 3)) << "fills";
        EXPECT_LT(maxWarmth(img, gonioBox), 20) << "the trace is not orange";
        EXPECT_TRUE(showsInk(img, gonioBox, kPaperBg, kInk, 0.4f, 1.05f, 12)) << "an ink trace";
        EXPECT_TRUE(pixelIs(img, centre(dotA).x, centre(dotA).y, kInk)) << "A's dot filled";
        EXPECT_TRUE(pixelIs(img, centre(dotB).x, centre(dotB).y, kPaperBg)) << "B's dot only outlined";
        EXPECT_GT(maxWarmth(img, dotB.toNearestInt()), 60) << "B's ring";
        // "BRIDGE OFFLINE" in stone.
        EXPECT_TRUE(showsInk(img, status, kPaperBg, kStone, 0.8f, 1.1f));
        // The live RAM bar: every column stone at 0xAD, the tallest one probed.
        const draw::WaveStrip strip(ed.waveBarBounds);
        const int tallest =
            (int) (std::max_element(ed.ramOverview.begin(), ed.ramOverview.end()) - ed.ramOverview.begin());
        const auto at = columnPixel(strip, tallest);
        ASSERT_TRUE(ed.ramOverviewValid);
        EXPECT_TRUE(pixelIs(img, at.x, at.y - 5, over(kInsetBg, kStone, 0xAD))) << "live column " << tallest;
        // The footer's maker mark in ink.
        const auto bar = draw::makerLogoBars(ed.linkBounds)[0];
        EXPECT_TRUE(pixelIs(img, (int) bar.getX() + 2, (int) std::ceil(bar.getY()), kInk)) << "maker mark";
        // The A / B button in its resting colours.
        const auto ab = ed.spectrumModeButton.getBounds();
        EXPECT_TRUE(pixelIs(img, ab.getX() + 3, ab.getY() + 3, kPlateBg)) << "A / B fill";
    }

    {
        SCOPED_TRACE("status message and hovered link");
        ed.statusMessage = "MATCHED";
        ed.statusTicks = 60;
        Mouse mouse { ed, {} };
        ed.mouseMove(mouse.at(ed.linkBounds.getCentreX(), ed.linkBounds.getCentreY()));
        ASSERT_TRUE(ed.linkHovered);
        img = ed.createComponentSnapshot(ed.getLocalBounds(), true, 1.0f);
        EXPECT_TRUE(showsInk(img, status, kPaperBg, kOrange, 0.8f, 1.1f)) << "a message is orange";
        const auto bar = draw::makerLogoBars(ed.linkBounds)[0];
        EXPECT_TRUE(pixelIs(img, (int) bar.getX() + 2, (int) std::ceil(bar.getY()), kOrange)) << "hovered mark";
        ed.mouseMove(mouse.at(400, 480));
        EXPECT_FALSE(ed.linkHovered);
    }

    {
        SCOPED_TRACE("B heard");
        setParam(*rig.proc, ids::sourceAB, 1.0f);
        rig.feed(0.5); // the output crossfades to B and fills the scope
        rig.ticks(2);
        ASSERT_TRUE(ed.showingB);
        img = shoot(ed, "stream-live-b", 820, 512);
        EXPECT_TRUE(pixelIs(img, x, belowCurves, over(over(kInsetBg, kInk, 0x12), kOrange, 0x3D), 3)) << "fills";
        EXPECT_GT(maxWarmth(img, gonioBox), 60) << "an orange trace";
        EXPECT_TRUE(pixelIs(img, centre(dotB).x, centre(dotB).y, kOrange)) << "B's dot filled";
        EXPECT_TRUE(pixelIs(img, centre(dotA).x, centre(dotA).y, kPaperBg)) << "A's dot only outlined";
        EXPECT_TRUE(showsInk(img, dotA.toNearestInt(), kPaperBg, kInk, 0.4f, 1.05f, 12)) << "A's ring";
    }
}

// Frozen with a region, a 16-second loop, B trimmed by -3.5 dB and A's
// correlation well below both warning thresholds.
TEST(EditorPictures, StreamFrozen)
{
    EditorRig rig;
    setParam(*rig.proc, ids::loopLength, 2.0f); // "16s"
    setParam(*rig.proc, ids::bGainDb, -3.5f);
    auto& ed = rig.open();
    rig.feed(20.0, 1000.0f, 0.25f, 0.2f, 7, 115.0);
    rig.freeze(16.0);
    rig.proc->looper.setRegion(0.3, 0.7, true);
    // Off the loop's middle, so a playhead placed within the loop instead of the audio shows.
    rig.proc->looper.publishedProgress = 0.4f;
    rig.ticks(24);
    ASSERT_TRUE(ed.freezeActive);
    ASSERT_EQ(ed.loopLengthCombo.getText(), "16s");
    ASSERT_EQ(ed.trimSlider.getTextFromValue(ed.trimSlider.getValue()), "-3.5 dB");
    ASSERT_NEAR(ed.correlationDisplay, lagCorrelation(115.0), 0.01f);
    const auto img = shoot(ed, "stream-frozen", 820, 512);

    const draw::WaveStrip strip(ed.waveBarBounds);
    expectColumnTones(img, strip, 0.3, 0.7, 0.4, kOrange, over(over(kInsetBg, kOrange, 0x29), kStone, 0x9E),
                      over(kInsetBg, kOrange, 0x4C), over(kInsetBg, kStone, 0x3D));
    // The right-aligned hint at the strip's right end, right of the OUT tab.
    EXPECT_TRUE(showsInk(img, { (int) (strip.x0 + strip.ws) - 80, (int) strip.y + 1, 80, (int) strip.top - 2 },
                         kInsetBg, kStone, 0.6f));
}

TEST(EditorPictures, FilePlaylistExpanded)
{
    EditorRig rig;
    ScratchFolder dir("editor-files");
    loadThreeReferences(rig, dir.root);
    rig.proc->playlistExpanded = true;
    auto& ed = rig.open();
    rig.feed(1.0);
    rig.proc->filePlayer.progress = 0.35f; // early in the loop, off its middle
    rig.ticks(24);
    ASSERT_TRUE(ed.localFileMode);
    const auto img = shoot(ed, "file-playlist-expanded", 820, 638);

    const draw::WaveStrip strip(ed.waveBarBounds);
    expectColumnTones(img, strip, 0.3, 0.6, 0.35, kOrange, over(over(kInsetBg, kOrange, 0x26), kStone, 0x99),
                      over(kInsetBg, kOrange, 0x52), over(kInsetBg, kStone, 0x3D));
    rig.editor.reset();
}

TEST(EditorPictures, FilePlaylistCollapsed)
{
    EditorRig rig;
    ScratchFolder dir("editor-files");
    loadThreeReferences(rig, dir.root);
    rig.proc->playlistExpanded = false;
    auto& ed = rig.open();
    rig.feed(1.0);
    rig.proc->filePlayer.progress = 0.5f;
    rig.ticks(24);
    ASSERT_TRUE(ed.localFileMode);
    ASSERT_FALSE(ed.playlistExpanded);
    shoot(ed, "file-playlist-collapsed", 820, 512);
    rig.editor.reset();
}

// DELTA: the button turns dark when clicked, and A louder fills above the
// centre line in ink, B louder below it in orange. A's correlation lies just
// below 0: the bar warns, the figure not yet.
TEST(EditorPictures, DeltaView)
{
    EditorRig rig;
    auto& ed = rig.open();
    rig.feed(4.0, 1000.0f, 0.25f, 0.2f, 7, 93.0);
    ASSERT_TRUE(ed.spectrumModeButton.onClick != nullptr);
    ed.spectrumModeButton.onClick();
    ASSERT_TRUE(ed.spectrumDeltaMode);
    rig.ticks(24);
    ASSERT_NEAR(ed.correlationDisplay, lagCorrelation(93.0), 0.01f);
    const auto img = shoot(ed, "delta-view", 820, 512);

    const auto button = ed.spectrumModeButton.getBounds();
    EXPECT_EQ(ed.spectrumModeButton.getButtonText(), "DELTA");
    EXPECT_TRUE(pixelIs(img, button.getX() + 3, button.getY() + 3, kInk)) << "DELTA fill";
    EXPECT_TRUE(showsInk(img, button.reduced(6, 4), kInk, kPlateBg, 0.8f)) << "DELTA text";

    const draw::SpectrumMapping m(ed.spectrumPlot);
    const auto d = [&](int i) { return draw::deltaDb(ed.spectrumA[(size_t) i], ed.spectrumB[(size_t) i]); };
    const int centreY = (int) (m.py + 0.5f * m.ph);
    const int aLouder = spectrumColumn(m, 0, [&](int i) { return d(i) >= 15.0f; });
    const int bLouder = spectrumColumn(m, 0, [&](int i) { return d(i) <= -15.0f; });
    EXPECT_TRUE(pixelIs(img, aLouder, centreY - 12, over(kInsetBg, kInk, 0x24), 3)) << "A louder: ink above";
    EXPECT_TRUE(pixelIs(img, bLouder, centreY + 12, over(kInsetBg, kOrange, 0x3D), 3)) << "B louder: orange below";

    // Back to A / B: the resting colours again.
    ed.spectrumModeButton.onClick();
    const auto back = ed.spectrumModeButton.createComponentSnapshot(ed.spectrumModeButton.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE(pixelIs(back, 3, 3, kPlateBg)) << "A / B fill";
}

// A's correlation just above 0: no warning.
TEST(EditorPictures, DropVeil)
{
    EditorRig rig;
    auto& ed = rig.open();
    rig.feed(2.0, 1000.0f, 0.25f, 0.2f, 7, 87.0);
    rig.ticks(24);
    ASSERT_NEAR(ed.correlationDisplay, lagCorrelation(87.0), 0.01f);
    ed.fileDragOver = true;
    shoot(ed, "drop-veil", 820, 512);
}

// The quick reference over the window as the "i" button opens it, in Spanish,
// then in English after a click on the EN tab.
TEST(EditorPictures, QuickReferenceInBothLanguages)
{
    if (pelmora::productPage().shortForm != "example.org/tesmar-ab")
        GTEST_SKIP() << "the pictures show the default product page's address, and this build sets another";
    EditorRig rig;
    auto& ed = rig.open();
    rig.feed(2.0);
    rig.ticks(24);
    ASSERT_TRUE(ed.infoButton.onClick != nullptr);
    ed.infoButton.onClick();
    ASSERT_TRUE(ed.infoOverlay.isVisible());
    ASSERT_TRUE(ed.infoOverlay.showSpanish);
    shoot(ed, "quick-reference-es", 820, 512);

    const auto tab = ed.infoOverlay.layout.englishTab.getCentre();
    ed.infoOverlay.mouseDown(Mouse { ed.infoOverlay, {} }.at(tab.x, tab.y));
    ASSERT_FALSE(ed.infoOverlay.showSpanish);
    shoot(ed, "quick-reference-en", 820, 512);

    const auto link = ed.infoOverlay.layout.link.getCentre();
    ed.infoOverlay.mouseMove(Mouse { ed.infoOverlay, {} }.at(link.x, link.y));
    ASSERT_TRUE(ed.infoOverlay.linkHovered);
    shoot(ed, "quick-reference-link-hover", 820, 512);
}

// The live stream: the bridge taps the music app at 44.1 kHz into the 48 kHz
// host. The wave bar is the app's track bar, the transport row shows its title
// and the play button PAUSE; paused, the button reads PLAY.
TEST(EditorPictures, StreamNowPlayingThenPaused)
{
    LiveStream live;
    auto& ed = live.open("playing\tNight Drive\tThe Examples\t72.5\t200\n");
    ASSERT_TRUE(ed.bridgeSnapshot.bridgeAlive);
    ASSERT_TRUE(ed.bridgeSnapshot.streamActive);
    ASSERT_TRUE(ed.nowPlaying.valid);
    ASSERT_TRUE(ed.nowPlaying.isPlaying);
    shoot(ed, "stream-now-playing", 820, 512);

    live.answer("paused\tNight Drive\tThe Examples\t81\t200\n");
    ASSERT_TRUE(ed.nowPlaying.valid);
    ASSERT_FALSE(ed.nowPlaying.isPlaying);
    shoot(ed, "stream-now-paused", 820, 512);
}

// Only the L-MID band heard, in MID, dimmed.
TEST(EditorPictures, BandSoloMonitorModeAndDim)
{
    EditorRig rig;
    setParam(*rig.proc, ids::bandSolo, 3.0f);
    setParam(*rig.proc, ids::monitorMode, 2.0f);
    setParam(*rig.proc, ids::dimEnabled, 1.0f);
    auto& ed = rig.open();
    rig.feed(4.0, 1000.0f, 0.25f, 0.2f, 7, 60.0);
    rig.ticks(24);
    ASSERT_EQ(ed.selectedBandIndex, 3);
    ASSERT_EQ(ed.selectedMonitorIndex, 2);
    ASSERT_TRUE(ed.cachedDim);
    shoot(ed, "band-solo-mid-dim", 820, 512);
}

// A a sine just below full scale, its level bar past the orange mark; B hot
// enough that the safety ceiling holds it back; auto-match on, its offset
// beside AUTO.
TEST(EditorPictures, MetersNearFullScaleWithAutoMatch)
{
    EditorRig rig;
    setParam(*rig.proc, ids::autoMatch, 1.0f);
    auto& ed = rig.open();
    rig.feed(5.0, 1000.0f, 0.97f, 1.0f);
    rig.ticks(24);
    ASSERT_GT(std::max(ed.peakHoldAL, ed.peakHoldAR), 0.95f);
    ASSERT_GT(std::abs(ed.autoMatchDisplayDb), 0.05f);
    ASSERT_LT(ed.cachedCeilingReductionDb, -0.05f) << "the ceiling holds B back";
    shoot(ed, "meters-full-scale-auto-match", 820, 512);
}

// File mode before any file is loaded: what a new user sees there first.
TEST(EditorPictures, FileModeWithoutFiles)
{
    EditorRig rig;
    setParam(*rig.proc, ids::refInputMode, 1.0f);
    rig.proc->playlistExpanded = true;
    auto& ed = rig.open();
    rig.feed(1.0, 1000.0f, 0.25f, 0.0f); // no file, so B is silent
    rig.ticks(24);
    ASSERT_TRUE(ed.localFileMode);
    ASSERT_TRUE(rig.proc->filePlayer.tracks.empty());
    shoot(ed, "file-mode-empty", 820, 638);
}

// Seven references in a panel of four rows, the fourth one playing, scrolled
// down two rows with the mouse wheel.
TEST(EditorPictures, FilePlaylistScrolled)
{
    EditorRig rig;
    ScratchFolder dir("editor-files");
    const char* names[] = { "Opening Titles", "Second Verse", "Bridge Demo", "Fourth Master",
                            "Fifth Rough Mix", "Sixth Edit", "Seventh Live" };
    juce::Array<juce::File> files;
    for (int i = 0; i < 7; ++i)
        files.add(writeSineWav(dir.root.getChildFile(juce::String(names[i]) + ".wav"), 48000.0, 1.0 + 0.5 * i,
                               110.0f * (float) (i + 1)));
    ASSERT_EQ(rig.proc->loadLocalReferenceFiles(files, false), 7);
    rig.proc->filePlayer.selectTrack(3);
    rig.proc->playlistExpanded = true;
    auto& ed = rig.open();
    rig.feed(1.0);
    rig.proc->filePlayer.progress = 0.25f;
    rig.ticks(24);

    const auto over = ed.playlistBounds.getCentre();
    const juce::MouseWheelDetails notchDown { 0.0f, -0.25f, false, false, false };
    for (int i = 0; i < 2; ++i)
        ed.mouseWheelMove(Mouse { ed, {} }.at(over.x, over.y), notchDown);
    ASSERT_EQ(ed.playlistScroll, 2);
    rig.ticks(1);
    shoot(ed, "file-playlist-scrolled", 820, 638);
    rig.editor.reset();
}

// The frozen loop of StreamFrozen after CLR: the whole frozen audio loops
// again, and the status line says the region was cleared.
TEST(EditorPictures, StreamLoopRegionCleared)
{
    EditorRig rig;
    setParam(*rig.proc, ids::loopLength, 2.0f); // "16s"
    auto& ed = rig.open();
    rig.feed(20.6, 1000.0f, 0.25f, 0.2f, 7, 115.0); // a frozen length that rounds up
    rig.freeze(16.0);
    rig.proc->looper.setRegion(0.3, 0.7, true);
    rig.proc->looper.publishedProgress = 0.4f;
    rig.ticks(24);
    ASSERT_TRUE(ed.loopClearButton.isVisible());
    ASSERT_TRUE(ed.loopClearButton.onClick != nullptr);
    ed.loopClearButton.onClick();
    rig.ticks(2);
    ASSERT_TRUE(ed.freezeActive);
    ASSERT_FALSE(rig.proc->looper.customRegion);
    shoot(ed, "stream-loop-cleared", 820, 512);
}

namespace
{
/** The window's own look with one change: a popup menu opens as a child of
    the window instead of in a desktop window of its own, so the window's
    snapshot shows it. It still needs a display, which places it. */
struct MenuInsideWindowLook : pelmora::TemkoStudioLookAndFeel
{
    juce::Component* getParentComponentForMenuOptions(const juce::PopupMenu::Options&) override { return window; }
    juce::Component* window = nullptr;
};

juce::Component* menuIn(juce::Component& window)
{
    for (auto* c : window.getChildren())
        if (c->getName() == "menu")
            return c;
    return nullptr;
}
} // namespace

// The live stream's source list open, QOBUZ highlighted. Runs on a virtual
// display (registered separately with xvfb-run, which sets TESMAR_X11_TESTS).
TEST(EditorPicturesOnX11, SourceListOpenWithARowHighlighted)
{
    if (juce::SystemStats::getEnvironmentVariable("TESMAR_X11_TESTS", {}) != "1")
        GTEST_SKIP() << "needs the virtual display of its own test entry";
    MenuInsideWindowLook look; // outlives the window that uses it
    LiveStream live;
    auto& ed = live.open("playing\tNight Drive\tThe Examples\t72.5\t200\n");
    look.window = &ed;
    ed.sourceCombo.setLookAndFeel(&look);
    ed.sourceCombo.showPopup();
    auto* menu = menuIn(ed);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    ASSERT_EQ(menu->getNumChildComponents(), 6) << "one row per source";
    // The list opens with the selected SPOTIFY row highlighted; the row under
    // the mouse is highlighted the same way. The framework's mouse tracking
    // closes a menu of a process whose windows have no focus, which no window
    // has here, so the highlight moves down one row by key instead.
    ASSERT_TRUE(menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    shoot(ed, "source-list-open", 820, 512);

    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE(runMessageLoopUntil([&] { return menuIn(ed) == nullptr; }));
    ed.sourceCombo.setLookAndFeel(nullptr);
}
