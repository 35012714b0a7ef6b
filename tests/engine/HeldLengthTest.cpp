// A track is as long as the audio its file holds: files cut short and headers
// that claim more than the file holds load as what is there.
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
    auto tone = [](int c, juce::int64 i) { return 0.5f * (float) std::sin(0.0627 * (c + 1) * (double) (i + 1)); };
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

    // One decode block of slack: coded formats lose the frame or page the cut splits.
    const double slack = 0.25 * rate;
    for (const auto& format : formats)
    {
        for (const bool cut : { true, false })
        {
            const auto name = juce::String(cut ? "cut." : "lying.") + format.ext;
            SCOPED_TRACE(name);
            const auto f = tmp.file(name);
            ASSERT_TRUE(format.make(f));
            ASSERT_TRUE(cut ? cutAtHalf(f) : format.lie(f));

            LocalFilePlayer p;
            EXPECT_EQ(p.loadFiles({ f }, false, false), 1);
            if (p.tracks.empty())
                continue;
            const auto& t = *p.tracks[0];
            const double expected = ! cut                               ? (double) frames
                                    : juce::String(format.ext) == "ogg" ? oggHeldAfterCut(f)
                                                                        : (double) frames / 2;
            EXPECT_NEAR(t.numSamples, expected, slack);
            EXPECT_EQ(t.left.size(), (size_t) t.numSamples);
            EXPECT_EQ(t.right.size(), (size_t) t.numSamples);
            EXPECT_LT(t.left.capacity(), (size_t) frames * 2);
        }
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
    ASSERT_EQ(p.loadFiles({ f }, false, false), 1);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.5);
    // 14 frames follow the header; the bound counts the file's 100 bytes.
    const auto& t = *p.tracks[0];
    EXPECT_GE(t.numSamples, 14);
    EXPECT_LE(t.numSamples, 25);
    EXPECT_LE(t.left.capacity(), 25u);
    EXPECT_LE(t.right.capacity(), 25u);
}
