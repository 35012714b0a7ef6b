#pragma once

#include <algorithm>
#include <numbers>

namespace pelmora::dsp
{

inline constexpr double kPi = std::numbers::pi;

/** The lowest rate the engine designs for: coefficients, ramps and history
    sizes use max(8000, host rate), so a host at an odd low rate still gets
    sane filters. Only the three gain smoothers take the host rate as it is. */
inline constexpr double kMinEngineRate = 8000.0;

inline double engineRate(double hostRate) noexcept { return std::max(kMinEngineRate, hostRate); }

/** Catmull-Rom cubic through four equally spaced samples, between x1 (t = 0)
    and x2 (t = 1), in single precision. Built once, it can be evaluated at
    several points (the ceiling's inter-sample estimate). */
struct CatmullRom
{
    CatmullRom(float x0, float x1, float x2, float x3) noexcept
        : y1(x1), c1(0.5f * (x2 - x0)), c2(x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3),
          c3(0.5f * (x3 - x0) + 1.5f * (x1 - x2))
    {
    }

    float at(float t) const noexcept { return y1 + t * (c1 + t * (c2 + t * c3)); }

    float y1, c1, c2, c3;
};

inline float catmullRom(float x0, float x1, float x2, float x3, float t) noexcept
{
    return CatmullRom(x0, x1, x2, x3).at(t);
}

/** Biquad coefficients with a0 normalised to 1. */
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/** Two doubles processed as one: the left and right channel of a stereo
    sample. Each lane does exactly the operations the scalar code does, in the
    same order, so results are bit-identical to processing the channels one
    after the other. */
using StereoLanes = double __attribute__((vector_size(2 * sizeof(double))));

/** Biquad coefficients copied into both lanes, so that a stereo step needs no
    broadcast per sample. */
struct BiquadLanes
{
    BiquadLanes() = default;
    explicit BiquadLanes(const BiquadCoefficients& c) noexcept
        : b0 { c.b0, c.b0 }, b1 { c.b1, c.b1 }, b2 { c.b2, c.b2 }, a1 { c.a1, c.a1 }, a2 { c.a2, c.a2 }
    {
    }

    StereoLanes b0 { 1.0, 1.0 }, b1 {}, b2 {}, a1 {}, a2 {};
};

/** One transposed direct form II step, y = b0 x + s1; s1 = b1 x - a1 y + s2;
    s2 = b2 x - a2 y: on a double with BiquadCoefficients, or on StereoLanes
    (a state per lane) with either. */
template <typename Coefficients, typename T>
inline T biquadStep(const Coefficients& c, T x, T (&s)[2]) noexcept
{
    const T y = c.b0 * x + s[0];
    s[0] = c.b1 * x - c.a1 * y + s[1];
    s[1] = c.b2 * x - c.a2 * y;
    return y;
}

} // namespace pelmora::dsp
