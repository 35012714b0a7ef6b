#pragma once

#include <string>

namespace pelmora
{

/** Sends a transport command (0 previous, 1 play/pause, 2 next) to the source
    with this id and returns the feedback text for the user. */
std::string sendBackgroundTransport(const std::string& serviceId, int action);

} // namespace pelmora
