#pragma once

#include <algorithm>
#include <cmath>

namespace pelmora
{

/** One Butterworth biquad run twice in series per channel: a 4th-order
    Linkwitz-Riley low-pass or high-pass. Identity until given coefficients. */
struct CrossoverSection
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double state[2][2][2] {}; // [pass][channel][s1,s2]

    /** Sections for a cutoff at a rate r (already at least 8000 Hz); the cutoff
        is held to 0.45 r so the bilinear warp stays well below Nyquist. */
    static CrossoverSection lowPass(double cutoff, double rate) noexcept { return design(cutoff, rate, true); }
    static CrossoverSection highPass(double cutoff, double rate) noexcept { return design(cutoff, rate, false); }

    void reset() noexcept { *this = CrossoverSection { b0, b1, b2, a1, a2 }; }

    bool hasFiniteState() const noexcept
    {
        const double* s = &state[0][0][0];
        return std::all_of(s, s + 8, [](double v) { return std::isfinite(v); });
    }

    void process(double& left, double& right) noexcept
    {
        left = runPass(runPass(left, state[0][0]), state[1][0]);
        right = runPass(runPass(right, state[0][1]), state[1][1]);
    }

private:
    static CrossoverSection design(double cutoff, double rate, bool low) noexcept
    {
        const double f = std::min(cutoff, 0.45 * rate);
        const double k = std::tan(3.14159265358979323846 * f / rate);
        const double k2 = k * k;
        const double sqrt2 = 1.41421356237309504880;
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
        return s;
    }

    double runPass(double x, double* s) noexcept
    {
        const double y = b0 * x + s[0];
        s[0] = b1 * x - a1 * y + s[1];
        s[1] = b2 * x - a2 * y;
        return y;
    }
};

} // namespace pelmora
