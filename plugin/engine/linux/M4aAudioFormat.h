#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace pelmora
{

/** Reads ".m4a" files (AAC and ALAC in an MP4 container) through FFmpeg's
    libavformat and libavcodec, the system decoder that Linux has for them.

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
};

} // namespace pelmora
