// The wave bar worked with the mouse against a real looper fed through the
// processor: regions made by dragging survive their release and loop what was
// dragged.
#include "BridgeProtocol.h"
#include "MouseEvents.h"
#include "PluginEditor.h"
#include "ProcessorTestAccess.h"
#include "SharedMemoryHandle.h"
#include "WaveBarRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace pelmora;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kPeriod = 48; // 1 kHz at 48 kHz
const juce::Rectangle<int> kBar { 0, 424, 820, 64 };

/** The marker: a 1 kHz tone whose amplitude rises with time, so a level names a moment. */
float markerTone(uint64_t frame)
{
    const double t = (double) frame / kRate;
    return (float) ((0.02 + 0.09 * t) * std::sin(2.0 * M_PI * 1000.0 * t));
}

float windowPeak(const float* x, int n)
{
    float p = 0.0f;
    for (int i = 0; i < n; ++i)
        p = std::max(p, std::abs(x[i]));
    return p;
}

/** A processor hearing B from its bridge file, which this rig writes like a bridge does. */
struct StreamRig
{
    StreamRig()
    {
        proc->getBridgeStatusSnapshot(); // maps the file
        feed.openOrCreate();
        storeField(feed.data()->sampleRate, 48000);
        storeField(feed.data()->tapActive, 1u);
        proc->prepareToPlay(kRate, kBlock);
        test::setParam(*proc, ParamIds::sourceAB, 1.0f);
    }

    /** One host block; while feeding, the bridge writes the block's frames first. */
    void block(bool feeding, std::vector<float>* out = nullptr)
    {
        if (feeding)
        {
            float frames[2 * kBlock];
            for (int i = 0; i < kBlock; ++i)
                frames[2 * i] = frames[2 * i + 1] = markerTone(written + (uint64_t) i);
            writeRingFrames(*feed.data(), frames, kBlock);
            written += kBlock;
        }
        buffer.clear();
        proc->processBlock(buffer, midi);
        if (out != nullptr)
            out->insert(out->end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
    }

    /** Level of the frozen audio at frozen frame k. */
    float frozenLevel(uint64_t k)
    {
        const auto& lp = proc->looper;
        float p = 0.0f;
        for (int i = 0; i < kPeriod; ++i)
            p = std::max(p, std::abs(lp.historyL[(lp.getFrozenStart() + k + (uint64_t) i) % lp.getCapacity()].get()));
        return p;
    }

    test::ScratchProcessor proc;
    SharedMemoryHandle feed { proc.path };
    uint64_t written = 0;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;
};

/** The user at the window: mouse events on the wave bar, and the editor's
    30 Hz timer, which is how the editor learns of the freeze. */
struct Hand
{
    explicit Hand(StreamRig& r) : rig(r), editor(*r.proc), mouse { editor } {}

    void down(int x) { mouse.down(x, kBarY); }
    void move(int x) { mouse.drag(x, kBarY); }
    void up() { mouse.up(mouse.downAt.toInt().x, kBarY); }
    void doubleClickAt(int x) { mouse.doubleClick(x, kBarY); }
    void tick() { editor.timerCallback(); }
    bool freezeActive() const { return editor.freezeActive; }

    static constexpr int kBarY = 424 + 32;
    StreamRig& rig;
    PelmoraAudioProcessorEditor editor;
    test::Mouse mouse;
};

/** The output, from the block after the release, follows the frozen audio from
    the region's start: each window's level is the frozen level there. */
void expectPlaysFromRegionStart(StreamRig& rig, int samples, const char* what)
{
    const auto& lp = rig.proc->looper;
    std::vector<float> out;
    while ((int) out.size() < samples)
        rig.block(false, &out);
    const uint64_t start = lp.getLoopStart(), len = lp.getLoopEnd() - lp.getLoopStart();
    const uint64_t seam = std::min<uint64_t>(len / 4, lp.getCrossfadeLength());
    int compared = 0;
    for (int w = 0; (w + 1) * kPeriod <= samples; ++w)
    {
        const uint64_t q = (uint64_t) (w * kPeriod) % len;
        if (q + kPeriod > len - seam)
            continue; // the seam blends two moments
        const float expected = rig.frozenLevel(start + q);
        const float got = windowPeak(out.data() + w * kPeriod, kPeriod);
        ASSERT_NEAR(got, expected, 0.004f) << what << ": window " << w << " of a loop of " << len << " frames";
        ++compared;
    }
    EXPECT_GT(compared, 0) << what;
}
} // namespace

TEST(WaveBarLooper, DraggedRegionsSurviveAndLoopWhatWasDragged)
{
    StreamRig rig;
    Hand hand { rig };
    for (int i = 0; i < (int) (10.0 * kRate) / kBlock; ++i)
        rig.block(true);
    ASSERT_GT(rig.proc->looper.publishedRecordedSeconds.get(), 9.5);
    hand.tick();
    ASSERT_FALSE(hand.freezeActive());
    ASSERT_EQ(hand.editor.waveBarBounds, kBar);

    // Click-to-freeze at 0.75, then drag left to 0.25 with a block between every
    // event, the editor not yet knowing of the freeze.
    const int x75 = 14 + 594, x25 = 14 + 198;
    hand.down(x75);
    rig.block(false);
    EXPECT_TRUE(rig.proc->looper.isFrozen());
    for (int x = x75 - 10; x >= x25; x -= 40)
    {
        hand.move(x);
        rig.block(false);
    }
    hand.move(x25);
    rig.block(false);
    hand.up();
    const auto& lp = rig.proc->looper;
    ASSERT_TRUE(lp.customRegion.get());
    EXPECT_DOUBLE_EQ(lp.regionStartFraction.get(), 0.25);
    EXPECT_DOUBLE_EQ(lp.regionEndFraction.get(), 0.75);
    const uint64_t len = lp.getFrozenLength();
    // Two passes of the dragged half, straight after the release.
    expectPlaysFromRegionStart(rig, (int) len + 4800, "first drag");
    EXPECT_TRUE(lp.customRegion.get());
    EXPECT_EQ(lp.getLoopStart(), RamFreezeLooper::boundaryAt(0.25, len));
    EXPECT_EQ(lp.getLoopEnd(), RamFreezeLooper::boundaryAt(0.75, len));

    // 200 random drags while frozen, with audio blocks between the events and
    // the editor's view of the freeze lagging behind.
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> anyX(0, 819), blocks(0, 2), steps(1, 6), coin(0, 2);
    int made = 0;
    for (int d = 0; d < 200; ++d)
    {
        SCOPED_TRACE(testing::Message() << "drag " << d);
        const int x0 = anyX(rng), x1 = anyX(rng);
        hand.down(x0);
        const bool onHandle = hand.editor.dragMode >= 3;
        for (int b = blocks(rng); b > 0; --b)
            rig.block(false);
        const int n = steps(rng);
        for (int s = 1; s <= n; ++s)
        {
            hand.move(x0 + (x1 - x0) * s / n);
            for (int b = blocks(rng); b > 0; --b)
                rig.block(false);
            if (coin(rng) == 0)
                hand.tick();
        }
        hand.up();
        const double pf = wavebar::pressFraction(x0, kBar), gf = wavebar::dragFraction(x1, kBar);
        const double lo = std::min(pf, gf), hi = std::max(pf, gf);
        const bool madeRegion =
            ! onHandle && std::abs(x1 - x0) >= wavebar::kDragThresholdPixels && hi - lo >= wavebar::kMinRegion;
        if (! onHandle && ! madeRegion)
        {
            rig.block(false);
            continue; // a click or a short drag seeks; a region may be dropped by that seek
        }
        made += madeRegion ? 1 : 0;
        if (madeRegion)
        {
            const auto expected = wavebar::regionStore(lo, hi);
            EXPECT_NEAR(lp.regionStartFraction.get(), expected.in, 1e-6);
            EXPECT_NEAR(lp.regionEndFraction.get(), expected.out, 1e-6);
        }
        rig.block(false);
        ASSERT_TRUE(lp.customRegion.get())
            << "region " << lp.regionStartFraction.get() << ".." << lp.regionEndFraction.get() << " dropped";
        EXPECT_EQ(lp.getLoopStart(), RamFreezeLooper::boundaryAt(lp.regionStartFraction.get(), len));
        EXPECT_EQ(lp.getLoopEnd(), RamFreezeLooper::boundaryAt(lp.regionEndFraction.get(), len));
        if (madeRegion)
        {
            EXPECT_EQ(lp.getPlayPosition(), lp.getLoopStart() + kBlock); // played one block from the start
        }
        ASSERT_GE(lp.getPlayPosition(), lp.getLoopStart());
        ASSERT_LT(lp.getPlayPosition(), lp.getLoopEnd());
    }
    EXPECT_GT(made, 100);

    // A double click goes back to live.
    hand.tick();
    ASSERT_TRUE(hand.freezeActive());
    hand.doubleClickAt(410);
    rig.block(false);
    EXPECT_FALSE(lp.isFrozen());
    EXPECT_FALSE(lp.customRegion.get());
}
