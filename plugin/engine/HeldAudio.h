#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace pelmora
{

/** Decodes the audio a file really holds, at most `maxFrames` frames, into
    `left` and, for a file of two or more channels, `right` (else `right` stays
    empty). A header may claim more than the file holds, and a file may be cut
    short: the buffers grow with the audio found and decoding stops where the
    data ends, so time and memory follow the content, not the header. PCM is
    bounded by the file's bytes from where its audio starts (what comes before
    is header, not audio); coded formats stop where their decoder does.
    `reader` must have been made for `file`. Returns the number of frames, 0
    when nothing decodes. Throws std::bad_alloc when memory runs out. */
size_t decodeHeldAudio(std::unique_ptr<juce::AudioFormatReader> reader, const juce::File& file, juce::int64 maxFrames,
                       std::vector<float>& left, std::vector<float>& right);

} // namespace pelmora
