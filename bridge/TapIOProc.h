#pragma once

#include "AudioSystem.h"
#include "SharedAudioBridge.h"

#include <atomic>
#include <cstdint>

namespace pelmora
{

/** Client data of the capture callback. The main thread changes the channels
    and the format only while no callback is registered. */
struct TapCallbackContext
{
    std::atomic<SharedAudioBridge*> shm { nullptr };
    StreamFormat format; // main thread only; only its rate is used
    std::atomic<uint32_t> leftChannel { 0 };
    std::atomic<uint32_t> rightChannel { 1 };
};

/** Copies one cycle's frames of the chosen stereo pair into the ring and then
    publishes writeIndex. Real-time: no allocation, lock, wait or call. Always
    returns 0. */
OSStatus processTapIOProc(AudioObjectID device, const AudioBufferList* input, void* clientData) noexcept;

} // namespace pelmora
