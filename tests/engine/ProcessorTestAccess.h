#pragma once

#include "PluginProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

/** Drives the processor's per-sample chain with a B supplied by the caller,
    with processBlock's own block steps around one chunk. */
struct PelmoraProcessorTestAccess
{
    PelmoraAudioProcessor& proc;

    void runBlock(float* aL, float* aR, const float* bL, const float* bR, int n)
    {
        const auto p = proc.readParameters();
        proc.beginBlock(p, n, false);
        proc.processChunk(bL, bR, aL, aR, n, p);
        proc.publishBlockEnd(true);
    }

    const float* bandGains() const { return proc.bandGains; }
    float bandRampStep() const { return proc.bandRampStep; }
    const pelmora::CrossoverSection& hp5k() const { return proc.hp5k; }
    /** The eight sections in tree order: lp80, hp80, lp250, hp250, lp1k, hp1k, lp5k, hp5k. */
    std::array<const pelmora::CrossoverSection*, 8> crossoverSections() const
    {
        return { &proc.lp80, &proc.hp80, &proc.lp250, &proc.hp250, &proc.lp1k, &proc.hp1k, &proc.lp5k, &proc.hp5k };
    }
    const pelmora::CrossoverSection& lp5k() const { return proc.lp5k; }
};

namespace pelmora::test
{

/** A bridge file path of the test's own, never the real one. */
inline std::string scratchBridgePath()
{
    // A random name: test processes run in parallel and must not share one.
    return juce::File::createTempFile(".shm").getFullPathName().toStdString();
}

/** A processor on a bridge file of its own, removed again afterwards. */
struct ScratchProcessor
{
    std::string path = scratchBridgePath();
    std::unique_ptr<PelmoraAudioProcessor> proc = std::make_unique<PelmoraAudioProcessor>(path);

    ~ScratchProcessor()
    {
        proc.reset();
        juce::File(path).deleteFile();
    }
    PelmoraAudioProcessor& operator*() { return *proc; }
    PelmoraAudioProcessor* operator->() { return proc.get(); }
};

/** Sets a parameter in its own units (dB, choice index, 0/1). */
inline void setParam(PelmoraAudioProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

/** Runs A through processBlock in host blocks, in place. */
inline void processInBlocks(PelmoraAudioProcessor& p, std::vector<float>& left, std::vector<float>& right,
                            int blockSize)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer(2, blockSize);
    for (size_t start = 0; start < left.size(); start += static_cast<size_t>(blockSize))
    {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(blockSize), left.size() - start));
        buffer.setSize(2, n, false, false, true);
        std::copy_n(left.data() + start, n, buffer.getWritePointer(0));
        std::copy_n(right.data() + start, n, buffer.getWritePointer(1));
        p.processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), n, left.data() + start);
        std::copy_n(buffer.getReadPointer(1), n, right.data() + start);
    }
}

inline float dbToGain(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

} // namespace pelmora::test
