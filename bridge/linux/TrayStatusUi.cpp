/*
 * Publishes a tray item with a small menu on the session bus, serving the StatusNotifierItem and
 * dbusmenu interfaces described in kInterfaces. install starts a private GLib main context on its
 * own thread, and all bus work runs there. The bridge's thread writes the menu state under
 * stateMutex and queues an idle flush; the flush compares that state with the last one served and
 * signals the rows that changed. Menu clicks arrive as Event calls and go back to the bridge's
 * thread through the PostToMain callback. A missing or lost bus is retried every kReconnectSeconds
 * until destruction cancels the work and quits the loop.
 */
#include "TrayStatusUi.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace pelmora
{
namespace
{

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// The watcher's well-known name, also used as its interface name in registerWithWatcher.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemId = "tesmar-ab-bridge";
constexpr const char* kIconName = "audio-x-generic"; // a note in the common icon themes
constexpr guint kReconnectSeconds = 2;

// connect takes interfaces[0] and interfaces[1] by position, so the item interface must stay first
// and the menu second.
constexpr const char* kInterfaces = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)XML";

// Menu rows, top to bottom, under the root (id 0).
enum RowId : int32_t
{
    // These values are the dbusmenu item ids. Their order is the menu's top-to-bottom order,
    // because layoutNode walks from kStatusRow to kLastRow.
    kRoot = 0,
    kStatusRow,
    kFirstSeparator,
    kMuteRow,
    kReconnectRow,
    kSecondSeparator,
    kQuitRow,
};
// A row added after quit must also become kLastRow, or knownRow and the layout loop leave it out.
constexpr int32_t kLastRow = kQuitRow;

// The two values that change at run time; every other menu text comes from StatusMenuDescription.
struct MenuState
{
    std::string statusRow;
    bool muteChecked = true;
};

// In a menu label "_" marks the access key; a status text shows it as written.
std::string menuLabel(const std::string& text)
{
    // Doubles each underscore: "tap_1" becomes "tap__1", so viewers show the underscore instead of
    // underlining the "1".
    std::string out;
    for (const char c : text)
    {
        out += c;
        if (c == '_')
            out += '_';
    }
    return out;
}

bool wanted(const char* const* names, const char* name)
{
    // A null or empty list means every property, which is how dbusmenu callers ask for all of
    // them.
    if (names == nullptr || names[0] == nullptr)
        return true;
    for (auto n = names; *n != nullptr; ++n)
        if (g_strcmp0(*n, name) == 0)
            return true;
    return false;
}

GVariant* shortcut(const std::string& key)
{
    // The menu bar's command key is the control key here.
    const char* combo[] = { "Control", key.c_str(), nullptr };
    GVariant* inner = g_variant_new_strv(combo, 2);
    return g_variant_new_array(G_VARIANT_TYPE("as"), &inner, 1);
}

/** The dbusmenu properties of one row (only the `names` asked for; all when none). */
GVariant* rowProperties(int32_t id, const StatusMenuDescription& menu, const MenuState& state, const char* const* names)
{
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // A value the filter skips is still floating; ref_sink followed by unref frees it, so
    // filtering leaks nothing.
    const auto add = [&](const char* name, GVariant* value)
    {
        if (wanted(names, name))
            g_variant_builder_add(&b, "{sv}", name, value);
        else
            g_variant_unref(g_variant_ref_sink(value));
    };
    const auto label = [&](const std::string& text) { add("label", g_variant_new_string(menuLabel(text).c_str())); };
    // An id not listed below gets an empty dictionary.
    switch (id)
    {
        case kRoot:
            add("children-display", g_variant_new_string("submenu"));
            break;
        case kStatusRow:
            label(state.statusRow);
            // Disabled, so the row only shows text and handleEvent never acts on it.
            add("enabled", g_variant_new_boolean(FALSE));
            break;
        case kFirstSeparator:
        case kSecondSeparator:
            add("type", g_variant_new_string("separator"));
            break;
        case kMuteRow:
            label(menu.muteTitle);
            add("toggle-type", g_variant_new_string("checkmark"));
            // 1 is checked, 0 is unchecked.
            add("toggle-state", g_variant_new_int32(state.muteChecked ? 1 : 0));
            break;
        case kReconnectRow:
            label(menu.reconnectTitle);
            if (! menu.reconnectKey.empty())
                add("shortcut", shortcut(menu.reconnectKey));
            break;
        case kQuitRow:
            label(menu.quitTitle);
            if (! menu.quitKey.empty())
                add("shortcut", shortcut(menu.quitKey));
            break;
        default:
            break;
    }
    return g_variant_builder_end(&b);
}

bool knownRow(int32_t id) { return id >= kRoot && id <= kLastRow; }

GVariant* layoutNode(int32_t id, int32_t depth, const StatusMenuDescription& menu, const MenuState& state,
                     const char* const* names)
{
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Only the root has children. depth counts the levels still wanted, and 0 stops there. A
    // negative depth (dbusmenu's "all levels") still lists the rows; they have no children anyway
    // because they are not the root.
    if (id == kRoot && depth != 0)
        for (int32_t row = kStatusRow; row <= kLastRow; ++row)
            g_variant_builder_add(&children, "v", layoutNode(row, depth - 1, menu, state, names));
    // @a{sv} takes the dictionary that is already built, and av consumes the children builder.
    return g_variant_new("(i@a{sv}av)", id, rowProperties(id, menu, state, names), &children);
}

// Pixmap properties are served empty, so viewers fall back to IconName.
GVariant* emptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

} // namespace

// An empty result means no usable session bus is known, and connect treats that as "retry later".
std::string sessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
    {
        // GLib would start a bus for this one.
        if (std::string_view(address).find("autolaunch:") != std::string_view::npos)
            return {};
        return address;
    }
    // Fallback: the per-user socket in the runtime directory, used only if it exists and is a
    // socket.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
    {
        const std::string path = std::string(runtime) + "/bus";
        struct stat st
        {
        };
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        {
            // Escaping keeps path characters from being read as address syntax; /run/user/1000/bus
            // gives unix:path=/run/user/1000/bus.
            gchar* escaped = g_dbus_address_escape_value(path.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return {};
}

struct TrayStatusUi::Impl
{
    explicit Impl(PostToMain p) : post(std::move(p)) {}

    // Set once before the thread starts.
    PostToMain post;
    // Copied into the posted lambdas, whose actions then run on the bridge's thread, never on the
    // tray thread.
    StatusMenuActions* actions = nullptr;
    StatusMenuDescription menu;
    // Created in install, used by the tray thread, and released in the destructor only after the
    // join.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GCancellable* cancellable = nullptr;
    GDBusNodeInfo* nodeInfo = nullptr;
    std::thread thread;

    // Written by the bridge's thread, read by the tray thread.
    std::mutex stateMutex;
    MenuState latest;
    // Set when an idle flush is attached and cleared at the start of flush, so a burst of changes
    // queues a single flush.
    std::atomic<bool> flushQueued { false };

    // The tray thread's own.
    GDBusConnection* connection = nullptr;
    gulong closedHandler = 0;
    guint itemObject = 0;
    guint menuObject = 0;
    guint ownID = 0;
    guint watchID = 0;
    // The pending reconnect timeout, or null; scheduleReconnect checks it so timers never stack.
    GSource* retrySource = nullptr;
    // registerWithWatcher needs both of these true; the name-owner and name-watcher callbacks set
    // them.
    bool nameOwned = false;
    bool watcherPresent = false;
    std::string busName;
    // What viewers were last told. Layout and property calls read this instead of latest, so their
    // answers match the signals already sent.
    MenuState served;
    // Never changes: row changes go out as property updates, not layout updates.
    uint32_t revision = 1;

    MenuState latestState()
    {
        // Returns a copy, so the lock is held only for the copy.
        const std::lock_guard lock(stateMutex);
        return latest;
    }

    void attachIdle(GSourceFunc fn)
    {
        // An idle source attached to the tray's context runs on the tray thread; this is how the
        // bridge's thread hands work over.
        GSource* source = g_idle_source_new();
        g_source_set_callback(source, fn, this, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
    }

    void changed()
    {
        // exchange returns the old value, so only the first change of a burst attaches an idle.
        // Until install creates the context, changes are only stored.
        if (context != nullptr && ! flushQueued.exchange(true))
            attachIdle(&Impl::onFlush);
    }

    void threadMain()
    {
        // Being thread-default makes the name-owner and name-watcher callbacks and async call
        // replies dispatch on this loop.
        g_main_context_push_thread_default(context);
        connect();
        g_main_loop_run(loop);
        // Runs after the loop quits, still on this thread, so bus objects are torn down where they
        // were made.
        disconnect();
        if (retrySource != nullptr)
        {
            // destroy detaches the still-pending timeout from the context; unref alone would leave
            // it attached.
            g_source_destroy(retrySource);
            g_source_unref(retrySource);
            retrySource = nullptr;
        }
        // Let cancelled calls and released closures finish while this object lives.
        while (g_main_context_iteration(context, FALSE))
        {
        }
        g_main_context_pop_thread_default(context);
    }

    void connect()
    {
        // Reached from the retry timer, which detaches itself by returning G_SOURCE_REMOVE, so
        // only the reference is left to drop.
        if (retrySource != nullptr)
        {
            g_source_unref(retrySource);
            retrySource = nullptr;
        }
        const auto address = sessionBusAddress();
        // Every failure path ends in scheduleReconnect, so the tray keeps retrying until it is
        // cancelled.
        if (address.empty())
            return scheduleReconnect();
        GError* error = nullptr;
        // Cancellable, so the destructor's cancel aborts a connect that is still under way. The
        // message-bus flag makes the call register with the bus before returning.
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                              | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, &error);
        if (connection == nullptr)
        {
            g_clear_error(&error);
            return scheduleReconnect();
        }
        // A lost bus costs the tray item, never the bridge.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        closedHandler = g_signal_connect(connection, "closed", G_CALLBACK(&Impl::onClosed), this);

        // A new connection's viewers fetch everything afresh, so served starts from the current
        // state.
        served = latestState();
        // Static vtables outlive every registration; this object is the user data passed to each
        // callback.
        static const GDBusInterfaceVTable itemVTable { &Impl::onItemCall, &Impl::onItemProperty, nullptr, {} };
        static const GDBusInterfaceVTable menuVTable { &Impl::onMenuCall, &Impl::onMenuProperty, nullptr, {} };
        // A failed registration gives 0, which disconnect skips.
        itemObject = g_dbus_connection_register_object(connection, kItemPath, nodeInfo->interfaces[0], &itemVTable,
                                                       this, nullptr, nullptr);
        menuObject = g_dbus_connection_register_object(connection, kMenuPath, nodeInfo->interfaces[1], &menuVTable,
                                                       this, nullptr, nullptr);
        // The pid in the name keeps it distinct between processes.
        busName = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
        ownID = g_bus_own_name_on_connection(connection, busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             &Impl::onNameAcquired, &Impl::onNameLost, this, nullptr);
        // Registration needs both the owned name and the watcher; each callback tries it, so
        // either order of arrival works.
        watchID = g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 &Impl::onWatcherAppeared, &Impl::onWatcherVanished, this, nullptr);
    }

    void disconnect()
    {
        // Unwatching and unowning first stops further name callbacks before the connection goes
        // away.
        if (watchID != 0)
            g_bus_unwatch_name(watchID);
        if (ownID != 0)
            g_bus_unown_name(ownID);
        watchID = ownID = 0;
        nameOwned = watcherPresent = false;
        if (connection == nullptr)
            return;
        if (itemObject != 0)
            g_dbus_connection_unregister_object(connection, itemObject);
        if (menuObject != 0)
            g_dbus_connection_unregister_object(connection, menuObject);
        itemObject = menuObject = 0;
        // Disconnected before closing, so closing our own connection does not run onClosed and
        // schedule a reconnect.
        g_signal_handler_disconnect(connection, closedHandler);
        // Already closed when reached from onClosed.
        if (! g_dbus_connection_is_closed(connection))
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        connection = nullptr;
    }

    void scheduleReconnect()
    {
        // One timer at a time. After the destructor cancels, no new retry is scheduled, so the
        // loop can quit.
        if (retrySource != nullptr || g_cancellable_is_cancelled(cancellable))
            return;
        retrySource = g_timeout_source_new_seconds(kReconnectSeconds);
        g_source_set_callback(retrySource, &Impl::onReconnect, this, nullptr);
        g_source_attach(retrySource, context);
    }

    void registerWithWatcher()
    {
        if (connection == nullptr || ! nameOwned || ! watcherPresent)
            return;
        // Asynchronous and cancellable; onRegistered only collects the reply.
        g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
                               &Impl::onRegistered, this);
    }

    void handleEvent(int32_t id, const char* eventId)
    {
        // Only clicks act, and nothing happens before install has set the actions.
        if (g_strcmp0(eventId, "clicked") != 0 || actions == nullptr)
            return;
        // Only the actions pointer is captured, so the posted work never touches this Impl.
        auto* a = actions;
        switch (id)
        {
            case kMuteRow:
                post([a] { a->toggleMuteDirect(); });
                break;
            case kReconnectRow:
                post([a] { a->forceReconnect(); });
                break;
            case kQuitRow:
                post([a] { a->quit(); });
                break;
            default:
                break; // the status row is disabled, separators do nothing
        }
    }

    /** Tells the menu's viewers which rows changed since they were last served. */
    void flush()
    {
        // Cleared before the state is read, so a change made during this flush queues another one
        // instead of being lost.
        flushQueued = false;
        const auto now = latestState();
        // Without a connection nothing is signalled, but served still advances; connect resets it
        // anyway.
        if (connection != nullptr && menuObject != 0)
        {
            GVariantBuilder updated;
            g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
            bool any = false;
            if (now.statusRow != served.statusRow)
            {
                // Only the changed property is sent, for example just the new label.
                const char* names[] = { "label", nullptr };
                g_variant_builder_add(&updated, "(i@a{sv})", int32_t(kStatusRow),
                                      rowProperties(kStatusRow, menu, now, names));
                any = true;
            }
            if (now.muteChecked != served.muteChecked)
            {
                const char* names[] = { "toggle-state", nullptr };
                g_variant_builder_add(&updated, "(i@a{sv})", int32_t(kMuteRow),
                                      rowProperties(kMuteRow, menu, now, names));
                any = true;
            }
            // The second argument is an empty removedProps list. The builder is either consumed by
            // the signal or cleared, so it is freed on both paths.
            if (any)
                g_dbus_connection_emit_signal(connection, nullptr, kMenuPath, "com.canonical.dbusmenu",
                                              "ItemsPropertiesUpdated",
                                              g_variant_new("(a(ia{sv})@a(ias))", &updated,
                                                            g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)),
                                              nullptr);
            else
                g_variant_builder_clear(&updated);
        }
        served = now;
    }

    GVariant* itemProperty(const char* name)
    {
        const std::string n = name;
        if (n == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (n == "Id")
            return g_variant_new_string(kItemId);
        if (n == "Title")
            return g_variant_new_string(menu.itemTitle.c_str());
        if (n == "Status")
            return g_variant_new_string("Active");
        if (n == "WindowId")
            return g_variant_new_int32(0);
        if (n == "IconName")
            return g_variant_new_string(kIconName);
        if (n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
            return g_variant_new_string("");
        if (n == "IconPixmap" || n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
            return emptyPixmaps();
        if (n == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), menu.itemTitle.c_str(), "");
        // Asks hosts to open the menu on a plain click instead of calling Activate.
        if (n == "ItemIsMenu")
            return g_variant_new_boolean(TRUE);
        if (n == "Menu")
            return g_variant_new_object_path(kMenuPath);
        return nullptr;
    }

    void menuCall(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        const std::string m = method;
        if (m == "GetLayout")
        {
            gint32 parent = 0, depth = 0;
            gchar** names = nullptr;
            g_variant_get(parameters, "(ii^as)", &parent, &depth, &names);
            // names is freed before the error reply, so no path leaks it.
            if (! knownRow(parent))
            {
                g_strfreev(names);
                return unknownId(invocation, parent);
            }
            // Built from served, so the layout agrees with the state already signalled.
            GVariant* node = layoutNode(parent, depth, menu, served, names);
            g_strfreev(names);
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", revision, node));
        }
        if (m == "GetGroupProperties")
        {
            GVariantIter* ids = nullptr;
            gchar** names = nullptr;
            g_variant_get(parameters, "(ai^as)", &ids, &names);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            // No ids asks for every item.
            if (g_variant_iter_n_children(ids) == 0)
                for (int32_t row = kRoot; row <= kLastRow; ++row)
                    g_variant_builder_add(&out, "(i@a{sv})", row, rowProperties(row, menu, served, names));
            gint32 id = 0;
            // Unknown ids are silently left out instead of failing the whole call.
            while (g_variant_iter_loop(ids, "i", &id))
                if (knownRow(id))
                    g_variant_builder_add(&out, "(i@a{sv})", id, rowProperties(id, menu, served, names));
            g_variant_iter_free(ids);
            g_strfreev(names);
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
        }
        if (m == "GetProperty")
        {
            gint32 id = 0;
            const gchar* name = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &name);
            if (! knownRow(id))
                return unknownId(invocation, id);
            // A one-name filter; the lookup gives null when the row lacks that property, for
            // example "shortcut" on the mute row.
            const char* names[] = { name, nullptr };
            // ref_sink takes the floating dictionary so it can be released once the lookup holds
            // its own reference to the value.
            GVariant* props = g_variant_ref_sink(rowProperties(id, menu, served, names));
            GVariant* value = g_variant_lookup_value(props, name, nullptr);
            g_variant_unref(props);
            if (value == nullptr)
                return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                                  "No such property");
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            g_variant_unref(value);
            return;
        }
        if (m == "Event")
        {
            gint32 id = 0;
            const gchar* eventId = nullptr;
            // Null pointers skip the event data and the timestamp.
            g_variant_get(parameters, "(i&svu)", &id, &eventId, nullptr, nullptr);
            if (! knownRow(id))
                return unknownId(invocation, id);
            handleEvent(id, eventId);
            return g_dbus_method_invocation_return_value(invocation, nullptr);
        }
        if (m == "EventGroup")
        {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            const gchar* eventId = nullptr;
            // Known ids are handled and unknown ones are returned in idErrors, while the call
            // itself still succeeds.
            while (g_variant_iter_loop(events, "(i&svu)", &id, &eventId, nullptr, nullptr))
            {
                if (knownRow(id))
                    handleEvent(id, eventId);
                else
                    g_variant_builder_add(&errors, "i", id);
            }
            g_variant_iter_free(events);
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        }
        if (m == "AboutToShow")
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        if (m == "AboutToShowGroup")
        {
            GVariantIter* ids = nullptr;
            g_variant_get(parameters, "(ai)", &ids);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            while (g_variant_iter_loop(ids, "i", &id))
                if (! knownRow(id))
                    g_variant_builder_add(&errors, "i", id);
            g_variant_iter_free(ids);
            // updatesNeeded is always empty; only unknown ids are reported.
            return g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                          g_variant_builder_end(&errors)));
        }
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }

    static void unknownId(GDBusMethodInvocation* invocation, gint32 id)
    {
        const auto text = "Unknown menu item " + std::to_string(id);
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", text.c_str());
    }

    // GLib callbacks (all on the tray thread).
    static Impl* self(gpointer p) { return static_cast<Impl*>(p); }

    static gboolean onFlush(gpointer p)
    {
        self(p)->flush();
        return G_SOURCE_REMOVE;
    }
    static gboolean onQuit(gpointer p)
    {
        g_main_loop_quit(self(p)->loop);
        return G_SOURCE_REMOVE;
    }
    static gboolean onReconnect(gpointer p)
    {
        self(p)->connect();
        return G_SOURCE_REMOVE;
    }
    // Tears down the dead connection and tries again after kReconnectSeconds.
    static void onClosed(GDBusConnection*, gboolean, GError*, gpointer p)
    {
        self(p)->disconnect();
        self(p)->scheduleReconnect();
    }
    static void onNameAcquired(GDBusConnection*, const gchar*, gpointer p)
    {
        self(p)->nameOwned = true;
        self(p)->registerWithWatcher();
    }
    // Losing the name or the watcher only clears its flag; the next acquire or appearance
    // registers again.
    static void onNameLost(GDBusConnection*, const gchar*, gpointer p) { self(p)->nameOwned = false; }
    static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer p)
    {
        self(p)->watcherPresent = true;
        self(p)->registerWithWatcher();
    }
    static void onWatcherVanished(GDBusConnection*, const gchar*, gpointer p) { self(p)->watcherPresent = false; }
    static void onRegistered(GObject* source, GAsyncResult* result, gpointer)
    {
        // A refused registration is retried when the watcher next appears.
        GError* error = nullptr;
        if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error))
            g_variant_unref(reply);
        g_clear_error(&error);
    }
    static void onItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                           GDBusMethodInvocation* invocation, gpointer)
    {
        // The menu is the item's only interaction.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* onItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError** error, gpointer p)
    {
        GVariant* value = self(p)->itemProperty(name);
        if (value == nullptr)
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No such property %s", name);
        return value;
    }
    static void onMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer p)
    {
        self(p)->menuCall(method, parameters, invocation);
    }
    // Constant menu-level properties; dbusmenu version 3 with left-to-right text.
    static GVariant* onMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError** error, gpointer)
    {
        const std::string n = name;
        if (n == "Version")
            return g_variant_new_uint32(3);
        if (n == "TextDirection")
            return g_variant_new_string("ltr");
        if (n == "Status")
            return g_variant_new_string("normal");
        if (n == "IconThemePath")
            return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No such property %s", name);
        return nullptr;
    }
};

TrayStatusUi::TrayStatusUi(PostToMain postToMain) : impl(std::make_unique<Impl>(std::move(postToMain))) {}

TrayStatusUi::~TrayStatusUi()
{
    // Joinable only if install got as far as starting the thread.
    if (impl->thread.joinable())
    {
        // Cancelling first aborts a pending connect and blocks new retry timers, so the quit below
        // ends the loop for good.
        g_cancellable_cancel(impl->cancellable);
        // Through the context, so a quit before the loop runs is not lost.
        impl->attachIdle(&Impl::onQuit);
        impl->thread.join();
    }
    // Released only after the join, because the thread's last iterations still use the context and
    // the cancellable.
    if (impl->loop != nullptr)
        g_main_loop_unref(impl->loop);
    if (impl->context != nullptr)
        g_main_context_unref(impl->context);
    if (impl->cancellable != nullptr)
        g_object_unref(impl->cancellable);
    if (impl->nodeInfo != nullptr)
        g_dbus_node_info_unref(impl->nodeInfo);
}

void TrayStatusUi::install(const StatusMenuDescription& menu, StatusMenuActions& actions)
{
    // A second install is ignored while the thread runs.
    if (impl->thread.joinable())
        return;
    impl->menu = menu;
    impl->actions = &actions;
    {
        const std::lock_guard lock(impl->stateMutex);
        // Seeds the state that connect copies into served.
        impl->latest = { menu.statusRowTitle, menu.muteChecked };
    }
    impl->nodeInfo = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    // If parsing fails, the tray stays off: there is no context, so changed only stores state.
    if (impl->nodeInfo == nullptr)
        return;
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);
    impl->cancellable = g_cancellable_new();
    // The destructor joins before impl is freed, so the raw pointer stays valid for the thread's
    // whole life.
    impl->thread = std::thread([i = impl.get()] { i->threadMain(); });
}

void TrayStatusUi::setStatusRow(const std::string& title)
{
    {
        const std::lock_guard lock(impl->stateMutex);
        // An unchanged title returns early and queues no flush.
        if (impl->latest.statusRow == title)
            return;
        impl->latest.statusRow = title;
    }
    // Called after the lock is released; changed only attaches an idle source.
    impl->changed();
}

void TrayStatusUi::setMuteChecked(bool checked)
{
    {
        const std::lock_guard lock(impl->stateMutex);
        // As with the status row, an unchanged value queues nothing.
        if (impl->latest.muteChecked == checked)
            return;
        impl->latest.muteChecked = checked;
    }
    impl->changed();
}

} // namespace pelmora
