#pragma once

#include "AppGrouping.h"
#include "AudioSystem.h"
#include "Workspace.h"

#include <vector>

namespace pelmora
{

/** The audio processes in the audio system's order, without this process and
    without DAW hosts and our own programs. Failed property reads fall back as
    far as they can; a process without a pid is skipped. */
std::vector<DiscoveredProcess> discoverProcesses(AudioSystem& audio, Workspace& workspace);

} // namespace pelmora
