#include "M4aAudioFormat.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/encryption_info.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace pelmora
{
namespace
{
constexpr int kIoBufferSize = 32768;
// AAC needs a few frames of run-in after a seek before its output is exact.
constexpr juce::int64 kSeekPreRoll = 4096;
// A forward jump shorter than this is decoded through instead of seeking.
constexpr juce::int64 kDecodeThroughLimit = 1 << 16;
// Packets read without a decoded frame before the file counts as damaged.
constexpr int kMaxFruitlessPackets = 100000;

struct FormatDeleter
{
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct IoDeleter
{
    void operator()(AVIOContext* io) const
    {
        if (io != nullptr)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct CodecDeleter
{
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter
{
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter
{
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

int readFromStream(void* opaque, uint8_t* buf, int size)
{
    auto* in = static_cast<juce::InputStream*>(opaque);
    const int n = in->read(buf, size);
    return n > 0 ? n : AVERROR_EOF;
}

int64_t seekInStream(void* opaque, int64_t offset, int whence)
{
    auto* in = static_cast<juce::InputStream*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0)
        return in->getTotalLength();
    whence &= ~AVSEEK_FORCE;
    juce::int64 target = offset;
    if (whence == SEEK_CUR)
        target += in->getPosition();
    else if (whence == SEEK_END)
    {
        const auto total = in->getTotalLength();
        if (total < 0)
            return -1;
        target += total;
    }
    else if (whence != SEEK_SET)
        return -1;
    if (target < 0 || ! in->setPosition(target))
        return -1;
    return target;
}

bool isEncrypted(const AVStream& st)
{
    const auto tag = st.codecpar->codec_tag;
    for (auto t :
         { MKTAG('e', 'n', 'c', 'a'), MKTAG('d', 'r', 'm', 's'), MKTAG('d', 'r', 'm', 'a'), MKTAG('d', 'r', 'm', 'i') })
        if (tag == (unsigned) t)
            return true;
    size_t size = 0;
    return av_stream_get_side_data(&st, AV_PKT_DATA_ENCRYPTION_INIT_INFO, &size) != nullptr;
}

float sampleAt(const AVFrame& f, int channel, int index)
{
    const auto fmt = static_cast<AVSampleFormat>(f.format);
    const int channels = f.ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const uint8_t* base = planar ? f.extended_data[channel] : f.extended_data[0];
    const int i = planar ? index : index * channels + channel;
    switch (fmt)
    {
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            return reinterpret_cast<const float*>(base)[i];
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
            return (float) reinterpret_cast<const double*>(base)[i];
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            return (float) reinterpret_cast<const int16_t*>(base)[i] * (1.0f / 32768.0f);
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            return (float) ((double) reinterpret_cast<const int32_t*>(base)[i] * (1.0 / 2147483648.0));
        default:
            return 0.0f;
    }
}

bool isSupportedSampleFormat(int format)
{
    switch (static_cast<AVSampleFormat>(format))
    {
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            return true;
        default:
            return false;
    }
}

//==============================================================================
class M4aReader final : public juce::AudioFormatReader
{
public:
    explicit M4aReader(juce::InputStream* in) : juce::AudioFormatReader(in, "M4A file")
    {
        usesFloatingPointData = true;
    }

    bool open()
    {
        auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
        if (ioBuffer == nullptr)
            return false;
        io.reset(avio_alloc_context(ioBuffer, kIoBufferSize, 0, input, readFromStream, nullptr, seekInStream));
        if (io == nullptr)
        {
            av_free(ioBuffer);
            return false;
        }

        AVFormatContext* f = avformat_alloc_context();
        if (f == nullptr)
            return false;
        f->pb = io.get();
        f->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The MP4 demuxer only, never references to other files.
        f->format_whitelist = av_strdup("mov,mp4,m4a,3gp,3g2,mj2");
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "enable_drefs", "0", 0);
        av_dict_set(&opts, "use_absolute_path", "0", 0);
        const int opened = avformat_open_input(&f, nullptr, av_find_input_format("mp4"), &opts);
        av_dict_free(&opts);
        if (opened < 0)
            return false; // avformat_open_input has freed f
        fmt.reset(f);

        if (avformat_find_stream_info(fmt.get(), nullptr) < 0)
            return false;
        streamIndex = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex < 0)
            return false;
        stream = fmt->streams[streamIndex];
        const auto* par = stream->codecpar;
        if (isEncrypted(*stream) || (par->codec_id != AV_CODEC_ID_AAC && par->codec_id != AV_CODEC_ID_ALAC))
            return false;
        if (par->sample_rate <= 0 || par->ch_layout.nb_channels < 1 || par->ch_layout.nb_channels > 64)
            return false;

        if (! openDecoder())
            return false;
        frame.reset(av_frame_alloc());
        packet.reset(av_packet_alloc());
        if (frame == nullptr || packet == nullptr)
            return false;

        sampleRate = par->sample_rate;
        numChannels = (unsigned) par->ch_layout.nb_channels;
        bitsPerSample = 32;
        lengthInSamples = declaredLength();
        if (lengthInSamples <= 0)
            return false;
        for (int c = 0; c < (int) numChannels; ++c)
            pending.emplace_back();
        return true;
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        auto* const* dest = reinterpret_cast<float* const*>(destChannels);
        // The framework's own helper narrows a far-away start to int; clamp in 64 bits.
        const juce::int64 available = lengthInSamples - startSampleInFile;
        if (available < numSamples)
        {
            clear(dest, numDestChannels, startOffsetInDestBuffer, numSamples);
            numSamples = (int) std::max<juce::int64>(0, available);
        }
        juce::int64 pos = startSampleInFile;
        int offset = startOffsetInDestBuffer;
        int left = numSamples;
        if (pos < 0)
        {
            const int skip = (int) std::min<juce::int64>(left, -pos);
            clear(dest, numDestChannels, offset, skip);
            pos += skip, offset += skip, left -= skip;
        }

        while (left > 0)
        {
            const juce::int64 pendingEnd = pendingStart + pendingCount;
            if (pendingCount > 0 && pos >= pendingStart && pos < pendingEnd)
            {
                const int n = (int) std::min<juce::int64>(left, pendingEnd - pos);
                const auto from = (size_t) (pos - pendingStart);
                for (int c = 0; c < numDestChannels; ++c)
                    if (dest[c] != nullptr)
                    {
                        if (c < (int) pending.size())
                            std::copy_n(pending[(size_t) c].begin() + (std::ptrdiff_t) from, n, dest[c] + offset);
                        else
                            std::fill_n(dest[c] + offset, n, 0.0f);
                    }
                pos += n, offset += n, left -= n;
                continue;
            }

            const bool ahead =
                pendingCount > 0 ? (pos >= pendingEnd && pos - pendingEnd < kDecodeThroughLimit)
                                 : (decodedUpTo >= 0 && pos >= decodedUpTo && pos - decodedUpTo < kDecodeThroughLimit);
            if (! ahead && ! seekTo(pos))
                break;
            if (! decodeNextFrame())
                break;
        }

        if (left > 0) // past the real end, or a damaged stream: silence
            clear(dest, numDestChannels, offset, left);
        return true;
    }

private:
    juce::int64 declaredLength() const
    {
        const AVRational perSample { 1, (int) sampleRate };
        juce::int64 n = -1;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            n = av_rescale_q(stream->duration, stream->time_base, perSample);
        else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
            n = av_rescale_q(fmt->duration, AVRational { 1, AV_TIME_BASE }, perSample);
        if (n <= 0 || (double) n > M4aAudioFormat::kMaxDurationSeconds * sampleRate)
            return -1;
        return n;
    }

    // A fresh decoder, also after a seek: a flushed one keeps a little state
    // that makes its first frames differ from a decode from the start.
    bool openDecoder()
    {
        const auto* par = stream->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (codec == nullptr)
            return false;
        codecCtx.reset(avcodec_alloc_context3(codec));
        if (codecCtx == nullptr || avcodec_parameters_to_context(codecCtx.get(), par) < 0)
            return false;
        codecCtx->pkt_timebase = stream->time_base;
        codecCtx->thread_count = 1;
        return avcodec_open2(codecCtx.get(), codec, nullptr) >= 0;
    }

    static void clear(float* const* dest, int numDestChannels, int offset, int n)
    {
        for (int c = 0; c < numDestChannels; ++c)
            if (dest[c] != nullptr)
                std::fill_n(dest[c] + offset, n, 0.0f);
    }

    bool seekTo(juce::int64 target)
    {
        auto ts = av_rescale_q(target - kSeekPreRoll, AVRational { 1, (int) sampleRate }, stream->time_base);
        // Near the start, land on the very first packet (the encoder's priming
        // with its trim) rather than on the first one at or after time 0.
        if (const auto* first = avformat_index_get_entry(stream, 0); first != nullptr)
            ts = std::max(ts, first->timestamp);
        if (av_seek_frame(fmt.get(), streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0 || ! openDecoder())
            return finish();
        pendingCount = 0;
        decodedUpTo = -1;
        draining = false;
        atEnd = false;
        return true;
    }

    // Decodes the next frame into `pending`; false at the end or on damage.
    bool decodeNextFrame()
    {
        if (atEnd)
            return false;
        for (int fruitless = 0; fruitless < kMaxFruitlessPackets; ++fruitless)
        {
            const int got = avcodec_receive_frame(codecCtx.get(), frame.get());
            if (got == 0)
            {
                const bool ok = takeFrame();
                av_frame_unref(frame.get());
                if (ok)
                    return true;
                continue;
            }
            if (got != AVERROR(EAGAIN) || draining)
                return finish();

            const int read = av_read_frame(fmt.get(), packet.get());
            if (read < 0)
            {
                draining = true;
                if (avcodec_send_packet(codecCtx.get(), nullptr) < 0)
                    return finish();
                continue;
            }
            if (packet->stream_index != streamIndex)
            {
                av_packet_unref(packet.get());
                continue;
            }
            size_t size = 0;
            if (av_packet_get_side_data(packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, &size) != nullptr)
            {
                av_packet_unref(packet.get());
                return finish(); // encrypted samples are never decoded
            }
            const int sent = avcodec_send_packet(codecCtx.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                return finish();
        }
        return finish();
    }

    bool finish()
    {
        atEnd = true;
        pendingCount = 0;
        return false;
    }

    // Places a decoded frame on the timeline; false when it holds nothing usable.
    bool takeFrame()
    {
        const auto& f = *frame;
        if (f.nb_samples <= 0 || ! isSupportedSampleFormat(f.format) || f.ch_layout.nb_channels < 1)
            return false;
        juce::int64 start = decodedUpTo;
        if (start < 0) // first frame after opening or a seek: its timestamp places it
        {
            const auto ts = f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
            if (ts == AV_NOPTS_VALUE)
                return false;
            start = av_rescale_q(ts, stream->time_base, AVRational { 1, (int) sampleRate });
        }
        decodedUpTo = start + f.nb_samples;

        const int channels = std::min<int>(f.ch_layout.nb_channels, (int) pending.size());
        for (auto& ch : pending)
            ch.resize((size_t) f.nb_samples);
        for (int c = 0; c < (int) pending.size(); ++c)
            for (int i = 0; i < f.nb_samples; ++i)
                pending[(size_t) c][(size_t) i] = c < channels ? sampleAt(f, c, i) : 0.0f;
        pendingStart = start;
        pendingCount = f.nb_samples;
        return true;
    }

    std::unique_ptr<AVIOContext, IoDeleter> io;
    std::unique_ptr<AVFormatContext, FormatDeleter> fmt;
    std::unique_ptr<AVCodecContext, CodecDeleter> codecCtx;
    std::unique_ptr<AVFrame, FrameDeleter> frame;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    AVStream* stream = nullptr;
    int streamIndex = -1;

    std::vector<std::vector<float>> pending;
    juce::int64 pendingStart = 0;
    int pendingCount = 0;
    juce::int64 decodedUpTo = -1; // end of the last decoded frame; -1 until a frame is placed
    bool draining = false;
    bool atEnd = false;
};
} // namespace

//==============================================================================
M4aAudioFormat::M4aAudioFormat() : juce::AudioFormat("M4A file", ".m4a") {}
M4aAudioFormat::~M4aAudioFormat() = default;

juce::Array<int> M4aAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000 };
}

juce::Array<int> M4aAudioFormat::getPossibleBitDepths() { return { 16, 24, 32 }; }

juce::AudioFormatReader* M4aAudioFormat::createReaderFor(juce::InputStream* sourceStream,
                                                         bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;
    auto reader = std::make_unique<M4aReader>(sourceStream);
    if (reader->open())
        return reader.release();
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr; // the caller keeps its stream
    return nullptr;
}

} // namespace pelmora
