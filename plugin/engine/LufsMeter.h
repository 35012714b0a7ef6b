#pragma once

#include "DspMath.h"
#include "Relaxed.h"

#include <algorithm>
#include <cmath>

namespace pelmora
{

/** K-weighted short-term loudness (3 s in 100 ms blocks, ungated), window
    sample peak, peak-to-loudness ratio and decaying peaks of one stereo signal.
    process and processPair run on the audio thread; the published values are
    read by the editor at any time. */
class LufsMeter
{
public:
    static constexpr int kWindowBlocks = 30;

    /** Transposed direct form II biquad coefficients (a0 normalised to 1). */
    using Coefficients = dsp::BiquadCoefficients;

    /** K-weighting stage 1 (high shelf) and stage 2 (high-pass) for a rate. */
    static Coefficients shelfCoefficients(double rate) noexcept;
    static Coefficients highPassCoefficients(double rate) noexcept;

    /** rate is already at least 8000 Hz. Clears everything the meter holds. */
    void prepare(double rate) noexcept;

    /** One sample: the same as process on a run of one. */
    void processSample(float left, float right) noexcept { process(&left, &right, 1); }

    /** n samples at once, with the running state held in registers between
        the 100 ms block ends. */
    void process(const float* left, const float* right, int n) noexcept;

    /** a.process(aLeft, aRight, n) and b.process(bLeft, bRight, n) in one
        pass where the processor has AVX2, with the same results: the four
        channels share 256-bit vectors. Meters whose blocks do not end together,
        or a processor without AVX2, run them one after the other. */
    static void processPair(LufsMeter& a, const float* aLeft, const float* aRight, LufsMeter& b, const float* bLeft,
                            const float* bRight, int n) noexcept;

    int blockSamples = 4800;
    float peakDecay = 0.9998f;
    dsp::StereoLanes filterState[2][2] {}; // [shelf, high-pass][s1, s2], lanes left and right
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
    friend struct LufsMeterPair;
    dsp::BiquadLanes shelfLanes, highPassLanes; // the two K-weighting stages, in both lanes

    void resetFilters() noexcept;
    void closeBlock() noexcept;
};

} // namespace pelmora
