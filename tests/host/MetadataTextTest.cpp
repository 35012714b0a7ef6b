// Audio files from older recorders and editors carry metadata text in an
// 8-bit code page (Latin-1) rather than UTF-8. Restoring a session that plays
// such a file must leave the host's stderr quiet and still load the file; the
// text itself reads as the characters it holds. Metadata made to hurt a
// reader (XML nested deep, a chunk that runs past the file's end) loads the
// same way. The restores run in a process of their own, whose output is split
// by a marker line per file.
#include "ChildScenario.h"
#include "HostedPlaylist.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace pelmora::test;

namespace
{
constexpr const char* kScenarioVariable = "TESMAR_METADATA_TEXT_SCENARIO";
constexpr const char* kLatin1 = "Mix f\xfcr Caf\xe9"; // "Mix für Café" in Latin-1
const juce::String kDecoded = juce::String::fromUTF8("Mix f\xc3\xbcr Caf\xc3\xa9");

using Bytes = std::string;

Bytes le32(juce::uint32 v) { return { (char) v, (char) (v >> 8), (char) (v >> 16), (char) (v >> 24) }; }
Bytes le16(juce::uint16 v) { return { (char) v, (char) (v >> 8) }; }
Bytes be32(juce::uint32 v) { return { (char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v }; }
Bytes be16(juce::uint16 v) { return { (char) (v >> 8), (char) v }; }
Bytes z(size_t n) { return Bytes(n, '\0'); }
Bytes fixed(const Bytes& text, size_t n) { return (text + z(n)).substr(0, n); }

Bytes riffChunk(const char* id, const Bytes& body, bool bigEndian = false)
{
    Bytes c = Bytes(id, 4) + (bigEndian ? be32 : le32)((juce::uint32) body.size()) + body;
    return body.size() % 2 != 0 ? c + z(1) : c;
}

constexpr int kFrames = 4410;

/** 0.1 s of a 441 Hz stereo tone at 44.1 kHz, 16 bits. */
Bytes tone(bool bigEndian)
{
    Bytes out;
    for (int i = 0; i < kFrames; ++i)
    {
        const auto s = (juce::uint16) (juce::int16) std::lround(8000.0 * std::sin(2.0 * M_PI * 441.0 * i / 44100.0));
        for (int c = 0; c < 2; ++c)
            out += bigEndian ? be16(s) : le16(s);
    }
    return out;
}

Bytes wavWith(const Bytes& metadataChunks, const Bytes& after = {})
{
    const Bytes fmt = le16(1) + le16(2) + le32(44100) + le32(44100 * 4) + le16(4) + le16(16);
    const Bytes body = "WAVE" + riffChunk("fmt ", fmt) + metadataChunks + riffChunk("data", tone(false)) + after;
    return "RIFF" + le32((juce::uint32) body.size()) + body;
}

/** An XML document nested `depth` elements deep inside `root`. */
Bytes deepXml(const Bytes& root, int depth)
{
    Bytes xml = "<" + root + ">";
    xml.reserve((size_t) depth * 7 + 64);
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    return xml + "</" + root + ">";
}

/** A chunk of `bytes` bytes whose size field claims almost 4 GB. */
Bytes claims4Gb(const char* id, size_t bytes, bool bigEndian = false)
{
    return Bytes(id, 4) + (bigEndian ? be32 : le32)(0xfffffff0u) + Bytes(bytes, '\x01');
}

// A cue list whose chunk claims more than the file holds, as in a file cut
// short inside it: its last label ends where the file does.
Bytes adtlPastTheEnd()
{
    const Bytes labels = "adtl" + riffChunk("labl", le32(1) + kLatin1 + z(1));
    return "LIST" + le32((juce::uint32) labels.size() + 4096) + labels;
}

Bytes aiffWith(const Bytes& metadataChunks, const Bytes& after = {})
{
    // 44100 as an 80-bit extended float.
    const Bytes rate { 0x40, 0x0e, (char) 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    const Bytes comm = be16(2) + be32(kFrames) + be16(16) + rate;
    const Bytes body = "AIFF" + riffChunk("COMM", comm, true) + metadataChunks
                       + riffChunk("SSND", be32(0) + be32(0) + tone(true), true) + after;
    return "FORM" + be32((juce::uint32) body.size()) + body;
}

Bytes bext(const Bytes& description, const Bytes& originator, const Bytes& codingHistory)
{
    return riffChunk("bext", fixed(description, 256) + fixed(originator, 32) + z(32) + fixed("2024-05-01", 10)
                                 + fixed("12:00:00", 8) + z(8) + le16(1) + z(64 + 190) + codingHistory);
}

/** An Ogg Vorbis file of the tone whose title comment is the text, in UTF-8 as
    Vorbis comments are written. */
Bytes oggTitled(const juce::String& title)
{
    juce::AudioBuffer<float> audio(2, kFrames);
    for (int i = 0; i < kFrames; ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample(c, i, (float) (0.25 * std::sin(2.0 * M_PI * 441.0 * i / 44100.0)));
    juce::MemoryBlock bytes;
    {
        juce::StringPairArray metadata;
        metadata.set(juce::OggVorbisAudioFormat::id3title, title);
        juce::OggVorbisAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::MemoryOutputStream(bytes, false), 44100.0, 2, 16, metadata, 0));
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer(audio, 0, kFrames))
            return {};
    }
    return Bytes(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

juce::uint32 oggCrc(const Bytes& b, size_t from, size_t n)
{
    juce::uint32 crc = 0;
    for (size_t i = from; i < from + n; ++i)
    {
        crc ^= static_cast<juce::uint32>(static_cast<unsigned char>(b[i])) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

/** The same file with its title in Latin-1, as some taggers still write it:
    the comment's bytes changed in place, with a checksum that keeps the page valid. */
Bytes oggTitledLatin1()
{
    const Bytes ascii = "Mix fxr Cafx"; // as long as kLatin1
    auto b = oggTitled(juce::String(ascii.c_str()));
    const auto at = b.find(ascii);
    const auto page = at == Bytes::npos ? Bytes::npos : b.rfind("OggS", at);
    if (page == Bytes::npos || page + 27 > b.size())
        return {};
    b.replace(at, ascii.size(), kLatin1);
    const size_t segments = (unsigned char) b[page + 26];
    size_t size = 27 + segments;
    for (size_t s = 0; s < segments && page + 27 + s < b.size(); ++s)
        size += (unsigned char) b[page + 27 + s];
    if (page + size > b.size())
        return {};
    b.replace(page + 22, 4, le32(0));
    b.replace(page + 22, 4, le32(oggCrc(b, page, size)));
    return b;
}

struct Case
{
    const char* name;
    const char* file;
    Bytes bytes;
    const char* key; // a metadata value the framework reads from it, or none
    const char* absent = nullptr; // a key it must not read from it, or none
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> table {
        { "bext, Latin-1 description, originator and coding history", "bext-latin1.wav",
          wavWith(bext(kLatin1, kLatin1, Bytes("A=PCM,F=44100,W=16,T=") + kLatin1 + "\r\n")),
          juce::WavAudioFormat::bwavDescription },
        { "bext, UTF-8 description", "bext-utf8.wav",
          wavWith(bext("Mix f\xc3\xbcr Caf\xc3\xa9", "", "")), juce::WavAudioFormat::bwavDescription },
        { "LIST/INFO, Latin-1 title", "info-latin1.wav",
          wavWith(riffChunk("LIST", "INFO" + riffChunk("INAM", Bytes(kLatin1) + z(2)))), "INAM" },
        { "LIST/adtl, Latin-1 cue label", "adtl-latin1.wav",
          wavWith(riffChunk("LIST", "adtl" + riffChunk("labl", le32(1) + kLatin1 + z(1)))), "CueLabel0Text" },
        { "LIST/adtl, Latin-1 region text", "ltxt-latin1.wav",
          wavWith(riffChunk("LIST", "adtl"
                                        + riffChunk("ltxt", le32(1) + le32(100) + Bytes("rgn ") + z(8) + kLatin1
                                                                + z(2)))),
          "CueRegion0Text" },
        { "axml, Latin-1 title", "axml-latin1.wav",
          wavWith(riffChunk("axml", Bytes("<ebucore:ebuCoreMain><ebucore:coreMetadata><dc:title>") + kLatin1
                                        + "</dc:title></ebucore:coreMetadata></ebucore:ebuCoreMain>")),
          nullptr },
        { "iXML, Latin-1 notes", "ixml-latin1.wav",
          wavWith(riffChunk("iXML", Bytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><BWFXML><ASWG><notes>")
                                        + kLatin1 + "</notes></ASWG></BWFXML>")),
          nullptr },
        // The XML chunks are not parsed: nesting this deep would overflow the
        // stack of a recursive parser.
        { "iXML, 100,000 elements deep", "ixml-deep.wav", wavWith(riffChunk("iXML", deepXml("BWFXML", 100000))),
          nullptr },
        { "axml, 100,000 elements deep", "axml-deep.wav",
          wavWith(riffChunk("axml", deepXml("ebucore:ebuCoreMain", 100000))), nullptr },
        { "Trkn, Latin-1 loop info", "trkn-latin1.wav", wavWith(riffChunk("Trkn", kLatin1)),
          juce::WavAudioFormat::tracktionLoopInfo },
        { "LIST/adtl after the audio, running past the end", "adtl-past-end.wav", wavWith({}, adtlPastTheEnd()),
          "CueLabel0Text" },
        // Chunks after the audio that claim 4 GB: read as far as the file goes.
        { "bext claiming 4 GB", "bext-4gb.wav", wavWith({}, claims4Gb("bext", 602)), nullptr },
        // The 36 bytes held are the chunk's fixed fields: they leave no room for a loop.
        { "smpl claiming 4 GB", "smpl-4gb.wav", wavWith({}, claims4Gb("smpl", 36)), nullptr, "Loop0Start" },
        { "inst claiming 4 GB", "inst-4gb.wav", wavWith({}, claims4Gb("inst", 7)), nullptr },
        { "cue claiming 4 GB", "cue-4gb.wav", wavWith({}, claims4Gb("cue ", 28)), nullptr },
        { "AIFF, INST claiming 4 GB", "inst-4gb.aiff", aiffWith({}, claims4Gb("INST", 20, true)), nullptr },
        // Vorbis comments are UTF-8: read as such, not as ASCII. Other bytes
        // read as the 8-bit text they are, as in the other formats.
        { "Ogg Vorbis, UTF-8 title", "title-utf8.ogg", oggTitled(kDecoded), juce::OggVorbisAudioFormat::id3title },
        { "Ogg Vorbis, Latin-1 title", "title-latin1.ogg", oggTitledLatin1(), juce::OggVorbisAudioFormat::id3title },
        { "AIFF, Latin-1 name and annotation", "name-latin1.aiff",
          aiffWith(riffChunk("NAME", kLatin1, true) + riffChunk("ANNO", kLatin1, true)), nullptr },
        { "AIFF, Latin-1 comment", "comt-latin1.aiff",
          aiffWith(riffChunk("COMT", be16(1) + be32(0) + be16(0) + be16(12) + kLatin1, true)), "CueNote0Text" },
        { "AIFF, Latin-1 marker name", "mark-latin1.aiff",
          aiffWith(riffChunk("MARK", be16(1) + be16(1) + be32(0) + Bytes(1, (char) 12) + kLatin1 + z(1), true)),
          "CueLabel0Text" },
    };
    return table;
}

constexpr const char* kFolderVariable = "TESMAR_METADATA_TEXT_FOLDER";
} // namespace

TEST(MetadataText, RestoresInItsOwnProcess)
{
    if (! inScenarioChild(kScenarioVariable))
        GTEST_SKIP() << "runs as the child of MetadataText.Latin1TextLoadsQuietly";
    const juce::File folder(juce::String(std::getenv(kFolderVariable) != nullptr ? std::getenv(kFolderVariable) : ""));
    juce::VST3PluginFormat format;
    juce::String error;
    auto plugin = pelmora::host::loadBundle(format, pelmora::host::builtBundle(), 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    juce::MemoryBlock state;
    plugin->getStateInformation(state);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& c : cases())
    {
        SCOPED_TRACE(c.name);
        const auto file = folder.getChildFile(c.file);
        std::fprintf(stderr, "FILE %s\n", c.file);

        // A session that plays it, restored.
        const auto path = file.getFullPathName();
        const auto withFile = pelmora::host::stateThatPlays(state, path);
        ASSERT_GT(withFile.getSize(), 0u);
        plugin->setStateInformation(withFile.getData(), (int) withFile.getSize());
        EXPECT_TRUE(pelmora::host::keepsFirstTrack(*plugin, path)) << "the file did not load";

        // The framework's reader: all of the audio, and the text as the characters it holds.
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->lengthInSamples, kFrames);
        if (c.key != nullptr)
            EXPECT_EQ(reader->metadataValues[c.key], kDecoded) << c.key;
        if (c.absent != nullptr)
            EXPECT_FALSE(reader->metadataValues.containsKey(c.absent)) << c.absent;
    }
    std::fprintf(stderr, "FILE end\n");
    std::printf("METADATA SCENARIO DONE\n");
}

TEST(MetadataText, Latin1TextLoadsQuietly)
{
    if (inScenarioChild(kScenarioVariable))
        GTEST_SKIP();
    const auto folder = juce::File::createTempFile("metadata-text");
    ASSERT_TRUE(folder.createDirectory());
    for (const auto& c : cases())
        ASSERT_TRUE(folder.getChildFile(c.file).replaceWithData(c.bytes.data(), c.bytes.size())) << c.file;

    ::setenv(kFolderVariable, folder.getFullPathName().toRawUTF8(), 1);
    const auto run = runScenarioInChild(kScenarioVariable, "MetadataText.RestoresInItsOwnProcess", 60000);
    ::unsetenv(kFolderVariable);
    folder.deleteRecursively();
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(run.output.contains("METADATA SCENARIO DONE")) << run.output;
    EXPECT_FALSE(run.output.contains("[  SKIPPED ]")) << run.output;

    // Quiet per file: nothing from the framework between one file's marker and the next.
    for (const auto& c : cases())
    {
        const auto from = run.output.indexOf(juce::String("FILE ") + c.file + "\n");
        ASSERT_GE(from, 0) << c.name << "\n" << run.output;
        const auto segment = run.output.substring(from).fromFirstOccurrenceOf("\n", false, false).upToFirstOccurrenceOf(
            "FILE ", false, false);
        EXPECT_FALSE(segment.contains("JUCE Assertion failure")) << c.name << ":\n" << segment;
    }
}

// A marker or comment list holds the entries its chunk holds, whatever count
// it claims: read past the chunk, 65,535 claimed entries cost seconds a chunk.
// A file that ends inside the list, after its count, holds none and opens at once.
TEST(MetadataText, CueListsEndWithTheirChunk)
{
    const struct
    {
        const char* name;
        Bytes bytes;
        const char* present; // or none
        const char* absent;
    } cases[] = {
        { "MARK",
          aiffWith(riffChunk("MARK", be16(65535) + be16(1) + be32(0) + Bytes(1, (char) 12) + kLatin1 + z(1), true)),
          "CueLabel0Text", "CueLabel1Text" },
        { "COMT", aiffWith(riffChunk("COMT", be16(65535) + be32(0) + be16(0) + be16(12) + kLatin1, true)),
          "CueNote0Text", "CueNote1Text" },
        // Each chunk's size says one entry follows the count: the file ends first.
        { "MARK cut short", aiffWith({}, Bytes("MARK") + be32(22) + be16(65535)), nullptr, "CueLabel0Text" },
        { "COMT cut short", aiffWith({}, Bytes("COMT") + be32(22) + be16(65535)), nullptr, "CueNote0Text" },
    };
    const auto file = juce::File::createTempFile(".aiff");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
        const auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.25);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->lengthInSamples, kFrames);
        if (c.present != nullptr)
            EXPECT_EQ(reader->metadataValues[c.present], kDecoded);
        EXPECT_FALSE(reader->metadataValues.containsKey(c.absent));
    }
    file.deleteFile();
}
