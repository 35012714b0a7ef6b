#pragma once

#include "StatusUi.h"

#include <functional>
#include <memory>
#include <string>

namespace pelmora
{

/** The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the socket "bus"
    in XDG_RUNTIME_DIR; "" when there is neither. Never starts a bus: an address
    with "autolaunch:" in it counts as none. */
std::string sessionBusAddress();

/** The status item as a desktop tray item: a StatusNotifierItem with its menu
    exported as a dbusmenu, on the session bus.

    The bus is served on a thread of its own with its own main context, so a
    slow or lost bus never holds up the poll. The item registers with the
    StatusNotifierWatcher whenever one appears (also after a panel restart);
    without a bus it tries again every few seconds. Menu actions are handed
    to the bridge's main thread through `postToMain`. */
class TrayStatusUi final : public StatusUi
{
public:
    using PostToMain = std::function<void(std::function<void()>)>;

    explicit TrayStatusUi(PostToMain postToMain);
    ~TrayStatusUi() override;

    TrayStatusUi(const TrayStatusUi&) = delete;
    TrayStatusUi& operator=(const TrayStatusUi&) = delete;

    /** Starts serving the item. */
    void install(const StatusMenuDescription& menu, StatusMenuActions& actions) override;
    void setStatusRow(const std::string& title) override;
    void setMuteChecked(bool checked) override;
    void log(const std::string&) override {}

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace pelmora
