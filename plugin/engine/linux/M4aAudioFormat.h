#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace pelmora
{

/** Reads ".m4a" files (AAC and ALAC in an MP4 container) through FFmpeg's
    libavformat and libavcodec, the system decoder that Linux has for them.

    FFmpeg is used by a module of its own (kModuleName, in the bundle's
    Contents/Resources) that is loaded the first time a file is opened, so a
    host that never sees an .m4a never loads FFmpeg. Without the module or
    FFmpeg, no file gives a reader, as with any file that cannot be read.

    Only the MP4 demuxer is used and it reads from the given stream alone, so
    a file can never make the library open another file or a network address.
    Encrypted (DRM) tracks, codecs other than AAC and ALAC, files without an
    audio track and unknown or absurd durations give no reader. Writing is not
    supported. */
class M4aAudioFormat : public juce::AudioFormat
{
public:
    M4aAudioFormat();
    ~M4aAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;

    /** Longest stream a reader accepts: a longer declared duration is damage, not music. */
    static constexpr double kMaxDurationSeconds = 24.0 * 3600.0;

    static constexpr const char* kModuleName = "tesmar-m4a.so";

    /** The module in the bundle that holds this code: Contents/Resources
        beside the Contents/<arch> folder of the plug-in's shared object. */
    static juce::File bundledModule();

    /** Uses `module` instead of the bundled one from the next file opened on.
        For programs that hold the engine in-process rather than in a bundle. */
    static void useModule(const juce::File& module);

    /** Whether the module and FFmpeg are loaded in this process. */
    static bool isModuleLoaded();
};

} // namespace pelmora
