/*
 * Drives the bridge from the main thread's repeating timer. Each poll refreshes the heartbeat,
 * republishes the audio applications and reads the plug-in's chosen source, and it rebuilds the
 * capture only when its inputs changed. Launch claims the shared file and clears any state a
 * crashed bridge left behind, while termination tears the capture down and marks the file stopped.
 * The active* fields record what the running capture was built from, and lastCommandSeq records
 * the last command acted on.
 */
#include "PelmoraBridgeApp.h"

#include "BridgeProtocol.h"
#include "ChosenSource.h"
#include "ProcessDiscovery.h"
#include "SourceRules.h"
#include "StatusTexts.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace pelmora
{
namespace
{

constexpr double kPollIntervalSeconds = 0.45;

} // namespace

PelmoraBridgeApp::PelmoraBridgeApp(AudioSystem& audioSystem, Workspace& ws, StatusUi& statusUi, RunLoop& loop,
                                   std::string sharedFilePath)
    : audio(audioSystem), workspace(ws), ui(statusUi), runLoop(loop), shmHandle(std::move(sharedFilePath))
{
}

PelmoraBridgeApp::~PelmoraBridgeApp()
{
    // Never leave a timer or an IO callback pointing at a destroyed delegate.
    if (pollTimer != 0)
        runLoop.invalidate(pollTimer);
    if (tapID != 0 || aggregateDeviceID != 0)
        stopTap();
}

void PelmoraBridgeApp::applicationDidFinishLaunching()
{
    activeLeftChannel = 0;
    activeRightChannel = 1;
    tapID = 0;
    aggregateDeviceID = 0;
    ioProcID = 0;
    activeMuteSource = true;
    lastCommandSeq = 0;

    // When opening fails, the menu and the timer still start, and polls do nothing for as long as
    // data() returns null.
    if (shmHandle.openOrCreate())
    {
        auto& file = *shmHandle.data();
        storeField(file.bridgePid, workspace.ownPID());
        writeHeartbeat(file, runLoop.nowMs());
        // A bridge that crashed left its capture state and list behind; a fresh
        // heartbeat must not vouch for them.
        storeField(file.tapActive, 0u);
        storeField(file.tappedProcessCount, 0u);
        pelmora::publishAppList(file, nullptr, 0);
        // The IO callback's context gets the file only after the stale capture state and list are
        // cleared.
        callbackCtx.shm.store(&file, std::memory_order_relaxed);
    }
    else
    {
        ui.log(openFailedLogLine(shmHandle.path()));
    }

    setupStatusBar();
    pollTimer = runLoop.scheduleRepeating(kPollIntervalSeconds, [this] { pollAndSyncTap(); });
    // Polls once right away, so the first capture does not wait 0.45 s for the timer.
    pollAndSyncTap();
}

void PelmoraBridgeApp::setupStatusBar()
{
    const StatusMenuDescription menu {
        .itemTitle = kStatusItemTitle,
        .statusRowTitle = std::string(kStatusRowPrefix) + kStatusStarting,
        .muteTitle = kMuteItemTitle,
        .muteChecked = true,
        .reconnectTitle = kReconnectItemTitle,
        .reconnectKey = std::string(1, 'r'),
        .quitTitle = kQuitItemTitle,
        .quitKey = std::string(1, 'q'),
    };
    ui.install(menu, *this);
}

void PelmoraBridgeApp::applicationWillTerminate()
{
    if (pollTimer != 0)
    {
        runLoop.invalidate(pollTimer);
        pollTimer = 0;
    }
    stopTap();

    if (auto* file = shmHandle.data())
    {
        storeField(file->tapActive, 0u);
        writeHeartbeat(*file, 0);
        writeStatusText(*file, kBridgeStoppedText);
    }
    // The callback's pointer is cleared before close(), so it is not left pointing at an unmapped
    // file.
    callbackCtx.shm.store(nullptr, std::memory_order_relaxed);
    shmHandle.close();
}

bool PelmoraBridgeApp::captureStillRuns()
{
    if (aggregateDeviceID == 0)
        return true;
    uint32_t alive = 1;
    const auto status = audio.getDeviceIsAlive(aggregateDeviceID, alive);
    // A failed query counts as a lost device, just like alive == 0; with no aggregate device there
    // is nothing to lose, so the result is true.
    if (status == kNoErr && alive != 0)
        return true;
    // The device went away under the capture: nothing reaches the ring any more,
    // so the file must stop claiming a capture.
    stopTap();
    activeProcessIDs.clear();
    if (auto* file = shmHandle.data())
        storeField(file->lastError, status);
    setStatusMessage(aggregateFailedText(status));
    return false;
}

void PelmoraBridgeApp::setStatusMessage(const std::string& text)
{
    if (auto* file = shmHandle.data())
        writeStatusText(*file, text);
    ui.setStatusRow(kStatusRowPrefix + text);
}

void PelmoraBridgeApp::toggleMuteDirect()
{
    if (auto* file = shmHandle.data())
    {
        // Flips muteDirect between 0 and 1 and bumps commandSeq, so the immediate poll sees a new
        // command and rebuilds the capture with the new mute setting.
        storeField(file->muteDirect, loadField(file->muteDirect) == 0 ? 1u : 0u);
        bumpCommandSeq(*file);
    }
    pollAndSyncTap();
}

void PelmoraBridgeApp::forceReconnect()
{
    // With the capture gone and activeProcessIDs empty, the keep test in the poll fails, so a new
    // capture is built.
    stopTap();
    activeProcessIDs.clear();
    pollAndSyncTap();
}

void PelmoraBridgeApp::quit() { runLoop.requestQuit(); }

void PelmoraBridgeApp::publishAppList(const std::vector<DiscoveredProcess>& processes)
{
    auto* file = shmHandle.data();
    if (file == nullptr)
        return;
    const auto list = buildAppList(processes);
    BridgeAppEntry entries[kMaxApps];
    const int count = static_cast<int>(std::min(list.size(), static_cast<size_t>(kMaxApps)));
    for (int i = 0; i < count; ++i)
        entries[i] = makeAppEntry(list[i].label, list[i].id, list[i].processCount, list[i].active);
    pelmora::publishAppList(*file, entries, count);
}

void PelmoraBridgeApp::pollAndSyncTap()
{
    if (auto* file = shmHandle.data())
        pollAndSyncTap(readChosenSource(*file));
}

void PelmoraBridgeApp::pollAndSyncTap(const ChosenSource& chosen)
{
    auto* file = shmHandle.data();
    if (file == nullptr)
        return;

    // The heartbeat goes first, so it stays fresh even on polls that return early.
    writeHeartbeat(*file, runLoop.nowMs());

    const auto m = loadField(file->muteDirect);
    const bool mute = m != 0;
    ui.setMuteChecked(mute);

    const bool lost = ! captureStillRuns();

    const auto cmd = chosen.commandSeq;
    const auto prev = lastCommandSeq;
    // lastCommandSeq advances only on a settled read, while prev holds the old value for the keep
    // test below.
    if (chosen.settled)
        lastCommandSeq = cmd;

    const auto processes = discoverProcesses(audio, workspace);
    publishAppList(processes);

    // The failure stays visible for one poll; the next one captures again.
    if (lost)
        return;

    // A possibly half-written id is not acted on; lastCommandSeq kept its old
    // value, so the next poll rebuilds from the complete one.
    if (! chosen.settled)
        return;

    const auto ids = matchingProcessIDs(processes, chosen.low);
    // When no process matches, any capture stops and the status waits for the source; with the
    // default id it reads "Waiting for TIDAL (press Play)".
    if (ids.empty())
    {
        if (tapID != 0)
            stopTap();
        activeProcessIDs.clear();
        setStatusMessage(waitingText(chosen.label));
        return;
    }

    const auto output = readDefaultOutputDevice(audio);
    // The capture is kept only if everything it was built from is unchanged: device UID, both
    // channels, process set and mute setting, with no new command and a live tap. Any settled
    // commandSeq change forces a rebuild, even one that left the id the same.
    const bool keep = output.deviceUID == activeOutputDeviceUID && output.leftChannel == activeLeftChannel
                      && cmd == prev && output.rightChannel == activeRightChannel && tapID != 0
                      && ids == activeProcessIDs && mute == activeMuteSource;
    if (keep)
        return;

    // The inputs are recorded even if the start fails. tapID then stays 0, so the next poll's keep
    // test fails and the start is tried again.
    activeProcessIDs = ids;
    activeOutputDeviceUID = output.deviceUID;
    activeLeftChannel = output.leftChannel;
    activeRightChannel = output.rightChannel;
    activeMuteSource = mute;
    startTapForProcessIDs(ids, mute, chosen.label, output);
}

} // namespace pelmora
