#pragma once

#include <algorithm>

namespace pelmora
{

/** A file player loop region as fractions of the track. */
struct LoopRegion
{
    double in = 0.0, out = 1.0;
};

/** The loop start, wherever it comes from: 0..0.99. */
inline double clampLoopIn(double in) noexcept { return in < 0.0 ? 0.0 : std::min(in, 0.99); }

/** A region the user sets (region drag, loop handles, IN/OUT): out within
    0.01..1, and a region narrower than 0.01 widened to 0.01, moved back from
    the end when it would pass it. */
inline LoopRegion clampEditedLoopRegion(double in, double out) noexcept
{
    LoopRegion r { clampLoopIn(in), out < 0.01 ? 0.01 : std::min(out, 1.0) };
    if (r.out - r.in < 0.01)
    {
        r.in = std::min(r.in, 0.98);
        r.out = std::min(r.in + 0.01, 1.0);
    }
    return r;
}

/** A region read back from a saved state: out at least 0.01 past the start
    (at most 1), and at most 1. */
inline LoopRegion clampSavedLoopRegion(double in, double out) noexcept
{
    LoopRegion r { clampLoopIn(in), 1.0 };
    const double lo = std::min(r.in + 0.01, 1.0);
    r.out = out < lo ? lo : std::min(out, 1.0);
    return r;
}

} // namespace pelmora
