#pragma once

#include "Relaxed.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pelmora
{
class RamFreezeLooper;
}

namespace pelmora::editor
{

inline constexpr int kSpectrumPoints = 180;
inline constexpr int kFftSize = 4096;
inline constexpr float kSpectrumFloorDb = -72.0f;
inline constexpr float kSpectrumCeilDb = 6.0f;

/** Frequency of grid point i: 20 Hz to 20 kHz, evenly spaced in log frequency. */
float spectrumGridFrequency(int i) noexcept;

/** Hz per FFT bin: the rate (8000 Hz at least; a non-finite rate counts as
    8000) over the transform size. */
float spectrumBinWidth(double sampleRate) noexcept;

/** The band of grid point i: bins lo..hi of a 4096-point transform, never
    bin 0 and never above bin 2047. thirdOctave widens 1/6 to 1/3 octave. */
struct BinRange
{
    int lo = 1, hi = 1;
};
BinRange spectrumBandBins(int i, float binWidth, bool thirdOctave) noexcept;

/** The level in dB of one band: the RMS of the magnitudes scaled by 1/1024,
    floored at -72 and limited to +6. */
float spectrumBandLevelDb(const float* magnitudes, BinRange bins) noexcept;

/** One tick of smoothing: fast towards a louder level, slower towards a quieter one. */
float smoothSpectrumLevel(float stored, float level) noexcept;

/** Updates all 180 stored levels from the magnitudes of bins 0..2047. */
void updateSpectrum(std::array<float, kSpectrumPoints>& stored, const float* magnitudes, float binWidth,
                    bool thirdOctave) noexcept;

/** Copies the last n samples of a ring oldest first. next is the slot the
    writer fills next (the oldest sample); n is at most ringSize. */
void unwrapRing(const Relaxed<float>* ring, size_t ringSize, size_t next, float* out, size_t n) noexcept;

/** The RAM history overview: 180 peak columns normalised to 0..1. Returns
    false when there is nothing to show; columns are then left alone when
    the looper is not prepared, and zeroed when it holds fewer than 256
    samples. */
bool computeRamOverview(const RamFreezeLooper& looper, std::array<float, kSpectrumPoints>& columns) noexcept;

} // namespace pelmora::editor
