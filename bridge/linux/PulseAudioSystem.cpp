/*
 * Presents a PulseAudio client through the bridge's audio-system interface, giving applications,
 * the default sink and the capture objects synthetic AudioObjectIDs. Process getters answer from
 * the snapshot taken by the last getProcessObjectList; device getters answer from sinks remembered
 * by getDefaultOutputDevice. The capture chain is built in order: createProcessTap starts the
 * client's tap, createAggregateDevice only mints an id for it, createIOProcID stores the callback,
 * and startDevice starts recording, whose frames onFrames hands to that callback. Destroying a
 * link first destroys the links after it. A new connection bumps the generation and forgets the
 * whole chain.
 */
#include "PulseAudioSystem.h"

#include <pulse/def.h>

#include <cstdio>
#include <random>

namespace pelmora
{

namespace
{
// Process ids are generation<<22 | serial. The generation takes at most 9 bits (kGenerations is
// 512), so ids stay below 0x80000000; generation 3 with serial 5 gives 0x00C00005.
constexpr uint32_t kSerialBits = 22; // applications seen in one connection
constexpr uint32_t kProcessSerialMask = (1u << kSerialBits) - 1u;
constexpr uint32_t kGenerations = 1u << (32 - kSerialBits - 1); // keeps process ids below the device ranges
// Devices, taps and aggregates put a 29-bit serial under distinct top-three-bit prefixes: 100, 101
// and 110.
constexpr AudioObjectID kDeviceBase = 0x80000000u;
constexpr AudioObjectID kTapBase = 0xA0000000u;
constexpr AudioObjectID kAggregateBase = 0xC0000000u;
constexpr AudioObjectID kSerialMask = 0x1FFFFFFFu;

// Failures come back as PulseAudio error codes carried in OSStatus.
constexpr OSStatus kNoSuchObject = PA_ERR_NOENTITY;
constexpr OSStatus kBusy = PA_ERR_EXIST;
} // namespace

PulseAudioSystem::PulseAudioSystem(pulse::PulseClient& c, std::string s) : client(c), server(std::move(s)) {}

// Destruction stops any tap the client still runs.
PulseAudioSystem::~PulseAudioSystem() { client.stopTap(); }

OSStatus PulseAudioSystem::ensureConnected()
{
    if (client.isConnected())
        return kNoErr;
    if (const int e = client.connect(server); e != 0)
        return e;
    client.raiseThreadPriority();
    // The generation wraps modulo 512.
    generation = (generation + 1) % kGenerations;
    // A new connection has no capture of ours; whatever an old one loaded is stale.
    tapID = aggregateID = 0;
    ioProcID = 0;
    running = false;
    processObjects.clear();
    client.removeStaleTaps();
    return kNoErr;
}

AudioObjectID PulseAudioSystem::processObject(const pulse::ProcessKey& key)
{
    // One id per application for the connection's lifetime, so the poll sees
    // the same set while nothing changes.
    auto it = processObjects.find(key);
    if (it == processObjects.end())
    {
        // The first key gets serial 1 and each new key the next value, kept within 22 bits by the
        // mask.
        const uint32_t serial = static_cast<uint32_t>(processObjects.size() + 1) & kProcessSerialMask;
        it = processObjects.emplace(key, (generation << kSerialBits) | serial).first;
    }
    return it->second;
}

OSStatus PulseAudioSystem::getProcessObjectList(std::vector<AudioObjectID>& out)
{
    // The snapshot is cleared first, so after a failed connect every process getter reports
    // kNoSuchObject.
    processes.clear();
    if (const auto e = ensureConnected(); e != kNoErr)
        return e;
    std::vector<AudioObjectID> ids;
    for (const auto& p : client.processes())
    {
        const auto id = processObject(p.key);
        // Only ids listed by the latest call answer the per-process getters; processObjects keeps
        // each key's id stable across calls.
        processes[id] = p;
        ids.push_back(id);
    }
    out = std::move(ids);
    return kNoErr;
}

OSStatus PulseAudioSystem::getProcessPID(AudioObjectID process, int32_t& pid)
{
    const auto it = processes.find(process);
    if (it == processes.end())
        return kNoSuchObject;
    pid = it->second.pid;
    return kNoErr;
}

OSStatus PulseAudioSystem::getProcessBundleID(AudioObjectID process, std::string& bundleID)
{
    const auto it = processes.find(process);
    if (it == processes.end())
        return kNoSuchObject;
    bundleID = it->second.bundleId;
    return kNoErr;
}

OSStatus PulseAudioSystem::getProcessName(AudioObjectID process, std::string& name)
{
    const auto it = processes.find(process);
    if (it == processes.end())
        return kNoSuchObject;
    name = it->second.name;
    return kNoErr;
}

OSStatus PulseAudioSystem::getProcessIsRunningOutput(AudioObjectID process, uint32_t& isRunningOutput)
{
    const auto it = processes.find(process);
    if (it == processes.end())
        return kNoSuchObject;
    isRunningOutput = it->second.runningOutput ? 1u : 0u;
    return kNoErr;
}

OSStatus PulseAudioSystem::getDefaultOutputDevice(AudioObjectID& device)
{
    if (const auto e = ensureConnected(); e != kNoErr)
        return e;
    pulse::SinkInfo sink;
    if (const int e = client.defaultSink(sink); e != 0)
        return e;
    // The sink's server index fills the low 29 bits: index 7 gives 0x80000007. The cached sink
    // serves the UID, channel, alive and rate getters.
    const AudioObjectID id = kDeviceBase | (sink.index & kSerialMask);
    devices[id] = sink;
    device = id;
    return kNoErr;
}

const pulse::SinkInfo* PulseAudioSystem::deviceSink(AudioObjectID device) const
{
    const auto it = devices.find(device);
    return it != devices.end() ? &it->second : nullptr;
}

OSStatus PulseAudioSystem::getDeviceUID(AudioObjectID device, std::string& uid)
{
    // The aggregate id stands for the tap's own sink, so its UID is that sink's name.
    if (device != 0 && device == aggregateID)
    {
        uid = client.tapSinkName();
        return kNoErr;
    }
    const auto* sink = deviceSink(device);
    if (sink == nullptr)
        return kNoSuchObject;
    uid = sink->name;
    return kNoErr;
}

OSStatus PulseAudioSystem::getDevicePreferredStereoChannels(AudioObjectID device, uint32_t& left, uint32_t& right)
{
    const auto* sink = deviceSink(device);
    if (sink == nullptr)
        return kNoSuchObject;
    const auto pair = pulse::stereoPairOf(sink->positions);
    left = pair.left;
    right = pair.right;
    return kNoErr;
}

OSStatus PulseAudioSystem::getDeviceIsAlive(AudioObjectID device, uint32_t& alive)
{
    if (device != 0 && device == aggregateID)
    {
        // The sink or its recording can vanish under us: unloaded, killed, or the server gone.
        if (const int e = client.tapLost(); e != 0)
            return e;
        alive = 1;
        return kNoErr;
    }
    const auto* sink = deviceSink(device);
    if (sink == nullptr)
        return kNoSuchObject;
    pulse::SinkInfo current;
    // A remembered sink counts as alive while a sink of that name still exists; a failed lookup
    // reads as not alive, not as an error.
    alive = client.sinkByName(sink->name, current) == 0 ? 1u : 0u;
    return kNoErr;
}

OSStatus PulseAudioSystem::getDeviceNominalSampleRate(AudioObjectID device, double& rate)
{
    if (device != 0 && device == aggregateID)
    {
        rate = client.tapRate();
        // A tap rate of zero or less is reported as no such object.
        return rate > 0 ? kNoErr : kNoSuchObject;
    }
    const auto* sink = deviceSink(device);
    if (sink == nullptr)
        return kNoSuchObject;
    rate = sink->rate;
    return kNoErr;
}

OSStatus PulseAudioSystem::createProcessTap(const TapDescription& description, AudioObjectID& tap)
{
    if (tapID != 0)
        return kBusy; // one capture at a time; the caller destroys the old one first
    // A tap needs at least one process and, unless it mixes down, a device UID whose sink layout
    // it follows.
    if (description.processes.empty() || (! description.stereoMixdown && description.deviceUID.empty()))
        return kNoSuchObject;
    if (const auto e = ensureConnected(); e != kNoErr)
        return e;

    pulse::TapRequest request;
    // Ids missing from the last snapshot are skipped; if none remain the call fails.
    for (auto id : description.processes)
        if (const auto it = processes.find(id); it != processes.end())
            request.processes.push_back(it->second.key);
    request.muted = description.muteBehavior == TapMuteBehavior::mutedWhenTapped;
    request.layoutOfSink = description.stereoMixdown ? std::string() : description.deviceUID;
    request.description = description.name;
    if (request.processes.empty())
        return kNoSuchObject;
    if (const int e = client.startTap(request); e != 0)
        return e;

    // One serial counter feeds tap, aggregate and IO proc ids, so each new object gets a fresh
    // number.
    tapID = kTapBase | (++serial & kSerialMask);
    // The UUID is kept so that createAggregateDevice can check that the aggregate names this tap.
    tapUUID = description.uuid;
    tap = tapID;
    return kNoErr;
}

OSStatus PulseAudioSystem::destroyProcessTap(AudioObjectID tap)
{
    if (tap == 0 || tap != tapID)
        return kNoSuchObject;
    // The aggregate goes first, taking its IO proc and recording with it, before the client's tap
    // stops.
    if (aggregateID != 0)
        destroyAggregateDevice(aggregateID);
    client.stopTap();
    tapID = 0;
    tapUUID.clear();
    return kNoErr;
}

OSStatus PulseAudioSystem::getTapFormat(AudioObjectID tap, StreamFormat& format)
{
    if (tap == 0 || tap != tapID)
        return kNoSuchObject;
    // Only the sample rate is set; the format's other fields keep the caller's values.
    format.sampleRate = client.tapRate();
    return kNoErr;
}

OSStatus PulseAudioSystem::createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device)
{
    if (aggregateID != 0)
        return kBusy;
    // Only the first listed tap is checked against the live tap's UUID; nothing is created in the
    // client.
    if (tapID == 0 || description.taps.empty() || description.taps.front().uid != tapUUID)
        return kNoSuchObject;
    aggregateID = kAggregateBase | (++serial & kSerialMask);
    device = aggregateID;
    return kNoErr;
}

OSStatus PulseAudioSystem::destroyAggregateDevice(AudioObjectID device)
{
    if (device == 0 || device != aggregateID)
        return kNoSuchObject;
    if (ioProcID != 0)
        destroyIOProcID(device, ioProcID);
    aggregateID = 0;
    return kNoErr;
}

OSStatus PulseAudioSystem::createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                          AudioDeviceIOProcID& procID)
{
    if (device == 0 || device != aggregateID || proc == nullptr)
        return kNoSuchObject;
    if (ioProcID != 0)
        return kBusy;
    ioProc = proc;
    ioClientData = clientData;
    // The IO proc id is a bare serial with no prefix.
    ioProcID = ++serial;
    procID = ioProcID;
    return kNoErr;
}

OSStatus PulseAudioSystem::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID)
{
    if (device == 0 || device != aggregateID || procID == 0 || procID != ioProcID)
        return kNoSuchObject;
    stopDevice(device, procID);
    ioProcID = 0;
    ioProc = nullptr;
    ioClientData = nullptr;
    return kNoErr;
}

OSStatus PulseAudioSystem::startDevice(AudioObjectID device, AudioDeviceIOProcID procID)
{
    if (device == 0 || device != aggregateID || procID == 0 || procID != ioProcID)
        return kNoSuchObject;
    // A second start while running succeeds without restarting.
    if (running)
        return kNoErr;
    // The client's thread sees ioProc and ioClientData through the lock startRecording takes.
    if (const int e = client.startRecording(&PulseAudioSystem::onFrames, this); e != 0)
        return e;
    running = true;
    return kNoErr;
}

OSStatus PulseAudioSystem::stopDevice(AudioObjectID device, AudioDeviceIOProcID procID)
{
    if (device == 0 || device != aggregateID || procID == 0 || procID != ioProcID)
        return kNoSuchObject;
    client.stopRecording(); // returns once no callback runs
    running = false;
    return kNoErr;
}

void PulseAudioSystem::onFrames(const float* interleaved, uint32_t frames, uint32_t channels, void* user)
{
    auto* self = static_cast<PulseAudioSystem*>(user);
    // The client's interleaved block becomes a one-buffer list: 256 frames of 2 channels is
    // 256*2*4 = 2048 bytes, so processTapIOProc sees numberChannels 2 and takes its interleaved
    // path.
    const AudioBuffer buffer { channels, static_cast<uint32_t>(frames * channels * sizeof(float)), interleaved };
    const AudioBufferList list { 1, &buffer };
    // Runs on the client's recording thread and reports the aggregate's id as the device.
    self->ioProc(self->aggregateID, &list, self->ioClientData);
}

std::string PulseAudioSystem::newUUID()
{
    std::random_device rd;
    // Four random 32-bit words make the 128 bits; two of them are masked below.
    uint32_t w[4] = { rd(), rd(), rd(), rd() };
    w[1] = (w[1] & 0xFFFF0FFFu) | 0x00004000u; // version 4
    w[2] = (w[2] & 0x3FFFFFFFu) | 0x80000000u; // RFC 4122 variant
    char text[37];
    // Printed as 8-4-4-4-12 uppercase hex digits: 36 characters plus the terminator fill text
    // exactly.
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%04X%08X", w[0], w[1] >> 16, w[1] & 0xFFFFu, w[2] >> 16,
                  w[2] & 0xFFFFu, w[3]);
    return text;
}

} // namespace pelmora
