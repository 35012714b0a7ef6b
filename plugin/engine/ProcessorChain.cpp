// Per-sample chain of the processor: B conditioning, meters, crossfade, output stage.
#include "OutputStage.h"
#include "PluginProcessor.h"
#include "ReferenceConditioning.h"

#include <algorithm>
#include <cmath>

void PelmoraAudioProcessor::prepareChain(double r) noexcept
{
    using pelmora::CrossoverSection;
    const double* fc = pelmora::kCrossoverCorners;
    lp80 = CrossoverSection::lowPass(fc[0], r);
    hp80 = CrossoverSection::highPass(fc[0], r);
    lp250 = CrossoverSection::lowPass(fc[1], r);
    hp250 = CrossoverSection::highPass(fc[1], r);
    lp1k = CrossoverSection::lowPass(fc[2], r);
    hp1k = CrossoverSection::highPass(fc[2], r);
    lp5k = CrossoverSection::lowPass(fc[3], r);
    hp5k = CrossoverSection::highPass(fc[3], r);
    bandRampStep = static_cast<float>(1.0 / std::max(1.0, 0.01 * r));
    resetBandSolo();

    ceilingReleaseCoef = pelmora::CeilingLimiter::releaseCoefFor(r);
    resetCeiling();

    correlationCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.18 * r)));
    resetScopes();
}

void PelmoraAudioProcessor::updateAutoMatch(const pelmora::ParameterSnapshot& p, double dt) noexcept
{
    autoMatchOffsetDb = pelmora::autoMatchStep(autoMatchOffsetDb, p.autoMatch, meterA.shortTermLufs,
                                               meterB.shortTermLufs, static_cast<float>(dt));
}

void PelmoraAudioProcessor::updateSmootherTargets(const pelmora::ParameterSnapshot& p) noexcept
{
    // A target equal to the current one must not restart a ramp.
    const float trimTarget = pelmora::trimTargetGain(autoMatchOffsetDb, p.bGainDb);
    if (std::abs(trimTarget - bTrimGain.getTargetValue()) > 1.0e-6f * std::max(1.0f, trimTarget))
        bTrimGain.setTargetValue(trimTarget);
    const float mixTarget = p.sourceB ? 1.0f : 0.0f;
    if (mixTarget != abMix.getTargetValue())
        abMix.setTargetValue(mixTarget);
    const float dimTarget = p.dim ? pelmora::kDimGain : 1.0f;
    if (dimTarget != dimGain.getTargetValue())
        dimGain.setTargetValue(dimTarget);
}

void PelmoraAudioProcessor::resetBandSolo() noexcept
{
    for (auto* s : { &lp80, &hp80, &lp250, &hp250, &lp1k, &hp1k, &lp5k, &hp5k })
        s->reset();
    for (int i = 0; i < pelmora::kNumBandGains; ++i)
        bandGains[i] = i == bandSoloIndex ? 1.0f : 0.0f;
}

void PelmoraAudioProcessor::resetCeiling() noexcept
{
    for (int i = 0; i < 3; ++i)
        ceilingHistoryL[i] = ceilingHistoryR[i] = 0.0f;
    ceilingGain = 1.0f;
    ceilingMinGain = 1.0f;
    ceilingReductionDb = 0.0f;
}

void PelmoraAudioProcessor::resetScopes() noexcept
{
    for (auto& v : scopeMonoA) v = 0.0f;
    for (auto& v : scopeMonoB) v = 0.0f;
    for (auto& v : scopeOutL) v = 0.0f;
    for (auto& v : scopeOutR) v = 0.0f;
    scopeMonoIndex = 0;
    scopeOutIndex = 0;
    outSumLR = outSumLL = outSumRR = 0.0f;
    correlationOut = 0.0f;
}

void PelmoraAudioProcessor::processChunk(const float* srcBL, const float* srcBR, float* outL, float* outR, int m,
                                         const pelmora::ParameterSnapshot& p) noexcept
{
    // Work on local copies: the output pointers are floats too, so the
    // compiler could not otherwise keep this state in registers.
    pelmora::CeilingLimiter ceiling;
    std::copy(ceilingHistoryL, ceilingHistoryL + 3, ceiling.historyL);
    std::copy(ceilingHistoryR, ceilingHistoryR + 3, ceiling.historyR);
    ceiling.gain = ceilingGain;
    ceiling.minGain = ceilingMinGain;
    ceiling.releaseCoef = ceilingReleaseCoef;

    float gains[pelmora::kNumBandGains];
    std::copy(bandGains, bandGains + pelmora::kNumBandGains, gains);
    const int solo = bandSoloIndex;
    const float rampStep = bandRampStep;
    const bool safe = p.safeCeiling;
    const int monitor = p.monitorMode;
    const float c = correlationCoef;
    float sumLR = outSumLR, sumLL = outSumLL, sumRR = outSumRR;
    uint32_t monoCount = scopeMonoWriteCount, outCount = scopeOutWriteCount;

    for (int i = 0; i < m; ++i)
    {
        const float aL = outL[i], aR = outR[i];

        // B enters here: whatever the source delivered, only finite audio goes on.
        const float trim = bTrimGain.getNextValue();
        float bL = pelmora::sanitiseReferenceSample(srcBL[i]) * trim;
        float bR = pelmora::sanitiseReferenceSample(srcBR[i]) * trim;
        ceiling.process(bL, bR, safe);

        meterA.processSample(aL, aR);
        meterB.processSample(bL, bR);

        const float w = abMix.getNextValue();
        const float mixL = w * bL + (1.0f - w) * aL;
        const float mixR = w * bR + (1.0f - w) * aR;

        // The crossover runs on every sample so a band never starts from cold states.
        pelmora::stepBandGains(gains, solo, rampStep);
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

        float oL = mixL, oR = mixR;
        if (solo >= 1 || gains[0] < 0.9999f)
        {
            oL = static_cast<float>(gains[0] * (double) mixL + gains[1] * subL + gains[2] * lowL + gains[3] * lowMidL
                                    + gains[4] * highMidL + gains[5] * highL);
            oR = static_cast<float>(gains[0] * (double) mixR + gains[1] * subR + gains[2] * lowR + gains[3] * lowMidR
                                    + gains[4] * highMidR + gains[5] * highR);
        }

        pelmora::applyMonitorMode(monitor, oL, oR);

        const uint32_t monoSlot = monoCount & (kScopeMonoSize - 1);
        scopeMonoA[monoSlot] = 0.5f * (aL + aR);
        scopeMonoB[monoSlot] = 0.5f * (bL + bR);
        const uint32_t outSlot = outCount & (kScopeOutSize - 1);
        scopeOutL[outSlot] = oL;
        scopeOutR[outSlot] = oR;
        ++monoCount;
        ++outCount;

        sumLR += (oL * oR - sumLR) * c;
        sumLL += (oL * oL - sumLL) * c;
        sumRR += (oR * oR - sumRR) * c;

        const float d = dimGain.getNextValue();
        outL[i] = oL * d;
        outR[i] = oR * d;
    }

    std::copy(ceiling.historyL, ceiling.historyL + 3, ceilingHistoryL);
    std::copy(ceiling.historyR, ceiling.historyR + 3, ceilingHistoryR);
    ceilingGain = ceiling.gain;
    ceilingMinGain = ceiling.minGain;
    std::copy(gains, gains + pelmora::kNumBandGains, bandGains);
    outSumLR = sumLR;
    outSumLL = sumLL;
    outSumRR = sumRR;
    scopeMonoWriteCount = monoCount;
    scopeOutWriteCount = outCount;
}

void PelmoraAudioProcessor::publishBlockEnd(bool produced) noexcept
{
    for (auto* meter : { &meterA, &meterB })
    {
        meter->peakHoldL = meter->livePeakL;
        meter->peakHoldR = meter->livePeakR;
    }

    ceilingReductionDb = pelmora::CeilingLimiter::reductionDbFor(ceilingMinGain);
    ceilingMinGain = 1.0f;

    // B is cleaned where it enters, but a host can hand us a non-finite A;
    // start the filters and averages afresh rather than keep it for good.
    for (auto* s : { &lp80, &hp80, &lp250, &hp250, &lp1k, &hp1k, &lp5k, &hp5k })
        if (! s->hasFiniteState())
            s->reset();
    if (! std::isfinite(outSumLR + outSumLL + outSumRR))
        outSumLR = outSumLL = outSumRR = 0.0f;

    scopeMonoIndex = scopeMonoWriteCount;
    scopeOutIndex = scopeOutWriteCount;
    correlationOut = pelmora::correlationFrom(outSumLR, outSumLL, outSumRR);
    referenceActive = produced;
}
