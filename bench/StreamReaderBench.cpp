// Cost of the stream reader on the audio thread: 48 kHz output from a
// 44.1 kHz ring, in blocks of 512, with the writer keeping pace.
#include "BridgeProtocol.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
void BM_StreamReader44k1To48k(benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI juceInit;

    std::string dir = (std::filesystem::temp_directory_path() / "tesmar-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr)
    {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string path = dir + "/bridge.shm";
    {
        pelmora::SharedMemoryHandle writer { path };
        if (! writer.openOrCreate())
        {
            state.SkipWithError("cannot map the bridge file");
            return;
        }
        auto& b = *writer.data();
        pelmora::storeField(b.sampleRate, 44100);
        pelmora::storeField(b.tapActive, 1u);

        // A full ring of signal; afterwards the writer only advances writeIndex.
        std::vector<float> frames(2 * pelmora::kRingFrames);
        for (uint32_t i = 0; i < pelmora::kRingFrames; ++i)
        {
            frames[2 * i] = 0.5f * std::sin(0.0627f * static_cast<float>(i));
            frames[2 * i + 1] = 0.25f * std::sin(0.1425f * static_cast<float>(i));
        }
        pelmora::writeRingFrames(b, frames.data(), pelmora::kRingFrames);

        PelmoraAudioProcessor processor { path };
        processor.prepareToPlay(48000.0, 512);
        constexpr int kBlock = 512;
        std::vector<float> left(kBlock), right(kBlock);
        uint64_t hostSamples = 0, produced = 0;
        for (auto _ : state)
        {
            hostSamples += kBlock;
            const uint64_t due = hostSamples * 44100 / 48000;
            pelmora::storeField(b.writeIndex, pelmora::kRingFrames + due, std::memory_order_release);
            produced = due;
            const bool ok = processor.renderStreamChunk(left.data(), right.data(), kBlock, &b);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
        }
        benchmark::DoNotOptimize(produced);

        const double samples = static_cast<double>(state.iterations()) * kBlock;
        state.SetItemsProcessed(static_cast<int64_t>(samples));
        // Seconds per stereo output sample, shown in ns; and how many times
        // faster than real time at 48 kHz.
        state.counters["per_sample"] =
            benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["x_realtime"] = benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
} // namespace

BENCHMARK(BM_StreamReader44k1To48k);
