/*
 * Finds and prepares the bridge program for launch. It lists the per-user then the system-wide
 * install path, takes the home folder from HOME or the password database, and keeps the first
 * candidate that is an executable regular file. A shared file path other than kDefaultBridgePath
 * becomes a "--file" argument pair.
 */
#include "BridgeLauncher.h"

#include "SharedAudioBridge.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmora
{

std::vector<std::string> bridgeCandidates(const std::string& homeFolder)
{
    std::vector<std::string> candidates;
    if (! homeFolder.empty())
    {
        auto home = homeFolder;
        // Strips trailing slashes but keeps a lone "/": "/home/a//" becomes "/home/a".
        while (home.size() > 1 && home.back() == '/')
            home.pop_back();
        candidates.push_back(home + "/.local/bin/tesmar-ab-bridge");
    }
    candidates.push_back("/usr/local/bin/tesmar-ab-bridge");
    return candidates;
}

std::string currentHomeFolder()
{
    // An empty or relative HOME is skipped in favour of the password database.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;

    struct passwd entry
    {
    };
    struct passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r can return 0 with found null when there is no entry, so both are checked. pw_dir
    // points into buffer and is copied on return.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

bool isExecutableRegularFile(const std::string& path)
{
    struct stat info
    {
    };
    return ! path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
           && ::access(path.c_str(), X_OK) == 0;
}

std::string firstExecutableCandidate(const std::vector<std::string>& candidates)
{
    for (const auto& c : candidates)
        if (isExecutableRegularFile(c))
            return c;
    return {};
}

std::vector<std::string> bridgeArgumentsFor(const std::string& sharedFilePath)
{
    // An empty path also yields no arguments.
    if (sharedFilePath.empty() || sharedFilePath == kDefaultBridgePath)
        return {};
    return { "--file", sharedFilePath };
}

} // namespace pelmora
