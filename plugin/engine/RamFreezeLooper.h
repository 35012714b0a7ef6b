#pragma once

#include "Relaxed.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace pelmora
{

/** The 62-second RAM history of the live stream, with freeze and loop. */
class RamFreezeLooper
{
public:
    void prepare(double rate);
    void reset();

    void updateFreeze(bool freeze, double loopSeconds, bool loopSync, bool transportStarted) noexcept;
    void record(const float* left, const float* right, int n) noexcept;
    void renderChunk(float* left, float* right, int n) noexcept;

    // Editor hand-overs.
    void requestSeek(float fraction) noexcept;
    void setRegion(double start, double end, bool custom) noexcept;
    void markRegionEdited() noexcept;

    uint64_t getCapacity() const noexcept { return capacity.get(); }
    bool isFrozen() const noexcept { return frozen; }

    Relaxed<double> sampleRate { 48000.0 };
    Relaxed<uint64_t> capacity { 0 };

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
};

} // namespace pelmora
