// The editor's timer tick alone (parameters, meters, scope copies, two
// 4096-point spectra, RAM overview, snapshot bookkeeping) while meters and
// spectra carry live signals; EditorPaintBench.cpp measures it with a paint.
#include "PluginEditor.h"
#include "ProcessorTestAccess.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
struct LiveEditor
{
    pelmora::test::ScratchProcessor proc;
    std::unique_ptr<PelmoraAudioProcessorEditor> editor;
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
};

void BM_EditorTimerTick(benchmark::State& state)
{
    LiveEditor live;
    for (auto _ : state)
    {
        live.editor->timerCallback();
        benchmark::DoNotOptimize(live.editor->spectrumA[90]);
    }
}

} // namespace

BENCHMARK(BM_EditorTimerTick)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
