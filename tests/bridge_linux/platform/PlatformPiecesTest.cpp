// The small Linux pieces of the headless bridge.
#include "BridgeOptions.h"
#include "ConsoleStatusUi.h"
#include "LinuxWorkspace.h"
#include "PosixRunLoop.h"
#include "SharedAudioBridge.h"
#include "SingleInstance.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace pelmora;
namespace fs = std::filesystem;

namespace
{
// A fresh directory under /tmp made by mkdtemp, removed with all its contents when the object goes
// out of scope.
struct TempDir
{
    fs::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/tesmar-platform-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Flushing and rewinding first means the whole stream is read from its start, including output
// still buffered by stdio.
std::string readAll(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        s.append(buffer, n);
    return s;
}
} // namespace

// The --file option, in any of its three spellings, beats the environment value, and a null or
// empty environment value falls back to kDefaultBridgePath; a missing or empty option value and an
// unknown option are errors.
TEST(BridgeOptions, SharedFilePathComesFromOptionThenEnvironment)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* env;
        std::string path;
        bool help;
        bool error;
    };
    const Case cases[] = {
        { {}, nullptr, kDefaultBridgePath, false, false },
        { {}, "", kDefaultBridgePath, false, false },
        { {}, "/tmp/env.shm", "/tmp/env.shm", false, false },
        { { "--file", "/tmp/a.shm" }, "/tmp/env.shm", "/tmp/a.shm", false, false },
        { { "--file=/tmp/b.shm" }, nullptr, "/tmp/b.shm", false, false },
        { { "-f", "/tmp/c.shm" }, nullptr, "/tmp/c.shm", false, false },
        { { "--help" }, nullptr, kDefaultBridgePath, true, false },
        { { "--file" }, nullptr, "", false, true },
        { { "--file", "" }, nullptr, "", false, true },
        { { "--file=" }, nullptr, "", false, true },
        { { "--verbose" }, nullptr, "", false, true },
    };
    for (const auto& c : cases)
    {
        const auto o = parseBridgeOptions(c.args, c.env);
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        // For an error case only the error is checked; the path and help flag are left unchecked.
        EXPECT_EQ(! o.error.empty(), c.error) << label;
        if (! c.error)
        {
            EXPECT_EQ(o.sharedFilePath, c.path) << label;
            EXPECT_EQ(o.showHelp, c.help) << label;
        }
    }
}

TEST(SingleInstance, SecondBridgeOnTheSameFileIsRefused)
{
    TempDir dir;
    const auto file = (dir.path / "bridge.shm").string();
    {
        // The first holder of a path acquires it and the file is created with mode 0600.
        SingleInstance first(file);
        ASSERT_EQ(first.result(), SingleInstance::Result::acquired);
        struct stat st
        {
        };
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        SingleInstance second(file);
        EXPECT_EQ(second.result(), SingleInstance::Result::alreadyRunning);

        SingleInstance other((dir.path / "other.shm").string()); // another file, another bridge
        EXPECT_EQ(other.result(), SingleInstance::Result::acquired);
    }
    // Acquiring again after the inner scope shows that destroying a SingleInstance releases its
    // claim.
    SingleInstance afterQuit(file);
    EXPECT_EQ(afterQuit.result(), SingleInstance::Result::acquired);

    // Never through a symbolic link, never on something that is not a file.
    fs::create_symlink(file, dir.path / "link.shm");
    EXPECT_EQ(SingleInstance((dir.path / "link.shm").string()).result(), SingleInstance::Result::unavailable);
    ::mkfifo((dir.path / "fifo").c_str(), 0600);
    EXPECT_EQ(SingleInstance((dir.path / "fifo").string()).result(), SingleInstance::Result::unavailable);
    EXPECT_EQ(SingleInstance((dir.path / "missing-dir" / "x.shm").string()).result(),
              SingleInstance::Result::unavailable);
}

TEST(LinuxWorkspace, NamesComeFromProc)
{
    LinuxWorkspace real;
    EXPECT_EQ(real.ownPID(), ::getpid());
    // The kernel's comm field keeps at most 15 bytes of the name, so the test executable's longer
    // name reads truncated.
    EXPECT_EQ(real.processName(::getpid()), "test_bridge_lin"); // comm keeps 15 bytes
    RunningApplication app;
    EXPECT_FALSE(real.runningApplication(::getpid(), app));

    TempDir root;
    fs::create_directories(root.path / "42");
    std::ofstream(root.path / "42" / "comm") << "spotify\n";
    // A fake /proc root: only a 42/comm entry exists, and the trailing newline written there is
    // expected to be stripped.
    LinuxWorkspace fake(root.path.string());
    EXPECT_EQ(fake.processName(42), "spotify");
    // No entry, pid 0 and a negative pid all give an empty name.
    EXPECT_EQ(fake.processName(43), "");
    EXPECT_EQ(fake.processName(0), "");
    EXPECT_EQ(fake.processName(-1), "");
}

TEST(ConsoleStatusUi, PrintsStatusAndMuteOnlyWhenTheyChange)
{
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ConsoleStatusUi ui(out, err);
    struct NoActions : StatusMenuActions
    {
        void toggleMuteDirect() override {}
        void forceReconnect() override {}
        void quit() override {}
    } actions;
    StatusMenuDescription menu;
    menu.itemTitle = "\xE2\x99\xAB Tesmar AB";
    menu.statusRowTitle = "Status: Starting...";
    menu.muteTitle = "Mute Reference Direct Output";
    menu.muteChecked = true;
    // Installing prints the item title, the status row and the mute state as on or off, as the
    // expected output below shows.
    ui.install(menu, actions);
    EXPECT_EQ(ui.menuActions(), &actions);
    ui.setStatusRow("Status: Waiting for TIDAL (press Play)");
    // A repeated status row, and a mute state equal to the one already shown, print nothing: only
    // changes reach `out`.
    ui.setStatusRow("Status: Waiting for TIDAL (press Play)");
    ui.setMuteChecked(true);
    ui.setMuteChecked(false);
    ui.setMuteChecked(false);
    ui.setStatusRow("Status: Tapping Spotify (1 proc)");
    // Log lines go to `err` and never into the status output.
    ui.log("Tesmar AB Bridge: Failed to open shared memory at /x");

    EXPECT_EQ(readAll(out), "\xE2\x99\xAB Tesmar AB\n"
                            "Status: Starting...\n"
                            "Mute Reference Direct Output: on\n"
                            "Status: Waiting for TIDAL (press Play)\n"
                            "Mute Reference Direct Output: off\n"
                            "Status: Tapping Spotify (1 proc)\n");
    EXPECT_EQ(readAll(err), "Tesmar AB Bridge: Failed to open shared memory at /x\n");
    std::fclose(out);
    std::fclose(err);
}

TEST(PosixRunLoop, TimersRepeatUntilQuit)
{
    PosixRunLoop loop;
    int ticks = 0;
    bool removedFired = false;
    // A timer invalidated before run() must never fire.
    const auto removed = loop.scheduleRepeating(0.01, [&] { removedFired = true; });
    loop.invalidate(removed);
    loop.scheduleRepeating(0.01,
                           [&]
                           {
                               // Quitting from inside the fifth tick stops the loop with ticks
                               // exactly 5.
                               if (++ticks == 5)
                                   loop.requestQuit();
                           });
    const auto start = std::chrono::steady_clock::now();
    loop.run();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ticks, 5);
    EXPECT_FALSE(removedFired);
    // Five ticks 10 ms apart take about 50 ms; 45 ms leaves room for timer slack, while 1000 ms
    // catches a loop that ignores requestQuit.
    EXPECT_GE(took, std::chrono::milliseconds(45));
    EXPECT_LT(took, std::chrono::milliseconds(1000));

    const auto wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // nowMs() is checked against wall-clock milliseconds since the epoch, within 50 ms.
    EXPECT_NEAR(static_cast<double>(loop.nowMs()), static_cast<double>(wall), 50.0);
}

TEST(PosixRunLoop, TerminationSignalEndsTheLoop)
{
    for (int sig : { SIGTERM, SIGINT, SIGHUP, SIGQUIT })
    {
        PosixRunLoop loop;
        ASSERT_TRUE(loop.installSignalHandlers());
        int ticks = 0;
        // A 450 ms timer with a 400 ms limit below: the loop has to end on the signal before its
        // first tick, so ticks stays 0.
        loop.scheduleRepeating(0.45, [&] { ++ticks; });
        // From another thread, as the audio server's thread might take it.
        std::thread t(
            [sig]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::kill(::getpid(), sig);
            });
        const auto start = std::chrono::steady_clock::now();
        loop.run();
        t.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400)) << sig;
        EXPECT_EQ(ticks, 0) << sig;
    }
}
