// Renders the plug-in's window as it stands after a stretch of audio, in this
// process and without a display: the demo hands over the hosted plug-in's
// saved state and the last seconds of its mix, and gets a PNG back.
#include "OutputFile.h"
#include "M4aAudioFormat.h"
#include "PluginEditor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>

namespace
{
/** The plug-in's own state inside a VST3 host's state block; the block itself
    when it is not wrapped. */
juce::MemoryBlock componentState(const juce::MemoryBlock& hostState)
{
    if (auto host = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize()))
        if (auto* component = host->getChildByName("IComponent"))
        {
            juce::MemoryBlock inner;
            if (inner.fromBase64Encoding(component->getAllSubText()))
                return inner;
        }
    return hostState;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: tesmar_editor_snapshot state.bin mix.wav window.png\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    // The demo passes paths the framework made, in UTF-8.
    auto file = [&](int k) { return juce::File(juce::String::fromUTF8(argv[k])); };
    const juce::File stateFile(file(1)), mixFile(file(2)), pngFile(file(3));
#ifdef TESMAR_M4A_MODULE
    // The processor runs here, not in the bundle: the playlist's .m4a entries
    // are decoded by the module built beside it.
    pelmora::M4aAudioFormat::useModule(juce::File(TESMAR_M4A_MODULE));
#endif

    juce::MemoryBlock hostState;
    if (! stateFile.loadFileAsData(hostState))
    {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // By its contents: the mix may come under a name without its extension.
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(mixFile.createInputStream()));
    if (reader == nullptr)
    {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    const double rate = reader->sampleRate;
    const int total = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> mix(2, total);
    reader->read(&mix, 0, total, 0, true, true);

    int status = 0;
    {
        PelmoraAudioProcessor proc;
        const auto state = componentState(hostState);
        proc.setStateInformation(state.getData(), (int) state.getSize());
        proc.prepareToPlay(rate, 512);
        PelmoraAudioProcessorEditor editor(proc);

        juce::AudioBuffer<float> block(2, 512);
        juce::MidiBuffer midi;
        const int perTick = std::max(1, (int) (rate / 30.0));
        int sinceTick = 0;
        for (int pos = 0; pos < total; pos += 512)
        {
            const int n = std::min(512, total - pos);
            block.setSize(2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                block.copyFrom(c, 0, mix, c, pos, n);
            proc.processBlock(block, midi);
            if ((sinceTick += n) >= perTick)
            {
                sinceTick -= perTick;
                editor.timerCallback();
            }
        }
        editor.timerCallback();

        const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
        // Encoded first, then written with every write and the close checked:
        // a full disk must not pass for a picture.
        juce::MemoryOutputStream encoded;
        juce::PNGImageFormat png;
        juce::String error;
        if (! png.writeImageToStream(image, encoded)
            || ! pelmora::demo::writeWhole(pngFile, encoded.getData(), encoded.getDataSize(), error))
        {
            std::fprintf(stderr, "cannot write %s: %s\n", argv[3],
                         error.isNotEmpty() ? error.toRawUTF8() : "the picture did not encode");
            status = 1;
        }
        proc.releaseResources();
    }
    return status;
}
