/*
 * Tests the output stage of the processor: switching ramps at several sample rates, bit-exact
 * output once a ramp ends, an untouched A path while B is still metered, the monitor modes, the
 * correlation meter and the scope rings. Each case builds a fresh ScratchProcessor, sets
 * parameters, calls prepareToPlay, then feeds blocks through PelmoraProcessorTestAccess::runBlock
 * or test::processInBlocks. runBlock writes the monitored output back into the A buffers, which is
 * why results are read from aL and aR. Parameters set before prepareToPlay take effect at once,
 * while changes made after it ramp.
 */
#include "OutputStage.h"
#include "ProcessorTestAccess.h"
#include "ReferenceConditioning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace pelmora;

namespace
{
constexpr double kPi = 3.14159265358979323846;

/** Four planar channels for one block: A left/right, B left/right. */
struct BlockBuffers
{
    // Storage is one vector of 4 * n floats laid out as aL, aR, bL, bR, each n long; n is widened
    // to size_t before the multiply.
    explicit BlockBuffers(int n) : storage(4 * static_cast<size_t>(n)), size(n) {}
    float* aL() { return storage.data(); }
    float* aR() { return storage.data() + size; }
    float* bL() { return storage.data() + 2 * size; }
    float* bR() { return storage.data() + 3 * size; }
    void fill(float a, float b)
    {
        // aL and aR sit next to each other, so one fill of 2 * size covers both; the same holds
        // for bL and bR.
        std::fill(aL(), aL() + 2 * size, a);
        std::fill(bL(), bL() + 2 * size, b);
    }
    std::vector<float> storage;
    int size;
};

/** Index of the first sample from which the output holds `value` exactly. */
int firstSettled(const float* out, int n, float value)
{
    // Walks back from the end while samples equal value exactly, so a ramp that only approaches
    // the target never counts as settled. Example: {0.1, 0.25, 0.25} with value 0.25 returns 1; if
    // the last sample differs, n is returned.
    int k = n;
    while (k > 0 && out[k - 1] == value)
        --k;
    return k;
}

// A fixed seed gives the same sequence every run, so tests can rebuild the expected input. Values
// lie in [-gain, gain).
std::vector<float> noise(size_t n, unsigned seed, float gain)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-gain, gain);
    std::vector<float> v(n);
    for (auto& x : v)
        x = u(rng);
    return v;
}
} // namespace

TEST(Switching, RampsLastTheirTimeInSamplesForTheRate)
{
    // Each ramp length is checked at three rates so its sample count must scale with the rate.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const int n = 4096;
        {
            SCOPED_TRACE("A/B crossfade, 12 ms");
            test::ScratchProcessor proc;
            proc->prepareToPlay(rate, 512);
            // The switch to B comes after prepareToPlay, so it crossfades from A (0) toward B
            // (0.25) inside the block.
            test::setParam(*proc, ParamIds::sourceAB, 1.0f);
            BlockBuffers buf(n);
            buf.fill(0.0f, 0.25f);
            PelmoraProcessorTestAccess { *proc }.runBlock(buf.aL(), buf.aR(), buf.bL(), buf.bR(), n);
            // At 48 kHz, 0.012 * 48000 = 576, so sample 575 must be the first at 0.25. At 44.1
            // kHz, 529.2 truncates to 529, so the index is 528.
            EXPECT_EQ(firstSettled(buf.aL(), n, 0.25f), static_cast<int>(0.012 * rate) - 1);
            // A non-zero first sample shows the crossfade moves from sample 0 on.
            EXPECT_GT(buf.aL()[0], 0.0f);
        }
        {
            SCOPED_TRACE("dim, 15 ms");
            test::ScratchProcessor proc;
            proc->prepareToPlay(rate, 512);
            test::setParam(*proc, ParamIds::dimEnabled, 1.0f);
            BlockBuffers buf(n);
            buf.fill(0.5f, 0.0f);
            PelmoraProcessorTestAccess { *proc }.runBlock(buf.aL(), buf.aR(), buf.bL(), buf.bR(), n);
            // At 48 kHz the dim ramp is 720 samples, so output must first equal 0.5 * kDimGain at
            // index 719.
            EXPECT_EQ(firstSettled(buf.aL(), n, 0.5f * kDimGain), static_cast<int>(0.015 * rate) - 1);
        }
        {
            SCOPED_TRACE("B trim, 25 ms");
            test::ScratchProcessor proc;
            // Selecting B before prepareToPlay starts on B with no crossfade, so only the -6 dB
            // trim change ramps.
            test::setParam(*proc, ParamIds::sourceAB, 1.0f);
            proc->prepareToPlay(rate, 512);
            test::setParam(*proc, ParamIds::bGainDb, -6.0f);
            BlockBuffers buf(n);
            buf.fill(0.0f, 0.5f);
            PelmoraProcessorTestAccess { *proc }.runBlock(buf.aL(), buf.aR(), buf.bL(), buf.bR(), n);
            // The target comes from trimTargetGain itself, so this checks timing, not the gain
            // formula; at 48 kHz the index is 1199.
            EXPECT_EQ(firstSettled(buf.aL(), n, 0.5f * trimTargetGain(0.0f, -6.0f)),
                      static_cast<int>(0.025 * rate) - 1);
        }
        {
            SCOPED_TRACE("band solo, 10 ms");
            test::ScratchProcessor proc;
            proc->prepareToPlay(rate, 512);
            test::setParam(*proc, ParamIds::bandSolo, 1.0f);
            PelmoraProcessorTestAccess access { *proc };
            BlockBuffers buf(1);
            int samples = 0;
            // Runs one sample per block until both band gains reach their targets; the 10000 cap
            // ends the loop if they never do.
            while ((access.bandGains()[0] != 0.0f || access.bandGains()[1] != 1.0f) && samples < 10000)
            {
                buf.fill(0.1f, 0.0f);
                access.runBlock(buf.aL(), buf.aR(), buf.bL(), buf.bR(), 1);
                ++samples;
            }
            // lround gives 441 at 44.1 kHz and 480 at 48 kHz; one extra sample is allowed for
            // where the count stops.
            const int expected = static_cast<int>(std::lround(0.01 * rate));
            EXPECT_GE(samples, expected);
            EXPECT_LE(samples, expected + 1);
        }
    }
}

TEST(Switching, AllAfterARampIsTheMixBitForBit)
{
    const double rate = 48000.0;
    const int block = 256;
    for (bool sourceB : { false, true })
    {
        SCOPED_TRACE(sourceB ? "B selected" : "A selected");
        test::ScratchProcessor proc;
        test::setParam(*proc, ParamIds::sourceAB, sourceB ? 1.0f : 0.0f);
        // Solo is set before prepareToPlay, so it is already in place; at block 40 it is turned
        // off and ramps back to the full mix.
        test::setParam(*proc, ParamIds::bandSolo, 4.0f);
        proc->prepareToPlay(rate, block);
        PelmoraProcessorTestAccess access { *proc };

        const size_t total = 80 * block;
        const auto aL = noise(total, 1, 0.5f), aR = noise(total, 2, 0.5f);
        const auto bL = noise(total, 3, 0.5f), bR = noise(total, 4, 0.5f);
        BlockBuffers buf(block);
        size_t switchedAt = 0;
        for (size_t start = 0; start < total; start += block)
        {
            if (start == 40 * block)
            {
                test::setParam(*proc, ParamIds::bandSolo, 0.0f);
                switchedAt = start;
            }
            std::copy_n(aL.data() + start, block, buf.aL());
            std::copy_n(aR.data() + start, block, buf.aR());
            std::copy_n(bL.data() + start, block, buf.bL());
            std::copy_n(bR.data() + start, block, buf.bR());
            access.runBlock(buf.aL(), buf.aR(), buf.bL(), buf.bR(), block);

            for (int i = 0; i < block; ++i)
            {
                const size_t k = start + static_cast<size_t>(i);
                // 480 samples is the 10 ms solo ramp at 48 kHz. switchedAt != 0 is a valid check
                // because the switch is never at sample 0.
                const bool settled = switchedAt != 0 && k >= switchedAt + 480;
                const float mixL = sourceB ? bL[k] : aL[k], mixR = sourceB ? bR[k] : aR[k];
                if (settled)
                {
                    // Once settled the output must equal the selected source exactly, float for
                    // float.
                    ASSERT_EQ(buf.aL()[i], mixL) << k;
                    ASSERT_EQ(buf.aR()[i], mixR) << k;
                }
                else if (k == switchedAt + 240)
                {
                    // Sample 240 is half way through the 480-sample ramp, so the soloed band must
                    // still alter the output.
                    EXPECT_NE(buf.aL()[i], mixL) << "half way through the ramp the band is still heard";
                }
            }
        }
    }
}

TEST(Switching, ABOffLeavesAUntouchedWhileBStillRunsThroughItsStages)
{
    test::ScratchProcessor proc;
    proc->prepareToPlay(48000.0, 512);
    PelmoraProcessorTestAccess access { *proc };
    const int block = 512;
    BlockBuffers buf(block);
    // A stays selected by default. A is fresh noise each block and B is held at 1.5, which goes
    // through the ceiling.
    for (int k = 0; k < 400; ++k)
    {
        const auto a = noise(block, static_cast<unsigned>(k), 0.3f);
        std::copy(a.begin(), a.end(), buf.aL());
        std::copy(a.begin(), a.end(), buf.aR());
        std::fill(buf.bL(), buf.bL() + 2 * block, 1.5f); // loud B, above the ceiling
        access.runBlock(buf.aL(), buf.aR(), buf.bL(), buf.bR(), block);
        for (int i = 0; i < block; ++i)
            ASSERT_EQ(buf.aL()[i], a[static_cast<size_t>(i)]);
    }
    // 1.5 is about +3.52 dB, so pulling it to -0.3 dB takes roughly 3.82 dB of reduction, beyond
    // the -3 dB bound below.
    EXPECT_NEAR(proc->meterB.windowPeakDb.get(), -0.3f, 1.0e-3f) << "meter B sees B after the ceiling";
    EXPECT_LT(proc->ceilingReductionDb.get(), -3.0f);
}

TEST(MonitorModes, StereoMonoMidSide)
{
    struct Case
    {
        int mode;
        bool identical; // L = R input
    };
    // Modes 1 and 2 both expect the mono sum and mode 3 the side signal; the L = R case checks
    // that side cancels to exactly zero.
    const Case cases[] { { 0, false }, { 1, false }, { 2, false }, { 3, false }, { 3, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.identical ? ", L = R" : ""));
        test::ScratchProcessor proc;
        test::setParam(*proc, ParamIds::monitorMode, static_cast<float>(c.mode));
        proc->prepareToPlay(48000.0, 512);
        const auto inL = noise(2048, 5, 0.5f);
        // For the identical case R is a copy of L, so their difference is exactly zero.
        const auto inR = c.identical ? inL : noise(2048, 6, 0.5f);
        auto l = inL, r = inR;
        test::processInBlocks(*proc, l, r, 512);
        for (size_t i = 0; i < l.size(); ++i)
        {
            float eL = inL[i], eR = inR[i];
            if (c.mode == 1 || c.mode == 2)
                eL = eR = 0.5f * (inL[i] + inR[i]);
            else if (c.mode == 3)
            {
                eL = 0.5f * (inL[i] - inR[i]);
                // In side mode R is the negation of L.
                eR = -eL;
            }
            ASSERT_EQ(l[i], eL) << i;
            ASSERT_EQ(r[i], eR) << i;
            if (c.identical)
            {
                ASSERT_EQ(l[i], 0.0f);
            }
        }
    }
}

TEST(Scopes, CorrelationOfTheMonitoredOutput)
{
    struct Case
    {
        const char* name;
        float rightSign;
        float level;
        int mode;
        float expected;
    };
    // Right is built as plus or minus left. Mono of L = -R and side of L = R are both silent, and
    // silence must read 0 rather than a sign.
    const Case cases[] {
        { "L = R", 1.0f, 0.5f, 0, 1.0f },
        { "L = -R", -1.0f, 0.5f, 0, -1.0f },
        { "silence", 1.0f, 0.0f, 0, 0.0f },
        { "L = -R in Mono is silence", -1.0f, 0.5f, 1, 0.0f },
        { "L = R in Side is silence", 1.0f, 0.5f, 3, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::ScratchProcessor proc;
        test::setParam(*proc, ParamIds::monitorMode, static_cast<float>(c.mode));
        proc->prepareToPlay(48000.0, 512);
        // 48000 samples is one second at the prepared rate.
        auto l = noise(48000, 9, c.level);
        std::vector<float> r(l.size());
        for (size_t i = 0; i < l.size(); ++i)
            r[i] = c.rightSign * l[i];
        test::processInBlocks(*proc, l, r, 512);
        // Correlation is read from the published meter after all blocks, not per sample.
        EXPECT_NEAR(proc->correlationOut.get(), c.expected, 1.0e-4f);
    }
}

TEST(Scopes, RingsHoldTheUndimmedOutputAndCountPastTheirSize)
{
    test::ScratchProcessor proc;
    test::setParam(*proc, ParamIds::sourceAB, 1.0f);
    test::setParam(*proc, ParamIds::dimEnabled, 1.0f);
    test::setParam(*proc, ParamIds::monitorMode, 3.0f);
    // The ceiling is off, so the scope values follow the plain side output of B.
    test::setParam(*proc, ParamIds::safeCeiling, 0.0f);
    proc->prepareToPlay(48000.0, 500);
    PelmoraProcessorTestAccess access { *proc };

    const int block = 500, blocks = 10; // 5000 samples: the mono rings wrap once
    BlockBuffers buf(block);
    std::vector<float> monoA, monoB, outL;
    for (int k = 0; k < blocks; ++k)
    {
        const auto a = noise(block, static_cast<unsigned>(100 + k), 0.4f);
        const auto b = noise(block, static_cast<unsigned>(200 + k), 0.4f);
        for (int i = 0; i < block; ++i)
        {
            buf.aL()[i] = a[static_cast<size_t>(i)];
            buf.aR()[i] = 0.5f * a[static_cast<size_t>(i)];
            buf.bL()[i] = b[static_cast<size_t>(i)];
            buf.bR()[i] = -b[static_cast<size_t>(i)];
            // Expected mono sums of the inputs. For B they are all zero, since bR = -bL.
            monoA.push_back(0.5f * (buf.aL()[i] + buf.aR()[i]));
            monoB.push_back(0.5f * (buf.bL()[i] + buf.bR()[i]));
        }
        access.runBlock(buf.aL(), buf.aR(), buf.bL(), buf.bR(), block);
        outL.insert(outL.end(), buf.aL(), buf.aL() + block);
    }

    const uint32_t monoIndex = proc->scopeMonoIndex.get();
    // The indices count every sample written and do not wrap at the ring size.
    ASSERT_EQ(monoIndex, 5000u);
    ASSERT_EQ(proc->scopeOutIndex.get(), 5000u);
    for (uint32_t back = 1; back <= 4096; ++back)
    {
        // Ring slot = (index - back) & mask. Example: back = 1 gives 4999 & 4095 = 903 in the
        // 4096-slot mono ring.
        const uint32_t slot = (monoIndex - back) & 4095u;
        ASSERT_EQ(proc->scopeMonoA[slot].get(), monoA[5000 - back]) << back;
        ASSERT_EQ(proc->scopeMonoB[slot].get(), monoB[5000 - back]) << back;
    }
    // After the 15 ms dim ramp the output is -15 dB of what the scope holds.
    for (uint32_t back = 1; back <= 1024; ++back)
    {
        // The output ring has 1024 slots; all of them are far past the 720-sample dim ramp.
        const uint32_t slot = (proc->scopeOutIndex.get() - back) & 1023u;
        const float scoped = proc->scopeOutL[slot].get();
        ASSERT_EQ(proc->scopeOutR[slot].get(), -scoped) << "Side";
        // ASSERT_FLOAT_EQ allows the rounding of the dim multiply. In side mode with B selected, L
        // is b and R is -b.
        ASSERT_FLOAT_EQ(outL[5000 - back], scoped * kDimGain) << back;
    }
    // Side output of B is L = b, R = -b, so correlation is -1.
    EXPECT_NEAR(proc->correlationOut.get(), -1.0f, 1.0e-4f) << "Side output is L = -R";

    // releaseResources clears the rings and the published indices; the counts run on.
    proc->releaseResources();
    EXPECT_EQ(proc->scopeMonoIndex.get(), 0u);
    EXPECT_EQ(proc->scopeMonoA[(monoIndex - 1) & 4095u].get(), 0.0f);
    EXPECT_EQ(proc->correlationOut.get(), 0.0f);
    access.runBlock(buf.aL(), buf.aR(), buf.bL(), buf.bR(), 10);
    // Ten more samples move the index from 5000 to 5010, even though the published value was reset
    // to 0.
    EXPECT_EQ(proc->scopeMonoIndex.get(), 5010u);
}
