// The file's protocols under real contention: threads of one process (also
// run under ThreadSanitizer) and separate processes sharing the mapping.
#include "BridgeProtocol.h"
#include "SharedMemoryHandle.h"
#include "TempBridgeDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pelmora;
using pelmora::test::TempBridgeDir;

namespace
{
/** Generation g publishes 1 + g % 32 entries, each stamped with g. */
int publishGeneration(SharedAudioBridge& b, int32_t g)
{
    // Entries for one generation. The varying count and stamped fields let checkList spot a list
    // that mixes two generations.
    BridgeAppEntry entries[kMaxApps];
    // n runs from 1 to kMaxApps; for example, g = 5 gives 6 entries.
    const int n = 1 + g % kMaxApps;
    const std::string label = "gen " + std::to_string(g);
    for (int i = 0; i < n; ++i)
        entries[i] = makeAppEntry(label, std::to_string(g) + ":" + std::to_string(i), g, (g & 1) != 0);
    publishAppList(b, entries, n);
    return n;
}

/** Returns false if an accepted list mixes generations. */
bool checkList(const BridgeAppEntry* e, int n)
{
    if (n == 0)
        return true;
    // The first entry's processCount names the generation that the count and every other entry
    // must match.
    const int32_t g = e[0].processCount;
    if (n != 1 + g % kMaxApps)
        return false;
    const std::string label = "gen " + std::to_string(g);
    for (int i = 0; i < n; ++i)
        if (e[i].processCount != g || label != e[i].label || std::to_string(g) + ":" + std::to_string(i) != e[i].id
            || e[i].active != ((g & 1) != 0 ? 1u : 0u))
            return false;
    return true;
}

// accepted is atomic because the shared stop rule reads both tallies from both reader threads.
// mixed is touched only by its own reader.
struct ReadTally
{
    std::atomic<long> accepted { 0 }; // watched by the other reader's stop rule
    long mixed = 0;
};

// Reads as fast as it can until done() is true. Only results with n > 0 are tallied; a zero return
// counts as nothing read.
void readUntil(const SharedAudioBridge& b, ReadTally& t, const std::function<bool()>& done)
{
    BridgeAppEntry out[kMaxApps];
    while (! done())
    {
        const int n = readAppList(b, out);
        if (n > 0)
        {
            ++t.accepted;
            if (! checkList(out, n))
                ++t.mixed;
        }
    }
}

// Returns the child's exit code, or -1 when waitpid fails or the child ended by a signal.
int waitChild(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || ! WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
} // namespace

// One writer thread races two readers over the same mapping.
TEST(BridgeFileConcurrency, SequenceLockNeverYieldsMixedLists)
{
    TempBridgeDir tmp;
    SharedMemoryHandle h { tmp.file() };
    ASSERT_TRUE(h.openOrCreate());
    auto& b = *h.data();

    std::atomic<bool> stop { false };
    std::atomic<long> publications { 0 };
    std::thread writer(
        [&]
        {
            for (int32_t g = 1; ! stop.load(std::memory_order_relaxed); ++g)
            {
                publishGeneration(b, g);
                publications.fetch_add(1, std::memory_order_relaxed);
            }
        });

    ReadTally tallies[2];
    const auto start = std::chrono::steady_clock::now();
    auto done = [&]
    {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > std::chrono::seconds(10))
            return true;
        // Stops after at least 300 ms, 2000 publications and 200 accepted lists per reader, or
        // after 10 s regardless.
        return elapsed > std::chrono::milliseconds(300) && publications.load() > 2000 && tallies[0].accepted > 200
               && tallies[1].accepted > 200;
    };
    // The calling thread is the first reader.
    std::thread reader2([&] { readUntil(b, tallies[1], done); });
    readUntil(b, tallies[0], done);
    reader2.join();
    // The writer is stopped only after both readers finish, so it keeps publishing for as long as
    // they read.
    stop = true;
    writer.join();

    for (const auto& t : tallies)
    {
        EXPECT_EQ(t.mixed, 0);
        EXPECT_GT(t.accepted, 0);
    }
    // An even sequence means no publication was left half done. Equality with twice the
    // publications means each publication moved the sequence by exactly two, starting from 0 in
    // the fresh file.
    EXPECT_EQ(b.appListSeq % 2, 0u);
    EXPECT_EQ(b.appListSeq, 2u * static_cast<uint32_t>(publications.load()));
}

TEST(BridgeFileConcurrency, CommandCounterLosesNoIncrement)
{
    TempBridgeDir tmp;
    SharedMemoryHandle h { tmp.file() };
    ASSERT_TRUE(h.openOrCreate());
    // 4 × 250000 = 1,000,000 increments; any lost read-modify-write leaves the final count short.
    constexpr int kThreads = 4, kEach = 250000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < kEach; ++i)
                    bumpCommandSeq(*h.data());
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(readCommandSeq(*h.data()), static_cast<uint32_t>(kThreads * kEach));
}

TEST(BridgeFileCrossProcess, CommandCounterFromTwoProcesses)
{
    TempBridgeDir tmp;
    SharedMemoryHandle h { tmp.file() };
    ASSERT_TRUE(h.openOrCreate());

    // Both children map the file themselves, as the two programs do.
    pid_t children[2];
    for (auto& child : children)
    {
        child = ::fork();
        ASSERT_GE(child, 0);
        // Each child maps the file itself and leaves with _exit, which skips the parent's atexit
        // handlers and gtest teardown. Exit code 2 marks a mapping failure.
        if (child == 0)
        {
            SharedMemoryHandle mine { tmp.file() };
            if (! mine.openOrCreate())
                ::_exit(2);
            for (int i = 0; i < 1'000'000; ++i)
                bumpCommandSeq(*mine.data());
            ::_exit(0);
        }
    }
    for (auto child : children)
        EXPECT_EQ(waitChild(child), 0);
    // 2 × 1,000,000 increments from the two children.
    EXPECT_EQ(readCommandSeq(*h.data()), 2'000'000u);
}

TEST(BridgeFileCrossProcess, SequenceLockAgainstWriterProcess)
{
    TempBridgeDir tmp;
    SharedMemoryHandle h { tmp.file() };
    ASSERT_TRUE(h.openOrCreate());
    auto& b = *h.data();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        SharedMemoryHandle mine { tmp.file() };
        if (! mine.openOrCreate())
            ::_exit(2);
        // Publish as fast as possible for 400 ms.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        for (int32_t g = 1; std::chrono::steady_clock::now() < end; ++g)
            publishGeneration(*mine.data(), g);
        ::_exit(0);
    }

    ReadTally t;
    std::atomic<bool> childDone { false };
    // The reader stops once waitpid reaps the child. The comma expression records in childDone
    // whether the child exited with 0, and returns true either way.
    readUntil(b, t,
              [&]
              {
                  int status = 0;
                  return ::waitpid(child, &status, WNOHANG) == child
                             ? (childDone = WIFEXITED(status) && WEXITSTATUS(status) == 0, true)
                             : false;
              });
    EXPECT_TRUE(childDone);
    EXPECT_EQ(t.mixed, 0);
    EXPECT_GT(t.accepted, 0);
    EXPECT_EQ(b.appListSeq % 2, 0u);
}

TEST(BridgeFileConcurrency, RingFramesAreInPlaceBeforeWriteIndexCoversThem)
{
    // Every frame carries its own number; a reader that trusts the frames
    // behind writeIndex must find frame w - 1 holding w - 1 (or a later lap).
    auto b = std::make_unique<SharedAudioBridge>();
    initialiseBridge(*b);
    constexpr uint64_t kMinFrames = uint64_t { 1 } << 22;
    // 2^24 = 16,777,216 is the limit up to which every frame number is exact in a float.
    constexpr uint64_t kMaxFrames = uint64_t { 1 } << 24; // frame numbers stay exact in float
    constexpr long kWantedChecks = 20000;
    constexpr uint32_t kChunk = 64;

    // The writer keeps going until the reader has looked often enough, so a
    // loaded machine that starves the reader still gets a real test.
    std::atomic<bool> done { false };
    std::atomic<long> checks { 0 };
    std::atomic<uint64_t> written { 0 };
    std::thread writer(
        [&]
        {
            float chunk[2 * kChunk];
            uint64_t f = 0;
            // Writes at least kMinFrames and at most kMaxFrames, continuing past kMinFrames until
            // the reader has made kWantedChecks checks.
            for (; f + kChunk <= kMaxFrames && (f < kMinFrames || checks.load() < kWantedChecks); f += kChunk)
            {
                for (uint32_t i = 0; i < kChunk; ++i)
                    chunk[2 * i] = chunk[2 * i + 1] = static_cast<float>(f + i);
                writeRingFrames(*b, chunk, kChunk);
            }
            written = f;
            done = true;
        });

    long checked = 0, stale = 0;
    while (! done.load())
    {
        const uint64_t w = loadWriteIndex(*b);
        // Nothing has been published yet.
        if (w == 0)
            continue;
        const auto last = static_cast<double>(w - 1);
        for (int channel = 0; channel < 2; ++channel)
        {
            // The slot that holds frame w - 1 in the current or a later lap.
            const double v = loadField(b->ring[(w - 1) & kRingMask][channel]);
            // Accepts w - 1 itself or a later frame in the same slot, which differs by a multiple
            // of kRingFrames. A smaller value means the slot still held an old lap while
            // writeIndex already covered it.
            const bool sameSlotNewerLap = v >= last && std::fmod(v - last, static_cast<double>(kRingFrames)) == 0.0;
            if (! sameSlotNewerLap)
                ++stale;
        }
        ++checked;
        // Feeds the writer's stop rule.
        checks.store(checked);
    }
    writer.join();
    EXPECT_GT(checked, 0);
    EXPECT_EQ(stale, 0) << "frames read behind writeIndex before they were written";
    // The final write index must equal the frames written, f.
    EXPECT_EQ(loadWriteIndex(*b), written.load());
}
