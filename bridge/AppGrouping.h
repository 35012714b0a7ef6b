#pragma once

#include "AudioSystem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelmora
{

/** One entry of the application list as the bridge publishes it. */
struct AppListEntry
{
    std::string label;
    std::string id;
    int32_t processCount = 0;
    bool active = false;
};

/** One audio process kept by discovery. */
struct DiscoveredProcess
{
    AudioObjectID objectID = 0;
    int32_t pid = 0;
    std::string bundleID;
    std::string name;
    bool isRunningOutput = false;
};

/** One entry of the application list under construction. */
struct GroupInfo
{
    std::string label;
    std::string id;
    int32_t processCount = 0;
    bool anyRunningOutput = false;
};

/** The grouping key of a process, or nothing when it is hidden or, outside
    the known services, silent. */
std::optional<std::string> groupKeyFor(const DiscoveredProcess& process);

/** The application list in publishing order: the known services first, then
    the other keys in byte order. Not limited to the 32 slots of the file. */
std::vector<AppListEntry> buildAppList(const std::vector<DiscoveredProcess>& processes);

/** Object ids of the processes that belong to the chosen source, ascending;
    low is the lower-cased source id. */
std::vector<AudioObjectID> matchingProcessIDs(const std::vector<DiscoveredProcess>& processes, std::string_view low);

} // namespace pelmora
