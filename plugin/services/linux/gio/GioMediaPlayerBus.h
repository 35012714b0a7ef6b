#pragma once

#include "../../MediaPlayerBus.h"

#include <memory>
#include <string>

namespace pelmora
{

/** MPRIS over GDBus. Each session is a private connection of its own (never
    the process's shared one), made and used with a private main context pushed
    on the calling thread, so a host that runs GLib itself is not touched. The
    address "autolaunch:" is refused: a plug-in must not start a bus. */
class GioMediaPlayerBus final : public MediaPlayerBus
{
public:
    /** address: a D-Bus address; empty means the session bus of the environment
        (DBUS_SESSION_BUS_ADDRESS, else the bus socket in XDG_RUNTIME_DIR). */
    explicit GioMediaPlayerBus(std::string address = {}, int callTimeoutMs = 3000);
    ~GioMediaPlayerBus() override;

    bool isAvailable() override;
    std::unique_ptr<MediaPlayerBusSession> connect() override;
    void shutdown() override;

    struct Shared;

private:
    std::string resolveAddress() const;

    std::string address;
    int callTimeoutMs;
    std::shared_ptr<Shared> shared;
};

} // namespace pelmora
