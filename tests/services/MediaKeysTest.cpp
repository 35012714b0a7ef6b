#include "linux/XTestMediaKeys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace pelmora;

namespace
{
/** Sets or clears DISPLAY for its lifetime. */
class ScopedDisplay
{
public:
    explicit ScopedDisplay(const char* value)
    {
        if (const char* old = std::getenv("DISPLAY"))
            previous = old;
        if (value != nullptr)
            ::setenv("DISPLAY", value, 1);
        else
            ::unsetenv("DISPLAY");
    }

    ~ScopedDisplay()
    {
        if (previous.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", previous.c_str(), 1);
    }

private:
    std::string previous;
};

/** A private virtual X server; the display number is chosen by the server. */
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = { "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "64x64x24", nullptr };
        if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);

        std::string number;
        pollfd pfd { fds[0], POLLIN, 0 };
        char c = 0;
        while (pid > 0 && ::poll(&pfd, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            name = ":" + number;
    }

    ~VirtualDisplay()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGKILL); // a throwaway server; its orderly exit takes seconds
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }

    const std::string& display() const { return name; }

private:
    pid_t pid = -1;
    std::string name;
};
} // namespace

TEST(XTestMediaKeys, TrustFollowsTheDisplay)
{
    XTestMediaKeys keys;
    {
        ScopedDisplay none(nullptr);
        EXPECT_FALSE(keys.isTrusted());
        keys.postKey(16, true); // harmless without a display
        keys.postKey(16, false);
    }

    VirtualDisplay server;
    if (server.display().empty())
        GTEST_SKIP() << "Xvfb is not available";

    ScopedDisplay shown(server.display().c_str());
    EXPECT_TRUE(keys.isTrusted());
    for (const int key : { 16, 17, 18 })
    {
        keys.postKey(key, true);
        keys.postKey(key, false);
    }
    EXPECT_TRUE(keys.isTrusted()); // the server is still there and answering
}
