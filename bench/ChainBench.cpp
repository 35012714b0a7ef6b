// The engine's audio-thread cost: the whole processBlock, the per-sample chain
// with a loud reference, and the loudness meter against libebur128.
#include "ChainComparison.h"
#include "LufsMeter.h"
#include "ProcessorTestAccess.h"
#include "ScalarReference.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

/** The reference chain's default settings: every stage on. */
void setEveryStageOn(PelmoraAudioProcessor& p) { scalar_reference::setParameters(p, {}); }

std::vector<float> noise(size_t n, unsigned seed, float gain)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-gain, gain);
    std::vector<float> v(n);
    for (auto& x : v)
        x = u(rng);
    return v;
}

void addSampleCounters(benchmark::State& state, double samplesPerIteration, double rate)
{
    const double samples = samplesPerIteration * static_cast<double>(state.iterations());
    // Printed with an SI prefix: "95n" is 95 ns per stereo sample.
    state.counters["time_per_stereo_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_real_time"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
}

/** processBlock as a host calls it. B comes from the stream reader, which renders
    silence without a running bridge; the stages after it run all the same. */
void processBlockEveryStageOn(benchmark::State& state)
{
    pelmora::test::ScratchProcessor proc;
    setEveryStageOn(*proc);
    proc->prepareToPlay(kRate, kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    const auto a = noise(kBlock, 1, 0.5f);
    for (auto _ : state)
    {
        buffer.copyFrom(0, 0, a.data(), kBlock);
        buffer.copyFrom(1, 0, a.data(), kBlock);
        proc->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    addSampleCounters(state, kBlock, kRate);
}
BENCHMARK(processBlockEveryStageOn);

/** The same block steps around the per-sample chain, with a loud noise B that
    keeps the ceiling limiting. */
void chainWithLoudReference(benchmark::State& state)
{
    pelmora::test::ScratchProcessor proc;
    setEveryStageOn(*proc);
    proc->prepareToPlay(kRate, kBlock);
    PelmoraProcessorTestAccess access { *proc };
    const auto a = noise(2 * kBlock, 2, 0.5f);
    const auto b = noise(2 * kBlock, 3, 1.0f);
    std::vector<float> out(2 * kBlock);
    for (auto _ : state)
    {
        std::copy(a.begin(), a.end(), out.begin());
        access.runBlock(out.data(), out.data() + kBlock, b.data(), b.data() + kBlock, kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    addSampleCounters(state, kBlock, kRate);
}
BENCHMARK(chainWithLoudReference);

/** The same chain with the scalar crossover tree, K-weighting and ceiling it
    replaced, on the same signals: the side-by-side baseline. */
void chainScalarReference(benchmark::State& state)
{
    scalar_reference::Chain chain;
    chain.prepare(kRate, {});
    const auto a = noise(2 * kBlock, 2, 0.5f);
    const auto b = noise(2 * kBlock, 3, 1.0f);
    std::vector<float> out(2 * kBlock);
    for (auto _ : state)
    {
        std::copy(a.begin(), a.end(), out.begin());
        chain.runBlock(out.data(), out.data() + kBlock, b.data(), b.data() + kBlock, kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    addSampleCounters(state, kBlock, kRate);
}
BENCHMARK(chainScalarReference);

struct MeterSignal
{
    MeterSignal() : left(noise(frames, 4, 0.3f)), right(noise(frames, 5, 0.3f)), interleaved(2 * frames)
    {
        for (size_t i = 0; i < frames; ++i)
        {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }
    static constexpr size_t frames = 60 * 48000;
    std::vector<float> left, right, interleaved;
};

const MeterSignal& meterSignal()
{
    static const MeterSignal s;
    return s;
}

/** The bench's 60 s signal through a meter prepared afresh per iteration,
    fed by feed(meter, signal). */
template <typename Meter, typename Feed>
void runMeterOver60s(benchmark::State& state, Feed feed)
{
    const auto& s = meterSignal();
    Meter meter;
    for (auto _ : state)
    {
        meter.prepare(kRate);
        feed(meter, s);
        const float lufs = meter.shortTermLufs;
        benchmark::DoNotOptimize(lufs);
    }
    addSampleCounters(state, MeterSignal::frames, kRate);
}

const auto sampleBySample = [](auto& meter, const MeterSignal& s)
{
    for (size_t i = 0; i < MeterSignal::frames; ++i)
        meter.processSample(s.left[i], s.right[i]);
};

const auto inHostBlocks = [](pelmora::LufsMeter& meter, const MeterSignal& s)
{
    for (size_t start = 0; start < MeterSignal::frames; start += kBlock)
    {
        const auto n = std::min<size_t>(kBlock, MeterSignal::frames - start);
        meter.process(s.left.data() + start, s.right.data() + start, static_cast<int>(n));
    }
};

/** 60 s of stereo noise through one meter, one sample per call: short-term
    loudness and window peak every 100 ms. */
void lufsMeter60s(benchmark::State& state) { runMeterOver60s<pelmora::LufsMeter>(state, sampleBySample); }
BENCHMARK(lufsMeter60s)->Unit(benchmark::kMillisecond);

/** The same signal in runs of one host block, as the processor feeds it. */
void lufsMeterInBlocks60s(benchmark::State& state) { runMeterOver60s<pelmora::LufsMeter>(state, inHostBlocks); }
BENCHMARK(lufsMeterInBlocks60s)->Unit(benchmark::kMillisecond);

/** The same signal through the meter as it was, one channel at a time. */
void lufsMeterScalarReference60s(benchmark::State& state)
{
    runMeterOver60s<scalar_reference::LufsMeter>(state, sampleBySample);
}
BENCHMARK(lufsMeterScalarReference60s)->Unit(benchmark::kMillisecond);

/** The same signal through libebur128 in short-term and sample-peak modes,
    reading both every 100 ms. */
void libebur128Meter60s(benchmark::State& state)
{
    const auto& s = meterSignal();
    const size_t chunk = 4800;
    for (auto _ : state)
    {
        ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_S | EBUR128_MODE_SAMPLE_PEAK);
        double shortTerm = 0.0, peak = 0.0;
        for (size_t start = 0; start < MeterSignal::frames; start += chunk)
        {
            ebur128_add_frames_float(st, s.interleaved.data() + 2 * start, chunk);
            ebur128_loudness_shortterm(st, &shortTerm);
            ebur128_prev_sample_peak(st, 0, &peak);
            ebur128_prev_sample_peak(st, 1, &peak);
        }
        benchmark::DoNotOptimize(shortTerm);
        benchmark::DoNotOptimize(peak);
        ebur128_destroy(&st);
    }
    addSampleCounters(state, MeterSignal::frames, kRate);
}
BENCHMARK(libebur128Meter60s)->Unit(benchmark::kMillisecond);
} // namespace

/** The meter fed in host blocks against the meter as it was, one sample and
    one channel at a time, on the bench's 60 s signal: every published value
    after every block must be the same bit for bit. */
bool reportMeterComparison()
{
    const auto& s = meterSignal();
    pelmora::LufsMeter meter;
    scalar_reference::LufsMeter reference;
    meter.prepare(kRate);
    reference.prepare(kRate);
    long differing = 0, readings = 0;
    for (size_t start = 0; start < MeterSignal::frames; start += kBlock)
    {
        const size_t n = std::min<size_t>(kBlock, MeterSignal::frames - start);
        meter.process(s.left.data() + start, s.right.data() + start, static_cast<int>(n));
        for (size_t i = start; i < start + n; ++i)
            reference.processSample(s.left[i], s.right[i]);
        const float a[] { meter.shortTermLufs.get(), meter.windowPeakDb.get(), meter.plrDb.get(), meter.livePeakL,
                          meter.livePeakR };
        const float b[] { reference.shortTermLufs, reference.windowPeakDb, reference.plrDb, reference.livePeakL,
                          reference.livePeakR };
        ++readings;
        if (std::memcmp(a, b, sizeof(a)) != 0 || std::memcmp(&meter.energySum, &reference.energySum, sizeof(double)))
            ++differing;
    }
    if (differing == 0)
        std::printf("scalar reference, meter in host blocks: %ld readings bit-identical\n", readings);
    else
        std::printf("scalar reference, meter in host blocks: %ld of %ld readings DIFFER\n", differing, readings);
    return differing == 0;
}

/** Runs the engine's chain and the scalar reference side by side on the bench
    signals and prints whether their outputs agree bit for bit, or the largest
    difference. Returns false when they differ. */
bool reportScalarReferenceComparison()
{
    struct Setup
    {
        const char* name;
        scalar_reference::Chain::Settings settings;
    };
    const Setup setups[] {
        { "every stage on (bench)", {} },
        { "stereo, band 4, no dim", { true, true, true, false, 4, 0, 3.0f } },
        { "stereo, All, trim -6 dB", { true, false, true, false, 0, 0, -6.0f } },
    };
    bool allSame = true;
    for (const auto& setup : setups)
    {
        const auto& s = setup.settings;
        pelmora::test::ScratchProcessor proc;
        scalar_reference::setParameters(*proc, s);
        proc->prepareToPlay(kRate, kBlock);
        PelmoraProcessorTestAccess access { *proc };
        scalar_reference::Chain reference;
        reference.prepare(kRate, s);

        // The bench's own block first, then 4 s of fresh noise.
        const int blocks = 1 + static_cast<int>(4 * kRate / kBlock);
        long differing = 0, samples = 0;
        double largest = 0.0;
        for (int k = 0; k < blocks; ++k)
        {
            const auto a = noise(2 * kBlock, k == 0 ? 2u : 100u + static_cast<unsigned>(k), 0.5f);
            const auto b = noise(2 * kBlock, k == 0 ? 3u : 50000u + static_cast<unsigned>(k), 1.0f);
            std::vector<float> engine(a), scalar(a);
            access.runBlock(engine.data(), engine.data() + kBlock, b.data(), b.data() + kBlock, kBlock);
            reference.runBlock(scalar.data(), scalar.data() + kBlock, b.data(), b.data() + kBlock, kBlock);
            for (size_t i = 0; i < engine.size(); ++i)
            {
                ++samples;
                if (std::memcmp(&engine[i], &scalar[i], sizeof(float)) != 0)
                {
                    ++differing;
                    largest = std::max(largest, std::abs(static_cast<double>(engine[i]) - scalar[i]));
                }
            }
        }
        const bool metersSame = proc->meterA.shortTermLufs.get() == reference.meterA.shortTermLufs
                                && proc->meterB.shortTermLufs.get() == reference.meterB.shortTermLufs
                                && proc->meterB.windowPeakDb.get() == reference.meterB.windowPeakDb
                                && proc->ceilingReductionDb.get() == reference.ceilingReductionDb
                                && proc->correlationOut.get() == reference.correlationOut;
        if (differing == 0 && metersSame)
            std::printf("scalar reference, %s: %ld samples bit-identical, meters and correlation equal\n", setup.name,
                        samples);
        else
            std::printf("scalar reference, %s: %ld of %ld samples differ, largest difference %.9g; meters %s\n",
                        setup.name, differing, samples, largest, metersSame ? "equal" : "DIFFER");
        allSame = allSame && differing == 0 && metersSame;
    }

    // The same chains through switches between blocks of odd sizes.
    const auto c = scalar_reference::compareChains(kRate, scalar_reference::switchingRun(), 11);
    if (c.identical())
        std::printf("scalar reference, switches in blocks of odd sizes: %ld samples bit-identical, readings equal "
                    "after all %ld blocks\n",
                    c.samples, c.blocks);
    else
        std::printf("scalar reference, switches in blocks of odd sizes: %ld of %ld samples differ, largest "
                    "difference %.9g, readings DIFFER after %ld of %ld blocks, first in \"%s\"\n",
                    c.differingSamples, c.samples, c.largestDifference, c.blocksWithDifferingReadings, c.blocks,
                    c.firstDifferenceIn);
    allSame = allSame && c.identical();
    return reportMeterComparison() && allSame;
}
