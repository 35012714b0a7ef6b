// The guardian mode of the bridge executable, started the way only the bridge
// should start it, and every other way: anything else is refused before it
// reaches the audio server.
#include "PulseTestServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pelmora::test;
using namespace std::chrono_literals;

namespace
{

/** A unix socket where an audio server would listen: it only counts the
    clients that call, closing each at once, so a client gives up quickly. */
class ListeningSocket
{
public:
    explicit ListeningSocket(const std::string& path)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        listening =
            fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 16) == 0;
    }
    ~ListeningSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool ok() const { return listening; }

    /** Accepts and closes whatever called since the last look. */
    int takeCalls()
    {
        int n = 0;
        for (int client; (client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n)
            ::close(client);
        return n;
    }

private:
    int fd = -1;
    bool listening = false;
};

enum class Fd3
{
    pipe,    // the read end of a pipe whose writer is gone: a guardian that runs cleans up at once
    devNull, // open, but not a pipe
    none,
};

/** Starts the executable with `args`, its descriptor 3 as asked, stdio on /dev/null. */
pid_t startGuardian(const std::vector<std::string>& args, Fd3 fd3, const std::vector<std::string>& env)
{
    int given = -1;
    if (fd3 == Fd3::pipe)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        ::close(fds[1]);
        given = fds[0];
    }
    else if (fd3 == Fd3::devNull)
        given = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Never the descriptor 3 itself: a dup2 onto itself would leave it close-on-exec.
    const int source = given >= 0 ? ::fcntl(given, F_DUPFD_CLOEXEC, 10) : -1;
    if (given >= 0)
        ::close(given);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (source >= 0)
        posix_spawn_file_actions_adddup2(&actions, source, 3);
    else
        posix_spawn_file_actions_addclose(&actions, 3);

    std::vector<char*> argv { const_cast<char*>(TESMAR_BRIDGE_EXE) };
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, TESMAR_BRIDGE_EXE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (source >= 0)
        ::close(source);
    return rc == 0 ? pid : -1;
}

} // namespace

TEST(GuardianArguments, AnythingButTheBridgesOwnStartIsRefusedUntouched)
{
    char tmpl[] = "/tmp/tesmar-guard-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ListeningSocket server(dir + "/native");
    ASSERT_TRUE(server.ok());
    const std::vector<std::string> env { "PATH=/usr/bin:/bin", "HOME=" + dir, "XDG_RUNTIME_DIR=" + dir,
                                         "PULSE_SERVER=unix:" + dir + "/native" };

    // A bridge that has ended and been reaped: its stale capture is anyone's to clear.
    const pid_t ended = spawnProcess({ "/bin/true" }, {});
    ASSERT_GT(ended, 0);
    ASSERT_TRUE(waitForExit(ended, 3000ms));
    const std::string bridge = std::to_string(ended);

    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        Fd3 fd3;
        bool runs;
    };
    const Case cases[] = {
        // First the start the bridge makes, so a quiet server below means a refusal and not a deaf fixture.
        { "as the bridge starts it", { "--guard-bridge", bridge }, Fd3::pipe, true },
        { "no descriptor 3", { "--guard-bridge", bridge }, Fd3::none, false },
        { "descriptor 3 not a pipe", { "--guard-bridge", bridge }, Fd3::devNull, false },
        { "pid 1", { "--guard-bridge", "1" }, Fd3::pipe, false },
        { "pid not a number", { "--guard-bridge", "bridge" }, Fd3::pipe, false },
        { "pid with trailing text", { "--guard-bridge", bridge + "x" }, Fd3::pipe, false },
        { "an extra argument", { "--guard-bridge", bridge, bridge }, Fd3::pipe, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const pid_t guardian = startGuardian(c.args, c.fd3, env);
        ASSERT_GT(guardian, 0);
        int calls = 0;
        int status = 0;
        const bool ended = eventually(
            [&]
            {
                calls += server.takeCalls();
                return waitForExit(guardian, 0ms, &status);
            },
            5000ms);
        if (! ended)
        {
            ::kill(guardian, SIGKILL);
            waitForExit(guardian, 3000ms);
        }
        calls += server.takeCalls();
        if (c.runs)
        {
            EXPECT_GT(calls, 0) << "the guardian's clean-up calls the audio server";
            continue;
        }
        EXPECT_TRUE(ended) << "refused at once";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
        EXPECT_EQ(calls, 0) << "the audio server was called";
    }

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
