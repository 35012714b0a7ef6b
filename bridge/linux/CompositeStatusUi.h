/*
 * Forwards each StatusUi call to every part, in the order the constructor received them, so the
 * tray and the console get the same calls. The parts are held as raw pointers and must outlive the
 * composite.
 */
#pragma once

#include "StatusUi.h"

#include <initializer_list>
#include <vector>

namespace pelmora
{

/** Shows one status item in several places at once (the tray and a terminal). */
class CompositeStatusUi final : public StatusUi
{
public:
    CompositeStatusUi(std::initializer_list<StatusUi*> parts) : parts(parts) {}

    void install(const StatusMenuDescription& menu, StatusMenuActions& actions) override
    {
        for (auto* p : parts)
            p->install(menu, actions);
    }
    void setStatusRow(const std::string& title) override
    {
        for (auto* p : parts)
            p->setStatusRow(title);
    }
    void setMuteChecked(bool checked) override
    {
        for (auto* p : parts)
            p->setMuteChecked(checked);
    }
    void log(const std::string& line) override
    {
        for (auto* p : parts)
            p->log(line);
    }

private:
    std::vector<StatusUi*> parts;
};

} // namespace pelmora
