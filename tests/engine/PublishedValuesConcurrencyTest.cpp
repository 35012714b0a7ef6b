/*
 * Runs processBlock on one thread while the test's thread keeps reading every published meter,
 * offset, correlation and scope value. It then checks that the readings stayed finite and that the
 * output correlation settled near -1.
 */
#include "ProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace pelmora;

// The editor reads what the audio thread publishes at any moment, without a
// lock; under ThreadSanitizer a plain field among them shows up as a race.
TEST(PublishedValuesConcurrency, EditorReadsWhileTheAudioThreadPublishes)
{
    test::ScratchProcessor proc;
    test::setParam(*proc, ParamIds::autoMatch, 1.0f);
    test::setParam(*proc, ParamIds::bandSolo, 3.0f);
    proc->prepareToPlay(48000.0, 256);

    std::atomic<bool> done { false };
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            for (int k = 0; k < 400; ++k)
            {
                for (int i = 0; i < 256; ++i)
                {
                    const float s = 0.5f * std::sin(0.07f * static_cast<float>(k * 256 + i));
                    buffer.setSample(0, i, s);
                    // The right channel is the negated left, fully anti-phase, which is why the
                    // correlation is expected near -1.
                    buffer.setSample(1, i, -s);
                }
                proc->processBlock(buffer, midi);
            }
            done = true;
        });

    double sink = 0.0;
    while (! done)
    {
        for (auto* m : { &proc->meterA, &proc->meterB })
            sink += m->shortTermLufs + m->windowPeakDb + m->plrDb + m->peakHoldL + m->peakHoldR;
        sink += proc->autoMatchOffsetDb + proc->ceilingReductionDb + proc->correlationOut;
        const uint32_t mono = proc->scopeMonoIndex, out = proc->scopeOutIndex;
        // Reads the slot just before each published write index; the masks match ring sizes of
        // 4096 and 1024, and unsigned wrap turns an index of 0 into the ring's last slot.
        sink += proc->scopeMonoA[(mono - 1) & 4095u] + proc->scopeMonoB[(mono - 1) & 4095u];
        sink += proc->scopeOutL[(out - 1) & 1023u] + proc->scopeOutR[(out - 1) & 1023u];
        sink += proc->referenceActive ? 1.0 : 0.0;
    }
    audio.join();
    EXPECT_TRUE(std::isfinite(sink));
    EXPECT_NEAR(proc->correlationOut.get(), -1.0f, 1.0e-3f);
}
