#pragma once

#include "DspMath.h"

#include <algorithm>
#include <cmath>

namespace pelmora
{

/** One Butterworth biquad run twice in series per channel: a 4th-order
    Linkwitz-Riley low-pass or high-pass. Identity until given coefficients.
    Left and right run side by side as the two lanes of one vector, each lane
    doing the scalar operations in the scalar order. */
struct CrossoverSection : dsp::BiquadCoefficients
{
    dsp::BiquadLanes lanes;          // the coefficients above, in both lanes
    dsp::StereoLanes state[2][2] {}; // [pass][s1, s2], lanes left and right

    /** Sections for a cutoff at a rate r (already at least 8000 Hz); the cutoff
        is held to 0.45 r so the bilinear warp stays well below Nyquist. */
    static CrossoverSection lowPass(double cutoff, double rate) noexcept { return design(cutoff, rate, true); }
    static CrossoverSection highPass(double cutoff, double rate) noexcept { return design(cutoff, rate, false); }

    void reset() noexcept
    {
        for (auto& pass : state)
            pass[0] = pass[1] = dsp::StereoLanes {};
    }

    bool hasFiniteState() const noexcept
    {
        for (const auto& pass : state)
            for (const auto& s : pass)
                if (! std::isfinite(s[0]) || ! std::isfinite(s[1]))
                    return false;
        return true;
    }

    dsp::StereoLanes process(dsp::StereoLanes x) noexcept
    {
        return dsp::biquadStep(lanes, dsp::biquadStep(lanes, x, state[0]), state[1]);
    }

    void process(double& left, double& right) noexcept
    {
        const auto y = process(dsp::StereoLanes { left, right });
        left = y[0];
        right = y[1];
    }

private:
    static CrossoverSection design(double cutoff, double rate, bool low) noexcept
    {
        const double f = std::min(cutoff, 0.45 * rate);
        const double k = std::tan(dsp::kPi * f / rate);
        const double k2 = k * k;
        const double sqrt2 = std::numbers::sqrt2;
        const double n = 1.0 / (1.0 + sqrt2 * k + k2);
        CrossoverSection s;
        if (low)
        {
            s.b0 = k2 * n;
            s.b1 = 2.0 * k2 * n;
            s.b2 = k2 * n;
        }
        else
        {
            s.b0 = n;
            s.b1 = -2.0 * n;
            s.b2 = n;
        }
        s.a1 = 2.0 * (k2 - 1.0) * n;
        s.a2 = (1.0 - sqrt2 * k + k2) * n;
        s.lanes = dsp::BiquadLanes(s);
        return s;
    }
};

} // namespace pelmora
