#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace pelmora::test
{

/** A fake media player process (see tests/fakes) owning one or more bus names
    on a private bus; its control calls go through the test's own connection. */
class FakePlayer
{
public:
    FakePlayer(GDBusConnection* control, std::vector<std::string> busNames, const std::string& busAddress);
    ~FakePlayer();

    bool started() const { return ready; }
    const std::string& busName() const { return names.front(); }

    /** Replaces the Player properties it serves; takes a floating a{sv}. */
    void setProperties(GVariant* properties);
    void setHang(bool hang);
    void release();
    std::vector<std::string> takeCalls();

    void stop();

private:
    /** A call on the fake's control interface; takes a floating parameters value. */
    void control(const char* method, GVariant* parameters);

    GDBusConnection* connection;
    std::vector<std::string> names;
    pid_t pid = -1;
    bool ready = false;
};

/** dbus-daemon --session on a socket in a private runtime folder, with its own
    HOME; stopped by its pid. */
class PrivateSessionBus
{
public:
    PrivateSessionBus();
    ~PrivateSessionBus();

    bool running() const { return connection != nullptr; }
    const std::string& address() const { return busAddress; }

    std::unique_ptr<FakePlayer> startPlayer(std::vector<std::string> busNames);

private:
    std::string dir;
    std::string busAddress;
    pid_t daemonPid = -1;
    GDBusConnection* connection = nullptr;
};

/** Builders for the a{sv} dictionaries a fake serves (floating values). */
GVariant* dictionary(const std::vector<std::pair<std::string, GVariant*>>& entries);
GVariant* stringList(const std::vector<std::string>& items);

} // namespace pelmora::test
