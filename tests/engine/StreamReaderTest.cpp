#include "../shared/TempBridgeDir.h"
#include "BridgeProtocol.h"
#include "PluginProcessor.h"
#include "StreamWriterProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace pelmora;
using pelmora::test::streamSignal;
using pelmora::test::StreamWriterProcess;
using pelmora::test::TempBridgeDir;
using pelmora::test::WriterScript;

namespace
{
struct SineFit
{
    double amplitude = 0.0;
    double residualRms = 0.0;
};

/** Least-squares fit of a sine of the given frequency; what it leaves over
    is everything that is not a clean resampled tone. */
SineFit fitSine(const std::vector<float>& y, double frequency, double rate)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t k = 0; k < y.size(); ++k)
    {
        const double w = 2.0 * M_PI * frequency * static_cast<double>(k) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[k] * s;
        yc += y[k] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double r2 = 0;
    for (size_t k = 0; k < y.size(); ++k)
    {
        const double w = 2.0 * M_PI * frequency * static_cast<double>(k) / rate;
        const double e = y[k] - (a * std::sin(w) + b * std::cos(w));
        r2 += e * e;
    }
    return { std::hypot(a, b), std::sqrt(r2 / static_cast<double>(y.size())) };
}

/** The reader in a processor of its own, fed by a writer in another process. */
struct StreamRig
{
    explicit StreamRig(const WriterScript& script, int hostBlock = 512, int chunkLength = 512)
        : processor(tmp.file()), chunk(chunkLength), hostRate(script.hostRate), writer(tmp.file(), script)
    {
        mapping.openOrCreate();
        processor.prepareToPlay(script.hostRate, hostBlock);
        left.resize(static_cast<size_t>(chunk));
        right.resize(static_cast<size_t>(chunk));
    }

    /** One chunk: the writer catches up with the end of the chunk, then the
        reader renders it. */
    bool step()
    {
        now += static_cast<uint64_t>(chunk);
        EXPECT_TRUE(writer.advanceTo(now));
        writeIndexAtRender = loadWriteIndex(*mapping.data());
        posBefore = processor.streamReadPos;
        return processor.renderStreamChunk(left.data(), right.data(), chunk, mapping.data());
    }

    double secondsToChunks(double s) const { return s * hostRate / chunk; }

    TempBridgeDir tmp;
    PelmoraAudioProcessor processor;
    SharedMemoryHandle mapping { tmp.file() };
    int chunk;
    double hostRate;
    StreamWriterProcess writer;
    std::vector<float> left, right;
    uint64_t now = 0;
    uint64_t writeIndexAtRender = 0;
    double posBefore = 0.0;
};

bool allZero(const std::vector<float>& v)
{
    for (float x : v)
        if (x != 0.0f)
            return false;
    return true;
}
} // namespace

TEST(StreamReaderCrossProcess, OutputIsTheSignalResampled)
{
    struct Case
    {
        int streamRate;
        double maxResidual; // relative to the tone's amplitude
    };
    for (const auto& c : { Case { 48000, 1.0e-6 }, Case { 44100, 2.0e-4 } })
    {
        SCOPED_TRACE(c.streamRate);
        WriterScript script;
        script.fileRate = c.streamRate;
        script.clockRate = c.streamRate;
        StreamRig rig(script);
        ASSERT_TRUE(rig.writer.running());

        const double ratio = c.streamRate / 48000.0;
        std::vector<float> tailL, tailR;
        const int chunks = static_cast<int>(rig.secondsToChunks(8.0));
        const int tailFrom = chunks - static_cast<int>(rig.secondsToChunks(0.5));
        bool primed = false;
        for (int k = 0; k < chunks; ++k)
        {
            const bool ok = rig.step();
            if (primed)
            {
                ASSERT_TRUE(ok) << "chunk " << k;
                // Continuous position: no resync once playing.
                ASSERT_NEAR(rig.processor.streamReadPos - rig.posBefore, rig.chunk * ratio, rig.chunk * ratio * 0.0035)
                    << "chunk " << k;
            }
            primed = primed || ok;
            if (k >= tailFrom)
            {
                tailL.insert(tailL.end(), rig.left.begin(), rig.left.end());
                tailR.insert(tailR.end(), rig.right.begin(), rig.right.end());
            }
        }
        const auto l = fitSine(tailL, 440.0, 48000.0);
        const auto r = fitSine(tailR, 1000.0, 48000.0);
        EXPECT_NEAR(l.amplitude, 0.5, 0.5 * 1e-3);
        EXPECT_NEAR(r.amplitude, 0.25, 0.25 * 1e-3);
        EXPECT_LT(l.residualRms / 0.5, c.maxResidual);
        EXPECT_LT(r.residualRms / 0.25, c.maxResidual * 4); // 1 kHz is harder on a cubic
        RecordProperty("residualL_" + std::to_string(c.streamRate), std::to_string(l.residualRms / 0.5));
        RecordProperty("residualR_" + std::to_string(c.streamRate), std::to_string(r.residualRms / 0.25));
    }
}

TEST(StreamReaderCrossProcess, SilentUntilTargetThenTenMillisecondFade)
{
    StreamRig rig(WriterScript {});
    // 48 kHz, blocks of 512: target 2160 frames, first sound at 2168 written.
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_FALSE(rig.step()) << "chunk " << k;
        EXPECT_TRUE(allZero(rig.left) && allZero(rig.right));
    }
    ASSERT_TRUE(rig.step());
    ASSERT_EQ(rig.writeIndexAtRender, 2560u);
    for (int k = 0; k < rig.chunk; ++k)
    {
        const float gain = std::min(1.0f, static_cast<float>(k + 1) / 480.0f);
        const uint64_t frame = 2560 - 2160 + static_cast<uint64_t>(k);
        ASSERT_NEAR(rig.left[static_cast<size_t>(k)], streamSignal(frame, 0, 48000) * gain, 1e-5) << k;
        ASSERT_NEAR(rig.right[static_cast<size_t>(k)], streamSignal(frame, 1, 48000) * gain, 1e-5) << k;
    }
    EXPECT_EQ(rig.processor.streamFadeIn, 1.0f);
}

TEST(StreamReaderCrossProcess, FastWriterSettlesWithoutResync)
{
    WriterScript script;
    script.clockRate = 48000.0 * 1.001;
    StreamRig rig(script);
    bool primed = false;
    double maxStepDeviation = 0.0;
    const int chunks = static_cast<int>(rig.secondsToChunks(30.0));
    for (int k = 0; k < chunks; ++k)
    {
        const bool ok = rig.step();
        if (primed)
        {
            ASSERT_TRUE(ok) << "chunk " << k;
            const double step = (rig.processor.streamReadPos - rig.posBefore) / rig.chunk;
            maxStepDeviation = std::max(maxStepDeviation, std::abs(step - 1.0));
        }
        primed = primed || ok;
    }
    EXPECT_LE(maxStepDeviation, 0.0035 + 1e-9) << "never more than 0.35 % off the rate ratio";
    // The step has grown by 0.1 %: about 83 frames above the 2160 target.
    const double fill = static_cast<double>(rig.writeIndexAtRender) - rig.posBefore;
    EXPECT_NEAR(fill - 2160.0, 0.001 / 1.2e-5, 3.0);
}

TEST(StreamReaderCrossProcess, StalledWriterFallsSilentAndFadesBackIn)
{
    WriterScript script;
    script.stopAt = 469 * 512;   // about 5 s, on chunk boundaries
    script.resumeAt = 563 * 512; // about 6 s
    StreamRig rig(script);
    while (rig.now < script.stopAt)
        ASSERT_TRUE(rig.step() || rig.now < 4000);

    // Buffered frames keep playing for a while, then B is silent for good
    // once the writer has been still for more than 120 ms.
    int firstSilent = -1;
    for (int k = 0; rig.now < script.resumeAt; ++k)
    {
        const bool ok = rig.step();
        if (! ok && firstSilent < 0)
            firstSilent = k;
        if (firstSilent >= 0)
        {
            EXPECT_FALSE(ok) << "chunk " << k;
            EXPECT_TRUE(allZero(rig.left) && allZero(rig.right)) << "chunk " << k;
        }
    }
    ASSERT_GE(firstSilent, 0);
    EXPECT_LE(firstSilent * 512.0 / 48.0, 120.0 + 512.0 / 48.0) << "silent within the stall time";
    EXPECT_GE((firstSilent + 1) * 512.0 / 48.0, 120.0) << "not before it";

    // The writer goes on: B comes back with a fresh fade-in.
    ASSERT_TRUE(rig.step());
    EXPECT_LT(std::abs(rig.left[0]), 0.5f / 480.0f + 1e-6f);
    EXPECT_LT(std::abs(rig.left[9]), 0.5f * 10.0f / 480.0f + 1e-6f);
}

TEST(StreamReaderCrossProcess, BackwardJumpOfWriteIndexResyncs)
{
    struct Case
    {
        const char* name;
        uint64_t jumpTo;
    };
    for (const auto& c : { Case { "restart behind", 100000 }, Case { "file reset", 0 } })
    {
        SCOPED_TRACE(c.name);
        WriterScript script;
        script.jumpAt = 144384; // about 3 s, on a chunk boundary
        script.jumpTo = c.jumpTo;
        StreamRig rig(script);
        while (rig.now < script.jumpAt - 512)
            rig.step();
        ASSERT_EQ(rig.processor.streamFadeIn, 1.0f);

        const bool ok = rig.step();
        const uint64_t w = rig.writeIndexAtRender;
        if (w >= 2168)
        {
            ASSERT_TRUE(ok);
            // One target behind the new writeIndex, fading in from zero.
            EXPECT_NEAR(rig.processor.streamReadPos, static_cast<double>(w) - 2160.0 + 512.0, 1e-6);
            for (int k = 0; k < 480; k += 37)
                EXPECT_LE(std::abs(rig.left[static_cast<size_t>(k)]), 0.5f * (k + 1) / 480.0f + 1e-6f) << k;
        }
        else
        {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(allZero(rig.left));
            int silentChunks = 1;
            while (! rig.step())
                ++silentChunks;
            EXPECT_LE(silentChunks, 5) << "primes again once the target is buffered";
            EXPECT_LT(std::abs(rig.left[0]), 0.5f / 480.0f + 1e-6f);
        }

        // And it plays on from there without further jumps.
        for (int k = 0; k < 200; ++k)
        {
            ASSERT_TRUE(rig.step());
            ASSERT_NEAR(rig.processor.streamReadPos - rig.posBefore, 512.0, 512.0 * 0.0035);
        }
    }
}

// ---- In-process cases ----------------------------------------------------------

namespace
{
struct LocalRing
{
    LocalRing()
    {
        handle.openOrCreate();
        b = handle.data();
        storeField(b->tapActive, 1u);
    }

    void write(uint32_t frames, float value = 0.1f)
    {
        std::vector<float> f(2 * frames, value);
        writeRingFrames(*b, f.data(), frames);
    }

    TempBridgeDir tmp;
    SharedMemoryHandle handle { tmp.file() };
    SharedAudioBridge* b = nullptr;
};
} // namespace

TEST(StreamReader, LatencyTargetAndRateRatio)
{
    struct Case
    {
        double hostRate;
        int hostBlock;
        int fileRate;
        double target;
        double ratio;
    };
    const Case cases[] = {
        { 48000, 512, 48000, 2160, 1.0 },
        { 96000, 2048, 44100, 2352, 0.459375 },
        { 48000, 8192, 48000, 16384, 1.0 },
        { 48000, 512, 0, 2160, 1.0 },      // no rate in the file: the host rate
        { 48000, 512, 500000, 2160, 1.0 }, // absurd rate: the host rate
        { 48000, 32, 8000, 512, 8000.0 / 48000.0 },
        { 4000, 16, 8000, 512, 1.0 }, // host rate below 8 kHz counts as 8 kHz
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hostRate << "/" << c.hostBlock << "/" << c.fileRate);
        LocalRing ring;
        storeField(ring.b->sampleRate, c.fileRate);
        PelmoraAudioProcessor p { ring.tmp.file() };
        p.prepareToPlay(c.hostRate, c.hostBlock);
        float l[64], r[64];

        ring.write(static_cast<uint32_t>(c.target) + 7);
        EXPECT_FALSE(p.renderStreamChunk(l, r, 64, ring.b)) << "one frame short of the priming margin";
        ring.write(1);
        ASSERT_TRUE(p.renderStreamChunk(l, r, 64, ring.b));
        const double w = static_cast<double>(loadWriteIndex(*ring.b));
        EXPECT_NEAR(p.streamReadPos, w - c.target + 64 * c.ratio, 1e-6);
    }
}

TEST(StreamReader, SilentWithoutAUsableStream)
{
    LocalRing ring;
    PelmoraAudioProcessor p { ring.tmp.file() };
    p.prepareToPlay(48000, 512);
    std::vector<float> l(512, 1.0f), r(512, 1.0f);
    ring.write(4000);

    EXPECT_FALSE(p.renderStreamChunk(l.data(), r.data(), 512, nullptr));
    EXPECT_TRUE(allZero(l) && allZero(r));

    ring.write(512);
    ASSERT_TRUE(p.renderStreamChunk(l.data(), r.data(), 512, ring.b));

    struct Case
    {
        const char* name;
        void (*spoil)(SharedAudioBridge&);
        void (*mend)(SharedAudioBridge&);
    };
    const Case cases[] = {
        { "capture off", [](SharedAudioBridge& b) { storeField(b.tapActive, 0u); },
          [](SharedAudioBridge& b) { storeField(b.tapActive, 1u); } },
        { "foreign version", [](SharedAudioBridge& b) { storeField(b.version, 2u); },
          [](SharedAudioBridge& b) { storeField(b.version, 1u); } },
        { "absurd writeIndex", [](SharedAudioBridge& b) { storeField(b.writeIndex, ~uint64_t { 0 } - 5); },
          [](SharedAudioBridge& b) { storeField(b.writeIndex, uint64_t { 100000 }); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.spoil(*ring.b);
        std::fill(l.begin(), l.end(), 1.0f);
        EXPECT_FALSE(p.renderStreamChunk(l.data(), r.data(), 512, ring.b));
        EXPECT_TRUE(allZero(l) && allZero(r));
        EXPECT_FALSE(p.streamPrimed);
        c.mend(*ring.b);
        ring.write(512);
        EXPECT_TRUE(p.renderStreamChunk(l.data(), r.data(), 512, ring.b));
    }
}

TEST(StreamReader, HostileSamplesNeverReachTheOutput)
{
    LocalRing ring;
    PelmoraAudioProcessor p { ring.tmp.file() };
    p.prepareToPlay(48000, 512);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> frames;
    for (int i = 0; i < 8192; ++i)
    {
        const float bad[] = { nan, inf, -inf, 3.0e38f, -1.0e9f };
        const float v = (i % 7 == 0) ? bad[(i / 7) % 5] : 0.25f;
        frames.push_back(v);
        frames.push_back(i % 11 == 0 ? nan : -0.25f);
    }
    writeRingFrames(*ring.b, frames.data(), 8192);
    std::vector<float> l(512), r(512);
    ASSERT_TRUE(p.renderStreamChunk(l.data(), r.data(), 512, ring.b));
    for (int k = 0; k < 3; ++k)
    {
        writeRingFrames(*ring.b, frames.data(), 512);
        ASSERT_TRUE(p.renderStreamChunk(l.data(), r.data(), 512, ring.b));
        for (size_t i = 0; i < l.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
            ASSERT_LE(std::abs(l[i]), 0.5f);
            ASSERT_LE(std::abs(r[i]), 0.5f);
        }
    }
}

TEST(StreamReader, ChunkLongerThanTheTargetNeverPassesTheWriter)
{
    // Host blocks far larger than announced, and a fast stream: each chunk
    // needs more frames than the usual target.
    struct Case
    {
        int fileRate, chunk;
    };
    for (const auto& c : { Case { 48000, 4096 }, Case { 192000, 4096 } })
    {
        SCOPED_TRACE(c.fileRate);
        LocalRing ring;
        storeField(ring.b->sampleRate, c.fileRate);
        // Frames not yet published carry a marker the output must never show.
        for (auto& f : ring.b->ring)
            f[0] = f[1] = 20.0f;
        PelmoraAudioProcessor p { ring.tmp.file() };
        p.prepareToPlay(48000, 512);
        const double ratio = c.fileRate / 48000.0;
        std::vector<float> l(static_cast<size_t>(c.chunk)), r(l.size());
        std::vector<float> frames;
        uint64_t produced = 0;
        bool primed = false;
        int resyncs = 0;
        for (int k = 0; k < 300; ++k)
        {
            const auto due = static_cast<uint64_t>((k + 1) * c.chunk * ratio);
            frames.assign(2 * (due - produced), 0.5f);
            writeRingFrames(*ring.b, frames.data(), static_cast<uint32_t>(due - produced));
            produced = due;
            const double before = p.streamReadPos;
            const bool ok = p.renderStreamChunk(l.data(), r.data(), c.chunk, ring.b);
            if (primed && std::abs(p.streamReadPos - before - c.chunk * ratio) > c.chunk * ratio * 0.0035)
                ++resyncs;
            primed = primed || ok;
            for (size_t i = 0; i < l.size(); ++i)
                ASSERT_LE(std::abs(l[i]), 0.6f) << "read an unpublished frame, chunk " << k;
        }
        EXPECT_TRUE(primed);
        EXPECT_EQ(resyncs, 0);
    }
}

// A writer whose callbacks come a few frames late every other time, with the
// jitter far inside the latency target, is not a broken stream: the reader
// plays on at its position and never restarts the fade, so a steady tone's
// envelope never dips. With chunks as long as the target's upper bound the
// target is the chunk itself plus the drift control's headroom, and only
// that headroom keeps a late callback from looking like an underrun.
TEST(StreamReader, WriterJitterNeverRestartsTheFade)
{
    struct Case
    {
        const char* name;
        int fileRate;
        int chunk;
        uint64_t lateFrames;
        int chunks;
    };
    const Case cases[] = {
        { "8 frames late", 48000, 512, 8, 375 }, // 4 s of host blocks
        { "8 frames late, 44.1 kHz stream", 44100, 512, 8, 375 },
        { "256 frames late", 48000, 512, 256, 375 },
        { "16384-frame chunks, 8 frames late", 48000, 16384, 8, 40 },
        { "4096-frame chunks of a 192 kHz stream, 8 frames late", 192000, 4096, 8, 60 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LocalRing ring;
        storeField(ring.b->sampleRate, c.fileRate);
        PelmoraAudioProcessor p { ring.tmp.file() };
        p.prepareToPlay(48000, 512);
        const double ratio = c.fileRate / 48000.0;
        const double framesPerChunk = c.chunk * ratio;
        std::vector<float> l(static_cast<size_t>(c.chunk)), r(l.size()), frames;
        uint64_t written = 0;
        int playedChunks = 0;
        float weakestWindow = 1.0f;
        for (int k = 0; k < c.chunks; ++k)
        {
            // Punctual until the reader has primed, so that it starts exactly
            // one target behind the writer; then late on every other chunk,
            // beginning with the next one.
            const auto onTime = static_cast<uint64_t>((k + 1) * framesPerChunk);
            const uint64_t due = playedChunks % 2 == 1 ? onTime - c.lateFrames : onTime;
            frames.clear();
            for (uint64_t f = written; f < due; ++f)
            {
                frames.push_back(streamSignal(f, 0, c.fileRate));
                frames.push_back(streamSignal(f, 1, c.fileRate));
            }
            writeRingFrames(*ring.b, frames.data(), static_cast<uint32_t>(due - written));
            written = due;

            const double before = p.streamReadPos;
            const bool ok = p.renderStreamChunk(l.data(), r.data(), c.chunk, ring.b);
            if (playedChunks == 0)
            {
                if (ok)
                    ++playedChunks; // the first fade
                continue;
            }
            ASSERT_TRUE(ok) << "chunk " << k;
            ++playedChunks;
            // Continuous position: a resync would jump back to the target.
            ASSERT_NEAR(p.streamReadPos - before, framesPerChunk, framesPerChunk * 0.0035 + 1e-6) << "chunk " << k;
            // Every 128 samples (more than a period of the 440 Hz tone) reach
            // its full amplitude of 0.5.
            for (size_t w = 0; w < l.size(); w += 128)
            {
                float peak = 0.0f;
                for (size_t i = w; i < w + 128; ++i)
                    peak = std::max(peak, std::abs(l[i]));
                weakestWindow = std::min(weakestWindow, peak);
            }
        }
        EXPECT_GT(playedChunks, c.chunks * 9 / 10);
        EXPECT_GT(weakestWindow, 0.49f) << "the fade started again";
        EXPECT_EQ(p.streamFadeIn, 1.0f);
    }
}

// A writer thread and the reader on another thread, both paced like real
// audio callbacks; under ThreadSanitizer this checks the ring hand-over.
TEST(StreamRingConcurrency, ReaderAndWriterThreads)
{
    LocalRing ring;
    storeField(ring.b->sampleRate, 44100);
    PelmoraAudioProcessor p { ring.tmp.file() };
    p.prepareToPlay(48000, 256);

    std::atomic<bool> stop { false };
    std::thread writer(
        [&]
        {
            float block[2 * 441];
            for (uint64_t n = 0; ! stop.load(); ++n)
            {
                for (int i = 0; i < 441; ++i)
                {
                    block[2 * i] = streamSignal(n * 441 + static_cast<uint64_t>(i), 0, 44100);
                    block[2 * i + 1] = streamSignal(n * 441 + static_cast<uint64_t>(i), 1, 44100);
                }
                writeRingFrames(*ring.b, block, 441);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });

    int played = 0;
    float peak = 0.0f;
    std::vector<float> l(256), r(256);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 300; ++k) // 1.6 s of 256-sample blocks
    {
        if (p.renderStreamChunk(l.data(), r.data(), 256, ring.b))
            ++played;
        for (size_t i = 0; i < l.size(); ++i)
            peak = std::max({ peak, std::abs(l[i]), std::abs(r[i]) });
        std::this_thread::sleep_until(start + std::chrono::microseconds((k + 1) * 5333));
    }
    stop = true;
    writer.join();
    EXPECT_GT(played, 0);
    EXPECT_LE(peak, 0.55f);
}
