#pragma once

#include "Relaxed.h"

#include <algorithm>
#include <cmath>

namespace pelmora
{

/** K-weighted short-term loudness (3 s in 100 ms blocks, ungated), window
    sample peak, peak-to-loudness ratio and decaying peaks of one stereo signal.
    processSample runs on the audio thread; the published values are read by
    the editor at any time. */
class LufsMeter
{
public:
    static constexpr int kWindowBlocks = 30;

    /** Transposed direct form II biquad coefficients (a0 normalised to 1). */
    struct Coefficients
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    /** K-weighting stage 1 (high shelf) and stage 2 (high-pass) for a rate. */
    static Coefficients shelfCoefficients(double rate) noexcept;
    static Coefficients highPassCoefficients(double rate) noexcept;

    /** rate is already at least 8000 Hz. Clears everything the meter holds. */
    void prepare(double rate) noexcept;

    void processSample(float left, float right) noexcept
    {
        // max(decayed, |x|) keeps a NaN sample from replacing the running peak.
        livePeakL = std::max(livePeakL * peakDecay, std::abs(left));
        livePeakR = std::max(livePeakR * peakDecay, std::abs(right));
        blockPeak = std::max(blockPeak, std::max(std::abs(left), std::abs(right)));

        const double yL = runStage(highPass, runStage(shelf, left, filterState[0]), filterState[2]);
        const double yR = runStage(highPass, runStage(shelf, right, filterState[1]), filterState[3]);
        energySum += yL * yL + yR * yR;
        if (++blockCount >= blockSamples)
            closeBlock();
    }

    int blockSamples = 4800;
    float peakDecay = 0.9998f;
    Coefficients shelf, highPass;
    double filterState[4][2] {}; // shelf L, shelf R, high-pass L, high-pass R
    double energySum = 0.0;
    float blockPeak = 0.0f;
    int blockCount = 0;
    int ringIndex = 0;
    int ringFilled = 0;
    double blockMeans[kWindowBlocks] {};
    float blockPeaks[kWindowBlocks] {};
    float livePeakL = 0.0f, livePeakR = 0.0f;

    Relaxed<float> shortTermLufs { -70.0f };
    Relaxed<float> windowPeakDb { -70.0f };
    Relaxed<float> plrDb { 0.0f };
    Relaxed<float> peakHoldL { 0.0f };
    Relaxed<float> peakHoldR { 0.0f };

private:
    static double runStage(const Coefficients& c, double x, double* s) noexcept
    {
        const double y = c.b0 * x + s[0];
        s[0] = c.b1 * x - c.a1 * y + s[1];
        s[1] = c.b2 * x - c.a2 * y;
        return y;
    }

    void closeBlock() noexcept;
};

} // namespace pelmora
