#pragma once

// The engine's chain and the scalar reference side by side, sample for sample,
// through set-ups that change between blocks. A change starts a ramp (A/B
// crossfade, band gains, trim, dim) that runs on across blocks of odd sizes and
// so across the edges of the engine's 128-sample runs. The bench prints the
// result and the engine tests demand it bit for bit.
#include "ProcessorTestAccess.h"
#include "ScalarReference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace scalar_reference
{

/** One stretch of a run: its set-up, taken at its first block, and the sizes
    of its blocks. */
struct Stretch
{
    const char* what;
    Chain::Settings settings;
    std::vector<int> blocks;
};

struct ChainComparison
{
    long samples = 0, differingSamples = 0;
    long blocks = 0, blocksWithDifferingReadings = 0;
    double largestDifference = 0.0;
    const char* firstDifferenceIn = nullptr; // the stretch of the first difference

    bool identical() const noexcept { return differingSamples == 0 && blocksWithDifferingReadings == 0; }
};

inline void setParameters(PelmoraAudioProcessor& p, const Chain::Settings& s)
{
    using namespace pelmora;
    test::setParam(p, ParamIds::sourceAB, s.sourceB ? 1.0f : 0.0f);
    test::setParam(p, ParamIds::bandSolo, static_cast<float>(s.bandSolo));
    test::setParam(p, ParamIds::autoMatch, s.autoMatch ? 1.0f : 0.0f);
    test::setParam(p, ParamIds::safeCeiling, s.safeCeiling ? 1.0f : 0.0f);
    test::setParam(p, ParamIds::monitorMode, static_cast<float>(s.monitorMode));
    test::setParam(p, ParamIds::dimEnabled, s.dim ? 1.0f : 0.0f);
    test::setParam(p, ParamIds::bGainDb, s.bGainDb);
}

/** Runs the stretches through a fresh processor and the reference, with noise
    for A and a loud noise for B (the ceiling keeps working), and compares every
    output sample and, after every block, the values the editor reads. */
inline ChainComparison compareChains(double rate, const std::vector<Stretch>& stretches, unsigned seed)
{
    ChainComparison result;
    if (stretches.empty())
        return result;
    int largestBlock = 1;
    for (const auto& s : stretches)
        for (int m : s.blocks)
            largestBlock = std::max(largestBlock, m);

    pelmora::test::ScratchProcessor proc;
    setParameters(*proc, stretches.front().settings);
    proc->prepareToPlay(rate, largestBlock);
    PelmoraProcessorTestAccess access { *proc };
    Chain reference;
    reference.prepare(rate, stretches.front().settings);

    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> a(-0.5f, 0.5f), b(-1.0f, 1.0f);
    std::vector<float> engine, scalar, srcB;
    for (const auto& stretch : stretches)
    {
        setParameters(*proc, stretch.settings);
        reference.change(stretch.settings);
        for (int m : stretch.blocks)
        {
            engine.resize(2 * static_cast<size_t>(m));
            srcB.resize(engine.size());
            for (auto& x : engine)
                x = a(rng);
            for (auto& x : srcB)
                x = b(rng);
            scalar = engine;
            access.runBlock(engine.data(), engine.data() + m, srcB.data(), srcB.data() + m, m);
            reference.runBlock(scalar.data(), scalar.data() + m, srcB.data(), srcB.data() + m, m);

            ++result.blocks;
            bool differs = false;
            for (size_t i = 0; i < engine.size(); ++i)
            {
                ++result.samples;
                if (std::memcmp(&engine[i], &scalar[i], sizeof(float)) != 0)
                {
                    ++result.differingSamples;
                    differs = true;
                    result.largestDifference =
                        std::max(result.largestDifference, std::abs(static_cast<double>(engine[i]) - scalar[i]));
                }
            }
            const float x[] { proc->meterA.shortTermLufs.get(), proc->meterA.windowPeakDb.get(),
                              proc->meterB.shortTermLufs.get(), proc->meterB.windowPeakDb.get(),
                              proc->meterB.plrDb.get(),         proc->ceilingReductionDb.get(),
                              proc->correlationOut.get(),       proc->autoMatchOffsetDb.get() };
            const float y[] { reference.meterA.shortTermLufs, reference.meterA.windowPeakDb,
                              reference.meterB.shortTermLufs, reference.meterB.windowPeakDb,
                              reference.meterB.plrDb,         reference.ceilingReductionDb,
                              reference.correlationOut,       reference.autoMatchOffsetDb };
            if (std::memcmp(x, y, sizeof(x)) != 0)
            {
                ++result.blocksWithDifferingReadings;
                differs = true;
            }
            if (differs && result.firstDifferenceIn == nullptr)
                result.firstDifferenceIn = stretch.what;
        }
    }
    return result;
}

/** Every switch of the chain, on and off again, some of them in the middle of
    the ramp the previous one started, in blocks of 1, 127, 128, 129 and 1000
    samples. */
inline std::vector<Stretch> switchingRun()
{
    Chain::Settings s { false, true, true, false, 0, 0, 0.0f };
    std::vector<Stretch> run;
    auto add = [&](const char* what, std::vector<int> blocks) { run.push_back({ what, s, std::move(blocks) }); };

    add("A, every switch off", { 1000, 129 });
    s.sourceB = true;
    add("switch to B", { 127, 1, 128 });
    s.sourceB = false;
    add("back to A halfway through the crossfade", { 129, 1000, 128 });
    s.sourceB = true;
    add("B again", { 1000, 1000 });
    s.bandSolo = 2;
    add("solo the low band", { 128, 129, 1 });
    s.bandSolo = 5;
    add("solo the high band while the gains ramp", { 1000, 127 });
    s.bandSolo = 0;
    add("back to All", { 129, 129, 1000 });
    s.monitorMode = 1;
    add("mono", { 127 });
    s.monitorMode = 3;
    add("side", { 1, 1000 });
    s.monitorMode = 0;
    add("stereo", { 128 });
    s.dim = true;
    add("dim on", { 129, 127, 1 });
    s.dim = false;
    add("dim off halfway through its ramp", { 1000, 1000 });
    for (float trim : { -6.0f, -5.9f, -5.8f, 12.0f })
    {
        s.bGainDb = trim;
        add("trim step", { 127, 1, 129 });
    }
    s.autoMatch = false;
    s.bGainDb = -24.0f;
    add("trim -24 dB, auto-match off", { 1000, 129 });
    s = { false, true, false, true, 4, 2, 3.0f };
    add("everything at once", { 129, 1, 127, 128, 1000 });
    s = { true, true, true, false, 1, 0, 0.0f };
    add("and most of it back", { 1000, 127, 129, 1, 128, 1000, 1000 });
    // Long enough for the meters to close blocks and the auto-match to move.
    for (int k = 0; k < 3; ++k)
    {
        s.sourceB = k % 2 == 0;
        s.bandSolo = k;
        add("switches with the meters running", { 1000, 1000, 129, 127, 1000, 1000, 1000, 128, 1000, 1000 });
    }
    return run;
}

} // namespace scalar_reference
