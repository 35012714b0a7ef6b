// The engine's audio-thread cost: the whole processBlock, the per-sample chain
// with a loud reference, and the loudness meter against libebur128.
#include "ProcessorTestAccess.h"
#include "LufsMeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <juce_events/juce_events.h>

#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

void setEveryStageOn(PelmoraAudioProcessor& p)
{
    using namespace pelmora;
    test::setParam(p, ParamIds::sourceAB, 1.0f);
    test::setParam(p, ParamIds::bandSolo, 2.0f);
    test::setParam(p, ParamIds::autoMatch, 1.0f);
    test::setParam(p, ParamIds::safeCeiling, 1.0f);
    test::setParam(p, ParamIds::monitorMode, 2.0f);
    test::setParam(p, ParamIds::dimEnabled, 1.0f);
    test::setParam(p, ParamIds::bGainDb, 6.0f);
}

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

/** 60 s of stereo noise through one meter: short-term loudness and window peak
    every 100 ms. */
void lufsMeter60s(benchmark::State& state)
{
    const auto& s = meterSignal();
    pelmora::LufsMeter meter;
    for (auto _ : state)
    {
        meter.prepare(kRate);
        for (size_t i = 0; i < MeterSignal::frames; ++i)
            meter.processSample(s.left[i], s.right[i]);
        benchmark::DoNotOptimize(meter.shortTermLufs.get());
    }
    addSampleCounters(state, MeterSignal::frames, kRate);
}
BENCHMARK(lufsMeter60s)->Unit(benchmark::kMillisecond);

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
