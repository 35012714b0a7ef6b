#pragma once

// The plug-in bundle hosted the way a DAW runs it: loaded through JUCE's VST3
// hosting, its state restored from the message thread, and its audio thread
// calling processBlock in real time while the output is kept for inspection.

#include "HostedPlugin.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace pelmora::test
{

/** The host's state block with the plug-in's source id and mute parameter
    changed, as a saved project would carry them; empty on an unexpected shape. */
inline juce::MemoryBlock stateWithSource(const juce::MemoryBlock& hostState, const juce::String& sourceId, bool mute)
{
    return pelmora::host::editHostedState(hostState,
                                          [&](juce::XmlElement& state)
                                          {
                                              state.setAttribute("targetFilter", sourceId);
                                              for (auto* p : state.getChildWithTagNameIterator("PARAM"))
                                                  if (p->getStringAttribute("id") == "muteSource")
                                                  {
                                                      p->setAttribute("value", mute ? 1 : 0);
                                                      return true;
                                                  }
                                              return false;
                                          });
}

/** Runs processBlock on its own thread at the pace of real time (input A
    silent) and keeps the left output channel with the time each block ran. */
class LiveHost
{
public:
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 512;
    using Clock = std::chrono::steady_clock;

    explicit LiveHost(juce::AudioPluginInstance& p, double seconds)
        : plugin(p), output(static_cast<size_t>(seconds * kRate) + kBlock), blockTimes(output.size() / kBlock + 1)
    {
    }

    ~LiveHost() { stop(); }

    void start()
    {
        plugin.setNonRealtime(false);
        plugin.enableAllBuses();
        plugin.prepareToPlay(kRate, kBlock);
        origin = Clock::now();
        thread = std::thread([this] { run(); });
    }

    void stop()
    {
        quit.store(true);
        if (thread.joinable())
            thread.join();
    }

    /** Samples produced so far; the samples before it are complete. */
    size_t written() const { return count.load(std::memory_order_acquire); }
    const float* samples() const { return output.data(); }
    bool full() const { return written() + kBlock > output.size(); }

    /** When the block holding `sample` was processed. */
    Clock::time_point timeOf(size_t sample) const
    {
        return origin + std::chrono::nanoseconds(blockTimes[sample / kBlock])
               + std::chrono::nanoseconds(static_cast<int64_t>((sample % kBlock) * 1.0e9 / kRate));
    }

    /** First sample index produced at or after `t`. */
    size_t sampleAt(Clock::time_point t) const
    {
        const size_t n = written() / kBlock;
        for (size_t b = 0; b < n; ++b)
            if (origin + std::chrono::nanoseconds(blockTimes[b]) >= t)
                return b * kBlock;
        return n * kBlock;
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        const auto period = std::chrono::nanoseconds(static_cast<int64_t>(kBlock * 1.0e9 / kRate));
        auto next = Clock::now();
        while (! quit.load() && ! full())
        {
            const size_t at = count.load(std::memory_order_relaxed);
            blockTimes[at / kBlock] =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count();
            buffer.clear();
            plugin.processBlock(buffer, midi);
            std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock, output.begin() + (ptrdiff_t) at);
            count.store(at + kBlock, std::memory_order_release);
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    juce::AudioPluginInstance& plugin;
    std::vector<float> output;
    std::vector<int64_t> blockTimes; // ns since origin
    std::atomic<size_t> count { 0 };
    std::atomic<bool> quit { false };
    Clock::time_point origin;
    std::thread thread;
};

} // namespace pelmora::test
