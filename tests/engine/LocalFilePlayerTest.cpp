#include "LocalFilePlayer.h"
#include "AudioFileFixtures.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace pelmora;
using namespace pelmora::test;

namespace
{
struct Rendered
{
    std::vector<float> l, r;
    bool produced = false;
};

// Renders n frames in chunks of `chunk`, with the last chunk shorter. For example, n = 2000 and
// chunk = 333 gives six chunks of 333 and one of 2. The restart flag is passed only with the first
// chunk. produced ends up true if any single chunk reported sound.
Rendered render(LocalFilePlayer& p, int n, int chunk = 512, bool restartFirst = false)
{
    Rendered out;
    out.l.resize((size_t) n);
    out.r.resize((size_t) n);
    for (int pos = 0; pos < n; pos += chunk)
    {
        const int m = std::min(chunk, n - pos);
        // renderChunk sits on the left of the || so it runs for every chunk, even after an earlier
        // chunk already set produced to true.
        out.produced =
            p.renderChunk(out.l.data() + pos, out.r.data() + pos, m, restartFirst && pos == 0) || out.produced;
    }
    return out;
}

// Root mean square of v from index `from` to the end. `from` must be below v.size(), or the
// division is by zero.
double rms(const std::vector<float>& v, size_t from = 0)
{
    double s = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        s += (double) v[i] * v[i];
    return std::sqrt(s / (double) (v.size() - from));
}

// Counts steps from negative to zero-or-positive. A sine gives one per period, so over one second
// of output the count approximates the frequency in Hz.
int risingZeroCrossings(const std::vector<float>& v)
{
    int c = 0;
    for (size_t i = 1; i < v.size(); ++i)
        c += (v[i - 1] < 0.0f && v[i] >= 0.0f) ? 1 : 0;
    return c;
}
} // namespace

TEST(LocalFilePlayerLoad, TableOfFiles)
{
    TempFolder tmp;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    // Sawtooth that repeats every 100 frames, rising from 0 to 0.2475 on the left; the right
    // channel is the same ramp negated.
    auto ramp = [](int c, juce::int64 i) { return (c == 0 ? 0.25f : -0.25f) * (float) ((i % 100) / 100.0); };

    ASSERT_TRUE(writeWav(tmp.file("stereo.wav"), 48000, 2, 4800, ramp));
    ASSERT_TRUE(writeAudio(flac, tmp.file("mono.flac"), 44100, 1, 4410, sine(440, 44100)));
    ASSERT_TRUE(writeAudio(ogg, tmp.file("stereo.ogg"), 48000, 2, 48000, sine(220, 48000), 16, 5));
    ASSERT_TRUE(
        writeWav(tmp.file("six.wav"), 48000, 6, 1000, [](int c, juce::int64) { return 0.1f * (float) (c + 1); }));
    ASSERT_TRUE(writeWav(tmp.file("one.wav"), 48000, 2, 1, ramp));
    ASSERT_TRUE(writeWav(tmp.file("three.wav"), 48000, 2, 3, ramp));
    ASSERT_TRUE(writeWav(tmp.file("hundred.wav"), 48000, 2, 100, ramp));
    ASSERT_TRUE(writeWav(tmp.file("full.wav"), 48000, 2, 48000, ramp));
    // A 20-minute file, cheap at 1 kHz mono: it also plays slower than 8 kHz.
    ASSERT_TRUE(writeWav(tmp.file("long.wav"), 1000, 1, 20 * 60 * 1000, sine(5, 1000)));

    // These must all fail to load: a zero-byte file, text under audio extensions, a directory, a
    // truncated header, a named pipe, and missing.wav, which is never created.
    tmp.file("empty.wav").create();
    tmp.file("text.wav").replaceWithText("this is not audio at all, only text renamed to look like a wave file\n");
    tmp.file("text.mp3").replaceWithText("neither is this an mp3 stream\n");
    tmp.file("folder.wav").createDirectory();
    {
        juce::MemoryBlock whole;
        tmp.file("full.wav").loadFileAsData(whole);
        // Keeps only the first 30 bytes of a valid WAV, so the header itself is cut; the case
        // table expects no track from it.
        tmp.file("header-cut.wav").replaceWithData(whole.getData(), 30);
        // Keeps half the bytes, so the header's declared length exceeds the sample data actually
        // present.
        tmp.file("data-cut.wav").replaceWithData(whole.getData(), whole.getSize() / 2);
    }
    ASSERT_EQ(::mkfifo(tmp.file("fifo.wav").getFullPathName().toRawUTF8(), 0600), 0);

    // Cut at half its bytes: as many frames as those bytes hold from the data chunk on.
    int dataCut = -1;
    {
        juce::MemoryBlock cut;
        tmp.file("data-cut.wav").loadFileAsData(cut);
        const auto* bytes = static_cast<const char*>(cut.getData());
        const char tag[] = "data";
        // Offset of the first "data" tag. Its 4-byte id and 4-byte size field come before the
        // samples, and the division by 4 assumes 4 bytes per stereo frame. For example, a
        // 96,000-byte file with the tag at 36 would hold (96000 - 36 - 8) / 4 = 23989 frames.
        const auto at = std::search(bytes, bytes + cut.getSize(), tag, tag + 4) - bytes;
        // The tag and its size field must lie inside the file, otherwise the search missed or the
        // cut fell inside them.
        ASSERT_LT(at + 8, (std::ptrdiff_t) cut.getSize());
        dataCut = (int) (((std::ptrdiff_t) cut.getSize() - at - 8) / 4);
    }
    struct Case
    {
        const char* name;
        int count;
        int length;
    };
    // Each case gives a file name, the expected track count and the expected frame count. long.wav
    // holds 1,200,000 frames at 1 kHz but is expected to load as 900,000, which is 900 s.
    const Case cases[] = {
        { "stereo.wav", 1, 4800 },      { "mono.flac", 1, 4410 },      { "stereo.ogg", 1, 48000 },
        { "six.wav", 1, 1000 },         { "one.wav", 1, 1 },           { "three.wav", 1, 3 },
        { "hundred.wav", 1, 100 },      { "long.wav", 1, 900 * 1000 }, // cut at 900 s
        { "data-cut.wav", 1, dataCut },                                // what its bytes hold, not the header's length
        { "empty.wav", 0, 0 },          { "text.wav", 0, 0 },          { "text.mp3", 0, 0 },
        { "folder.wav", 0, 0 },         { "missing.wav", 0, 0 },       { "header-cut.wav", 0, 0 },
        { "fifo.wav", 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LocalFilePlayer p;
        // A second argument of false appends; later tests show true replaces the playlist.
        EXPECT_EQ(p.loadFiles({ tmp.file(c.name) }, false, false), c.count);
        ASSERT_EQ((int) p.tracks.size(), c.count);
        // A failed load leaves no selection: index -1 and a null current track.
        if (c.count == 0)
        {
            EXPECT_EQ(p.currentIndex.get(), -1);
            EXPECT_EQ(p.currentTrack.load(), nullptr);
            continue;
        }
        const auto& t = *p.tracks[0];
        EXPECT_EQ(t.numSamples, c.length);
        // Both channel vectors are filled to the full length, even for a mono source.
        EXPECT_EQ((int) t.left.size(), c.length);
        EXPECT_EQ((int) t.right.size(), c.length);
        EXPECT_EQ(t.path, tmp.file(c.name).getFullPathName());
        EXPECT_EQ(t.name, tmp.file(c.name).getFileNameWithoutExtension());
        // The first track loaded becomes the current one.
        EXPECT_EQ(p.currentTrack.load(), &t);
    }

    // Channel content: mono duplicated, six channels give the first two.
    LocalFilePlayer p;
    ASSERT_EQ(p.loadFiles({ tmp.file("mono.flac"), tmp.file("six.wav"), tmp.file("long.wav") }, false, false), 3);
    EXPECT_EQ(p.tracks[0]->left, p.tracks[0]->right);
    // In six.wav channel c holds 0.1 × (c + 1), so 0.1 on the left and 0.2 on the right prove
    // channels 0 and 1 were the ones taken.
    EXPECT_NEAR(p.tracks[1]->left[500], 0.1f, 1e-3f);
    EXPECT_NEAR(p.tracks[1]->right[500], 0.2f, 1e-3f);
    // The track keeps its file's own rate after loading; 1000 here, not a host rate.
    EXPECT_DOUBLE_EQ(p.tracks[2]->sampleRate, 1000.0);

    // The overview of the long file spans its 900 s evenly: a steady sine fills every bin.
    for (float v : p.tracks[2]->overview)
        EXPECT_GT(v, 0.9f);
    // 100 frames still give 180 bins of at least one frame each.
    LocalFilePlayer small;
    ASSERT_EQ(small.loadFiles({ tmp.file("hundred.wav") }, false, false), 1);
    // The ramp is 0 at every 100th frame, so a few bins may read zero; more than 170 of the 180
    // bins must be nonzero.
    int nonZero = 0;
    for (float v : small.tracks[0]->overview)
        nonZero += v > 0.0f ? 1 : 0;
    EXPECT_GT(nonZero, 170);
}

TEST(LocalFilePlayerLoad, NonFiniteSamplesAreSilencedAndFailuresChangeNothing)
{
    TempFolder tmp;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Odd frames are NaN and even frames 0.5; the last argument, 32, is passed to writeWav.
    ASSERT_TRUE(writeWav(
        tmp.file("nan.wav"), 48000, 2, 64, [=](int, juce::int64 i) { return i % 2 ? nan : 0.5f; }, 32));
    ASSERT_TRUE(writeWav(tmp.file("ok.wav"), 48000, 2, 64, sine(1000, 48000)));

    LocalFilePlayer p;
    ASSERT_EQ(p.loadFiles({ tmp.file("nan.wav") }, false, false), 1);
    // Every decoded sample must be finite once loading is done.
    for (float v : p.tracks[0]->left)
        EXPECT_TRUE(std::isfinite(v));

    // Appending files none of which decodes keeps the selection and the play state.
    p.setPlaying(true);
    auto* before = p.currentTrack.load();
    // tmp.dir is a directory and nope.wav does not exist, so this appending load adds nothing.
    EXPECT_EQ(p.loadFiles({ tmp.file("nope.wav"), tmp.dir }, false, true), 0);
    EXPECT_EQ(p.currentTrack.load(), before);
    EXPECT_TRUE(p.playing.get());

    // A replacing load that adds nothing leaves an empty playlist.
    EXPECT_EQ(p.loadFiles({ tmp.file("nope.wav") }, true, false), 0);
    EXPECT_TRUE(p.tracks.empty());
    EXPECT_EQ(p.currentTrack.load(), nullptr);
    EXPECT_EQ(p.currentIndex.get(), -1);
}

TEST(LocalFilePlayerPlayback, IdentityAtEqualRates)
{
    TempFolder tmp;
    // Deterministic pseudo-noise: (i·7919 + c·104729) mod 2001, shifted to −1000..1000 and divided
    // by 1500, so samples stay within about ±0.667. Any interpolation would change these values,
    // so the exact equality below shows a straight copy.
    ASSERT_TRUE(writeWav(tmp.file("noise.wav"), 48000, 2, 3000,
                         [](int c, juce::int64 i)
                         { return (float) (((i * 7919 + c * 104729) % 2001) - 1000) / 1500.0f; }));
    LocalFilePlayer p;
    p.prepare(48000);
    ASSERT_EQ(p.loadFiles({ tmp.file("noise.wav") }, false, true), 1);
    const auto& t = *p.tracks[0];
    // Chunks of 333 put the chunk boundaries at irregular frames.
    const auto out = render(p, 2000, 333);
    ASSERT_TRUE(out.produced);
    for (int i = 0; i < 2000; ++i)
    {
        ASSERT_EQ(out.l[(size_t) i], t.left[(size_t) i]) << i;
        ASSERT_EQ(out.r[(size_t) i], t.right[(size_t) i]) << i;
    }
    // progress is frames played over track length: 2000 / 3000.
    EXPECT_NEAR(p.progress.get(), 2000.0f / 3000.0f, 1e-6f);
}

TEST(LocalFilePlayerPlayback, PlaysAtTheFilesOwnRate)
{
    TempFolder tmp;
    struct Case
    {
        double fileRate;
        double freq;
    };
    // File rates below, near and above the 48 kHz host rate, each with a tone whose frequency is
    // well under that file's Nyquist limit.
    for (auto c : { Case { 44100, 1000 }, Case { 4000, 250 }, Case { 96000, 3000 } })
    {
        SCOPED_TRACE(c.fileRate);
        ASSERT_TRUE(writeWav(tmp.file("tone.wav"), c.fileRate, 1, (juce::int64)(c.fileRate * 3),
                             sine(c.freq, c.fileRate, 0.5f), 24));
        LocalFilePlayer p;
        p.prepare(48000);
        // A replacing load, since tone.wav is rewritten on every pass; tests that render without
        // calling setPlaying pass true as the third argument.
        ASSERT_EQ(p.loadFiles({ tmp.file("tone.wav") }, true, true), 1);
        const auto out = render(p, 48000);
        // One second at the host rate holds `freq` periods and the tone's level.
        EXPECT_NEAR(risingZeroCrossings(out.l), c.freq, 2.0);
        // A sine with peak 0.5 has RMS 0.5/√2 ≈ 0.354. The level must match within 0.1 dB,
        // skipping the first 100 output frames.
        EXPECT_NEAR(20.0 * std::log10(rms(out.l, 100) / (0.5 / std::sqrt(2.0))), 0.0, 0.1);
        // A mono file plays identically on both channels.
        EXPECT_EQ(out.l, out.r);
    }
}

TEST(LocalFilePlayerPlayback, SeamStaysContinuousOverManyPasses)
{
    TempFolder tmp;
    const double rate = 48000;
    // 110 Hz: its period (436.4 frames) divides neither the track nor the
    // crossfade, so a seam that fades in the wrong frames shows as a step.
    // The steepest honest step is 2 pi 110 / 48000 x 0.5 = 0.0072 per sample.
    ASSERT_TRUE(writeWav(tmp.file("tone.wav"), rate, 2, 48000, sine(110, rate), 24));

    struct Case
    {
        const char* what;
        double in, out;
        bool loop;
    };
    const Case cases[] = {
        { "start 300 frames in, closer than the crossfade", 300.0 / 48000, 0.4173, true },
        { "start with room for the crossfade", 0.2, 0.6537, true },
        { "no loop: the whole track repeats", 0.0, 1.0, false },
        { "start at the very beginning", 0.0, 0.1234, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LocalFilePlayer p;
        p.prepare(rate);
        ASSERT_EQ(p.loadFiles({ tmp.file("tone.wav") }, true, true), 1);
        p.setTrackLoop(c.in, c.out, c.loop);
        p.requestSeek((float) c.in);
        const int passes = 5;
        // Frames for five loop passes. For example, (0.6537 − 0.2) × 48000 × 5 = 108,888 after
        // truncation.
        const int n = (int) (48000 * (c.out - c.in) * passes);
        const auto out = render(p, n, 480);
        float worst = 0.0f;
        for (size_t i = 1; i < out.l.size(); ++i)
            worst = std::max(worst, std::abs(out.l[i] - out.l[i - 1]));
        // The 0.012 limit leaves room above the 0.0072 steepest true step; a misplaced crossfade
        // would exceed it.
        EXPECT_LT(worst, 0.012f);
    }
}

TEST(LocalFilePlayerPlayback, SeekRestartAndPause)
{
    TempFolder tmp;
    ASSERT_TRUE(writeWav(tmp.file("a.wav"), 48000, 2, 10000, sine(50, 48000)));
    LocalFilePlayer p;
    p.prepare(48000);
    ASSERT_EQ(p.loadFiles({ tmp.file("a.wav") }, false, false), 1);

    // Paused: a seek of 1.0 is stored as 0.9999 and moves the position without sound.
    p.requestSeek(1.0f);
    // A seek of 1.0 is stored as 0.9999.
    EXPECT_FLOAT_EQ(p.seekRequest.load(), 0.9999f);
    auto out = render(p, 64);
    EXPECT_FALSE(out.produced);
    EXPECT_EQ(rms(out.l), 0.0);
    // While paused, the position lands at 0.9999 × 9999 frames of the 10,000-frame track, and
    // rendering does not advance it.
    EXPECT_NEAR(p.progress.get(), 0.9999f * 9999.0f / 10000.0f, 1e-6f);
    // -1 marks that no seek is pending.
    EXPECT_FLOAT_EQ(p.seekRequest.load(), -1.0f); // consumed once

    // Loop 0.5..0.9; a restart goes to its start; a seek pending in the same chunk wins.
    p.setLoopRegion(0.5, 0.9, false);
    p.setPlaying(true);
    render(p, 100);
    float l, r;
    // A one-frame chunk with restart jumps to loop start frame 5000 and plays one frame: progress
    // = 5001 / 10000.
    p.renderChunk(&l, &r, 1, true);
    EXPECT_NEAR(p.progress.get(), (5000.0f + 1.0f) / 10000.0f, 1e-6f);
    p.requestSeek(0.7f);
    // The pending 0.7 seek overrides the restart: 0.7 × 9999 frames, plus the one frame played.
    p.renderChunk(&l, &r, 1, true);
    EXPECT_NEAR(p.progress.get(), (0.7f * 9999.0f + 1.0f) / 10000.0f, 1e-5f);

    // Too short a track renders silence and keeps its pending seek.
    ASSERT_TRUE(writeWav(tmp.file("three.wav"), 48000, 2, 3, sine(50, 48000)));
    ASSERT_EQ(p.loadFiles({ tmp.file("three.wav") }, true, true), 1);
    p.requestSeek(0.5f);
    // The three-frame track produces nothing, and its 0.5 seek stays pending.
    out = render(p, 32);
    EXPECT_FALSE(out.produced);
    EXPECT_FLOAT_EQ(p.seekRequest.load(), 0.5f);
}

TEST(LocalFilePlayerPlaylist, Operations)
{
    TempFolder tmp;
    juce::Array<juce::File> files;
    for (int i = 0; i < 3; ++i)
    {
        files.add(tmp.file("t" + juce::String(i) + ".wav"));
        // Track lengths are 1000, 1001 and 1002 frames.
        ASSERT_TRUE(writeWav(files.getLast(), 48000, 2, 1000 + i, sine(100, 48000)));
    }
    LocalFilePlayer p;
    ASSERT_EQ(p.loadFiles(files, false, false), 3);
    EXPECT_EQ(p.currentIndex.get(), 0);
    EXPECT_FALSE(p.playing.get());

    struct RegionCase
    {
        double in, out, expectIn, expectOut;
    };
    // The cases show the clamping rules. in is limited to 0..0.98, and out is at least in + 0.01
    // and at most 1. So 0.995/0.999 becomes 0.98/0.99, −1/5 becomes 0/1, 0.3/0.305 gets out =
    // 0.31, and an out before in becomes in + 0.01.
    for (auto c : { RegionCase { 0.995, 0.999, 0.98, 0.99 }, RegionCase { -1, 5, 0, 1 },
                    RegionCase { 0.3, 0.305, 0.3, 0.31 }, RegionCase { 0.2, 0.001, 0.2, 0.21 } })
    {
        p.setLoopRegion(c.in, c.out, false);
        EXPECT_NEAR(p.tracks[0]->loopIn, c.expectIn, 1e-12) << c.in;
        EXPECT_NEAR(p.tracks[0]->loopOut, c.expectOut, 1e-12) << c.out;
        // The loop is enabled even though false was passed as the third argument, and the player's
        // own loop fields mirror the track's.
        EXPECT_TRUE(p.tracks[0]->loopEnabled);
        EXPECT_EQ(p.loopIn.get(), p.tracks[0]->loopIn);
        EXPECT_EQ(p.loopOut.get(), p.tracks[0]->loopOut);
        EXPECT_TRUE(p.loopEnabled.get());
    }

    // Selecting a looped track seeks to its loop start; an unlooped one to 0.
    p.selectTrack(2);
    // Track 2 never had a region set, so selecting it seeks to 0.
    EXPECT_EQ(p.seekRequest.load(), 0.0f);
    p.selectTrack(0);
    // Track 0's last region was 0.2..0.21, so selecting it seeks to 0.2.
    EXPECT_FLOAT_EQ(p.seekRequest.load(), 0.2f);
    EXPECT_EQ(p.currentTrack.load(), p.tracks[0].get());
    p.selectTrack(3); // out of range: nothing
    EXPECT_EQ(p.currentIndex.get(), 0);

    // Removing the last of three selects the new last one; playing stays.
    p.setPlaying(true);
    p.selectTrack(2);
    auto* middle = p.tracks[1].get();
    // removeTrack removes the current track.
    p.removeTrack();
    ASSERT_EQ(p.tracks.size(), 2u);
    EXPECT_EQ(p.currentIndex.get(), 1);
    EXPECT_EQ(p.currentTrack.load(), middle);
    EXPECT_TRUE(p.playing.get());

    // Nothing renders here, so removed tracks are freed at once.
    EXPECT_EQ(p.currentTrack.retiredCount(), 0u);

    // Removing the last two tracks stops playback, resets the loop to 0..1 and disables it.
    p.removeTrack();
    p.removeTrack();
    EXPECT_TRUE(p.tracks.empty());
    EXPECT_EQ(p.currentIndex.get(), -1);
    EXPECT_FALSE(p.playing.get());
    EXPECT_FALSE(p.loopEnabled.get());
    EXPECT_EQ(p.loopIn.get(), 0.0);
    EXPECT_EQ(p.loopOut.get(), 1.0);
    EXPECT_EQ(p.currentTrack.load(), nullptr);
    p.removeTrack(); // nothing left: no effect
}

TEST(LocalFilePlayerPlaylist, AppendingWhilePlayingStartsTheFirstNewTrackFromZero)
{
    TempFolder tmp;
    ASSERT_TRUE(writeWav(tmp.file("a.wav"), 48000, 2, 5000, sine(100, 48000)));
    ASSERT_TRUE(writeWav(tmp.file("b.wav"), 48000, 2, 6000, sine(200, 48000)));
    LocalFilePlayer p;
    p.prepare(48000);
    ASSERT_EQ(p.loadFiles({ tmp.file("a.wav") }, false, true), 1);
    // Plays half of a.wav (2500 of its 5000 frames).
    render(p, 2500);
    // Appends b and a second copy of a; both are counted. Index 1 is b, the first new track.
    ASSERT_EQ(p.loadFiles({ tmp.file("b.wav"), tmp.file("a.wav") }, false, true), 2);
    EXPECT_EQ(p.currentIndex.get(), 1);
    render(p, 600);
    // Progress is measured on b's 6000 frames starting from 0, not from a's position.
    EXPECT_NEAR(p.progress.get(), 600.0f / 6000.0f, 1e-6f);
}

TEST(LocalReferenceFiles, AppendPlayAndSwitchToFile)
{
    TempFolder tmp;
    ASSERT_TRUE(writeWav(tmp.file("ref.wav"), 48000, 2, 4800, sine(100, 48000)));
    // The processor is given a path inside the temp folder.
    PelmoraAudioProcessor proc { tmp.file("bridge.shm").getFullPathName().toStdString() };
    auto* mode = proc.apvts.getRawParameterValue("refInputMode");
    EXPECT_EQ(proc.loadLocalReferenceFiles({ tmp.file("missing.wav") }, false), 0);
    // A failed load leaves refInputMode below 0.5; a successful one raises it above 0.5 and starts
    // the player.
    EXPECT_LT(mode->load(), 0.5f);
    EXPECT_EQ(proc.loadLocalReferenceFiles({ tmp.file("ref.wav") }, false), 1);
    EXPECT_GT(mode->load(), 0.5f);
    EXPECT_TRUE(proc.filePlayer.playing.get());

    // File mode renders the track as B: with B selected and nothing else on, out = B.
    proc.apvts.getParameter("sourceAB")->setValueNotifyingHost(1.0f);
    proc.prepareToPlay(48000, 512);
    juce::AudioBuffer<float> buf(2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    // Eight blocks of 512 render 4096 of the track's 4800 frames; the peak over all of them must
    // exceed 0.3.
    for (int b = 0; b < 8; ++b)
    {
        buf.clear();
        proc.processBlock(buf, midi);
        peak = std::max(peak, buf.getMagnitude(0, 0, 512));
    }
    EXPECT_GT(peak, 0.3f);
}
