/*
 * Implements the capture callback: it reads one cycle's audio from the buffer list, picks the
 * configured left and right channels, and writes each frame as a float pair into the shared ring
 * at the running write index. It handles three layouts: one mono buffer per channel, a single mono
 * buffer copied to both sides, and one interleaved buffer. The new writeIndex is stored with
 * release order only after every frame is written, so a reader that acquires it sees finished
 * frames.
 */
#include "TapIOProc.h"

#include "BridgeProtocol.h"

#include <algorithm>
#include <atomic>

namespace pelmora
{
namespace
{

inline void writeFrame(SharedAudioBridge& file, uint64_t position, float left, float right) noexcept
{
    // The mask folds the ever-growing position into the ring, so a reader that falls a whole ring
    // behind finds its frames overwritten.
    auto& frame = file.ring[position & kRingMask];
    storeField(frame[0], left);
    storeField(frame[1], right);
}

} // namespace

OSStatus processTapIOProc(AudioObjectID, const AudioBufferList* input, void* clientData) noexcept
{
    auto* ctx = static_cast<TapCallbackContext*>(clientData);
    if (ctx == nullptr || input == nullptr || input->numberBuffers == 0 || input->buffers == nullptr)
        return kNoErr;
    auto* file = ctx->shm.load(std::memory_order_relaxed);
    if (file == nullptr)
        return kNoErr;

    const auto n = input->numberBuffers;
    const AudioBuffer& first = input->buffers[0];
    if (first.data == nullptr || first.dataByteSize == 0)
        return kNoErr;

    const uint64_t w = loadField(file->writeIndex); // the only producer
    const uint32_t c = first.numberChannels;
    const uint32_t leftChannel = ctx->leftChannel.load(std::memory_order_relaxed);
    const uint32_t rightChannel = ctx->rightChannel.load(std::memory_order_relaxed);
    uint64_t frames = 0;

    if (c == 0)
        return kNoErr;

    if (n > 1 && c == 1)
    {
        // One buffer per channel.
        const auto li = std::min(n - 1, leftChannel);
        const auto ri = std::min(n - 1, rightChannel);
        // A buffer without data falls back: left to the first buffer, right to whatever the left
        // side uses.
        const AudioBuffer* leftBuffer = input->buffers[li].data != nullptr ? &input->buffers[li] : &first;
        const AudioBuffer* rightBuffer = input->buffers[ri].data != nullptr ? &input->buffers[ri] : leftBuffer;
        // Never read past the shorter of the two buffers actually read.
        frames =
            std::min(input->buffers[li].dataByteSize, std::min(leftBuffer->dataByteSize, rightBuffer->dataByteSize))
            / sizeof(float);
        const auto* l = static_cast<const float*>(leftBuffer->data);
        const auto* r = static_cast<const float*>(rightBuffer->data);
        for (uint64_t i = 0; i < frames; ++i)
            writeFrame(*file, w + i, l[i], r[i]);
    }
    else if (c == 1)
    {
        // A single mono buffer ignores the channel choice and sends each sample to both sides.
        frames = first.dataByteSize / sizeof(float);
        const auto* x = static_cast<const float*>(first.data);
        for (uint64_t i = 0; i < frames; ++i)
            writeFrame(*file, w + i, x[i], x[i]);
    }
    else if (first.dataByteSize >= sizeof(float) * c)
    {
        // Interleaved: frame i's sample for channel k sits at i*c+k; with c 6 and rightChannel 9,
        // ri clamps to 5.
        const auto li = std::min(c - 1, leftChannel);
        const auto ri = std::min(c - 1, rightChannel);
        // With 4096 bytes and c 2, frames is 4096/8 = 512; a trailing partial frame is dropped.
        frames = first.dataByteSize / (sizeof(float) * c);
        const auto* x = static_cast<const float*>(first.data);
        for (uint64_t i = 0; i < frames; ++i)
            writeFrame(*file, w + i, x[i * c + li], x[i * c + ri]);
    }

    // Published after the frames it covers.
    storeField(file->writeIndex, w + frames, std::memory_order_release);
    return kNoErr;
}

} // namespace pelmora
