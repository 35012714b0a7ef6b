// The headless demo as a user runs it: from a folder of their own, with their
// own files and parameter values.
#include "ChildScenario.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace
{
// mkdtemp: ctest runs test processes in parallel.
struct TempDir
{
    TempDir() : dir(make()) {}
    ~TempDir() { dir.deleteRecursively(); }
    const juce::File dir;

    static juce::File make()
    {
        auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getChildFile("tesmar-demo-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        return mkdtemp(pattern.data()) != nullptr ? juce::File(pattern) : juce::File();
    }
};

struct Run
{
    int exitCode = -1;
    juce::String output;
};

// In `folder`, as a user who typed the command there.
Run runIn(const juce::File& folder, const juce::StringArray& command)
{
    juce::StringArray args { "/bin/sh", "-c", "cd \"$0\" && exec \"$@\" 2>&1", folder.getFullPathName() };
    args.addArray(command);
    juce::ChildProcess p;
    Run r;
    if (! p.start(args))
        return r;
    r.output = p.readAllProcessOutput();
    if (p.waitForProcessToFinish(120000))
        r.exitCode = (int) p.getExitCode();
    return r;
}

bool writeTone(const juce::File& f, double rate, int frames, juce::AudioFormat&& format)
{
    f.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> w(
        format.createWriterFor(new juce::FileOutputStream(f), rate, 2, 16, {}, 0));
    if (w == nullptr)
        return false;
    juce::AudioBuffer<float> tone(2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample(c, i, 0.3f * (float) std::sin(0.05 * (c + 1) * i));
    return w->writeFromAudioSampleBuffer(tone, 0, frames);
}

juce::int64 wavFrames(const juce::File& f)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r(wav.createReaderFor(f.createInputStream().release(), true));
    return r != nullptr ? r->lengthInSamples : -1;
}

const juce::String demo = TESMAR_DEMO;
} // namespace

TEST(DemoCommandLine, ValuesAndFoldersThatCannotWorkAreRefusedBeforeAnyAudio)
{
    TempDir tmp;
    ASSERT_TRUE(writeTone(tmp.dir.getChildFile("ref.wav"), 48000, 4800, juce::WavAudioFormat()));

    struct Case
    {
        juce::StringArray args;
        juce::StringArray said; // every one appears in the message
    };
    const Case cases[] = {
        { { "bGainDb=abc" }, { "bGainDb=abc", "-24", "12", "dB" } },
        { { "bGainDb=nan" }, { "bGainDb=nan", "-24", "12" } },
        { { "bGainDb=99" }, { "bGainDb=99", "-24", "12" } },
        { { "bGainDb=" }, { "bGainDb=", "-24", "12" } },
        { { "sourceAB=5" }, { "sourceAB=5", "0 or 1" } },
        { { "monitorMode=1.5" }, { "monitorMode=1.5", "0..3", "Stereo", "Side" } },
        { { "bandSolo=-1" }, { "bandSolo=-1", "an index 0.." } },
        // With a reference the processor runs in-process: the same rules.
        { { "--ref", "ref.wav", "bGainDb=abc" }, { "bGainDb=abc", "-24", "12" } },
        { { "--ref", "ref.wav", "refInputMode=2" }, { "refInputMode=2", "0 or 1", "Stream", "File" } },
        { { "--out", "no-such-folder/out.wav" }, { "no-such-folder", "does not exist" } },
        { { "--ref", "ref.wav", "--out", "no-such-folder/out.wav" }, { "no-such-folder", "does not exist" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" "));
        juce::StringArray command { demo, "--out", "out.wav" };
        command.addArray(c.args);
        const auto r = runIn(tmp.dir, command);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        for (const auto& s : c.said)
            EXPECT_TRUE(r.output.contains(s)) << "missing \"" << s << "\" in: " << r.output;
        EXPECT_FALSE(r.output.contains("second 1")) << r.output;
        EXPECT_FALSE(r.output.contains("JUCE Assertion")) << r.output;
        EXPECT_FALSE(tmp.dir.getChildFile("out.wav").exists());
    }
}

TEST(DemoCommandLine, RelativePathsAreTheCallersAndAMixLastsAsLongAsItsAudio)
{
    TempDir tmp;
    const auto caller = tmp.dir.getChildFile("caller");
    ASSERT_TRUE(caller.createDirectory());

    // A 0.5 s mix whose header claims 8 MB more than the file holds.
    const auto mix = caller.getChildFile("mix.wav");
    ASSERT_TRUE(writeTone(mix, 48000, 24000, juce::WavAudioFormat()));
    {
        juce::MemoryBlock b;
        ASSERT_TRUE(mix.loadFileAsData(b));
        auto* bytes = static_cast<unsigned char*>(b.getData());
        size_t data = 12;
        while (data + 8 <= b.getSize() && std::memcmp(bytes + data, "data", 4) != 0)
            data += 8 + (size_t) juce::ByteOrder::littleEndianInt(bytes + data + 4);
        ASSERT_LT(data + 8, b.getSize());
        const auto claimed = (uint32_t) (24000 * 4 + (8 << 20));
        for (int k = 0; k < 4; ++k)
            bytes[data + 4 + (size_t) k] = (unsigned char) (claimed >> (8 * k));
        ASSERT_TRUE(mix.replaceWithData(b.getData(), b.getSize()));
    }

    const auto r = runIn(caller, { demo, "--in", "mix.wav", "--out", "out.wav" });
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // PCM is bounded by its bytes: the header's few bytes may count as frames.
    const auto written = wavFrames(caller.getChildFile("out.wav"));
    EXPECT_GE(written, 24000) << r.output;
    EXPECT_LE(written, 24000 + 64) << r.output;
    EXPECT_TRUE(caller.getChildFile("out.png").existsAsFile());

    // The script that builds and runs the demo keeps the caller's folder for
    // it. Here it runs in a copy of the repository's layout whose set-up steps
    // do nothing and whose demo reports where it was started.
    const auto repo = tmp.dir.getChildFile("repo");
    const auto script = repo.getChildFile("tools/run-demo.sh");
    ASSERT_TRUE(script.getParentDirectory().createDirectory());
    ASSERT_TRUE(juce::File(TESMAR_SOURCE_DIR).getChildFile("tools/run-demo.sh").copyFileTo(script));
    ASSERT_TRUE(repo.getChildFile("tools/install-deps.sh").replaceWithText("exit 0\n", false, false, "\n"));
    ASSERT_TRUE(repo.getChildFile("tools/build.sh").replaceWithText("exit 0\n", false, false, "\n"));
    const auto fakeDemo = repo.getChildFile("build/tools/tesmar_demo");
    ASSERT_TRUE(fakeDemo.getParentDirectory().createDirectory());
    ASSERT_TRUE(fakeDemo.replaceWithText("#!/bin/sh\necho \"in $PWD with $*\"\n", false, false, "\n"));
    ASSERT_TRUE(fakeDemo.setExecutePermission(true));

    const auto s = runIn(caller, { "bash", script.getFullPathName(), "--in", "mix.wav", "--out", "out.wav" });
    EXPECT_EQ(s.exitCode, 0) << s.output;
    EXPECT_TRUE(s.output.contains("in " + caller.getFullPathName() + " with --in mix.wav --out out.wav")) << s.output;
}

TEST(DemoCommandLine, AnM4aReferenceShowsInTheWindowAsAWavOfTheSameAudioDoes)
{
    const auto ffmpeg = pelmora::test::ffmpegProgram();
    if (ffmpeg == juce::File())
        GTEST_SKIP() << "the ffmpeg program makes the .m4a; install ffmpeg";
    TempDir tmp;
    ASSERT_TRUE(writeTone(tmp.dir.getChildFile("mix.wav"), 48000, 48000, juce::WavAudioFormat()));
    // The same reference twice, under the same name: a WAV and its lossless
    // .m4a, so the two windows match pixel for pixel.
    const auto wavFolder = tmp.dir.getChildFile("wav"), m4aFolder = tmp.dir.getChildFile("m4a");
    ASSERT_TRUE(wavFolder.createDirectory() && m4aFolder.createDirectory());
    ASSERT_TRUE(writeTone(wavFolder.getChildFile("ref.wav"), 44100, 44100, juce::WavAudioFormat()));
    juce::ChildProcess encoder;
    ASSERT_TRUE(encoder.start(juce::StringArray { ffmpeg.getFullPathName(), "-nostdin", "-v", "error", "-y", "-i",
                                                  wavFolder.getChildFile("ref.wav").getFullPathName(), "-c:a", "alac",
                                                  m4aFolder.getChildFile("ref.m4a").getFullPathName() },
                              0));
    ASSERT_TRUE(encoder.waitForProcessToFinish(60000));

    juce::Image windows[2];
    const juce::File folders[2] = { wavFolder, m4aFolder };
    for (int k = 0; k < 2; ++k)
    {
        const auto r = runIn(
            folders[k], { demo, "--in", "../mix.wav", "--ref", k == 0 ? "ref.wav" : "ref.m4a", "--out", "out.wav" });
        ASSERT_EQ(r.exitCode, 0) << r.output;
        windows[k] = juce::ImageFileFormat::loadFrom(folders[k].getChildFile("out.png"));
        ASSERT_TRUE(windows[k].isValid()) << r.output;
    }
    ASSERT_EQ(windows[0].getBounds(), windows[1].getBounds());
    int differing = 0;
    for (int y = 0; y < windows[0].getHeight(); ++y)
        for (int x = 0; x < windows[0].getWidth(); ++x)
            differing += windows[0].getPixelAt(x, y) != windows[1].getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0);
}
