/*
 * Counts heap allocations around the processor's audio work to show that processBlock and the
 * per-chunk chain allocate nothing once prepared, with every optional stage switched on. Buffers
 * and parameters are set up before a ScopedAllocationCounter is created, so only the audio calls
 * fall inside its count.
 */
#include "AllocationCounter.h"
#include "ProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <vector>

using namespace pelmora;

TEST(AudioThreadAllocation, ProcessBlockAllocatesNothingWithEveryStageOn)
{
    {
        // First proves that the counter sees a single new/delete pair; a counter blind to
        // allocation would let the zero checks below pass for nothing.
        test::ScopedAllocationCounter counter;
        ::operator delete(::operator new(16));
        ASSERT_EQ(counter.allocations(), 1) << "the counter must see allocations for this test to mean anything";
    }

    for (bool fileMode : { false, true })
    {
        SCOPED_TRACE(fileMode ? "File mode" : "Stream mode");
        test::ScratchProcessor proc;
        test::setParam(*proc, ParamIds::sourceAB, 1.0f);
        test::setParam(*proc, ParamIds::bandSolo, 2.0f);
        test::setParam(*proc, ParamIds::autoMatch, 1.0f);
        test::setParam(*proc, ParamIds::safeCeiling, 1.0f);
        test::setParam(*proc, ParamIds::monitorMode, 2.0f);
        test::setParam(*proc, ParamIds::dimEnabled, 1.0f);
        test::setParam(*proc, ParamIds::freezeLoop, 1.0f);
        test::setParam(*proc, ParamIds::refInputMode, fileMode ? 1.0f : 0.0f);
        proc->prepareToPlay(48000.0, 512);

        juce::MidiBuffer midi;
        std::vector<juce::AudioBuffer<float>> buffers;
        // The sizes include 1 and some above the prepared 512, such as 1536 and 4000, so chunking
        // past the host block is exercised too.
        for (int n : { 512, 1536, 1, 64, 4000 })
        {
            buffers.emplace_back(2, n);
            for (int i = 0; i < n; ++i)
                buffers.back().setSample(0, i, 0.8f * std::sin(0.05f * static_cast<float>(i)));
            buffers.back().copyFrom(1, 0, buffers.back(), 0, 0, n);
        }

        test::ScopedAllocationCounter counter;
        for (int round = 0; round < 20; ++round)
            for (auto& b : buffers)
                proc->processBlock(b, midi);
        EXPECT_EQ(counter.allocations(), 0);
    }
}

TEST(AudioThreadAllocation, ChainWithALoudReferenceAllocatesNothing)
{
    test::ScratchProcessor proc;
    test::setParam(*proc, ParamIds::sourceAB, 1.0f);
    test::setParam(*proc, ParamIds::bandSolo, 5.0f);
    test::setParam(*proc, ParamIds::autoMatch, 1.0f);
    test::setParam(*proc, ParamIds::monitorMode, 3.0f);
    test::setParam(*proc, ParamIds::dimEnabled, 1.0f);
    test::setParam(*proc, ParamIds::bGainDb, 12.0f);
    proc->prepareToPlay(48000.0, 512);
    PelmoraProcessorTestAccess access { *proc };

    // One buffer split into four 512-sample quarters (A left, A right, B left, B right), all
    // filled with the same loud sine and processed in place.
    std::vector<float> buf(4 * 512);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = 0.9f * std::sin(0.3f * static_cast<float>(i));

    test::ScopedAllocationCounter counter;
    for (int k = 0; k < 200; ++k)
        access.runBlock(buf.data(), buf.data() + 512, buf.data() + 1024, buf.data() + 1536, 512);
    EXPECT_EQ(counter.allocations(), 0);
    // A reduction below -1 dB shows that the ceiling stage ran inside the counted loop, so the
    // zero count covers it.
    EXPECT_LT(proc->ceilingReductionDb.get(), -1.0f) << "the ceiling was working";
}
