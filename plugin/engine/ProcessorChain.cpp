// Per-sample chain of the processor: B conditioning, meters, crossfade, output stage.
#include "PluginProcessor.h"

void PelmoraAudioProcessor::updateAutoMatch(const pelmora::ParameterSnapshot&, double) noexcept {}

void PelmoraAudioProcessor::resetBandSolo() noexcept
{
    for (auto* s : { &lp80, &hp80, &lp250, &hp250, &lp1k, &hp1k, &lp5k, &hp5k })
        s->reset();
    for (int i = 0; i < 6; ++i)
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
                                         const pelmora::ParameterSnapshot&) noexcept
{
    for (int i = 0; i < m; ++i)
    {
        const float aL = outL[i], aR = outR[i];
        const float g = bTrimGain.getNextValue();
        const float bL = srcBL[i] * g, bR = srcBR[i] * g;
        meterA.processSample(aL, aR);
        meterB.processSample(bL, bR);
        const float w = abMix.getNextValue();
        const float mixL = w * bL + (1.0f - w) * aL;
        const float mixR = w * bR + (1.0f - w) * aR;
        const float d = dimGain.getNextValue();
        outL[i] = mixL * d;
        outR[i] = mixR * d;
    }
}

void PelmoraAudioProcessor::publishBlockEnd(bool produced) noexcept
{
    meterA.peakHoldL = meterA.livePeakL;
    meterA.peakHoldR = meterA.livePeakR;
    meterB.peakHoldL = meterB.livePeakL;
    meterB.peakHoldR = meterB.livePeakR;
    scopeMonoIndex = scopeMonoWriteCount;
    scopeOutIndex = scopeOutWriteCount;
    referenceActive = produced;
}
