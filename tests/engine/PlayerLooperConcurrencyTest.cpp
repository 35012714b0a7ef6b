// Stress runs for ThreadSanitizer (and AddressSanitizer): the editor's thread
// works the playlist and the looper's hand-overs while the audio thread renders.
#include "AudioFileFixtures.h"
#include "LocalFilePlayer.h"
#include "RamFreezeLooper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace pelmora;
using namespace pelmora::test;

TEST(FilePlayerConcurrency, EditorChangesThePlaylistWhileAudioRenders)
{
    TempFolder tmp;
    juce::Array<juce::File> files;
    for (int i = 0; i < 3; ++i)
    {
        files.add(tmp.file("t" + juce::String(i) + ".wav"));
        ASSERT_TRUE(
            writeWav(files.getLast(), 8000 * (i + 1), i + 1, 3000 + 500 * i, sine(110 * (i + 1), 8000 * (i + 1))));
    }

    LocalFilePlayer player;
    player.prepare(48000);
    ASSERT_EQ(player.loadFiles(files, false, true), 3);

    std::atomic<bool> stop { false };
    std::atomic<long> chunks { 0 };
    std::thread audio(
        [&]
        {
            std::vector<float> l(256), r(256);
            bool restart = false;
            while (! stop.load(std::memory_order_relaxed))
            {
                player.renderChunk(l.data(), r.data(), 256, restart);
                restart = ! restart;
                for (float v : l)
                    if (! std::isfinite(v))
                        ADD_FAILURE() << "non-finite sample";
                chunks.fetch_add(1, std::memory_order_relaxed);
            }
        });

    for (int round = 0; round < 120; ++round)
    {
        switch (round % 6)
        {
            case 0:
                player.loadFiles(files, false, true);
                break;
            case 1:
                player.removeTrack();
                break;
            case 2:
                player.selectTrack(round % std::max<int>(1, (int) player.tracks.size()));
                break;
            case 3:
                player.setLoopRegion(0.1 * (round % 5), 0.9, false);
                break;
            case 4:
                player.requestSeek((float) (round % 7) / 7.0f);
                player.setPlaying(round % 4 != 0);
                break;
            case 5:
                player.loadFiles(files, true, false);
                player.setTrackLoop(0.3, 0.31, true);
                break;
        }
        (void) player.progress.get();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Give the audio thread a moment past the last change, then everything retired is freed.
    const long seen = chunks.load();
    while (chunks.load() < seen + 4)
        std::this_thread::yield();
    EXPECT_EQ(player.collectRetiredTracks(), 0u);
    stop = true;
    audio.join();
}

// The editor moves the loop back and forth between two narrow regions far
// apart. Each chunk must play inside one of them: never a region made of one's
// IN and the other's OUT, nor the track past the old OUT.
TEST(FilePlayerConcurrency, LoopMovedBetweenTwoRegionsNeverPlaysOutsideBoth)
{
    // A track in which every frame holds its own number (right: negated), at
    // 16 times the host's rate: short chunks cover many frames, so the audio
    // thread takes the loop often.
    constexpr int kFrames = 48000;
    auto track = std::make_unique<LocalFilePlayer::Track>();
    track->sampleRate = 16 * kFrames;
    track->numSamples = kFrames;
    for (int i = 0; i < kFrames; ++i)
    {
        track->left.push_back((float) i);
        track->right.push_back(-(float) i);
    }
    LocalFilePlayer player;
    player.prepare(kFrames);
    player.tracks.push_back(std::move(track));
    player.selectTrack(0);
    player.setLoopRegion(0.10, 0.11, false);
    player.setPlaying(true);

    struct Region
    {
        double in, out;
    };
    // 480 frames each; a chunk covers 512, so one that runs on past a region's
    // OUT always leaves it.
    constexpr Region kRegions[] { { 0.10, 0.11 }, { 0.80, 0.81 } };
    constexpr int kChunk = 32;
    auto inside = [&](float v)
    {
        for (const auto& r : kRegions)
        {
            // The seam fades in the 120 frames before IN; interpolation adds a little.
            const double in = r.in * kFrames, out = r.out * kFrames, fade = 0.25 * (out - in);
            if (v >= in - fade - 2.0 && v <= out + 2.0)
                return true;
        }
        return false;
    };

    std::atomic<bool> stop { false }, started { false };
    std::thread editor(
        [&]
        {
            started = true;
            for (long k = 0; ! stop.load(std::memory_order_relaxed); ++k)
            {
                const auto& r = kRegions[k % 2];
                // Both ways the editor sets a loop: a drag and the IN/OUT buttons.
                if (k % 4 < 2)
                    player.setLoopRegion(r.in, r.out, false);
                else
                    player.setTrackLoop(r.in, r.out, true);
            }
        });

    std::vector<float> l(kChunk), r(kChunk);
    long chunks = 0, outside = 0, silent = 0, switches = 0;
    int lastRegion = -1;
    while (! started.load())
        std::this_thread::yield();
    // A chunk takes IN and OUT from two different moves only when the threads
    // meet within nanoseconds, so the run lasts a while rather than a number
    // of chunks.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end)
    {
        ++chunks;
        if (! player.renderChunk(l.data(), r.data(), kChunk, false))
            ++silent;
        const int region = l[0] < 0.5f * kFrames ? 0 : 1;
        switches += lastRegion >= 0 && region != lastRegion ? 1 : 0;
        lastRegion = region;
        for (int i = 0; i < kChunk; ++i)
        {
            if (! inside(l[(size_t) i]) || r[(size_t) i] != -l[(size_t) i])
            {
                ++outside;
                break;
            }
        }
    }
    stop = true;
    editor.join();

    EXPECT_GT(switches, 0);
    EXPECT_EQ(silent, 0);
    EXPECT_EQ(outside, 0) << "chunks that left both loops, of " << chunks << ", with " << switches
                          << " loop moves seen";
}

TEST(LooperConcurrency, EditorReadsHistoryAndHandsOverWhileAudioRecordsAndLoops)
{
    RamFreezeLooper looper;
    looper.prepare(8000);
    std::atomic<bool> stop { false };

    std::thread audio(
        [&]
        {
            std::vector<float> l(128), r(128);
            long block = 0;
            while (! stop.load(std::memory_order_relaxed))
            {
                const bool freeze = (block / 200) % 2 == 1;
                looper.updateFreeze(freeze, (block / 50) % 2 ? 4.0 : 8.0, true, block % 97 == 0);
                if (looper.isFrozen())
                {
                    looper.renderChunk(l.data(), r.data(), 128);
                }
                else
                {
                    for (int i = 0; i < 128; ++i)
                        l[(size_t) i] = r[(size_t) i] = (float) ((block * 128 + i) % 1000) / 1000.0f;
                    looper.record(l.data(), r.data(), 128);
                    looper.publishedProgress = 1.0f;
                }
                ++block;
            }
        });

    // The editor: draws the history from the published indices and sends requests.
    double sum = 0.0;
    for (int tick = 0; tick < 3000; ++tick)
    {
        const auto cap = looper.getCapacity();
        const auto recorded = looper.publishedRecordedLength.get();
        const auto idx = looper.publishedRecordIndex.get();
        for (uint64_t k = 0; k < std::min<uint64_t>(recorded, 2000); k += 7)
            sum += looper.historyL[(idx + cap - 1 - k) % cap].get() + looper.historyR[(idx + cap - 1 - k) % cap].get();
        sum += looper.publishedProgress.get() + looper.publishedFrozenSeconds.get() + looper.regionStartFraction.get();
        if (tick % 5 == 0)
            looper.requestSeek((float) (tick % 11) / 11.0f);
        if (tick % 13 == 0)
        {
            looper.setRegion(0.2, 0.7, true);
            looper.markRegionEdited();
        }
        if (tick % 17 == 0)
            looper.setRegion(0.0, 1.0, false);
        std::this_thread::yield();
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(std::isfinite(sum));
}
