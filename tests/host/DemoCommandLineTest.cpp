// The headless demo as a user runs it: from a folder of their own, with their
// own files and parameter values.
#include "ChildScenario.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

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

// In `folder`, as a user who typed the command there, after the shell
// commands `before` (limits for the run).
Run runIn(const juce::File& folder, const juce::StringArray& command, const juce::String& before = "true")
{
    juce::StringArray args { "/bin/sh", "-c", "cd \"$0\" && " + before + " && exec \"$@\" 2>&1",
                             folder.getFullPathName() };
    args.addArray(command);
    juce::ChildProcess p;
    Run r;
    if (! p.start(args))
        return r;
    r.output = p.readAllProcessOutput();
    if (p.waitForProcessToFinish(120000))
        r.exitCode = (int) p.getExitCode();
    // The demo and its helpers print the framework's assertions; whatever else
    // a run is checked for, one of them fails it.
    EXPECT_FALSE(r.output.contains("JUCE Assertion failure")) << command.joinIntoString(" ") << ":\n" << r.output;
    return r;
}

float toneAt(int c, int i) { return 0.3f * (float) std::sin(0.05 * (c + 1) * i); }

bool writeTone(const juce::File& f, double rate, int frames, juce::AudioFormat&& format, int channels = 2)
{
    f.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> w(
        format.createWriterFor(new juce::FileOutputStream(f), rate, (unsigned) channels, 16, {}, 0));
    if (w == nullptr)
        return false;
    juce::AudioBuffer<float> tone(channels, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            tone.setSample(c, i, toneAt(c, i));
    return w->writeFromAudioSampleBuffer(tone, 0, frames);
}

juce::int64 wavFrames(const juce::File& f)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r(wav.createReaderFor(f.createInputStream().release(), true));
    return r != nullptr ? r->lengthInSamples : -1;
}

juce::AudioBuffer<float> wavAudio(const juce::File& f)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r(wav.createReaderFor(f.createInputStream().release(), true));
    juce::AudioBuffer<float> b(2, r != nullptr ? (int) r->lengthInSamples : 0);
    if (r != nullptr)
        r->read(&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

juce::MemoryBlock bytesOf(const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData(m);
    return m;
}

// Temporary files the demo leaves in a folder (it writes ".out.wav.XXXXXX" and renames).
int leftovers(const juce::File& dir)
{
    return (int) dir.findChildFiles(juce::File::findFiles, false, ".*").size();
}

const juce::String demo = TESMAR_DEMO;
} // namespace

TEST(DemoCommandLine, ValuesAndFoldersThatCannotWorkAreRefusedBeforeAnyAudio)
{
    TempDir tmp;
    ASSERT_TRUE(writeTone(tmp.dir.getChildFile("ref.wav"), 48000, 4800, juce::WavAudioFormat()));
    ASSERT_TRUE(writeTone(tmp.dir.getChildFile("mix.wav"), 48000, 4800, juce::WavAudioFormat()));
    ASSERT_TRUE(tmp.dir.getChildFile("sub").createDirectory());
    ASSERT_EQ(::symlink("mix.wav", tmp.dir.getChildFile("link.wav").getFullPathName().toRawUTF8()), 0);
    const auto mixPath = tmp.dir.getChildFile("mix.wav").getFullPathName();
    const auto mixBytes = bytesOf(tmp.dir.getChildFile("mix.wav")), refBytes = bytesOf(tmp.dir.getChildFile("ref.wav"));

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
        // Plain decimal numbers only.
        { { "bGainDb=0x5" }, { "bGainDb=0x5", "-24", "12" } },
        { { "bGainDb=3dB" }, { "bGainDb=3dB", "-24", "12" } },
        { { "sourceAB=1x" }, { "sourceAB=1x", "0 or 1" } },
        { { "bGainDb=1e400" }, { "bGainDb=1e400", "-24", "12" } },
        { { "bGainDb=1e1" }, { "bGainDb=1e1", "-24", "12" } },
        { { "bGainDb= 1" }, { "bGainDb= 1", "-24", "12" } },
        { { "bGainDb=+1" }, { "bGainDb=+1", "-24", "12" } },
        { { "bGainDb=inf" }, { "bGainDb=inf", "-24", "12" } },
        { { "--ref", "ref.wav", "bGainDb=0x5" }, { "bGainDb=0x5", "-24", "12" } },
        // The output onto the user's own files, however it is spelt.
        { { "--in", "mix.wav", "--out", "mix.wav" }, { "refused", "--in", mixPath } },
        { { "--in", "mix.wav", "--out", "./mix.wav" }, { "refused", "--in" } },
        { { "--in", "mix.wav", "--out", mixPath }, { "refused", "--in" } },
        { { "--in", "mix.wav", "--out", "sub/../link.wav" }, { "refused", "--in" } },
        { { "--in", "link.wav", "--out", "mix.wav" }, { "refused", "--in" } },
        { { "--ref", "ref.wav", "--out", "./ref.wav" }, { "refused", "--ref" } },
        { { "--in", "mix.wav", "--ref", "ref.wav", "--out", "link.wav" }, { "refused", "--in" } },
        // Missing inputs say so.
        { { "--ref", "missing.wav" }, { "missing.wav", "does not exist" } },
        { { "--in", "missing.wav" }, { "missing.wav", "does not exist" } },
        // A folder that takes no file, even for root: sysfs creates none.
        { { "--out", "/sys/out.wav" }, { "cannot write /sys/out.wav" } },
        { { "--ref", "ref.wav", "--out", "/sys/out.wav" }, { "cannot write /sys/out.wav" } },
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
        EXPECT_FALSE(tmp.dir.getChildFile("out.wav").exists());
        EXPECT_EQ(bytesOf(tmp.dir.getChildFile("mix.wav")), mixBytes);
        EXPECT_EQ(bytesOf(tmp.dir.getChildFile("ref.wav")), refBytes);
        EXPECT_TRUE(tmp.dir.getChildFile("link.wav").isSymbolicLink());
        EXPECT_EQ(leftovers(tmp.dir), 0);
    }
}

TEST(DemoCommandLine, RelativePathsAreTheCallersAndAMixLastsAsLongAsItsAudio)
{
    TempDir tmp;
    const auto caller = tmp.dir.getChildFile("caller");
    ASSERT_TRUE(caller.createDirectory());

    // A 0.5 s mono mix behind a 1 MB LIST chunk (a long comment), whose header
    // claims 8 MB more than the file holds.
    const auto mix = caller.getChildFile("mix.wav");
    ASSERT_TRUE(writeTone(mix, 48000, 24000, juce::WavAudioFormat(), 1));
    {
        juce::MemoryBlock b;
        ASSERT_TRUE(mix.loadFileAsData(b));
        auto* bytes = static_cast<unsigned char*>(b.getData());
        size_t data = 12;
        while (data + 8 <= b.getSize() && std::memcmp(bytes + data, "data", 4) != 0)
            data += 8 + (size_t) juce::ByteOrder::littleEndianInt(bytes + data + 4);
        ASSERT_LT(data + 8, b.getSize());
        const auto claimed = (uint32_t) (24000 * 2 + (8 << 20));
        for (int k = 0; k < 4; ++k)
            bytes[data + 4 + (size_t) k] = (unsigned char) (claimed >> (8 * k));
        constexpr uint32_t kList = 1 << 20;
        juce::MemoryBlock list(8 + kList, true);
        auto* l = static_cast<char*>(list.getData());
        std::memset(l + 20, 'x', kList - 12);
        std::memcpy(l, "LIST", 4);
        for (int k = 0; k < 4; ++k)
            l[4 + k] = (char) (kList >> (8 * k)), l[16 + k] = (char) ((kList - 12) >> (8 * k));
        std::memcpy(l + 8, "INFOICMT", 8);
        b.insert(list.getData(), list.getSize(), data);
        const auto riff = (uint32_t) b.getSize() - 8;
        for (int k = 0; k < 4; ++k)
            static_cast<unsigned char*>(b.getData())[4 + k] = (unsigned char) (riff >> (8 * k));
        ASSERT_TRUE(mix.replaceWithData(b.getData(), b.getSize()));
    }

    const auto r = runIn(caller, { demo, "--in", "mix.wav", "--out", "out.wav" });
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The bytes in front of the audio are not audio.
    const auto written = wavAudio(caller.getChildFile("out.wav"));
    EXPECT_EQ(written.getNumSamples(), 24000) << r.output;
    EXPECT_TRUE(caller.getChildFile("out.png").existsAsFile());
    EXPECT_EQ(leftovers(caller), 0);
    // A mono mix plays on both channels: each output channel follows the mix.
    for (int c = 0; c < 2 && written.getNumSamples() > 0; ++c)
    {
        double xy = 0, xx = 0, yy = 0;
        for (int i = 0; i < written.getNumSamples(); ++i)
        {
            const double x = toneAt(0, i), y = written.getSample(c, i);
            xy += x * y, xx += x * x, yy += y * y;
        }
        EXPECT_GT(yy > 0 ? xy / std::sqrt(xx * yy) : 0.0, 0.99) << "channel " << c;
    }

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

TEST(DemoCommandLine, AWriteThatFailsLeavesTheEarlierOutputAsItWas)
{
    TempDir tmp;
    ASSERT_TRUE(writeTone(tmp.dir.getChildFile("mix.wav"), 48000, 24000, juce::WavAudioFormat()));
    const auto first = runIn(tmp.dir, { demo, "--in", "mix.wav", "--out", "out.wav", "bGainDb=-3" });
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const auto wavBefore = bytesOf(tmp.dir.getChildFile("out.wav"));
    const auto pngBefore = bytesOf(tmp.dir.getChildFile("out.png"));
    ASSERT_GT(wavBefore.getSize(), 100000u);
    ASSERT_GT(pngBefore.getSize(), 0u);

    // A full disk, made deterministic: files may not grow past 32 kB, and the
    // signal that would end the program is ignored, so the writes fail.
    for (const auto& args : { juce::StringArray { "--in", "mix.wav", "--out", "out.wav" },
                              juce::StringArray { "--in", "mix.wav", "--out", "out.wav", "--ref", "mix.wav" } })
    {
        SCOPED_TRACE(args.joinIntoString(" "));
        juce::StringArray command { demo };
        command.addArray(args);
        const auto r = runIn(tmp.dir, command, "ulimit -f 64 && trap '' XFSZ");
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_TRUE(r.output.contains("cannot write")) << r.output;
        EXPECT_TRUE(r.output.contains("nothing was replaced")) << r.output;
        EXPECT_FALSE(r.output.contains("wrote")) << r.output;
        EXPECT_EQ(bytesOf(tmp.dir.getChildFile("out.wav")), wavBefore);
        EXPECT_EQ(bytesOf(tmp.dir.getChildFile("out.png")), pngBefore);
        EXPECT_EQ(leftovers(tmp.dir), 0);
    }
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
