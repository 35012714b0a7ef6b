/*
 * Renders a whole editor scene into a software image with the DrawPanels painters and checks
 * chosen pixels against palette colours. SceneFixture fills a Scene with a fixed 820-pixel layout,
 * meter readings, synthetic spectra, goniometer samples and a RAM overview. The scene stores
 * addresses of the fixture's own arrays and id list, so a fixture must stay alive and in place
 * while it renders. Each test changes the scene, calls render, which paints every panel in one
 * fixed order with a shared PaintCache, then probes pixels; save writes PNGs for inspection by
 * eye.
 */
#include "DrawPanels.h"
#include "EditorPalette.h"
#include "PixelProbes.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <limits>

using namespace pelmora::draw;
using namespace pelmora::editor;

namespace
{
/** A scene at the nominal 820-pixel layout, with live meters, spectra and scope. */
struct SceneFixture
{
    // Rects read as x, y, width, height: each row starts where the one above ends (header 0–40,
    // meters 40–116, spectrum 116–312 and so on). With tall set, a 126-pixel playlist sits under
    // the wave bar, which moves the footer from y 488 to 614 and the height from 512 to 638.
    explicit SceneFixture(bool tall = false)
    {
        s.width = 820;
        s.height = tall ? 638 : 512;
        s.header = { 0, 0, 820, 40 };
        s.meterA = { 0, 40, 340, 76 };
        s.meterB = { 340, 40, 340, 76 };
        s.corr = { 680, 40, 140, 76 };
        s.spectrumPanel = { 0, 116, 614, 196 };
        s.spectrumPlot = { 28, 122, 578, 172 };
        s.gonio = { 614, 116, 206, 196 };
        s.bandRow = { 0, 312, 820, 30 };
        s.levelRow = { 0, 342, 820, 46 };
        s.transportRow = { 0, 388, 820, 36 };
        s.waveBar = { 0, 424, 820, 64 };
        // An empty rect when not tall, so the playlist has no area to paint into.
        s.playlist = tall ? RectI { 0, 488, 820, 126 } : RectI {};
        s.footer = { 0, tall ? 614 : 488, 820, 24 };
        // The link follows the footer's y, so it lands in the right row in both heights.
        s.link = { 698, s.footer.getY(), 108, 24 };
        for (int i = 0; i < 5; ++i)
            s.bandButtons[(size_t) i] = { 136 * i, 312, 136, 30 };
        s.autoToggle = { 357, 352, 52, 26 };
        // Index 1 selects the second entry of ids; the scene keeps only the address of the list.
        s.sourceIds = &ids;
        s.selectedSourceIndex = 1;

        s.lufsA = -11.3f;
        s.plrA = 9.4f;
        s.peakA = -1.9f;
        s.holdAL = 0.5f;
        s.holdAR = 0.4f;
        s.lufsB = -12.8f;
        s.plrB = 11.0f;
        s.peakB = -0.4f;
        s.holdBL = 1.0f;
        s.holdBR = 0.9f;
        s.correlation = 0.62f;
        s.autoMatchDb = 1.5f;

        // f runs from 0 to 1 over the 180 points: A falls from -18 to about -48 with a ripple of
        // up to 4, B from -22 to about -48 with up to 5, and the RAM columns stay between 0.3 and
        // 0.9.
        for (int i = 0; i < 180; ++i)
        {
            const float f = (float) i / 179.0f;
            a[(size_t) i] = -18.0f - 30.0f * f + 4.0f * std::sin(17.0f * f);
            b[(size_t) i] = -22.0f - 26.0f * f + 5.0f * std::cos(11.0f * f);
            ram[i] = 0.3f + 0.6f * std::abs(std::sin(0.21f * (float) i));
        }
        s.spectrumA = &a;
        s.spectrumB = &b;
        // Two sines of the same frequency, amplitudes 0.5 and 0.4, with the right channel 0.6
        // radians ahead, give the goniometer a partly correlated pair.
        for (int i = 0; i < 512; ++i)
        {
            l[i] = 0.5f * std::sin(0.07f * (float) i);
            r[i] = 0.4f * std::sin(0.07f * (float) i + 0.6f);
        }
        s.gonioL = l;
        s.gonioR = r;
        s.gonioCount = 512;

        s.ramOverview = ram;
        s.ramOverviewValid = true;
        s.recordedSeconds = 60.0;
        // The chained assignment sets all three status flags to true.
        s.status.bridgeAlive = s.status.streamActive = s.status.referenceHasSignal = true;
        s.status.ringRate = 44100;
        s.status.hostRate = 48000.0;
    }

    // Each call paints into a fresh, cleared ARGB image, so renders never blend into one another;
    // only the cache carries over between renders of one fixture. The background goes first, and
    // the separators and drop veil last, so those sit on top of every panel.
    juce::Image render()
    {
        juce::Image img(juce::Image::ARGB, s.width, s.height, true, juce::SoftwareImageType());
        juce::Graphics g(img);
        paintBackground(g, s);
        paintHeader(g, s, cache);
        paintMeterCells(g, s, cache);
        paintCorrCell(g, s, cache);
        paintSpectrumPanel(g, s, cache);
        paintGoniometer(g, s, cache);
        paintLevelRow(g, s, cache);
        paintTransportInfo(g, s, cache);
        // Exactly one wave bar painter runs for the mode; in the none case the bar keeps only what
        // the background painted.
        switch (waveBarMode(s))
        {
            case WaveBarMode::localOverview:
                paintLocalOverview(g, s, cache);
                break;
            case WaveBarMode::trackBar:
                paintTrackBar(g, s, cache);
                break;
            case WaveBarMode::ramHistory:
                paintRamHistory(g, s.waveBar, s, cache);
                break;
            case WaveBarMode::none:
                break;
        }
        paintPlaylist(g, s, cache);
        paintFooter(g, s, cache);
        paintSeparators(g, s);
        paintDropVeil(g, s, cache);
        return img;
    }

    static void save(const juce::Image& img, const char* name)
    {
        const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile("draw-png");
        dir.createDirectory();
        const auto file = dir.getChildFile(name);
        // A JUCE FileOutputStream on an existing file writes from its end, so the old PNG is
        // deleted first to keep each save a single image.
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(img, out);
    }

    juce::StringArray ids { "tidal", "spotify", "qobuz", "applemusic", "browser", "__file__" };
    Spectrum a {}, b {};
    float l[512] {}, r[512] {}, ram[180] {};
    Scene s;
    PaintCache cache;
};

// Packed ARGB lets a probe compare exactly with a palette colour's getARGB.
juce::uint32 px(const juce::Image& img, int x, int y) { return img.getPixelAt(x, y).getARGB(); }
} // namespace

TEST(DrawPanels, FrozenRegionDrawsHandlesAndPlayhead)
{
    SceneFixture f;
    // A frozen custom region while B is the source heard: the region's handles go in the wave bar
    // and the loop progress under B's meter cell.
    f.s.freezeActive = f.s.publishedFrozen = f.s.customRegion = true;
    f.s.status.freezeActive = true;
    f.s.showingB = true;
    f.s.frozenSeconds = 30.0;
    f.s.regionStart = 0.25; // sX = 212: the IN line covers pixels 211 and 212
    f.s.regionEnd = 0.75;   // eX = 608
    f.s.loopProgress = 0.5f;
    const auto img = f.render();
    SceneFixture::save(img, "frozen-region.png");

    // y 465 lies inside the wave bar, which spans 424 to 488.
    EXPECT_EQ(px(img, 211, 465), kOrange.getARGB()); // IN handle line
    EXPECT_EQ(px(img, 608, 465), kOrange.getARGB()); // OUT handle line
    // B's cell spans x 340 to 680, so progress 0.5 fills it to about 510: x 360 is filled, x 560
    // is not.
    EXPECT_EQ(px(img, 360, 113), kOrange.getARGB()); // loop progress under B (half of the cell)
    EXPECT_EQ(px(img, 560, 113), kPlateBg.getARGB());
    // x 335 lies in A's cell and x 675 in B's, both in the meter row.
    EXPECT_EQ(px(img, 335, 45), kPaperBg.getARGB()); // B is heard now: A on paper
    EXPECT_EQ(px(img, 675, 45), kPlateBg.getARGB());
}

TEST(DrawPanels, DeltaViewDropVeilAndTrackBar)
{
    SceneFixture f;
    f.s.deltaMode = true;
    f.s.selectedBand = 3;
    f.s.scriptableSource = true;
    // np is a local whose address goes into the scene, so it must outlive every render below.
    pelmora::NowPlayingInfo np;
    np.valid = np.hasTrack = true;
    np.title = "Night Drive";
    np.artist = "The Examples";
    np.positionSeconds = 61.0;
    np.durationSeconds = 244.0;
    f.s.nowPlaying = &np;
    SceneFixture::save(f.render(), "delta-trackbar.png");

    // The second render differs from the first only by the drag-over flag, which brings up the
    // veil.
    f.s.fileDragOver = true;
    const auto veil = f.render();
    SceneFixture::save(veil, "drop-veil.png");
    // The veil tints the paper and outlines the window in orange.
    EXPECT_EQ(px(veil, 2, 200), kOrange.getARGB());
    const auto tinted = veil.getPixelAt(5, 5);
    // The expected tint is orange at alpha 0x1F blended over the paper; a tolerance of 2 per
    // channel allows for rounding in the blend.
    const auto expected = kPaperBg.overlaidWith(kOrange.withAlpha((juce::uint8) 0x1F));
    EXPECT_NEAR(tinted.getRed(), expected.getRed(), 2);
    EXPECT_NEAR(tinted.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR(tinted.getBlue(), expected.getBlue(), 2);
    // Guards against a veil too faint to see: the tinted green must drop more than 10 below the
    // plain paper.
    EXPECT_LT(tinted.getGreen(), kPaperBg.getGreen() - 10);
}

TEST(DrawPanels, NonFiniteValuesDrawAsFloorOrZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    SceneFixture f;
    f.s.lufsA = nan;
    f.s.plrA = inf;
    f.s.peakA = -inf;
    f.s.holdAL = nan;
    f.s.holdAR = -inf;
    f.s.lufsB = -inf;
    f.s.plrB = nan;
    f.s.peakB = nan;
    f.s.holdBL = inf;
    f.s.holdBR = nan;
    f.s.correlation = nan;
    f.s.autoMatchDb = nan;
    // Every field the painters read gets NaN or an infinity of either sign; the render must still
    // give the stated pixels rather than stray geometry.
    f.a.fill(nan);
    f.b.fill(inf);
    for (int i = 0; i < 512; ++i)
        f.l[i] = (i % 2) ? nan : inf;
    for (float& v : f.ram)
        v = nan;
    f.s.freezeActive = f.s.publishedFrozen = f.s.customRegion = true;
    f.s.frozenSeconds = std::numeric_limits<double>::infinity();
    f.s.regionStart = std::numeric_limits<double>::quiet_NaN();
    f.s.loopProgress = nan;
    const auto frozen = f.render();
    EXPECT_EQ(px(frozen, 600, 110), kOrange.getARGB()); // an infinite hold is full scale

    // The second render leaves freezing for delta view and a now-playing entry with a NaN position
    // and a duration of 1e300.
    f.s.deltaMode = true;
    f.s.freezeActive = false;
    f.s.scriptableSource = true;
    pelmora::NowPlayingInfo np;
    np.valid = true;
    np.positionSeconds = std::numeric_limits<double>::quiet_NaN();
    np.durationSeconds = 1.0e300;
    f.s.nowPlaying = &np;
    const auto img = f.render();
    SceneFixture::save(img, "non-finite.png");
    // A's holds are NaN and -inf, so its meter draws as the floor and the track keeps its inset
    // colour.
    EXPECT_EQ(px(img, 100, 110), kInsetBg.getARGB()); // A's track is empty
}

// The wave bar's right-aligned hint moves left of a loop tab in its way where it
// fits; where no room is left it still stands at the right end, over the tab.
TEST(DrawPanels, WaveBarHintIsAlwaysDrawn)
{
    // One track of 480000 samples with a flat overview of 0.5 gives the local player a waveform to
    // draw under the loop.
    std::vector<std::unique_ptr<pelmora::LocalFilePlayer::Track>> tracks;
    tracks.push_back(std::make_unique<pelmora::LocalFilePlayer::Track>());
    tracks[0]->name = "Reference";
    tracks[0]->numSamples = 480000;
    for (auto& v : tracks[0]->overview)
        v = 0.5f;

    struct Case
    {
        const char* name;
        bool local;
        int barWidth;
        double in, out;
        float end; // where the right-aligned hint ends
    };
    // With nothing in the way the hint ends 14 pixels short of the bar's right edge: 806 of 820
    // and 386 of 400. RAM cases loop a frozen region, local ones a track loop, both from in to
    // out.
    const Case cases[] = {
        { "RAM, nothing in the way", false, 820, 0.3, 0.6, 806.0f },
        { "RAM, moved left of OUT", false, 820, 0.3, 1.0, 776.0f }, // OUT tab from 782
        { "RAM, no room", false, 400, 0.3, 0.7, 386.0f },           // tabs at 125 and 250 of a 372-pixel strip
        { "local, moved left of OUT", true, 820, 0.3, 1.0, 776.0f },
        { "local, no room", true, 400, 0.3, 0.7, 386.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SceneFixture f;
        // Only the bar width changes; at 400 pixels the strip is too short to move the hint left
        // of the tabs.
        f.s.waveBar = { 0, 424, c.barWidth, 64 };
        if (c.local)
        {
            f.s.localFileMode = f.s.status.localFileMode = true;
            f.s.tracks = &tracks;
            f.s.currentIndex = 0;
            f.s.loopIn = c.in;
            f.s.loopOut = c.out;
            f.s.loopEnabled = true;
            f.s.localProgress = 0.5f;
        }
        else
        {
            f.s.freezeActive = f.s.publishedFrozen = f.s.customRegion = true;
            f.s.frozenSeconds = 20.0;
            f.s.regionStart = c.in;
            f.s.regionEnd = c.out;
            f.s.loopProgress = 0.5f;
        }
        const auto img = f.render();

        // The ground under the hint: the region's shading where the region reaches.
        const WaveStrip strip(f.s.waveBar);
        // The ground counts as shaded when the hint's last 10 pixels lie left of OUT's x, inside
        // the region's shading.
        const bool shaded = c.end - 10.0f < strip.xOf(c.out);
        const auto ground =
            shaded ? kInsetBg.overlaidWith(kOrange.withAlpha((juce::uint8)(c.local ? 0x26 : 0x29))) : kInsetBg;
        const auto ink = c.local ? kOrange : kStone;
        const int end = (int) c.end;
        // The box spans 58 pixels ending 2 before the hint's end, on rows 425 to 436; local hints
        // are drawn in orange, RAM hints in stone.
        EXPECT_TRUE(pelmora::test::showsInk(img, { end - 60, 425, 58, 12 }, ground, ink, 0.6f)) << "hint text";
        // Only a hint that ends before the strip's right edge has room to keep clear of a tab, so
        // the 4 pixels past its end must show plain ground.
        if (c.end < strip.x0 + strip.ws)
        {
            EXPECT_TRUE(pelmora::test::allPixelsAre(img, { end + 1, 425, 4, 12 }, ground)) << "clear of the tab";
        }
    }
}

// The RAM bar shows its columns from 0.3 s of audio on, and the placeholder
// text below that or while the overview is not valid, live or frozen.
TEST(DrawPanels, RamBarPlaceholderThreshold)
{
    struct Case
    {
        double seconds;
        bool valid, frozen, overview;
    };
    // Each row holds seconds, valid, frozen and whether columns are expected; 0.3 and 0.29
    // straddle the threshold, and 30 s with an invalid overview still shows the placeholder.
    const Case cases[] = {
        { 0.3, true, false, true }, { 0.29, true, false, false }, { 30.0, false, false, false },
        { 0.3, true, true, true },  { 0.29, true, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.seconds << (c.valid ? " valid" : " invalid")
                                        << (c.frozen ? " frozen" : " live"));
        SceneFixture f;
        f.s.ramOverviewValid = c.valid;
        // Live bars measure the recorded length; frozen ones get 60 recorded seconds and the
        // case's value as the frozen span, so the threshold is tested on that span.
        f.s.recordedSeconds = c.frozen ? 60.0 : c.seconds;
        f.s.freezeActive = f.s.publishedFrozen = c.frozen;
        f.s.frozenSeconds = c.seconds;
        f.s.loopProgress = 0.5f;
        const auto img = f.render();

        // The first column, far left of the centred placeholder text.
        const WaveStrip strip(f.s.waveBar);
        // One pixel right of the first column's left edge and one above the rounded centre line,
        // well left of the centred placeholder.
        const int x = (int) strip.columnLeft(0) + 1, y = (int) nearest(strip.cy) - 1;
        // Frozen columns are drawn in orange; live ones in stone at alpha 0xAD over the inset, and
        // with no columns the inset shows through.
        const auto column = c.frozen ? kOrange : kInsetBg.overlaidWith(kStone.withAlpha((juce::uint8) 0xAD));
        EXPECT_TRUE(pelmora::test::pixelIs(img, x, y, c.overview ? column : kInsetBg));
    }
}
