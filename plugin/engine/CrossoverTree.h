#pragma once

#include "CrossoverSection.h"

namespace pelmora
{

/** Two crossovers in cascade over a run of stereo samples: the first splits
    in into lowA and the rest, the second splits that rest into lowB and highB.
    Each section does what CrossoverSection::process does per sample, bit for
    bit; the states stay in registers for the run, and the low-pass and the
    high-pass of a crossover (left and right each) share one four-lane vector. */
struct CrossoverPair
{
    CrossoverSection& lowPass;
    CrossoverSection& highPass;
};

using SplitTwiceFn = void (*)(CrossoverPair a, CrossoverPair b, const dsp::StereoLanes* in, dsp::StereoLanes* lowA,
                              dsp::StereoLanes* lowB, dsp::StereoLanes* highB, int n) noexcept;

/** The form for this machine, chosen once when the library loads: 256-bit
    vectors where the processor has AVX2, else the plain x86-64 instructions. */
void splitTwice(CrossoverPair a, CrossoverPair b, const dsp::StereoLanes* in, dsp::StereoLanes* lowA,
                dsp::StereoLanes* lowB, dsp::StereoLanes* highB, int n) noexcept;

/** The plain x86-64 form, which every machine can run (tests compare it). */
void splitTwiceBaseline(CrossoverPair a, CrossoverPair b, const dsp::StereoLanes* in, dsp::StereoLanes* lowA,
                        dsp::StereoLanes* lowB, dsp::StereoLanes* highB, int n) noexcept;

} // namespace pelmora
