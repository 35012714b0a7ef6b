/*
 * LevelMeter takes stereo blocks through add and gives one reading per read, floored at -70. With
 * libebur128, interleaved frames go to a short-term loudness state at the rate rounded to whole
 * hertz. Otherwise squared samples are summed, and read turns their mean into decibels and then
 * clears them.
 */
#pragma once

// Per-second level readings for the demo: EBU short-term loudness (3 s window)
// from libebur128 when the build has it, else RMS over the last second.

#include <cmath>
#include <vector>

#if TESMAR_DEMO_EBUR128
#include <ebur128.h>
#endif

namespace pelmora::demo
{

class LevelMeter
{
public:
    explicit LevelMeter(double rate)
    {
#if TESMAR_DEMO_EBUR128
        state = ebur128_init(2, (unsigned long) std::lround(rate), EBUR128_MODE_S);
#else
        (void) rate;
#endif
    }
    ~LevelMeter()
    {
#if TESMAR_DEMO_EBUR128
        if (state != nullptr)
            ebur128_destroy(&state);
#endif
    }
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    static const char* unit()
    {
#if TESMAR_DEMO_EBUR128
        return "LUFS-S";
#else
        return "dBFS RMS";
#endif
    }

    void add(const float* left, const float* right, int n)
    {
        // The buffer is reused across calls and only grows when a block is longer than any before.
        interleaved.resize((size_t) n * 2);
        for (int i = 0; i < n; ++i)
        {
            interleaved[(size_t) i * 2] = left[i];
            interleaved[(size_t) i * 2 + 1] = right[i];
            sum += (double) left[i] * left[i] + (double) right[i] * right[i];
        }
        count += n;
#if TESMAR_DEMO_EBUR128
        if (state != nullptr)
            ebur128_add_frames_float(state, interleaved.data(), (size_t) n);
#endif
    }

    /** The reading now; the RMS fallback restarts its second. */
    double read()
    {
        double v = -70.0;
#if TESMAR_DEMO_EBUR128
        double s = 0.0;
        if (state != nullptr && ebur128_loudness_shortterm(state, &s) == EBUR128_SUCCESS && std::isfinite(s))
            v = std::max(-70.0, s);
#else
        if (count > 0 && sum > 0.0)
            v = std::max(-70.0, 10.0 * std::log10(sum / (2.0 * (double) count)));
#endif
        sum = 0.0;
        count = 0;
        return v;
    }

private:
#if TESMAR_DEMO_EBUR128
    ebur128_state* state = nullptr;
#endif
    std::vector<float> interleaved;
    double sum = 0.0;
    long count = 0;
};

} // namespace pelmora::demo
