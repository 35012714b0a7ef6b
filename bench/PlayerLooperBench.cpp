// Rendering cost of the local file player and of the RAM loop, and the peak
// memory of decoding a 15-minute file.
#include "LocalFilePlayer.h"
#include "RamFreezeLooper.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Every render or record call moves this many stereo frames, and each iteration adds this many to
// the sample count behind the counters.
constexpr int kChunk = 512;

// The tone is written in pieces of 65536 frames, so even the 15-minute file never holds its whole
// signal in one buffer: 43,200,000 frames make 659 full pieces and a last one of 11,776.
juce::File writeTone(double rate, double seconds, const juce::String& name)
{
    // Taking a name that does not exist yet means no file already in the temp directory is
    // overwritten.
    auto f = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile(name, ".wav", false);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w(wav.createWriterFor(new juce::FileOutputStream(f), rate, 2, 16, {}, 0));
    const auto frames = (juce::int64)(rate * seconds);
    juce::AudioBuffer<float> buf(2, 65536);
    for (juce::int64 pos = 0; pos < frames; pos += buf.getNumSamples())
    {
        const int n = (int) std::min<juce::int64>(buf.getNumSamples(), frames - pos);
        for (int i = 0; i < n; ++i)
        {
            // The time comes from the absolute frame pos + i, so the sines keep their phase across
            // piece boundaries.
            const double t = (double) (pos + i) / rate;
            buf.setSample(0, i, 0.4f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * t));
            buf.setSample(1, i, 0.4f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 660.0 * t));
        }
        w->writeFromAudioSampleBuffer(buf, 0, n);
    }
    return f;
}

/** args: file rate, loop on (short loop: the seam runs often). */
void BM_FilePlayerRender(benchmark::State& state)
{
    const double fileRate = (double) state.range(0);
    const auto file = writeTone(fileRate, 10.0, "tesmar-bench");
    pelmora::LocalFilePlayer player;
    player.prepare(48000.0);
    player.loadFiles({ file }, false, true);
    file.deleteFile();
    if (state.range(1) != 0)
        player.setLoopRegion(0.40, 0.41, false); // 100 ms loop, 15 ms seam
    std::vector<float> l(kChunk), r(kChunk);
    int64_t samples = 0;
    for (auto _ : state)
    {
        player.renderChunk(l.data(), r.data(), kChunk, false);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
        samples += kChunk;
    }
    state.SetItemsProcessed(samples);
    // kIsRate divides by the elapsed seconds and kInvert flips the result, so the value is seconds
    // / (samples × 1e-9): 1,000,000 samples in 0.01 s read as 10 ns per stereo sample.
    state.counters["ns_per_stereo_sample"] =
        benchmark::Counter((double) samples * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of 48 kHz audio per second of wall time: 48000 samples rendered in 0.01 s read as
    // 100.
    state.counters["x_realtime"] = benchmark::Counter((double) samples / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FilePlayerRender)->Args({ 48000, 0 })->Args({ 44100, 0 })->Args({ 44100, 1 });

/** arg: loop seconds (4 s loops mostly straight copy; the seam is 15 ms). */
void BM_LooperRender(benchmark::State& state)
{
    pelmora::RamFreezeLooper looper;
    looper.prepare(48000.0);
    std::vector<float> l(kChunk), r(kChunk);
    for (int i = 0; i < kChunk; ++i)
        l[(size_t) i] = r[(size_t) i] = std::sin(0.01f * (float) i);
    // 20 × 48000 / 512 = 1875 chunks of the same sine fill 20 s of history before any loop is
    // frozen.
    for (int b = 0; b < 20 * 48000 / kChunk; ++b)
        looper.record(l.data(), r.data(), kChunk);
    // Freezing once before the loop keeps the start of the freeze out of the timing; the call
    // inside the loop then puts its repeated per-block cost into each iteration.
    looper.updateFreeze(true, (double) state.range(0), false, false);
    int64_t samples = 0;
    for (auto _ : state)
    {
        looper.updateFreeze(true, (double) state.range(0), false, false);
        looper.renderChunk(l.data(), r.data(), kChunk);
        benchmark::DoNotOptimize(l.data());
        samples += kChunk;
    }
    state.SetItemsProcessed(samples);
    state.counters["ns_per_stereo_sample"] =
        benchmark::Counter((double) samples * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter((double) samples / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LooperRender)->Arg(4)->Arg(1);

void BM_LooperRecord(benchmark::State& state)
{
    pelmora::RamFreezeLooper looper;
    looper.prepare(48000.0);
    // Constant chunks keep signal generation out of the loop, so only the record call is timed.
    std::vector<float> l(kChunk, 0.25f), r(kChunk, -0.25f);
    int64_t samples = 0;
    for (auto _ : state)
    {
        looper.record(l.data(), r.data(), kChunk);
        samples += kChunk;
    }
    state.SetItemsProcessed(samples);
    state.counters["ns_per_stereo_sample"] =
        benchmark::Counter((double) samples * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LooperRecord);

/** kB from a "Vm...:" line of /proc/self/status. */
double statusKb(const char* key)
{
    // Returns 0 when the file or the key is missing; stod skips the spaces after the key and stops
    // at " kB".
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::string(key).size()));
    return 0.0;
}

/** Peak resident memory added by decoding a 15-minute 48 kHz stereo file,
    against the size of one decoded copy (two float channels). */
void BM_LoadPeakMemory15Minutes(benchmark::State& state)
{
    const auto file = writeTone(48000.0, 15.0 * 60.0, "tesmar-bench-15min");
    double peakMb = 0.0, decodedMb = 0.0;
    for (auto _ : state)
    {
        pelmora::LocalFilePlayer player;
        {
            // On Linux, writing 5 resets VmHWM to the current resident size; the stream closes at
            // the brace, so the write lands before VmRSS is read.
            std::ofstream("/proc/self/clear_refs") << "5";
        } // restart the peak from here
        const double before = statusKb("VmRSS:");
        player.loadFiles({ file }, false, false);
        // Both values are in kB, so the difference over 1024 gives MB of peak growth during the
        // load.
        peakMb = (statusKb("VmHWM:") - before) / 1024.0;
        // Two float channels: a 43,200,000-sample track gives 2 × 43,200,000 × 4 bytes ≈ 329.6 MB.
        decodedMb = player.tracks.empty()
                        ? 0.0
                        : 2.0 * (double) player.tracks[0]->numSamples * sizeof(float) / (1024.0 * 1024.0);
    }
    file.deleteFile();
    state.counters["peak_MB"] = peakMb;
    state.counters["decoded_MB"] = decodedMb;
    state.counters["peak_over_decoded"] = decodedMb > 0.0 ? peakMb / decodedMb : 0.0;
}
// A single load is measured, since VmHWM only holds the peak since the last reset.
BENCHMARK(BM_LoadPeakMemory15Minutes)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
