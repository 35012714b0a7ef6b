#pragma once

#include "AudioSystem.h"
#include "PulseClient.h"

#include <map>
#include <string>

namespace pelmora
{

/** The bridge's audio system on the PulseAudio client: processes are the
    servers's playback streams grouped by process, devices are its sinks, a tap
    is a private null sink holding the processes' streams, its aggregate device
    the recording of that sink's monitor, whose fragments reach the IO callback.

    A process object is one application as its streams name it (process id,
    application name, binary), so sandboxed applications that report the same
    pid stay apart. Its id carries the connection's generation, so a
    reconnected server (whose old capture is gone) gives new ids and the poll
    rebuilds the capture. */
class PulseAudioSystem final : public AudioSystem
{
public:
    explicit PulseAudioSystem(pulse::PulseClient& client, std::string server = {});
    ~PulseAudioSystem() override;

    OSStatus getProcessObjectList(std::vector<AudioObjectID>& processes) override;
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

    /** Connects when not connected, clearing what a crashed bridge left. */
    OSStatus ensureConnected();

private:
    static void onFrames(const float* interleaved, uint32_t frames, uint32_t channels, void* user);
    const pulse::SinkInfo* deviceSink(AudioObjectID device) const;
    AudioObjectID processObject(const pulse::ProcessKey& key);

    pulse::PulseClient& client;
    std::string server;
    uint32_t generation = 0;
    std::map<AudioObjectID, pulse::ProcessEntry> processes;
    std::map<pulse::ProcessKey, AudioObjectID> processObjects;
    std::map<AudioObjectID, pulse::SinkInfo> devices;

    // The one capture: tap, the aggregate device around it and its IO callback.
    AudioObjectID tapID = 0;
    std::string tapUUID;
    AudioObjectID aggregateID = 0;
    AudioDeviceIOProcID ioProcID = 0;
    AudioDeviceIOProc ioProc = nullptr;
    void* ioClientData = nullptr;
    bool running = false;
    uint32_t serial = 0;
};

} // namespace pelmora
