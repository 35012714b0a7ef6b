#include "LufsMeter.h"

namespace pelmora
{

namespace
{
LufsMeter::Coefficients bilinear(double f0, double q, double rate, double vh, double vb, double vl) noexcept
{
    const double k = std::tan(dsp::kPi * f0 / rate);
    const double a0 = 1.0 + k / q + k * k;
    LufsMeter::Coefficients c;
    c.b0 = (vh + vb * k / q + vl * k * k) / a0;
    c.b1 = 2.0 * (vl * k * k - vh) / a0;
    c.b2 = (vh - vb * k / q + vl * k * k) / a0;
    c.a1 = 2.0 * (k * k - 1.0) / a0;
    c.a2 = (1.0 - k / q + k * k) / a0;
    return c;
}
} // namespace

LufsMeter::Coefficients LufsMeter::shelfCoefficients(double rate) noexcept
{
    return bilinear(1681.974450955533, 0.7071752369554196, rate, 1.5848647011308556, 1.2587209302325617, 1.0);
}

LufsMeter::Coefficients LufsMeter::highPassCoefficients(double rate) noexcept
{
    // The high-pass keeps only the b = (1, -2, 1) / a0 numerator.
    return bilinear(38.13547087602444, 0.5003270373238773, rate, 1.0, 0.0, 0.0);
}

void LufsMeter::prepare(double rate) noexcept
{
    blockSamples = std::max(1, static_cast<int>(std::llround(0.1 * rate)));
    peakDecay = static_cast<float>(std::exp(-1.0 / (0.12 * rate)));
    shelf = shelfCoefficients(rate);
    highPass = highPassCoefficients(rate);
    shelfLanes = dsp::BiquadLanes(shelf);
    highPassLanes = dsp::BiquadLanes(highPass);
    resetFilters();
    energySum = 0.0;
    blockPeak = 0.0f;
    blockCount = 0;
    ringIndex = 0;
    ringFilled = 0;
    std::fill(std::begin(blockMeans), std::end(blockMeans), 0.0);
    std::fill(std::begin(blockPeaks), std::end(blockPeaks), 0.0f);
    livePeakL = livePeakR = 0.0f;
    shortTermLufs = -70.0f;
    windowPeakDb = -70.0f;
    plrDb = 0.0f;
    peakHoldL = 0.0f;
    peakHoldR = 0.0f;
}

void LufsMeter::process(const float* left, const float* right, int n) noexcept
{
    while (n > 0)
    {
        // Up to the next block end; blockCount < blockSamples between calls.
        const int run = std::min(n, blockSamples - blockCount);
        float peakL = livePeakL, peakR = livePeakR, peak = blockPeak;
        const float decay = peakDecay;
        double energy = energySum;
        const dsp::BiquadLanes shelfC = shelfLanes, highPassC = highPassLanes;
        dsp::StereoLanes shelfS[2] { filterState[0][0], filterState[0][1] };
        dsp::StereoLanes highPassS[2] { filterState[1][0], filterState[1][1] };
        for (int i = 0; i < run; ++i)
        {
            const float l = left[i], r = right[i];
            peakL = std::max(peakL * decay, std::abs(l));
            peakR = std::max(peakR * decay, std::abs(r));
            peak = std::max(peak, std::max(std::abs(l), std::abs(r)));
            const dsp::StereoLanes x { l, r };
            const auto y = dsp::biquadStep(highPassC, dsp::biquadStep(shelfC, x, shelfS), highPassS);
            const auto squares = y * y;
            energy += squares[0] + squares[1];
        }
        livePeakL = peakL;
        livePeakR = peakR;
        blockPeak = peak;
        energySum = energy;
        filterState[0][0] = shelfS[0];
        filterState[0][1] = shelfS[1];
        filterState[1][0] = highPassS[0];
        filterState[1][1] = highPassS[1];
        left += run;
        right += run;
        n -= run;
        blockCount += run;
        if (blockCount >= blockSamples)
            closeBlock();
    }
}

void LufsMeter::resetFilters() noexcept
{
    for (auto& stage : filterState)
        stage[0] = stage[1] = dsp::StereoLanes {};
}

void LufsMeter::closeBlock() noexcept
{
    double mean = energySum / blockCount;
    if (! std::isfinite(mean))
    {
        // A non-finite input would otherwise stay in the filters for good;
        // count the block as silent and start the filters afresh.
        resetFilters();
        mean = 0.0;
    }
    if (! std::isfinite(livePeakL))
        livePeakL = 0.0f;
    if (! std::isfinite(livePeakR))
        livePeakR = 0.0f;

    blockMeans[ringIndex] = mean;
    blockPeaks[ringIndex] = blockPeak;
    ringIndex = (ringIndex + 1) % kWindowBlocks;
    ringFilled = std::min(ringFilled + 1, kWindowBlocks);
    energySum = 0.0;
    blockPeak = 0.0f;
    blockCount = 0;

    double sum = 0.0;
    float peak = 0.0f;
    for (int i = 0; i < ringFilled; ++i)
    {
        sum += blockMeans[i];
        peak = std::max(peak, blockPeaks[i]);
    }
    const double windowMean = sum / ringFilled;

    const float lufs = windowMean > 1.0e-12
                           ? static_cast<float>(std::clamp(-0.691 + 10.0 * std::log10(windowMean), -70.0, 6.0))
                           : -70.0f;
    const float peakDb = peak > 0.00001f ? std::clamp(20.0f * std::log10(peak), -70.0f, 12.0f) : -70.0f;
    const float plr =
        (peak > 0.00001f && lufs > -60.0f && peakDb > -60.0f) ? std::clamp(peakDb - lufs, 0.0f, 36.0f) : 0.0f;
    shortTermLufs = lufs;
    windowPeakDb = peakDb;
    plrDb = plr;
}

} // namespace pelmora
