#pragma once

#include "AudioSystem.h"
#include "RunLoop.h"
#include "StatusUi.h"
#include "Workspace.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pelmora::test
{

/** Outcome the fake gives one operation: a status, and whether a status of 0
    still comes back without an object. */
struct FakeResult
{
    OSStatus status = kNoErr;
    bool noObject = false;
};

struct FakeProcess
{
    AudioObjectID objectID = 0;
    int32_t pid = 0;
    std::string bundleID;
    bool runningOutput = false;
    OSStatus pidStatus = kNoErr;
    OSStatus bundleStatus = kNoErr;
    OSStatus runningStatus = kNoErr;
    std::string name;         // the audio system's own name of the process
    OSStatus nameStatus = -1; // by default the audio system keeps no name
};

struct FakeDevice
{
    AudioObjectID deviceID = 0;
    std::string uid;
    uint32_t preferredLeft = 1; // 1-based, as the system reports them
    uint32_t preferredRight = 2;
    double nominalRate = 48000.0;
    OSStatus uidStatus = kNoErr;
    OSStatus channelsStatus = kNoErr;
    OSStatus rateStatus = kNoErr;
};

/** Liveness of the running capture's aggregate device as the fake reports it. */
struct FakeAliveness
{
    OSStatus status = kNoErr;
    uint32_t alive = 1;
};

/** Scriptable audio system: processes, devices, injectable results per
    operation, a log of the capture calls and IO callbacks the test drives. */
class FakeAudioSystem : public AudioSystem
{
public:
    // Scripted state.
    std::vector<FakeProcess> processes;
    OSStatus processListStatus = kNoErr;
    std::vector<FakeDevice> devices;
    AudioObjectID defaultOutput = 0;
    OSStatus defaultOutputStatus = kNoErr;
    StreamFormat tapFormat { 48000.0 };
    OSStatus tapFormatStatus = kNoErr;
    double aggregateNominalRate = 48000.0;
    OSStatus aggregateRateStatus = kNoErr;

    FakeResult directTapResult;
    FakeResult mixdownTapResult;
    FakeResult aggregateResult;          // first attempt, taps only
    FakeResult aggregateSubdeviceResult; // second attempt, with the output device
    FakeResult ioProcResult;
    OSStatus startResult = kNoErr;
    FakeAliveness aggregateAlive;

    // What happened.
    std::vector<std::string> calls; // capture lifecycle calls, in order
    int processListQueries = 0;
    std::vector<TapDescription> tapRequests;
    std::vector<AggregateDeviceDescription> aggregateRequests;

    void clearLog();
    FakeDevice& addDevice(AudioObjectID id, std::string uid, uint32_t left = 1, uint32_t right = 2);
    FakeProcess& addProcess(AudioObjectID id, int32_t pid, std::string bundleID, bool running);

    /** Runs every started IO callback once with this input; false when none runs. */
    bool deliver(const AudioBufferList& input);
    /** Number of IO callbacks registered and not destroyed. */
    size_t liveIOProcs();
    size_t liveTaps() const { return taps.size(); }
    size_t liveAggregates() const { return aggregates.size(); }

    OSStatus getProcessObjectList(std::vector<AudioObjectID>& out) override;
    OSStatus getProcessPID(AudioObjectID process, int32_t& pid) override;
    OSStatus getProcessBundleID(AudioObjectID process, std::string& bundleID) override;
    OSStatus getProcessIsRunningOutput(AudioObjectID process, uint32_t& isRunningOutput) override;
    OSStatus getProcessName(AudioObjectID process, std::string& name) override;
    OSStatus getDefaultOutputDevice(AudioObjectID& device) override;
    OSStatus getDeviceUID(AudioObjectID device, std::string& uid) override;
    OSStatus getDevicePreferredStereoChannels(AudioObjectID device, uint32_t& left, uint32_t& right) override;
    OSStatus getDeviceNominalSampleRate(AudioObjectID device, double& rate) override;
    OSStatus getDeviceIsAlive(AudioObjectID device, uint32_t& alive) override;
    OSStatus createProcessTap(const TapDescription& description, AudioObjectID& tap) override;
    OSStatus destroyProcessTap(AudioObjectID tap) override;
    OSStatus getTapFormat(AudioObjectID tap, StreamFormat& format) override;
    OSStatus createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                            AudioDeviceIOProcID& procID) override;
    OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) override;
    OSStatus startDevice(AudioObjectID device, AudioDeviceIOProcID procID) override;
    OSStatus stopDevice(AudioObjectID device, AudioDeviceIOProcID procID) override;
    std::string newUUID() override;

private:
    struct IOProc
    {
        AudioObjectID device = 0;
        AudioDeviceIOProc proc = nullptr;
        void* clientData = nullptr;
        bool running = false;
    };

    const FakeProcess* findProcess(AudioObjectID id) const;
    const FakeDevice* findDevice(AudioObjectID id) const;

    std::vector<AudioObjectID> taps;
    std::vector<AudioObjectID> aggregates;
    AudioObjectID nextObject = 1000;
    AudioDeviceIOProcID nextProc = 1;
    int nextUUID = 1;
    std::mutex ioMutex; // a stop waits for a running callback, as the real one does
    std::map<AudioDeviceIOProcID, IOProc> ioProcs;
};

class FakeWorkspace : public Workspace
{
public:
    int32_t pid = 4242;
    std::map<int32_t, RunningApplication> applications;
    std::map<int32_t, std::string> processNames;

    int32_t ownPID() override { return pid; }
    bool runningApplication(int32_t p, RunningApplication& app) override;
    std::string processName(int32_t p) override;
};

class FakeStatusUi : public StatusUi
{
public:
    StatusMenuDescription menu;
    StatusMenuActions* actions = nullptr;
    int installs = 0;
    std::string statusRow;
    std::vector<std::string> statusRows;
    bool muteChecked = false;
    std::vector<std::string> logLines;

    void install(const StatusMenuDescription& m, StatusMenuActions& a) override;
    void setStatusRow(const std::string& title) override;
    void setMuteChecked(bool checked) override { muteChecked = checked; }
    void log(const std::string& line) override { logLines.push_back(line); }

    void clickMute() { actions->toggleMuteDirect(); }
    void clickReconnect() { actions->forceReconnect(); }
    void clickQuit() { actions->quit(); }
};

class FakeRunLoop : public RunLoop
{
public:
    int64_t now = 1'700'000'000'000;
    bool quitRequested = false;
    std::map<TimerID, std::pair<double, std::function<void()>>> timers;
    std::vector<double> scheduledIntervals;

    TimerID scheduleRepeating(double intervalSeconds, std::function<void()> callback) override;
    void invalidate(TimerID timer) override { timers.erase(timer); }
    void requestQuit() override { quitRequested = true; }
    int64_t nowMs() override { return now; }

    /** Advances the clock by one interval and fires every timer once. */
    void tick();

private:
    TimerID nextTimer = 1;
};

} // namespace pelmora::test
