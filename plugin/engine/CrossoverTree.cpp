// Built with -ffp-contract=off: a fused multiply-add would round differently
// from the separate multiply and add each lane stands for.
#include "CrossoverTree.h"

namespace pelmora
{

namespace
{
using Quad = double __attribute__((vector_size(4 * sizeof(double))));

/** Lanes: low-pass left, low-pass right, high-pass left, high-pass right. */
struct QuadCoefficients
{
    Quad b0, b1, b2, a1, a2;
};

QuadCoefficients coefficientsOf(const CrossoverPair& p) noexcept
{
    const auto& l = p.lowPass;
    const auto& h = p.highPass;
    return { Quad { l.b0, l.b0, h.b0, h.b0 }, Quad { l.b1, l.b1, h.b1, h.b1 }, Quad { l.b2, l.b2, h.b2, h.b2 },
             Quad { l.a1, l.a1, h.a1, h.a1 }, Quad { l.a2, l.a2, h.a2, h.a2 } };
}

struct QuadState
{
    Quad s[2][2]; // [pass][s1, s2]
};

QuadState stateOf(const CrossoverPair& p) noexcept
{
    QuadState q;
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 2; ++k)
        {
            const auto l = p.lowPass.state[pass][k], h = p.highPass.state[pass][k];
            q.s[pass][k] = Quad { l[0], l[1], h[0], h[1] };
        }
    return q;
}

void store(const QuadState& q, CrossoverPair& p) noexcept
{
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 2; ++k)
        {
            const Quad v = q.s[pass][k];
            p.lowPass.state[pass][k] = dsp::StereoLanes { v[0], v[1] };
            p.highPass.state[pass][k] = dsp::StereoLanes { v[2], v[3] };
        }
}

// Inlined into each form below, so that it is compiled with that form's
// instructions.
[[gnu::always_inline]] inline void splitTwiceBody(CrossoverPair a, CrossoverPair b, const dsp::StereoLanes* in,
                                                  dsp::StereoLanes* lowA, dsp::StereoLanes* lowB,
                                                  dsp::StereoLanes* highB, int n) noexcept
{
    const QuadCoefficients ca = coefficientsOf(a), cb = coefficientsOf(b);
    QuadState sa = stateOf(a), sb = stateOf(b);
    for (int i = 0; i < n; ++i)
    {
        const dsp::StereoLanes x = in[i];
        const Quad xa { x[0], x[1], x[0], x[1] };
        const Quad ya = dsp::biquadStep(ca, dsp::biquadStep(ca, xa, sa.s[0]), sa.s[1]);
        lowA[i] = dsp::StereoLanes { ya[0], ya[1] };
        const Quad xb { ya[2], ya[3], ya[2], ya[3] };
        const Quad yb = dsp::biquadStep(cb, dsp::biquadStep(cb, xb, sb.s[0]), sb.s[1]);
        lowB[i] = dsp::StereoLanes { yb[0], yb[1] };
        highB[i] = dsp::StereoLanes { yb[2], yb[3] };
    }
    store(sa, a);
    store(sb, b);
}

__attribute__((target("avx2"))) void splitTwiceAvx2(CrossoverPair a, CrossoverPair b, const dsp::StereoLanes* in,
                                                    dsp::StereoLanes* lowA, dsp::StereoLanes* lowB,
                                                    dsp::StereoLanes* highB, int n) noexcept
{
    splitTwiceBody(a, b, in, lowA, lowB, highB, n);
}

/** One crossover over a run, on two-lane vectors: eight states fit in the
    sixteen registers of plain x86-64, where both crossovers' would not. The
    input may be the high output itself. */
void splitOnce(CrossoverPair p, const dsp::StereoLanes* in, dsp::StereoLanes* low, dsp::StereoLanes* high,
               int n) noexcept
{
    const dsp::BiquadLanes lc = p.lowPass.lanes, hc = p.highPass.lanes;
    dsp::StereoLanes ls[2][2] { { p.lowPass.state[0][0], p.lowPass.state[0][1] },
                                { p.lowPass.state[1][0], p.lowPass.state[1][1] } };
    dsp::StereoLanes hs[2][2] { { p.highPass.state[0][0], p.highPass.state[0][1] },
                                { p.highPass.state[1][0], p.highPass.state[1][1] } };
    for (int i = 0; i < n; ++i)
    {
        const dsp::StereoLanes x = in[i];
        low[i] = dsp::biquadStep(lc, dsp::biquadStep(lc, x, ls[0]), ls[1]);
        high[i] = dsp::biquadStep(hc, dsp::biquadStep(hc, x, hs[0]), hs[1]);
    }
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 2; ++k)
        {
            p.lowPass.state[pass][k] = ls[pass][k];
            p.highPass.state[pass][k] = hs[pass][k];
        }
}

SplitTwiceFn chooseSplitTwice() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? splitTwiceAvx2 : splitTwiceBaseline;
}

const SplitTwiceFn splitTwiceForThisMachine = chooseSplitTwice();
} // namespace

void splitTwiceBaseline(CrossoverPair a, CrossoverPair b, const dsp::StereoLanes* in, dsp::StereoLanes* lowA,
                        dsp::StereoLanes* lowB, dsp::StereoLanes* highB, int n) noexcept
{
    // What the first crossover passes up goes through highB on its way.
    splitOnce(a, in, lowA, highB, n);
    splitOnce(b, highB, lowB, highB, n);
}

void splitTwice(CrossoverPair a, CrossoverPair b, const dsp::StereoLanes* in, dsp::StereoLanes* lowA,
                dsp::StereoLanes* lowB, dsp::StereoLanes* highB, int n) noexcept
{
    splitTwiceForThisMachine(a, b, in, lowA, lowB, highB, n);
}

} // namespace pelmora
