#pragma once

#include "StatusUi.h"

#include <cstdio>
#include <string>

namespace pelmora
{

/** The headless bridge's status item: prints the status row and the mute
    state when they change, one line each, and logs to stderr. With no `out`
    it only logs. */
class ConsoleStatusUi final : public StatusUi
{
public:
    explicit ConsoleStatusUi(std::FILE* out = stdout, std::FILE* err = stderr) : out(out), err(err) {}

    void install(const StatusMenuDescription& menu, StatusMenuActions& actions) override;
    void setStatusRow(const std::string& title) override;
    void setMuteChecked(bool checked) override;
    void log(const std::string& line) override;

    /** The menu's actions, for the run loop's signal handling. */
    StatusMenuActions* menuActions() const { return actions; }

private:
    void printLine(const std::string& line);

    std::FILE* out;
    std::FILE* err;
    StatusMenuActions* actions = nullptr;
    std::string muteTitle;
    std::string statusRow;
    int muteState = -1; // not printed yet
};

} // namespace pelmora
