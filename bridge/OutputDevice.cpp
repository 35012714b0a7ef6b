/*
 * Reads the default output device, its UID and its preferred stereo pair; a failed read leaves
 * that field at its default.
 */
#include "OutputDevice.h"

namespace pelmora
{

OutputDeviceInfo readDefaultOutputDevice(AudioSystem& audio)
{
    OutputDeviceInfo info;
    AudioObjectID device = 0;
    if (audio.getDefaultOutputDevice(device) != kNoErr || device == 0)
        return info;
    info.deviceID = device;

    if (std::string uid; audio.getDeviceUID(device, uid) == kNoErr)
        info.deviceUID = std::move(uid);

    uint32_t left = 1, right = 2;
    if (audio.getDevicePreferredStereoChannels(device, left, right) == kNoErr)
    {
        // The audio system counts channels from 1, so preferred channels 3 and 4 become 2 and 3,
        // and a reported 0 keeps the default.
        if (left != 0)
            info.leftChannel = left - 1;
        if (right != 0)
            info.rightChannel = right - 1;
    }
    return info;
}

} // namespace pelmora
