#pragma once

#include "PluginEditor.h"
#include "ProcessorTestAccess.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace pelmora::test
{

/** A processor on a scratch bridge file, prepared at 48 kHz, with an editor
    that is created on demand. Everything runs headless on the test thread,
    which is the message thread of the test binary. */
struct EditorRig
{
    ScratchProcessor proc;
    std::unique_ptr<PelmoraAudioProcessorEditor> editor;

    explicit EditorRig(double rate = 48000.0) { proc->prepareToPlay(rate, 512); }

    ~EditorRig() { editor.reset(); }

    PelmoraAudioProcessorEditor& open()
    {
        editor = std::make_unique<PelmoraAudioProcessorEditor>(*proc);
        return *editor;
    }

    /** Runs the chain for a while: A a sine, B seeded noise (or silence),
        and records B into the RAM history as the stream path would. A's right
        channel lags its left by aRightLagDegrees, so A's correlation is the
        cosine of that lag. */
    void feed(double seconds, float aHz = 1000.0f, float aGain = 0.25f, float bGain = 0.2f, unsigned seed = 7,
              double aRightLagDegrees = 0.0)
    {
        const double lag = juce::degreesToRadians(aRightLagDegrees);
        const double rate = proc->currentSampleRate.get();
        const int total = static_cast<int>(seconds * rate);
        std::vector<float> aL(512), aR(512), bL(512), bR(512);
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        PelmoraProcessorTestAccess access { *proc };
        for (int done = 0; done < total; done += 512)
        {
            for (int i = 0; i < 512; ++i)
            {
                const double t = (phase + i) / rate;
                const double w = 2.0 * juce::MathConstants<double>::pi * aHz * t;
                aL[(size_t) i] = aGain * static_cast<float>(std::sin(w));
                aR[(size_t) i] = aGain * static_cast<float>(std::sin(w - lag));
                bL[(size_t) i] = bGain * 0.3f * noise(rng);
                bR[(size_t) i] = bGain * 0.3f * noise(rng);
            }
            phase += 512;
            if (proc->looper.getCapacity() != 0 && ! proc->looper.isFrozen())
                proc->looper.record(bL.data(), bR.data(), 512);
            access.runBlock(aL.data(), aR.data(), bL.data(), bR.data(), 512);
        }
    }

    /** Freezes the RAM history into a loop the way the audio thread does. */
    void freeze(double loopSeconds = 8.0)
    {
        proc->looper.updateFreeze(true, loopSeconds, false, false);
        std::vector<float> l(512), r(512);
        proc->looper.renderChunk(l.data(), r.data(), 512);
    }

    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            editor->timerCallback();
    }

    double phase = 0.0;
};

/** Renders a component headless and writes it as a PNG into the build
    folder's editor-png directory. Returns the file written. */
inline juce::File writeSnapshotPng(juce::Component& c, const juce::String& name)
{
#ifdef TESMAR_EDITOR_PNG_DIR
    const juce::File dir(TESMAR_EDITOR_PNG_DIR);
#else
    const auto dir = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("editor-png");
#endif
    dir.createDirectory();
    const auto file = dir.getChildFile(name + ".png");
    const auto image = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream(image, out))
        ADD_FAILURE() << "could not write " << file.getFullPathName();
    return file;
}

/** A short WAV of a sine, written with the framework's writer. */
inline juce::File writeSineWav(const juce::File& file, double rate, double seconds, float hz = 440.0f)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> os(file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(os.get(), rate, 2, 16, {}, 0));
    if (writer == nullptr)
        return {};
    os.release();
    const int n = static_cast<int>(rate * seconds);
    juce::AudioBuffer<float> b(2, n);
    for (int i = 0; i < n; ++i)
    {
        const float v = 0.4f * std::sin(2.0f * juce::MathConstants<float>::pi * hz * (float) i / (float) rate)
                        * (0.5f + 0.5f * std::sin((float) i / (float) rate * 3.0f));
        b.setSample(0, i, v);
        b.setSample(1, i, v);
    }
    writer->writeFromAudioSampleBuffer(b, 0, n);
    return file;
}

} // namespace pelmora::test
