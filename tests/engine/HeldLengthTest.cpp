// A track is as long as the audio its file holds: files cut short and headers
// that claim more than the file holds load as what is there.
#include "AllocationCounter.h"
#include "AudioFileFixtures.h"
#include "LocalFilePlayer.h"
#include "M4aAudioFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

using namespace pelmora;
using namespace pelmora::test;

namespace
{
using Bytes = std::vector<unsigned char>;

Bytes load(const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData(m);
    const auto* p = static_cast<const unsigned char*>(m.getData());
    return Bytes(p, p + m.getSize());
}

bool save(const juce::File& f, const Bytes& b) { return f.replaceWithData(b.data(), b.size()); }

size_t find(const Bytes& b, const char* tag, size_t from = 0)
{
    const size_t n = std::strlen(tag);
    for (size_t i = from; i + n <= b.size(); ++i)
        if (std::memcmp(b.data() + i, tag, n) == 0)
            return i;
    return std::string::npos;
}

void putBE32(Bytes& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + (size_t) k] = (unsigned char) (v >> (24 - 8 * k));
}

void putLE32(Bytes& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + (size_t) k] = (unsigned char) (v >> (8 * k));
}

bool cutAtHalf(const juce::File& f)
{
    auto b = load(f);
    b.resize(b.size() / 2);
    return ! b.empty() && save(f, b);
}

// The claimed lengths below are under the player's 900 s, so the cap cannot hide them.
constexpr uint32_t kClaimedFrames = 600u * 44100u;

bool wavClaimsMore(const juce::File& f)
{
    auto b = load(f);
    const auto data = find(b, "data");
    if (data == std::string::npos)
        return false;
    putLE32(b, data + 4, kClaimedFrames * 4u);
    return save(f, b);
}

bool aiffClaimsMore(const juce::File& f)
{
    auto b = load(f);
    const auto comm = find(b, "COMM"), ssnd = find(b, "SSND");
    if (comm == std::string::npos || ssnd == std::string::npos)
        return false;
    putBE32(b, comm + 10, kClaimedFrames); // after the size and the channel count
    putBE32(b, ssnd + 4, kClaimedFrames * 4u + 8u);
    return save(f, b);
}

bool flacClaimsMore(const juce::File& f)
{
    auto b = load(f);
    if (b.size() < 26 || find(b, "fLaC") != 0)
        return false;
    // STREAMINFO's 36-bit total: the low nibble of byte 21, then bytes 22 to 25.
    b[21] &= 0xf0;
    putBE32(b, 22, kClaimedFrames);
    return save(f, b);
}

uint32_t oggCrc(const unsigned char* p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= (uint32_t) p[i] << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// The last page's granule position, with a checksum that keeps the page valid.
bool oggClaimsMore(const juce::File& f)
{
    auto b = load(f);
    size_t last = std::string::npos;
    for (size_t at = find(b, "OggS"); at != std::string::npos; at = find(b, "OggS", at + 1))
        last = at;
    if (last == std::string::npos || last + 27 > b.size())
        return false;
    const size_t segments = b[last + 26];
    size_t size = 27 + segments;
    for (size_t s = 0; s < segments; ++s)
        size += b[last + 27 + s];
    if (last + size != b.size())
        return false;
    putLE32(b, last + 6, kClaimedFrames);
    putLE32(b, last + 10, 0);
    putLE32(b, last + 22, 0);
    putLE32(b, last + 22, oggCrc(b.data() + last, size));
    return save(f, b);
}

// Ogg pages carry their end's position: a cut file holds the audio up to its
// last whole page, which need not be half of it (the headers take bytes).
double oggHeldAfterCut(const juce::File& f)
{
    const auto b = load(f);
    double held = 0;
    for (size_t at = find(b, "OggS"); at != std::string::npos && at + 27 <= b.size(); at = find(b, "OggS", at + 1))
    {
        size_t size = 27 + b[at + 26];
        for (size_t s = 0; s < b[at + 26] && at + 27 + s < b.size(); ++s)
            size += b[at + 27 + s];
        if (at + size <= b.size())
            held = (double) (b[at + 6] | b[at + 7] << 8 | b[at + 8] << 16 | (uint32_t) b[at + 9] << 24);
    }
    return held;
}

// The frame count of the encoder's Xing/Info header.
bool mp3ClaimsMore(const juce::File& f)
{
    auto b = load(f);
    auto tag = find(b, "Info");
    if (tag == std::string::npos)
        tag = find(b, "Xing");
    if (tag == std::string::npos || (b[tag + 7] & 1) == 0)
        return false;
    putBE32(b, tag + 8, kClaimedFrames / 1152);
    return save(f, b);
}

// A 3 s WAV behind a 1 MB LIST chunk (a long comment), its data chunk
// claiming 4 GB as a recorder's unfinished header does.
bool wavBehindList(const juce::File& f, const SampleFn& tone)
{
    if (! writeWav(f, 44100, 2, 3 * 44100, tone))
        return false;
    auto b = load(f);
    const auto data = find(b, "data");
    if (data == std::string::npos)
        return false;
    constexpr uint32_t kList = 1 << 20;
    Bytes list(8 + kList, 'x');
    std::memcpy(list.data(), "LIST", 4);
    putLE32(list, 4, kList);
    std::memcpy(list.data() + 8, "INFOICMT", 8);
    putLE32(list, 16, kList - 12);
    b.insert(b.begin() + (std::ptrdiff_t) data, list.begin(), list.end());
    putLE32(b, data + list.size() + 4, 0xffffffffu);
    putLE32(b, 4, (uint32_t) b.size() - 8);
    return save(f, b);
}

// 5 MB of a 192 kHz AIFF whose sound chunk's offset points past the file: no
// audio at all, though the sizes claim 6.8 s.
bool aiffOffsetPastEnd(const juce::File& f, const SampleFn& tone)
{
    juce::AiffAudioFormat aiff;
    if (! writeAudio(aiff, f, 192000, 2, 5 * 1024 * 1024 / 4, tone))
        return false;
    auto b = load(f);
    const auto ssnd = find(b, "SSND");
    if (ssnd == std::string::npos)
        return false;
    putBE32(b, ssnd + 8, 0x40000000u);
    return save(f, b);
}

// Files laid out byte by byte, for layouts no writer makes: stereo 16-bit PCM
// at 44.1 kHz, each data chunk holding its own signal.
void add(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const auto& p : parts)
        add(b, p);
    return b;
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes intBytes(uint64_t v, int n, bool bigEndian)
{
    Bytes b((size_t) n);
    for (int k = 0; k < n; ++k)
        b[(size_t) (bigEndian ? n - 1 - k : k)] = (unsigned char) (v >> (8 * k));
    return b;
}
Bytes le16(uint32_t v) { return intBytes(v, 2, false); }
Bytes le32(uint32_t v) { return intBytes(v, 4, false); }
Bytes le64(uint64_t v) { return intBytes(v, 8, false); }
Bytes be16(uint32_t v) { return intBytes(v, 2, true); }
Bytes be32(uint32_t v) { return intBytes(v, 4, true); }

/** A chunk whose size field says `size` (the body's own size unless given), padded to an even length. */
Bytes chunk(const char* id, const Bytes& body, bool bigEndian = false, int64_t size = -1)
{
    Bytes c = text(id);
    add(c, intBytes(size < 0 ? body.size() : (uint64_t) size, 4, bigEndian));
    add(c, body);
    if (body.size() % 2 != 0)
        c.push_back(0);
    return c;
}

constexpr int kRate = 44100;

Bytes pcm16(const SampleFn& fn, int frames, bool bigEndian = false)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            add(b, intBytes((uint16_t) (int16_t) std::lround(fn(c, i) * 32767.0f), 2, bigEndian));
    return b;
}

Bytes wavFmt() { return chunk("fmt ", cat({ le16(1), le16(2), le32(kRate), le32(kRate * 4), le16(4), le16(16) })); }

Bytes riffWave(const Bytes& chunks)
{
    return cat({ text("RIFF"), le32((uint32_t) chunks.size() + 4), text("WAVE"), chunks });
}

/** RF64: the ds64 chunk holds the sizes, the 32-bit fields say 0xffffffff. */
Bytes rf64Wave(uint64_t dataSize, const Bytes& chunks)
{
    // The RIFF size counts all after its own field; the table of further sizes is empty.
    const Bytes ds64 = cat({ le64(chunks.size() + 4 + 36), le64(dataSize), le64(dataSize / 4), le32(0) });
    return cat({ text("RF64"), le32(0xffffffffu), text("WAVE"), chunk("ds64", ds64), chunks });
}

Bytes aiffComm(int frames, bool aifc)
{
    const Bytes rate { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 }; // 44100 as an 80-bit float
    // AIFC names its encoding: uncompressed, with an empty name padded to even.
    return chunk(
        "COMM",
        cat({ be16(2), be32((uint32_t) frames), be16(16), rate, aifc ? cat({ text("NONE"), { 0, 0 } }) : Bytes {} }),
        true);
}

Bytes ssnd(const SampleFn& fn, int frames, int32_t offset = 0)
{
    return chunk("SSND", cat({ be32((uint32_t) offset), be32(0), pcm16(fn, frames, true) }), true);
}

Bytes aiffForm(const char* type, const Bytes& chunks)
{
    return cat({ text("FORM"), be32((uint32_t) chunks.size() + 4), text(type), chunks });
}

/** An XML document nested 100,000 elements deep inside `root`. */
Bytes deepXml(const char* root)
{
    Bytes xml = cat({ text("<"), text(root), text(">") });
    for (int i = 0; i < 100000; ++i)
        add(xml, text("<a>"));
    for (int i = 0; i < 100000; ++i)
        add(xml, text("</a>"));
    return cat({ xml, text("</"), text(root), text(">") });
}

// PCM of many channels, each holding `fn`: signed integers, or for 8 bits in
// a WAV file unsigned ones.
Bytes widePcm(const SampleFn& fn, int frames, int channels, int bits, bool bigEndian, bool unsigned8 = false)
{
    Bytes b;
    b.reserve((size_t) frames * (size_t) channels * (size_t) bits / 8);
    const double full = bits == 8 ? 128.0 : bits == 16 ? 32767.0 : 2147483647.0;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            auto v = std::llround(fn(c, i) * full);
            if (bits == 8 && unsigned8)
                v += 128;
            add(b, intBytes((uint64_t) v, bits / 8, bigEndian));
        }
    return b;
}

Bytes wavFmtOf(uint32_t format, int channels, int bits, uint32_t bytesPerSec, int blockAlign, const Bytes& more = {})
{
    return chunk("fmt ", cat({ le16(format), le16((uint32_t) channels), le32(kRate), le32(bytesPerSec),
                               le16((uint32_t) blockAlign), le16((uint32_t) bits), more }));
}

Bytes wideWav(const SampleFn& fn, int frames, int channels, int bits)
{
    const int frame = channels * bits / 8;
    return riffWave(cat({ wavFmtOf(1, channels, bits, (uint32_t) kRate * (uint32_t) frame, frame),
                          chunk("data", widePcm(fn, frames, channels, bits, false, true)) }));
}

/** WAVE_FORMAT_EXTENSIBLE, integer PCM, with no speaker positions named. */
Bytes extensibleWav(const SampleFn& fn, int frames, int channels)
{
    const int frame = channels * 2;
    const Bytes pcmGuid { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    return riffWave(cat({ wavFmtOf(0xfffe, channels, 16, (uint32_t) kRate * (uint32_t) frame, frame,
                                   cat({ le16(22), le16(16), le32(0), pcmGuid })),
                          chunk("data", widePcm(fn, frames, channels, 16, false)) }));
}

Bytes aiffCommOf(int channels, int frames, int bits)
{
    const Bytes rate { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    return chunk("COMM", cat({ be16((uint32_t) channels), be32((uint32_t) frames), be16((uint32_t) bits), rate }),
                 true);
}

Bytes wideAiff(const SampleFn& fn, int frames, int channels, int bits)
{
    return aiffForm("AIFF",
                    cat({ aiffCommOf(channels, frames, bits),
                          chunk("SSND", cat({ be32(0), be32(0), widePcm(fn, frames, channels, bits, true) }), true) }));
}

/** MPEG-1 Layer III frames, joint stereo with intensity stereo on: the left
    channel silent, the right one holding a single faint line at the top of
    its spectrum, in the band intensity stereo would take from the left. */
Bytes mp3TopBandFrames(int count)
{
    struct Bits
    {
        Bytes b;
        int n = 0;
        void put(uint32_t v, int bits)
        {
            for (int k = bits - 1; k >= 0; --k, ++n)
            {
                if (n % 8 == 0)
                    b.push_back(0);
                if (((v >> k) & 1) != 0)
                    b.back() |= (unsigned char) (0x80 >> (n % 8));
            }
        }
    };
    constexpr int kFrameBytes = 417;   // 128 kb/s at 44.1 kHz, unpadded
    constexpr int kLineBits = 287 + 3; // 287 silent pairs ("1"), then (1, 0) as "01" and its sign
    Bytes all;
    for (int f = 0; f < count; ++f)
    {
        Bits s;
        s.put(0xfffb9050u, 32);  // sync, MPEG-1 Layer III, no CRC, 128 kb/s, 44.1 kHz, joint stereo, intensity
        s.put(0, 9 + 3 + 4 + 4); // main data from here, private bits, no shared scale factors
        for (int gr = 0; gr < 2; ++gr)
            for (int ch = 0; ch < 2; ++ch)
            {
                const bool line = ch == 1;
                s.put(line ? kLineBits : 0, 12); // part 2 and 3 length: no scale factor bits
                s.put(line ? 288 : 0, 9);        // pairs of values: all 576 lines
                s.put(0, 8);                     // global gain: the faintest
                s.put(0, 4 + 1);                 // scale factor sizes; long blocks
                for (int t = 0; t < 3; ++t)
                    s.put(1, 5); // Huffman table 1
                s.put(0, 4 + 3 + 1 + 1 + 1);
            }
        for (int gr = 0; gr < 2; ++gr)
        {
            for (int i = 0; i < 287; ++i)
                s.put(1, 1);
            s.put(0b010, 3);
        }
        s.b.resize(kFrameBytes, 0);
        add(all, s.b);
    }
    return all;
}

// A second signal, for the chunk a file holds but its reader does not play.
const SampleFn kOther = [](int c, juce::int64 i) { return 0.25f * (float) std::cos(0.011 * (c + 2) * (double) i); };

// Decoded samples against the source, each channel against its own: lossless
// formats to within a step of 16 bits, lossy ones by their best correlation
// near 1 s (coders delay the audio by up to a few thousand frames).
void expectSourceSamples(const LocalFilePlayer::Track& t, const SampleFn& source, bool lossless)
{
    for (int c = 0; c < 2; ++c)
    {
        const auto& v = c == 0 ? t.left : t.right;
        if (lossless)
        {
            size_t wrong = 0, first = 0;
            for (size_t i = 0; i < v.size(); ++i)
                if (std::abs(v[i] - source(c, (juce::int64) i)) > 1.5f / 32768.0f && wrong++ == 0)
                    first = i;
            EXPECT_EQ(wrong, 0u) << "channel " << c << ", first at frame " << first;
            continue;
        }
        constexpr int kFrom = 44100, kLength = 2048;
        std::vector<double> src(kLength);
        double ss = 0;
        for (int k = 0; k < kLength; ++k)
            ss += (src[(size_t) k] = source(c, kFrom + k)) * src[(size_t) k];
        double best = -1;
        for (int lag = -1024; lag <= 3072 && kFrom + lag + kLength <= (int) v.size(); ++lag)
        {
            double xy = 0, yy = 0;
            for (int k = 0; k < kLength; ++k)
            {
                const double y = v[(size_t) (kFrom + lag + k)];
                xy += src[(size_t) k] * y;
                yy += y * y;
            }
            if (yy > 0)
                best = std::max(best, xy / std::sqrt(ss * yy));
        }
        EXPECT_GT(best, 0.95) << "channel " << c;
    }
}

// What the ffmpeg program decodes from a file: the audio a cut file holds.
double ffmpegFrames(const juce::File& f)
{
    const auto wav = f.getSiblingFile(f.getFileName() + ".decoded.wav");
    if (! encode(f, wav, { "-c:a", "pcm_s16le" }))
        return -1;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> r(format.createReaderFor(wav.createInputStream().release(), true));
    return r != nullptr ? (double) r->lengthInSamples : -1;
}

#ifdef TESMAR_M4A_MODULE
const bool moduleChosen = (M4aAudioFormat::useModule(juce::File(TESMAR_M4A_MODULE)), true);
#endif
} // namespace

TEST(LocalFilePlayerHeldLength, CutFilesAndLyingHeadersLoadAsTheAudioTheyHold)
{
    REQUIRE_FFMPEG();
    TempFolder tmp;
    const double rate = 44100;
    const juce::int64 frames = 6 * 44100;
    const auto wav = tmp.file("source.wav");
    // Left and right differ, so a channel decoded from the other shows.
    const SampleFn tone = [](int c, juce::int64 i)
    { return 0.5f * (float) std::sin(0.0627 * (c + 1) * (double) (i + 1)); };
    ASSERT_TRUE(writeWav(wav, rate, 2, frames, tone));

    using Make = std::function<bool(const juce::File&)>;
    auto viaJuce = [&](std::shared_ptr<juce::AudioFormat> format, int quality = 0) -> Make
    { return [=](const juce::File& f) { return writeAudio(*format, f, rate, 2, frames, tone, 16, quality); }; };
    auto viaFfmpeg = [&](juce::StringArray args) -> Make
    { return [=](const juce::File& f) { return encode(wav, f, args); }; };

    struct Format
    {
        const char* ext;
        Make make;
        std::function<bool(const juce::File&)> lie;
    };
    const Format formats[] = {
        { "wav", viaJuce(std::make_shared<juce::WavAudioFormat>()), wavClaimsMore },
        { "aiff", viaJuce(std::make_shared<juce::AiffAudioFormat>()), aiffClaimsMore },
        { "flac", viaJuce(std::make_shared<juce::FlacAudioFormat>()), flacClaimsMore },
        { "ogg", viaJuce(std::make_shared<juce::OggVorbisAudioFormat>(), 5), oggClaimsMore },
        { "mp3", viaFfmpeg({ "-c:a", "libmp3lame", "-b:a", "128k" }), mp3ClaimsMore },
        // The index first, so a cut file keeps it.
        { "aac.m4a", viaFfmpeg({ "-c:a", "aac", "-movflags", "+faststart" }),
          [](const juce::File& f) { return patchDurations(f, kClaimedFrames); } },
        { "alac.m4a", viaFfmpeg({ "-c:a", "alac", "-movflags", "+faststart" }),
          [](const juce::File& f) { return patchDurations(f, kClaimedFrames); } },
    };

    // Loads `f` and checks its length, samples and the memory its load took.
    auto check =
        [&](const juce::File& f, double expected, double slack, bool lossless, const SampleFn& source = nullptr)
    {
        LocalFilePlayer p;
        long long peak = 0;
        {
            ScopedAllocationCounter counter;
            EXPECT_EQ(p.loadFiles({ f }, false, false), expected > 0 ? 1 : 0);
            peak = counter.peakBytes();
        }
        // Never the claim, even for a moment: 600 s of one channel is 106 MB;
        // the audio held, at most 6 s, takes 2 MB, and a coded file's first
        // buffers 8 MB.
        EXPECT_LT(peak, 32ll << 20);
        if (p.tracks.empty())
            return;
        const auto& t = *p.tracks[0];
        EXPECT_NEAR(t.numSamples, expected, slack);
        EXPECT_EQ(t.left.size(), (size_t) t.numSamples);
        EXPECT_EQ(t.right.size(), (size_t) t.numSamples);
        EXPECT_LT(t.left.capacity(), (size_t) frames * 2);
        expectSourceSamples(t, source ? source : tone, lossless);
    };

    for (const auto& format : formats)
    {
        for (const bool cut : { true, false })
        {
            const auto name = juce::String(cut ? "cut." : "lying.") + format.ext;
            SCOPED_TRACE(name);
            const auto f = tmp.file(name);
            ASSERT_TRUE(format.make(f));
            ASSERT_TRUE(cut ? cutAtHalf(f) : format.lie(f));

            const juce::String ext(format.ext);
            const bool m4a = ext.endsWith("m4a");
            const bool lossless = ext == "wav" || ext == "aiff" || ext == "flac" || ext == "alac.m4a";
            // A cut .m4a holds the packets before the cut, as the ffmpeg program
            // decodes them: it loads within a few hundred frames of those. Other
            // coded formats may lose the block or page the cut splits.
            const double expected = ! cut         ? (double) frames
                                    : m4a         ? ffmpegFrames(f)
                                    : ext == "ogg" ? oggHeldAfterCut(f)
                                                  : (double) frames / 2;
            const double slack = m4a ? 300 : 0.25 * rate;
            check(f, expected, slack, lossless);
        }
    }

    // Bytes in front of the audio are not audio, and the audio held is the
    // chunk the framework's reader plays: the cap counts the bytes from there.
    using Layout = std::function<bool(const juce::File&)>;
    auto bytes = [](Bytes b) -> Layout { return [b = std::move(b)](const juce::File& f) { return save(f, b); }; };
    const int second = kRate;
    // 8-bit samples hold `tone` to within their step.
    const SampleFn tone8 = [&](int c, juce::int64 i) { return (float) std::lround(tone(c, i) * 128.0f) / 128.0f; };
    const SampleFn silence = [](int, juce::int64) { return 0.0f; };
    const struct
    {
        const char* name;
        Layout make;
        double held; // frames of `tone`, from its first
        SampleFn holds = nullptr; // what those frames hold instead, if not `tone`
    } padded[] = {
        { "list-before-data.wav", [&](const juce::File& f) { return wavBehindList(f, tone); }, 3 * 44100 },
        { "offset-past-end.aiff", [&](const juce::File& f) { return aiffOffsetPastEnd(f, tone); }, 0 },
        // The XML chunks are skipped: nested this deep, a recursive parser overflows the stack.
        { "deep-ixml.wav",
          bytes(riffWave(cat({ wavFmt(), chunk("iXML", deepXml("BWFXML")), chunk("data", pcm16(tone, second)) }))),
          second },
        { "deep-axml.wav",
          bytes(riffWave(
              cat({ wavFmt(), chunk("axml", deepXml("ebucore:ebuCoreMain")), chunk("data", pcm16(tone, second)) }))),
          second },
        // An AIFF category list that ends in the first letters of a tag: its reader
        // looks a few bytes ahead (out of bounds without the mend, under ASan).
        { "category-ending-in-a-tag.aiff",
          bytes(aiffForm("AIFF", cat({ aiffComm(second, false), chunk("cate", cat({ be32(0), text("Ab") }), true),
                                       ssnd(tone, second) }))),
          second },
        // A chunk of odd length is padded to an even address: the sound follows the pad byte.
        { "odd-name-before-sound.aiff",
          bytes(aiffForm("AIFF",
                         cat({ aiffComm(second, false), chunk("NAME", text("abc"), true), ssnd(tone, second) }))),
          second },
        // The reader plays the last data chunk its walk meets; odd chunks are padded.
        { "two-data-chunks.wav",
          bytes(riffWave(cat({ wavFmt(), chunk("data", pcm16(kOther, second)), chunk("note", text("odd")),
                               chunk("data", pcm16(tone, 2 * second)) }))),
          2 * second },
        // An unknown chunk of length 0 ends the reader's walk: the first chunk plays, all of it.
        { "empty-junk-between-data.wav",
          bytes(riffWave(cat({ wavFmt(), chunk("data", pcm16(tone, 3 * second)), chunk("JUNK", {}),
                               chunk("data", pcm16(kOther, second)) }))),
          3 * second },
        // An empty chunk the reader knows does not end its walk.
        { "empty-acid-before-data.wav",
          bytes(riffWave(cat({ wavFmt(), chunk("acid", {}), chunk("data", pcm16(tone, second)) }))), second },
        // RF64 as a recorder writes it.
        { "rf64.wav",
          [&](const juce::File& f)
          {
              const auto source = f.getSiblingFile("rf64-source.wav");
              return writeWav(source, rate, 2, 3 * second, tone)
                     && encode(source, f, { "-c:a", "pcm_s16le", "-rf64", "always" });
          },
          3 * second },
        // Its ds64 claims 600 s: the file holds 2 s.
        { "rf64-claims-more.wav",
          bytes(rf64Wave(kClaimedFrames * 4ull,
                         cat({ wavFmt(), chunk("data", pcm16(tone, 2 * second), false, 0xffffffff) }))),
          2 * second },
        // The ds64 size spans the first data chunk, so the reader walks on to the
        // second and plays it, for as long as the bytes after it last.
        { "rf64-two-data-chunks.wav",
          bytes(rf64Wave(8ull * (uint64_t) second,
                         cat({ wavFmt(), chunk("data", pcm16(kOther, 2 * second), false, 0xffffffff),
                               chunk("data", pcm16(tone, second), false, 0xffffffff) }))),
          second },
        // A sound chunk's offset that points back into the header gives no audio.
        { "negative-offset.aiff",
          bytes(aiffForm("AIFF", cat({ aiffComm(2 * second, false), ssnd(tone, 2 * second, -16) }))), 0 },
        // With its version, format and sound seen, an AIFC reader stops at the
        // first chunk it does not know: the later sound chunk is not played.
        { "sound-after-unknown-chunk.aiff",
          bytes(aiffForm("AIFC",
                         cat({ chunk("FVER", be32(0xa2805140u), true), aiffComm(3 * second, true),
                               ssnd(tone, 3 * second), chunk("ANNO", text("take 2"), true), ssnd(kOther, second) }))),
          3 * second },
        // Frames larger than the readers' buffer of 5,760 bytes: a reader took
        // none a pass, and never ended.
        { "2881-channels.wav", bytes(wideWav(tone, 100, 2881, 16)), 100 },
        { "5761-channels-8-bit.wav", bytes(wideWav(tone, 100, 5761, 8)), 100, tone8 },
        { "2881-channels.aiff", bytes(wideAiff(tone, 100, 2881, 16)), 100 },
        { "1441-channels-32-bit.aiff", bytes(wideAiff(tone, 100, 1441, 32)), 100 },
        { "5761-channels-8-bit.aiff", bytes(wideAiff(tone, 100, 5761, 8)), 100, tone8 },
        // Discrete channels past the ones a channel set can name: no assertion for
        // each, and no channel type out of its range.
        { "1000-channels-extensible.wav", bytes(extensibleWav(tone, 100, 1000)), 100 },
        { "32767-channels-extensible.wav", bytes(extensibleWav(tone, 3, 32767)), 3 },
        // A frame of 0xffff channels of 0xffff bits: the readers' own arithmetic
        // makes it 0 bytes, so nothing can be read.
        { "negative-channels-and-bits.aiff",
          bytes(aiffForm("AIFF", cat({ ssnd(tone, second), aiffCommOf(-1, second, -1) }))), 0 },
        // Past 64 bits per sample the reader takes its frame from the byte rate
        // (10 bytes here), not from channels and bits (9 channels of 8 bits), and
        // from the last format chunk: an earlier one with a rate of 0 divides nothing.
        { "frame-from-byte-rate.wav",
          bytes(riffWave(cat({ chunk("fmt ", cat({ le16(1), le16(2), le32(0), le32(0), le16(4), le16(100) })),
                               wavFmtOf(1, 9, 100, kRate * 10, 10),
                               chunk("data", Bytes(10 * 4410, 0x80), false, 0xfffffff0) }))),
          4410, silence },
        // The lowest byte rate over a rate of -1 does not fit an int: no frame, and no crash.
        { "byte-rate-over-rate-of-minus-one.wav",
          bytes(riffWave(
              cat({ chunk("fmt ", cat({ le16(1), le16(2), le32(0xffffffffu), le32(0x80000000u), le16(4), le16(100) })),
                    chunk("data", pcm16(tone, second)) }))),
          0 },
        // A data size near 2^63 in the ds64 chunk: the data runs to the file's end.
        { "rf64-size-near-2-63.wav",
          bytes(rf64Wave(0x7ffffffffffffff0ull,
                         cat({ wavFmt(), chunk("data", pcm16(tone, second), false, 0xffffffff) }))),
          second },
        // A cue label that claims 2 GB ends with its list.
        { "label-of-2-gigabytes.wav",
          bytes(riffWave(cat(
              { wavFmt(), chunk("LIST", cat({ text("adtl"), text("labl"), le32(0x80000000u), le32(1), text("take") })),
                chunk("data", pcm16(tone, second)) }))),
          second },
        // Sound up to the top band leaves intensity stereo no band to work on
        // (its last band's loop ran past the granule).
        { "intensity-stereo-top-band.mp3", bytes(mp3TopBandFrames(20)), 20 * 1152, silence },
    };
    for (const auto& c : padded)
    {
        SCOPED_TRACE(c.name);
        const auto f = tmp.file(c.name);
        ASSERT_TRUE(c.make(f));
        withinDeadline(30.0, c.name, [&] { check(f, c.held, 0, true, c.holds); });
    }
}

TEST(LocalFilePlayerHeldLength, AHundredByteWavClaimingFourGigabytesLoadsAtOnce)
{
    TempFolder tmp;
    // A 44-byte header for 192 kHz stereo 16-bit whose data chunk claims 4 GB, and 56 bytes of it.
    Bytes b(100, 0);
    auto tag = [&](size_t at, const char* s) { std::memcpy(b.data() + at, s, 4); };
    tag(0, "RIFF");
    putLE32(b, 4, 0xfffffff0u);
    tag(8, "WAVE");
    tag(12, "fmt ");
    putLE32(b, 16, 16);
    b[20] = 1; // PCM
    b[22] = 2; // channels
    putLE32(b, 24, 192000);
    putLE32(b, 28, 192000 * 4);
    b[32] = 4;
    b[34] = 16;
    tag(36, "data");
    putLE32(b, 40, 0xfffffff0u);
    for (size_t i = 44; i < b.size(); ++i)
        b[i] = (unsigned char) (i * 37);
    const auto f = tmp.file("liar.wav");
    ASSERT_TRUE(save(f, b));

    LocalFilePlayer p;
    const auto t0 = std::chrono::steady_clock::now();
    {
        // The claim, cut at 900 s, is 691 MB a channel: not even a moment of it.
        ScopedAllocationCounter counter;
        ASSERT_EQ(p.loadFiles({ f }, false, false), 1);
        EXPECT_LT(counter.peakBytes(), 1 << 20);
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.5);
    // 14 frames follow the header, and the header is not audio.
    const auto& t = *p.tracks[0];
    EXPECT_EQ(t.numSamples, 14);
    EXPECT_LE(t.left.capacity(), 14u);
    EXPECT_LE(t.right.capacity(), 14u);
}

namespace
{
/** A file's bytes, with the part of a read that runs past them filled with
    `paint`: what a reader finds there is not the file's. */
class PaintingStream final : public juce::MemoryInputStream
{
public:
    PaintingStream(const Bytes& b, unsigned char paintWith)
        : juce::MemoryInputStream(b.data(), b.size(), false), paint(paintWith)
    {
    }

    int read(void* dest, int numBytes) override
    {
        if (numBytes > 0)
            std::memset(dest, paint, (size_t) numBytes);
        return juce::MemoryInputStream::read(dest, numBytes);
    }

private:
    const unsigned char paint;
};
} // namespace

// An AIFF file that leaves out what sets a reader's fields (the sound chunk,
// the end of the rate) gives the same result on every open, whatever the
// memory the reader reads into held before.
TEST(LocalFilePlayerHeldLength, AiffFilesLeavingFieldsOutReadTheSameOnEveryOpen)
{
    TempFolder tmp;
    const SampleFn tone = [](int c, juce::int64 i) { return 0.5f * (float) std::sin(0.0627 * (c + 1) * (double) i); };
    // A format chunk after the sound, cut `rateBytes` into its 10-byte rate (44100 Hz).
    auto rateCut = [&](size_t rateBytes)
    {
        auto comm = aiffComm(4410, false);
        comm.resize(8 + 8 + rateBytes);
        return aiffForm("AIFF", cat({ ssnd(tone, 4410), comm }));
    };
    const struct
    {
        const char* name;
        Bytes bytes;
        double rate; // 0: no reader
        juce::int64 length;
    } cases[] = {
        // No sound chunk: no audio, wherever a reader would have started it.
        { "no-sound-chunk.aiff", aiffForm("AIFF", aiffComm(4410, false)), 44100, 0 },
        // The rest of the rate reads as zeros: past its exponent that is no rate.
        { "rate-cut-after-exponent.aiff", rateCut(2), 0, 0 },
        // 0xac00 from its first byte past the exponent.
        { "rate-cut-in-mantissa.aiff", rateCut(3), 44032, 4410 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const int paint : { 0x00, 0xff, 0x40, 0xa5 })
        {
            SCOPED_TRACE("read past the file painted " + std::to_string(paint));
            juce::AiffAudioFormat format;
            const std::unique_ptr<juce::AudioFormatReader> r(
                format.createReaderFor(new PaintingStream(c.bytes, (unsigned char) paint), true));
            EXPECT_EQ(r != nullptr ? r->sampleRate : 0.0, c.rate);
            EXPECT_EQ(r != nullptr ? r->lengthInSamples : 0, c.length);
        }
        // And as the player opens files, twice.
        const auto f = tmp.file(c.name);
        ASSERT_TRUE(save(f, c.bytes));
        for (int open = 0; open < 2; ++open)
        {
            LocalFilePlayer p;
            ASSERT_EQ(p.loadFiles({ f }, false, false), c.length > 0 ? 1 : 0);
            if (c.length > 0)
            {
                EXPECT_EQ(p.tracks[0]->sampleRate, c.rate);
                EXPECT_EQ(p.tracks[0]->numSamples, c.length);
            }
        }
    }
}

// The mended readers as any caller reads them: every channel of a frame larger
// than their buffer, silence where the file ends inside a frame, a cue label's
// text ending with its list, and more channels than a layout names.
TEST(LocalFilePlayerHeldLength, FrameworkReadersGiveAnyCallerWhatTheFileHolds)
{
    const SampleFn tone = [](int c, juce::int64 i)
    { return 0.5f * (float) std::sin(0.0627 * (c + 1) * (double) (i + 1)); };
    constexpr int kChannels = 2881, kFrames = 3, kHeldInLast = 1000;
    auto open = [](juce::AudioFormat& format, const Bytes& b)
    {
        return std::unique_ptr<juce::AudioFormatReader>(
            format.createReaderFor(new juce::MemoryInputStream(b.data(), b.size(), false), true));
    };

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    const struct
    {
        juce::AudioFormat& format;
        Bytes bytes;
    } wide[] = { { wav, wideWav(tone, kFrames, kChannels, 16) }, { aiff, wideAiff(tone, kFrames, kChannels, 16) } };
    for (auto c : wide)
    {
        SCOPED_TRACE(c.format.getFormatName());
        // Cut inside the last frame, after its first channels; the sizes still claim all of it.
        c.bytes.resize(c.bytes.size() - (size_t) (kChannels - kHeldInLast) * 2);
        const auto r = open(c.format, c.bytes);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->numChannels, (unsigned) kChannels);
        ASSERT_EQ(r->lengthInSamples, kFrames);
        juce::AudioBuffer<float> buffer(kChannels, kFrames);
        ASSERT_TRUE(r->read(&buffer, 0, kFrames, 0, true, true));
        int wrong = 0;
        for (int ch = 0; ch < kChannels; ++ch)
            for (int i = 0; i < kFrames; ++i)
            {
                const float expected = i == kFrames - 1 && ch >= kHeldInLast ? 0.0f : tone(ch, i);
                wrong += std::abs(buffer.getSample(ch, i) - expected) > 1.5f / 32768.0f ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0);
    }

    const auto labelled = riffWave(
        cat({ wavFmt(), chunk("LIST", cat({ text("adtl"), text("labl"), le32(0x80000000u), le32(1), text("take") })),
              chunk("data", pcm16(tone, 100)) }));
    const auto r = open(wav, labelled);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->metadataValues["CueLabel0Text"], "take");

    // Past what a layout can name, a reader's layout is its canonical one.
    const auto many = open(wav, extensibleWav(tone, 2, 1000));
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->getChannelLayout(), juce::AudioChannelSet::discreteChannels(1000));
}
