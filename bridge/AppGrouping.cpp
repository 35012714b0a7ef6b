/*
 * Turns discovered audio processes into the bridge's application list and into the sorted process
 * ids of one chosen source. groupKeyFor hides system and utility processes. It gives fixed keys to
 * the named services and to browsers whatever their output state. Other processes get their
 * lower-cased bundle id or name, cut at ".helper", but only while they produce output.
 * buildAppList counts processes and output activity per key and lists the named services first.
 */
#include "AppGrouping.h"

#include "SourceRules.h"

#include <algorithm>
#include <map>

namespace pelmora
{

std::optional<std::string> groupKeyFor(const DiscoveredProcess& process)
{
    const auto b = asciiLower(process.bundleID);
    const auto n = asciiLower(process.name);
    if (isSystemOrAudioUtility(b, n))
        return std::nullopt;

    // A process without a bundle id groups under its lower-cased name.
    std::string key = b.empty() ? n : b;
    const auto& name = process.name;

    // The first matching service wins, so a name containing both "tidal" and "spotify" groups as
    // tidal.
    if (containsCaseInsensitive(key, "tidal") || containsCaseInsensitive(name, "tidal"))
        return std::string("tidal");
    if (containsCaseInsensitive(key, "spotify") || containsCaseInsensitive(name, "spotify"))
        return std::string("spotify");
    if (containsCaseInsensitive(key, "qobuz") || containsCaseInsensitive(name, "qobuz"))
        return std::string("qobuz");
    if (containsCaseInsensitive(key, "com.apple.music") || n == "music")
        return std::string("applemusic");
    if (isBrowserOrWebAudio(process.bundleID, process.name))
        return std::string("browser");

    if (! process.isRunningOutput)
        return std::nullopt;
    // Auxiliary processes of an application group with it.
    if (key.size() >= 7)
        if (const auto helper = key.find(".helper"); helper != std::string::npos)
            key.resize(helper);
    return key;
}

std::vector<AppListEntry> buildAppList(const std::vector<DiscoveredProcess>& processes)
{
    std::map<std::string, GroupInfo> groups;
    for (const auto& process : processes)
    {
        const auto key = groupKeyFor(process);
        if (! key)
            continue;

        // The first process seen for a key sets the label and id. Later processes only add to the
        // count and the activity flag.
        auto& group = groups[*key];
        if (group.label.empty())
        {
            if (const char* known = knownServiceLabel(*key))
            {
                group.label = known;
                group.id = *key;
            }
            else
            {
                // Other groups take the first process's own name and its bundle id, not
                // lower-cased, which may be empty.
                group.label = process.name;
                group.id = process.bundleID;
            }
        }
        group.processCount += 1;
        group.anyRunningOutput = group.anyRunningOutput || process.isRunningOutput;
    }

    std::vector<AppListEntry> list;
    list.reserve(groups.size());
    auto append = [&list](const GroupInfo& g) {
        list.push_back({ g.label, g.id, g.processCount, g.anyRunningOutput });
    };
    // The sources the plug-in offers go first so that a crowded list never
    // pushes them out of the file's 32 slots.
    for (const auto& [key, group] : groups)
        if (knownServiceLabel(key) != nullptr)
            append(group);
    // In both passes std::map yields keys in ascending byte order.
    for (const auto& [key, group] : groups)
        if (knownServiceLabel(key) == nullptr)
            append(group);
    return list;
}

std::vector<AudioObjectID> matchingProcessIDs(const std::vector<DiscoveredProcess>& processes, std::string_view low)
{
    std::vector<AudioObjectID> ids;
    for (const auto& process : processes)
        if (matchesSource(process.bundleID, process.name, low))
            ids.push_back(process.objectID);
    // Sorting makes the result independent of the order in which processes were discovered.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace pelmora
