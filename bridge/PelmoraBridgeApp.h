#pragma once

#include "AppGrouping.h"
#include "AudioSystem.h"
#include "ChosenSource.h"
#include "OutputDevice.h"
#include "RunLoop.h"
#include "SharedMemoryHandle.h"
#include "StatusUi.h"
#include "TapIOProc.h"
#include "Workspace.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora
{

/** The bridge application: keeps the shared file's heartbeat, publishes the
    audio applications, follows the source the plug-in chose and runs its
    capture. Everything here runs on the main thread; only processTapIOProc
    runs on the audio system's IO thread. */
class PelmoraBridgeApp : private StatusMenuActions
{
public:
    PelmoraBridgeApp(AudioSystem& audio, Workspace& workspace, StatusUi& ui, RunLoop& runLoop,
                     std::string sharedFilePath = kDefaultBridgePath);
    ~PelmoraBridgeApp() override;

    PelmoraBridgeApp(const PelmoraBridgeApp&) = delete;
    PelmoraBridgeApp& operator=(const PelmoraBridgeApp&) = delete;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    /** The 0.45 s poll: heartbeat, application list, capture of the chosen source. */
    void pollAndSyncTap();
    /** The same poll with the choice as already read from the file; one read
        while the plug-in was rewriting it is not acted on. */
    void pollAndSyncTap(const ChosenSource& chosen);

    // Menu actions.
    void toggleMuteDirect() override;
    void forceReconnect() override;
    void quit() override;

    void setStatusMessage(const std::string& text);
    void publishAppList(const std::vector<DiscoveredProcess>& processes);

    /** Stops any capture, then taps the processes and starts the IO callback.
        Reports failures into the file and the status line; true when running. */
    bool startTapForProcessIDs(const std::vector<AudioObjectID>& processIDs, bool muteSource,
                               const std::string& appLabel, const OutputDeviceInfo& outputInfo);
    void stopTap();

    // Read-only views for the owner and for tests.
    SharedAudioBridge* getSharedFile() const noexcept { return shmHandle.data(); }
    AudioObjectID getTapID() const noexcept { return tapID; }
    AudioObjectID getAggregateDeviceID() const noexcept { return aggregateDeviceID; }
    AudioDeviceIOProcID getIOProcID() const noexcept { return ioProcID; }
    const std::vector<AudioObjectID>& getActiveProcessIDs() const noexcept { return activeProcessIDs; }
    const TapCallbackContext& getCallbackContext() const noexcept { return callbackCtx; }

private:
    void setupStatusBar();
    /** False when the running capture's device went away; the capture is then
        stopped and its failure reported. */
    bool captureStillRuns();

    AudioSystem& audio;
    Workspace& workspace;
    StatusUi& ui;
    RunLoop& runLoop;

    RunLoop::TimerID pollTimer = 0;
    SharedMemoryHandle shmHandle;
    TapCallbackContext callbackCtx;
    AudioObjectID tapID = 0;
    AudioObjectID aggregateDeviceID = 0;
    AudioDeviceIOProcID ioProcID = 0;
    std::vector<AudioObjectID> activeProcessIDs;
    std::string activeOutputDeviceUID;
    uint32_t activeLeftChannel = 0;
    uint32_t activeRightChannel = 1;
    bool activeMuteSource = true;
    uint32_t lastCommandSeq = 0;
};

} // namespace pelmora
