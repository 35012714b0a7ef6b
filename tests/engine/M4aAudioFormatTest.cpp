/*
 * Tests the m4a reader and its use by the local file player. Files are made with the FFmpeg
 * command line through the fixture helpers (writeWav, encode, run) and opened through openReader.
 * They are checked against the source tone, against FFmpeg's own decode, or against limits on
 * length, time and standard-error output. Helpers in the anonymous namespaces edit MP4 box bytes
 * directly to build damaged or unusual files. When TESMAR_M4A_MODULE is defined, the decoder
 * module is process-wide state: it is chosen once during static initialisation, and tests that
 * swap it put it back through a destructor.
 */
#include "M4aAudioFormat.h"
#include "AudioFileFixtures.h"
#include "LocalFilePlayer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <vector>

using namespace pelmora;
using namespace pelmora::test;

namespace
{
#ifdef TESMAR_M4A_MODULE
// The engine runs in-process here: its decoder module is the one built into the bundle.
const bool moduleChosen = (M4aAudioFormat::useModule(juce::File(TESMAR_M4A_MODULE)), true);
#endif

// Each call uses a fresh format object. Returns null when the file cannot be opened or the format
// refuses the stream.
std::unique_ptr<juce::AudioFormatReader> openReader(const juce::File& f)
{
    M4aAudioFormat format;
    // Ownership of the raw stream passes to createReaderFor; the true argument has it deleted if
    // opening fails.
    auto* in = f.createInputStream().release();
    if (in == nullptr)
        return nullptr;
    return std::unique_ptr<juce::AudioFormatReader>(format.createReaderFor(in, true));
}

// Reads lengthInSamples + extra frames from position 0 into one buffer per channel. A positive
// extra reads past the end, where the tests expect zeros.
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
    // Channel c carries 441 * (c + 1) Hz, so channel 0 has 441 Hz and channel 1 has 882 Hz. Phase
    // is counted from onset, so the tone starts at zero. quantised16 puts values on the 16-bit
    // grid, e.g. 0.5 becomes lround(16383.5) / 32768 = 0.5 exactly.
    return [=](int c, juce::int64 i)
    {
        if (i < onset)
            return 0.0f;
        const double f = 441.0 * (c + 1);
        return quantised16(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * f * (double) (i - onset) / rate));
    };
}

// Index of the first sample whose magnitude exceeds threshold, or -1 if none does.
juce::int64 firstAbove(const std::vector<float>& v, float threshold)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (std::abs(v[i]) > threshold)
            return (juce::int64) i;
    return -1;
}

// Mean power over [from, to) in dB. A sine of amplitude 0.5 has power 0.125, about -9.03 dB, which
// is the level expected for the AAC tone below.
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
    // 2|X|/N recovers a sine's amplitude when the range spans many cycles; one second at 441 Hz
    // spans 441.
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
        // E.g. 110373 frames at 44.1 kHz, which is not a multiple of the AAC or ALAC frame size.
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
        // 1000 frames past the end are read as well, so the loop at the end of the case can check
        // that they are zero.
        const auto pcm = readAll(*r, 1000);

        if (juce::String(c.codec) == "alac")
        {
            // ALAC must return the exact length and every sample bit-equal to the 16-bit source.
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
            // AAC may differ in length by up to one 1024-sample frame.
            EXPECT_NEAR((double) r->lengthInSamples, (double) frames, 1024.0);
            for (int ch = 0; ch < c.channels; ++ch)
            {
                const auto& v = pcm[(size_t) ch];
                // The encoder's priming is trimmed: the tone starts where it did.
                EXPECT_NEAR((double) firstAbove(v, 0.05f), (double) onset, 32.0) << "channel " << ch;
                // The 2048-sample margin keeps the codec's pre-onset spread out of the silence
                // check.
                EXPECT_LT(rmsDb(v, 0, (size_t) onset - 2048), -60.0);
                // The level is measured over one second, starting 4096 samples after the onset,
                // past the attack.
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

// Forty reads at random positions and lengths must equal one sequential read of the whole file,
// exactly for ALAC and to 1e-4 for AAC.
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
            // Lengths run from 1 to 5000, and starts fall anywhere in the file, so reads may cross
            // the end; only frames inside the length are compared.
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
    // The scan ignores box structure, so the first four-byte match anywhere in the file is
    // replaced. Returns false when the tag does not occur.
    for (size_t i = 0; i + 4 <= data.getSize(); ++i)
        if (std::memcmp(bytes + i, tag, 4) == 0)
        {
            std::memcpy(bytes + i, replacement, 4);
            return f.replaceWithData(data.getData(), data.getSize());
        }
    return false;
}

// Stretches the sample table's time deltas so the stream lasts as long as the
// largest header duration (2^32 - 1 ticks): the demuxer takes the stream's
// length from there, not from the headers.
bool patchSampleDeltas(const juce::File& f)
{
    juce::MemoryBlock data;
    if (! f.loadFileAsData(data))
        return false;
    auto* bytes = static_cast<unsigned char*>(data.getData());
    // Reads a big-endian 32-bit value at the given offset.
    auto get = [&](size_t at)
    { return (uint32_t) bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]; };
    // In an stts box the type sits at i, version and flags at i + 4, the entry count at i + 8,
    // then 8-byte entries of (sample count, delta): counts at i + 12 + 8e, deltas at i + 16 + 8e.
    for (size_t i = 0; i + 12 <= data.getSize(); ++i)
        if (std::memcmp(bytes + i, "stts", 4) == 0)
        {
            const uint32_t entries = get(i + 8);
            // Refuses an empty table or one whose entries would run past the data.
            if (entries == 0 || i + 12 + 8 * (size_t) entries > data.getSize())
                return false;
            double samples = 0.0;
            for (uint32_t e = 0; e < entries; ++e)
                samples += get(i + 12 + 8 * e);
            // Rounding up makes total samples times delta reach at least 2^32 - 1 ticks. E.g.
            // 88200 samples give ceil(48695.77) = 48696.
            const auto delta = (uint32_t) std::ceil(4294967295.0 / samples);
            for (uint32_t e = 0; e < entries; ++e)
            {
                auto* d = bytes + i + 16 + 8 * e;
                d[0] = (unsigned char) (delta >> 24), d[1] = (unsigned char) (delta >> 16),
                d[2] = (unsigned char) (delta >> 8), d[3] = (unsigned char) delta;
            }
            return f.replaceWithData(data.getData(), data.getSize());
        }
    return false;
}
} // namespace

// Each case builds an unusual file, and mayOpen says whether a reader or a player track may come
// from it. Any reader that does open must stay within kMaxDurationSeconds and give finite samples
// at the start, middle and end and far past the end. Any track must stay within the player's
// kMaxSeconds, and the whole case must finish in 20 s.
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
              // A one-second synthetic MPEG-4 video with no audio track.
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
              // Renames the AAC sample entry to the encrypted one, so the stream is no longer
              // plain AAC.
              return encode(wav, f, { "-c:a", "aac" }) && patchTag(f, "mp4a", "enca");
          },
          false },
        { "absurd duration",
          [&](const juce::File& f) {
              // With only the headers altered this file may open, but its length must still
              // respect kMaxDurationSeconds.
              return encode(wav, f, { "-c:a", "alac" }) && patchDurations(f);
          },
          true },
        { "absurd duration in the headers and the sample table",
          [&](const juce::File& f) {
              // Without an edit list, which would bound the stream on its own.
              return encode(wav, f, { "-c:a", "alac", "-use_editlist", "0" }) && patchDurations(f)
                     && patchSampleDeltas(f);
          },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The case's position in the array, by pointer difference, gives each case its own file.
        const auto f = tmp.file(juce::String("hostile-") + juce::String(&c - cases) + ".m4a");
        ASSERT_TRUE(c.make(f));
        const auto t0 = std::chrono::steady_clock::now();
        auto r = openReader(f);
        if (r != nullptr)
        {
            EXPECT_TRUE(c.mayOpen);
            EXPECT_LE((double) r->lengthInSamples, M4aAudioFormat::kMaxDurationSeconds * r->sampleRate);
            juce::AudioBuffer<float> buf((int) r->numChannels, 4096);
            // 1 << 40 is far beyond any length, so this read exercises reading wholly past the
            // end.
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
        // Opening, the four reads and the player's decode together must finish within 20 s.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 20.0);
    }
}

TEST(M4aAudioFormat, PlaysAsBAtItsPitchAndLevel)
{
    REQUIRE_FFMPEG();
    TempFolder tmp;
    const double rate = 44100;
    const auto wav = tmp.file("src.wav"), m4a = tmp.file("Tone.m4a");
    // The file is at 44.1 kHz and the player runs at 48 kHz, so playback goes through rate
    // conversion.
    ASSERT_TRUE(writeWav(wav, rate, 2, (juce::int64) rate * 3, sine(1000, rate, 0.5f), 16));
    ASSERT_TRUE(encode(wav, m4a, { "-c:a", "aac", "-b:a", "256k" }));

    LocalFilePlayer p;
    EXPECT_TRUE(p.formatManager.getWildcardForAllFormats().contains("*.m4a"));
    p.prepare(48000);
    ASSERT_EQ(p.loadFiles({ m4a }, true, true), 1);
    // The track name is the file name without its extension.
    EXPECT_EQ(p.tracks[0]->name, "Tone");
    EXPECT_EQ(p.tracks[0]->sampleRate, rate);

    std::vector<float> l(48000), r(48000);
    // The player renders in 512-frame chunks, as a host block would, for one second at 48 kHz.
    for (int pos = 0; pos < 48000; pos += 512)
        p.renderChunk(l.data() + pos, r.data() + pos, std::min(512, 48000 - pos), false);
    int crossings = 0;
    // Counting starts at frame 4801, skipping the first 0.1 s. The remaining 43199 frames hold
    // about 0.9 s, so a 1 kHz tone gives about 900 upward zero crossings if the pitch survived the
    // rate change.
    for (size_t i = 4801; i < l.size(); ++i)
        crossings += (l[i - 1] < 0.0f && l[i] >= 0.0f) ? 1 : 0;
    EXPECT_NEAR(crossings, 900, 2); // 0.9 s of a 1 kHz tone at the host rate
    EXPECT_NEAR(toneLevelDb(l, 4800, 48000, 1000.0, 48000.0), 20.0 * std::log10(0.5), 0.2);
    EXPECT_NEAR(toneLevelDb(r, 4800, 48000, 1000.0, 48000.0), 20.0 * std::log10(0.5), 0.2);
}

namespace
{
bool runFfmpeg(juce::StringArray args)
{
    // Flags common to every run: no stdin, errors only, overwrite output.
    juce::StringArray all { ffmpegPath(), "-nostdin", "-v", "error", "-y" };
    all.addArray(args);
    return run(all);
}

// FFmpeg's own decode of a file, as 32-bit float per channel.
std::vector<std::vector<float>> ffmpegDecode(const juce::File& m4a, int channels, const juce::File& scratch)
{
    std::vector<std::vector<float>> out((size_t) channels);
    // On failure the vectors stay empty. FFmpeg writes raw interleaved 32-bit float to the scratch
    // file.
    if (! runFfmpeg({ "-i", m4a.getFullPathName(), "-f", "f32le", scratch.getFullPathName() }))
        return out;
    juce::MemoryBlock raw;
    scratch.loadFileAsData(raw);
    const auto* v = static_cast<const float*>(raw.getData());
    // The frame count is bytes / 4 / channels; a trailing partial frame is dropped.
    const size_t frames = raw.getSize() / sizeof(float) / (size_t) channels;
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < frames; ++i)
            out[(size_t) c].push_back(v[i * (size_t) channels + (size_t) c]);
    return out;
}

void putBe32(juce::MemoryBlock& m, size_t at, uint32_t v)
{
    auto* b = static_cast<unsigned char*>(m.getData()) + at;
    b[0] = (unsigned char) (v >> 24), b[1] = (unsigned char) (v >> 16), b[2] = (unsigned char) (v >> 8),
    b[3] = (unsigned char) v;
}

uint32_t be32(const juce::MemoryBlock& m, size_t at)
{
    const auto* b = static_cast<const unsigned char*>(m.getData()) + at;
    return (uint32_t) b[0] << 24 | (uint32_t) b[1] << 16 | (uint32_t) b[2] << 8 | b[3];
}

// An MP4 box: a big-endian 32-bit size that counts the 8-byte header, the four-byte type, then the
// payload.
juce::MemoryBlock box(const char* type, const juce::MemoryBlock& payload)
{
    juce::MemoryBlock b(8);
    putBe32(b, 0, (uint32_t) (8 + payload.getSize()));
    b.copyFrom(type, 4, 4);
    b.append(payload.getData(), payload.getSize());
    return b;
}

juce::MemoryBlock bytes(const void* data, size_t n) { return juce::MemoryBlock(data, n); }
// Copies the text without its terminating zero.
juce::MemoryBlock bytes(const char* text) { return bytes(text, std::strlen(text)); }
juce::MemoryBlock join(std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;
    for (const auto& p : parts)
        all.append(p.getData(), p.getSize());
    return all;
}

// Offset of the first top-level box of `type`, or -1.
juce::int64 topBox(const juce::MemoryBlock& m, const char* type)
{
    // Walks top-level boxes by their size fields. A size below 8 cannot step past the header, so
    // it ends the walk with -1 instead of looping.
    for (size_t at = 0; at + 8 <= m.getSize();)
    {
        const auto size = be32(m, at);
        if (std::memcmp(static_cast<const char*>(m.getData()) + at + 4, type, 4) == 0)
            return (juce::int64) at;
        if (size < 8)
            return -1;
        at += size;
    }
    return -1;
}

// The gapless tag (encoder delay of `priming` samples) as an iTunes
// metadata item, appended to a movie box that ends the file.
bool addGaplessTag(const juce::File& f, int priming, juce::int64 samples)
{
    juce::MemoryBlock m;
    if (! f.loadFileAsData(m))
        return false;
    const auto moov = topBox(m, "moov");
    // The movie box must end the file. Appending to it then grows the file at the end only, so
    // every offset into the media data stays valid.
    if (moov < 0 || (size_t) moov + be32(m, (size_t) moov) != m.getSize())
        return false;
    // The tag value carries priming and the total sample count as hexadecimal fields.
    const auto value = juce::String::formatted(" 00000000 %08X 00000000 %016llX 00000000 00000000", priming,
                                               (unsigned long long) samples);
    const char zero4[4] {}, dataHead[8] { 0, 0, 0, 1, 0, 0, 0, 0 }, hdlrBody[25] { 0, 0, 0, 0, 0, 0, 0, 0, 'm', 'd',
                                                                                 'i', 'r', 'a', 'p', 'p', 'l' };
    // A freeform item with mean, name and data children; mean and name each start with four zero
    // version and flag bytes.
    const auto item = box("----", join({ box("mean", join({ bytes(zero4, 4), bytes("com.apple.iTunes") })),
                                         box("name", join({ bytes(zero4, 4), bytes("iTunSMPB") })),
                                         box("data", join({ bytes(dataHead, 8), bytes(value.toRawUTF8()) })) }));
    // The udta box wraps a meta box, whose payload is four zero version and flag bytes, then hdlr
    // and ilst.
    const auto udta =
        box("udta", box("meta", join({ bytes(zero4, 4), box("hdlr", bytes(hdlrBody, sizeof(hdlrBody))),
                                       box("ilst", item) })));
    // The movie box's size grows by the udta size, and the udta bytes are appended at the file
    // end, which lies inside the movie box.
    putBe32(m, (size_t) moov, be32(m, (size_t) moov) + (uint32_t) udta.getSize());
    m.append(udta.getData(), udta.getSize());
    return f.replaceWithData(m.getData(), m.getSize());
}

// Overwrites the first packet (the start of the media data) with noise.
bool damageFirstPacket(const juce::File& f, int length)
{
    juce::MemoryBlock m;
    if (! f.loadFileAsData(m))
        return false;
    const auto mdat = topBox(m, "mdat");
    // Requires length bytes after the mdat header; the 8 skipped below assume a 32-bit size
    // header.
    if (mdat < 0 || (size_t) mdat + 8 + (size_t) length > m.getSize())
        return false;
    juce::Random rng(11);
    auto* b = static_cast<unsigned char*>(m.getData()) + mdat + 8;
    for (int i = 0; i < length; ++i)
        b[i] = (unsigned char) rng.nextInt(256);
    return f.replaceWithData(m.getData(), m.getSize());
}
} // namespace

// Files whose first frame starts after the position being read: an empty edit
// at the start, the gapless tag without an edit list, a damaged first packet.
// Each loads in bounded time; the intact ones read as FFmpeg's own decode of
// them does, from the first sample on.
TEST(M4aAudioFormat, LateFirstFramesReadAsFFmpegDecodesThem)
{
    REQUIRE_FFMPEG();
    TempFolder tmp;
    const double rate = 44100;
    const auto frames = (juce::int64) (rate * 1.5);
    const auto wav = tmp.file("src.wav");
    // A tone from the very first sample: anything cut or shifted at the start shows.
    const auto src = toneAfter(rate, 0);
    ASSERT_TRUE(writeWav(wav, rate, 2, frames, src, 16));
    const auto w = wav.getFullPathName();

    struct Case
    {
        const char* name;
        std::function<bool(const juce::File&)> make;
        int lostFrame; // 0: intact; else the codec frame the damage took
    };
    const Case cases[] = {
        { "AAC", [&](const juce::File& f) { return runFfmpeg({ "-i", w, "-c:a", "aac", f.getFullPathName() }); }, 0 },
        { "empty edit, ALAC",
          [&](const juce::File& f)
          { return runFfmpeg({ "-itsoffset", "0.5", "-i", w, "-c:a", "alac", f.getFullPathName() }); },
          0 },
        { "empty edit, AAC",
          [&](const juce::File& f)
          { return runFfmpeg({ "-itsoffset", "0.5", "-i", w, "-c:a", "aac", f.getFullPathName() }); },
          0 },
        { "gapless tag, no edit list, AAC",
          [&](const juce::File& f)
          {
              // The gapless tag declares 1024 priming samples and the source length in frames.
              return runFfmpeg({ "-i", w, "-c:a", "aac", "-use_editlist", "0", f.getFullPathName() })
                     && addGaplessTag(f, 1024, frames);
          },
          0 },
        // The decoder drops a packet it cannot read: the next frame keeps its
        // own place and the span before it is silence.
        { "damaged first packet, AAC",
          [&](const juce::File& f)
          { return runFfmpeg({ "-i", w, "-c:a", "aac", f.getFullPathName() }) && damageFirstPacket(f, 64); },
          1024 },
        { "damaged first packet, ALAC",
          [&](const juce::File& f)
          { return runFfmpeg({ "-i", w, "-c:a", "alac", f.getFullPathName() }) && damageFirstPacket(f, 64); },
          4096 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto f = tmp.file(juce::String("late-") + juce::String(&c - cases) + ".m4a");
        ASSERT_TRUE(c.make(f));
        // FFmpeg's own decode of the same file is the reference for the intact cases.
        const auto expected = ffmpegDecode(f, 2, tmp.file("ffmpeg.f32"));
        ASSERT_GT(expected[0].size(), 0u);
        std::vector<std::vector<float>> intact;
        if (c.lostFrame != 0)
        {
            const auto whole = tmp.file("intact.m4a");
            // A reference encode with the same codec, left undamaged, gives the audio expected
            // after the gap.
            ASSERT_TRUE(runFfmpeg({ "-i", w, "-c:a", c.lostFrame == 1024 ? "aac" : "alac", whole.getFullPathName() }));
            intact = ffmpegDecode(whole, 2, tmp.file("ffmpeg.f32"));
            ASSERT_GE(intact[0].size(), (size_t) frames);
        }

        std::unique_ptr<juce::AudioFormatReader> r;
        std::vector<std::vector<float>> pcm;
        std::unique_ptr<LocalFilePlayer::Track> track;
        // The reader, the whole read and the player's decode run under one 20 s deadline, so a
        // reader that hangs fails the case instead of blocking the suite.
        withinDeadline(20.0, c.name,
                       [&]
                       {
                           r = openReader(f);
                           if (r != nullptr)
                               pcm = readAll(*r);
                           LocalFilePlayer p;
                           track = p.decodeFile(f);
                       });
        ASSERT_NE(r, nullptr);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->numSamples, r->lengthInSamples);
        // All the source, and nothing past what FFmpeg decodes.
        EXPECT_GE(r->lengthInSamples, frames);
        if (c.lostFrame == 0)
        {
            // Only for intact files may the length not exceed FFmpeg's decode; a damaged file may
            // decode differently.
            EXPECT_LE(r->lengthInSamples, (juce::int64) expected[0].size());
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& v = pcm[(size_t) ch];
            if (c.lostFrame == 0)
            {
                float worst = 0.0f;
                for (size_t i = 0; i < v.size() && i < expected[(size_t) ch].size(); ++i)
                    worst = std::max(worst, std::abs(v[i] - expected[(size_t) ch][i]));
                EXPECT_LE(worst, 1.0e-6f) << "channel " << ch;
                continue;
            }
            const auto lost = (size_t) c.lostFrame;
            float gap = 0.0f, worst = 0.0f;
            for (size_t i = 0; i < lost; ++i)
                gap = std::max(gap, std::abs(v[i]));
            EXPECT_EQ(gap, 0.0f) << "channel " << ch;
            // After the gap, the audio at its own place: as the intact file
            // decodes (for AAC once the frame after the gap has settled).
            const size_t from = c.lostFrame == 1024 ? lost + 2048 : lost;
            for (size_t i = from; i < (size_t) frames; ++i)
                worst = std::max(worst, std::abs(v[i] - intact[(size_t) ch][i]));
            EXPECT_LE(worst, c.lostFrame == 1024 ? 0.01f : 0.0f) << "channel " << ch;
        }
    }
}

namespace
{
// Everything written to the process's standard error while it lives.
class StderrCapture
{
public:
    // Flushes stdio first so that earlier buffered output reaches the real stream. Then it keeps a
    // duplicate of descriptor 2 and points descriptor 2 at the file; the extra descriptor is
    // closed once duplicated.
    explicit StderrCapture(const juce::File& f) : file(f)
    {
        std::fflush(stderr);
        saved = ::dup(2);
        const int fd = ::open(f.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    // Restores first, so that everything written is flushed into the file before it is read.
    juce::String text()
    {
        restore();
        return file.loadFileAsString();
    }

private:
    // saved of -1 marks the stream as already restored, so text() and the destructor may both call
    // this.
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        saved = -1;
    }
    juce::File file;
    int saved = -1;
};
} // namespace

// Valid files damaged at random bytes (a fixed seed), each read whole as the
// player does. A deadline far beyond any real decode catches a reader that
// never returns; nothing may reach standard error.
TEST(M4aAudioFormat, RandomlyDamagedFilesReadQuietlyInBoundedTime)
{
    REQUIRE_FFMPEG();
    TempFolder tmp;
    const double rate = 44100;
    const auto wav = tmp.file("src.wav");
    ASSERT_TRUE(writeWav(wav, rate, 2, (juce::int64) (rate * 0.6), toneAfter(rate, 0), 16));
    // AAC and ALAC, each with the index at the end and with the index first.
    const juce::StringArray encodings[] = { { "-c:a", "aac" },
                                            { "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart" },
                                            { "-c:a", "alac" },
                                            { "-c:a", "alac", "-movflags", "+faststart" } };
    // The good files are kept in memory; each variant is a damaged copy of one of them.
    std::vector<juce::MemoryBlock> fixtures;
    for (const auto& e : encodings)
    {
        const auto f = tmp.file("fixture.m4a");
        ASSERT_TRUE(encode(wav, f, e));
        fixtures.emplace_back();
        ASSERT_TRUE(f.loadFileAsData(fixtures.back()));
    }

    M4aAudioFormat format;
    constexpr int kVariantsPerFixture = 75;
    int opened = 0;
    // Capture starts after all encoding, so only output from reading damaged files counts.
    StderrCapture err(tmp.file("stderr.txt"));
    std::mt19937 rng(20240611);
    for (size_t k = 0; k < fixtures.size(); ++k)
    {
        const auto& good = fixtures[k];
        const auto moov = topBox(good, "moov");
        ASSERT_GE(moov, 0);
        for (int v = 0; v < kVariantsPerFixture; ++v)
        {
            juce::MemoryBlock bad(good);
            auto* b = static_cast<unsigned char*>(bad.getData());
            // Half the variants hit the index (where lengths and times come
            // from), the others anywhere.
            const bool headerOnly = v % 2 == 0;
            const size_t from = headerOnly ? (size_t) moov : 0;
            // Offsets run from the index to the file end. Where the index comes first, this range
            // also covers the media data.
            std::uniform_int_distribution<size_t> where(from, bad.getSize() - 1);
            // Between one and eight random bytes are overwritten per variant.
            const int hits = 1 + (int) (rng() % 8);
            for (int h = 0; h < hits; ++h)
                b[where(rng)] = (unsigned char) (rng() & 0xff);

            const auto what = "fixture " + std::to_string(k) + " variant " + std::to_string(v);
            withinDeadline(30.0, what,
                           [&]
                           {
                               // The memory stream reads bad without copying it; bad outlives the
                               // reader, which is destroyed inside this lambda.
                               std::unique_ptr<juce::AudioFormatReader> r(
                                   format.createReaderFor(new juce::MemoryInputStream(bad, false), true));
                               if (r == nullptr)
                                   return;
                               ++opened;
                               // Whole, as the player reads it: in large blocks up to its limit.
                               const auto n = std::min<juce::int64>(
                                   r->lengthInSamples,
                                   (juce::int64) (LocalFilePlayer::kMaxSeconds * r->sampleRate));
                               juce::AudioBuffer<float> buf(2, 1 << 18);
                               for (juce::int64 pos = 0; pos < n; pos += buf.getNumSamples())
                                   r->read(&buf, 0, (int) std::min<juce::int64>(buf.getNumSamples(), n - pos), pos,
                                           true, true);
                           });
        }
    }
    // text() restores standard error before the counts below are printed.
    const auto printed = err.text();
    EXPECT_TRUE(printed.isEmpty()) << printed.substring(0, 2000);
    std::printf("%d of %d damaged files opened\n", opened, (int) fixtures.size() * kVariantsPerFixture);
    // At least one damaged file must open, so the reading path is exercised and not only the
    // refusal.
    EXPECT_GT(opened, 0);
}

// Without the decoder module, or with one that cannot load (FFmpeg missing),
// an .m4a is skipped like any unreadable file and the rest loads as before.
TEST(M4aAudioFormat, WithoutTheModuleAnM4aIsSkippedAndTheRestLoads)
{
    REQUIRE_FFMPEG();
    TempFolder tmp;
    // broken is a text file with a shared-object name, so loading it fails.
    const auto wav = tmp.file("Tone.wav"), m4a = tmp.file("Tone.m4a"), broken = tmp.file("tesmar-m4a.so");
    ASSERT_TRUE(writeWav(wav, 44100, 2, 44100, sine(1000, 44100, 0.5f), 16));
    ASSERT_TRUE(encode(wav, m4a, { "-c:a", "aac" }));
    ASSERT_TRUE(broken.replaceWithText("not a shared object"));
#ifdef TESMAR_M4A_MODULE
    // The module is the process's: the real one comes back even when a check below fails.
    struct Restore
    {
        // The destructor puts the real module back even when an ASSERT returns early.
        ~Restore() { M4aAudioFormat::useModule(juce::File(TESMAR_M4A_MODULE)); }
    } restore;
#endif

    for (const auto& module : { tmp.file("missing.so"), broken })
    {
        SCOPED_TRACE(module.getFileName());
        M4aAudioFormat::useModule(module);
        EXPECT_EQ(openReader(m4a), nullptr);
        LocalFilePlayer p;
        // The wildcard still lists *.m4a without a usable module; the file is refused only when it
        // is opened.
        EXPECT_TRUE(p.formatManager.getWildcardForAllFormats().contains("*.m4a"));
        p.prepare(48000);
        // Only the WAV loads, so loadFiles counts one track.
        EXPECT_EQ(p.loadFiles({ m4a, wav }, true, true), 1);
        ASSERT_EQ(p.tracks.size(), 1u);
        EXPECT_EQ(p.tracks[0]->path, wav.getFullPathName());
    }
#ifdef TESMAR_M4A_MODULE
    // Once the real module is back, the same file opens again.
    M4aAudioFormat::useModule(juce::File(TESMAR_M4A_MODULE));
    EXPECT_NE(openReader(m4a), nullptr);
    EXPECT_TRUE(M4aAudioFormat::isModuleLoaded());
#endif
}

// A module built for another version of the decoder boundary is refused before
// any of its functions runs, and the .m4a is skipped like any unreadable file.
// The same stand-in at the current version is taken, so the version alone decides.
TEST(M4aAudioFormat, ModuleOfAnotherApiVersionIsRefused)
{
    TempFolder tmp;
    const auto wav = tmp.file("Tone.wav"), m4a = tmp.file("Tone.m4a");
    ASSERT_TRUE(writeWav(wav, 44100, 2, 44100, sine(1000, 44100, 0.5f), 16));
    // The .m4a holds only text. Under the accepted module a reader still opens, at 44100 Hz and
    // with 0.25 at frame 100 of channel 1, which shows that the module's own open and read ran.
    ASSERT_TRUE(m4a.replaceWithText("the stand-in decoder reads nothing of the file"));
#ifdef TESMAR_M4A_MODULE
    struct Restore
    {
        ~Restore() { M4aAudioFormat::useModule(juce::File(TESMAR_M4A_MODULE)); }
    } restore;
#endif

    struct Case
    {
        const char* module;
        bool accepted;
    };
    // Modules built for an older or a newer version are refused; only the current one is loaded.
    for (const auto& c : { Case { "fake-m4a-older.so", false }, Case { "fake-m4a-newer.so", false },
                           Case { "fake-m4a-current.so", true } })
    {
        SCOPED_TRACE(c.module);
        const auto module = juce::File(TESMAR_FAKE_LIBRARY_DIR).getChildFile(c.module);
        ASSERT_TRUE(module.existsAsFile());
        M4aAudioFormat::useModule(module);

        const auto reader = openReader(m4a);
        EXPECT_EQ(M4aAudioFormat::isModuleLoaded(), c.accepted);
        ASSERT_EQ(reader != nullptr, c.accepted) << "the stand-in's open ran";
        if (reader != nullptr)
        {
            EXPECT_EQ(reader->sampleRate, 44100.0);
            EXPECT_EQ(readAll(*reader)[1][100], 0.25f);
        }

        LocalFilePlayer p;
        p.prepare(48000);
        // Two tracks load under the accepted module and one otherwise, and the WAV comes last
        // either way.
        EXPECT_EQ(p.loadFiles({ m4a, wav }, true, true), c.accepted ? 2 : 1);
        ASSERT_FALSE(p.tracks.empty());
        EXPECT_EQ(p.tracks.back()->path, wav.getFullPathName());
    }
}
