#pragma once

#include "CrossoverSection.h"

#include <algorithm>
#include <cmath>

namespace pelmora
{

inline constexpr float kDimGain = 0.17782794f; // -15 dB
inline constexpr int kNumBandGains = 6;        // All (the dry mix) and five bands

/** One stereo sample of the chain. */
struct StereoSample
{
    float left, right;
};

/** The five bands of the crossover tree for a run of samples, left and right
    in the lanes, and what lies above 250 Hz on the way. */
struct CrossoverBands
{
    static constexpr int kRun = 128;
    dsp::StereoLanes sub[kRun], low[kRun], rest[kRun], lowMid[kRun], highMid[kRun], high[kRun];
};

/** A/B crossfade: w = 0 is A, 1 is B. */
inline StereoSample crossfade(StereoSample a, StereoSample b, float w) noexcept
{
    return { w * b.left + (1.0f - w) * a.left, w * b.right + (1.0f - w) * a.right };
}

/** The band-solo output of sample i of a run: the dry mix and the five bands
    weighted by their ramped gains, summed in double. */
inline StereoSample mixBands(const float (&g)[kNumBandGains], dsp::StereoLanes dry, const CrossoverBands& b,
                             int i) noexcept
{
    const dsp::StereoLanes sum = (double) g[0] * dry + (double) g[1] * b.sub[i] + (double) g[2] * b.low[i]
                                 + (double) g[3] * b.lowMid[i] + (double) g[4] * b.highMid[i]
                                 + (double) g[5] * b.high[i];
    return { static_cast<float>(sum[0]), static_cast<float>(sum[1]) };
}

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

/** Whether the gains sit on the targets stepBandGains heads for, where a step
    leaves every one of them as it is (a -0 would come back as +0). */
inline bool bandGainsSettled(const float (&gains)[kNumBandGains], int soloIndex) noexcept
{
    const int solo = std::clamp(soloIndex, 0, kNumBandGains - 1);
    for (int k = 0; k < kNumBandGains; ++k)
        if (k == solo ? gains[k] != 1.0f : (gains[k] != 0.0f || std::signbit(gains[k])))
            return false;
    return true;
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

/** Exponential averages of L R, L L and R R of the monitored output. */
struct CorrelationSums
{
    float lr, ll, rr;
    float coef;

    void add(StereoSample s) noexcept
    {
        lr += (s.left * s.right - lr) * coef;
        ll += (s.left * s.left - ll) * coef;
        rr += (s.right * s.right - rr) * coef;
    }
};

/** Correlation from the averaged products; 0 when either side is silent. */
inline float correlationFrom(float sumLR, float sumLL, float sumRR) noexcept
{
    const float root = std::sqrt(sumLL * sumRR);
    if (! (root >= 0.0000001f))
        return 0.0f;
    return std::clamp(sumLR / root, -1.0f, 1.0f);
}

} // namespace pelmora
