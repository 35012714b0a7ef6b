// The capture callback against a reader on another thread, the way the
// plug-in's stream reader meets it (also run under ThreadSanitizer).
#include "TapIOProc.h"
#include "BridgeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace pelmora
{
namespace
{

// Every frame carries its own number: a reader that trusts the frames behind
// writeIndex must find frame w - 1 holding w - 1, or a later lap of its slot.
TEST(TapIOProcConcurrency, FramesAreInTheRingBeforeWriteIndexCoversThem)
{
    auto file = test::makeBridgeRecord();
    TapCallbackContext ctx;
    ctx.shm = file.get();
    // The interleaved path the audio-server backend delivers: a four-channel
    // device with the pair 3/4 chosen.
    constexpr uint32_t kChannels = 4;
    ctx.leftChannel = 2;
    ctx.rightChannel = 3;

    constexpr uint64_t kMinFrames = uint64_t { 1 } << 20;
    constexpr uint64_t kMaxFrames = uint64_t { 1 } << 24; // frame numbers stay exact in float
    constexpr long kWantedChecks = 5000;
    constexpr uint32_t kCycles[] { 64, 1, 255, 128 };
    constexpr uint32_t kMaxCycle = 255;

    // The writer keeps going until the reader has seen writeIndex move often
    // enough, so a loaded machine that runs the two threads by turns still
    // gets a real test.
    std::atomic<bool> done { false };
    std::atomic<long> checks { 0 };
    std::atomic<uint64_t> written { 0 };
    std::thread io(
        [&]
        {
            std::vector<float> cycle(kChannels * kMaxCycle, 1000.0f);
            uint64_t f = 0;
            for (size_t k = 0; f + kMaxCycle <= kMaxFrames && (f < kMinFrames || checks.load() < kWantedChecks); ++k)
            {
                const uint32_t n = kCycles[k % std::size(kCycles)];
                for (uint32_t i = 0; i < n; ++i)
                {
                    cycle[kChannels * i + 2] = static_cast<float>(f + i);
                    cycle[kChannels * i + 3] = -static_cast<float>(f + i);
                }
                const AudioBuffer buffer { kChannels, static_cast<uint32_t>(n * kChannels * sizeof(float)),
                                           cycle.data() };
                const AudioBufferList list { 1, &buffer };
                processTapIOProc(1, &list, &ctx);
                f += n;
            }
            written = f;
            done = true;
        });

    long checked = 0, stale = 0;
    uint64_t seen = 0;
    while (! done.load())
    {
        const uint64_t w = loadWriteIndex(*file);
        if (w == seen)
            continue;
        seen = w;
        const auto last = static_cast<double>(w - 1);
        const double left = loadField(file->ring[(w - 1) & kRingMask][0]);
        const double right = loadField(file->ring[(w - 1) & kRingMask][1]);
        const bool sameSlotNewerLap = left >= last && std::fmod(left - last, static_cast<double>(kRingFrames)) == 0.0;
        // A newer lap may land between the two loads, but neither side may be older than frame w - 1.
        if (! sameSlotNewerLap || right > -last)
            ++stale;
        ++checked;
        checks.store(checked);
    }
    io.join();

    EXPECT_GT(checked, 0);
    EXPECT_EQ(stale, 0) << "frames read behind writeIndex before they were written, in " << checked << " reads";
    EXPECT_EQ(loadWriteIndex(*file), written.load());
    const uint64_t w = written.load();
    for (uint64_t f = w - kRingFrames; f < w; f += 977)
    {
        ASSERT_EQ(file->ring[f & kRingMask][0], static_cast<float>(f));
        ASSERT_EQ(file->ring[f & kRingMask][1], -static_cast<float>(f));
    }
}

} // namespace
} // namespace pelmora
