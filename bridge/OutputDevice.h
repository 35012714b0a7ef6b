#pragma once

#include "AudioSystem.h"

#include <string>

namespace pelmora
{

/** The system's default output device and its preferred stereo pair (0-based). */
struct OutputDeviceInfo
{
    AudioObjectID deviceID = 0;
    std::string deviceUID;
    uint32_t leftChannel = 0;
    uint32_t rightChannel = 1;

    bool operator==(const OutputDeviceInfo&) const = default;
};

/** Reads the default output device; failed reads keep the defaults. */
OutputDeviceInfo readDefaultOutputDevice(AudioSystem& audio);

} // namespace pelmora
