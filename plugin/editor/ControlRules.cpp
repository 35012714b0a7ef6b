#include "ControlRules.h"

#include <algorithm>
#include <cmath>

namespace pelmora
{

namespace
{
LoopPoints clampFileLoop(double in, double out)
{
    in = in < 0.0 ? 0.0 : std::min(in, 0.99);
    out = out < 0.01 ? 0.01 : std::min(out, 1.0);
    if (out - in < 0.01)
    {
        in = std::min(in, 0.98);
        out = std::min(in + 0.01, 1.0);
    }
    return { in, out };
}

double finiteOrZero(double p) { return std::isfinite(p) ? p : 0.0; }

LoopPoints clampFrozenLoop(double in, double out)
{
    in = in < 0.0 ? 0.0 : std::min(in, 0.98);
    out = out < 0.02 ? 0.02 : std::min(out, 1.0);
    if (out - in < 0.02)
        out = std::min(in + 0.02, 1.0);
    return { in, out };
}
} // namespace

LoopPoints fileLoopIn(double p, bool loopEnabled, double currentOut)
{
    p = finiteOrZero(p);
    const double out0 = loopEnabled ? currentOut : 1.0;
    const double out = out0 > p + 0.01 ? out0 : std::min(p + 0.15, 1.0);
    return clampFileLoop(p, out);
}

LoopPoints fileLoopOut(double p, bool loopEnabled, double currentIn)
{
    p = finiteOrZero(p);
    const double in0 = loopEnabled ? currentIn : 0.0;
    const double in = p - 0.01 > in0 ? in0 : std::max(p - 0.15, 0.0);
    return clampFileLoop(in, p);
}

LoopPoints frozenLoopIn(double p, bool customRegion, double currentEnd)
{
    p = finiteOrZero(p);
    const double out0 = customRegion ? currentEnd : 1.0;
    const double out = out0 > p + 0.02 ? out0 : std::min(p + 0.2, 1.0);
    return clampFrozenLoop(p, out);
}

LoopPoints frozenLoopOut(double p, bool customRegion, double currentStart)
{
    p = finiteOrZero(p);
    const double in0 = customRegion ? currentStart : 0.0;
    const double in = p - 0.02 > in0 ? in0 : std::max(p - 0.2, 0.0);
    return clampFrozenLoop(in, p);
}

std::optional<float> matchedTrimDb(float a, float b, float currentTrimDb)
{
    if (! (a > -55.0f && b > -55.0f))
        return std::nullopt;
    return juce::jlimit(-24.0f, 12.0f, currentTrimDb + (a - b));
}

juce::String loadedFilesMessage(int count)
{
    return "LOADED " + juce::String(count) + (count == 1 ? " FILE" : " FILES");
}

int clampedPlaylistScroll(int scroll, int trackCount, int visibleRows)
{
    return juce::jlimit(0, std::max(0, trackCount - std::max(visibleRows, 0)), scroll);
}

} // namespace pelmora
