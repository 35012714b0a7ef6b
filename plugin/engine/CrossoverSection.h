#pragma once

namespace pelmora
{

/** One Butterworth biquad run twice in series per channel: a 4th-order
    Linkwitz-Riley low-pass or high-pass. Identity until given coefficients. */
struct CrossoverSection
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double state[2][2][2] {}; // [pass][channel][s1,s2]

    void reset() noexcept { *this = CrossoverSection { b0, b1, b2, a1, a2 }; }

    void process(double& left, double& right) noexcept
    {
        left = runPass(runPass(left, state[0][0]), state[1][0]);
        right = runPass(runPass(right, state[0][1]), state[1][1]);
    }

private:
    double runPass(double x, double* s) noexcept
    {
        const double y = b0 * x + s[0];
        s[0] = b1 * x - a1 * y + s[1];
        s[1] = b2 * x - a2 * y;
        return y;
    }
};

} // namespace pelmora
