// Built with -ffp-contract=off: the vector forms must round as the scalar steps do.
#include "LufsMeter.h"

namespace pelmora
{

namespace
{
// Normalised second-order coefficients from a corner f0, a q and three numerator weights: vh
// scales the constant term, vb the k/q term and vl the k² term, over the shared denominator 1 +
// k/q + k², which is divided out so a0 becomes 1. Evaluating at z = 1 gives a gain of exactly vl
// at DC, and at z = -1 a gain of vh at the Nyquist frequency. With vh = vb = vl = 1, b equals (1,
// a1, a2) and the filter passes everything unchanged.
LufsMeter::Coefficients bilinear(double f0, double q, double rate, double vh, double vb, double vl) noexcept
{
    // Prewarps f0 for the given rate; k grows without bound as f0 nears rate / 2.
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
    // Fixed constants for every rate; only k changes. vl = 1 keeps DC at unity gain, and vh sets
    // the gain at the top of the band.
    return bilinear(1681.974450955533, 0.7071752369554196, rate, 1.5848647011308556, 1.2587209302325617, 1.0);
}

LufsMeter::Coefficients LufsMeter::highPassCoefficients(double rate) noexcept
{
    // The high-pass keeps only the b = (1, -2, 1) / a0 numerator.
    return bilinear(38.13547087602444, 0.5003270373238773, rate, 1.0, 0.0, 0.0);
}

void LufsMeter::prepare(double rate) noexcept
{
    // 100 ms blocks rounded to whole samples, never below 1: 48000 Hz gives 4800 and 44100 Hz
    // gives 4410.
    blockSamples = std::max(1, static_cast<int>(std::llround(0.1 * rate)));
    // Per-sample decay with a 0.12 s time constant. At 48000 Hz this is exp(-1/5760) ≈ 0.999826,
    // so a held peak falls to about 37 % after 5760 samples.
    peakDecay = static_cast<float>(std::exp(-1.0 / (0.12 * rate)));
    shelfLanes = dsp::BiquadLanes(shelfCoefficients(rate));
    highPassLanes = dsp::BiquadLanes(highPassCoefficients(rate));
    // The filters, the partial block and the 30-block ring all restart from silence. The published
    // readings go back to their floors until the first block closes.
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
        // The state is copied into locals for the run and written back after it, so the inner loop
        // touches no member fields.
        float peakL = livePeakL, peakR = livePeakR, peak = blockPeak;
        const float decay = peakDecay;
        double energy = energySum;
        const dsp::BiquadLanes shelfC = shelfLanes, highPassC = highPassLanes;
        dsp::StereoLanes shelfS[2] { filterState[0][0], filterState[0][1] };
        dsp::StereoLanes highPassS[2] { filterState[1][0], filterState[1][1] };
        for (int i = 0; i < run; ++i)
        {
            const float l = left[i], r = right[i];
            // max(decayed, |x|) keeps a NaN sample from replacing the running peak.
            peakL = std::max(peakL * decay, std::abs(l));
            peakR = std::max(peakR * decay, std::abs(r));
            // An undecayed maximum over both channels for the current block; it feeds the window
            // peak.
            peak = std::max(peak, std::max(std::abs(l), std::abs(r)));
            const dsp::StereoLanes x { l, r };
            // The shelf runs first and the high-pass second, each with its own two state slots.
            // Both channels ride in one StereoLanes.
            const auto y = dsp::biquadStep(highPassC, dsp::biquadStep(shelfC, x, shelfS), highPassS);
            const auto squares = y * y;
            // Both channels' squares go into one total, so a block mean is left power plus right
            // power, not their average.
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
        // blockCount can only reach blockSamples exactly, because run never crosses a block end.
        if (blockCount >= blockSamples)
            closeBlock();
    }
}

namespace
{
using Quad = double __attribute__((vector_size(4 * sizeof(double))));
using QuadFloat = float __attribute__((vector_size(4 * sizeof(float))));

struct QuadCoefficients
{
    Quad b0, b1, b2, a1, a2;
};
} // namespace

/** Two meters side by side: lanes a left, a right, b left, b right. */
struct LufsMeterPair
{
    // Meter a's coefficient lanes go into Quad lanes 0-1 and b's into lanes 2-3, matching the
    // sample layout.
    static QuadCoefficients join(const dsp::BiquadLanes& a, const dsp::BiquadLanes& b) noexcept
    {
        auto q = [](dsp::StereoLanes x, dsp::StereoLanes y) { return Quad { x[0], x[1], y[0], y[1] }; };
        return { q(a.b0, b.b0), q(a.b1, b.b1), q(a.b2, b.b2), q(a.a1, b.a1), q(a.a2, b.a2) };
    }

    static Quad join(dsp::StereoLanes x, dsp::StereoLanes y) noexcept { return Quad { x[0], x[1], y[0], y[1] }; }

    /** The run up to the next block end of both meters, as process does it. */
    [[gnu::always_inline]] static inline void run(LufsMeter& a, const float* aLeft, const float* aRight, LufsMeter& b,
                                                  const float* bLeft, const float* bRight, int n) noexcept
    {
        // Every Quad here runs a-left, a-right, b-left, b-right. Each meter keeps its own decay
        // and coefficients.
        QuadFloat livePeak { a.livePeakL, a.livePeakR, b.livePeakL, b.livePeakR };
        const QuadFloat decay { a.peakDecay, a.peakDecay, b.peakDecay, b.peakDecay };
        float peakA = a.blockPeak, peakB = b.blockPeak;
        double energyA = a.energySum, energyB = b.energySum;
        const QuadCoefficients shelf = join(a.shelfLanes, b.shelfLanes);
        const QuadCoefficients highPass = join(a.highPassLanes, b.highPassLanes);
        Quad shelfS[2] { join(a.filterState[0][0], b.filterState[0][0]),
                         join(a.filterState[0][1], b.filterState[0][1]) };
        Quad highPassS[2] { join(a.filterState[1][0], b.filterState[1][0]),
                            join(a.filterState[1][1], b.filterState[1][1]) };
        for (int i = 0; i < n; ++i)
        {
            const QuadFloat x { aLeft[i], aRight[i], bLeft[i], bRight[i] };
            const QuadFloat magnitude { std::abs(x[0]), std::abs(x[1]), std::abs(x[2]), std::abs(x[3]) };
            const QuadFloat decayed = livePeak * decay;
            // max(decayed, |x|) lane by lane, as std::max picks.
            livePeak = decayed < magnitude ? magnitude : decayed;
            peakA = std::max(peakA, std::max(magnitude[0], magnitude[1]));
            peakB = std::max(peakB, std::max(magnitude[2], magnitude[3]));
            const Quad xd { x[0], x[1], x[2], x[3] };
            const Quad y = dsp::biquadStep(highPass, dsp::biquadStep(shelf, xd, shelfS), highPassS);
            const Quad squares = y * y;
            // Each meter's squares are added in the same order as in process (left plus right,
            // then into the total), so the totals match a lone process call.
            energyA += squares[0] + squares[1];
            energyB += squares[2] + squares[3];
        }
        a.livePeakL = livePeak[0];
        a.livePeakR = livePeak[1];
        b.livePeakL = livePeak[2];
        b.livePeakR = livePeak[3];
        a.blockPeak = peakA;
        b.blockPeak = peakB;
        a.energySum = energyA;
        b.energySum = energyB;
        // Writes the lanes back into each meter's [stage][slot] state, so a later lone process
        // call continues from here.
        for (int k = 0; k < 2; ++k)
        {
            a.filterState[0][k] = dsp::StereoLanes { shelfS[k][0], shelfS[k][1] };
            b.filterState[0][k] = dsp::StereoLanes { shelfS[k][2], shelfS[k][3] };
            a.filterState[1][k] = dsp::StereoLanes { highPassS[k][0], highPassS[k][1] };
            b.filterState[1][k] = dsp::StereoLanes { highPassS[k][2], highPassS[k][3] };
        }
    }

    using RunFn = void (*)(LufsMeter&, const float*, const float*, LufsMeter&, const float*, const float*,
                           int) noexcept;

    // run is always_inline, so its body is built inside this AVX2-targeted function. It may only
    // be called where choose found AVX2.
    __attribute__((target("avx2"))) static void runAvx2(LufsMeter& a, const float* aLeft, const float* aRight,
                                                        LufsMeter& b, const float* bLeft, const float* bRight,
                                                        int n) noexcept
    {
        run(a, aLeft, aRight, b, bLeft, bRight, n);
    }

    static RunFn choose() noexcept
    {
        __builtin_cpu_init();
        // Without AVX2 the four-lane vectors would go through memory; the
        // meters' own two-lane loops are faster there.
        return __builtin_cpu_supports("avx2") ? runAvx2 : nullptr;
    }
};

namespace
{
// Evaluated once during static initialisation, so the CPU check costs nothing per call.
const LufsMeterPair::RunFn runPairForThisMachine = LufsMeterPair::choose();
}

void LufsMeter::processPair(LufsMeter& a, const float* aLeft, const float* aRight, LufsMeter& b, const float* bLeft,
                            const float* bRight, int n) noexcept
{
    // One shared run must end both meters' blocks on the same sample. If the lengths or positions
    // differ, or AVX2 is absent, each meter runs alone.
    if (runPairForThisMachine == nullptr || a.blockSamples != b.blockSamples || a.blockCount != b.blockCount)
    {
        a.process(aLeft, aRight, n);
        b.process(bLeft, bRight, n);
        return;
    }
    while (n > 0)
    {
        // The counts start equal and both advance by run, so one length fits both meters. For
        // example, blockSamples 4800, blockCount 4700 and n 512 give runs of 100 and 412.
        const int run = std::min(n, a.blockSamples - a.blockCount);
        runPairForThisMachine(a, aLeft, aRight, b, bLeft, bRight, run);
        aLeft += run;
        aRight += run;
        bLeft += run;
        bRight += run;
        n -= run;
        a.blockCount += run;
        b.blockCount += run;
        if (a.blockCount >= a.blockSamples)
        {
            a.closeBlock();
            b.closeBlock();
        }
    }
}

void LufsMeter::resetFilters() noexcept
{
    for (auto& stage : filterState)
        stage[0] = stage[1] = dsp::StereoLanes {};
}

void LufsMeter::closeBlock() noexcept
{
    // Only reached with blockCount equal to blockSamples, which is at least 1, so the division is
    // defined.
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

    // Overwrites the oldest slot once the ring is full; ringIndex wraps from 29 to 0.
    blockMeans[ringIndex] = mean;
    blockPeaks[ringIndex] = blockPeak;
    ringIndex = (ringIndex + 1) % kWindowBlocks;
    ringFilled = std::min(ringFilled + 1, kWindowBlocks);
    energySum = 0.0;
    blockPeak = 0.0f;
    blockCount = 0;

    double sum = 0.0;
    float peak = 0.0f;
    // Sums only the filled slots, so during the first 3 s the window is shorter: after 5 blocks it
    // is the mean of those 5. Slot order does not matter for a mean or a maximum.
    for (int i = 0; i < ringFilled; ++i)
    {
        sum += blockMeans[i];
        peak = std::max(peak, blockPeaks[i]);
    }
    const double windowMean = sum / ringFilled;

    // A windowMean of 1.0 gives -0.691. Anything at or below 1e-12 reads as the -70 floor.
    const float lufs = windowMean > 1.0e-12
                           ? static_cast<float>(std::clamp(-0.691 + 10.0 * std::log10(windowMean), -70.0, 6.0))
                           : -70.0f;
    // A peak of 0.5 gives about -6.02 dB. Peaks at or below 0.00001 (-100 dB) read as -70.
    const float peakDb = peak > 0.00001f ? std::clamp(20.0f * std::log10(peak), -70.0f, 12.0f) : -70.0f;
    // Only computed when both readings are above -60. For example, a peak of -1 dB with -14 LUFS
    // gives 13 dB, clamped into 0..36.
    const float plr =
        (peak > 0.00001f && lufs > -60.0f && peakDb > -60.0f) ? std::clamp(peakDb - lufs, 0.0f, 36.0f) : 0.0f;
    shortTermLufs = lufs;
    windowPeakDb = peakDb;
    plrDb = plr;
}

} // namespace pelmora
