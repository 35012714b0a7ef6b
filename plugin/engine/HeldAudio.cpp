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

/** Reads a file's header as the framework's readers read their file stream:
    a value cut short by the file's end reads as 0, and the position moves on
    by the bytes there were. */
struct HeaderCursor
{
    juce::InputStream& in;
    const juce::int64 size;
    juce::int64 pos = 0;

    juce::uint64 read(int numBytes, bool bigEndian)
    {
        unsigned char b[8] = {};
        int got = 0;
        if (pos >= 0 && pos < size && in.setPosition(pos))
            got = std::max(0, in.read(b, numBytes));
        pos += got;
        if (got != numBytes)
            return 0;
        juce::uint64 v = 0;
        for (int k = 0; k < numBytes; ++k)
            v |= (juce::uint64) b[bigEndian ? numBytes - 1 - k : k] << (8 * k);
        return v;
    }

    juce::uint32 le32() { return (juce::uint32) read(4, false); }
    juce::uint32 be32() { return (juce::uint32) read(4, true); }
    juce::uint32 chunkId() { return be32(); }
    void skip(int numBytes) { pos += std::min<juce::int64>(numBytes, std::max<juce::int64>(0, size - pos)); }
};

constexpr juce::uint32 tag(const char* s)
{
    return (juce::uint32) ((juce::uint8) s[0] << 24 | (juce::uint8) s[1] << 16 | (juce::uint8) s[2] << 8
                           | (juce::uint8) s[3]);
}

// The walks below follow the framework's WAV and AIFF readers step by step:
// the data chunk they find is the one the reader plays, so the bytes from its
// start bound what the reader can give. Each returns where that audio starts,
// or -1 when the reader finds none.

/** A WAV reader's frame as it works it out from a format chunk: past 64 bits a
    sample from the byte rate, otherwise from channels and bits in its unsigned
    32-bit arithmetic. */
juce::int32 wavFrameBytes(HeaderCursor& c)
{
    c.skip(2);
    const auto channels = (juce::uint32) (juce::int16) c.read(2, false);
    const auto rate = (juce::int32) c.le32();
    const auto bytesPerSecond = (juce::int32) c.le32();
    c.skip(2);
    const auto bits = (juce::uint32) (juce::int16) c.read(2, false);
    if (bits > 64 && rate != 0)
        return (juce::int32) ((juce::int64) bytesPerSecond / rate);
    return (juce::int32) (channels * bits / 8);
}

/** Also gives the reader's frame size, from the last format chunk it reads. */
juce::int64 wavDataStart(HeaderCursor& c, juce::int32& bytesPerFrame)
{
    const auto first = c.chunkId();
    const bool rf64 = first == tag("RF64");
    juce::uint64 end = 0; // RF64 has it from its ds64 chunk, or has none
    if (rf64)
        c.skip(4);
    else if (first == tag("RIFF"))
    {
        const juce::uint64 riffLength = c.le32();
        end = riffLength + (juce::uint64) c.pos;
    }
    else
        return -1;

    const auto riffStart = c.pos;
    if (c.chunkId() != tag("WAVE"))
        return -1;
    juce::int64 dataLength = 0;
    if (rf64 && c.chunkId() == tag("ds64"))
    {
        const auto length = c.le32();
        if (length < 28)
            return -1;
        const auto chunkEnd = c.pos + length + (length & 1);
        end = c.read(8, false) + (juce::uint64) riffStart;
        dataLength = (juce::int64) c.read(8, false);
        c.pos = chunkEnd;
    }

    // The chunks the reader knows; an unknown one of length 0 ends its walk.
    static constexpr juce::uint32 known[] = { tag("fmt "), tag("bext"), tag("smpl"), tag("inst"),
                                              tag("INST"), tag("cue "), tag("axml"), tag("iXML"),
                                              tag("LIST"), tag("acid"), tag("Trkn") };
    juce::int64 start = -1;
    while ((juce::uint64) c.pos < end && c.pos < c.size)
    {
        const auto type = c.chunkId();
        const juce::uint32 length = c.le32();
        juce::int64 chunkEnd = c.pos + length + (length & 1);
        if (type == tag("fmt "))
        {
            bytesPerFrame = wavFrameBytes(c);
        }
        else if (type == tag("data"))
        {
            // RF64's data chunk is as long as its ds64 says, when that says anything.
            if (rf64 && dataLength > 0)
            {
                if (dataLength > std::numeric_limits<juce::int64>::max() - c.pos - 1)
                    return c.pos;
                chunkEnd = c.pos + dataLength + (dataLength & 1);
            }
            start = c.pos;
        }
        else if (std::find(std::begin(known), std::end(known), type) == std::end(known) && chunkEnd <= c.pos)
        {
            break;
        }
        c.pos = chunkEnd;
    }
    return start;
}

juce::int64 aiffDataStart(HeaderCursor& c)
{
    if (c.chunkId() != tag("FORM"))
        return -1;
    const auto formLength = (juce::int32) c.be32();
    const juce::int64 end = c.pos + formLength;
    const auto form = c.chunkId();
    if (form != tag("AIFF") && form != tag("AIFC"))
        return -1;

    bool hasVersion = false, hasData = false, hasFormat = false;
    juce::int64 start = -1;
    while (c.pos < end)
    {
        const auto type = c.chunkId();
        const juce::uint32 length = c.be32();
        const juce::int64 chunkEnd = c.pos + length;
        if (type == tag("FVER"))
        {
            hasVersion = true;
            const auto version = c.be32();
            if (version != 0 && version != 0xa2805140u)
                break;
        }
        else if (type == tag("COMM"))
        {
            hasFormat = true;
            c.skip(8);
            const auto rateHigh = c.read(2, true); // the 80-bit rate's sign and exponent
            c.skip(8);
            if ((rateHigh & 0x8000) != 0 || rateHigh < 0x4000 || rateHigh > 0x401c)
                break;
            if (length > 18)
            {
                const auto compression = c.chunkId();
                if (compression != tag("NONE") && compression != tag("twos") && compression != tag("sowt")
                    && compression != tag("fl32") && compression != tag("FL32"))
                    break;
            }
        }
        else if (type == tag("SSND"))
        {
            hasData = true;
            // The offset is counted from the end of the chunk's 8-byte field pair;
            // one that points outside the file leaves the file without audio.
            const juce::int64 offset = (juce::int32) c.be32();
            const juce::int64 at = c.pos + 4 + offset;
            start = offset < 0 || at > c.size ? c.size : at;
        }
        else if (type != tag("MARK") && type != tag("COMT") && type != tag("INST") && type != tag("basc")
                 && type != tag("cate")
                 && ((hasVersion && hasData && hasFormat) || chunkEnd < c.pos || c.pos >= c.size))
        {
            break;
        }
        c.pos = chunkEnd + (chunkEnd & 1); // chunks start at even addresses
    }
    return start;
}

juce::int64 pcmFramesHeld(const juce::AudioFormatReader& r, const juce::File& file)
{
    if (! isPcm(r))
        return std::numeric_limits<juce::int64>::max();
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return 0;
    // Buffered: a file of many small chunks costs few reads.
    juce::BufferedInputStream in(stream.get(), 4096, false);
    HeaderCursor cursor { in, in.getTotalLength() };
    // The frame the reader steps by, counted as it counts it.
    const bool aiff = r.getFormatName() == "AIFF file";
    juce::int32 bytesPerFrame = aiff ? (juce::int32) ((r.numChannels * r.bitsPerSample) >> 3) : 0;
    const auto start = aiff ? aiffDataStart(cursor) : wavDataStart(cursor, bytesPerFrame);
    return start < 0 || bytesPerFrame <= 0 ? 0 : std::max<juce::int64>(0, cursor.size - start) / bytesPerFrame;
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
