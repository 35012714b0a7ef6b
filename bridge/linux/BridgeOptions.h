#pragma once

#include <string>
#include <vector>

namespace pelmora
{

/** Command line of the headless bridge. */
struct BridgeOptions
{
    std::string sharedFilePath;
    bool showHelp = false;
    std::string error; // non-empty: the command line was not understood
};

/** The shared file's path: --file PATH (or --file=PATH, -f PATH), else the
    environment's TESMAR_AB_BRIDGE_FILE when set and not empty (`envPath`, null
    when unset), else the standard path. */
BridgeOptions parseBridgeOptions(const std::vector<std::string>& args, const char* envPath);

std::string bridgeUsage(const std::string& program);

} // namespace pelmora
