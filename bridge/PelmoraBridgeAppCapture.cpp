/*
 * Builds and tears down the capture: a process tap on the chosen processes, a private aggregate
 * device that holds it, and an IO proc on that device that runs processTapIOProc with callbackCtx.
 * Each creation step either falls back or reports through fail and unwinds via stopTap. Only a
 * fully started capture writes its rate, its process count and tapActive into the file.
 */
#include "BridgeProtocol.h"
#include "PelmoraBridgeApp.h"
#include "StatusTexts.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace pelmora
{
namespace
{

// A tap format below this rate is not trusted, and the device's nominal rate is tried instead.
constexpr double kMinimumTapRate = 8000.0;

bool isUsableRate(double rate) noexcept
{
    // The upper bound keeps the later lround and int32_t cast in range; NaN, infinity, zero and
    // negative rates are rejected.
    return std::isfinite(rate) && rate > 0.0 && rate <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

/** The ring's rate as announced in the file; 0 means unknown. */
int32_t announcedRate(double rate) noexcept { return isUsableRate(rate) ? static_cast<int32_t>(std::lround(rate)) : 0; }

} // namespace

bool PelmoraBridgeApp::startTapForProcessIDs(const std::vector<AudioObjectID>& processIDs, bool muteSource,
                                             const std::string& appLabel, const OutputDeviceInfo& outputInfo)
{
    // Any previous capture goes first, so the IDs below start from 0.
    stopTap();
    if (processIDs.empty())
        return false;

    auto* file = shmHandle.data();
    auto fail = [this, file](OSStatus status, const std::string& text)
    {
        if (file != nullptr)
            storeField(file->lastError, status);
        setStatusMessage(text);
    };

    const auto mute = muteSource ? TapMuteBehavior::mutedWhenTapped : TapMuteBehavior::unmuted;
    TapDescription tap;
    bool tapped = false;
    AudioObjectID newTap = 0;

    // The first try taps the processes on the output device's own stream, which keeps its
    // channels; the callback then reads the preferred pair, for example 2 and 3.
    if (! outputInfo.deviceUID.empty())
    {
        tap = {};
        tap.processes = processIDs;
        tap.name = kDirectTapName;
        tap.uuid = audio.newUUID();
        tap.isPrivate = true;
        tap.muteBehavior = mute;
        tap.stereoMixdown = false;
        tap.deviceUID = outputInfo.deviceUID;
        tap.deviceStream = 0;
        const auto status = audio.createProcessTap(tap, newTap);
        if (status == kNoErr && newTap != 0)
        {
            callbackCtx.leftChannel.store(outputInfo.leftChannel, std::memory_order_relaxed);
            callbackCtx.rightChannel.store(outputInfo.rightChannel, std::memory_order_relaxed);
            tapped = true;
        }
    }

    // Without an output UID, or after a failed device tap, a stereo mixdown tap is tried, and the
    // callback reads channels 0 and 1.
    if (! tapped)
    {
        tap = {};
        tap.processes = processIDs;
        tap.name = kMixdownTapName;
        tap.uuid = audio.newUUID();
        tap.isPrivate = true;
        tap.muteBehavior = mute;
        tap.stereoMixdown = true;
        callbackCtx.leftChannel.store(0, std::memory_order_relaxed);
        callbackCtx.rightChannel.store(1, std::memory_order_relaxed);
        newTap = 0;
        const auto status = audio.createProcessTap(tap, newTap);
        if (status != kNoErr || newTap == 0)
        {
            fail(status, tapDeniedText(status));
            return false;
        }
    }

    tapID = newTap;
    // An unreadable format leaves the rate unknown (0) rather than guessing:
    // a wrong guess would play the stream at the wrong pitch.
    if (StreamFormat format; audio.getTapFormat(tapID, format) == kNoErr)
        callbackCtx.format = format;
    else
        callbackCtx.format.sampleRate = 0.0;

    // tap still describes whichever tap succeeded, and its uuid ties the aggregate device to it.
    AggregateDeviceDescription aggregate;
    aggregate.name = kAggregateDeviceName;
    aggregate.uid = audio.newUUID();
    aggregate.taps = { AggregateTap { tap.uuid, true } };
    aggregate.tapAutoStart = true;
    aggregate.isPrivate = true;
    aggregate.stacked = false;
    AudioObjectID device = 0;
    auto status = audio.createAggregateDevice(aggregate, device);

    // A failed aggregate is retried once under a fresh UID, with the output device as its main
    // subdevice.
    if ((status != kNoErr || device == 0) && ! outputInfo.deviceUID.empty())
    {
        aggregate.uid = audio.newUUID();
        aggregate.mainSubdeviceUID = outputInfo.deviceUID;
        aggregate.subdeviceUIDs = { outputInfo.deviceUID };
        device = 0;
        status = audio.createAggregateDevice(aggregate, device);
    }
    if (status != kNoErr || device == 0)
    {
        fail(status, aggregateFailedText(status));
        // tapID is already stored, so stopTap destroys the tap created above.
        stopTap();
        return false;
    }

    aggregateDeviceID = device;
    AudioDeviceIOProcID proc = 0;
    status = audio.createIOProcID(aggregateDeviceID, &processTapIOProc, &callbackCtx, proc);
    if (status != kNoErr || proc == 0)
    {
        fail(status, ioProcFailedText(status));
        stopTap();
        return false;
    }
    ioProcID = proc;

    status = audio.startDevice(aggregateDeviceID, ioProcID);
    if (status != kNoErr)
    {
        fail(status, deviceStartFailedText(status));
        stopTap();
        return false;
    }

    double rate = callbackCtx.format.sampleRate;
    // The negated test also catches NaN. The nominal rate replaces rate only when the query
    // succeeds and the value is usable; otherwise rate stays as read and may be announced as 0.
    if (! (rate >= kMinimumTapRate))
        if (double nominal = 48000.0;
            audio.getDeviceNominalSampleRate(aggregateDeviceID, nominal) == kNoErr && isUsableRate(nominal))
            rate = nominal;

    if (file != nullptr)
    {
        // A rate of 44100.4 is announced as 44100, and 0 or NaN is announced as 0; tapActive is
        // stored last.
        storeField(file->sampleRate, announcedRate(rate));
        storeField(file->tappedProcessCount, static_cast<uint32_t>(processIDs.size()));
        storeField(file->lastError, kNoErr);
        storeField(file->tapActive, 1u);
    }
    setStatusMessage(tappingText(appLabel, processIDs.size()));
    return true;
}

void PelmoraBridgeApp::stopTap()
{
    // The callback goes before its device, the device before the tap it holds.
    if (aggregateDeviceID != 0)
    {
        if (ioProcID != 0)
        {
            audio.stopDevice(aggregateDeviceID, ioProcID);
            audio.destroyIOProcID(aggregateDeviceID, ioProcID);
            ioProcID = 0;
        }
        audio.destroyAggregateDevice(aggregateDeviceID);
        aggregateDeviceID = 0;
    }
    if (tapID != 0)
    {
        audio.destroyProcessTap(tapID);
        tapID = 0;
    }
    // The file stops claiming a capture even when nothing was running.
    if (auto* file = shmHandle.data())
    {
        storeField(file->tapActive, 0u);
        storeField(file->tappedProcessCount, 0u);
    }
}

} // namespace pelmora
