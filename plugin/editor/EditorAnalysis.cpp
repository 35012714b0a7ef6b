/*
 * Turns FFT magnitudes into a smoothed 180-point log-frequency spectrum, and the RAM looper's
 * history into 180 normalised peak columns. Each grid point maps to a frequency, then to a band of
 * FFT bins. The band's RMS level in dB is clamped and then eased into the caller's stored array
 * each tick. The overview reads the looper's published frozen or recording state to choose which
 * span of history to scan.
 */
#include "EditorAnalysis.h"

#include "RamFreezeLooper.h"

#include <algorithm>
#include <cmath>

namespace pelmora::editor
{

float spectrumGridFrequency(int i) noexcept
{
    // i = 0 gives 20 Hz and i = 179 gives 20 x 1000 = 20 kHz. Larger indices stay at 20 kHz
    // because t is capped at 1.
    const float t = std::min(1.0f, static_cast<float>(i) / 179.0f);
    return 20.0f * std::pow(1000.0f, t);
}

float spectrumBinWidth(double sampleRate) noexcept
{
    const double r = std::isfinite(sampleRate) ? std::max(sampleRate, 8000.0) : 8000.0;
    // At 48000 Hz a bin is 48000 / 4096, about 11.72 Hz.
    return static_cast<float>(r / static_cast<double>(kFftSize));
}

BinRange spectrumBandBins(int i, float binWidth, bool thirdOctave) noexcept
{
    // h is half the band on a ratio scale, so f/h to f x h spans 2 x 1/6 = 1/3 octave, or 2 x 1/12
    // = 1/6 octave.
    const float h = thirdOctave ? std::pow(2.0f, 1.0f / 6.0f) : std::pow(2.0f, 1.0f / 12.0f);
    const float f = spectrumGridFrequency(i);
    constexpr int kTop = kFftSize / 2 - 1;
    BinRange r;
    // At 20 Hz, with 11.72 Hz bins and 1/6 octave, lo = floor(20 / 1.059 / 11.72) = 1 and hi =
    // ceil(21.19 / 11.72) = 2. The clamps keep lo in 1..2047 and hi between lo and 2047, so a band
    // is never empty.
    r.lo = std::max(1, std::min(kTop, static_cast<int>(std::floor(f / h / binWidth))));
    r.hi = std::max(r.lo, std::min(kTop, static_cast<int>(std::ceil(h * f / binWidth))));
    return r;
}

float spectrumBandLevelDb(const float* magnitudes, BinRange bins) noexcept
{
    float sum = 0.0f;
    for (int k = bins.lo; k <= bins.hi; ++k)
    {
        const float m = magnitudes[k] / 1024.0f;
        sum += m * m;
    }
    // hi is never below lo, so the count is at least 1 and the division is defined.
    const float r = std::sqrt(sum / static_cast<float>(bins.hi - bins.lo + 1));
    // A NaN magnitude fails the test and reads as the floor.
    return r > 0.00001f ? std::clamp(20.0f * std::log10(r), kSpectrumFloorDb, kSpectrumCeilDb) : kSpectrumFloorDb;
}

float smoothSpectrumLevel(float stored, float level) noexcept
{
    // A louder level closes 45% of the gap per tick, a quieter one 16%. From -60 dB, a level of
    // -20 gives -42 and a level of -72 gives -61.92.
    return stored + (level - stored) * (level > stored ? 0.45f : 0.16f);
}

void updateSpectrum(std::array<float, kSpectrumPoints>& stored, const float* magnitudes, float binWidth,
                    bool thirdOctave) noexcept
{
    for (int i = 0; i < kSpectrumPoints; ++i)
    {
        const float level = spectrumBandLevelDb(magnitudes, spectrumBandBins(i, binWidth, thirdOctave));
        stored[(size_t) i] = smoothSpectrumLevel(stored[(size_t) i], level);
    }
}

void unwrapRing(const Relaxed<float>* ring, size_t ringSize, size_t next, float* out, size_t n) noexcept
{
    if (ringSize == 0)
        return;
    n = std::min(n, ringSize);
    // The start slot is n back from next, wrapped. With ringSize 8, next 2 and n 3 it is 7, so
    // slots 7, 0 and 1 are copied in that order.
    size_t s = (next % ringSize + ringSize - n) % ringSize;
    for (size_t j = 0; j < n; ++j)
    {
        out[j] = ring[s].get();
        if (++s == ringSize)
            s = 0;
    }
}

bool computeRamOverview(const RamFreezeLooper& looper, std::array<float, kSpectrumPoints>& columns) noexcept
{
    const uint64_t C = looper.capacity.get();
    // The looper counts as unprepared until both history channels hold its full capacity. The
    // columns are then left as they were.
    if (C == 0 || looper.historyL.size() < C || looper.historyR.size() < C)
        return false;

    uint64_t start = 0, len = 0;
    if (looper.publishedFrozen.get())
    {
        // While frozen the span is the published frozen region, its start wrapped into capacity
        // and its length capped at it.
        start = looper.publishedFrozenStart.get() % C;
        len = std::min<uint64_t>(looper.publishedFrozenLength.get(), C);
    }
    else
    {
        const double rate = looper.sampleRate.get();
        const double want = std::isfinite(rate) && rate > 0.0 ? std::llround(rate * 60.0) : 0.0;
        const uint64_t sixty = static_cast<uint64_t>(std::max(0.0, want));
        const uint64_t room = C > 64 ? C - 64 : 0;
        // Live, the span is the smallest of 60 s of samples (2,880,000 at 48000 Hz), the capacity
        // less 64, and what has been recorded. It ends at the record index, wrapping back past
        // slot 0.
        len = std::min({ sixty, room, looper.publishedRecordedLength.get() });
        start = (looper.publishedRecordIndex.get() % C + C - len) % C;
    }

    if (len <= 255)
    {
        columns.fill(0.0f);
        return false;
    }

    float g = 0.0001f;
    for (uint64_t c = 0; c < (uint64_t) kSpectrumPoints; ++c)
    {
        // Column c covers samples len x c / 180 up to len x (c + 1) / 180, and always at least
        // one. s1 is held one past s0 for spans shorter than 180 samples.
        const uint64_t s0 = len * c / kSpectrumPoints;
        const uint64_t s1 = std::max(s0 + 1, len * (c + 1) / kSpectrumPoints);
        // Each column is sampled about 48 times at most. For 2,880,000 samples a column spans
        // 16,000, so every 333rd sample is read.
        const uint64_t step = std::max<uint64_t>(1, (s1 - s0) / 48);
        float v = 0.0f;
        for (uint64_t k = s0; k < s1; k += step)
        {
            const uint64_t at = (start + k) % C;
            // max keeps a NaN sample from taking over the column.
            v = std::max(v, std::abs(looper.historyL[at].get()));
            v = std::max(v, std::abs(looper.historyR[at].get()));
        }
        columns[(size_t) c] = v;
        g = std::max(g, v);
    }

    // The loudest column is scaled to 1. When every peak is 0.05 or less the raw values are kept,
    // so near-silence is not blown up to full height.
    const float scale = g > 0.05f ? 1.0f / g : 1.0f;
    for (auto& c : columns)
        c = std::clamp(c * scale, 0.0f, 1.0f);
    return true;
}

} // namespace pelmora::editor
