// Per-sample chain of the processor: B conditioning, meters, crossfade, output stage.
#include "CrossoverTree.h"
#include "OutputStage.h"
#include "PluginProcessor.h"
#include "ReferenceConditioning.h"

#include <algorithm>
#include <cmath>

void PelmoraAudioProcessor::prepareChain(double r) noexcept
{
    using pelmora::CrossoverSection;
    lp80 = CrossoverSection::lowPass(80.0, r);
    hp80 = CrossoverSection::highPass(80.0, r);
    lp250 = CrossoverSection::lowPass(250.0, r);
    hp250 = CrossoverSection::highPass(250.0, r);
    lp1k = CrossoverSection::lowPass(1000.0, r);
    hp1k = CrossoverSection::highPass(1000.0, r);
    lp5k = CrossoverSection::lowPass(5000.0, r);
    hp5k = CrossoverSection::highPass(5000.0, r);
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
    for (auto& v : scopeMonoA)
        v = 0.0f;
    for (auto& v : scopeMonoB)
        v = 0.0f;
    for (auto& v : scopeOutL)
        v = 0.0f;
    for (auto& v : scopeOutR)
        v = 0.0f;
    scopeMonoIndex = 0;
    scopeOutIndex = 0;
    outSumLR = outSumLL = outSumRR = 0.0f;
    correlationOut = 0.0f;
}

// The per-sample stages, in the order processChunk runs them. Each is small
// enough to be inlined into the loop.

namespace
{
/** A smoother's next n values; a smoother at rest gives its target n times,
    as getNextValue would. */
template <typename Smoother>
void nextValues(Smoother& smoother, float* values, int n) noexcept
{
    if (smoother.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
            values[i] = smoother.getNextValue();
    }
    else
    {
        std::fill(values, values + n, smoother.getTargetValue());
    }
}
} // namespace

inline void PelmoraAudioProcessor::conditionReference(const float* srcL, const float* srcR, float* left, float* right,
                                                      int n, pelmora::CeilingLimiter& ceiling, bool safe) noexcept
{
    // B enters here: whatever the source delivered, only finite audio goes on.
    float trim[pelmora::CeilingLimiter::kMaxRun];
    nextValues(bTrimGain, trim, n);
    for (int i = 0; i < n; ++i)
    {
        left[i] = pelmora::sanitiseReferenceSample(srcL[i]) * trim[i];
        right[i] = pelmora::sanitiseReferenceSample(srcR[i]) * trim[i];
    }
    ceiling.processRun(left, right, n, safe);
}

void PelmoraAudioProcessor::runCrossoverTree(const pelmora::dsp::StereoLanes* mix, pelmora::CrossoverBands* bands,
                                             int n) noexcept
{
    // Run on every sample, soloed or not, so a band never starts from cold states.
    using pelmora::splitTwice;
    splitTwice({ lp80, hp80 }, { lp250, hp250 }, mix, bands->sub, bands->low, bands->rest, n);
    splitTwice({ lp1k, hp1k }, { lp5k, hp5k }, bands->rest, bands->lowMid, bands->highMid, bands->high, n);
}

inline pelmora::StereoSample PelmoraAudioProcessor::applyBandSolo(pelmora::dsp::StereoLanes mix,
                                                                  const pelmora::CrossoverBands& bands, int i,
                                                                  const float (&gains)[pelmora::kNumBandGains],
                                                                  int solo) noexcept
{
    if (solo >= 1 || gains[0] < 0.9999f)
        return pelmora::mixBands(gains, mix, bands, i);
    return { static_cast<float>(mix[0]), static_cast<float>(mix[1]) };
}

inline void PelmoraAudioProcessor::writeScopes(pelmora::StereoSample a, pelmora::StereoSample b,
                                               pelmora::StereoSample out, uint32_t& monoCount,
                                               uint32_t& outCount) noexcept
{
    const uint32_t monoSlot = monoCount & (kScopeMonoSize - 1);
    scopeMonoA[monoSlot] = 0.5f * (a.left + a.right);
    scopeMonoB[monoSlot] = 0.5f * (b.left + b.right);
    const uint32_t outSlot = outCount & (kScopeOutSize - 1);
    scopeOutL[outSlot] = out.left;
    scopeOutR[outSlot] = out.right;
    ++monoCount;
    ++outCount;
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
    pelmora::CorrelationSums correlation { outSumLR, outSumLL, outSumRR, correlationCoef };
    uint32_t monoCount = scopeMonoWriteCount, outCount = scopeOutWriteCount;

    // Stage by stage over short runs: each stage keeps its state in registers
    // for a whole run, and the runs' buffers fit on the stack.
    constexpr int kRun = pelmora::CrossoverBands::kRun;
    static_assert(kRun <= pelmora::CeilingLimiter::kMaxRun);
    for (int start = 0; start < m; start += kRun)
    {
        const int n = std::min(kRun, m - start);
        const float* aL = outL + start;
        const float* aR = outR + start;
        float bL[kRun], bR[kRun];
        conditionReference(srcBL + start, srcBR + start, bL, bR, n, ceiling, safe);
        pelmora::LufsMeter::processPair(meterA, aL, aR, meterB, bL, bR, n);

        // The mix goes into the tree in double; back in float it is exact again.
        float w[kRun];
        nextValues(abMix, w, n);
        pelmora::dsp::StereoLanes mix[kRun];
        for (int i = 0; i < n; ++i)
        {
            const auto x = pelmora::crossfade({ aL[i], aR[i] }, { bL[i], bR[i] }, w[i]);
            mix[i] = pelmora::dsp::StereoLanes { x.left, x.right };
        }
        pelmora::CrossoverBands bands;
        runCrossoverTree(mix, &bands, n);

        float dim[kRun];
        nextValues(dimGain, dim, n);
        // Gains that sit on their targets stay there: stepping them is skipped.
        const bool ramping = ! pelmora::bandGainsSettled(gains, solo);
        for (int i = 0; i < n; ++i)
        {
            const pelmora::StereoSample a { aL[i], aR[i] }, b { bL[i], bR[i] };
            if (ramping)
                pelmora::stepBandGains(gains, solo, rampStep);
            auto out = applyBandSolo(mix[i], bands, i, gains, solo);
            pelmora::applyMonitorMode(monitor, out.left, out.right);
            writeScopes(a, b, out, monoCount, outCount);
            correlation.add(out);
            outL[start + i] = out.left * dim[i];
            outR[start + i] = out.right * dim[i];
        }
    }

    std::copy(ceiling.historyL, ceiling.historyL + 3, ceilingHistoryL);
    std::copy(ceiling.historyR, ceiling.historyR + 3, ceilingHistoryR);
    ceilingGain = ceiling.gain;
    ceilingMinGain = ceiling.minGain;
    std::copy(gains, gains + pelmora::kNumBandGains, bandGains);
    outSumLR = correlation.lr;
    outSumLL = correlation.ll;
    outSumRR = correlation.rr;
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
