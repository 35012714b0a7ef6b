/*
 * Tests the POSIX bridge launcher from path lookup to child cleanup. It checks how candidate paths
 * are built from a home folder, which candidate gets started, and that arguments reach the child
 * literally with no shell in between. It also checks that the child gets a session of its own,
 * inherits only descriptors 0 to 2 on /dev/null, outlives the launcher and is reaped once it ends.
 * CandidateFolder makes candidates of chosen kinds, and BridgeScriptFixture's script logs each run
 * so the test can read the pid and arguments back. The last test goes through the editor's bridge
 * button with a real launcher in place of the scripted one.
 */
#include "BridgeLauncher.h"
#include "ActionFixtures.h"
#include "BridgeScript.h"
#include "ScratchFolder.h"
#include "SharedAudioBridge.h"
#include "linux/PosixBridgeLauncher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using pelmora::BridgeLaunchResult;
using Outcome = pelmora::BridgeLaunchResult::Outcome;

namespace
{
// Creates files of named kinds in a scratch folder so the search order of the launcher can be
// tested.
struct CandidateFolder : pelmora::test::ScratchFolder
{
    CandidateFolder() : ScratchFolder("tesmar-bridge-candidates-") {}

    // The kinds are "dir" (a folder), "link" (a symlink to an executable script), "missing"
    // (nothing made), "garbage" (executable text with no #! line), "plain" (a script without
    // execute permission); any other kind, such as "exec", is an executable script; the full path
    // is returned even when nothing was created.
    std::string make(const juce::String& name, const juce::String& kind)
    {
        const auto f = root.getChildFile(name);
        if (kind == "dir")
            f.createDirectory();
        else if (kind == "link")
        {
            const auto target = root.getChildFile(name + "-target");
            // The link's target is executable so that following the link reaches a runnable
            // regular file, which makes "link" behave like "exec".
            target.replaceWithText("#!/bin/sh\nexit 0\n", false, false, "\n");
            ::chmod(target.getFullPathName().toRawUTF8(), 0755);
            target.createSymbolicLink(f, true);
        }
        else if (kind != "missing")
        {
            // "garbage" also gets mode 0755, because only "plain" gets 0644; exec on it then fails
            // with ENOEXEC instead of being skipped as not executable.
            f.replaceWithText(kind == "garbage" ? "not a program\n" : "#!/bin/sh\nexit 0\n", false, false, "\n");
            ::chmod(f.getFullPathName().toRawUTF8(), kind == "plain" ? 0644 : 0755);
        }
        return f.getFullPathName().toStdString();
    }

};
} // namespace

// A trailing slash on the home folder gives the same paths, so the join does not double the
// separator.
TEST(BridgeLauncher, CandidatePaths)
{
    EXPECT_EQ(
        pelmora::bridgeCandidates("/home/ana"),
        (std::vector<std::string> { "/home/ana/.local/bin/tesmar-ab-bridge", "/usr/local/bin/tesmar-ab-bridge" }));
    EXPECT_EQ(
        pelmora::bridgeCandidates("/home/ana/"),
        (std::vector<std::string> { "/home/ana/.local/bin/tesmar-ab-bridge", "/usr/local/bin/tesmar-ab-bridge" }));
    // With no home folder the per-user candidate is dropped and only the system-wide one is left.
    EXPECT_EQ(pelmora::bridgeCandidates(""), (std::vector<std::string> { "/usr/local/bin/tesmar-ab-bridge" }));

    // The default shared file needs no arguments; any other path goes as "--file" plus the path as
    // one argument, with its spaces kept.
    EXPECT_TRUE(pelmora::bridgeArgumentsFor(pelmora::kDefaultBridgePath).empty());
    EXPECT_EQ(pelmora::bridgeArgumentsFor("/run/user/1000/my bridge.shm"),
              (std::vector<std::string> { "--file", "/run/user/1000/my bridge.shm" }));
}

TEST(BridgeLauncher, FirstExecutableRegularFileWinsAndEndsTheSearch)
{
    // first candidate kind, second candidate kind, expected outcome, which candidate was tried (0, 1, none -1)
    struct Case
    {
        const char* first;
        const char* second;
        Outcome outcome;
        int tried;
    };
    // "tried" indexes the candidates vector built below, so 0 means the file named "one".
    const Case cases[] {
        { "exec", "exec", Outcome::launched, 0 },        { "missing", "exec", Outcome::launched, 1 },
        { "plain", "exec", Outcome::launched, 1 }, // not executable
        { "dir", "exec", Outcome::launched, 1 },   // a folder is not a program
        { "link", "exec", Outcome::launched, 0 },  // links are followed
        { "missing", "missing", Outcome::notFound, -1 }, { "plain", "dir", Outcome::notFound, -1 },
        { "garbage", "exec", Outcome::failed, 0 }, // exec fails; the second is not tried
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.first) + " / " + c.second);
        CandidateFolder folder;
        // "one" is listed before "two", so the launcher must look at the first kind before the
        // second.
        const std::vector<std::string> candidates { folder.make("one", c.first), folder.make("two", c.second) };
        pelmora::PosixBridgeLauncher launcher(candidates);
        const auto r = launcher.launch({});
        EXPECT_EQ(r.outcome, c.outcome);
        // The reported program is the candidate that was tried, or empty when no candidate
        // qualified.
        EXPECT_EQ(r.program, c.tried < 0 ? std::string() : candidates[(size_t) c.tried]);
        if (c.outcome == Outcome::failed)
            EXPECT_EQ(r.error, ENOEXEC) << "no shell falls back to running the file as a script";
        // The script exits at once; polling up to 300 times 10 ms (3 s) for processState to return
        // 0 shows the /proc entry is gone, which needs a reaper; an unreaped child would stay as
        // 'Z'.
        if (r.ok())
        {
            EXPECT_GT(r.pid, 0);
            // It exits at once; the launcher's reaper must collect it.
            bool reaped = false;
            for (int i = 0; i < 300 && ! reaped; ++i)
            {
                reaped = pelmora::test::processState(r.pid) == 0;
                if (! reaped)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(reaped) << "state " << pelmora::test::processState(r.pid);
        }
    }
}

TEST(BridgeLauncher, RealLaunchIsLiteralDetachedAndInheritsNothing)
{
    pelmora::test::BridgeScriptFixture f;
    const auto path = f.script.getFullPathName().toStdString();
    // The name holds quotes and a command substitution; if any shell parsed the arguments, a file
    // named x would appear, which noStrayFile checks below.
    const std::string sharedFile = f.root.getChildFile("odd 'name' $(touch x).shm").getFullPathName().toStdString();

    // A descriptor without close-on-exec must still not reach the child.
    const int leaky = ::open("/dev/null", O_RDONLY);
    // At least 3 so this descriptor is not one of the standard three the child is meant to keep.
    ASSERT_GE(leaky, 3);

    BridgeLaunchResult r;
    {
        // The launcher lives only in this scope, so every check after it runs with the launcher
        // destroyed.
        pelmora::PosixBridgeLauncher launcher({ path });
        r = launcher.launch(pelmora::bridgeArgumentsFor(sharedFile));
    }
    ::close(leaky);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.program, path);

    const auto runs = f.runs();
    ASSERT_EQ(runs.size(), 1) << runs.joinIntoString("\n");
    // Each log line is "pid sid" followed by one bracketed field per argument.
    const auto fields = juce::StringArray::fromTokens(runs[0], " ", "");
    EXPECT_EQ(fields[0].getIntValue(), r.pid);
    // Brackets around each argument show its exact bounds, so this proves two arguments arrived
    // with the odd name unsplit.
    EXPECT_EQ(runs[0].fromFirstOccurrenceOf(" [", true, false), " [--file] [" + juce::String(sharedFile) + "]");
    // getsid equal to the pid means the child leads a new session.
    EXPECT_EQ(::getsid(r.pid), r.pid) << "a session of its own";
    EXPECT_TRUE(f.noStrayFile());

    // Once `sleep` runs (its loader briefly opens libraries), only what it
    // inherited stays open: 0, 1 and 2 on /dev/null. A leaked descriptor would stay.
    const auto fdFolder = juce::File("/proc/" + juce::String(r.pid) + "/fd");
    juce::StringArray open;
    // Polls up to 3 s, because the script holds its log open while writing and sleep's loader
    // opens libraries briefly before only the inherited descriptors remain.
    for (int i = 0; i < 300; ++i)
    {
        open.clear();
        for (auto& fd : fdFolder.findChildFiles(juce::File::findFiles, false))
            open.add(fd.getFileName() + "=" + fd.getLinkedTarget().getFullPathName());
        open.sort(true);
        // Entries are sorted by name before joining, so the comparison does not depend on the
        // order of the directory listing.
        if (open.joinIntoString(",") == "0=/dev/null,1=/dev/null,2=/dev/null")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(open.joinIntoString(","), "0=/dev/null,1=/dev/null,2=/dev/null");

    // The launcher is gone; the child is still running, and once it ends it is reaped.
    EXPECT_EQ(::kill(r.pid, 0), 0);
    ::kill(r.pid, SIGTERM);
    char state = 'S';
    // The state starts nonzero so the loop runs; it ends once processState reports the /proc entry
    // gone after SIGTERM.
    for (int i = 0; i < 300 && state != 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = pelmora::test::processState(r.pid);
    }
    EXPECT_EQ(state, 0) << "a finished bridge is not left as a zombie";
}

TEST(BridgeLauncher, StandardFileGetsNoArguments)
{
    pelmora::test::BridgeScriptFixture f;
    pelmora::PosixBridgeLauncher launcher({ f.script.getFullPathName().toStdString() });
    const auto r = launcher.launch(pelmora::bridgeArgumentsFor(pelmora::kDefaultBridgePath));
    ASSERT_TRUE(r.ok());
    const auto runs = f.runs();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_FALSE(runs[0].contains("["));
}

// The editor's scripted launcher is swapped for a real one aimed at the logging script; after the
// rig is destroyed the child must still run, must not have been started again and must leave no
// stray file.
TEST(BridgeLauncher, FromTheEditorTheBridgeOutlivesEditorAndProcessor)
{
    pelmora::test::BridgeScriptFixture f;
    int pid = -1;
    std::string sharedFile;
    {
        auto rig = std::make_unique<pelmora::test::ActionRig>();
        // The processor's own shared file path is what the bridge button must pass after "--file".
        sharedFile = rig->proc().getBridgeFilePath();
        rig->ed->bridgeLauncher = std::make_unique<pelmora::PosixBridgeLauncher>(
            std::vector<std::string> { f.script.getFullPathName().toStdString() });
        rig->click(rig->ed->bridgeButton);
        EXPECT_EQ(rig->ed->statusMessage, "LAUNCHING BRIDGE");

        const auto runs = f.runs();
        ASSERT_EQ(runs.size(), 1);
        pid = runs[0].getIntValue();
        EXPECT_EQ(runs[0].fromFirstOccurrenceOf(" [", true, false), " [--file] [" + juce::String(sharedFile) + "]");
        EXPECT_EQ(::getsid(pid), pid);
    } // editor, then processor destroyed

    // Gives teardown of the editor and processor 200 ms to act on the child before its liveness is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(::kill(pid, 0), 0) << "the bridge keeps running";
    const char state = pelmora::test::processState(pid);
    EXPECT_TRUE(state == 'S' || state == 'R') << state;
    // runs() waits for at least one line, so this confirms no second start happened during
    // teardown.
    EXPECT_EQ(f.runs().size(), 1) << "started exactly once";
    EXPECT_TRUE(f.noStrayFile());
}
