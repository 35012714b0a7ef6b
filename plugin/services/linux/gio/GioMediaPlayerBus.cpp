/*
 * Talks MPRIS over private GDBus connections. The bus object resolves an address, refusing any
 * that contains "autolaunch:". Its connect makes a GioSession that opens its own connection within
 * a time-out, then lists, probes, reads and commands players with bounded synchronous calls. Each
 * session runs GLib work on its own main context, pushed only for the duration of each call. A
 * Shared block, held by the bus and every session, tracks their cancellables, so shutdown cancels
 * in-flight work and later sessions refuse to open.
 */
#include "GioMediaPlayerBus.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>

#include <sys/stat.h>

namespace pelmora
{

namespace
{
const char* const kPlayerPath = "/org/mpris/MediaPlayer2";
const char* const kPlayerInterface = "org.mpris.MediaPlayer2.Player";
const char* const kPlayerPrefix = "org.mpris.MediaPlayer2.";
// Cap on how many player names listPlayers returns.
constexpr std::size_t kMaxPlayers = 32;
// Cap on artists kept from one track's metadata.
constexpr std::size_t kMaxArtistsRead = 64;

/** Makes a private context the calling thread's default for its lifetime, so
    GDBus attaches whatever it schedules there instead of the global one. */
class ContextScope
{
public:
    explicit ContextScope(GMainContext* c) : context(c) { g_main_context_push_thread_default(context); }
    // Draining before the pop makes GDBus callbacks run here, and not on whatever context the
    // thread goes back to.
    ~ContextScope()
    {
        // Run what GDBus left for this context (its "closed" notice holds a
        // reference to the connection).
        while (g_main_context_iteration(context, FALSE))
        {
        }
        g_main_context_pop_thread_default(context);
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    GMainContext* context;
};

/** Integer microseconds of any numeric type, saturated to int64. */
std::optional<std::int64_t> readMicros(GVariant* value)
{
    // Example: a UINT64 of 2^64-1 saturates to this maximum, and a finite double of -1e19 gives
    // -maxValue, not the minimum.
    constexpr auto maxValue = std::numeric_limits<std::int64_t>::max();
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64))
        return g_variant_get_int64(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64))
        return static_cast<std::int64_t>(
            std::min<guint64>(g_variant_get_uint64(value), static_cast<guint64>(maxValue)));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        return g_variant_get_int32(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        return g_variant_get_uint32(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE))
    {
        const double d = g_variant_get_double(value);
        if (! std::isfinite(d))
            return std::nullopt;
        // The 9.2e18 bounds sit just inside the int64 range, so the cast below never gets a double
        // it cannot represent.
        if (d >= 9.2e18)
            return maxValue;
        if (d <= -9.2e18)
            return -maxValue;
        // The cast truncates toward zero, so 1.9 becomes 1.
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> readText(GVariant* value)
{
    // Object paths are read as text too, which is how mpris:trackid may arrive.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        return std::string(g_variant_get_string(value, nullptr));
    return std::nullopt;
}

/** The first `limit` strings of a string array. */
std::vector<std::string> readStrings(GVariant* array, std::size_t limit = std::numeric_limits<std::size_t>::max())
{
    std::vector<std::string> strings;
    // Without a limit every element is read; with kMaxArtistsRead only the first 64.
    const gsize count = std::min<gsize>(g_variant_n_children(array), limit);
    for (gsize i = 0; i < count; ++i)
    {
        GVariant* child = g_variant_get_child_value(array, i);
        strings.emplace_back(g_variant_get_string(child, nullptr));
        g_variant_unref(child);
    }
    return strings;
}

/** Calls visit(name, value) for each entry of an a{sv} dictionary. */
template <typename Visit>
void forEachEntry(GVariant* dictionary, Visit&& visit)
{
    GVariantIter iter;
    g_variant_iter_init(&iter, dictionary);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The {&sv} format borrows the key from the dictionary but hands out a new reference to the
    // value, which is dropped after visit.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value))
    {
        visit(std::string(key), value);
        g_variant_unref(value);
    }
}

void readMetadata(GVariant* metadata, MediaPlayerProperties& player)
{
    // Set even when no known key is present, so a caller can tell an empty Metadata from none at
    // all.
    player.hasMetadata = true;
    forEachEntry(metadata,
                 [&player](const std::string& name, GVariant* value)
                 {
                     if (name == "mpris:trackid")
                         player.trackId = readText(value);
                     else if (name == "xesam:title")
                         player.title = readText(value);
                     else if (name == "mpris:length")
                         player.lengthMicros = readMicros(value);
                     else if (name == "xesam:artist")
                     {
                         // xesam:artist may be an array or a single string; the single string
                         // becomes a one-element list.
                         if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY))
                             player.artists = readStrings(value, kMaxArtistsRead);
                         else if (auto single = readText(value))
                             player.artists = std::vector<std::string> { *single };
                     }
                 });
}

MediaPlayerProperties readProperties(GVariant* properties)
{
    MediaPlayerProperties player;
    forEachEntry(properties,
                 [&player](const std::string& name, GVariant* value)
                 {
                     if (name == "PlaybackStatus")
                         player.playbackStatus = readText(value);
                     else if (name == "Position")
                         player.positionMicros = readMicros(value);
                     else if (name == "Metadata" && g_variant_is_of_type(value, G_VARIANT_TYPE_VARDICT))
                         readMetadata(value, player);
                 });
    return player;
}
} // namespace

namespace
{
/** The session bus the environment names: its address, else the socket in the
    user's runtime folder. Not GLib's own lookup, which without either runs
    dbus-launch to start a bus wherever a display is set. */
std::string sessionBusOfEnvironment()
{
    // A set but empty variable counts as unset.
    if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named != nullptr && *named != 0)
        return named;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == 0)
        return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st
    {
    };
    // The path must exist and be a socket; anything else yields an empty address, which
    // isAvailable reports as no bus.
    if (::stat(socket.c_str(), &st) != 0 || ! S_ISSOCK(st.st_mode))
        return {};
    // Escaping keeps characters D-Bus addresses reserve from breaking the unix:path= value.
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string found = std::string("unix:path=") + escaped;
    g_free(escaped);
    return found;
}
} // namespace

// Outlives the bus object through the shared_ptr each session holds, so a session destroyed after
// the bus can still deregister.
struct GioMediaPlayerBus::Shared
{
    std::mutex lock;
    // Once set it never clears: add refuses new sessions and isAvailable answers false.
    bool stopped = false;
    // Cancellables of sessions that are alive and registered; shutdown cancels each under the same
    // lock.
    std::set<GCancellable*> active;

    /** Registers a session's cancellable; false once shut down. */
    bool add(GCancellable* cancellable)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopped)
            return false;
        active.insert(cancellable);
        return true;
    }

    void remove(GCancellable* cancellable)
    {
        std::lock_guard<std::mutex> guard(lock);
        active.erase(cancellable);
    }
};

namespace
{
// A session built after shutdown stays unregistered, and its open then fails without touching the
// bus.
class GioSession final : public MediaPlayerBusSession
{
public:
    GioSession(std::shared_ptr<GioMediaPlayerBus::Shared> s, int timeoutMs)
        : shared(std::move(s)), callTimeoutMs(timeoutMs), context(g_main_context_new()),
          cancellable(g_cancellable_new())
    {
        registered = shared->add(cancellable);
    }

    ~GioSession() override
    {
        if (connection != nullptr)
        {
            // The close runs on the session's context so its callbacks land there and are drained
            // when the scope ends.
            ContextScope scope(context);
            // A cancelled session skips the goodbye; dropping the last reference closes the socket.
            g_dbus_connection_close_sync(connection, cancellable, nullptr);
            g_object_unref(connection);
        }
        // Only deregistered if add accepted it, so a stopped Shared never sees an unknown pointer
        // erased.
        if (registered)
            shared->remove(cancellable);
        g_object_unref(cancellable);
        g_main_context_unref(context);
    }

    /** Connects within the call timeout; false when cancelled, refused or late. */
    bool open(const std::string& address)
    {
        // An empty address comes from resolveAddress refusing or finding nothing.
        if (! registered || address.empty())
            return false;

        ContextScope scope(context);
        struct Result
        {
            bool done = false;
            GDBusConnection* connection = nullptr;
        } result;

        // The timer fires on this context and cancels the connect, which then completes with a
        // null connection or one that is discarded below.
        GSource* timeout = g_timeout_source_new(static_cast<guint>(callTimeoutMs));
        g_source_set_callback(
            timeout,
            [](gpointer data) -> gboolean
            {
                g_cancellable_cancel(static_cast<GCancellable*>(data));
                return G_SOURCE_REMOVE;
            },
            cancellable, nullptr);
        g_source_attach(timeout, context);

        g_dbus_connection_new_for_address(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                              | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable,
            [](GObject*, GAsyncResult* asyncResult, gpointer data)
            {
                auto* r = static_cast<Result*>(data);
                r->connection = g_dbus_connection_new_for_address_finish(asyncResult, nullptr);
                r->done = true;
            },
            &result);

        // Blocks the caller until the connect callback runs, which happens whether it succeeded,
        // failed or was cancelled.
        while (! result.done)
            g_main_context_iteration(context, TRUE);

        // Destroying the timer keeps it from cancelling the session's later calls.
        g_source_destroy(timeout);
        g_source_unref(timeout);

        // A connection that finished just as the timer or shutdown cancelled is thrown away so a
        // late result is never used.
        if (result.connection != nullptr && g_cancellable_is_cancelled(cancellable))
        {
            g_object_unref(result.connection);
            return false;
        }
        connection = result.connection;
        return connection != nullptr;
    }

    std::vector<std::string> listPlayers() override
    {
        std::vector<std::string> players;
        GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                               nullptr, G_VARIANT_TYPE("(as)"));
        if (reply == nullptr)
            return players;

        GVariant* names = g_variant_get_child_value(reply, 0);
        // Keeps only names with something after the prefix, so "org.mpris.MediaPlayer2." alone is
        // dropped while "org.mpris.MediaPlayer2.x" is kept.
        for (auto& name : readStrings(names))
            if (name.rfind(kPlayerPrefix, 0) == 0 && name.size() > std::string(kPlayerPrefix).size())
                players.push_back(std::move(name));
        g_variant_unref(names);
        g_variant_unref(reply);

        // Sorting before the cap keeps the chosen 32 the same from call to call, whatever order
        // the bus lists them in.
        std::sort(players.begin(), players.end());
        if (players.size() > kMaxPlayers)
            players.resize(kMaxPlayers);
        return players;
    }

    bool hasOwner(const std::string& busName) override
    {
        // A malformed name is refused before it can reach the bus call.
        if (! g_dbus_is_name(busName.c_str()))
            return false;
        GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               g_variant_new("(s)", busName.c_str()), G_VARIANT_TYPE("(b)"));
        if (reply == nullptr)
            return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned != FALSE;
    }

    std::optional<MediaPlayerProperties> readPlayer(const std::string& busName) override
    {
        // GetAll on the player interface returns every property in one reply, which readProperties
        // picks apart.
        GVariant* reply = call(busName.c_str(), kPlayerPath, "org.freedesktop.DBus.Properties", "GetAll",
                               g_variant_new("(s)", kPlayerInterface), G_VARIANT_TYPE("(a{sv})"));
        if (reply == nullptr)
            return std::nullopt;
        GVariant* properties = g_variant_get_child_value(reply, 0);
        auto player = readProperties(properties);
        g_variant_unref(properties);
        g_variant_unref(reply);
        return player;
    }

    bool command(const std::string& busName, MediaPlayerCommand which) override
    {
        // Any command value other than previous or next becomes PlayPause.
        const char* method = which == MediaPlayerCommand::previous ? "Previous"
                             : which == MediaPlayerCommand::next   ? "Next"
                                                                   : "PlayPause";
        return playerCall(busName, method, nullptr);
    }

    bool setPosition(const std::string& busName, const std::string& trackId, std::int64_t micros) override
    {
        // SetPosition needs an object path argument, so a track id that is not one fails here
        // without a call.
        if (! g_variant_is_object_path(trackId.c_str()))
            return false;
        return playerCall(busName, "SetPosition", g_variant_new("(ox)", trackId.c_str(), static_cast<gint64>(micros)));
    }

    bool seekBy(const std::string& busName, std::int64_t offsetMicros) override
    {
        return playerCall(busName, "Seek", g_variant_new("(x)", static_cast<gint64>(offsetMicros)));
    }

    bool openUri(const std::string& busName, const std::string& uri) override
    {
        // A D-Bus string must be valid UTF-8, so invalid input is refused before it is packed.
        if (! g_utf8_validate(uri.data(), static_cast<gssize>(uri.size()), nullptr))
            return false;
        return playerCall(busName, "OpenUri", g_variant_new("(s)", uri.c_str()));
    }

private:
    bool playerCall(const std::string& busName, const char* method, GVariant* parameters)
    {
        // A null reply type accepts any reply; only failure matters to the caller.
        GVariant* reply = call(busName.c_str(), kPlayerPath, kPlayerInterface, method, parameters, nullptr);
        if (reply == nullptr)
            return false;
        g_variant_unref(reply);
        return true;
    }

    /** One bounded call; takes ownership of a floating parameters value. */
    GVariant* call(const char* busName, const char* path, const char* interface, const char* method,
                   GVariant* parameters, const GVariantType* replyType)
    {
        // On an early exit the floating parameters would leak, so they are sunk and released here.
        if (connection == nullptr || ! g_dbus_is_name(busName))
        {
            if (parameters != nullptr)
                g_variant_unref(g_variant_ref_sink(parameters));
            return nullptr;
        }
        ContextScope scope(context);
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(connection, busName, path, interface, method, parameters, replyType,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, cancellable, &error);
        if (error != nullptr)
            g_error_free(error);
        return reply;
    }

    std::shared_ptr<GioMediaPlayerBus::Shared> shared;
    int callTimeoutMs;
    GMainContext* context;
    GCancellable* cancellable;
    GDBusConnection* connection = nullptr;
    // False when Shared was already stopped at construction; open then always fails.
    bool registered = false;
};
} // namespace

GioMediaPlayerBus::GioMediaPlayerBus(std::string a, int timeoutMs)
    : address(std::move(a)), callTimeoutMs(std::max(1, timeoutMs)), shared(std::make_shared<Shared>())
{
}

GioMediaPlayerBus::~GioMediaPlayerBus() { shutdown(); }

std::string GioMediaPlayerBus::resolveAddress() const
{
    // An explicit address is used as given; only an empty one falls back to the environment
    // lookup.
    const std::string resolved = address.empty() ? sessionBusOfEnvironment() : address;
    // GLib would start a bus for this one.
    if (resolved.find("autolaunch:") != std::string::npos)
        return {};
    return resolved;
}

bool GioMediaPlayerBus::isAvailable()
{
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->stopped)
            return false;
    }
    // Checks only that an address resolves, not that a bus answers there.
    return ! resolveAddress().empty();
}

std::unique_ptr<MediaPlayerBusSession> GioMediaPlayerBus::connect()
{
    auto session = std::make_unique<GioSession>(shared, callTimeoutMs);
    // The session is created before open so its cancellable is registered, and shutdown can cut a
    // slow connect short.
    if (! session->open(resolveAddress()))
        return nullptr;
    return session;
}

void GioMediaPlayerBus::shutdown()
{
    std::lock_guard<std::mutex> guard(shared->lock);
    // Cancelling under the lock means a session cannot register between the flag being set and the
    // sweep.
    shared->stopped = true;
    for (auto* cancellable : shared->active)
        g_cancellable_cancel(cancellable);
}

} // namespace pelmora
