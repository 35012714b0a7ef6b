#pragma once

#include <string>

namespace pelmora
{

/** Receives the menu's actions. */
class StatusMenuActions
{
public:
    virtual ~StatusMenuActions() = default;
    virtual void toggleMuteDirect() = 0;
    virtual void forceReconnect() = 0;
    virtual void quit() = 0;
};

/** Texts and keys of the status item and its menu. */
struct StatusMenuDescription
{
    std::string itemTitle;
    std::string statusRowTitle;
    std::string muteTitle;
    bool muteChecked = true;
    std::string reconnectTitle;
    std::string reconnectKey;
    std::string quitTitle;
    std::string quitKey;
};

/** The bridge's status item: a disabled status row, the mute check item,
    reconnect and quit. */
class StatusUi
{
public:
    virtual ~StatusUi() = default;

    virtual void install(const StatusMenuDescription& menu, StatusMenuActions& actions) = 0;
    virtual void setStatusRow(const std::string& title) = 0;
    virtual void setMuteChecked(bool checked) = 0;
    /** One line to the system log. */
    virtual void log(const std::string& line) = 0;
};

} // namespace pelmora
