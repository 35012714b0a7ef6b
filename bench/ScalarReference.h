/*
 * Runs the processor's per-sample chain in plain scalar code so the bench has an output to compare
 * against. Chain::prepare builds eight crossover sections, two loudness meters, a ceiling and
 * three smoothers from the rate and Settings. Chain::change moves smoother targets between blocks.
 * Chain::runBlock mixes the caller's A buffers with a trimmed, ceiling-limited B, splits the mix
 * into bands, applies band gains, monitor mode and dim, and writes the result back over A. Every
 * filter keeps separate state per channel. Meter readings, scope rings and correlation sums
 * persist across runBlock calls, and the meter readings feed the next block's auto-match step.
 */
#pragma once

// The per-sample chain as it was before left and right ran as two-lane
// vectors: one channel at a time through the crossover tree and the
// K-weighting, and the ceiling with branches. The bench times it beside the
// engine and checks that both give the same output, bit for bit.
#include "OutputStage.h"
#include "ReferenceConditioning.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace scalar_reference
{

struct CrossoverSection
{
    // Biquad coefficients with a0 normalised to 1. The defaults pass the signal through unchanged,
    // because y = x while the state stays zero.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    // Each sample runs the same biquad twice in series, so each pass needs its own two state
    // values per channel.
    double state[2][2][2] {}; // [pass][channel][s1,s2]

    // Copies only the coefficients. The state starts at zero through its member initialiser.
    static CrossoverSection from(const pelmora::CrossoverSection& c) { return { c.b0, c.b1, c.b2, c.a1, c.a2 }; }

    void process(double& left, double& right) noexcept
    {
        // Cascading the same biquad twice squares its response. Each channel walks its own pair of
        // state rows, so left never disturbs right.
        left = runPass(runPass(left, state[0][0]), state[1][0]);
        right = runPass(runPass(right, state[0][1]), state[1][1]);
    }

    double runPass(double x, double* s) noexcept
    {
        // Transposed direct form II. y reads the stored s[0], then s[0] is rebuilt from the old
        // s[1] before s[1] is overwritten, so this order of the three steps must be kept.
        const double y = b0 * x + s[0];
        s[0] = b1 * x - a1 * y + s[1];
        s[1] = b2 * x - a2 * y;
        return y;
    }
};

/** The loudness meter with one channel at a time through the K-weighting. */
struct LufsMeter
{
    // Thirty blocks of about 0.1 s each make a three-second short-term window.
    static constexpr int kWindowBlocks = 30;
    using Coefficients = pelmora::LufsMeter::Coefficients;

    // Assigning a default meter first clears the ring, the sums and the filter state. At 48 kHz a
    // block is llround(4800) = 4800 samples and peakDecay is exp(-1/5760), about 0.999826. The max
    // with 1 keeps very low rates from giving an empty block.
    void prepare(double rate) noexcept
    {
        *this = LufsMeter {};
        blockSamples = std::max(1, static_cast<int>(std::llround(0.1 * rate)));
        peakDecay = static_cast<float>(std::exp(-1.0 / (0.12 * rate)));
        shelf = pelmora::LufsMeter::shelfCoefficients(rate);
        highPass = pelmora::LufsMeter::highPassCoefficients(rate);
    }

    void processSample(float left, float right) noexcept
    {
        // Live peaks decay every sample and jump to any larger absolute sample. blockPeak holds
        // the largest value of either channel since the last closed block.
        livePeakL = std::max(livePeakL * peakDecay, std::abs(left));
        livePeakR = std::max(livePeakR * peakDecay, std::abs(right));
        blockPeak = std::max(blockPeak, std::max(std::abs(left), std::abs(right)));

        // K-weighting runs the shelf, then the high-pass. Rows 0 and 2 hold left's state, rows 1
        // and 3 hold right's.
        const double yL = runStage(highPass, runStage(shelf, left, filterState[0]), filterState[2]);
        const double yR = runStage(highPass, runStage(shelf, right, filterState[1]), filterState[3]);
        // The energy of the two channels is summed, not averaged.
        energySum += yL * yL + yR * yR;
        if (++blockCount >= blockSamples)
            closeBlock();
    }

    static double runStage(const Coefficients& c, double x, double* s) noexcept
    {
        const double y = c.b0 * x + s[0];
        s[0] = c.b1 * x - c.a1 * y + s[1];
        s[1] = c.b2 * x - c.a2 * y;
        return y;
    }

    void closeBlock() noexcept
    {
        // blockCount is at least 1 here, so the division is defined. A non-finite mean clears all
        // filter state so the meter can recover, and that block counts as silence.
        double mean = energySum / blockCount;
        if (! std::isfinite(mean))
        {
            for (auto& s : filterState)
                s[0] = s[1] = 0.0;
            mean = 0.0;
        }
        if (! std::isfinite(livePeakL))
            livePeakL = 0.0f;
        if (! std::isfinite(livePeakR))
            livePeakR = 0.0f;

        blockMeans[ringIndex] = mean;
        blockPeaks[ringIndex] = blockPeak;
        // ringFilled grows to 30 and then stays there. During the first three seconds the window
        // averages only the slots filled so far.
        ringIndex = (ringIndex + 1) % kWindowBlocks;
        ringFilled = std::min(ringFilled + 1, kWindowBlocks);
        energySum = 0.0;
        blockPeak = 0.0f;
        blockCount = 0;

        // The window is recomputed from every filled slot at each block. Slot order does not
        // matter for a mean or a maximum.
        double sum = 0.0;
        float peak = 0.0f;
        for (int i = 0; i < ringFilled; ++i)
        {
            sum += blockMeans[i];
            peak = std::max(peak, blockPeaks[i]);
        }
        const double windowMean = sum / ringFilled;
        // For example, a window mean of 0.01 gives -0.691 + 10 × (-2) = -20.691 LUFS. The result
        // is clamped to [-70, 6], and a mean at or below 1e-12 reads -70.
        shortTermLufs = windowMean > 1.0e-12
                            ? static_cast<float>(std::clamp(-0.691 + 10.0 * std::log10(windowMean), -70.0, 6.0))
                            : -70.0f;
        // A peak of 0.5 gives about -6.02 dB. Against -20.691 LUFS the ratio is about 14.67 dB,
        // clamped to [0, 36]. The ratio is 0 when either level is at or below -60.
        windowPeakDb = peak > 0.00001f ? std::clamp(20.0f * std::log10(peak), -70.0f, 12.0f) : -70.0f;
        plrDb = (peak > 0.00001f && shortTermLufs > -60.0f && windowPeakDb > -60.0f)
                    ? std::clamp(windowPeakDb - shortTermLufs, 0.0f, 36.0f)
                    : 0.0f;
    }

    int blockSamples = 4800;
    float peakDecay = 0.9998f;
    Coefficients shelf, highPass;
    // The rows are shelf left, shelf right, high-pass left and high-pass right.
    double filterState[4][2] {};
    double energySum = 0.0;
    float blockPeak = 0.0f;
    int blockCount = 0, ringIndex = 0, ringFilled = 0;
    double blockMeans[kWindowBlocks] {};
    float blockPeaks[kWindowBlocks] {};
    float livePeakL = 0.0f, livePeakR = 0.0f;
    float shortTermLufs = -70.0f, windowPeakDb = -70.0f, plrDb = 0.0f;
};

/** The ceiling with its choices as branches. */
struct CeilingLimiter : pelmora::CeilingLimiter
{
    void process(float& left, float& right, bool enabled) noexcept
    {
        // The history advances even while bypassed, so the estimate stays current. Bypass holds
        // gain at 1, so enabling the ceiling starts from unity.
        const float peakL = advance(historyL, left);
        const float peakR = advance(historyR, right);
        if (! enabled)
        {
            gain = 1.0f;
            return;
        }
        const float peak = std::max(peakL, peakR);
        // The target brings the louder channel's estimated peak down to kCeilingLevel. For
        // example, a peak of twice the ceiling gives a target of 0.5.
        const float target = peak > pelmora::kCeilingLevel ? pelmora::kCeilingLevel / peak : 1.0f;
        // Attack is instant, because the gain drops straight to the target. Release closes a
        // releaseCoef fraction of the remaining gap on each sample.
        if (gain > target)
            gain = target;
        else
            gain += (target - gain) * releaseCoef;
        // minGain is the deepest gain since runBlock last reset it to 1.
        minGain = std::min(minGain, gain);
        // The hard clamp catches any overshoot that the interpolated estimate missed.
        left = std::clamp(left * gain, -pelmora::kCeilingLevel, pelmora::kCeilingLevel);
        right = std::clamp(right * gain, -pelmora::kCeilingLevel, pelmora::kCeilingLevel);
    }

    // Fits a Catmull-Rom cubic through the three previous samples and x, and evaluates it at the
    // quarter points between the middle two, h[1] and h[2]. The estimate between those two samples
    // therefore lags x by two samples.
    static float advance(float (&h)[3], float x) noexcept
    {
        // h holds the three previous samples, oldest first. It is shifted before the polynomial
        // runs, so the next call sees x as its newest sample.
        const float y0 = h[0], y1 = h[1], y2 = h[2], y3 = x;
        h[0] = y1;
        h[1] = y2;
        h[2] = x;
        const float a1 = 0.5f * (y2 - y0);
        const float a2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const float a3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
        auto at = [&](float t) { return std::abs(((a3 * t + a2) * t + a1) * t + y1); };
        return std::max(std::max(std::abs(x), at(0.25f)), std::max(at(0.5f), at(0.75f)));
    }
};

/** Block steps and the per-sample chain, as the processor runs them for one
    chunk with a B of the caller's. The parameters are given at prepare and
    changed between blocks with change. */
struct Chain
{
    struct Settings
    {
        bool sourceB = true, autoMatch = true, safeCeiling = true, dim = true;
        int bandSolo = 2, monitorMode = 2;
        float bGainDb = 6.0f;
    };

    void prepare(double rate, const Settings& s)
    {
        settings = s;
        // Each frequency gets a low-pass at the even index and a high-pass at the odd one. That is
        // the order the structured binding in runBlock relies on.
        const double fc[4] { 80.0, 250.0, 1000.0, 5000.0 };
        for (int k = 0; k < 4; ++k)
        {
            sections[2 * k] = CrossoverSection::from(pelmora::CrossoverSection::lowPass(fc[k], rate));
            sections[2 * k + 1] = CrossoverSection::from(pelmora::CrossoverSection::highPass(fc[k], rate));
        }
        // Band gains ramp over 10 ms. At 48 kHz that is 480 samples, a step of about 0.00208.
        bandRampStep = static_cast<float>(1.0 / std::max(1.0, 0.01 * rate));
        std::fill(std::begin(bandGains), std::end(bandGains), 0.0f);
        bandGains[0] = 1.0f; // the processor starts from All before its first block
        ceiling = {};
        ceiling.releaseCoef = pelmora::CeilingLimiter::releaseCoefFor(rate);
        // One-pole smoothing with a 0.18 s time constant. At 48 kHz the coefficient is 1 -
        // exp(-1/8640), about 0.000116.
        correlationCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.18 * rate)));
        meterA.prepare(rate);
        meterB.prepare(rate);
        abMix.reset(rate, 0.012);
        abMix.setCurrentAndTargetValue(s.sourceB ? 1.0f : 0.0f);
        bTrimGain.reset(rate, 0.025);
        // The default of +6 dB gives 10^0.3, about 1.995.
        bTrimGain.setCurrentAndTargetValue(std::pow(10.0f, s.bGainDb / 20.0f));
        dimGain.reset(rate, 0.015);
        dimGain.setCurrentAndTargetValue(s.dim ? pelmora::kDimGain : 1.0f);
        autoMatchOffsetDb = 0.0f;
        sampleRate = rate;
    }

    /** New parameters from the next block on: the crossfade and the dim ramp
        towards their new targets, the trim's target follows in runBlock. */
    void change(const Settings& s)
    {
        settings = s;
        // Only the targets move here. The ramps advance one sample at a time in runBlock.
        const float mixTarget = s.sourceB ? 1.0f : 0.0f;
        if (mixTarget != abMix.getTargetValue())
            abMix.setTargetValue(mixTarget);
        const float dimTarget = s.dim ? pelmora::kDimGain : 1.0f;
        if (dimTarget != dimGain.getTargetValue())
            dimGain.setTargetValue(dimTarget);
    }

    void runBlock(float* outL, float* outR, const float* srcBL, const float* srcBR, int m)
    {
        const auto& p = settings;
        // Auto-match steps once per block, by the block's length in seconds (512 samples at 48 kHz
        // is about 0.0107 s). It uses the meter readings left by earlier blocks.
        autoMatchOffsetDb = pelmora::autoMatchStep(autoMatchOffsetDb, p.autoMatch, meterA.shortTermLufs,
                                                   meterB.shortTermLufs, static_cast<float>(m / sampleRate));
        const float trimTarget = pelmora::trimTargetGain(autoMatchOffsetDb, p.bGainDb);
        // The relative tolerance of 1e-6 keeps tiny float differences in the recomputed target
        // from retargeting the trim ramp.
        if (std::abs(trimTarget - bTrimGain.getTargetValue()) > 1.0e-6f * std::max(1.0f, trimTarget))
            bTrimGain.setTargetValue(trimTarget);

        const int solo = p.bandSolo;
        const float c = correlationCoef;
        // These are references into sections, so the filter state persists from block to block.
        auto& [lp80, hp80, lp250, hp250, lp1k, hp1k, lp5k, hp5k] = sections;
        for (int i = 0; i < m; ++i)
        {
            // A is read from the output buffers, which are overwritten at the end of this same
            // iteration.
            const float aL = outL[i], aR = outR[i];
            const float trim = bTrimGain.getNextValue();
            // B is sanitised, trimmed and limited before meterB sees it, so the B reading matches
            // what is mixed.
            float bL = pelmora::sanitiseReferenceSample(srcBL[i]) * trim;
            float bR = pelmora::sanitiseReferenceSample(srcBR[i]) * trim;
            ceiling.process(bL, bR, p.safeCeiling);
            meterA.processSample(aL, aR);
            meterB.processSample(bL, bR);

            // w = 0 gives all A and w = 1 gives all B. Values between are a linear crossfade.
            const float w = abMix.getNextValue();
            const float mixL = w * bL + (1.0f - w) * aL;
            const float mixR = w * bR + (1.0f - w) * aR;

            pelmora::stepBandGains(bandGains, solo, bandRampStep);
            // Each split takes the previous high-pass output, never the mix. sub is below 80 Hz,
            // low is 80–250 Hz, lowMid is 250 Hz–1 kHz, highMid is 1–5 kHz and high is above 5
            // kHz.
            double subL = mixL, subR = mixR;
            lp80.process(subL, subR);
            double h1L = mixL, h1R = mixR;
            hp80.process(h1L, h1R);
            double lowL = h1L, lowR = h1R;
            lp250.process(lowL, lowR);
            double h2L = h1L, h2R = h1R;
            hp250.process(h2L, h2R);
            double lowMidL = h2L, lowMidR = h2R;
            lp1k.process(lowMidL, lowMidR);
            double h3L = h2L, h3R = h2R;
            hp1k.process(h3L, h3R);
            double highMidL = h3L, highMidR = h3R;
            lp5k.process(highMidL, highMidR);
            double highL = h3L, highR = h3R;
            hp5k.process(highL, highR);

            const float* g = bandGains;
            float oL = mixL, oR = mixR;
            // With solo below 1 and g[0] at least 0.9999, the mix passes unchanged. The filters
            // still run above, so their state stays current for when the band sum is used.
            if (solo >= 1 || g[0] < 0.9999f)
            {
                oL = static_cast<float>(g[0] * static_cast<double>(mixL) + g[1] * subL + g[2] * lowL + g[3] * lowMidL
                                        + g[4] * highMidL + g[5] * highL);
                oR = static_cast<float>(g[0] * static_cast<double>(mixR) + g[1] * subR + g[2] * lowR + g[3] * lowMidR
                                        + g[4] * highMidR + g[5] * highR);
            }
            pelmora::applyMonitorMode(p.monitorMode, oL, oR);

            // 4096 and 1024 are powers of two, so masking equals a modulo. The uint32 counters
            // wrap consistently because 2^32 is a multiple of both sizes.
            scopeMonoA[monoCount & 4095] = 0.5f * (aL + aR);
            scopeMonoB[monoCount & 4095] = 0.5f * (bL + bR);
            scopeOutL[outCount & 1023] = oL;
            scopeOutR[outCount & 1023] = oR;
            ++monoCount;
            ++outCount;

            // The same one-pole smoothing tracks the cross and self products that correlationFrom
            // reads after the block.
            sumLR += (oL * oR - sumLR) * c;
            sumLL += (oL * oL - sumLL) * c;
            sumRR += (oR * oR - sumRR) * c;

            // Dim comes last, so the scopes and the correlation see the undimmed signal.
            const float d = dimGain.getNextValue();
            outL[i] = oL * d;
            outR[i] = oR * d;
        }

        // The reduction reflects this block's deepest gain. Resetting minGain makes the next block
        // measure afresh.
        ceilingReductionDb = pelmora::CeilingLimiter::reductionDbFor(ceiling.minGain);
        ceiling.minGain = 1.0f;
        correlationOut = pelmora::correlationFrom(sumLR, sumLL, sumRR);
    }

    Settings settings;
    double sampleRate = 48000.0;
    CrossoverSection sections[8];
    float bandRampStep = 0.002f;
    float bandGains[pelmora::kNumBandGains] {};
    CeilingLimiter ceiling;
    float correlationCoef = 0.00012f;
    float sumLR = 0.0f, sumLL = 0.0f, sumRR = 0.0f;
    // The sizes must stay powers of two for the masks in runBlock.
    float scopeMonoA[4096] {}, scopeMonoB[4096] {}, scopeOutL[1024] {}, scopeOutR[1024] {};
    uint32_t monoCount = 0, outCount = 0;
    LufsMeter meterA, meterB;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> abMix { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> bTrimGain { 1.0f }, dimGain { 1.0f };
    float autoMatchOffsetDb = 0.0f;
    float ceilingReductionDb = 0.0f, correlationOut = 0.0f;
};

} // namespace scalar_reference
