#pragma once

#include "Relaxed.h"

namespace pelmora
{

/** K-weighted short-term loudness, window peak and peak holds of one stereo signal. */
class LufsMeter
{
public:
    void prepare(double rate);
    void processSample(float left, float right) noexcept;

    float livePeakL = 0.0f, livePeakR = 0.0f;

    Relaxed<float> shortTermLufs { -70.0f };
    Relaxed<float> windowPeakDb { -70.0f };
    Relaxed<float> plrDb { 0.0f };
    Relaxed<float> peakHoldL { 0.0f };
    Relaxed<float> peakHoldR { 0.0f };
};

} // namespace pelmora
