#pragma once

#include "CrossoverSection.h"

namespace pelmora
{

/** Two crossovers in cascade over a run of stereo samples: the first splits
    in into lowA and the rest, the second splits that rest into lowB and highB.
    Each section does what CrossoverSection::process does per sample, bit for
    bit, with the states in registers for the run. */
struct CrossoverPair
{
    CrossoverSection& lowPass;
    CrossoverSection& highPass;
};

using SplitTwiceFn = void (*)(CrossoverPair a, CrossoverPair b, const dsp::StereoLanes* in, dsp::StereoLanes* lowA,
                              dsp::StereoLanes* lowB, dsp::StereoLanes* highB, int n) noexcept;

/** The form for this machine, chosen once when the library loads: both
    crossovers in one loop on 256-bit vectors where the processor has AVX2,
    else one crossover after the other on the plain x86-64 instructions. */
void splitTwice(CrossoverPair a, CrossoverPair b, const dsp::StereoLanes* in, dsp::StereoLanes* lowA,
                dsp::StereoLanes* lowB, dsp::StereoLanes* highB, int n) noexcept;

/** The plain x86-64 form, which every machine can run (tests compare it). */
void splitTwiceBaseline(CrossoverPair a, CrossoverPair b, const dsp::StereoLanes* in, dsp::StereoLanes* lowA,
                        dsp::StereoLanes* lowB, dsp::StereoLanes* highB, int n) noexcept;

} // namespace pelmora
