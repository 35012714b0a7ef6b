/*
 * Prints the status item to a stream. install records the actions and prints the item title, then
 * prints the first status row and mute state through the same setters that later print changes.
 * Each setter skips a value equal to the last one printed.
 */
#include "ConsoleStatusUi.h"

namespace pelmora
{

void ConsoleStatusUi::install(const StatusMenuDescription& menu, StatusMenuActions& a)
{
    actions = &a;
    muteTitle = menu.muteTitle;
    printLine(menu.itemTitle);
    setStatusRow(menu.statusRowTitle);
    setMuteChecked(menu.muteChecked);
}

void ConsoleStatusUi::setStatusRow(const std::string& title)
{
    if (title == statusRow)
        return;
    statusRow = title;
    printLine(title);
}

void ConsoleStatusUi::setMuteChecked(bool checked)
{
    // muteState starts at -1, so the first call always prints.
    if (muteState == (checked ? 1 : 0))
        return;
    muteState = checked ? 1 : 0;
    printLine(muteTitle + (checked ? ": on" : ": off"));
}

void ConsoleStatusUi::log(const std::string& line)
{
    // Log lines go to err even when out is null.
    std::fprintf(err, "%s\n", line.c_str());
    std::fflush(err);
}

void ConsoleStatusUi::printLine(const std::string& line)
{
    if (out == nullptr)
        return;
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

} // namespace pelmora
