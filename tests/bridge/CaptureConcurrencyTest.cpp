/*
 * Stress test for the capture: an IO thread keeps running the started IO callback with numbered
 * stereo frames while the main thread ticks the run loop, forces reconnects, toggles mute and
 * reads the shared ring behind writeIndex. Each frame carries its number on the left channel and
 * the negated number on the right, so a reader can tell exactly which frame a slot holds. At the
 * end the final writeIndex must equal the frames the IO thread saw accepted, and termination must
 * leave no IO callback registered.
 */
#include "BridgeAppFixture.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace pelmora
{
namespace
{

using test::BridgeAppFixture;

constexpr uint32_t kCycleFrames = 256;
// The IO loop stops once the next cycle would pass this cap, so every left value and its negation
// can be compared with == as floats.
constexpr uint64_t kMaxFrames = uint64_t { 1 } << 23; // frame numbers stay exact as floats

class BridgeCaptureConcurrency : public BridgeAppFixture
{
};

// The IO thread feeds the ring through the running callback while the main
// thread polls, rebuilds the capture and reads the frames behind writeIndex.
TEST_F(BridgeCaptureConcurrency, RingStaysConsistentWhileTheMainThreadPollsAndRebuilds)
{
    launchCapturingSpotify();
    ASSERT_EQ(file->writeIndex, 0u);

    std::atomic<bool> stop { false };
    std::atomic<uint64_t> delivered { 0 };
    std::thread io(
        [&]
        {
            // Interleaved stereo: two floats per frame, 256 frames per cycle.
            std::vector<float> cycle(2 * kCycleFrames);
            uint64_t n = 0;
            while (! stop.load(std::memory_order_relaxed) && n + kCycleFrames <= kMaxFrames)
            {
                for (uint32_t i = 0; i < kCycleFrames; ++i)
                {
                    cycle[2 * i] = static_cast<float>(n + i);
                    cycle[2 * i + 1] = -static_cast<float>(n + i);
                }
                // Two channels, 256 * 2 * 4 = 2048 bytes.
                const AudioBuffer buffer { 2, static_cast<uint32_t>(cycle.size() * sizeof(float)), cycle.data() };
                // deliver is false while no started IO callback exists, as during a rebuild; n
                // then stays put and the same frame numbers are sent again, so the numbers stay
                // continuous with writeIndex.
                if (audio.deliver({ 1, &buffer }))
                {
                    n += kCycleFrames;
                    delivered.store(n, std::memory_order_relaxed);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });

    uint64_t lastSeen = 0;
    for (int round = 0; round < 300; ++round)
    {
        loop.tick();
        // Five reconnects (rounds 30, 90, …) and five mute toggles (rounds 59, 119, …) over 300
        // rounds; writeIndex must still never go backwards.
        if (round % 60 == 30)
            ui.clickReconnect();
        if (round % 60 == 59)
            ui.clickMute();

        const uint64_t w = loadWriteIndex(*file);
        ASSERT_GE(w, lastSeen);
        lastSeen = w;
        // At most the 64 newest frames; the min keeps w - k from wrapping while fewer frames
        // exist.
        const uint64_t back = std::min<uint64_t>(w, 64);
        for (uint64_t k = 1; k <= back; ++k)
        {
            const uint64_t f = w - k;
            const float left = loadField(file->ring[f & kRingMask][0]);
            const float right = loadField(file->ring[f & kRingMask][1]);
            const auto seen = static_cast<uint64_t>(left);
            // The slot holds this frame or, if the writer lapped us, a newer one of the same slot.
            ASSERT_EQ(seen & kRingMask, f & kRingMask);
            ASSERT_GE(seen, f);
            // writeIndex is read again after the slot: if the writer is still at least a full
            // cycle short of reaching f + kRingFrames, nothing can have overwritten f's slot, so
            // the exact values must be there.
            if (loadWriteIndex(*file) + kCycleFrames <= f + kRingFrames)
            {
                ASSERT_EQ(left, static_cast<float>(f));
                ASSERT_EQ(right, -left);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    stop = true;
    io.join();
    ASSERT_GT(delivered.load(), 0u);
    const uint64_t w = loadWriteIndex(*file);
    EXPECT_EQ(w, delivered.load());
    // With the IO thread joined nothing writes anymore, so each frame still in the ring must hold
    // its exact values.
    for (uint64_t f = w - std::min<uint64_t>(w, kRingFrames); f < w; ++f)
    {
        ASSERT_EQ(file->ring[f & kRingMask][0], static_cast<float>(f));
        ASSERT_EQ(file->ring[f & kRingMask][1], -static_cast<float>(f));
    }

    app->applicationWillTerminate();
    EXPECT_EQ(audio.liveIOProcs(), 0u);
}

} // namespace
} // namespace pelmora
