/*
 * Keeps a rolling stereo history of the live stream in a ring buffer and, when frozen, loops a
 * span of it. record writes each block at recordIndex and publishes counters for the editor.
 * updateFreeze runs once per block to start, follow or stop a freeze, then sets the loop bounds
 * and play position. renderChunk reads the frozen span and crossfades the loop's last frames into
 * the audio just before its start. Editor requests arrive through atomics that updateFreeze
 * consumes; with no memory capacity stays 0 and every per-block call returns at once.
 */
#include "RamFreezeLooper.h"
#include "DspMath.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace pelmora
{

namespace
{
// Zero and negative values give 0 rather than a wrapped huge unsigned count.
inline uint64_t roundToU64(double v) noexcept { return v <= 0.0 ? 0 : (uint64_t) std::llround(v); }
} // namespace

void RamFreezeLooper::prepare(double rate)
{
    sampleRate = rate;
    const uint64_t cap = roundToU64(kHistorySeconds * rate);
    // At 48 kHz this is round(720) = 720 frames, at least 32 at very low rates.
    crossfadeLength = std::max<uint64_t>(32, roundToU64(0.015 * rate));
    try
    {
        // Fresh vectors: both zeroed, and the old memory goes back at once.
        std::vector<Relaxed<float>>().swap(historyL);
        std::vector<Relaxed<float>>().swap(historyR);
        historyL = std::vector<Relaxed<float>>((size_t) cap);
        historyR = std::vector<Relaxed<float>>((size_t) cap);
        capacity = cap;
    }
    catch (const std::bad_alloc&)
    {
        std::vector<Relaxed<float>>().swap(historyL);
        std::vector<Relaxed<float>>().swap(historyR);
        capacity = 0;
    }
    // Clears all positions and published values, since they indexed the old buffers.
    reset();
}

void RamFreezeLooper::reset()
{
    recordIndex = recordedLength = 0;
    frozenStart = frozenLength = 0;
    loopStart = loopEnd = playPosition = 0;
    frozen = false;
    loopSeconds = -1.0;
    publishedFrozen = false;
    publishedProgress = 1.0f;
    publishedRecordedSeconds = 0.0;
    publishedFrozenSeconds = 0.0;
    publishedRecordIndex = 0;
    publishedRecordedLength = 0;
    publishedFrozenStart = 0;
    publishedFrozenLength = 0;
    regionStartFraction = 0.0;
    regionEndFraction = 1.0;
    customRegion = false;
    regionEdited = false;
    seekRequest = -1.0f;
    freezeAtRequest = -1.0f;
}

uint64_t RamFreezeLooper::boundaryAt(double fraction, uint64_t length) noexcept
{
    // Seeks cross from the editor as floats, so every fraction is taken at
    // float precision here: a region's start and a seek to it are one number.
    const float f = std::isfinite(fraction) ? (float) std::clamp(fraction, 0.0, 1.0) : 0.0f;
    // Example: fraction 0.5, length 1000 gives 500; fraction 1.0 gives 1000, one past the last
    // frame.
    return std::min(roundToU64((double) f * (double) length), length);
}

uint64_t RamFreezeLooper::frameAt(double fraction, uint64_t length) noexcept
{
    // Example: fraction 1.0, length 1000 gives 999, so a play position is always a valid frame.
    return length == 0 ? 0 : std::min(boundaryAt(fraction, length), length - 1);
}

void RamFreezeLooper::setWholeRegion() noexcept
{
    regionStartFraction = 0.0;
    regionEndFraction = 1.0;
    customRegion = false;
}

void RamFreezeLooper::updateFreeze(bool freeze, double L, bool loopSync, bool transportStarted) noexcept
{
    if (capacity.get() == 0)
        return;

    // A click-to-freeze counts as the switch being on for this block; its
    // fraction is the seek unless a newer seek (a scrub) is already waiting.
    const float freezeAt = freezeAtRequest.exchange(-1.0f);
    if (freezeAt >= 0.0f)
    {
        freeze = true;
        float none = -1.0f;
        // Stores freezeAt only if seekRequest still holds -1, so a newer scrub keeps priority.
        seekRequest.compare_exchange_strong(none, freezeAt);
    }

    // Four cases: start, follow the loop length, stop, or stay live; only the first two go on to
    // set the loop.
    if (freeze && ! frozen)
    {
        if (! startFreeze(L))
            return;
    }
    else if (freeze && frozen)
    {
        followLoopLength(L);
    }
    else if (! freeze && frozen)
    {
        stopFreeze();
        return;
    }
    else
    {
        loopSeconds = L;
        seekRequest = -1.0f; // seeks are dropped while nothing is frozen
        return;
    }

    applyRegionAndSeek(loopSync, transportStarted);
}

bool RamFreezeLooper::startFreeze(double L) noexcept
{
    const uint64_t cap = capacity;
    const double rate = sampleRate;
    const uint64_t x = crossfadeLength;
    // Leaves at least x + 64 older slots outside the frozen span, which the seam crossfade can
    // read when the loop starts at frame 0.
    uint64_t avail = cap > x + 64 ? cap - x - 64 : cap;
    // At 48 kHz the 60-second cap is 2,880,000 frames, below the 2,976,000-frame history.
    avail = std::min({ avail, recordedLength, roundToU64(kMaxFrozenSeconds * rate) });
    // At 48 kHz, x = 720, so at least 1504 recorded frames are needed.
    if (avail < 2 * x + 64)
    {
        // Too little audio yet: refused for this block, tried again at the next.
        frozen = false;
        regionEdited = false;
        publishedFrozen = false;
        seekRequest = -1.0f;
        return false;
    }

    frozenLength = avail;
    // The frozen span is the newest avail frames, ending just before recordIndex; adding cap first
    // keeps the unsigned sum from wrapping.
    frozenStart = (cap - avail + recordIndex) % cap;

    const bool edited = regionEdited.exchange(false);
    const float s = seekRequest.load();

    if (edited)
    {
        // The dragged region decides where playback starts. A seek still
        // waiting from the press that began the drag would land on the
        // region's far end, outside it, and drop the region just made.
        playPosition = frameAt(regionStartFraction.get(), frozenLength);
        seekRequest = -1.0f;
    }
    else if (s >= 0.0f)
    {
        setWholeRegion();
        playPosition = frameAt(s, frozenLength);
        seekRequest = -1.0f;
    }
    else
    {
        // With no edit or seek, the loop defaults to the last L seconds, L in 1..60 and 8 when not
        // finite.
        const double clampedL = std::isfinite(L) ? std::clamp(L, 1.0, 60.0) : 8.0;
        const uint64_t P = roundToU64(clampedL * rate);
        if (frozenLength > P)
        {
            // Example at 48 kHz: L = 8 gives P = 384,000; with 2,880,000 frozen frames the start
            // fraction is 0.8667 and play begins at 2,496,000.
            regionStartFraction = std::clamp(1.0 - (double) P / (double) frozenLength, 0.0, 0.96);
            regionEndFraction = 1.0;
            customRegion = true;
            playPosition = frozenLength - P;
        }
        else
        {
            setWholeRegion();
            playPosition = 0;
        }
    }

    loopSeconds = L;
    frozen = true;
    publishedFrozenStart = frozenStart;
    publishedFrozenLength = frozenLength;
    publishedFrozenSeconds = (double) frozenLength / rate;
    publishedFrozen = true;
    return true;
}

void RamFreezeLooper::followLoopLength(double L) noexcept
{
    // Only a change of more than 0.05 s after a known positive length moves the region; a NaN L
    // also lands here.
    if (! (loopSeconds > 0.0 && std::abs(L - loopSeconds) > 0.05))
    {
        loopSeconds = L;
        return;
    }

    loopSeconds = L;
    const double v = (double) frozenLength / sampleRate.get();
    // Frozen audio of half a second or less keeps its region.
    if (v <= 0.5)
        return;

    // Example: 60 s frozen, L = 12 gives w = 0.2, so with no custom region the loop becomes
    // 0.8..1.0.
    const double w = std::clamp(L / v, 0.02, 1.0);
    if (w >= 0.995)
    {
        setWholeRegion();
        return;
    }
    double start = customRegion ? regionStartFraction.get() : std::max(1.0 - w, 0.0);
    double end = start + w;
    // Example: a custom start of 0.9 with w = 0.2 would end at 1.1, so the region slides back to
    // 0.8..1.0.
    if (end > 1.0)
    {
        start = std::max(1.0 - w, 0.0);
        end = 1.0;
    }
    regionStartFraction = start;
    regionEndFraction = end;
    customRegion = true;
}

void RamFreezeLooper::stopFreeze() noexcept
{
    frozen = false;
    customRegion = false;
    regionEdited = false;
    publishedProgress = 1.0f;
    publishedFrozen = false;
    seekRequest = -1.0f;
}

void RamFreezeLooper::applyRegionAndSeek(bool loopSync, bool transportStarted) noexcept
{
    if (customRegion)
    {
        // boundaryAt keeps a stray fraction from the editor inside the frozen audio.
        loopStart = boundaryAt(regionStartFraction.get(), frozenLength);
        loopEnd = boundaryAt(regionEndFraction.get(), frozenLength);
    }
    else
    {
        loopStart = 0;
        loopEnd = frozenLength;
    }
    // A loop of 64 frames or fewer falls back to the whole frozen audio.
    if (loopEnd <= loopStart + 64)
    {
        loopStart = 0;
        loopEnd = frozenLength;
    }

    const float s = seekRequest.exchange(-1.0f);
    if (s >= 0.0f)
    {
        // Capped below 1.0 so the seek lands inside the audio, not on its end boundary.
        playPosition = frameAt(std::min(s, 0.999f), frozenLength);
        // A seek outside the custom region drops the region and plays the whole frozen audio.
        if (customRegion && (playPosition < loopStart || playPosition >= loopEnd))
        {
            customRegion = false;
            loopStart = 0;
            loopEnd = frozenLength;
        }
    }
    else if (loopSync && transportStarted)
    {
        playPosition = loopStart;
    }
}

void RamFreezeLooper::record(const float* left, const float* right, int n) noexcept
{
    const uint64_t cap = capacity;
    if (cap == 0 || n <= 0)
        return;
    Relaxed<float>* hl = historyL.data();
    Relaxed<float>* hr = historyR.data();
    uint64_t idx = recordIndex;
    for (int i = 0; i < n; ++i)
    {
        hl[idx].set(left[i]);
        hr[idx].set(right[i]);
        if (++idx == cap)
            idx = 0;
    }
    recordIndex = idx;
    // recordedLength saturates at capacity once the ring has wrapped.
    recordedLength = std::min(recordedLength + (uint64_t) n, cap);

    publishedRecordIndex = recordIndex;
    publishedRecordedLength = recordedLength;
    publishedRecordedSeconds = std::min(kMaxFrozenSeconds, (double) recordedLength / sampleRate.get());
    publishedProgress = 1.0f;
}

void RamFreezeLooper::renderChunk(float* left, float* right, int n) noexcept
{
    const uint64_t cap = capacity;
    if (cap == 0 || frozenLength == 0 || n <= 0)
        return;

    const uint64_t region = loopEnd > loopStart ? loopEnd - loopStart : frozenLength;
    // The crossfade is never longer than a quarter of the loop.
    const uint64_t x = std::min(region / 4, crossfadeLength);
    const uint64_t lStart = loopEnd > loopStart ? loopStart : 0;
    const uint64_t lEnd = loopEnd > loopStart ? loopEnd : frozenLength;
    // A position left outside the bounds by a region change restarts at the loop's start.
    uint64_t p = (playPosition >= lStart && playPosition < lEnd) ? playPosition : lStart;

    const Relaxed<float>* hl = historyL.data();
    const Relaxed<float>* hr = historyR.data();
    // The last x frames before lEnd form the seam where the fade happens.
    const uint64_t seamStart = lEnd - x;

    for (int i = 0; i < n; ++i)
    {
        const uint64_t slot = (frozenStart + p) % cap;
        float l = hl[slot].get();
        float r = hr[slot].get();
        if (x > 0 && p >= seamStart)
        {
            const uint64_t k = p - seamStart;
            // The weight runs from 1 at k = 0 down towards 0; at x = 720 and k = 360 it is 0.5.
            const float w = (std::cos((float) dsp::kPi * (float) k / (float) x) + 1.0f) * 0.5f;
            // Fades in the x frames just before lStart, so when p wraps to lStart the audio
            // continues from where the fade ended; cap keeps the sum from going below zero.
            const uint64_t fadeSlot = (frozenStart + lStart + cap - x + k) % cap;
            l = l * w + hl[fadeSlot].get() * (1.0f - w);
            r = r * w + hr[fadeSlot].get() * (1.0f - w);
        }
        left[i] = l;
        right[i] = r;
        if (++p >= lEnd)
            p = lStart;
    }
    playPosition = p;
    // Progress is a fraction of the whole frozen audio, not of the loop.
    publishedProgress = (float) ((double) playPosition / (double) frozenLength);
}

void RamFreezeLooper::requestSeek(float fraction) noexcept
{
    // Non-finite fractions are ignored; 0.999 matches the cap applied when the seek is taken.
    if (std::isfinite(fraction))
        seekRequest.store(std::clamp(fraction, 0.0f, 0.999f));
}

void RamFreezeLooper::setRegion(double start, double end, bool custom) noexcept
{
    regionStartFraction = start;
    regionEndFraction = end;
    customRegion = custom;
    // A seek still waiting from before this region (the press that began the
    // drag making it) is not a request about it: judged against the new region
    // it would land on its far end, outside, and drop it.
    if (custom)
        seekRequest.store(-1.0f);
}

void RamFreezeLooper::markRegionEdited() noexcept { regionEdited.store(true); }

void RamFreezeLooper::requestFreezeAt(float fraction) noexcept
{
    if (std::isfinite(fraction))
        freezeAtRequest.store(std::clamp(fraction, 0.0f, 0.999f));
}

} // namespace pelmora
