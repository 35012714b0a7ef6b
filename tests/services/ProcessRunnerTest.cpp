/*
 * Tests PosixProcessRunner against real programs: captured output, exit status, launch failure,
 * output bounds, inherited descriptors, detached launches with shutdown, and use from several
 * threads at once. Most tests end with waitForNoZombies, which polls countChildren until it
 * reports none, so a runner that leaves children unreaped fails. Each captured run gets
 * kGenerousMs as its time limit.
 */
#include "FakeScriptRunner.h"
#include "linux/PosixProcessRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace pelmora;
using namespace pelmora::test;

namespace
{
// 20 s, so a slow machine does not turn an ordinary child into a timeout.
constexpr int kGenerousMs = 20000;

/** Every child has exited and been reaped. Children finish and the reaper
    thread collects them a moment later, longer on a loaded machine: wait for
    it with a generous deadline. "No zombie right now" is not enough, as a child
    still running becomes one a moment later. */
bool waitForNoZombies()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (countChildren() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return countChildren() == 0; // zombies are children too
}
} // namespace

TEST(PosixProcessRunner, CapturedRunsReportOutputStatusAndLaunchFailures)
{
    PosixProcessRunner runner;

    // The last argument bounds captured output in bytes, as OutputPastItsBoundKillsTheChild shows.
    const auto ok = runner.runCaptured("/bin/sh", { "-c", "printf 'a b\\n'; echo err >&2" }, kGenerousMs, 1024);
    EXPECT_TRUE(ok.launched);
    EXPECT_EQ(ok.exitStatus, 0);
    EXPECT_EQ(ok.output, "a b\n"); // standard error is not captured

    // Arguments reach the program as they are, with no shell in between.
    const auto literal = runner.runCaptured("/bin/echo", { "$HOME;", "`id`", "a b" }, kGenerousMs, 1024);
    // A shell would expand $HOME and run `id`. echo instead prints the three arguments unchanged,
    // joined by spaces.
    EXPECT_EQ(literal.output, "$HOME; `id` a b\n");

    const auto failed = runner.runCaptured("/bin/sh", { "-c", "echo partial; exit 3" }, kGenerousMs, 1024);
    EXPECT_EQ(failed.exitStatus, 3);

    // A missing program gives launched == false from captured runs and false from detached
    // launches, rather than an exit status.
    const auto missing = runner.runCaptured("/nonexistent/program", {}, kGenerousMs, 1024);
    EXPECT_FALSE(missing.launched);
    EXPECT_FALSE(runner.launchDetached("/nonexistent/program", {}));

    EXPECT_TRUE(waitForNoZombies());
}

TEST(PosixProcessRunner, OutputPastItsBoundKillsTheChild)
{
    PosixProcessRunner runner;
    const auto start = std::chrono::steady_clock::now();
    const auto run =
        runner.runCaptured("/bin/sh", { "-c", "while :; do echo xxxxxxxxxxxxxxxx; done" }, kGenerousMs, 64 * 1024);
    EXPECT_TRUE(run.outputTooLong);
    EXPECT_LE(run.output.size(), 64u * 1024u);
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(waitForNoZombies());
}

TEST(PosixProcessRunner, ChildrenInheritNoDescriptorsFromThreeUp)
{
    // A descriptor without close-on-exec, as a host might leave open.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // 57 is far above any descriptor the test opens itself, so seeing it in the child can only
    // mean inheritance.
    ASSERT_EQ(::dup2(leaked, 57), 57);

    PosixProcessRunner runner;
    const auto run =
        runner.runCaptured("/bin/sh", { "-c", "for f in /proc/$$/fd/*; do echo ${f##*/}; done" }, kGenerousMs, 4096);
    ::close(57);
    ::close(leaked);

    std::vector<std::string> fds;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        fds.push_back(line);
    // 0, 1 and 2, plus at most the one the shell opens itself for its script.
    EXPECT_TRUE(std::find(fds.begin(), fds.end(), "57") == fds.end()) << run.output;
    EXPECT_TRUE(std::find(fds.begin(), fds.end(), std::to_string(leaked)) == fds.end()) << run.output;
    // Finding descriptor 1 proves the listing worked, so empty output cannot pass the two absence
    // checks.
    EXPECT_TRUE(std::find(fds.begin(), fds.end(), "1") != fds.end()) << run.output;
}

TEST(PosixProcessRunner, DetachedChildrenAreReapedAndShutdownKillsTheRest)
{
    FakeScriptRunner script;
    PosixProcessRunner runner;
    // Eight detached launches, each expected to show up as a recorded call.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(runner.launchDetached(script.path(), { "call", std::to_string(i) }));

    EXPECT_EQ(script.waitForCalls(8).size(), 8u);
    EXPECT_TRUE(waitForNoZombies());

    // The hanging launch leaves a grandchild behind. shutdown must finish within 10 s, and the
    // grandchild must exit within 10 s more, so the kill reaches past the direct child.
    script.setHang(true);
    EXPECT_TRUE(runner.launchDetached(script.path(), { "hang" }));
    const pid_t grandchild = script.grandchildPid();
    ASSERT_GT(grandchild, 0);

    const auto start = std::chrono::steady_clock::now();
    runner.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(waitForNoZombies());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (! processHasExited(grandchild) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(processHasExited(grandchild));

    // After shutdown, both kinds of launch are refused.
    EXPECT_FALSE(runner.launchDetached(script.path(), {}));
    EXPECT_FALSE(runner.runCaptured(script.path(), {}, kGenerousMs, 1024).launched);
}

// Four threads run 12 launches each. Even threads launch /bin/true detached; odd threads capture
// echo of t * 100 + i, for example "305" for t = 3, i = 5. Every word is distinct, so output
// handed to the wrong caller counts as wrong.
TEST(ProcessRunnerConcurrency, ParallelLaunchesAndCapturesAreAllAnsweredAndReaped)
{
    PosixProcessRunner runner;
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 12; ++i)
                {
                    if (t % 2 == 0)
                    {
                        if (! runner.launchDetached("/bin/true", {}))
                            ++wrong;
                        continue;
                    }
                    const auto word = std::to_string(t * 100 + i);
                    const auto run = runner.runCaptured("/bin/echo", { word }, kGenerousMs, 1024);
                    if (! run.launched || run.exitStatus != 0 || run.output != word + "\n")
                        ++wrong;
                }
            });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(waitForNoZombies());
    runner.shutdown();
    EXPECT_TRUE(waitForNoZombies());
}
