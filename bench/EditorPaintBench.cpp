// One 30 Hz tick of the editor plus one full software-rendered paint of the
// window (children included), with meters, spectra, scope and RAM history live.
#include "PluginEditor.h"
#include "ProcessorTestAccess.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int kBlock = 512;

juce::File writeTone(const juce::File& file, double seconds, float hz)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w(
        wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 2, 16, {}, 0));
    const int n = (int) (48000.0 * seconds);
    juce::AudioBuffer<float> b(2, n);
    for (int i = 0; i < n; ++i)
    {
        const float v = 0.3f * std::sin(2.0f * juce::MathConstants<float>::pi * hz * (float) i / 48000.0f);
        b.setSample(0, i, v);
        b.setSample(1, i, 0.8f * v);
    }
    w->writeFromAudioSampleBuffer(b, 0, n);
    return file;
}

/** A processor fed like a host would between two ticks: A a sine, B noise
    (also recorded into the RAM history as the stream path does). */
struct LiveWindow
{
    explicit LiveWindow(bool fileMode)
    {
        proc->prepareToPlay(48000.0, kBlock);
        if (fileMode)
        {
            dir = juce::File::createTempFile("editor-bench");
            dir.createDirectory();
            juce::Array<juce::File> files;
            for (int k = 0; k < 3; ++k)
                files.add(writeTone(dir.getChildFile("Reference " + juce::String(k + 1) + ".wav"), 20.0,
                                    220.0f * (float) (k + 1)));
            proc->loadLocalReferenceFiles(files, false);
            proc->filePlayer.setTrackLoop(0.2, 0.6, true);
            proc->playlistExpanded = true;
            pelmora::test::setParam(*proc, "refInputMode", 1.0f);
        }
        pelmora::test::setParam(*proc, "sourceAB", 1.0f);
        editor = std::make_unique<PelmoraAudioProcessorEditor>(*proc);
        feed(2.0);
        for (int i = 0; i < 30; ++i)
            editor->timerCallback();
    }

    ~LiveWindow()
    {
        editor.reset();
        if (dir.exists())
            dir.deleteRecursively();
    }

    void feed(double seconds)
    {
        PelmoraProcessorTestAccess access { *proc };
        for (int done = 0; done < (int) (seconds * 48000.0); done += kBlock)
        {
            for (int i = 0; i < kBlock; ++i)
            {
                aL[(size_t) i] =
                    0.25f * std::sin(2.0f * juce::MathConstants<float>::pi * 1000.0f * (float) (phase + i) / 48000.0f);
                aR[(size_t) i] = 0.9f * aL[(size_t) i];
                bL[(size_t) i] = 0.1f * noise(rng);
                bR[(size_t) i] = 0.1f * noise(rng);
            }
            phase = (phase + kBlock) % 48000;
            if (proc->looper.getCapacity() != 0 && ! proc->looper.isFrozen())
                proc->looper.record(bL.data(), bR.data(), kBlock);
            access.runBlock(aL.data(), aR.data(), bL.data(), bR.data(), kBlock);
        }
    }

    pelmora::test::ScratchProcessor proc;
    std::unique_ptr<PelmoraAudioProcessorEditor> editor;
    juce::File dir;
    std::vector<float> aL = std::vector<float>(kBlock), aR = aL, bL = aL, bR = aL;
    std::mt19937 rng { 3 };
    std::normal_distribution<float> noise { 0.0f, 1.0f };
    int phase = 0;
};

/** arg: 0 stream mode (820 x 512), 1 file mode with the playlist (820 x 638).
    `timeTheTick`: the timer tick counts with the paint, else only the paint does. */
void runTickAndPaint(benchmark::State& state, bool timeTheTick)
{
    LiveWindow w(state.range(0) != 0);
    auto& ed = *w.editor;
    juce::Image image(juce::Image::ARGB, ed.getWidth(), ed.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        state.PauseTiming();
        w.feed(1.0 / 30.0);
        if (! timeTheTick)
            ed.timerCallback();
        state.ResumeTiming();
        if (timeTheTick)
            ed.timerCallback();
        juce::Graphics g(image);
        ed.paintEntireComponent(g, true);
    }
    state.SetLabel(juce::String(ed.getWidth()).toStdString() + "x" + juce::String(ed.getHeight()).toStdString());
}

void BM_EditorTickAndPaint(benchmark::State& state) { runTickAndPaint(state, true); }
BENCHMARK(BM_EditorTickAndPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

/** The paint alone, on the same live window. */
void BM_EditorPaint(benchmark::State& state) { runTickAndPaint(state, false); }
BENCHMARK(BM_EditorPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
} // namespace
