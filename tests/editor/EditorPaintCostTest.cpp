// A steady frame of the window's own paint builds no strings, fonts or paths:
// everything it shows is reused from the frame before. The paint runs against a
// graphics context that draws nothing, so only the editor's own work is counted.
#include "AllocationCounter.h"
#include "EditorTestSupport.h"

using namespace pelmora::test;

namespace
{
/** Accepts every call and draws nothing; its clip is empty, so the framework
    skips text layout and rasterising as well. */
struct NullContext : juce::LowLevelGraphicsContext
{
    bool isVectorDevice() const override { return false; }
    void setOrigin(juce::Point<int>) override {}
    void addTransform(const juce::AffineTransform&) override {}
    float getPhysicalPixelScaleFactor() override { return 1.0f; }
    // Returning false tells the caller that the clip is now empty, so every later drawing call
    // sees nothing to draw.
    bool clipToRectangle(const juce::Rectangle<int>&) override { return false; }
    bool clipToRectangleList(const juce::RectangleList<int>&) override { return false; }
    void excludeClipRectangle(const juce::Rectangle<int>&) override {}
    void clipToPath(const juce::Path&, const juce::AffineTransform&) override {}
    void clipToImageAlpha(const juce::Image&, const juce::AffineTransform&) override {}
    bool clipRegionIntersects(const juce::Rectangle<int>&) override { return false; }
    juce::Rectangle<int> getClipBounds() const override { return {}; }
    bool isClipEmpty() const override { return true; }
    void saveState() override {}
    void restoreState() override {}
    void beginTransparencyLayer(float) override {}
    void endTransparencyLayer() override {}
    void setFill(const juce::FillType&) override {}
    void setOpacity(float) override {}
    void setInterpolationQuality(juce::Graphics::ResamplingQuality) override {}
    void fillRect(const juce::Rectangle<int>&, bool) override {}
    void fillRect(const juce::Rectangle<float>&) override {}
    void fillRectList(const juce::RectangleList<float>&) override {}
    void fillPath(const juce::Path&, const juce::AffineTransform&) override {}
    void drawImage(const juce::Image&, const juce::AffineTransform&) override {}
    void drawLine(const juce::Line<float>&) override {}
    void setFont(const juce::Font& f) override { font = f; }
    const juce::Font& getFont() override { return font; }
    void drawGlyph(int, const juce::AffineTransform&) override {}

    // Holds the last font set, so getFont can hand back a reference that stays valid as long as
    // the context does.
    juce::Font font;
};

// Counts heap allocations made by one call each of paint and paintOverChildren. The context and
// the Graphics are built before the counter starts, so their own allocations are not counted.
// Children are not painted, because these two methods are called directly.
long allocationsOfOnePaint(PelmoraAudioProcessorEditor& ed)
{
    NullContext context;
    juce::Graphics g(context);
    ScopedAllocationCounter counter;
    ed.paint(g);
    ed.paintOverChildren(g);
    return counter.allocations();
}
} // namespace

TEST(EditorPaintCost, SteadyFrameBuildsNothing)
{
    // file loads three references with a loop on the first. frozen freezes eight seconds and sets
    // a region. delta and veil switch on the delta view and the drop veil just before painting.
    struct Case
    {
        const char* name;
        bool file, frozen, delta, veil;
    };
    for (const auto& c : { Case { "stream live", false, false, false, false },
                           Case { "stream frozen with a region", false, true, false, false },
                           Case { "file mode with a loop", true, false, false, false },
                           Case { "delta view under the veil", false, false, true, true } })
    {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        // This only picks a fresh path. The folder is created only in the file case, where the WAV
        // files are written into it.
        const auto dir = juce::File::createTempFile("paint-cost");
        if (c.file)
        {
            dir.createDirectory();
            juce::Array<juce::File> files;
            for (const char* name : { "One.wav", "Two.wav", "Three.wav" })
                files.add(writeSineWav(dir.getChildFile(name), 48000.0, 1.0));
            ASSERT_EQ(rig.proc->loadLocalReferenceFiles(files, false), 3);
            rig.proc->filePlayer.setTrackLoop(0.2, 0.5, true);
        }
        auto& ed = rig.open();
        rig.feed(3.0);
        if (c.frozen)
        {
            rig.freeze(8.0);
            rig.proc->looper.setRegion(0.3, 0.7, true);
        }
        // Runs the editor's timer so its cached display state is filled in before the delta and
        // veil flags are set and anything is painted.
        rig.ticks(24);
        ed.spectrumDeltaMode = c.delta;
        ed.fileDragOver = c.veil;

        allocationsOfOnePaint(ed); // the first frame builds what later frames reuse
        // A second paint of the same unchanged state must allocate nothing at all; any string,
        // font or path rebuilt per frame would show up here.
        EXPECT_EQ(allocationsOfOnePaint(ed), 0);

        // The editor is destroyed before the scratch folder is removed, and each case builds its
        // own rig and editor afresh.
        rig.editor.reset();
        dir.deleteRecursively();
    }
}
