#pragma once

#include "CrossoverSection.h"

#include <algorithm>
#include <cmath>

namespace pelmora
{

inline constexpr float kDimGain = 0.17782794f; // -15 dB
inline constexpr int kNumBandGains = 6;        // All (the dry mix) and five bands

/** Crossover corners, one low-pass/high-pass pair each. */
inline constexpr double kCrossoverCorners[4] { 80.0, 250.0, 1000.0, 5000.0 };

/** Moves each band gain one step towards 1 for the soloed entry (index 0 =
    All, clamped into 0..5) and towards 0 for the others, stopping on the target. */
inline void stepBandGains(float (&gains)[kNumBandGains], int soloIndex, float step) noexcept
{
    const int solo = std::clamp(soloIndex, 0, kNumBandGains - 1);
    for (int k = 0; k < kNumBandGains; ++k)
    {
        if (k == solo)
            gains[k] = std::min(gains[k] + step, 1.0f);
        else
            gains[k] = std::max(gains[k] - step, 0.0f);
    }
}

/** Stereo in place: 0 Stereo, 1 Mono and 2 Mid (L = R = mid), 3 Side (L = s,
    R = -s); anything else is Stereo. */
inline void applyMonitorMode(int mode, float& left, float& right) noexcept
{
    if (mode == 1 || mode == 2)
    {
        left = right = 0.5f * (left + right);
    }
    else if (mode == 3)
    {
        const float s = 0.5f * (left - right);
        left = s;
        right = -s;
    }
}

/** Correlation from the averaged products; 0 when either side is silent. */
inline float correlationFrom(float sumLR, float sumLL, float sumRR) noexcept
{
    const float root = std::sqrt(sumLL * sumRR);
    if (! (root >= 0.0000001f))
        return 0.0f;
    return std::clamp(sumLR / root, -1.0f, 1.0f);
}

} // namespace pelmora
