#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora
{

/** Audio object ids and status codes of the audio system; 0 is "none" and
    "success" respectively, so status texts keep their "(OSStatus n)" form. */
using AudioObjectID = uint32_t;
using OSStatus = int32_t;
using AudioDeviceIOProcID = uint64_t; // 0 = no registration

constexpr OSStatus kNoErr = 0;

/** What a tap does to the tapped processes' own output. */
enum class TapMuteBehavior : uint32_t
{
    unmuted = 0,
    mutedWhenTapped = 2,
};

/** Description of a process tap. A direct tap follows one stream of the
    output device named by deviceUID; a mix-down tap mixes the processes to
    stereo. */
struct TapDescription
{
    std::vector<AudioObjectID> processes;
    std::string name;
    std::string uuid;
    bool isPrivate = true;
    TapMuteBehavior muteBehavior = TapMuteBehavior::unmuted;
    bool stereoMixdown = false;
    std::string deviceUID; // direct taps only
    uint32_t deviceStream = 0;
};

struct AggregateTap
{
    std::string uid;
    bool driftCompensation = true;
};

/** Description of a private aggregate device around a tap. */
struct AggregateDeviceDescription
{
    std::string name;
    std::string uid;
    std::string mainSubdeviceUID;           // empty = key absent
    std::vector<std::string> subdeviceUIDs; // empty = key absent
    std::vector<AggregateTap> taps;
    bool tapAutoStart = true;
    bool isPrivate = true;
    bool stacked = false;
};

/** Only the rate of the tap's stream format is used. */
struct StreamFormat
{
    double sampleRate = 0.0;
};

/** One buffer of an IO cycle: interleaved samples of numberChannels channels. */
struct AudioBuffer
{
    uint32_t numberChannels = 0;
    uint32_t dataByteSize = 0;
    const void* data = nullptr;
};

struct AudioBufferList
{
    uint32_t numberBuffers = 0;
    const AudioBuffer* buffers = nullptr;
};

/** IO callback of a device; runs on the audio system's real-time thread. */
using AudioDeviceIOProc = OSStatus (*)(AudioObjectID device, const AudioBufferList* input, void* clientData);

/** The audio system calls the bridge makes: process objects, the default output
    device, process taps, aggregate devices and IO callbacks. Every call returns
    a status; outputs are written only on success. Called on the main thread. */
class AudioSystem
{
public:
    virtual ~AudioSystem() = default;

    // Process objects.
    virtual OSStatus getProcessObjectList(std::vector<AudioObjectID>& processes) = 0;
    virtual OSStatus getProcessPID(AudioObjectID process, int32_t& pid) = 0;
    virtual OSStatus getProcessBundleID(AudioObjectID process, std::string& bundleID) = 0;
    virtual OSStatus getProcessIsRunningOutput(AudioObjectID process, uint32_t& isRunningOutput) = 0;
    /** The name the process gives itself in the audio system, where the system
        keeps one; an error where it does not (the desktop names it then). */
    virtual OSStatus getProcessName(AudioObjectID process, std::string& name) = 0;

    // Devices.
    virtual OSStatus getDefaultOutputDevice(AudioObjectID& device) = 0;
    virtual OSStatus getDeviceUID(AudioObjectID device, std::string& uid) = 0;
    /** 1-based channel numbers of the device's preferred stereo pair. */
    virtual OSStatus getDevicePreferredStereoChannels(AudioObjectID device, uint32_t& left, uint32_t& right) = 0;
    virtual OSStatus getDeviceNominalSampleRate(AudioObjectID device, double& rate) = 0;
    /** Whether the device still exists and runs; reading it may instead fail
        with the error that ended the device. */
    virtual OSStatus getDeviceIsAlive(AudioObjectID device, uint32_t& alive) = 0;

    // Taps and aggregate devices.
    virtual OSStatus createProcessTap(const TapDescription& description, AudioObjectID& tap) = 0;
    virtual OSStatus destroyProcessTap(AudioObjectID tap) = 0;
    virtual OSStatus getTapFormat(AudioObjectID tap, StreamFormat& format) = 0;
    virtual OSStatus createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) = 0;
    virtual OSStatus destroyAggregateDevice(AudioObjectID device) = 0;

    // IO callbacks. Stopping and destroying wait for a running callback.
    virtual OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                    AudioDeviceIOProcID& procID) = 0;
    virtual OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) = 0;
    virtual OSStatus startDevice(AudioObjectID device, AudioDeviceIOProcID procID) = 0;
    virtual OSStatus stopDevice(AudioObjectID device, AudioDeviceIOProcID procID) = 0;

    /** A new random UUID string for tap and device descriptions. */
    virtual std::string newUUID() = 0;
};

} // namespace pelmora
