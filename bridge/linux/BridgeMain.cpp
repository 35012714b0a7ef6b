// tesmar-ab-bridge: the headless bridge for Linux desktops.
#include "BridgeOptions.h"
#include "CompositeStatusUi.h"
#include "ConsoleStatusUi.h"
#include "CrashGuardian.h"
#include "LinuxWorkspace.h"
#include "PelmoraBridgeApp.h"
#include "PosixRunLoop.h"
#include "PulseAudioSystem.h"
#include "PulseClient.h"
#include "SingleInstance.h"
#include "TrayStatusUi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
// The guardian's work once the bridge has ended: take back what it loaded.
void cleanUpAfter(int32_t bridgePid)
{
    pelmora::pulse::PulseClient cleaner;
    if (cleaner.connect() == 0)
        cleaner.removeStaleTaps(bridgePid);
}
} // namespace

int main(int argc, char** argv)
{
    using namespace pelmora;

    if (argc > 1 && std::strcmp(argv[1], CrashGuardian::kGuardArgument) == 0)
        return CrashGuardian::runGuardian(argc, argv, cleanUpAfter);

    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto options = parseBridgeOptions(args, std::getenv("TESMAR_AB_BRIDGE_FILE"));
    const std::string program = argc > 0 ? argv[0] : "tesmar-ab-bridge";
    if (! options.error.empty())
    {
        std::fprintf(stderr, "%s\n%s", options.error.c_str(), bridgeUsage(program).c_str());
        return 2;
    }
    if (options.showHelp)
    {
        std::printf("%s", bridgeUsage(program).c_str());
        return 0;
    }

    const SingleInstance instance(options.sharedFilePath);
    if (instance.result() == SingleInstance::Result::alreadyRunning)
    {
        std::fprintf(stderr, "Tesmar AB Bridge is already running for %s\n", options.sharedFilePath.c_str());
        return 1;
    }

    // Whatever ends this process, the guardian takes back what it loaded into
    // the audio server. It is this executable again, found through /proc so an
    // installed bridge and one in a build tree both find themselves.
    CrashGuardian guardian("/proc/self/exe",
                           [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });

    PosixRunLoop runLoop;
    runLoop.installSignalHandlers();
    // The tray item where the desktop shows one; status lines only on a terminal.
    ConsoleStatusUi console(::isatty(STDOUT_FILENO) ? stdout : nullptr);
    TrayStatusUi tray([&runLoop](std::function<void()> task) { runLoop.post(std::move(task)); });
    CompositeStatusUi ui { &console, &tray };

    pulse::PulseClient client;
    PulseAudioSystem audio(client);
    if (const auto e = audio.ensureConnected(); e != 0)
        ui.log("Tesmar AB Bridge: no audio server yet (error " + std::to_string(e) + "); retrying at every poll");

    LinuxWorkspace workspace;
    {
        PelmoraBridgeApp app(audio, workspace, ui, runLoop, options.sharedFilePath);
        app.applicationDidFinishLaunching();
        runLoop.run();
        app.applicationWillTerminate();
    }
    return 0;
}
