/*
 * Starts a dbus-daemon session bus on a socket in a fresh temporary folder, connects to it, and
 * launches fake player processes on that bus for tests. PrivateSessionBus owns the folder, the
 * daemon's pid and the single GDBusConnection. startPlayer hands that connection and the bus
 * address to each FakePlayer. The FakePlayer spawns the executable named by
 * TESMAR_FAKE_MPRIS_PLAYER with the session bus variable pointing at the private bus, polls
 * NameHasOwner until every requested name is claimed, and then drives the fake through its control
 * interface over the shared connection. Players keep the bus's raw connection pointer and use it
 * when stopped, so they must be destroyed before the bus.
 */
#include "PrivateSessionBus.h"

#include <gio/gio.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef TESMAR_FAKE_MPRIS_PLAYER
#error "TESMAR_FAKE_MPRIS_PLAYER must name the fake player executable"
#endif

// The process's own environment, which environmentWith copies as the base for each child.
extern char** environ;

namespace pelmora::test
{

namespace
{
using Clock = std::chrono::steady_clock;

/** Environment of this process with the given variables replaced. */
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry(*e);
        bool replaced = false;
        // An entry is dropped when it starts with NAME= for any changed name. Each changed
        // variable then appears once, with its new value: DBUS_SESSION_BUS_ADDRESS=old is skipped
        // and DBUS_SESSION_BUS_ADDRESS=<busAddress> is appended below.
        for (const auto& change : changes)
            replaced = replaced || entry.rfind(change.first + "=", 0) == 0;
        if (! replaced)
            entries.push_back(entry);
    }
    for (const auto& change : changes)
        entries.push_back(change.first + "=" + change.second);
    return entries;
}

// Starts args[0] by its path, with no PATH search, using exactly the given environment. Standard
// input and output go to /dev/null, and standard error does too when quiet is set. Returns the
// child's pid, or -1 when posix_spawn fails.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment, bool quiet = false)
{
    // The arrays borrow the strings' buffers, which stay valid because args and environment
    // outlive the posix_spawn call. Each array ends in the null entry that exec expects.
    std::vector<char*> argv, envp;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Sends SIGTERM and reaps the child, polling every 5 ms. After 5 s it sends SIGKILL and waits with
// no limit. pid is reset to -1, so a second call, such as the destructor running after stop(),
// does nothing.
void stopChild(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    // waitpid returns 0 while the child still runs; a reap or an error ends the loop.
    while (::waitpid(pid, &status, WNOHANG) == 0)
    {
        if (Clock::now() > deadline)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
}

// A synchronous call with a 5000 ms timeout. NO_AUTO_START stops the bus from launching a service
// for an unowned name. Any error gives nullptr and is discarded. A floating parameters value is
// consumed by the call.
GVariant* busCall(GDBusConnection* connection, const char* name, const char* path, const char* interface,
                  const char* method, GVariant* parameters, const GVariantType* replyType)
{
    return g_dbus_connection_call_sync(connection, name, path, interface, method, parameters, replyType,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
}

// A failed or unanswered call counts as not owned.
bool hasOwner(GDBusConnection* connection, const std::string& name)
{
    GVariant* reply = busCall(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"));
    gboolean owned = FALSE;
    if (reply != nullptr)
    {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned != FALSE;
}
} // namespace

// Passes the bus names as the fake's arguments, then waits up to 10 s, polling every 10 ms, for
// the bus to show all of them owned. ready stays false after a failed spawn or a timeout, which
// started() reports.
FakePlayer::FakePlayer(GDBusConnection* control, std::vector<std::string> busNames, const std::string& busAddress)
    : connection(control), names(std::move(busNames))
{
    std::vector<std::string> args { TESMAR_FAKE_MPRIS_PLAYER };
    args.insert(args.end(), names.begin(), names.end());
    pid = spawn(args, environmentWith({ { "DBUS_SESSION_BUS_ADDRESS", busAddress } }));
    if (pid <= 0)
        return;

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline)
    {
        bool all = true;
        // The && short-circuits, so once one name is unowned the later names are not queried in
        // that round.
        for (const auto& name : names)
            all = all && hasOwner(connection, name);
        if (all)
        {
            ready = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

FakePlayer::~FakePlayer() { stop(); }

void FakePlayer::stop()
{
    // Only a player that was actually running waits for its names to disappear.
    const bool wasRunning = pid > 0;
    stopChild(pid);
    ready = false;
    // The bus drops a dead owner's names a moment later; tests ask right away.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // One 5 s deadline covers all names together, not each name separately.
    for (const auto& name : names)
        while (wasRunning && hasOwner(connection, name) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// A null reply type accepts any reply. The reply is discarded, and a failed call goes unnoticed.
void FakePlayer::control(const char* method, GVariant* parameters)
{
    GVariant* reply = busCall(connection, busName().c_str(), "/org/tesmar/FakePlayer", "org.tesmar.FakePlayer", method,
                              parameters, nullptr);
    if (reply != nullptr)
        g_variant_unref(reply);
}

void FakePlayer::setProperties(GVariant* properties)
{
    // @a{sv} embeds the given dictionary as it is; its floating reference is sunk into the tuple.
    control("SetProperties", g_variant_new("(@a{sv})", properties));
}

void FakePlayer::setHang(bool hang) { control("SetHang", g_variant_new("(b)", hang ? TRUE : FALSE)); }

// nullptr parameters sends the method with no arguments.
void FakePlayer::release() { control("Release", nullptr); }

// A missing reply yields a single marker entry rather than an empty list, so a test comparing call
// lists fails with a readable message.
std::vector<std::string> FakePlayer::takeCalls()
{
    std::vector<std::string> calls;
    GVariant* reply = busCall(connection, busName().c_str(), "/org/tesmar/FakePlayer", "org.tesmar.FakePlayer",
                              "TakeCalls", nullptr, G_VARIANT_TYPE("(as)"));
    if (reply == nullptr)
    {
        calls.push_back("<no answer from the fake player>");
        return calls;
    }
    GVariantIter* iter = nullptr;
    const gchar* call = nullptr;
    g_variant_get(reply, "(as)", &iter);
    // &s borrows each string from the reply, so it is copied into calls before the reply is
    // unreffed.
    while (g_variant_iter_next(iter, "&s", &call))
        calls.emplace_back(call);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return calls;
}

// Each step that fails returns early and leaves connection null, which running() reports. The
// daemon gets XDG_RUNTIME_DIR and HOME pointing at the private folder.
PrivateSessionBus::PrivateSessionBus()
{
    // Must be a writable array, because mkdtemp replaces the XXXXXX in place.
    char pattern[] = "/tmp/tesmar-bus-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return;
    dir = pattern;
    const auto socket = dir + "/bus";
    busAddress = "unix:path=" + socket;

    daemonPid = spawn({ "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress },
                      environmentWith({ { "XDG_RUNTIME_DIR", dir }, { "HOME", dir } }), true);
    if (daemonPid <= 0)
        return;

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (connection == nullptr && Clock::now() < deadline)
    {
        // Connecting only once the socket file exists avoids failing attempts before the daemon
        // listens. MESSAGE_BUS_CONNECTION makes GDBus register with the bus, which NameHasOwner
        // calls need.
        if (::access(socket.c_str(), F_OK) == 0)
            connection = g_dbus_connection_new_for_address_sync(
                busAddress.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                  | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
        if (connection == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Closes the connection before the daemon is stopped. The folder, socket included, is removed
// last. The error_code overload keeps a removal failure from throwing in a destructor.
PrivateSessionBus::~PrivateSessionBus()
{
    if (connection != nullptr)
    {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    stopChild(daemonPid);
    if (! dir.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

std::unique_ptr<FakePlayer> PrivateSessionBus::startPlayer(std::vector<std::string> busNames)
{
    return std::make_unique<FakePlayer>(connection, std::move(busNames), busAddress);
}

// Floating values are sunk by the builder. The result is a floating a{sv}, ready to pass to
// setProperties.
GVariant* dictionary(const std::vector<std::pair<std::string, GVariant*>>& entries)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [key, value] : entries)
        g_variant_builder_add(&builder, "{sv}", key.c_str(), value);
    return g_variant_builder_end(&builder);
}

// Returns a floating as built from copies of the strings.
GVariant* stringList(const std::vector<std::string>& items)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& item : items)
        g_variant_builder_add(&builder, "s", item.c_str());
    return g_variant_builder_end(&builder);
}

} // namespace pelmora::test
