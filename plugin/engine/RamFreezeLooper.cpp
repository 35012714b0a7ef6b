#include "RamFreezeLooper.h"

#include <algorithm>

namespace pelmora
{

void RamFreezeLooper::prepare(double rate)
{
    sampleRate = rate;
    reset();
}

void RamFreezeLooper::reset()
{
    frozen = false;
    publishedFrozen = false;
    publishedProgress = 1.0f;
    regionEdited = false;
    seekRequest = -1.0f;
}

void RamFreezeLooper::updateFreeze(bool, double, bool, bool) noexcept {}
void RamFreezeLooper::record(const float*, const float*, int) noexcept {}
void RamFreezeLooper::renderChunk(float*, float*, int) noexcept {}

void RamFreezeLooper::requestSeek(float fraction) noexcept
{
    seekRequest.store(std::clamp(fraction, 0.0f, 0.999f));
}

void RamFreezeLooper::setRegion(double start, double end, bool custom) noexcept
{
    regionStartFraction = start;
    regionEndFraction = end;
    customRegion = custom;
}

void RamFreezeLooper::markRegionEdited() noexcept { regionEdited.store(true); }

} // namespace pelmora
