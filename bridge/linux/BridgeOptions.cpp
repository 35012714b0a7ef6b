/*
 * Turns the headless bridge's arguments into BridgeOptions and builds its usage text. Parsing
 * stops at the first bad argument with error set. The shared file's path comes from the option,
 * else the environment, else kDefaultBridgePath.
 */
#include "BridgeOptions.h"

#include "SharedAudioBridge.h"

namespace pelmora
{

BridgeOptions parseBridgeOptions(const std::vector<std::string>& args, const char* envPath)
{
    BridgeOptions o;
    std::string fromOption;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // -h only sets showHelp; later arguments are still checked, so -h followed by an unknown
        // argument yields an error.
        if (a == "-h" || a == "--help")
            o.showHelp = true;
        else if (a == "-f" || a == "--file")
        {
            // With several file options the last one wins.
            if (i + 1 >= args.size() || args[i + 1].empty())
            {
                o.error = a + " needs a path";
                return o;
            }
            fromOption = args[++i];
        }
        else if (a.rfind("--file=", 0) == 0 && a.size() > 7)
            fromOption = a.substr(7);
        else
        {
            // A bare --file= also lands here, since the branch above needs more than its 7
            // characters.
            o.error = "unknown argument: " + a;
            return o;
        }
    }
    if (! fromOption.empty())
        o.sharedFilePath = fromOption;
    else if (envPath != nullptr && *envPath != '\0')
        o.sharedFilePath = envPath;
    else
        o.sharedFilePath = kDefaultBridgePath;
    return o;
}

std::string bridgeUsage(const std::string& program)
{
    return "usage: " + program
           + " [--file PATH]\n"
             "Captures the application chosen in the Tesmar AB plug-in and hands its audio over\n"
             "through the shared file (default "
           + std::string(kDefaultBridgePath)
           + ",\n"
             "or TESMAR_AB_BRIDGE_FILE). Runs until SIGINT or SIGTERM.\n";
}

} // namespace pelmora
