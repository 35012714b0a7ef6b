#include "ProcessDiscovery.h"

#include "SourceRules.h"

namespace pelmora
{

std::vector<DiscoveredProcess> discoverProcesses(AudioSystem& audio, Workspace& workspace)
{
    std::vector<DiscoveredProcess> found;
    std::vector<AudioObjectID> objects;
    if (audio.getProcessObjectList(objects) != kNoErr)
        return found;

    const auto ownPid = workspace.ownPID();
    for (const auto object : objects)
    {
        DiscoveredProcess p;
        p.objectID = object;
        if (audio.getProcessPID(object, p.pid) != kNoErr || p.pid == ownPid)
            continue;

        if (std::string bundle; audio.getProcessBundleID(object, bundle) == kNoErr)
            p.bundleID = std::move(bundle);

        if (uint32_t running = 0; audio.getProcessIsRunningOutput(object, running) == kNoErr)
            p.isRunningOutput = running != 0;

        if (RunningApplication app; workspace.runningApplication(p.pid, app) && ! app.localizedName.empty())
        {
            p.name = app.localizedName;
            if (p.bundleID.empty() && ! app.bundleIdentifier.empty())
                p.bundleID = app.bundleIdentifier;
        }
        // Where the audio system names the process, its word is final: the pid
        // may come from another pid namespace (a sandbox), where the desktop's
        // lookup by pid would name an unrelated process.
        if (std::string own; p.name.empty() && audio.getProcessName(object, own) == kNoErr)
            p.name = std::move(own);
        else if (p.name.empty())
            p.name = workspace.processName(p.pid);
        if (p.name.empty())
            p.name = p.bundleID;

        if (isExcludedHostOrSelf(p.bundleID, p.name))
            continue;
        found.push_back(std::move(p));
    }
    return found;
}

} // namespace pelmora
