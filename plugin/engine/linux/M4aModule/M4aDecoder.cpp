// The .m4a decoder module: the only code that links FFmpeg. Built as its own
// shared object and loaded by the plug-in when the first .m4a is opened.

#include "M4aModuleApi.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/encryption_info.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace
{
constexpr int kIoBufferSize = 32768;
// AAC needs a few frames of run-in after a seek before its output is exact.
constexpr int64_t kSeekPreRoll = 4096;
// A forward jump shorter than this is decoded through instead of seeking.
constexpr int64_t kDecodeThroughLimit = 1 << 16;
// Packets read without a decoded frame before the file counts as damaged.
constexpr int kMaxFruitlessPackets = 100000;
// Decode work a reader may do in its life, in packet bytes (each packet also
// counts a fixed cost): a multiple of the file's size, whatever its headers
// claim, so a damaged file can never keep a host busy.
constexpr int64_t kBudgetPerFileByte = 16;
constexpr int64_t kBudgetBase = 16 << 20;
constexpr int64_t kPacketCost = 16;
constexpr int64_t kFar = int64_t(1) << 60;

//==============================================================================
// FFmpeg's log is process-wide. Its messages from this module's own calls are
// dropped (a plug-in must not write into its host's log); anything else in the
// process keeps FFmpeg's default output.
thread_local int quietDepth = 0;

struct Quiet
{
    Quiet() { ++quietDepth; }
    ~Quiet() { --quietDepth; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

void logCallback(void* avcl, int level, const char* format, va_list args)
{
    if (quietDepth > 0)
        return;
    av_log_default_callback(avcl, level, format, args);
}

//==============================================================================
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

int readFromSource(void* opaque, uint8_t* buf, int size)
{
    auto* in = static_cast<const PelmoraM4aSource*>(opaque);
    const int n = in->read(in->opaque, buf, size);
    return n > 0 ? n : AVERROR_EOF;
}

int64_t seekInSource(void* opaque, int64_t offset, int whence)
{
    auto* in = static_cast<const PelmoraM4aSource*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0)
        return in->getTotalLength(in->opaque);
    whence &= ~AVSEEK_FORCE;
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += in->getPosition(in->opaque);
    else if (whence == SEEK_END)
    {
        const auto total = in->getTotalLength(in->opaque);
        if (total < 0)
            return -1;
        target += total;
    }
    else if (whence != SEEK_SET)
        return -1;
    if (target < 0 || in->setPosition(in->opaque, target) != 0)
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

void clear(float* const* dest, int numDest, int offset, int n)
{
    for (int c = 0; c < numDest; ++c)
        if (dest[c] != nullptr)
            std::fill_n(dest[c] + offset, n, 0.0f);
}

//==============================================================================
/* Positions count in samples from the stream's first timestamp. The last
   decoded frame is held in `pending`; the timeline before it, back to the end
   of the frame before (or to the position a seek was made for), held nothing
   and reads as silence. */
class Decoder
{
public:
    explicit Decoder(const PelmoraM4aSource& s) : source(s) {}

    bool open(double maxSeconds, PelmoraM4aInfo& info)
    {
        auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
        if (ioBuffer == nullptr)
            return false;
        io.reset(avio_alloc_context(ioBuffer, kIoBufferSize, 0, &source, readFromSource, nullptr, seekInSource));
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
        if (stream->time_base.num <= 0 || stream->time_base.den <= 0)
            return false;

        if (! openDecoder())
            return false;
        frame.reset(av_frame_alloc());
        packet.reset(av_packet_alloc());
        if (frame == nullptr || packet == nullptr)
            return false;

        sampleRate = par->sample_rate;
        perSample = AVRational { 1, sampleRate };
        numChannels = par->ch_layout.nb_channels;
        origin = bounded(stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0);
        originSamples = bounded(av_rescale_q(origin, stream->time_base, perSample));
        // Timestamps a frame may sit away from the end of the one before and
        // still count as following on: their own rounding.
        joinTolerance = std::max<int64_t>(1, av_rescale_q_rnd(1, stream->time_base, perSample, AV_ROUND_UP));
        lengthInSamples = declaredLength(maxSeconds);
        if (lengthInSamples <= 0)
            return false;
        const auto fileSize = source.getTotalLength(source.opaque);
        budget = kBudgetBase + kBudgetPerFileByte * std::max<int64_t>(0, std::min<int64_t>(fileSize, INT64_MAX / 64));
        pending.resize((size_t) numChannels);

        info.sampleRate = sampleRate;
        info.numChannels = numChannels;
        info.lengthInSamples = lengthInSamples;
        return true;
    }

    int64_t read(float* const* dest, int numDest, int64_t startSample, int numSamples)
    {
        clear(dest, numDest, 0, numSamples);
        // Before the start, past the declared length and past the last sample
        // the file holds: silence, with no decoding.
        const int64_t end = std::min(lengthInSamples, nothingFrom);
        if (startSample >= end || startSample <= -(int64_t) numSamples)
            return held(startSample, numSamples);
        int64_t pos = std::max<int64_t>(startSample, 0);
        int offset = (int) (pos - startSample);
        int left = (int) (std::min<int64_t>(startSample + numSamples, end) - pos);
        bool maySeek = true;

        // Each pass moves `pos` on, or decodes one frame (which reads at least
        // one packet), or ends the read; a reader seeks at most once a read.
        while (left > 0)
        {
            const int64_t pendingEnd = pendingStart + pendingCount;
            if (pendingCount > 0 && pos >= pendingStart && pos < pendingEnd)
            {
                const int n = (int) std::min<int64_t>(left, pendingEnd - pos);
                const auto from = (size_t) (pos - pendingStart);
                for (int c = 0; c < numDest; ++c)
                    if (dest[c] != nullptr && c < (int) pending.size())
                        std::copy_n(pending[(size_t) c].begin() + (std::ptrdiff_t) from, n, dest[c] + offset);
                pos += n, offset += n, left -= n;
                continue;
            }
            if (pendingCount > 0 && pos >= gapStart && pos < pendingStart)
            {
                const int n = (int) std::min<int64_t>(left, pendingStart - pos); // a gap: already silent
                pos += n, offset += n, left -= n;
                continue;
            }

            const int64_t cursor = decodedUpTo >= 0 ? decodedUpTo : seekTarget;
            const bool ahead = cursor >= 0 && pos >= cursor && pos - cursor < kDecodeThroughLimit;
            if (! ahead && maySeek)
            {
                maySeek = false;
                if (! seekTo(pos))
                    break;
            }
            // A seek that could not land before `pos` is decoded on through.
            if (! decodeNextFrame())
                break;
        }
        return held(startSample, numSamples);
    }

private:
    // The part of a range before the end of the audio, as far as it is known.
    int64_t held(int64_t startSample, int numSamples) const
    {
        const int64_t end = std::min(lengthInSamples, nothingFrom);
        return std::clamp<int64_t>(end - startSample, 0, numSamples);
    }

    // Damaged timestamps may be anywhere in 64 bits: keep the arithmetic far from overflow.
    static int64_t bounded(int64_t v) { return std::clamp<int64_t>(v, -kFar, kFar); }

    int64_t toSamples(int64_t ts) const
    {
        return bounded(av_rescale_q(ts, stream->time_base, perSample)) - originSamples;
    }

    int64_t declaredLength(double maxSeconds) const
    {
        int64_t n = -1;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            n = av_rescale_q(stream->duration, stream->time_base, perSample);
        else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
            n = av_rescale_q(fmt->duration, AVRational { 1, AV_TIME_BASE }, perSample);
        if (n <= 0 || (double) n > maxSeconds * sampleRate)
            return -1;
        // Never past the end of the last packet: a duration that counts the
        // encoder's priming (a gapless tag without an edit list) would end in
        // silence that the file does not hold.
        const int packets = avformat_index_get_entries_count(stream);
        if (const auto* last = packets > 0 ? avformat_index_get_entry(stream, packets - 1) : nullptr;
            last != nullptr && stream->codecpar->frame_size > 0)
        {
            const auto end = toSamples(last->timestamp) + stream->codecpar->frame_size;
            if (end > 0 && end < n)
                n = end;
        }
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

    bool seekTo(int64_t target)
    {
        pendingCount = 0;
        decodedUpTo = -1;
        seekTarget = -1;
        draining = false;
        atEnd = false;
        auto ts = av_rescale_q(target - kSeekPreRoll, perSample, stream->time_base) + origin;
        // Near the start, land on the very first packet (the encoder's priming
        // with its trim) rather than on the first one at or after time 0.
        if (const auto* first = avformat_index_get_entry(stream, 0); first != nullptr)
            ts = std::max(ts, first->timestamp);
        if (av_seek_frame(fmt.get(), streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0 || ! openDecoder())
            return finish(false);
        seekTarget = target;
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
                return finish(draining);

            if (budget <= 0)
            {
                nothingFrom = 0; // the file has had all the work it may have
                return finish(false);
            }
            const int read = av_read_frame(fmt.get(), packet.get());
            if (read < 0)
            {
                draining = true;
                if (avcodec_send_packet(codecCtx.get(), nullptr) < 0)
                    return finish(true);
                continue;
            }
            if (packet->stream_index != streamIndex)
            {
                av_packet_unref(packet.get());
                continue;
            }
            budget -= kPacketCost + std::max(0, packet->size);
            size_t size = 0;
            if (av_packet_get_side_data(packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, &size) != nullptr)
            {
                av_packet_unref(packet.get());
                return finish(false); // encrypted samples are never decoded
            }
            const int sent = avcodec_send_packet(codecCtx.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                return finish(false);
        }
        return finish(false);
    }

    // At the real end, nothing lies past what was decoded: later reads there
    // are silence without decoding again.
    bool finish(bool endOfFile)
    {
        if (endOfFile)
        {
            const int64_t last = decodedUpTo >= 0 ? decodedUpTo : seekTarget;
            if (last >= 0)
                nothingFrom = std::min(nothingFrom, last);
        }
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
        const auto ts = f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
        int64_t start;
        if (decodedUpTo >= 0)
        {
            // Frames follow on; a jump past the timestamps' own rounding is a
            // gap (lost packets), which reads as silence.
            start = decodedUpTo;
            if (ts != AV_NOPTS_VALUE)
            {
                const auto placed = toSamples(ts);
                if (placed > decodedUpTo + joinTolerance)
                    start = placed;
            }
            gapStart = decodedUpTo;
        }
        else
        {
            if (ts == AV_NOPTS_VALUE)
                return false;
            start = toSamples(ts);
            gapStart = std::min(start, seekTarget);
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

    PelmoraM4aSource source;
    std::unique_ptr<AVIOContext, IoDeleter> io;
    std::unique_ptr<AVFormatContext, FormatDeleter> fmt;
    std::unique_ptr<AVCodecContext, CodecDeleter> codecCtx;
    std::unique_ptr<AVFrame, FrameDeleter> frame;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    AVStream* stream = nullptr;
    int streamIndex = -1;
    int sampleRate = 0;
    AVRational perSample { 1, 1 };
    int numChannels = 0;
    int64_t origin = 0; // the stream's first timestamp, in its time base
    int64_t originSamples = 0;
    int64_t joinTolerance = 1;
    int64_t lengthInSamples = 0;
    int64_t budget = 0;

    std::vector<std::vector<float>> pending;
    int64_t pendingStart = 0;
    int pendingCount = 0;
    int64_t gapStart = 0;            // silence from here up to pendingStart
    int64_t decodedUpTo = -1;        // end of the last decoded frame; -1 until a frame is placed
    int64_t seekTarget = -1;         // the position the last seek was made for
    int64_t nothingFrom = INT64_MAX; // the file holds no audio from here on
    bool draining = false;
    bool atEnd = false;
};

//==============================================================================
PelmoraM4aDecoder* openDecoder(const PelmoraM4aSource* source, double maxSeconds, PelmoraM4aInfo* info)
{
    if (source == nullptr || info == nullptr)
        return nullptr;
    Quiet quiet;
    try
    {
        auto d = std::make_unique<Decoder>(*source);
        if (! d->open(maxSeconds, *info))
            return nullptr;
        return reinterpret_cast<PelmoraM4aDecoder*>(d.release());
    }
    catch (...)
    {
        return nullptr;
    }
}

int64_t readDecoder(PelmoraM4aDecoder* decoder, float* const* dest, int numDest, int64_t startSample, int n)
{
    if (n <= 0)
        return 0;
    Quiet quiet;
    try
    {
        return reinterpret_cast<Decoder*>(decoder)->read(dest, numDest, startSample, n);
    }
    catch (...)
    {
        clear(dest, numDest, 0, n);
        return 0;
    }
}

void closeDecoder(PelmoraM4aDecoder* decoder)
{
    Quiet quiet;
    delete reinterpret_cast<Decoder*>(decoder);
}

const PelmoraM4aApi api { PELMORA_M4A_API_VERSION, openDecoder, readDecoder, closeDecoder };
} // namespace

extern "C" __attribute__((visibility("default"))) const PelmoraM4aApi* pelmoraM4aApi(void)
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logCallback); });
    return &api;
}
