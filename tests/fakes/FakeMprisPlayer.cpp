// A stand-in desktop media player for tests. It owns the bus names given on
// its command line on the session bus of DBUS_SESSION_BUS_ADDRESS, records the
// player calls it receives and serves whatever Player properties the test set.
// Control interface org.tesmar.FakePlayer at /org/tesmar/FakePlayer:
//   SetProperties(a{sv})  the dictionary GetAll answers with
//   SetHang(b)            hold every player call and GetAll without answering
//   Release()             answer everything held and stop hanging
//   TakeCalls() -> (as)   the recorded calls, oldest first; clears them
// Calls are recorded as "GetAll", "Next", "Seek <offset>",
// "SetPosition <track id> <position>", "OpenUri <uri>" and so on.

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Introspection data for the player object. interfaceFrom takes only the first interface, so this
// one node must hold exactly the Player interface. The properties are declared here, but the
// vtable gives no getter, so reads reach onPlayerCall as Properties method calls.
const char* const kPlayerXml = R"(<node>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg type="x" name="Offset" direction="in"/></method>
    <method name="SetPosition">
      <arg type="o" name="TrackId" direction="in"/>
      <arg type="x" name="Position" direction="in"/>
    </method>
    <method name="OpenUri"><arg type="s" name="Uri" direction="in"/></method>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Position" type="x" access="read"/>
  </interface>
</node>)";

// The control interface the test drives: it sets what GetAll returns, turns hanging on and off,
// and drains the record of calls.
const char* const kControlXml = R"(<node>
  <interface name="org.tesmar.FakePlayer">
    <method name="SetProperties"><arg type="a{sv}" name="properties" direction="in"/></method>
    <method name="SetHang"><arg type="b" name="hang" direction="in"/></method>
    <method name="Release"/>
    <method name="TakeCalls"><arg type="as" name="calls" direction="out"/></method>
  </interface>
</node>)";

// State shared by both handlers. Every call runs on the default main loop in main, so no locking
// is needed.
struct State
{
    // An owned, non-floating reference. SetProperties swaps it, and GetAll hands out an extra
    // reference, so state keeps its own.
    GVariant* properties = nullptr; // a{sv}
    bool hang = false;
    // Invocations not yet answered while hang is set. Each is answered exactly once, by Release.
    std::vector<GDBusMethodInvocation*> held;
    std::vector<std::string> calls;
};

State state;

// GetAll returns the whole dictionary. Get is refused with NotSupported, so a client that reads
// one property at a time sees an error. Any other method gets an empty reply.
void answer(GDBusMethodInvocation* invocation)
{
    const std::string method = g_dbus_method_invocation_get_method_name(invocation);
    if (method == "GetAll")
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{sv})", state.properties));
    else if (method == "Get")
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                   "GetAll only");
    else
        g_dbus_method_invocation_return_value(invocation, nullptr);
}

// For example, Seek with offset -5000000 records "Seek -5000000", and SetPosition("/t/1", 42)
// records "SetPosition /t/1 42". The &o and &s formats borrow strings from parameters, so nothing
// needs freeing.
std::string describe(const std::string& method, GVariant* parameters)
{
    std::string text = method;
    if (method == "Seek")
    {
        gint64 offset = 0;
        g_variant_get(parameters, "(x)", &offset);
        text += " " + std::to_string(offset);
    }
    else if (method == "SetPosition")
    {
        const gchar* track = nullptr;
        gint64 position = 0;
        g_variant_get(parameters, "(&ox)", &track, &position);
        text += std::string(" ") + track + " " + std::to_string(position);
    }
    else if (method == "OpenUri")
    {
        const gchar* uri = nullptr;
        g_variant_get(parameters, "(&s)", &uri);
        text += std::string(" ") + uri;
    }
    return text;
}

// Get and Set on the Properties interface are answered at once, never recorded and never held.
// GetAll and every Player method are recorded first and only then held or answered. A hung call
// therefore already shows in TakeCalls.
void onPlayerCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interfaceName, const gchar* methodName,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    const std::string interface = interfaceName;
    const std::string method = methodName;
    if (interface == "org.freedesktop.DBus.Properties" && method != "GetAll")
    {
        answer(invocation);
        return;
    }
    state.calls.push_back(describe(method, parameters));
    if (state.hang)
        state.held.push_back(invocation);
    else
        answer(invocation);
}

void onControlCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methodName,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    const std::string method = methodName;
    if (method == "SetProperties")
    {
        // The old dictionary is released before g_variant_get stores a new reference, which the
        // state then owns.
        g_variant_unref(state.properties);
        g_variant_get(parameters, "(@a{sv})", &state.properties);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    else if (method == "SetHang")
    {
        gboolean hang = FALSE;
        g_variant_get(parameters, "(b)", &hang);
        state.hang = hang != FALSE;
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    else if (method == "Release")
    {
        // Held calls are answered in arrival order. Hanging is cleared here, so calls after
        // Release are answered at once.
        state.hang = false;
        for (auto* held : state.held)
            answer(held);
        state.held.clear();
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    else if (method == "TakeCalls")
    {
        // g_variant_new with &builder ends the builder, so it needs no separate clear. The list is
        // emptied so that the next TakeCalls returns only newer calls.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const auto& call : state.calls)
            g_variant_builder_add(&builder, "s", call.c_str());
        state.calls.clear();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
    }
}

// Parses the XML, keeps a reference to its first interface and drops the rest of the node. A parse
// error returns null, and registration then fails with that null info.
GDBusInterfaceInfo* interfaceFrom(const char* xml)
{
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    if (node == nullptr)
        return nullptr;
    GDBusInterfaceInfo* info = g_dbus_interface_info_ref(node->interfaces[0]);
    g_dbus_node_info_unref(node);
    return info;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s BUS-NAME...\n", argv[0]);
        return 2;
    }

    // Sunk, so the unref in SetProperties balances it. GetAll answers an empty dictionary until
    // the test sets one.
    state.properties = g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));

    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection == nullptr)
    {
        std::fprintf(stderr, "no bus: %s\n", error != nullptr ? error->message : "?");
        return 1;
    }

    // No get_property: property reads arrive as method calls, so they can be held.
    static const GDBusInterfaceVTable playerTable = { onPlayerCall, nullptr, nullptr, {} };
    static const GDBusInterfaceVTable controlTable = { onControlCall, nullptr, nullptr, {} };
    // Both objects share one connection. If either registration fails, the process exits with
    // status 1 before it owns any name.
    if (g_dbus_connection_register_object(connection, "/org/mpris/MediaPlayer2", interfaceFrom(kPlayerXml),
                                          &playerTable, nullptr, nullptr, &error)
            == 0
        || g_dbus_connection_register_object(connection, "/org/tesmar/FakePlayer", interfaceFrom(kControlXml),
                                             &controlTable, nullptr, nullptr, &error)
               == 0)
    {
        std::fprintf(stderr, "register: %s\n", error != nullptr ? error->message : "?");
        return 1;
    }

    // Names are requested in order. A reply other than 1 (primary owner), or a failed call that
    // leaves result at 0, ends the process. Names already taken stay owned until the process
    // exits.
    for (int i = 1; i < argc; ++i)
    {
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", argv[i], 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, &error);
        guint32 result = 0;
        if (reply != nullptr)
        {
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
        }
        if (result != 1)
        {
            std::fprintf(stderr, "could not own %s\n", argv[i]);
            return 1;
        }
    }

    // Nothing in this code quits the loop, so the player serves calls until the process is ended
    // from outside.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
