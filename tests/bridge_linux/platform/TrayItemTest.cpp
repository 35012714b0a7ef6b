// The tesmar-ab-bridge executable's tray item on a private session bus, seen
// by a test watcher and menu viewer, with a real audio server and player.
#include "BridgeFileView.h"
#include "BridgeProtocol.h"
#include "DesktopTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

using namespace pelmora;
using namespace pelmora::test;
using namespace std::chrono_literals;

namespace
{
constexpr int kRate = 44100;
constexpr const char* kMenu = "com.canonical.dbusmenu";

// One row as read from a dbusmenu layout node. The defaults stand for properties the node leaves
// out: type "standard", enabled, and toggle-state -1.
struct MenuRow
{
    int32_t id = -1;
    std::string type = "standard";
    std::string label;
    bool enabled = true;
    std::string toggleType;
    int32_t toggleState = -1;
    std::string shortcut;
};

// Unpacks a (ia{sv}av) node into its id and the properties the tests check. When children is
// given, each child is unwrapped from its variant and pushed there, and the caller must unref
// them.
MenuRow parseRow(GVariant* node, std::vector<GVariant*>* children = nullptr)
{
    MenuRow row;
    GVariant* props = nullptr;
    GVariantIter* kids = nullptr;
    g_variant_get(node, "(i@a{sv}av)", &row.id, &props, &kids);
    const gchar* s = nullptr;
    if (g_variant_lookup(props, "type", "&s", &s))
        row.type = s;
    if (g_variant_lookup(props, "label", "&s", &s))
        row.label = s;
    gboolean b = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &b))
        row.enabled = b;
    if (g_variant_lookup(props, "toggle-type", "&s", &s))
        row.toggleType = s;
    // g_variant_lookup writes only on success, so toggle-state stays -1 when the row has none.
    g_variant_lookup(props, "toggle-state", "i", &row.toggleState);
    // The shortcut is compared as printed text, e.g. "[['Control', 'r']]", rather than unpacked.
    if (GVariant* keys = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas")))
    {
        gchar* printed = g_variant_print(keys, FALSE);
        row.shortcut = printed;
        g_free(printed);
        g_variant_unref(keys);
    }
    GVariant* child = nullptr;
    while (kids != nullptr && (child = g_variant_iter_next_value(kids)) != nullptr)
    {
        if (children != nullptr)
            children->push_back(g_variant_get_variant(child));
        g_variant_unref(child);
    }
    g_variant_iter_free(kids);
    g_variant_unref(props);
    return row;
}

class TrayItemTest : public ::testing::Test
{
protected:
    // Skips when pulseaudio or dbus-daemon is missing. The bus runs in the audio server's folder.
    // The viewer records dbusmenu signals from the start, so that signalled() can find changes
    // made later in a test.
    void SetUp() override
    {
        if (! PulseTestServer::installed() || ! TestSessionBus::installed())
            GTEST_SKIP() << "pulseaudio or dbus-daemon is not installed";
        ASSERT_EQ(server.start(), "");
        ASSERT_EQ(bus.start(server.dir()), "");
        tone = server.dir() + "/tone.wav";
        writeToneWav(tone, 1000.0, 30.0, 0.25, kRate);
        sharedPath = server.dir() + "/bridge.shm";
        viewer = std::make_unique<BusPeer>(bus.address());
        ASSERT_TRUE(viewer->connected());
        viewer->recordSignals(kMenu);
    }

    void TearDown() override
    {
        // Drops both bus connections while the bus and the audio server are still up.
        viewer.reset();
        watcher.reset();
    }

    // Starts the bridge with the audio server's environment plus the private bus address. Its
    // stdout goes to out and its stderr to out.err. server.track keeps the pid, and tests call
    // forget once waitForExit has reaped it.
    pid_t startBridge()
    {
        auto env = server.environment();
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
        out = server.dir() + "/bridge.out";
        return server.track(spawnProcess({ TESMAR_BRIDGE_EXE, "--file", sharedPath }, env, out, out + ".err"));
    }

    void startWatcher()
    {
        // Replaces any earlier watcher connection with a new one, like a panel that starts or
        // restarts; the bridge must then register with it again.
        watcher.reset();
        watcher = std::make_unique<BusPeer>(bus.address());
        ASSERT_TRUE(watcher->connected());
        ASSERT_TRUE(watcher->serveWatcher());
    }

    // The expected item name is built from the bridge's pid and instance 1; pid 4242 gives
    // "org.kde.StatusNotifierItem-4242-1".
    std::string itemName(pid_t bridge) const { return "org.kde.StatusNotifierItem-" + std::to_string(bridge) + "-1"; }

    bool registeredAs(const std::string& name)
    {
        for (const auto& r : watcher->registrations())
            if (r.first == name)
                return true;
        return false;
    }

    std::string itemString(const std::string& name, const std::string& property)
    {
        // The value is printed with type annotations, which is why a string comes back quoted,
        // e.g. "'Active'"; "(missing)" is returned when the call fails.
        GVariant* v = viewer->property(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", property);
        if (v == nullptr)
            return "(missing)";
        gchar* printed = g_variant_print(v, TRUE);
        std::string s = printed;
        g_free(printed);
        g_variant_unref(v);
        return s;
    }

    /** The menu as served: the root's rows. */
    std::vector<MenuRow> layout(const std::string& name)
    {
        // Asks for the whole tree from root id 0 (depth -1) with an empty property filter, so
        // every property is returned.
        GVariant* reply = viewer->call(name, "/MenuBar", kMenu, "GetLayout",
                                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (reply == nullptr)
            return {};
        guint32 revision = 0;
        GVariant* root = nullptr;
        g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
        std::vector<GVariant*> nodes;
        // The root's children become the rows. Each child variant that parseRow handed out is
        // unreffed here after it has been parsed.
        const auto top = parseRow(root, &nodes);
        std::vector<MenuRow> rows;
        for (auto* n : nodes)
        {
            rows.push_back(parseRow(n));
            g_variant_unref(n);
        }
        EXPECT_EQ(top.id, 0);
        g_variant_unref(root);
        g_variant_unref(reply);
        return rows;
    }

    std::string statusRow(const std::string& name)
    {
        const auto rows = layout(name);
        // The status row is the first row; an empty string means the layout call failed.
        return rows.empty() ? std::string() : rows[0].label;
    }

    bool click(const std::string& name, int32_t id)
    {
        std::string error;
        // A "clicked" Event for the given row id. An error reply fails the test non-fatally and
        // makes click() return false.
        GVariant* reply = viewer->call(name, "/MenuBar", kMenu, "Event",
                                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), &error);
        EXPECT_NE(reply, nullptr) << error;
        if (reply != nullptr)
            g_variant_unref(reply);
        return reply != nullptr;
    }

    // Searches the printed arguments of every recorded signal with this member name for the text.
    bool signalled(const std::string& member, const std::string& text)
    {
        for (const auto& s : viewer->signals())
            if (s.member == member && s.args.find(text) != std::string::npos)
                return true;
        return false;
    }

    SharedAudioBridge& file() { return mapped.at(sharedPath); }

    // Counts as running once the bridge has created the shared file and written a nonzero
    // heartbeat; a clean exit sets the heartbeat back to 0.
    bool running() { return ::access(sharedPath.c_str(), F_OK) == 0 && loadField(file().heartbeatMs) != 0; }

    bool capturing() { return capturingSpotify(file()); }
    bool ringMoves() { return test::ringMoves(file()); }

    /** Serial of the bridge's private capture sink (one more at every rebuild); -1 when none. */
    int tapSerial()
    {
        // Takes the trailing number of the tap sink's name; "tesmar_ab_tap.3.17" gives 17, and -1
        // means no such sink is listed.
        static const std::regex sink(R"(tesmar_ab_tap\.\d+\.(\d+))");
        const auto sinks = server.pactl({ "list", "short", "sinks" });
        std::smatch m;
        return std::regex_search(sinks, m, sink) ? std::stoi(m[1]) : -1;
    }

    std::string printed()
    {
        std::ifstream f(out);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    PulseTestServer server;
    TestSessionBus bus;
    std::unique_ptr<BusPeer> viewer, watcher;
    BridgeFileView mapped;
    std::string tone, sharedPath, out;
};
} // namespace

// Checks the item's properties and its six rows, follows status changes into the menu, and drives
// mute, reconnect and quit through Event clicks, checking the shared file and the audio server
// after each one.
TEST_F(TrayItemTest, MenuShowsTheBridgeAndDrivesIt)
{
    server.play(tone, "spotify");
    startWatcher();
    const pid_t bridge = startBridge();
    ASSERT_GT(bridge, 0);
    const auto name = itemName(bridge);
    // eventually() polls the condition until it holds or its deadline passes, because registration
    // happens asynchronously in the bridge.
    ASSERT_TRUE(eventually([&] { return registeredAs(name); })) << "the item registers with the watcher";
    EXPECT_EQ(itemString(name, "Title"), "'\xE2\x99\xAB Tesmar AB'");
    EXPECT_EQ(itemString(name, "ToolTip"), "('', @a(iiay) [], '\xE2\x99\xAB Tesmar AB', '')");
    EXPECT_EQ(itemString(name, "Menu"), "objectpath '/MenuBar'");
    EXPECT_EQ(itemString(name, "ItemIsMenu"), "true");
    EXPECT_EQ(itemString(name, "Status"), "'Active'");

    ASSERT_TRUE(eventually([&] { return statusRow(name) == "Status: Waiting for TIDAL (press Play)"; }))
        << statusRow(name);
    struct Expected
    {
        int32_t id;
        const char* type;
        const char* label;
        bool enabled;
        const char* toggleType;
        int32_t toggleState;
        const char* shortcut;
    };
    // Rows 1 to 6 in order: a disabled status row, two separators, mute as a checked checkmark,
    // and reconnect and quit with printed Control shortcuts.
    const Expected expected[] = {
        { 1, "standard", "Status: Waiting for TIDAL (press Play)", false, "", -1, "" },
        { 2, "separator", "", true, "", -1, "" },
        { 3, "standard", "Mute Reference Direct Output", true, "checkmark", 1, "" },
        { 4, "standard", "Reconnect Audio Tap", true, "", -1, "[['Control', 'r']]" },
        { 5, "separator", "", true, "", -1, "" },
        { 6, "standard", "Quit Tesmar AB Bridge", true, "", -1, "[['Control', 'q']]" },
    };
    const auto rows = layout(name);
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& e = expected[i];
        EXPECT_EQ(rows[i].id, e.id) << i;
        EXPECT_EQ(rows[i].type, e.type) << i;
        EXPECT_EQ(rows[i].label, e.label) << i;
        EXPECT_EQ(rows[i].enabled, e.enabled) << i;
        EXPECT_EQ(rows[i].toggleType, e.toggleType) << i;
        EXPECT_EQ(rows[i].toggleState, e.toggleState) << i;
        EXPECT_EQ(rows[i].shortcut, e.shortcut) << i;
    }

    // A status change reaches the menu: signalled and served. An underscore
    // is shown as written, not taken for an access-key marker.
    writeTargetFilter(file(), "my_player");
    // The served label doubles the underscore, while statusText in the shared file keeps the
    // single one.
    EXPECT_TRUE(eventually([&] { return statusRow(name) == "Status: Waiting for my__player (press Play)"; }))
        << statusRow(name);
    EXPECT_EQ(readTextField(file().statusText, kStatusBytes), "Waiting for my_player (press Play)");
    writeTargetFilter(file(), "spotify");
    // Filtering on "spotify" again makes the bridge capture the playing tone within 2 seconds; the
    // new status must be both signalled and served.
    ASSERT_TRUE(eventually([&] { return capturing(); }, 2000ms)) << readTextField(file().statusText, kStatusBytes);
    EXPECT_TRUE(eventually([&] { return signalled("ItemsPropertiesUpdated", "Status: Tapping Spotify (1 proc)"); }));
    EXPECT_EQ(statusRow(name), "Status: Tapping Spotify (1 proc)");

    // Mute: the flag flips, the command counter moves, the capture is rebuilt once.
    const auto seq = loadField(file().commandSeq);
    // The current tap sink's serial; each capture rebuild must raise it by exactly one.
    const int serial = tapSerial();
    ASSERT_GT(serial, 0);
    ASSERT_TRUE(click(name, 3));
    // Clicking row 3 clears muteDirect (its check mark was 1), raises commandSeq by one and
    // rebuilds the tap once.
    EXPECT_TRUE(eventually([&] { return loadField(file().muteDirect) == 0u; }, 1000ms));
    EXPECT_EQ(loadField(file().commandSeq), seq + 1);
    EXPECT_TRUE(eventually([&] { return tapSerial() == serial + 1; }, 1000ms)) << tapSerial();
    EXPECT_TRUE(eventually(
        [&]
        {
            const auto r = layout(name);
            return r.size() > 2 && r[2].toggleState == 0;
        },
        1000ms))
        << "the check mark follows";
    // The check-mark change must also have been announced in ItemsPropertiesUpdated, not only
    // served by the layout.
    EXPECT_TRUE(signalled("ItemsPropertiesUpdated", "'toggle-state': <0>"));
    EXPECT_TRUE(eventually([&] { return capturing() && ringMoves(); }));

    // Reconnect rebuilds exactly once and leaves the controls alone.
    ASSERT_TRUE(click(name, 4));
    EXPECT_TRUE(eventually([&] { return tapSerial() == serial + 2; }, 1000ms)) << tapSerial();
    std::this_thread::sleep_for(1000ms); // two more polls
    // Still serial + 2 after those polls: reconnect rebuilt once, and it left the command counter
    // and the mute flag as they were.
    EXPECT_EQ(tapSerial(), serial + 2);
    EXPECT_EQ(loadField(file().commandSeq), seq + 1);
    EXPECT_EQ(loadField(file().muteDirect), 0u);
    EXPECT_TRUE(capturing());

    // The disabled status row and unknown rows do nothing.
    ASSERT_TRUE(click(name, 1));
    std::string error;
    EXPECT_EQ(viewer->call(name, "/MenuBar", kMenu, "Event",
                           g_variant_new("(isvu)", 42, "clicked", g_variant_new_int32(0), 0u), &error),
              nullptr);

    // Quit runs the quit path.
    ASSERT_TRUE(click(name, 6));
    int status = 0;
    // Quit must end the bridge within 3 seconds with exit status 0; forget() follows because the
    // pid has been reaped.
    ASSERT_TRUE(waitForExit(bridge, 3000ms, &status));
    server.forget(bridge);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A clean exit zeroes the heartbeat, clears tapActive, writes the stopped status and unloads
    // the tap module.
    EXPECT_EQ(loadField(file().heartbeatMs), 0);
    EXPECT_EQ(loadField(file().tapActive), 0u);
    EXPECT_EQ(readTextField(file().statusText, kStatusBytes), "Tesmar AB Bridge stopped");
    EXPECT_EQ(server.pactl({ "list", "short", "modules" }).find("tesmar_ab_tap"), std::string::npos)
        << "the streams are back on the output";
    // stdout was redirected to a file, so the bridge must print nothing there.
    EXPECT_EQ(printed(), "") << "stdout is not a terminal: no status lines";
}

// Without a watcher the bridge still captures. It registers with each watcher that appears, and
// keeps capturing and beating while its bus is gone.
TEST_F(TrayItemTest, RegistersWheneverAWatcherAppearsAndCapturesWithoutOne)
{
    server.play(tone, "spotify");
    const pid_t bridge = startBridge();
    ASSERT_GT(bridge, 0);
    const auto name = itemName(bridge);
    // Waits for the shared file and a first heartbeat before writing the filter into it.
    ASSERT_TRUE(eventually([&] { return running(); }));
    writeTargetFilter(file(), "spotify");
    ASSERT_TRUE(eventually([&] { return capturing(); }, 2000ms)) << "no watcher: captures as before";
    EXPECT_TRUE(ringMoves());

    // A panel that starts later, and one that restarts.
    startWatcher();
    EXPECT_TRUE(eventually([&] { return registeredAs(name); }));
    // The second call drops the first watcher's connection, as a restarting panel would.
    startWatcher();
    EXPECT_TRUE(eventually([&] { return registeredAs(name); })) << "registers again with the new watcher";
    EXPECT_EQ(statusRow(name), "Status: Tapping Spotify (1 proc)");

    // The bus goes away: capture and heartbeat go on.
    watcher.reset();
    viewer.reset();
    // SIGKILL ends the bus daemon abruptly; the bridge must survive losing its connection.
    bus.stop(SIGKILL);
    const auto beat = loadField(file().heartbeatMs);
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(::kill(bridge, 0), 0);
    // The heartbeat must keep rising during a second without any bus.
    EXPECT_GT(loadField(file().heartbeatMs), beat);
    EXPECT_TRUE(capturing());
    EXPECT_TRUE(ringMoves());

    // A new bus: the item comes back.
    ASSERT_EQ(bus.start(server.dir()), "");
    startWatcher();
    // A longer deadline than the others, giving the bridge time to reach the new bus before it
    // registers.
    EXPECT_TRUE(eventually([&] { return registeredAs(name); }, 6000ms)) << "back on a new bus";

    int status = 0;
    ::kill(bridge, SIGTERM);
    ASSERT_TRUE(waitForExit(bridge, 3000ms, &status));
    server.forget(bridge);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(loadField(file().heartbeatMs), 0);
}
