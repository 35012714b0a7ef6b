#pragma once

#include "DspMath.h"

#include <algorithm>
#include <cmath>

namespace pelmora
{

/** -0.3 dBFS, the level B is held under. */
inline constexpr float kCeilingLevel = 0.96605086f;

/** B samples beyond this (about +120 dBFS) are not audio; they are dropped with
    the non-finite ones so the trim cannot overflow them into infinities. */
inline constexpr float kMaxReferenceSample = 1.0e6f;

/** B as it enters the chain: NaN, infinities and absurd values become 0. */
inline float sanitiseReferenceSample(float x) noexcept { return std::abs(x) <= kMaxReferenceSample ? x : 0.0f; }

/** One block of the continuous loudness auto-match: moves the offset so that
    B's short-term loudness (measured after the trim that carries the offset)
    follows A's; runs back to 0 at 12 dB/s when switched off. */
inline float autoMatchStep(float offsetDb, bool enabled, float lufsA, float lufsB, float dt) noexcept
{
    if (enabled)
    {
        if (lufsA > -50.0f && lufsB > -50.0f)
        {
            const float d = std::clamp(lufsA - lufsB, -6.0f, 6.0f);
            const float rate = std::clamp(0.75f * d, -2.5f, 2.5f);
            return std::clamp(offsetDb + rate * dt, -24.0f, 18.0f);
        }
        return offsetDb;
    }
    const float step = 12.0f * dt;
    if (step >= std::abs(offsetDb))
        return 0.0f;
    return offsetDb > 0.0f ? offsetDb - step : offsetDb + step;
}

/** The linear trim gain B heads for: user trim plus auto-match, -36..+18 dB. */
inline float trimTargetGain(float offsetDb, float trimDb) noexcept
{
    return std::pow(10.0f, std::clamp(offsetDb + trimDb, -36.0f, 18.0f) / 20.0f);
}

/** True-peak safety ceiling without look-ahead: a Catmull-Rom estimate of the
    inter-sample peak between the two previous samples, instant attack, 50 ms
    release, and a hard clip at the ceiling as the last word. */
struct CeilingLimiter
{
    float historyL[3] {}, historyR[3] {}; // previous trimmed samples, oldest first
    float gain = 1.0f;
    float minGain = 1.0f; // smallest gain since the block began
    float releaseCoef = 0.0004f;

    static float releaseCoefFor(double rate) noexcept
    {
        return static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * rate)));
    }

    /** The block's largest reduction in dB (-24..0), from the smallest gain. */
    static float reductionDbFor(float smallestGain) noexcept
    {
        if (smallestGain >= 0.9995f)
            return 0.0f;
        return std::max(-24.0f, 20.0f * std::log10(std::max(smallestGain, 0.0001f)));
    }

    /** One sample: the same as processRun on a run of one. */
    void process(float& left, float& right, bool enabled) noexcept { processRun(&left, &right, 1, enabled); }

    /** The longest run processRun takes. */
    static constexpr int kMaxRun = 128;

    /** A run of n (at most kMaxRun) samples in place. The estimates do not
        depend on the gain, so they are made for the whole run first, where
        they can go several samples to a vector; only the gain then runs
        sample by sample. */
    void processRun(float* left, float* right, int n, bool enabled) noexcept
    {
        float targets[kMaxRun];
        estimateRun(historyL, left, targets, n);
        float peaksR[kMaxRun];
        estimateRun(historyR, right, peaksR, n);
        if (! enabled)
        {
            gain = 1.0f;
            return;
        }
        // Written as min and max rather than branches: a signal at the ceiling
        // flips these choices at random, and mispredictions would cost more
        // than the limiter's arithmetic. Each form gives the same value as the
        // choice it stands for:
        // - target C / peak when peak > C, else 1 (C / 0 is infinity, so 1);
        // - instant attack when the gain is above the target, else release:
        //   a release step moves less than half-way (releaseCoef <= 0.5), so it
        //   ends above the target from above and at or below it from below;
        // - the hard clip at +-C.
        for (int i = 0; i < n; ++i)
            targets[i] = std::min(1.0f, kCeilingLevel / std::max(targets[i], peaksR[i]));
        float g = gain, smallest = minGain;
        const float coef = releaseCoef;
        for (int i = 0; i < n; ++i)
        {
            const float released = g + (targets[i] - g) * coef;
            g = std::min(released, targets[i]);
            smallest = std::min(smallest, g);
            left[i] = std::min(std::max(left[i] * g, -kCeilingLevel), kCeilingLevel);
            right[i] = std::min(std::max(right[i] * g, -kCeilingLevel), kCeilingLevel);
        }
        gain = g;
        minGain = smallest;
    }

private:
    /** Shifts a run of n samples x into the history h; peaks[i] is the largest
        of |x[i]| and the estimate at a quarter, half and three quarters between
        the two samples before it. */
    static void estimateRun(float (&h)[3], const float* x, float* peaks, int n) noexcept
    {
        float line[3 + kMaxRun];
        std::copy(h, h + 3, line);
        std::copy(x, x + n, line + 3);
        for (int i = 0; i < n; ++i)
            peaks[i] = estimate(line[i], line[i + 1], line[i + 2], line[i + 3]);
        std::copy(line + n, line + n + 3, h);
    }

    static float estimate(float y0, float y1, float y2, float y3) noexcept
    {
        const dsp::CatmullRom cubic(y0, y1, y2, y3);
        auto at = [&](float t) { return std::abs(cubic.at(t)); };
        return std::max(std::max(std::abs(y3), at(0.25f)), std::max(at(0.5f), at(0.75f)));
    }
};

} // namespace pelmora
