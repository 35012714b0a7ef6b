// The headless demo as a user runs it: from a folder of their own, with their
// own files and parameter values.
#include "ChildScenario.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// mkdtemp: ctest runs test processes in parallel.
struct TempDir
{
    TempDir() : dir(make()) {}
    // Whatever the folder holds, sockets and FIFOs too.
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir.getFullPathName().toStdString(), ignored);
    }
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
    auto in = f.createInputStream();
    std::unique_ptr<juce::AudioFormatReader> r(in != nullptr ? wav.createReaderFor(in.release(), true) : nullptr);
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

// Temporary files the demo leaves in a folder (it writes hidden files and renames them).
int leftovers(const juce::File& dir) { return (int) dir.findChildFiles(juce::File::findFiles, false, ".*").size(); }

// Every name in a folder with its type, links not followed: "fifo p", "link.wav l".
std::string entriesIn(const juce::File& dir)
{
    juce::StringArray entries;
    if (DIR* d = ::opendir(dir.getFullPathName().toRawUTF8()))
    {
        while (const auto* e = ::readdir(d))
        {
            struct stat st = {};
            const auto path = dir.getChildFile(e->d_name).getFullPathName();
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0
                && ::lstat(path.toRawUTF8(), &st) == 0)
                entries.add(juce::String(e->d_name) + " "
                            + (S_ISREG(st.st_mode)    ? "f"
                               : S_ISDIR(st.st_mode)  ? "d"
                               : S_ISLNK(st.st_mode)  ? "l"
                               : S_ISFIFO(st.st_mode) ? "p"
                               : S_ISSOCK(st.st_mode) ? "s"
                               : S_ISCHR(st.st_mode)  ? "c"
                                                      : "?"));
        }
        ::closedir(d);
    }
    entries.sort(false);
    return entries.joinIntoString("\n").toStdString();
}

// Like runIn, but returns at once with the process id, so the test can stop
// the run; the output goes to `log`.
pid_t startIn(const juce::File& folder, const juce::StringArray& command, const juce::File& log)
{
    // No core file from a run that a signal such as SIGQUIT ends.
    std::vector<std::string> args { "/bin/sh", "-c", "cd \"$1\" && shift && ulimit -c 0 && exec \"$@\" >\"$0\" 2>&1",
                                    log.getFullPathName().toStdString(), folder.getFullPathName().toStdString() };
    for (const auto& a : command)
        args.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The run starts with every signal at its default, whatever this process does with them.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Whether a process still runs with `text` among its arguments.
bool runningWith(const juce::String& text)
{
    for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false, "[0-9]*"))
    {
        std::ifstream in(entry.getChildFile("cmdline").getFullPathName().toStdString(), std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(text.toStdString()) != std::string::npos)
            return true;
    }
    return false;
}

// The exit status as a shell reports it: 128 + the signal's number for a run a signal ended.
int shellStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Text written in UTF-8 in this source.
juce::String utf8(const char* text) { return juce::String(juce::CharPointer_UTF8(text)); }

// A shell command that appends `args`, byte for byte, to the positional
// parameters: the framework's strings cannot carry a name that is not UTF-8.
juce::String appendArgs(const std::vector<std::string>& args)
{
    std::string command = "set -- \"$@\"";
    for (const auto& a : args)
    {
        command += " \"$(printf '";
        for (unsigned char c : a)
        {
            char octal[8];
            std::snprintf(octal, sizeof(octal), "\\%03o", c);
            command += octal;
        }
        command += "')\"";
    }
    return juce::String(command);
}

// A name's bytes as the framework's String(const char*) reads them (Latin-1)
// and then writes them (UTF-8): the file a misread name would lead to.
std::string misread(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes)
        if (c < 0x80)
            out += (char) c;
        else
            out += { (char) (0xc0 | (c >> 6)), (char) (0x80 | (c & 0x3f)) };
    return out;
}

const juce::String demo = TESMAR_DEMO;

// Whether the command `asUser`, which runs the rest as another user, runs the
// demo in `folder` on its mix.wav and may write there: the folders above may
// be closed to that user, or setpriv missing.
bool reaches(const juce::File& folder, juce::StringArray asUser)
{
    asUser.addArray({ "sh", "-c", "test -w . && test -r mix.wav && test -x \"$0\"", demo });
    return runIn(folder, asUser).exitCode == 0;
}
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

    // Outputs that name no plain file, inputs that hold nothing, and names
    // whose picture would land on the WAV or on an input.
    auto at = [&](const char* name) { return tmp.dir.getChildFile(name).getFullPathName().toStdString(); };
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("sub/hop", at("via.wav").c_str()), 0);
    ASSERT_EQ(::symlink("../fifo", at("sub/hop").c_str()), 0);
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", at("sock").c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    const bool withDevice = ::mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (! withDevice)
        std::printf("[ SKIPPED ROW ] --out onto a character device: mknod: %s\n", std::strerror(errno));
    ASSERT_TRUE(tmp.dir.getChildFile("empty.wav").create());
    ASSERT_TRUE(tmp.dir.getChildFile("mix.wav").copyFileTo(tmp.dir.getChildFile("take.png")));
    ASSERT_EQ(::symlink("pic.wav", at("pic.png").c_str()), 0);
    // `up/..` is `sub` to the kernel, which a textual `..` would miss.
    ASSERT_TRUE(tmp.dir.getChildFile("sub/inner").createDirectory());
    ASSERT_EQ(::symlink("sub/inner", at("up").c_str()), 0);
    ASSERT_TRUE(tmp.dir.getChildFile("mix.wav").copyFileTo(tmp.dir.getChildFile("sub/mix.wav")));
    ASSERT_EQ(::symlink("self.wav", at("self.wav").c_str()), 0);
    // Names that are not UTF-8: Latin-1, a surrogate, past U+10FFFF, overlong forms.
    const std::string notUtf8[] = { "r\xe9" "f.wav", "\xed\xa0\x80.wav", "\xf4\x90\x80\x80.wav", "\xe0\x80\xaf.wav",
                                    "\xf0\x80\x80\xaf.wav" };
    for (const auto& name : notUtf8)
        ASSERT_EQ(::link(at("ref.wav").c_str(), (at("sub") + "/" + name).c_str()), 0);
    const auto entries = entriesIn(tmp.dir);

    struct Case
    {
        juce::StringArray args;
        juce::StringArray said; // every one appears in the message
        std::vector<std::string> bytes = {}; // more arguments, as bytes
    };
    std::vector<Case> cases = {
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
        // As the kernel resolves them: `..` after a link.
        { { "--in", "up/../mix.wav", "--out", "sub/mix.wav" }, { "refused", "--in", "up/../mix.wav" } },
        { { "--in", "sub/mix.wav", "--out", "up/../mix.wav" }, { "refused", "--in" } },
        { { "--ref", "ref.wav", "--out", "./ref.wav" }, { "refused", "--ref" } },
        { { "--in", "mix.wav", "--ref", "ref.wav", "--out", "link.wav" }, { "refused", "--in" } },
        // Missing inputs say so.
        { { "--ref", "missing.wav" }, { "missing.wav", "does not exist" } },
        { { "--in", "missing.wav" }, { "missing.wav", "does not exist" } },
        { { "--in", utf8("fehlt für Kunde.wav") }, { utf8("fehlt für Kunde.wav"), "does not exist" } },
        { { utf8("bGainDb=3 für") }, { utf8("bGainDb=3 für"), "-24", "12" } },
        // The plug-in saves the reference's name with the session.
        { {}, { "sub/r\\xE9f.wav", "only names in UTF-8" }, { "--ref", "sub/" + notUtf8[0] } },
        { {}, { "sub/\\xED\\xA0\\x80.wav", "only names in UTF-8" }, { "--ref", "sub/" + notUtf8[1] } },
        { {}, { "sub/\\xF4\\x90\\x80\\x80.wav", "only names in UTF-8" }, { "--ref", "sub/" + notUtf8[2] } },
        { {}, { "sub/\\xE0\\x80\\xAF.wav", "only names in UTF-8" }, { "--ref", "sub/" + notUtf8[3] } },
        { {}, { "sub/\\xF0\\x80\\x80\\xAF.wav", "only names in UTF-8" }, { "--ref", "sub/" + notUtf8[4] } },
        { {}, { "x\\xE9.vst3", "only names in UTF-8" }, { "--bundle", "x\xe9.vst3" } },
        // A link to itself ends at once.
        { { "--out", "self.wav" }, { "self.wav", "Too many levels of symbolic links" } },
        // A folder that takes no file, even for root: sysfs creates none.
        { { "--out", "/sys/out.wav" }, { "cannot write /sys/out.wav" } },
        { { "--ref", "ref.wav", "--out", "/sys/out.wav" }, { "cannot write /sys/out.wav" } },
        // Only a plain file is written over; links lead to what they name.
        { { "--out", "." }, { "is a directory" } },
        { { "--out", "sub" }, { "sub", "is a directory" } },
        { { "--out", "fifo" }, { "fifo", "is a FIFO" } },
        { { "--out", "via.wav" }, { "via.wav", "leads to " + tmp.dir.getChildFile("fifo").getFullPathName(), "FIFO" } },
        { { "--ref", "ref.wav", "--out", "fifo" }, { "is a FIFO" } },
        { { "--out", "sock" }, { "is a socket" } },
        // The window's picture lands neither on the WAV nor on an input.
        { { "--out", "x.png" }, { "refused", "x.png", "picture" } },
        { { "--out", "pic.wav" }, { "refused", "pic.wav", "picture" } },
        { { "--in", "take.png", "--out", "take.wav" }, { "refused", "--in" } },
        { { "--ref", "take.png", "--out", "take" }, { "refused", "--ref" } },
        // A missing name or an empty file is named as the mistake it is.
        { { "--in" }, { "--in needs a file name" } },
        { { "--out", "" }, { "--out needs a file name" } },
        { { "--in", "empty.wav" }, { "empty.wav", "is empty" } },
        { { "--in", "fifo" }, { "fifo", "is empty" } },
        { { "--ref", "empty.wav" }, { "empty.wav", "is empty" } },
    };
    if (withDevice)
        cases.push_back({ { "--out", "null" }, { "null", "is a character device" } });
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" "));
        juce::StringArray command { demo, "--out", "out.wav" };
        command.addArray(c.args);
        // Each is refused at once: a run that loops is stopped.
        const auto r = runIn(tmp.dir, command, "ulimit -t 10 && " + appendArgs(c.bytes));
        EXPECT_EQ(r.exitCode, 2) << r.output;
        for (const auto& s : c.said)
            EXPECT_TRUE(r.output.contains(s)) << "missing \"" << s << "\" in: " << r.output;
        EXPECT_FALSE(r.output.contains("second 1")) << r.output;
        EXPECT_FALSE(tmp.dir.getChildFile("out.wav").exists());
        EXPECT_EQ(bytesOf(tmp.dir.getChildFile("mix.wav")), mixBytes);
        EXPECT_EQ(bytesOf(tmp.dir.getChildFile("sub/mix.wav")), mixBytes);
        EXPECT_EQ(bytesOf(tmp.dir.getChildFile("ref.wav")), refBytes);
        EXPECT_TRUE(tmp.dir.getChildFile("link.wav").isSymbolicLink());
        EXPECT_EQ(leftovers(tmp.dir), 0);
        EXPECT_EQ(entriesIn(tmp.dir), entries);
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

TEST(DemoCommandLine, AnOutputLandsInTheFileItsNameLeadsTo)
{
    TempDir tmp;
    ASSERT_TRUE(writeTone(tmp.dir.getChildFile("mix.wav"), 48000, 1000, juce::WavAudioFormat()));
    ASSERT_TRUE(tmp.dir.getChildFile("sub").createDirectory());
    ASSERT_TRUE(tmp.dir.getChildFile("song.wav").replaceWithText("an earlier take"));
    auto link = [&](const char* from, const char* to)
    { return ::symlink(to, tmp.dir.getChildFile(from).getFullPathName().toRawUTF8()) == 0; };
    ASSERT_TRUE(link("link.wav", "song.wav"));
    ASSERT_TRUE(link("dangling.wav", "new.wav"));
    // A link's relative target is taken from the link's own folder.
    ASSERT_TRUE(link("chain.wav", "sub/hop.wav"));
    ASSERT_TRUE(link("sub/hop.wav", "../final.wav"));
    // As long as a name may be: the temporary name must fit too.
    const auto longName = juce::String::repeatedString("n", 251) + ".wav";
    ASSERT_TRUE(tmp.dir.getChildFile(utf8("Ordner für")).createDirectory());

    struct Case
    {
        juce::String out, lands; // the name given, and the file the WAV must be
    };
    const Case cases[] = {
        { "link.wav", "song.wav" },
        { "dangling.wav", "new.wav" },
        { "chain.wav", "final.wav" },
        { longName, longName },
        { utf8("Ordner für/Ausgabe für Kunde.wav"), utf8("Ordner für/Ausgabe für Kunde.wav") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.out);
        const auto named = tmp.dir.getChildFile(c.out);
        const auto linkTo = named.isSymbolicLink() ? named.getNativeLinkedTarget() : juce::String();
        const auto r = runIn(tmp.dir, { demo, "--in", "mix.wav", "--out", c.out });
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(wavFrames(tmp.dir.getChildFile(c.lands)), 1000) << r.output;
        EXPECT_TRUE(tmp.dir.getChildFile(c.lands).existsAsFile() && ! tmp.dir.getChildFile(c.lands).isSymbolicLink());
        // The link stays as it was; the picture is named after the name given.
        if (linkTo.isNotEmpty())
            EXPECT_EQ(named.getNativeLinkedTarget(), linkTo);
        EXPECT_GT(named.withFileExtension(".png").getSize(), 0);
        EXPECT_EQ(leftovers(tmp.dir), 0);
    }
}

TEST(DemoCommandLine, NamesAreTheBytesTypedUtf8OrNot)
{
    TempDir tmp;
    const auto dir = tmp.dir.getFullPathName().toStdString() + "/";
    // Each input is a tone of its own length, and beside each name lies the
    // file that the name misread would lead to, with another length or text.
    auto tone = [&](const std::string& name, int frames)
    {
        return writeTone(tmp.dir.getChildFile("tone.wav"), 48000, frames, juce::WavAudioFormat())
               && ::rename(tmp.dir.getChildFile("tone.wav").getFullPathName().toRawUTF8(), (dir + name).c_str()) == 0;
    };
    auto contents = [&](const std::string& name)
    {
        std::ifstream in(dir + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto framesAt = [&](const std::string& name)
    {
        const int fd = ::open((dir + name).c_str(), O_RDONLY | O_CLOEXEC);
        const auto frames = fd >= 0 ? wavFrames(juce::File("/proc/self/fd/" + juce::String(fd))) : -1;
        if (fd >= 0)
            ::close(fd);
        return frames;
    };
    const std::string mischung = "Mischung f\xc3\xbcr Kunde.wav";
    const std::string referenz = "Referenz f\xc3\xbcr Kunde \xe2\x80\x93 \xf0\x9f\x8e\xb5.wav";
    const std::string ete = "\xe9t\xe9.wav", stray = "\xff.wav", cafe = "caf\xe9.wav", demo8859 = "d\xe9mo";
    ASSERT_TRUE(tone(mischung, 1000) && tone(misread(mischung), 4000));
    ASSERT_TRUE(tone(ete, 1500) && tone(misread(ete), 4000));
    ASSERT_TRUE(tone(stray, 2000) && tone(misread(stray), 4000));
    ASSERT_TRUE(tone("mix.wav", 1200) && tone(referenz, 1000) && tone(misread(referenz), 4000));
    ASSERT_TRUE(tmp.dir.getChildFile("earlier.wav").replaceWithText("an earlier take"));
    ASSERT_EQ(::rename((dir + "earlier.wav").c_str(), (dir + misread(cafe)).c_str()), 0);
    ASSERT_EQ(::mkdir((dir + demo8859).c_str(), 0755), 0);
    // `up/..` is `sub` to the kernel.
    ASSERT_TRUE(tmp.dir.getChildFile("sub/inner").createDirectory());
    ASSERT_EQ(::symlink("sub/inner", (dir + "up").c_str()), 0);
    ASSERT_TRUE(tone("sub/ref.wav", 1000) && tone("ref.wav", 4000));

    struct Case
    {
        std::vector<std::string> args;
        std::string out; // where the WAV must land
        juce::int64 frames;
        juce::String said;
    };
    const Case cases[] = {
        { { "--in", mischung, "--out", "out.wav" }, "out.wav", 1000, "wrote " + tmp.dir.getChildFile("out.wav").getFullPathName() },
        { { "--in", ete, "--out", cafe }, cafe, 1500, utf8("wrote ") + tmp.dir.getFullPathName() + "/caf\\xE9.wav" },
        // The window's picture, too, lands in a folder whose name is not UTF-8.
        { { "--in", stray, "--out", demo8859 + "/" + stray }, demo8859 + "/" + stray, 2000, "\\xFF.png" },
        { { "--in", "mix.wav", "--ref", referenz, "--out", "out.wav" }, "out.wav", 1200,
          "reference: " + tmp.dir.getChildFile(utf8("Referenz für Kunde – 🎵.wav")).getFullPathName() },
        { { "--in", "mix.wav", "--ref", "up/../ref.wav", "--out", "out.wav" }, "out.wav", 1200,
          "reference: " + tmp.dir.getChildFile("sub/ref.wav").getFullPathName() + " " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        const auto r = runIn(tmp.dir, { demo }, appendArgs(c.args));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(r.output.contains(c.said)) << "missing \"" << c.said << "\" in: " << r.output;
        EXPECT_EQ(framesAt(c.out), c.frames) << r.output;
        struct stat png = {};
        EXPECT_EQ(::stat((dir + c.out.substr(0, c.out.size() - 4) + ".png").c_str(), &png), 0);
        EXPECT_TRUE(contents(misread(cafe)) == "an earlier take") << "the file that a misread name leads to was replaced";
        EXPECT_EQ(leftovers(tmp.dir), 0);
        ::unlink((dir + c.out).c_str());
    }
}

TEST(DemoCommandLine, AStoppedRunRemovesItsTemporaryFilesAndLeavesTheEarlierOutputs)
{
    TempDir tmp;
    const auto run = tmp.dir.getChildFile("run"), log = tmp.dir.getChildFile("log");
    const auto scratch = tmp.dir.getChildFile("scratch"); // the run's TMPDIR
    ASSERT_TRUE(run.createDirectory() && scratch.createDirectory());
    ASSERT_TRUE(writeTone(run.getChildFile("short.wav"), 48000, 4800, juce::WavAudioFormat()));
    // Long enough to be still running when the test has seen its temporary files.
    ASSERT_TRUE(writeTone(run.getChildFile("long.wav"), 48000, 48000 * 20, juce::WavAudioFormat()));
    const auto first = runIn(run, { demo, "--in", "short.wav", "--out", "out.wav" });
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const auto wavBefore = bytesOf(run.getChildFile("out.wav")), pngBefore = bytesOf(run.getChildFile("out.png"));

    auto filesIn = [](const juce::File& dir) { return dir.findChildFiles(juce::File::findFiles, false, "*").size(); };

    struct Case
    {
        int signal;
        juce::StringArray extra;
        bool drawing; // stopped while the window is drawn, not while the mix plays
    };
    const Case cases[] = {
        { SIGINT, {}, false }, { SIGTERM, {}, false },
        { SIGHUP, {}, false }, { SIGTERM, { "--ref", "short.wav" }, false },
        { SIGTERM, {}, true },
        // Any signal whose default ends the run, not only the usual three.
        { SIGQUIT, {}, false }, { SIGUSR1, {}, false },
        { SIGALRM, {}, false }, { SIGRTMIN + 1, {}, false },
        { SIGQUIT, { "--ref", "short.wav" }, false },
    };
    // The helper that draws the window has the picture's temporary file among its arguments.
    const auto helper = run.getFullPathName() + "/.tesmar-";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(strsignal(c.signal)) + " " + c.extra.joinIntoString(" ")
                     + (c.drawing ? " while drawing" : ""));
        const auto tmpdir = "TMPDIR=" + scratch.getFullPathName();
        juce::StringArray command { "env", tmpdir, demo, "--in", "long.wav", "--out", "out.wav" };
        command.addArray(c.extra);
        const pid_t pid = startIn(run, command, log);
        ASSERT_GT(pid, 0);
        // Stopped as soon as its temporary files exist, or once the helper
        // that draws the window runs.
        int status = 0;
        bool ended = false;
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (! (c.drawing ? runningWith(helper) : leftovers(run) > 0)
               && ! (ended = ::waitpid(pid, &status, WNOHANG) == pid) && juce::Time::getMillisecondCounter() < deadline)
            ::usleep(1000);
        if (! ended)
        {
            ::kill(pid, c.signal);
            ::waitpid(pid, &status, 0);
        }
        // The helper that draws the window may outlive the run: what it leaves shows once it ends.
        while (runningWith(helper) && juce::Time::getMillisecondCounter() < deadline)
            ::usleep(1000);
        EXPECT_FALSE(ended) << "ended before it could be stopped: " << log.loadFileAsString();
        EXPECT_EQ(shellStatus(status), 128 + c.signal) << log.loadFileAsString();
        EXPECT_EQ(leftovers(run), 0);
        EXPECT_EQ(filesIn(scratch), 0);
        EXPECT_EQ(bytesOf(run.getChildFile("out.wav")), wavBefore);
        EXPECT_EQ(bytesOf(run.getChildFile("out.png")), pngBefore);
        // The next row waits for its own temporary files.
        for (const auto& f : run.findChildFiles(juce::File::findFiles, false, ".*"))
            f.deleteFile();
        for (const auto& f : scratch.findChildFiles(juce::File::findFiles, false, "*"))
            f.deleteFile();
    }
}

TEST(DemoCommandLine, AWriteThatFailsLeavesTheEarlierOutputAsItWas)
{
    TempDir tmp;
    ASSERT_TRUE(writeTone(tmp.dir.getChildFile("mix.wav"), 48000, 24000, juce::WavAudioFormat()));
    ASSERT_TRUE(writeTone(tmp.dir.getChildFile("short.wav"), 48000, 1000, juce::WavAudioFormat()));
    const auto first = runIn(tmp.dir, { demo, "--in", "mix.wav", "--out", "out.wav", "bGainDb=-3" });
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const auto wavBefore = bytesOf(tmp.dir.getChildFile("out.wav"));
    const auto pngBefore = bytesOf(tmp.dir.getChildFile("out.png"));
    ASSERT_GT(wavBefore.getSize(), 100000u);
    ASSERT_GT(pngBefore.getSize(), 0u);

    // A full disk, made deterministic: files may not grow past a limit (in
    // 512-byte blocks), and the signal that would end the program is ignored,
    // so the writes fail. At 20 kB a short mix's WAV fits and its picture does not.
    // Where the caller leaves that signal at its default, the write fails all the same.
    struct Case
    {
        juce::StringArray args;
        const char* limit;
        const char* failed; // the output whose write fails
        bool callerIgnores = true;
    };
    const Case cases[] = {
        { { "--in", "mix.wav", "--out", "out.wav" }, "64", "out.wav" },
        { { "--in", "mix.wav", "--out", "out.wav", "--ref", "mix.wav" }, "64", "out.wav" },
        { { "--in", "short.wav", "--out", "out.wav" }, "40", "out.png" },
        { { "--in", "mix.wav", "--out", "out.wav" }, "64", "out.wav", false },
    };
    for (const auto& [args, limit, failed, callerIgnores] : cases)
    {
        SCOPED_TRACE(args.joinIntoString(" ") + ", limit " + limit + (callerIgnores ? "" : ", SIGXFSZ at its default"));
        juce::StringArray command { demo };
        command.addArray(args);
        const auto r =
            runIn(tmp.dir, command, "ulimit -f " + juce::String(limit) + (callerIgnores ? " && trap '' XFSZ" : ""));
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_TRUE(r.output.contains("cannot write " + tmp.dir.getChildFile(failed).getFullPathName())) << r.output;
        EXPECT_TRUE(r.output.contains("nothing was replaced")) << r.output;
        EXPECT_FALSE(r.output.contains("wrote")) << r.output;
        EXPECT_EQ(bytesOf(tmp.dir.getChildFile("out.wav")), wavBefore);
        EXPECT_EQ(bytesOf(tmp.dir.getChildFile("out.png")), pngBefore);
        EXPECT_EQ(leftovers(tmp.dir), 0);
    }
}

TEST(DemoCommandLine, AnOutputReplacedKeepsTheModeOwnerAndGroupOfTheFileBefore)
{
    TempDir tmp;
    ASSERT_TRUE(writeTone(tmp.dir.getChildFile("mix.wav"), 48000, 1000, juce::WavAudioFormat()));
    const bool root = ::geteuid() == 0;
    const uid_t me = ::geteuid(), other = root ? 65534 : me;
    const gid_t myGroup = ::getegid(), otherGroup = root ? 65534 : myGroup;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    auto octal = [](int mode)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "%o", (unsigned) mode);
        return std::string(text);
    };

    struct Case
    {
        int mode; // of the earlier WAV and picture; -1 for a first run
        uid_t owner;
        gid_t group;
        juce::StringArray runAs;
        uid_t ownerAfter;
        gid_t groupAfter;
    };
    // Root gives the earlier files to another user.
    std::vector<Case> cases = {
        { 0600, other, otherGroup, {}, other, otherGroup },
        { 0664, other, otherGroup, {}, other, otherGroup },
        { -1, 0, 0, {}, me, myGroup },
    };
    // A member of a shared group, who may write its files but not take their
    // owner, keeps the group.
    constexpr gid_t kShared = 4242;
    const juce::StringArray member { "setpriv", "--reuid=65534", "--regid=65534", "--groups=4242" };
    if (root)
        cases.push_back({ 0664, 0, kShared, member, 65534, kShared });
    else
        std::printf("[ SKIPPED ROW ] a member of the files' group: needs root to run as another user\n");

    for (const auto& c : cases)
    {
        SCOPED_TRACE("mode " + octal(c.mode) + (c.runAs.isEmpty() ? "" : ", as a member of the group"));
        if (! c.runAs.isEmpty())
        {
            ASSERT_EQ(::chown(tmp.dir.getFullPathName().toRawUTF8(), 0, kShared), 0);
            ASSERT_EQ(::chmod(tmp.dir.getFullPathName().toRawUTF8(), 0770), 0);
            if (! reaches(tmp.dir, c.runAs))
            {
                std::printf("[ SKIPPED ROW ] user 65534 cannot reach the test folder or the demo\n");
                continue;
            }
        }
        for (const char* name : { "out.wav", "out.png" })
        {
            const auto f = tmp.dir.getChildFile(name);
            ASSERT_TRUE(f.deleteFile());
            if (c.mode >= 0)
            {
                ASSERT_TRUE(f.replaceWithText("an earlier take"));
                ASSERT_EQ(::chown(f.getFullPathName().toRawUTF8(), c.owner, c.group), 0);
                ASSERT_EQ(::chmod(f.getFullPathName().toRawUTF8(), (mode_t) c.mode), 0);
            }
        }
        juce::StringArray command(c.runAs);
        command.addArray({ demo, "--in", "mix.wav", "--out", "out.wav" });
        const auto r = runIn(tmp.dir, command);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(wavFrames(tmp.dir.getChildFile("out.wav")), 1000);
        for (const char* name : { "out.wav", "out.png" })
        {
            struct stat st = {};
            ASSERT_EQ(::stat(tmp.dir.getChildFile(name).getFullPathName().toRawUTF8(), &st), 0);
            EXPECT_EQ(octal(st.st_mode & 07777), octal(c.mode >= 0 ? c.mode : 0666 & ~mask)) << name;
            EXPECT_EQ(st.st_uid, c.ownerAfter) << name;
            EXPECT_EQ(st.st_gid, c.groupAfter) << name;
        }
        EXPECT_EQ(leftovers(tmp.dir), 0);
    }
}

TEST(DemoCommandLine, AnOutputItsRunnerMayNotWriteIsRefusedBeforeAnyAudio)
{
    TempDir tmp;
    ASSERT_TRUE(writeTone(tmp.dir.getChildFile("mix.wav"), 48000, 4800, juce::WavAudioFormat()));
    // Root may write any file, as cp does: the run is a user's who owns the
    // folder and the files.
    juce::StringArray asOwner;
    if (::geteuid() == 0)
    {
        asOwner = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
        ASSERT_EQ(::chown(tmp.dir.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        if (! reaches(tmp.dir, asOwner))
            GTEST_SKIP() << "user 65534 cannot reach the test folder or the demo";
    }

    for (const char* readOnly : { "out.wav", "out.png" })
    {
        SCOPED_TRACE(readOnly);
        for (const char* name : { "out.wav", "out.png" })
        {
            const auto f = tmp.dir.getChildFile(name);
            ASSERT_TRUE(f.deleteFile() && f.replaceWithText("an earlier take"));
            if (! asOwner.isEmpty())
                ASSERT_EQ(::chown(f.getFullPathName().toRawUTF8(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(f.getFullPathName().toRawUTF8(), std::strcmp(name, readOnly) == 0 ? 0444 : 0644), 0);
        }
        juce::StringArray command(asOwner);
        command.addArray({ demo, "--in", "mix.wav", "--out", "out.wav" });
        const auto r = runIn(tmp.dir, command);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_TRUE(r.output.contains("cannot write " + tmp.dir.getChildFile(readOnly).getFullPathName()
                                      + ": Permission denied"))
            << r.output;
        EXPECT_FALSE(r.output.contains("second 1")) << r.output;
        EXPECT_EQ(tmp.dir.getChildFile("out.wav").loadFileAsString(), "an earlier take");
        EXPECT_EQ(tmp.dir.getChildFile("out.png").loadFileAsString(), "an earlier take");
        EXPECT_EQ(leftovers(tmp.dir), 0);
    }
}

TEST(DemoCommandLine, LinesLostToAClosedPipeFailTheRunAndReplaceNothing)
{
    TempDir tmp;
    ASSERT_TRUE(writeTone(tmp.dir.getChildFile("mix.wav"), 48000, 4800, juce::WavAudioFormat()));
    ASSERT_TRUE(writeTone(tmp.dir.getChildFile("short.wav"), 48000, 1000, juce::WavAudioFormat()));
    const auto first = runIn(tmp.dir, { demo, "--in", "short.wav", "--out", "out.wav" });
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const auto wavBefore = bytesOf(tmp.dir.getChildFile("out.wav"));
    const auto pngBefore = bytesOf(tmp.dir.getChildFile("out.png"));

    // Standard output is a pipe whose reader has gone before the run starts;
    // the messages still reach the test.
    const auto r = runIn(tmp.dir, { "sh", "-c",
                                    "mkfifo pipe && { sh -c 'exec <pipe' & exec 3>pipe; } && wait && rm pipe"
                                    " && exec \"$@\" 2>&1 >&3 3>&-",
                                    "sh", demo, "--in", "mix.wav", "--out", "out.wav" });
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(r.output.contains("cannot write to standard output: Broken pipe; nothing was replaced")) << r.output;
    EXPECT_EQ(bytesOf(tmp.dir.getChildFile("out.wav")), wavBefore);
    EXPECT_EQ(bytesOf(tmp.dir.getChildFile("out.png")), pngBefore);
    EXPECT_EQ(leftovers(tmp.dir), 0);
}

TEST(DemoCommandLine, TheWindowIsDrawnWhateverTheTemporaryFolder)
{
    TempDir tmp;
    ASSERT_TRUE(writeTone(tmp.dir.getChildFile("mix.wav"), 48000, 4800, juce::WavAudioFormat()));
    ASSERT_TRUE(tmp.dir.getChildFile("a-file").replaceWithText("not a folder"));
    // Missing, not a folder, and a folder that takes no file, as a full one would not.
    for (const auto& folder : { tmp.dir.getChildFile("no-such-folder").getFullPathName(),
                                tmp.dir.getChildFile("a-file").getFullPathName(), juce::String("/sys") })
    {
        SCOPED_TRACE(folder);
        const auto r = runIn(tmp.dir, { "env", "TMPDIR=" + folder, demo, "--in", "mix.wav", "--out", "out.wav" });
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(wavFrames(tmp.dir.getChildFile("out.wav")), 4800);
        EXPECT_GT(tmp.dir.getChildFile("out.png").getSize(), 0);
        EXPECT_EQ(leftovers(tmp.dir), 0);
        EXPECT_TRUE(tmp.dir.getChildFile("out.wav").deleteFile() && tmp.dir.getChildFile("out.png").deleteFile());
    }
}

TEST(DemoCommandLine, ASignalTheCallerIgnoresLeavesTheRunGoing)
{
    TempDir tmp;
    const auto run = tmp.dir.getChildFile("run"), log = tmp.dir.getChildFile("log");
    ASSERT_TRUE(run.createDirectory());
    ASSERT_TRUE(writeTone(run.getChildFile("long.wav"), 48000, 48000 * 10, juce::WavAudioFormat()));

    // Started as nohup starts it, and sent SIGHUP once its temporary files exist.
    const pid_t pid = startIn(run, { "nohup", demo, "--in", "long.wav", "--out", "out.wav" }, log);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (leftovers(run) == 0 && ! (ended = ::waitpid(pid, &status, WNOHANG) == pid)
           && juce::Time::getMillisecondCounter() < deadline)
        ::usleep(1000);
    if (! ended)
    {
        ::kill(pid, SIGHUP);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_FALSE(ended) << "ended before the signal: " << log.loadFileAsString();
    EXPECT_EQ(shellStatus(status), 0) << log.loadFileAsString();
    EXPECT_EQ(wavFrames(run.getChildFile("out.wav")), 48000 * 10);
    EXPECT_EQ(leftovers(run), 0);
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
