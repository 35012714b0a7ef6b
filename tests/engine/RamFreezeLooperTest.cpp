#include "RamFreezeLooper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace pelmora;

namespace
{
constexpr double kRate = 48000.0;

/** Records `frames` samples of fn(absolute index) in host-sized chunks. */
void recordFrames(RamFreezeLooper& lp, uint64_t frames, const std::function<float(uint64_t)>& fn, uint64_t& written)
{
    std::vector<float> l(512), r(512);
    for (uint64_t done = 0; done < frames;)
    {
        const int m = (int) std::min<uint64_t>(512, frames - done);
        for (int i = 0; i < m; ++i)
        {
            l[(size_t) i] = fn(written + (uint64_t) i);
            r[(size_t) i] = -l[(size_t) i];
        }
        lp.record(l.data(), r.data(), m);
        written += (uint64_t) m;
        done += (uint64_t) m;
    }
}

float indexSignal(uint64_t i) { return (float) i; }

struct Looper
{
    Looper() { lp.prepare(kRate); }
    void record(double seconds, const std::function<float(uint64_t)>& fn = indexSignal)
    {
        recordFrames(lp, (uint64_t) std::llround(seconds * kRate), fn, written);
    }
    RamFreezeLooper lp;
    uint64_t written = 0;
};
} // namespace

TEST(RamFreezeLooper, PrepareSizes)
{
    RamFreezeLooper lp;
    EXPECT_EQ(lp.getCapacity(), 0u);
    lp.prepare(48000);
    EXPECT_EQ(lp.getCapacity(), 2976000u);
    EXPECT_EQ(lp.getCrossfadeLength(), 720u);
    EXPECT_EQ(lp.historyL.size(), 2976000u);
    lp.prepare(8000);
    EXPECT_EQ(lp.getCapacity(), 496000u);
    EXPECT_EQ(lp.getCrossfadeLength(), 120u);
}

TEST(RamFreezeLooper, FreezeExamples)
{
    struct Case
    {
        const char* what;
        double recorded, loopSeconds;
        uint64_t frozenLength, playPosition, loopStart, loopEnd;
        bool custom;
    };
    const Case cases[] = {
        { "10 s, 8 s loop: the last 8 s loop", 10, 8, 480000, 96000, 96000, 480000, true },
        { "70 s: at most the newest 60 s", 70, 8, 2880000, 2880000 - 384000, 2496000, 2880000, true },
        { "20 s with a 30 s loop: the whole 20 s", 20, 30, 960000, 0, 0, 960000, false },
        { "60 s with a 1 s loop: start capped at 0.96", 61, 1, 2880000, 2880000 - 48000, 2764800, 2880000, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Looper t;
        t.record(c.recorded);
        t.lp.updateFreeze(true, c.loopSeconds, true, false);
        ASSERT_TRUE(t.lp.isFrozen());
        EXPECT_TRUE(t.lp.publishedFrozen.get());
        EXPECT_EQ(t.lp.getFrozenLength(), c.frozenLength);
        EXPECT_EQ(t.lp.getPlayPosition(), c.playPosition);
        EXPECT_EQ(t.lp.getLoopStart(), c.loopStart);
        EXPECT_EQ(t.lp.getLoopEnd(), c.loopEnd);
        EXPECT_EQ(t.lp.customRegion.get(), c.custom);
        EXPECT_DOUBLE_EQ(t.lp.publishedFrozenSeconds.get(), (double) c.frozenLength / kRate);
        EXPECT_DOUBLE_EQ(t.lp.publishedRecordedSeconds.get(), std::min(60.0, c.recorded));
        // The frozen audio is the newest: its last sample is the last one recorded.
        const auto last = (t.lp.getFrozenStart() + c.frozenLength - 1) % t.lp.getCapacity();
        EXPECT_EQ(t.lp.historyL[last].get(), (float) (t.written - 1));
    }
}

TEST(RamFreezeLooper, LoopLengthChangesWhileFrozen)
{
    struct Case
    {
        const char* what;
        double dragStart;
        double newLength;
        double start, end;
        bool custom;
    };
    const Case cases[] = {
        { "8 s to 16 s", -1, 16, 1.0 - 16.0 / 30.0, 1.0, true },
        { "8 s to 16 s after dragging the start to 0.3", 0.3, 16, 0.3, 0.3 + 16.0 / 30.0, true },
        { "8 s to 30 s: whole", -1, 30, 0.0, 1.0, false },
        { "8 s to 8.04 s: within tolerance, unchanged", -1, 8.04, 1.0 - 8.0 / 30.0, 1.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Looper t;
        t.record(30);
        t.lp.updateFreeze(true, 8, false, false);
        EXPECT_NEAR(t.lp.regionStartFraction.get(), 1.0 - 8.0 / 30.0, 1e-9);
        if (c.dragStart >= 0)
            t.lp.setRegion(c.dragStart, c.dragStart + 8.0 / 30.0, true);
        t.lp.updateFreeze(true, c.newLength, false, false);
        EXPECT_NEAR(t.lp.regionStartFraction.get(), c.start, 1e-9);
        EXPECT_NEAR(t.lp.regionEndFraction.get(), c.end, 1e-9);
        EXPECT_EQ(t.lp.customRegion.get(), c.custom);
    }
}

TEST(RamFreezeLooper, RefusedUntilEnoughAudioAndSeeksDropped)
{
    Looper t;
    t.record(1000.0 / kRate);
    t.lp.requestSeek(0.5f);
    t.lp.setRegion(0.2, 0.6, true);
    t.lp.markRegionEdited();
    t.lp.updateFreeze(true, 8, true, false);
    EXPECT_FALSE(t.lp.isFrozen());
    EXPECT_FALSE(t.lp.publishedFrozen.get());
    EXPECT_EQ(t.lp.seekRequest.load(), -1.0f);
    EXPECT_FALSE(t.lp.regionEdited.load());

    t.record(503.0 / kRate);
    t.lp.updateFreeze(true, 8, true, false);
    EXPECT_FALSE(t.lp.isFrozen()); // 1503 < 2 x 720 + 64

    t.record(1.0 / kRate);
    t.lp.updateFreeze(true, 8, true, false);
    EXPECT_TRUE(t.lp.isFrozen());
    EXPECT_EQ(t.lp.getFrozenLength(), 1504u);
}

TEST(RamFreezeLooper, OutputAfterTheWrapEqualsTheHistory)
{
    // A tone whose period divides the loop: the seam has nothing to hide, so the
    // loop must reproduce the recorded samples exactly, pass after pass.
    Looper t;
    t.record(10,
             [](uint64_t i) { return 0.5f * (float) std::sin(2.0 * 3.14159265358979 * (double) (i % 480) / 480.0); });
    t.lp.updateFreeze(true, 8, false, false);
    ASSERT_EQ(t.lp.getLoopStart(), 96000u);
    const uint64_t region = t.lp.getLoopEnd() - t.lp.getLoopStart();
    const uint64_t start = t.lp.getFrozenStart() + t.lp.getLoopStart();

    std::vector<float> l(4096), r(4096);
    uint64_t played = 0;
    const uint64_t total = region * 2 + 5000;
    while (played < total)
    {
        t.lp.updateFreeze(true, 8, false, false);
        t.lp.renderChunk(l.data(), r.data(), 4096);
        for (size_t i = 0; i < l.size(); ++i, ++played)
        {
            const auto slot = (start + played % region) % t.lp.getCapacity();
            ASSERT_NEAR(l[i], t.lp.historyL[slot].get(), 2e-6f) << played;
            ASSERT_NEAR(r[i], t.lp.historyR[slot].get(), 2e-6f) << played;
        }
    }
    EXPECT_NEAR(t.lp.publishedProgress.get(), (float) (96000 + played % region) / 480000.0f, 1e-6f);
}

TEST(RamFreezeLooper, SeeksTransportAndRegions)
{
    Looper t;
    t.record(10);
    t.lp.updateFreeze(true, 8, true, false);
    std::vector<float> l(1000), r(1000);
    t.lp.renderChunk(l.data(), r.data(), 1000);
    EXPECT_EQ(t.lp.getPlayPosition(), 97000u);

    // Transport start with loop sync: back to the loop start.
    t.lp.updateFreeze(true, 8, true, true);
    EXPECT_EQ(t.lp.getPlayPosition(), 96000u);

    // A seek in the same block as a transport start wins; it is consumed once.
    t.lp.requestSeek(0.5f);
    t.lp.updateFreeze(true, 8, true, true);
    EXPECT_EQ(t.lp.getPlayPosition(), 240000u);
    EXPECT_TRUE(t.lp.customRegion.get());
    EXPECT_EQ(t.lp.seekRequest.load(), -1.0f);
    t.lp.updateFreeze(true, 8, false, false);
    EXPECT_EQ(t.lp.getPlayPosition(), 240000u);

    // Without loop sync a transport start changes nothing.
    t.lp.updateFreeze(true, 8, false, true);
    EXPECT_EQ(t.lp.getPlayPosition(), 240000u);

    // A seek outside the custom region drops it: the whole frozen audio loops.
    t.lp.requestSeek(0.1f);
    t.lp.updateFreeze(true, 8, true, false);
    EXPECT_EQ(t.lp.getPlayPosition(), 48000u);
    EXPECT_FALSE(t.lp.customRegion.get());
    EXPECT_EQ(t.lp.getLoopStart(), 0u);
    EXPECT_EQ(t.lp.getLoopEnd(), 480000u);

    // A seek clamps to 0.999 of the frozen audio; a non-finite one is no request.
    t.lp.requestSeek(5.0f);
    EXPECT_FLOAT_EQ(t.lp.seekRequest.load(), 0.999f);
    t.lp.requestSeek(std::nanf(""));
    EXPECT_FLOAT_EQ(t.lp.seekRequest.load(), 0.999f);

    // A region of 64 samples or less loops the whole frozen audio.
    t.lp.setRegion(0.5, 0.5 + 64.0 / 480000.0, true);
    t.lp.updateFreeze(true, 8, false, false);
    EXPECT_EQ(t.lp.getLoopStart(), 0u);
    EXPECT_EQ(t.lp.getLoopEnd(), 480000u);
    EXPECT_TRUE(t.lp.customRegion.get());

    // Unfreeze: at once, requests dropped, the fractions stay.
    t.lp.requestSeek(0.3f);
    t.lp.updateFreeze(false, 8, true, false);
    EXPECT_FALSE(t.lp.isFrozen());
    EXPECT_FALSE(t.lp.publishedFrozen.get());
    EXPECT_FALSE(t.lp.customRegion.get());
    EXPECT_EQ(t.lp.seekRequest.load(), -1.0f);
    EXPECT_FLOAT_EQ(t.lp.publishedProgress.get(), 1.0f);
}

TEST(RamFreezeLooper, DraggedRegionAndSeekBeforeFreezing)
{
    {
        Looper t;
        t.record(10);
        t.lp.setRegion(0.25, 0.5, true);
        t.lp.markRegionEdited();
        t.lp.updateFreeze(true, 8, false, false);
        EXPECT_EQ(t.lp.getPlayPosition(), 120000u);
        EXPECT_EQ(t.lp.getLoopStart(), 120000u);
        EXPECT_EQ(t.lp.getLoopEnd(), 240000u);
        EXPECT_FALSE(t.lp.regionEdited.load());
    }
    {
        // A seek made in the freezing block (the editor's click) starts there, whole region.
        Looper t;
        t.record(10);
        t.lp.updateFreeze(false, 8, false, false); // dropped while live
        t.lp.requestSeek(0.25f);
        t.lp.updateFreeze(true, 8, false, false);
        EXPECT_EQ(t.lp.getPlayPosition(), 120000u);
        EXPECT_FALSE(t.lp.customRegion.get());
        EXPECT_EQ(t.lp.seekRequest.load(), -1.0f);
    }
}

TEST(RamFreezeLooper, ResetEmptiesTheHistoryState)
{
    Looper t;
    t.record(5);
    t.lp.updateFreeze(true, 4, false, false);
    t.lp.reset();
    EXPECT_FALSE(t.lp.isFrozen());
    EXPECT_EQ(t.lp.getRecordedLength(), 0u);
    EXPECT_EQ(t.lp.publishedRecordedLength.get(), 0u);
    EXPECT_DOUBLE_EQ(t.lp.getLoopSeconds(), -1.0);
    t.lp.updateFreeze(true, 4, false, false);
    EXPECT_FALSE(t.lp.isFrozen());
}

TEST(RamFreezeLooper, SeekToARegionStartLandsOnItsFirstFrame)
{
    // Region bounds and seeks share one fraction-to-frame mapping, so the
    // editor's release seek to the region's start never falls one frame
    // outside the region (which would drop it).
    Looper t;
    t.record(10);
    t.lp.updateFreeze(true, 8, false, false);
    const uint64_t len = t.lp.getFrozenLength();
    uint32_t seed = 12345;
    auto next = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return (double) (seed >> 8) / (double) (1u << 24);
    };
    for (int i = 0; i < 2000; ++i)
    {
        const double a = 0.98 * next();
        const double b = std::min(1.0, a + 0.02 + (1.0 - a) * next());
        t.lp.setRegion(a, b, true);
        t.lp.requestSeek((float) t.lp.regionStartFraction.get());
        t.lp.updateFreeze(true, 8, false, false);
        ASSERT_TRUE(t.lp.customRegion.get()) << "region " << a << ".." << b << " dropped";
        EXPECT_EQ(t.lp.getLoopStart(), RamFreezeLooper::boundaryAt(a, len));
        EXPECT_EQ(t.lp.getPlayPosition(), t.lp.getLoopStart());
    }
    // A seek requested before a region was made (the press that began the
    // drag) does not drop it, wherever it points.
    t.lp.requestSeek(0.75f);
    t.lp.setRegion(0.25, 0.75, true);
    t.lp.updateFreeze(true, 8, false, false);
    EXPECT_TRUE(t.lp.customRegion.get());
    EXPECT_EQ(t.lp.seekRequest.load(), -1.0f);

    // The mapping's ends: 0 is the first frame; 1 is a boundary one past the last frame.
    EXPECT_EQ(RamFreezeLooper::frameAt(0.0, len), 0u);
    EXPECT_EQ(RamFreezeLooper::boundaryAt(1.0, len), len);
    EXPECT_EQ(RamFreezeLooper::frameAt(1.0, len), len - 1);
    EXPECT_EQ(RamFreezeLooper::frameAt(std::nan(""), len), 0u);
    EXPECT_EQ(RamFreezeLooper::frameAt(0.5, 0), 0u);
}

TEST(RamFreezeLooper, FreezeAtIsOneHandOver)
{
    struct Case
    {
        const char* what;
        bool editedRegion; // a drag set a region before the block
        float pendingSeek; // a newer scrub waiting, -1 for none
        uint64_t playPosition;
        bool custom;
    };
    const Case cases[] = {
        { "click alone: freezes the whole audio at the click", false, -1.0f, 120000, false },
        { "a scrub after the click wins over the click point", false, 0.5f, 240000, false },
        // The press was at 0.75 and the drag went left to 0.25: the press's
        // seek would land on the region's end and drop the region.
        { "click then drag: the region starts playback and survives", true, -1.0f, 120000, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Looper t;
        t.record(10);
        t.lp.updateFreeze(false, 8, false, false);
        t.lp.requestFreezeAt(c.editedRegion ? 0.75f : 0.25f);
        if (c.editedRegion)
        {
            t.lp.setRegion(0.25, 0.75, true);
            t.lp.markRegionEdited();
        }
        if (c.pendingSeek >= 0.0f)
            t.lp.requestSeek(c.pendingSeek);
        // The freeze switch has not reached the engine yet: the request alone freezes.
        t.lp.updateFreeze(false, 8, false, false);
        ASSERT_TRUE(t.lp.isFrozen());
        EXPECT_EQ(t.lp.getPlayPosition(), c.playPosition);
        EXPECT_EQ(t.lp.customRegion.get(), c.custom);
        EXPECT_EQ(t.lp.seekRequest.load(), -1.0f);
        EXPECT_EQ(t.lp.freezeAtRequest.load(), -1.0f);
        // Then the switch arrives; the request acted once.
        t.lp.updateFreeze(true, 8, false, false);
        EXPECT_EQ(t.lp.getPlayPosition(), c.playPosition);
        EXPECT_EQ(t.lp.customRegion.get(), c.custom);
    }
}
