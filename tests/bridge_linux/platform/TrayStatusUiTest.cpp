// The tray item in this process, on a private session bus, without an audio
// server: what it answers and which buses it refuses.
#include "TrayStatusUi.h"
#include "../../common/ScopedEnvironment.h"
#include "DesktopTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace pelmora;
using namespace pelmora::test;
using namespace std::chrono_literals;

namespace
{
// Menu actions that do nothing, since these tests only read what the item serves.
struct NoActions final : StatusMenuActions
{
    void toggleMuteDirect() override {}
    void forceReconnect() override {}
    void quit() override {}
};

// A minimal menu; "Quit" is the label the group-property checks look for.
StatusMenuDescription testMenu()
{
    StatusMenuDescription menu;
    menu.itemTitle = "Item";
    menu.statusRowTitle = "Status: Idle";
    menu.muteTitle = "Mute";
    menu.reconnectTitle = "Reconnect";
    menu.reconnectKey = "r";
    menu.quitTitle = "Quit";
    menu.quitKey = "q";
    return menu;
}

/** A scratch folder, removed at the end. */
struct ScratchDir
{
    ScratchDir()
    {
        // mkdtemp replaces the Xs in place. On failure path stays empty, which the tests assert
        // against, and the destructor removes nothing.
        char name[] = "/tmp/tesmar-tray-XXXXXX";
        if (::mkdtemp(name) != nullptr)
            path = name;
    }
    ~ScratchDir()
    {
        if (! path.empty())
            std::filesystem::remove_all(path);
    }
    std::string path;
};

/** The tray item of this process, served on its own bus. */
struct TrayOnPrivateBus : ::testing::Test
{
    void SetUp() override
    {
        if (! TestSessionBus::installed())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_FALSE(dir.path.empty());
        ASSERT_EQ(bus.start(dir.path), "");
        // Points DBUS_SESSION_BUS_ADDRESS at the private bus before install(), so the item is
        // served there.
        address = std::make_unique<ScopedEnvironmentVariable>("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
        viewer = std::make_unique<BusPeer>(bus.address());
        ASSERT_TRUE(viewer->connected());
        tray.install(testMenu(), actions);
    }

    /** GetGroupProperties as printed; "" when the item gave no answer. */
    std::string groupProperties(const std::vector<gint32>& ids, const std::vector<const char*>& names)
    {
        GVariantBuilder idList;
        g_variant_builder_init(&idList, G_VARIANT_TYPE("ai"));
        for (const auto id : ids)
            g_variant_builder_add(&idList, "i", id);
        // The ^as format reads a null-terminated array of strings, hence the added nullptr.
        std::vector<const char*> terminated = names;
        terminated.push_back(nullptr);
        GVariant* reply = viewer->call(itemName, "/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties",
                                       g_variant_new("(ai^as)", &idList, terminated.data()));
        if (reply == nullptr)
            return {};
        gchar* printed = g_variant_print(reply, FALSE);
        std::string text = printed;
        g_free(printed);
        g_variant_unref(reply);
        return text;
    }

    ScratchDir dir;
    TestSessionBus bus;
    std::unique_ptr<ScopedEnvironmentVariable> address;
    std::unique_ptr<BusPeer> viewer;
    NoActions actions;
    // Constructed with a function that drops every function handed to it.
    TrayStatusUi tray { [](std::function<void()>) {} };
    // The name the item is expected to take here, built from this process's pid and instance 1.
    std::string itemName = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
};
} // namespace

TEST_F(TrayOnPrivateBus, GroupPropertiesOfNoIdsAreThoseOfEveryItem)
{
    const std::vector<gint32> everyItem { 0, 1, 2, 3, 4, 5, 6 };
    // Waits until the item answers at all. Then, with no property names and with only "label", an
    // empty id list must give the same reply as ids 0 to 6.
    ASSERT_TRUE(eventually([&] { return ! groupProperties(everyItem, {}).empty(); })) << "the item is served";

    for (const auto& names : { std::vector<const char*> {}, std::vector<const char*> { "label" } })
    {
        SCOPED_TRACE(names.size());
        const auto all = groupProperties(everyItem, names);
        EXPECT_NE(all.find("'Quit'"), std::string::npos) << all;
        EXPECT_EQ(groupProperties({}, names), all);
    }
    // A list names only its own items, unknown ones left out.
    EXPECT_EQ(groupProperties({ 6, 42 }, { "label" }), "([(6, {'label': <'Quit'>})],)");
}

// sessionBusAddress takes DBUS_SESSION_BUS_ADDRESS when it names a plain address. When that is
// unset or empty, it uses the runtime folder's bus socket if one exists there. It returns "" for
// any address list that contains autolaunch.
TEST(TrayStatusUi, TheNamedBusElseTheRuntimeFoldersButNeverAnAutolaunchedOne)
{
    // Runtime folders with a bus socket, one of them under a name that a bus
    // address must escape (',' ends a key=value pair, '%' starts an escape).
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string plain = dir.path + "/run";
    const std::string awkward = dir.path + "/run,user = 100%";
    for (const auto& folder : { plain, awkward })
    {
        std::filesystem::create_directory(folder);
        const std::string socketPath = folder + "/bus";
        sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        // sun_path has a fixed size, so the path and its terminator must fit in it.
        ASSERT_LT(socketPath.size(), sizeof(sa.sun_path));
        std::memcpy(sa.sun_path, socketPath.c_str(), socketPath.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // bind creates the socket file. Closing the fd leaves the file behind, which is all the
        // address lookup checks.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)), 0) << socketPath;
        ::close(fd);
    }

    struct Case
    {
        const char* address;
        const char* runtime;
        std::string expected;
    };
    // autolaunch is refused even after a unix path. An empty or unset address falls back to the
    // runtime folder, and a missing runtime folder or socket gives "". The awkward folder is
    // escaped: ',' to %2C, ' ' to %20, '=' to %3D and '%' to %25.
    const Case cases[] = {
        { "autolaunch:", plain.c_str(), "" },
        { "unix:path=/nonexistent/tesmar/bus;autolaunch:", plain.c_str(), "" },
        { "unix:path=/run/user/1000/bus", plain.c_str(), "unix:path=/run/user/1000/bus" },
        { nullptr, plain.c_str(), "unix:path=" + plain + "/bus" },
        { "", plain.c_str(), "unix:path=" + plain + "/bus" },
        { "", nullptr, "" },
        { "", dir.path.c_str(), "" }, // no socket there
        { nullptr, awkward.c_str(), "unix:path=" + dir.path + "/run%2Cuser%20%3D%20100%25/bus" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.address != nullptr ? c.address : "(unset)") << " / "
                                        << (c.runtime != nullptr ? c.runtime : "(unset)"));
        ScopedEnvironmentVariable address("DBUS_SESSION_BUS_ADDRESS", c.address);
        ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(sessionBusAddress(), c.expected);
    }

    // GLib autolaunches through dbus-launch on PATH, and only with a display.
    const auto launched = dir.path + "/launched";
    {
        std::ofstream script(dir.path + "/dbus-launch");
        // A fake dbus-launch that only leaves a marker file and fails. With it first on PATH and
        // DISPLAY set, GLib would run it if the autolaunch address were used.
        script << "#!/bin/sh\ntouch '" << launched << "'\nexit 1\n";
    }
    std::filesystem::permissions(dir.path + "/dbus-launch", std::filesystem::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    const std::string path = dir.path + ":" + (oldPath != nullptr ? oldPath : "/usr/bin:/bin");
    ScopedEnvironmentVariable searched("PATH", path.c_str());
    ScopedEnvironmentVariable display("DISPLAY", ":0");
    ScopedEnvironmentVariable address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tesmar/bus;autolaunch:");

    NoActions actions;
    TrayStatusUi tray([](std::function<void()>) {});
    tray.install(testMenu(), actions);
    // The marker must not appear within 500 ms: install() refused the address that contains
    // autolaunch.
    EXPECT_FALSE(eventually([&] { return std::filesystem::exists(launched); }, 500ms)) << "dbus-launch was run";
}
