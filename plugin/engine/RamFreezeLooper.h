#pragma once

#include "Relaxed.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace pelmora
{

/** The 62-second RAM history of the live stream, with freeze and loop.

    The editor draws the history while the audio thread records into it, so
    every history sample is a relaxed atomic: the editor may see a block in
    progress, but no read is a data race. */
class RamFreezeLooper
{
public:
    static constexpr double kHistorySeconds = 62.0;
    static constexpr double kMaxFrozenSeconds = 60.0;

    /** Allocates the history (message thread, audio stopped). When the memory
        is not available the looper stays unprepared (capacity 0) and is skipped. */
    void prepare(double rate);
    void reset();

    void updateFreeze(bool freeze, double loopSeconds, bool loopSync, bool transportStarted) noexcept;
    void record(const float* left, const float* right, int n) noexcept;
    void renderChunk(float* left, float* right, int n) noexcept;

    // Editor hand-overs.
    void requestSeek(float fraction) noexcept;
    /** A custom region also drops a seek requested before it. */
    void setRegion(double start, double end, bool custom) noexcept;
    void markRegionEdited() noexcept;
    /** Click-to-freeze: freezes at the next block and plays from the fraction.
        One atomic carries both, so no block can run between a freeze and its
        seek and drop the seek (live blocks drop seek requests). */
    void requestFreezeAt(float fraction) noexcept;

    /** The one mapping from a fraction of the frozen audio to a boundary
        (0..length): region bounds use it, and play positions are its frame,
        boundaryAt clamped to length - 1. A seek to a region's start fraction
        therefore lands exactly on the region's first frame, also when the
        fraction travelled as the float seek request. */
    static uint64_t boundaryAt(double fraction, uint64_t length) noexcept;
    static uint64_t frameAt(double fraction, uint64_t length) noexcept;

    uint64_t getCapacity() const noexcept { return capacity.get(); }
    bool isFrozen() const noexcept { return frozen; }

    // Audio-thread state, readable for tests while the audio thread is idle.
    uint64_t getCrossfadeLength() const noexcept { return crossfadeLength; }
    uint64_t getFrozenLength() const noexcept { return frozenLength; }
    uint64_t getFrozenStart() const noexcept { return frozenStart; }
    uint64_t getLoopStart() const noexcept { return loopStart; }
    uint64_t getLoopEnd() const noexcept { return loopEnd; }
    uint64_t getPlayPosition() const noexcept { return playPosition; }
    uint64_t getRecordedLength() const noexcept { return recordedLength; }
    double getLoopSeconds() const noexcept { return loopSeconds; }

    Relaxed<double> sampleRate { 48000.0 };
    Relaxed<uint64_t> capacity { 0 };

    std::vector<Relaxed<float>> historyL, historyR;

    bool frozen = false;

    Relaxed<bool> publishedFrozen { false };
    Relaxed<float> publishedProgress { 1.0f };
    Relaxed<double> publishedRecordedSeconds { 0.0 };
    Relaxed<double> publishedFrozenSeconds { 0.0 };
    Relaxed<uint64_t> publishedRecordIndex { 0 }, publishedRecordedLength { 0 };
    Relaxed<uint64_t> publishedFrozenStart { 0 }, publishedFrozenLength { 0 };
    Relaxed<double> regionStartFraction { 0.0 }, regionEndFraction { 1.0 };
    Relaxed<bool> customRegion { false };
    std::atomic<bool> regionEdited { false };
    std::atomic<float> seekRequest { -1.0f };
    std::atomic<float> freezeAtRequest { -1.0f };

private:
    // The steps of updateFreeze, one per state change.
    bool startFreeze(double loopSeconds) noexcept;
    void followLoopLength(double loopSeconds) noexcept;
    void stopFreeze() noexcept;
    void applyRegionAndSeek(bool loopSync, bool transportStarted) noexcept;
    void setWholeRegion() noexcept;

    uint64_t crossfadeLength = 720;
    uint64_t recordIndex = 0;
    uint64_t recordedLength = 0;
    double loopSeconds = -1.0;
    uint64_t frozenStart = 0;
    uint64_t frozenLength = 0;
    uint64_t loopStart = 0, loopEnd = 0;
    uint64_t playPosition = 0;
};

} // namespace pelmora
