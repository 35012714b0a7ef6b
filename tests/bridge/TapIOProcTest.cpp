/*
 * Unit tests for processTapIOProc. The fixture points a TapCallbackContext at a fresh bridge
 * record, feeds it AudioBufferLists built from interleaved or one-channel-per-buffer data, and
 * then reads the stereo frames stored at ring[position & kRingMask] and how far writeIndex moved.
 * sample() encodes frame and channel in each value, so every stored frame shows which source
 * channel it came from.
 */
#include "TapIOProc.h"
#include "BridgeTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelmora
{
namespace
{

/** Sample value of channel ch in frame i: distinct for every pair. */
float sample(uint32_t i, uint32_t ch) { return static_cast<float>(i) * 16.0f + static_cast<float>(ch) + 0.25f; }

// Frame-major layout: channel ch of frame i sits at index i * channels + ch.
std::vector<float> interleaved(uint32_t frames, uint32_t channels)
{
    std::vector<float> data(frames * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t ch = 0; ch < channels; ++ch)
            data[i * channels + ch] = sample(i, ch);
    return data;
}

// One buffer holding only channel ch, for tests with one buffer per channel.
std::vector<float> planar(uint32_t frames, uint32_t ch)
{
    std::vector<float> data(frames);
    for (uint32_t i = 0; i < frames; ++i)
        data[i] = sample(i, ch);
    return data;
}

class TapIOProcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The degenerate test relies on the fresh record's ring reading as zeros.
        file = test::makeBridgeRecord();
        ctx.shm = file.get();
    }

    void setChannels(uint32_t left, uint32_t right)
    {
        ctx.leftChannel = left;
        ctx.rightChannel = right;
    }

    // The vector is taken by value, so the buffers outlive the call that the list points into.
    void run(std::vector<AudioBuffer> buffers)
    {
        const AudioBufferList list { static_cast<uint32_t>(buffers.size()), buffers.data() };
        EXPECT_EQ(processTapIOProc(1, &list, &ctx), kNoErr);
    }

    void expectFrame(uint64_t position, float left, float right)
    {
        // The mask lets positions past the ring size, or near the 32-bit limit, address their
        // slot.
        const auto& frame = file->ring[position & kRingMask];
        EXPECT_EQ(frame[0], left) << "left of frame " << position;
        EXPECT_EQ(frame[1], right) << "right of frame " << position;
    }

    std::unique_ptr<SharedAudioBridge> file;
    TapCallbackContext ctx;
};

TEST_F(TapIOProcTest, InterleavedBuffersTakeTheChosenPairClampedToTheChannelCount)
{
    struct Case
    {
        uint32_t channels, left, right, expectLeft, expectRight;
    };
    // Out-of-range channels clamp to the last one: left 7 of 6 channels gives 5, and 5 and 9 of 2
    // channels give 1.
    const Case cases[] = {
        { 2, 0, 1, 0, 1 },
        { 4, 2, 3, 2, 3 }, // preferred pair 3/4 of a 4-channel device
        { 6, 7, 3, 5, 3 }, // a left channel past the end takes the last one
        { 2, 5, 9, 1, 1 },
    };
    // The ring is not reset between cases, so each case writes on from the previous writeIndex.
    uint64_t position = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, pair " << c.left << "/" << c.right);
        setChannels(c.left, c.right);
        const auto data = interleaved(64, c.channels);
        run({ { c.channels, static_cast<uint32_t>(data.size() * sizeof(float)), data.data() } });
        ASSERT_EQ(file->writeIndex, position + 64);
        for (uint32_t i = 0; i < 64; ++i)
            expectFrame(position + i, sample(i, c.expectLeft), sample(i, c.expectRight));
        position += 64;
    }
}

TEST_F(TapIOProcTest, OneBufferPerChannel)
{
    const auto b0 = planar(32, 0), b1 = planar(32, 1), b2 = planar(32, 2), b3 = planar(32, 3);
    const uint32_t bytes = 32 * sizeof(float);

    setChannels(2, 3);
    run({ { 1, bytes, b0.data() }, { 1, bytes, b1.data() }, { 1, bytes, b2.data() }, { 1, bytes, b3.data() } });
    ASSERT_EQ(file->writeIndex, 32u);
    for (uint32_t i = 0; i < 32; ++i)
        expectFrame(i, sample(i, 2), sample(i, 3));

    // The right buffer has no data: the left channel goes to both sides.
    setChannels(0, 1);
    // A null right buffer is replaced by the left channel on both sides.
    run({ { 1, bytes, b0.data() }, { 1, bytes, nullptr } });
    ASSERT_EQ(file->writeIndex, 64u);
    for (uint32_t i = 0; i < 32; ++i)
        expectFrame(32 + i, sample(i, 0), sample(i, 0));

    // The left buffer has no data: buffer 0 stands in; channels past the end clamp.
    setChannels(1, 9);
    // Left channel 1 has no data, so buffer 0 is used instead; right channel 9 clamps to buffer 2,
    // the last one.
    run({ { 1, bytes, b0.data() }, { 1, bytes, nullptr }, { 1, bytes, b2.data() } });
    ASSERT_EQ(file->writeIndex, 96u);
    for (uint32_t i = 0; i < 32; ++i)
        expectFrame(64 + i, sample(i, 0), sample(i, 2));
}

TEST_F(TapIOProcTest, UnequalPlanarBuffersNeverReadPastTheShorterOne)
{
    const auto b0 = planar(32, 0);
    const auto b1 = planar(8, 1);
    setChannels(0, 1);
    run({ { 1, 32 * sizeof(float), b0.data() }, { 1, 8 * sizeof(float), b1.data() } });
    // The frame count is the shorter buffer's, 8 frames, not 32.
    ASSERT_EQ(file->writeIndex, 8u);
    for (uint32_t i = 0; i < 8; ++i)
        expectFrame(i, sample(i, 0), sample(i, 1));
}

TEST_F(TapIOProcTest, MonoBufferFillsBothSides)
{
    const auto mono = planar(128, 0);
    // 512 bytes is 128 single-channel frames, and each sample is copied to left and right.
    run({ { 1, 512, mono.data() } });
    ASSERT_EQ(file->writeIndex, 128u);
    for (uint32_t i = 0; i < 128; ++i)
        expectFrame(i, sample(i, 0), sample(i, 0));
}

TEST_F(TapIOProcTest, DegenerateCyclesLeaveTheRingAlone)
{
    // A nonzero start makes any advance visible.
    file->writeIndex = 77;
    const auto data = interleaved(4, 2);

    run({ { 0, 32, data.data() } }); // no channels
    run({ { 2, 0, data.data() } });  // no bytes
    run({ { 2, 32, nullptr } });     // no data
    // Three channels need 12 bytes per frame, so 8 bytes is less than one frame.
    run({ { 3, 8, data.data() } });  // less than one frame: stored unchanged
    run({});                         // no buffers
    EXPECT_EQ(processTapIOProc(1, nullptr, &ctx), kNoErr);

    const AudioBuffer one { 2, 32, data.data() };
    const AudioBufferList list { 1, &one };
    EXPECT_EQ(processTapIOProc(1, &list, nullptr), kNoErr);
    ctx.shm = nullptr;
    EXPECT_EQ(processTapIOProc(1, &list, &ctx), kNoErr);

    EXPECT_EQ(file->writeIndex, 77u);
    // Slots 77 to 99 are where a stray write would land; they must still be zero.
    for (uint32_t i = 0; i < 100; ++i)
        expectFrame(i, 0.0f, 0.0f);
}

TEST_F(TapIOProcTest, WrapsAroundTheRingAndOverwritesTheOldest)
{
    const uint32_t total = kRingFrames + 10;
    const auto data = interleaved(total, 2);
    run({ { 2, static_cast<uint32_t>(data.size() * sizeof(float)), data.data() } });
    // 65546 is kRingFrames + 10, so kRingFrames is 65536 and frames 65536 to 65545 overwrite slots
    // 0 to 9.
    EXPECT_EQ(file->writeIndex, 65546u);
    for (uint32_t i = 0; i < 10; ++i)
        expectFrame(i, sample(kRingFrames + i, 0), sample(kRingFrames + i, 1));
    // Slot 10 was not reached by the wrap and still holds frame 10.
    expectFrame(10, sample(10, 0), sample(10, 1));

    // A later cycle continues where the counter stands.
    file->writeIndex = 0xFFFFFFFFull - 3;
    const auto small = interleaved(8, 2);
    // 64 bytes is 8 frames of two 4-byte floats; the last frame, at 0xFFFFFFFF + 4, holds sample
    // 7.
    run({ { 2, 64, small.data() } });
    EXPECT_EQ(file->writeIndex, 0xFFFFFFFFull + 5);
    expectFrame(0xFFFFFFFFull + 4, sample(7, 0), sample(7, 1));
}

} // namespace
} // namespace pelmora
