// The editor's cost per 30 Hz frame: one timer tick (parameters, meters, two
// 4096-point spectra, overview, snapshot bookkeeping) plus one full paint of
// the 820 x 512 window with the software renderer, while meters and spectra
// carry live signals.
#include "../tests/engine/ProcessorTestAccess.h"
#include "PluginEditor.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
struct LiveEditor
{
    pelmora::test::ScratchProcessor proc;
    std::unique_ptr<PelmoraAudioProcessorEditor> editor;
    juce::Image image { juce::Image::ARGB, 820, 512, true, juce::SoftwareImageType() };
    std::mt19937 rng { 5 };
    std::uniform_real_distribution<float> u { -0.5f, 0.5f };
    PelmoraProcessorTestAccess access { *proc };
    std::vector<float> aL = std::vector<float>(512), aR = aL, bL = aL, bR = aL;

    LiveEditor()
    {
        proc->prepareToPlay(48000.0, 512);
        pelmora::test::setParam(*proc, pelmora::ParamIds::sourceAB, 1.0f);
        for (int i = 0; i < 400; ++i) // about 4 s of signal: meters, rings and RAM history filled
            block();
        editor = std::make_unique<PelmoraAudioProcessorEditor>(*proc);
        for (int i = 0; i < 8; ++i)
            editor->timerCallback();
    }

    /** One host block: noise in A and B, recorded as the stream path would. */
    void block()
    {
        for (size_t i = 0; i < 512; ++i)
        {
            aL[i] = u(rng);
            aR[i] = u(rng);
            bL[i] = 0.5f * u(rng);
            bR[i] = 0.5f * u(rng);
        }
        proc->looper.record(bL.data(), bR.data(), 512);
        access.runBlock(aL.data(), aR.data(), bL.data(), bR.data(), 512);
    }

    void paint()
    {
        juce::Graphics g(image);
        editor->paintEntireComponent(g, true);
    }
};

void BM_EditorTickAndPaint(benchmark::State& state)
{
    LiveEditor live;
    for (auto _ : state)
    {
        state.PauseTiming();
        live.block(); // new audio between frames, as the host would deliver
        state.ResumeTiming();
        live.editor->timerCallback();
        live.paint();
        benchmark::DoNotOptimize(live.image.getPixelAt(400, 200));
    }
}

void BM_EditorTick(benchmark::State& state)
{
    LiveEditor live;
    for (auto _ : state)
    {
        live.editor->timerCallback();
        benchmark::DoNotOptimize(live.editor->spectrumA[90]);
    }
}

void BM_EditorPaint(benchmark::State& state)
{
    LiveEditor live;
    for (auto _ : state)
    {
        live.paint();
        benchmark::DoNotOptimize(live.image.getPixelAt(400, 200));
    }
}
} // namespace

BENCHMARK(BM_EditorTickAndPaint)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EditorTick)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EditorPaint)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
