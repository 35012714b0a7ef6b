#pragma once

// A private session bus, a D-Bus peer on its own thread (a test tray watcher
// or a menu viewer), and a pseudo-terminal to stand in for the user's console.

#include "PulseTestServer.h"

#include <gio/gio.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <termios.h>

namespace pelmora::test
{

/** dbus-daemon on a socket in `dir`, with a policy that lets anyone own names. */
class TestSessionBus
{
public:
    // Stopping here means a test that never calls stop() still leaves no daemon behind.
    ~TestSessionBus() { stop(); }

    // Installed means findProgram found a dbus-daemon path; an empty result means none.
    static bool installed() { return ! findProgram("dbus-daemon").empty(); }

    /** Starts the daemon; returns "" or what went wrong. */
    std::string start(const std::string& dir, int sig = SIGTERM)
    {
        // A second start replaces a daemon this object already runs, sending it `sig` first.
        stop(sig);
        dir_ = dir;
        socket_ = dir + "/bus";
        ::unlink(socket_.c_str());
        const std::string config = dir + "/bus.conf";
        // The policy lets any connection send to any destination, eavesdrop and own any name, so a
        // test peer can take a well-known name such as the status-notifier watcher.
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket_
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        // --nofork keeps the daemon as the spawned child, so pid_ is the process that stop()
        // signals; its stderr goes to bus.err for the error message below.
        pid_ = spawnProcess({ findProgram("dbus-daemon"), "--config-file=" + config, "--nofork", "--nopidfile" }, {},
                            {}, dir + "/bus.err");
        if (pid_ < 0)
            return "could not start dbus-daemon";
        // The daemon counts as ready once its listening socket exists, checked for up to 5000 ms.
        if (! eventually([&] { return ::access(socket_.c_str(), F_OK) == 0; }, std::chrono::milliseconds(5000)))
            return "the bus socket did not appear (see " + dir + "/bus.err)";
        return {};
    }

    /** Stops the daemon; SIGKILL stands for a crashed bus. */
    void stop(int sig = SIGTERM)
    {
        // pid_ is reset even when no daemon ran, so repeated stop() calls send nothing.
        if (pid_ > 0)
            stopProcess(pid_, sig);
        pid_ = -1;
    }

    // The same unix:path form as the <listen> element, so a client connects to this daemon's
    // socket.
    std::string address() const { return "unix:path=" + socket_; }

private:
    std::string dir_, socket_;
    pid_t pid_ = -1;
};

/** A connection to the bus served on a thread of its own, so its signal
    subscriptions and exported objects are answered while the test waits. */
class BusPeer
{
public:
    struct Signal
    {
        std::string member;
        // Printed by g_variant_print with type annotations, so a test can tell an int32 from a
        // string in its assertions.
        std::string args; // printed with types
    };

    // The loop thread makes context_ its thread-default context before running, so GDBus objects
    // created on it deliver their callbacks into this loop.
    explicit BusPeer(const std::string& address)
    {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread(
            [this]
            {
                g_main_context_push_thread_default(context_);
                g_main_loop_run(loop_);
                g_main_context_pop_thread_default(context_);
            });
        onThread(
            [&]
            {
                // Created on the loop thread; MESSAGE_BUS_CONNECTION performs the bus handshake,
                // and on failure connection_ stays nullptr, which connected() reports.
                connection_ = g_dbus_connection_new_for_address_sync(
                    address.c_str(),
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                      | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, nullptr);
            });
    }

    // Unregistering, unsubscribing and closing run on the loop thread before the loop quits; the
    // loop and context are released only after join, once nothing runs on them.
    ~BusPeer()
    {
        onThread(
            [&]
            {
                if (connection_ != nullptr)
                {
                    if (watcherObject_ != 0)
                        g_dbus_connection_unregister_object(connection_, watcherObject_);
                    if (subscription_ != 0)
                        g_dbus_connection_signal_unsubscribe(connection_, subscription_);
                    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
                    g_object_unref(connection_);
                    connection_ = nullptr;
                }
                g_main_loop_quit(loop_);
            });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    bool connected() const { return connection_ != nullptr; }

    /** A method call; the reply, or nullptr with the error in `error`. */
    GVariant* call(const std::string& dest, const std::string& path, const std::string& iface,
                   const std::string& method, GVariant* args, std::string* error = nullptr)
    {
        // A blocking call with a 5000 ms timeout, made from the calling thread; the returned reply
        // belongs to the caller, who must unref it.
        GError* e = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(connection_, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), args,
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
        // The error text is copied only when the caller asked for it; g_clear_error frees the
        // GError either way.
        if (e != nullptr && error != nullptr)
            *error = e->message;
        g_clear_error(&e);
        return reply;
    }

    /** A property of an object, or nullptr. */
    GVariant* property(const std::string& dest, const std::string& path, const std::string& iface,
                       const std::string& name)
    {
        // Properties.Get replies with a one-element tuple holding a variant; the inner value is
        // unpacked as a new reference and the tuple released.
        GVariant* reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", iface.c_str(), name.c_str()));
        if (reply == nullptr)
            return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    /** Owns org.kde.StatusNotifierWatcher and records every registration. */
    bool serveWatcher()
    {
        static const char* xml = R"XML(<node><interface name="org.kde.StatusNotifierWatcher">
            <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
            <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
            <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
            <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
            <property name="ProtocolVersion" type="i" access="read"/>
            </interface></node>)XML";
        // Parsed once and kept for the process, shared by every BusPeer that serves a watcher.
        static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        // Only method calls and property reads are handled; the set_property slot is null, as
        // every property here is read-only.
        static const GDBusInterfaceVTable vtable { &BusPeer::onWatcherCall, &BusPeer::onWatcherProperty, nullptr, {} };
        onThread(
            [&]
            {
                // Registered on the loop thread so incoming calls to /StatusNotifierWatcher are
                // answered there while the test thread waits.
                watcherObject_ = g_dbus_connection_register_object(
                    connection_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, nullptr);
            });
        // Flag 4 makes the request fail instead of waiting in line when the name is taken.
        GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                               g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */));
        guint32 result = 0;
        if (reply != nullptr)
        {
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
        }
        // A reply of 1 means this connection became the primary owner; the watcher counts as
        // served only if that and the registration both succeeded.
        return watcherObject_ != 0 && result == 1;
    }

    /** Items registered with this watcher, as (service, sender). */
    std::vector<std::pair<std::string, std::string>> registrations()
    {
        // A copy under the lock, since the loop thread may append while the test reads.
        const std::lock_guard lock(mutex_);
        return registrations_;
    }

    /** Records every signal of `iface`. */
    void recordSignals(const std::string& iface)
    {
        onThread(
            [&]
            {
                // Filters by interface only: any sender, member and object path are recorded.
                subscription_ =
                    g_dbus_connection_signal_subscribe(connection_, nullptr, iface.c_str(), nullptr, nullptr, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &BusPeer::onSignal, this, nullptr);
            });
    }

    std::vector<Signal> signals()
    {
        const std::lock_guard lock(mutex_);
        return signals_;
    }

private:
    // Runs `f` on the loop thread and blocks until it has finished; calling it from the loop
    // thread itself would wait forever for a job that thread can no longer run.
    template <typename F>
    void onThread(F f)
    {
        struct Job
        {
            std::function<void()> fn;
            std::promise<void> done;
        };
        // The job lives on the heap because the idle callback outlives this frame's control; the
        // callback deletes it after signalling completion.
        auto* job = new Job { f, {} };
        auto finished = job->done.get_future();
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer p) -> gboolean
            {
                auto* j = static_cast<Job*>(p);
                j->fn();
                j->done.set_value();
                delete j;
                return G_SOURCE_REMOVE;
            },
            job, nullptr);
        // The attached context holds its own reference, so dropping ours right away does not
        // remove the source before it fires.
        g_source_attach(source, context_);
        g_source_unref(source);
        finished.wait();
    }

    // Only RegisterStatusNotifierItem is recorded, as (service, sender); every method,
    // RegisterStatusNotifierHost included, gets an empty reply.
    static void onWatcherCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                              GVariant* args, GDBusMethodInvocation* invocation, gpointer p)
    {
        auto* self = static_cast<BusPeer*>(p);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0)
        {
            const gchar* service = nullptr;
            // "&s" borrows the string from args without copying; emplace_back copies it into a
            // std::string before args is released.
            g_variant_get(args, "(&s)", &service);
            const std::lock_guard lock(self->mutex_);
            self->registrations_.emplace_back(service, sender);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // RegisteredStatusNotifierItems lists recorded services, a host is always reported as
    // registered, and any other name, ProtocolVersion here, reads as int32 0.
    static GVariant* onWatcherProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                       GError**, gpointer p)
    {
        auto* self = static_cast<BusPeer*>(p);
        if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0)
        {
            const std::lock_guard lock(self->mutex_);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
            for (const auto& r : self->registrations_)
                g_variant_builder_add(&b, "s", r.first.c_str());
            return g_variant_builder_end(&b);
        }
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
        return g_variant_new_int32(0);
    }

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                         GVariant* args, gpointer p)
    {
        auto* self = static_cast<BusPeer*>(p);
        // Printed before taking the lock, so the lock only covers the append.
        gchar* printed = g_variant_print(args, TRUE);
        const std::lock_guard lock(self->mutex_);
        self->signals_.push_back({ member, printed });
        g_free(printed);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    GDBusConnection* connection_ = nullptr;
    guint watcherObject_ = 0;
    guint subscription_ = 0;
    // Guards registrations_ and signals_, which the loop thread writes and test threads read.
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> registrations_;
    std::vector<Signal> signals_;
};

/** A pseudo-terminal in raw mode: a child's stdout opened on path() is a
    terminal, and read() returns what it printed so far. */
class PseudoTerminal
{
public:
    // If opening, granting or unlocking the master fails, path_ stays empty and read() returns
    // nothing.
    PseudoTerminal()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        path_ = ::ptsname(master_);
        // Held open so the terminal stays up after the child quits.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        // Raw mode turns off output processing, so a newline the child prints arrives as a single
        // \n rather than \r\n.
        termios t {};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }

    const std::string& path() const { return path_; }

    // Reads until the non-blocking master has nothing left, then returns everything gathered since
    // construction, not just the newest output.
    std::string read()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master_, buffer, sizeof buffer)) > 0)
            printed_.append(buffer, static_cast<size_t>(n));
        return printed_;
    }

private:
    int master_ = -1, slave_ = -1;
    std::string path_, printed_;
};

} // namespace pelmora::test
