/*
 * Scriptable fakes of the platform the bridge app runs on. The audio system answers each query
 * from a scripted process or device with its own status, writing the out value only when that
 * status is kNoErr. The capture calls log their names and requests, hand out object IDs from a
 * shared counter and keep lists of the live taps, aggregates and IO callbacks. IO callbacks sit in
 * a map guarded by a mutex, because a test thread runs them through deliver while the main thread
 * creates, starts, stops and destroys them. The workspace, status UI and run loop record what the
 * app did and let a test click menu items and fire timers.
 */
#include "FakePlatform.h"

#include <algorithm>
#include <cmath>

namespace pelmora::test
{

namespace
{
// Returned for an object or device id the fake has no entry for.
constexpr OSStatus kBadObject = 0x216F626A; // '!obj'
constexpr OSStatus kBadDevice = 0x21646576; // '!dev'
} // namespace

// Clears only the logs; scripted results and live objects stay.
void FakeAudioSystem::clearLog()
{
    calls.clear();
    tapRequests.clear();
    aggregateRequests.clear();
}

// The returned reference points into the vector and can dangle after the next addDevice.
FakeDevice& FakeAudioSystem::addDevice(AudioObjectID id, std::string uid, uint32_t left, uint32_t right)
{
    devices.push_back({ id, std::move(uid), left, right });
    return devices.back();
}

FakeProcess& FakeAudioSystem::addProcess(AudioObjectID id, int32_t pid, std::string bundleID, bool running)
{
    FakeProcess p;
    p.objectID = id;
    p.pid = pid;
    p.bundleID = std::move(bundleID);
    p.runningOutput = running;
    processes.push_back(std::move(p));
    return processes.back();
}

const FakeProcess* FakeAudioSystem::findProcess(AudioObjectID id) const
{
    for (const auto& p : processes)
        if (p.objectID == id)
            return &p;
    return nullptr;
}

const FakeDevice* FakeAudioSystem::findDevice(AudioObjectID id) const
{
    for (const auto& d : devices)
        if (d.deviceID == id)
            return &d;
    return nullptr;
}

OSStatus FakeAudioSystem::getProcessObjectList(std::vector<AudioObjectID>& out)
{
    // Counts every query, failing ones included; out is left untouched on failure.
    ++processListQueries;
    if (processListStatus != kNoErr)
        return processListStatus;
    out.clear();
    for (const auto& p : processes)
        out.push_back(p.objectID);
    return kNoErr;
}

OSStatus FakeAudioSystem::getProcessPID(AudioObjectID process, int32_t& pid)
{
    const auto* p = findProcess(process);
    if (p == nullptr)
        return kBadObject;
    // A scripted failure leaves the caller's pid as it was.
    if (p->pidStatus == kNoErr)
        pid = p->pid;
    return p->pidStatus;
}

OSStatus FakeAudioSystem::getProcessBundleID(AudioObjectID process, std::string& bundleID)
{
    const auto* p = findProcess(process);
    if (p == nullptr)
        return kBadObject;
    if (p->bundleStatus == kNoErr)
        bundleID = p->bundleID;
    return p->bundleStatus;
}

OSStatus FakeAudioSystem::getProcessIsRunningOutput(AudioObjectID process, uint32_t& isRunningOutput)
{
    const auto* p = findProcess(process);
    if (p == nullptr)
        return kBadObject;
    if (p->runningStatus == kNoErr)
        isRunningOutput = p->runningOutput ? 1u : 0u;
    return p->runningStatus;
}

OSStatus FakeAudioSystem::getProcessName(AudioObjectID process, std::string& name)
{
    const auto* p = findProcess(process);
    if (p == nullptr)
        return kBadObject;
    if (p->nameStatus == kNoErr)
        name = p->name;
    return p->nameStatus;
}

OSStatus FakeAudioSystem::getDeviceIsAlive(AudioObjectID device, uint32_t& alive)
{
    // Aggregates report the scripted liveness; any known device is always alive.
    if (std::find(aggregates.begin(), aggregates.end(), device) != aggregates.end())
    {
        if (aggregateAlive.status == kNoErr)
            alive = aggregateAlive.alive;
        return aggregateAlive.status;
    }
    if (findDevice(device) == nullptr)
        return kBadDevice;
    alive = 1;
    return kNoErr;
}

OSStatus FakeAudioSystem::getDefaultOutputDevice(AudioObjectID& device)
{
    // A defaultOutput of 0 with status kNoErr comes back as device 0.
    if (defaultOutputStatus == kNoErr)
        device = defaultOutput;
    return defaultOutputStatus;
}

OSStatus FakeAudioSystem::getDeviceUID(AudioObjectID device, std::string& uid)
{
    const auto* d = findDevice(device);
    if (d == nullptr)
        return kBadDevice;
    if (d->uidStatus == kNoErr)
        uid = d->uid;
    return d->uidStatus;
}

OSStatus FakeAudioSystem::getDevicePreferredStereoChannels(AudioObjectID device, uint32_t& left, uint32_t& right)
{
    const auto* d = findDevice(device);
    if (d == nullptr)
        return kBadDevice;
    if (d->channelsStatus == kNoErr)
    {
        left = d->preferredLeft;
        right = d->preferredRight;
    }
    return d->channelsStatus;
}

OSStatus FakeAudioSystem::getDeviceNominalSampleRate(AudioObjectID device, double& rate)
{
    // The fake's aggregates take aggregateNominalRate; other devices take their own rate.
    if (std::find(aggregates.begin(), aggregates.end(), device) != aggregates.end())
    {
        if (aggregateRateStatus == kNoErr)
            rate = aggregateNominalRate;
        return aggregateRateStatus;
    }
    const auto* d = findDevice(device);
    if (d == nullptr)
        return kBadDevice;
    if (d->rateStatus == kNoErr)
        rate = d->nominalRate;
    return d->rateStatus;
}

OSStatus FakeAudioSystem::createProcessTap(const TapDescription& description, AudioObjectID& tap)
{
    // The request is recorded before its result, so failed attempts still appear in tapRequests.
    tapRequests.push_back(description);
    const auto& result = description.stereoMixdown ? mixdownTapResult : directTapResult;
    calls.push_back(description.stereoMixdown ? "createProcessTap mixdown" : "createProcessTap direct");
    if (result.status != kNoErr)
        return result.status;
    // Reports success but yields object 0 and adds no live tap.
    if (result.noObject)
    {
        tap = 0;
        return kNoErr;
    }
    // Taps and aggregates draw from the same counter, from 1000, so no two objects share an id.
    tap = nextObject++;
    taps.push_back(tap);
    return kNoErr;
}

OSStatus FakeAudioSystem::destroyProcessTap(AudioObjectID tap)
{
    calls.push_back("destroyProcessTap");
    // Logs even an id that isn't live; erase by value is then a no-op.
    std::erase(taps, tap);
    return kNoErr;
}

OSStatus FakeAudioSystem::getTapFormat(AudioObjectID, StreamFormat& format)
{
    if (tapFormatStatus == kNoErr)
        format = tapFormat;
    return tapFormatStatus;
}

OSStatus FakeAudioSystem::createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device)
{
    aggregateRequests.push_back(description);
    // A subdevice list marks the second attempt, which picks its own result and call name.
    const bool withSubdevice = ! description.subdeviceUIDs.empty();
    calls.push_back(withSubdevice ? "createAggregateDevice subdevice" : "createAggregateDevice");
    const auto& result = withSubdevice ? aggregateSubdeviceResult : aggregateResult;
    if (result.status != kNoErr)
        return result.status;
    if (result.noObject)
    {
        device = 0;
        return kNoErr;
    }
    device = nextObject++;
    aggregates.push_back(device);
    return kNoErr;
}

OSStatus FakeAudioSystem::destroyAggregateDevice(AudioObjectID device)
{
    calls.push_back("destroyAggregateDevice");
    std::erase(aggregates, device);
    return kNoErr;
}

OSStatus FakeAudioSystem::createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                         AudioDeviceIOProcID& procID)
{
    calls.push_back("createIOProcID");
    if (ioProcResult.status != kNoErr)
        return ioProcResult.status;
    if (ioProcResult.noObject)
    {
        procID = 0;
        return kNoErr;
    }
    // deliver walks the map on another thread, so it is changed only under the lock.
    std::lock_guard lock(ioMutex);
    procID = nextProc++;
    // Registered but not running until startDevice marks it.
    ioProcs[procID] = { device, proc, clientData, false };
    return kNoErr;
}

OSStatus FakeAudioSystem::destroyIOProcID(AudioObjectID, AudioDeviceIOProcID procID)
{
    calls.push_back("destroyIOProcID");
    std::lock_guard lock(ioMutex);
    ioProcs.erase(procID);
    return kNoErr;
}

OSStatus FakeAudioSystem::startDevice(AudioObjectID, AudioDeviceIOProcID procID)
{
    calls.push_back("startDevice");
    // A scripted failure leaves the callback registered and not running.
    if (startResult != kNoErr)
        return startResult;
    std::lock_guard lock(ioMutex);
    if (auto it = ioProcs.find(procID); it != ioProcs.end())
        it->second.running = true;
    return kNoErr;
}

OSStatus FakeAudioSystem::stopDevice(AudioObjectID, AudioDeviceIOProcID procID)
{
    calls.push_back("stopDevice");
    // Because it takes ioMutex, it returns only after a deliver in progress has finished.
    std::lock_guard lock(ioMutex);
    if (auto it = ioProcs.find(procID); it != ioProcs.end())
        it->second.running = false;
    return kNoErr;
}

// Gives "UUID-1", "UUID-2" and so on, distinct for each call.
std::string FakeAudioSystem::newUUID() { return "UUID-" + std::to_string(nextUUID++); }

bool FakeAudioSystem::deliver(const AudioBufferList& input)
{
    // The lock is held while callbacks run, so a callback must not call back into a method that
    // takes ioMutex.
    std::lock_guard lock(ioMutex);
    bool delivered = false;
    for (auto& [id, io] : ioProcs)
        if (io.running)
        {
            io.proc(io.device, &input, io.clientData);
            delivered = true;
        }
    return delivered;
}

size_t FakeAudioSystem::liveIOProcs()
{
    std::lock_guard lock(ioMutex);
    return ioProcs.size();
}

bool FakeWorkspace::runningApplication(int32_t p, RunningApplication& app)
{
    // Returns false and leaves app untouched for an unknown pid.
    const auto it = applications.find(p);
    if (it == applications.end())
        return false;
    app = it->second;
    return true;
}

std::string FakeWorkspace::processName(int32_t p)
{
    const auto it = processNames.find(p);
    // An unknown pid gives an empty name.
    return it == processNames.end() ? std::string() : it->second;
}

// Keeps the actions pointer the click helpers use; the initial status row is not added to
// statusRows.
void FakeStatusUi::install(const StatusMenuDescription& m, StatusMenuActions& a)
{
    menu = m;
    actions = &a;
    statusRow = m.statusRowTitle;
    muteChecked = m.muteChecked;
    ++installs;
}

void FakeStatusUi::setStatusRow(const std::string& title)
{
    statusRow = title;
    // statusRow holds the latest title, statusRows every title in order.
    statusRows.push_back(title);
}

RunLoop::TimerID FakeRunLoop::scheduleRepeating(double intervalSeconds, std::function<void()> callback)
{
    const auto id = nextTimer++;
    timers[id] = { intervalSeconds, std::move(callback) };
    // Intervals are recorded in order even after their timer is invalidated.
    scheduledIntervals.push_back(intervalSeconds);
    return id;
}

void FakeRunLoop::tick()
{
    // The interval comes from the timer with the smallest id, or 0.45 s with none; 0.45 s advances
    // the clock by 450 ms.
    double interval = 0.45;
    if (! timers.empty())
        interval = timers.begin()->second.first;
    now += static_cast<int64_t>(std::lround(interval * 1000.0));
    // Fires a copy, so a callback that schedules or invalidates timers doesn't disturb the loop; a
    // timer removed by an earlier callback still fires in this tick.
    auto copy = timers;
    for (auto& [id, timer] : copy)
        timer.second();
}

} // namespace pelmora::test
