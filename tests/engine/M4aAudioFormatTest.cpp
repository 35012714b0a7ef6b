#include "M4aAudioFormat.h"
#include "AudioFileFixtures.h"
#include "LocalFilePlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace pelmora;
using namespace pelmora::test;

namespace
{
#ifdef TESMAR_M4A_MODULE
// The engine runs in-process here: its decoder module is the one built into the bundle.
const bool moduleChosen = (M4aAudioFormat::useModule(juce::File(TESMAR_M4A_MODULE)), true);
#endif

// Fixtures are encoded with the ffmpeg program from WAV files the tests write.
juce::String ffmpegPath()
{
    for (auto* p : { "/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg" })
        if (juce::File(p).existsAsFile())
            return p;
    return {};
}

// Output to /dev/null: an unread pipe could stall the encoder.
bool run(const juce::StringArray& args)
{
    juce::ChildProcess p;
    return p.start(args, 0) && p.waitForProcessToFinish(180000) && p.getExitCode() == 0;
}

bool encode(const juce::File& wav, const juce::File& out, juce::StringArray codecArgs)
{
    juce::StringArray args { ffmpegPath(), "-nostdin", "-v", "error", "-y", "-i", wav.getFullPathName() };
    args.addArray(codecArgs);
    args.add(out.getFullPathName());
    return run(args) && out.getSize() > 0;
}

#define REQUIRE_FFMPEG()                                                                                               \
    if (ffmpegPath().isEmpty())                                                                                        \
    GTEST_SKIP() << "the ffmpeg program makes the fixtures; install ffmpeg"

std::unique_ptr<juce::AudioFormatReader> openReader(const juce::File& f)
{
    M4aAudioFormat format;
    auto* in = f.createInputStream().release();
    if (in == nullptr)
        return nullptr;
    return std::unique_ptr<juce::AudioFormatReader>(format.createReaderFor(in, true));
}

std::vector<std::vector<float>> readAll(juce::AudioFormatReader& r, juce::int64 extra = 0)
{
    const auto n = (int) (r.lengthInSamples + extra);
    juce::AudioBuffer<float> buf((int) r.numChannels, n);
    r.read(&buf, 0, n, 0, true, true);
    std::vector<std::vector<float>> out;
    for (int c = 0; c < (int) r.numChannels; ++c)
        out.emplace_back(buf.getReadPointer(c), buf.getReadPointer(c) + n);
    return out;
}

// A 16-bit value grid, so ALAC's lossless round trip can be compared exactly.
float quantised16(double v) { return (float) std::lround(v * 32767.0) / 32768.0f; }

// Silence, then a tone per channel (one octave apart) from `onset` on.
SampleFn toneAfter(double rate, juce::int64 onset)
{
    return [=](int c, juce::int64 i)
    {
        if (i < onset)
            return 0.0f;
        const double f = 441.0 * (c + 1);
        return quantised16(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * f * (double) (i - onset) / rate));
    };
}

juce::int64 firstAbove(const std::vector<float>& v, float threshold)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (std::abs(v[i]) > threshold)
            return (juce::int64) i;
    return -1;
}

double rmsDb(const std::vector<float>& v, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += (double) v[i] * v[i];
    return 10.0 * std::log10(s / (double) (to - from));
}

double toneLevelDb(const std::vector<float>& v, size_t from, size_t to, double freq, double rate)
{
    // Single-bin DFT: the level of `freq` alone, whatever else the codec adds.
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * freq * (double) i / rate;
        re += v[i] * std::cos(w);
        im += v[i] * std::sin(w);
    }
    const double amp = 2.0 * std::hypot(re, im) / (double) (to - from);
    return 20.0 * std::log10(amp);
}
} // namespace

TEST(M4aAudioFormat, RoundTripsAacAndAlac)
{
    REQUIRE_FFMPEG();
    TempFolder tmp;
    struct Case
    {
        const char* codec;
        int channels;
        double rate;
    };
    const Case cases[] = { { "alac", 1, 44100 }, { "alac", 2, 48000 }, { "aac", 1, 48000 }, { "aac", 2, 44100 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.codec) + " " + juce::String(c.channels) + "ch " + juce::String(c.rate));
        const auto frames = (juce::int64)(c.rate * 2.5) + 123; // not a whole number of codec frames
        const auto onset = (juce::int64)(c.rate * 0.5);
        const auto src = toneAfter(c.rate, onset);
        const auto wav = tmp.file("src.wav"), m4a = tmp.file("out.m4a");
        ASSERT_TRUE(writeWav(wav, c.rate, c.channels, frames, src, 16));
        const juce::StringArray codecArgs = juce::String(c.codec) == "alac"
                                                ? juce::StringArray { "-c:a", "alac" }
                                                : juce::StringArray { "-c:a", "aac", "-b:a", "192k" };
        ASSERT_TRUE(encode(wav, m4a, codecArgs));

        auto r = openReader(m4a);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->sampleRate, c.rate);
        EXPECT_EQ((int) r->numChannels, c.channels);
        EXPECT_TRUE(r->usesFloatingPointData);
        const auto pcm = readAll(*r, 1000);

        if (juce::String(c.codec) == "alac")
        {
            EXPECT_EQ(r->lengthInSamples, frames);
            for (int ch = 0; ch < c.channels; ++ch)
            {
                int mismatches = 0;
                for (juce::int64 i = 0; i < frames; ++i)
                    mismatches += pcm[(size_t) ch][(size_t) i] != src(ch, i) ? 1 : 0;
                EXPECT_EQ(mismatches, 0) << "channel " << ch;
            }
        }
        else
        {
            EXPECT_NEAR((double) r->lengthInSamples, (double) frames, 1024.0);
            for (int ch = 0; ch < c.channels; ++ch)
            {
                const auto& v = pcm[(size_t) ch];
                // The encoder's priming is trimmed: the tone starts where it did.
                EXPECT_NEAR((double) firstAbove(v, 0.05f), (double) onset, 32.0) << "channel " << ch;
                EXPECT_LT(rmsDb(v, 0, (size_t) onset - 2048), -60.0);
                const auto from = (size_t) onset + 4096, to = from + (size_t) c.rate;
                EXPECT_NEAR(toneLevelDb(v, from, to, 441.0 * (ch + 1), c.rate), 20.0 * std::log10(0.5), 0.2);
                // Other frequencies carry little: the tone came back at its own pitch.
                EXPECT_NEAR(rmsDb(v, from, to), 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.2);
            }
        }
        // Past the end: silence.
        for (const auto& ch : pcm)
            for (size_t i = (size_t) r->lengthInSamples; i < ch.size(); ++i)
                ASSERT_EQ(ch[i], 0.0f);
    }
}

TEST(M4aAudioFormat, RandomAccessMatchesSequentialDecoding)
{
    REQUIRE_FFMPEG();
    TempFolder tmp;
    for (const char* codec : { "alac", "aac" })
    {
        SCOPED_TRACE(codec);
        const double rate = 48000;
        const auto wav = tmp.file("src.wav"), m4a = tmp.file("out.m4a");
        ASSERT_TRUE(writeWav(wav, rate, 2, (juce::int64)(rate * 4), toneAfter(rate, 0), 16));
        ASSERT_TRUE(encode(wav, m4a, { "-c:a", codec }));
        auto whole = openReader(m4a);
        ASSERT_NE(whole, nullptr);
        const auto ref = readAll(*whole);

        auto r = openReader(m4a);
        ASSERT_NE(r, nullptr);
        juce::Random rng(7);
        // AAC after a seek decodes from a run-in of earlier frames: the same signal, to float rounding.
        const float tolerance = juce::String(codec) == "alac" ? 0.0f : 1.0e-4f;
        for (int k = 0; k < 40; ++k)
        {
            const int n = 1 + rng.nextInt(5000);
            const auto start = (juce::int64) rng.nextInt((int) r->lengthInSamples);
            juce::AudioBuffer<float> buf(2, n);
            r->read(&buf, 0, n, start, true, true);
            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n && start + i < r->lengthInSamples; ++i)
                    worst = std::max(worst, std::abs(buf.getSample(c, i) - ref[(size_t) c][(size_t) (start + i)]));
            ASSERT_LE(worst, tolerance) << "read of " << n << " at " << start;
        }
    }
}

namespace
{
// Overwrites the first occurrence of `tag` (a box or sample-entry name) in the file.
bool patchTag(const juce::File& f, const char* tag, const char* replacement)
{
    juce::MemoryBlock data;
    if (! f.loadFileAsData(data))
        return false;
    auto* bytes = static_cast<char*>(data.getData());
    for (size_t i = 0; i + 4 <= data.getSize(); ++i)
        if (std::memcmp(bytes + i, tag, 4) == 0)
        {
            std::memcpy(bytes + i, replacement, 4);
            return f.replaceWithData(data.getData(), data.getSize());
        }
    return false;
}

// Sets every media header's duration (version 0 boxes) to the largest value.
bool patchDurations(const juce::File& f)
{
    juce::MemoryBlock data;
    if (! f.loadFileAsData(data))
        return false;
    auto* bytes = static_cast<unsigned char*>(data.getData());
    int patched = 0;
    for (size_t i = 0; i + 24 <= data.getSize(); ++i)
        if ((std::memcmp(bytes + i, "mdhd", 4) == 0 || std::memcmp(bytes + i, "mvhd", 4) == 0) && bytes[i + 4] == 0)
        {
            std::memset(bytes + i + 20, 0xff, 4); // after version/flags, two times and the timescale
            ++patched;
        }
    return patched > 0 && f.replaceWithData(data.getData(), data.getSize());
}
} // namespace

TEST(M4aAudioFormat, HostileFilesGiveNoReaderOrACleanRead)
{
    REQUIRE_FFMPEG();
    TempFolder tmp;
    const double rate = 44100;
    const auto wav = tmp.file("src.wav");
    ASSERT_TRUE(writeWav(wav, rate, 2, (juce::int64) rate * 2, toneAfter(rate, 0), 16));

    struct Case
    {
        const char* name;
        std::function<bool(const juce::File&)> make;
        bool mayOpen;
    };
    // Encoded with codecArgs, then cut to half its size.
    auto truncated = [&wav](juce::StringArray codecArgs)
    {
        return [&wav, codecArgs](const juce::File& f)
        {
            if (! encode(wav, f, codecArgs))
                return false;
            juce::MemoryBlock m;
            f.loadFileAsData(m);
            return f.replaceWithData(m.getData(), m.getSize() / 2);
        };
    };
    const Case cases[] = {
        { "text", [](const juce::File& f) { return f.replaceWithText("not an audio file\n"); }, false },
        { "empty", [](const juce::File& f) { return f.replaceWithData("", 0); }, false },
        { "random bytes",
          [](const juce::File& f)
          {
              juce::MemoryBlock m(70000);
              juce::Random rng(3);
              rng.fillBitsRandomly(m.getData(), m.getSize());
              return f.replaceWithData(m.getData(), m.getSize());
          },
          false },
        { "truncated, index at the end", truncated({ "-c:a", "aac" }), false },
        { "truncated, index first", truncated({ "-c:a", "alac", "-movflags", "+faststart" }), true },
        { "video only",
          [&](const juce::File& f)
          {
              juce::StringArray a { ffmpegPath(),
                                    "-nostdin",
                                    "-v",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc=size=64x64:rate=10:duration=1",
                                    "-c:v",
                                    "mpeg4",
                                    "-f",
                                    "mp4",
                                    f.getFullPathName() };
              return run(a);
          },
          false },
        { "encrypted sample entry",
          [&](const juce::File& f) {
              return encode(wav, f, { "-c:a", "aac" }) && patchTag(f, "mp4a", "enca");
          },
          false },
        { "absurd duration",
          [&](const juce::File& f) {
              return encode(wav, f, { "-c:a", "alac" }) && patchDurations(f);
          },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto f = tmp.file(juce::String("hostile-") + juce::String(&c - cases) + ".m4a");
        ASSERT_TRUE(c.make(f));
        const auto t0 = std::chrono::steady_clock::now();
        auto r = openReader(f);
        if (r != nullptr)
        {
            EXPECT_TRUE(c.mayOpen);
            EXPECT_LE((double) r->lengthInSamples, M4aAudioFormat::kMaxDurationSeconds * r->sampleRate);
            juce::AudioBuffer<float> buf((int) r->numChannels, 4096);
            for (juce::int64 pos :
                 { (juce::int64) 0, r->lengthInSamples / 2, r->lengthInSamples - 10, (juce::int64) 1 << 40 })
                r->read(&buf, 0, 4096, pos, true, true);
            for (int ch = 0; ch < buf.getNumChannels(); ++ch)
                for (int i = 0; i < 4096; ++i)
                    ASSERT_TRUE(std::isfinite(buf.getSample(ch, i)));
        }
        // The player takes it whole or not at all, within its own limits.
        LocalFilePlayer p;
        if (auto t = p.decodeFile(f))
        {
            EXPECT_TRUE(c.mayOpen);
            EXPECT_LE(t->numSamples, (int) (LocalFilePlayer::kMaxSeconds * t->sampleRate));
        }
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 20.0);
    }
}

TEST(M4aAudioFormat, PlaysAsBAtItsPitchAndLevel)
{
    REQUIRE_FFMPEG();
    TempFolder tmp;
    const double rate = 44100;
    const auto wav = tmp.file("src.wav"), m4a = tmp.file("Tone.m4a");
    ASSERT_TRUE(writeWav(wav, rate, 2, (juce::int64) rate * 3, sine(1000, rate, 0.5f), 16));
    ASSERT_TRUE(encode(wav, m4a, { "-c:a", "aac", "-b:a", "256k" }));

    LocalFilePlayer p;
    EXPECT_TRUE(p.formatManager.getWildcardForAllFormats().contains("*.m4a"));
    p.prepare(48000);
    ASSERT_EQ(p.loadFiles({ m4a }, true, true), 1);
    EXPECT_EQ(p.tracks[0]->name, "Tone");
    EXPECT_EQ(p.tracks[0]->sampleRate, rate);

    std::vector<float> l(48000), r(48000);
    for (int pos = 0; pos < 48000; pos += 512)
        p.renderChunk(l.data() + pos, r.data() + pos, std::min(512, 48000 - pos), false);
    int crossings = 0;
    for (size_t i = 4801; i < l.size(); ++i)
        crossings += (l[i - 1] < 0.0f && l[i] >= 0.0f) ? 1 : 0;
    EXPECT_NEAR(crossings, 900, 2); // 0.9 s of a 1 kHz tone at the host rate
    EXPECT_NEAR(toneLevelDb(l, 4800, 48000, 1000.0, 48000.0), 20.0 * std::log10(0.5), 0.2);
    EXPECT_NEAR(toneLevelDb(r, 4800, 48000, 1000.0, 48000.0), 20.0 * std::log10(0.5), 0.2);
}
