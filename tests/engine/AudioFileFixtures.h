#pragma once

// Audio files made on the spot with the framework's writers, in a temporary
// folder that goes away with the fixture.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace pelmora::test
{

class TempFolder
{
public:
    // mkdtemp, not a "nonexistent" name: ctest runs test processes in parallel,
    // and two of them could pick and then delete the same folder.
    TempFolder() : dir(makeUniqueDir()) {}
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File file(const juce::String& name) const { return dir.getChildFile(name); }
    const juce::File dir;

private:
    static juce::File makeUniqueDir()
    {
        auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getChildFile("tesmar-files-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (mkdtemp(pattern.data()) == nullptr)
            return {};
        return juce::File(pattern);
    }
};

/** Sample generator: (channel, frame) -> value. */
using SampleFn = std::function<float(int, juce::int64)>;

inline SampleFn sine(double freq, double rate, float amp = 0.5f)
{
    return [=](int, juce::int64 i)
    { return amp * (float) std::sin(2.0 * juce::MathConstants<double>::pi * freq * (double) i / rate); };
}

/** Writes `frames` frames in blocks, so long files cost little memory. */
inline bool writeAudio(juce::AudioFormat& format, const juce::File& f, double rate, int channels, juce::int64 frames,
                       const SampleFn& fn, int bits = 16, int quality = 0)
{
    f.deleteFile();
    auto* out = new juce::FileOutputStream(f);
    if (out->failedToOpen())
    {
        delete out;
        return false;
    }
    std::unique_ptr<juce::AudioFormatWriter> w(
        format.createWriterFor(out, rate, (unsigned) channels, bits, {}, quality));
    if (w == nullptr)
    {
        delete out;
        return false;
    }
    constexpr int kBlock = 8192;
    juce::AudioBuffer<float> buf(channels, kBlock);
    for (juce::int64 pos = 0; pos < frames; pos += kBlock)
    {
        const int n = (int) std::min<juce::int64>(kBlock, frames - pos);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buf.setSample(c, i, fn(c, pos + i));
        if (! w->writeFromAudioSampleBuffer(buf, 0, n))
            return false;
    }
    return true;
}

inline bool writeWav(const juce::File& f, double rate, int channels, juce::int64 frames, const SampleFn& fn,
                     int bits = 16)
{
    juce::WavAudioFormat wav;
    return writeAudio(wav, f, rate, channels, frames, fn, bits);
}

} // namespace pelmora::test
