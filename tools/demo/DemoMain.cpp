// Headless host: plays a mix (A) through the built plug-in in real-time mode
// and writes what comes out, so the main job runs without a DAW.
#include "../host/HostedPlugin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace
{
constexpr int kBlock = 512;

juce::AudioBuffer<float> generatedMix(double rate, int seconds)
{
    juce::AudioBuffer<float> mix(2, (int) (rate * seconds));
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int i = 0; i < mix.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const float bass = 0.25f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 55.0 * t);
        const float lead = 0.15f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * t)
                           * (0.5f + 0.5f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 0.5 * t));
        const float n = noise(rng);
        mix.setSample(0, i, bass + lead + n);
        mix.setSample(1, i, bass + 0.8f * lead + n);
    }
    return mix;
}

bool readWav(const juce::File& f, juce::AudioBuffer<float>& out, double& rate)
{
    juce::AudioFormatManager fm;
    fm.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r(fm.createReaderFor(f));
    if (r == nullptr || r->lengthInSamples <= 0 || r->lengthInSamples > (juce::int64) 3600 * 192000)
        return false;
    out.setSize(2, (int) r->lengthInSamples);
    r->read(&out, 0, (int) r->lengthInSamples, 0, true, r->numChannels > 1);
    if (r->numChannels == 1)
        out.copyFrom(1, 0, out, 0, 0, out.getNumSamples());
    rate = r->sampleRate;
    return true;
}

float dbfs(float rms) { return rms > 1.0e-9f ? 20.0f * std::log10(rms) : -180.0f; }

void usage()
{
    std::puts("usage: tesmar_demo [--in mix.wav] [--out out.wav] [--bundle path.vst3] [paramId=value ...]\n"
              "  Values are plain: 0/1 for switches, dB for bGainDb, an index for choices.");
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::File bundle = pelmora::host::builtBundle();
    juce::File inFile, outFile = juce::File::getCurrentWorkingDirectory().getChildFile("tesmar-demo-out.wav");
    juce::StringPairArray params;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String a(argv[i]);
        auto next = [&]() { return i + 1 < argc ? juce::String(argv[++i]) : juce::String(); };
        if (a == "--in") inFile = juce::File::getCurrentWorkingDirectory().getChildFile(next());
        else if (a == "--out") outFile = juce::File::getCurrentWorkingDirectory().getChildFile(next());
        else if (a == "--bundle") bundle = juce::File::getCurrentWorkingDirectory().getChildFile(next());
        else if (a.contains("=")) params.set(a.upToFirstOccurrenceOf("=", false, false), a.fromFirstOccurrenceOf("=", false, false));
        else { usage(); return a == "--help" ? 0 : 2; }
    }

    double rate = 48000.0;
    juce::AudioBuffer<float> mix;
    if (inFile != juce::File())
    {
        if (! readWav(inFile, mix, rate))
        {
            std::fprintf(stderr, "cannot read %s\n", inFile.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    else
    {
        mix = generatedMix(rate, 10);
    }

    if (auto err = pelmora::host::checkBinaryLinks(bundle); err.isNotEmpty())
    {
        std::fprintf(stderr, "bundle does not link: %s\n", err.toRawUTF8());
        return 1;
    }

    juce::VST3PluginFormat format;
    juce::String error;
    juce::PluginDescription desc;
    auto plugin = pelmora::host::loadBundle(format, bundle, rate, kBlock, error, &desc);
    if (plugin == nullptr)
    {
        std::fprintf(stderr, "cannot load %s: %s\n", bundle.getFullPathName().toRawUTF8(), error.toRawUTF8());
        return 1;
    }
    std::printf("plug-in: %s by %s, version %s, category %s\n", desc.name.toRawUTF8(),
                desc.manufacturerName.toRawUTF8(), desc.version.toRawUTF8(), desc.category.toRawUTF8());

    for (auto& key : params.getAllKeys())
    {
        auto* p = pelmora::host::findParameter(*plugin, key);
        if (p == nullptr)
        {
            std::fprintf(stderr, "unknown parameter id: %s\n", key.toRawUTF8());
            return 2;
        }
        p->setValueNotifyingHost(pelmora::host::normalisedFor(*p, params[key]));
        std::printf("set %s = %s\n", key.toRawUTF8(), p->getCurrentValueAsText().toRawUTF8());
    }

    plugin->setNonRealtime(false);
    plugin->enableAllBuses();
    plugin->prepareToPlay(rate, kBlock);

    const int total = mix.getNumSamples();
    juce::AudioBuffer<float> out(2, total);
    juce::AudioBuffer<float> block(2, kBlock);
    juce::MidiBuffer midi;
    const int perSecond = (int) rate;
    double sumA = 0.0, sumOut = 0.0;
    int counted = 0, second = 0;

    for (int pos = 0; pos < total; pos += kBlock)
    {
        const int n = std::min(kBlock, total - pos);
        block.setSize(2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            block.copyFrom(c, 0, mix, c, pos, n);
        plugin->processBlock(block, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom(c, pos, block, c, 0, n);

        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < 2; ++c)
            {
                sumA += (double) mix.getSample(c, pos + i) * mix.getSample(c, pos + i);
                sumOut += (double) block.getSample(c, i) * block.getSample(c, i);
            }
            if (++counted == perSecond)
            {
                std::printf("second %3d  A %7.2f dBFS RMS  out %7.2f dBFS RMS\n", ++second,
                            dbfs((float) std::sqrt(sumA / (2.0 * counted))), dbfs((float) std::sqrt(sumOut / (2.0 * counted))));
                sumA = sumOut = 0.0;
                counted = 0;
            }
        }
    }
    plugin->releaseResources();

    outFile.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(outFile), rate, 2, 24, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer(out, 0, total))
    {
        std::fprintf(stderr, "cannot write %s\n", outFile.getFullPathName().toRawUTF8());
        return 1;
    }
    writer.reset();
    std::printf("wrote %s (%d frames at %.0f Hz)\n", outFile.getFullPathName().toRawUTF8(), total, rate);
    return 0;
}
