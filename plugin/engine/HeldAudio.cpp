#include "HeldAudio.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <new>

namespace pelmora
{
namespace
{
// Buffers grow as audio arrives: a header's claimed length is never allocated
// before the file has shown that it holds that much.
constexpr size_t kFirstReserve = (size_t) 1 << 20;

void growTo(std::vector<float>& v, size_t size, size_t limit)
{
    if (size > v.capacity())
        v.reserve(std::min(limit, std::max(size, 2 * v.capacity())));
    v.resize(size);
}

/** Decoded frames of up to two channels, capped at `limit` frames. */
struct Frames
{
    std::vector<float>* ch[2];
    int numDest;
    size_t limit;
    size_t count = 0;

    /** Room for `n` more frames (fewer at the cap); returns where they go. */
    size_t append(size_t n)
    {
        const size_t from = count;
        count = std::min(limit, count + n);
        for (int c = 0; c < numDest; ++c)
            growTo(*ch[c], count, limit);
        return from;
    }
};

// PCM holds a fixed number of bytes per frame, so the bytes from where its
// audio starts bound the frames it can hold, whatever its header says.
bool isPcm(const juce::AudioFormatReader& r)
{
    return r.getFormatName() == "WAV file" || r.getFormatName() == "AIFF file";
}

/** Where the audio of a WAV or AIFF file starts, found as the framework's
    readers find it (the last data chunk their walk meets), or -1 when there is
    none. AIFF's sound chunk names its start with an offset of its own. */
juce::int64 pcmDataStart(juce::InputStream& in, bool aiff)
{
    const juce::int64 size = in.getTotalLength();
    auto readTag = [&]() { return (juce::uint32) in.readIntBigEndian(); };
    auto readSize = [&]() { return (juce::uint32) (aiff ? in.readIntBigEndian() : in.readInt()); };
    constexpr auto tag = [](const char* s)
    {
        return (juce::uint32) ((juce::uint8) s[0] << 24 | (juce::uint8) s[1] << 16 | (juce::uint8) s[2] << 8
                               | (juce::uint8) s[3]);
    };

    const auto first = readTag();
    juce::int64 end = size;
    if (aiff || first == tag("RIFF"))
        end = std::min(size, (juce::int64) readSize() + 8);
    else if (first == tag("RF64"))
        readSize();
    else
        return -1;
    if (aiff && first != tag("FORM"))
        return -1;
    const auto type = readTag();
    if (aiff ? type != tag("AIFF") && type != tag("AIFC") : type != tag("WAVE"))
        return -1;

    juce::int64 start = -1;
    for (juce::int64 pos = in.getPosition(); pos + 8 <= end; )
    {
        if (! in.setPosition(pos))
            break;
        const auto chunk = readTag();
        const juce::int64 length = readSize();
        const juce::int64 body = pos + 8;
        if (! aiff && chunk == tag("data"))
            start = body;
        else if (aiff && chunk == tag("SSND"))
        {
            // The offset is counted from the end of the chunk's 8-byte field pair;
            // one that points outside the file leaves the file without audio.
            const juce::int64 offset = (juce::int32) in.readIntBigEndian();
            start = offset < 0 || body + 8 + offset > size ? size : body + 8 + offset;
        }
        // Padded to an even length (WAV) or an even address (AIFF), as the readers do.
        pos = body + length;
        pos += aiff ? (pos & 1) : (length & 1);
    }
    return start;
}

juce::int64 pcmFramesHeld(const juce::AudioFormatReader& r, const juce::File& file)
{
    if (! isPcm(r))
        return std::numeric_limits<juce::int64>::max();
    const juce::int64 bytesPerFrame = (juce::int64) r.numChannels * (((juce::int64) r.bitsPerSample + 7) / 8);
    auto stream = file.createInputStream();
    if (stream == nullptr || bytesPerFrame <= 0)
        return 0;
    // Buffered: a file of many small chunks costs few reads.
    juce::BufferedInputStream in(stream.get(), 4096, false);
    const auto start = pcmDataStart(in, r.getFormatName() == "AIFF file");
    return start < 0 ? 0 : std::max<juce::int64>(0, in.getTotalLength() - start) / bytesPerFrame;
}

// The framework's FLAC and Ogg Vorbis readers fill the frames their header
// claims with silence once the data ends, so those formats are decoded here
// with the same libraries until the decoder itself runs out. The samples are
// those the framework's readers give.
struct FlacDecode
{
    juce::InputStream& in;
    Frames& out;
    unsigned bitsPerSample = 0;

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* self)
    {
        const int got = static_cast<FlacDecode*>(self)->in.read(buffer, (int) std::min<size_t>(*bytes, INT_MAX));
        *bytes = (size_t) std::max(0, got);
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* self)
    {
        auto& d = *static_cast<FlacDecode*>(self);
        const unsigned bits = d.bitsPerSample != 0 ? d.bitsPerSample : frame->header.bits_per_sample;
        if (bits == 0 || bits > 32 || frame->header.channels == 0)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        const size_t from = d.out.append(frame->header.blocksize);
        const size_t n = d.out.count - from;
        const unsigned shift = 32 - bits;
        constexpr float scale = 1.0f / (float) 0x7fffffff;
        for (int c = 0; c < d.out.numDest; ++c)
        {
            const auto* src = buffer[std::min<unsigned>((unsigned) c, frame->header.channels - 1)];
            float* dest = d.out.ch[c]->data() + from;
            for (size_t i = 0; i < n; ++i)
                dest[i] = (float) (int) ((uint32_t) src[i] << shift) * scale;
        }
        return d.out.count < d.out.limit ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                         : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }

    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* self)
    {
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<FlacDecode*>(self)->bitsPerSample = m->data.stream_info.bits_per_sample;
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    void run()
    {
        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            throw std::bad_alloc();
        if (FLAC__stream_decoder_init_stream(decoder, read, nullptr, nullptr, nullptr, nullptr, write, metadata, error,
                                             this)
            == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        {
            try
            {
                FLAC__stream_decoder_process_until_end_of_stream(decoder);
            }
            catch (...)
            {
                FLAC__stream_decoder_delete(decoder);
                throw;
            }
        }
        FLAC__stream_decoder_delete(decoder);
    }
};

size_t oggRead(void* ptr, size_t size, size_t count, void* in)
{
    if (size == 0)
        return 0;
    const auto bytes = (int) std::min<size_t>(size * count, INT_MAX);
    return (size_t) std::max(0, static_cast<juce::InputStream*>(in)->read(ptr, bytes)) / size;
}

int oggSeek(void* in, ogg_int64_t offset, int whence)
{
    auto* s = static_cast<juce::InputStream*>(in);
    if (whence == SEEK_CUR)
        offset += s->getPosition();
    else if (whence == SEEK_END)
        offset += s->getTotalLength();
    return s->setPosition(offset) ? 0 : -1;
}

long oggTell(void* in) { return (long) static_cast<juce::InputStream*>(in)->getPosition(); }

void decodeOgg(juce::InputStream& in, Frames& out)
{
    OggVorbis_File vf;
    const ov_callbacks callbacks { oggRead, oggSeek, nullptr, oggTell };
    if (ov_open_callbacks(&in, &vf, nullptr, 0, callbacks) != 0)
        return;
    struct Clear
    {
        OggVorbis_File& f;
        ~Clear() { ov_clear(&f); }
    } clear { vf };

    // A hole (lost pages) is skipped, as the reader does; anything else ends the data.
    for (int holes = 0; out.count < out.limit && holes < 1000;)
    {
        float** pcm = nullptr;
        int stream = 0;
        const auto want = (int) std::min<size_t>(4096, out.limit - out.count);
        const long got = ov_read_float(&vf, &pcm, want, &stream);
        if (got == OV_HOLE)
        {
            ++holes;
            continue;
        }
        const auto* info = ov_info(&vf, -1);
        if (got <= 0 || info == nullptr || info->channels < 1)
            break;
        const size_t from = out.append((size_t) got);
        for (int c = 0; c < out.numDest; ++c)
            std::copy_n(pcm[std::min(c, info->channels - 1)], out.count - from, out.ch[c]->data() + from);
    }
}

// Any other reader, in blocks. The framework's MP3 reader and the .m4a reader
// return false once the data ends inside a block, with silence from there on.
void decodeBlocks(juce::AudioFormatReader& reader, Frames& out)
{
    constexpr int kBlock = 1 << 16;
    while (out.count < out.limit)
    {
        const size_t from = out.append(kBlock);
        const int m = (int) (out.count - from);
        float* dest[2] = { out.ch[0]->data() + from, out.numDest > 1 ? out.ch[1]->data() + from : nullptr };
        if (! reader.read(dest, out.numDest, (juce::int64) from, m))
        {
            // The block's audio ends at its last sound; the rest is the reader's filling.
            size_t held = (size_t) m;
            auto silentAt = [&](size_t i)
            {
                for (int c = 0; c < out.numDest; ++c)
                    if (dest[c][i] != 0.0f)
                        return false;
                return true;
            };
            while (held > 0 && silentAt(held - 1))
                --held;
            out.count = from + held;
            return;
        }
    }
}
} // namespace

size_t decodeHeldAudio(std::unique_ptr<juce::AudioFormatReader> reader, const juce::File& file, juce::int64 maxFrames,
                       std::vector<float>& left, std::vector<float>& right)
{
    left.clear();
    right.clear();
    if (reader == nullptr || reader->numChannels < 1)
        return 0;
    const juce::int64 n = std::min({ maxFrames, reader->lengthInSamples, pcmFramesHeld(*reader, file) });
    if (n <= 0)
        return 0;

    const int numDest = reader->numChannels >= 2 ? 2 : 1;
    Frames frames { { &left, &right }, numDest, (size_t) n };
    // PCM's length, bounded by its bytes, is known at once; a coded file's
    // buffers start modest and grow with what it holds.
    const size_t reserve = isPcm(*reader) ? (size_t) n : std::min((size_t) n, kFirstReserve);
    for (int c = 0; c < numDest; ++c)
        frames.ch[c]->reserve(reserve);

    const auto format = reader->getFormatName();
    if (format == "FLAC file" || format == "Ogg-Vorbis file")
    {
        reader.reset();
        auto in = file.createInputStream();
        if (in == nullptr)
            return 0;
        if (format == "FLAC file")
            FlacDecode { *in, frames }.run();
        else
            decodeOgg(*in, frames);
    }
    else
    {
        decodeBlocks(*reader, frames);
    }

    const size_t held = frames.count;
    for (int c = 0; c < numDest; ++c)
    {
        frames.ch[c]->resize(held);
        if (frames.ch[c]->capacity() != held)
            frames.ch[c]->shrink_to_fit();
    }
    return held;
}

} // namespace pelmora
