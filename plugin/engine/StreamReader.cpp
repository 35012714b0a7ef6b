// Reads B from the bridge file's ring, a latency target behind the writer.
#include "BridgeProtocol.h"
#include "DspMath.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace
{
constexpr int kMinStreamRate = 8000;
constexpr int kMaxStreamRate = 384000;
constexpr double kStallLimitMs = 120.0;
constexpr double kLatencySeconds = 0.045;
constexpr double kLatencyHostBlocks = 2.5;
constexpr double kMinTargetFrames = 512.0;
constexpr double kMaxTargetFrames = 16384.0;
constexpr uint64_t kPrimingMarginFrames = 8;
constexpr double kUnderrunMarginFrames = 4.0;
constexpr double kOverrunLimitFrames = static_cast<double>(pelmora::kRingFrames - 2048);
constexpr double kDriftGain = 1.2e-5;
constexpr double kDriftLimit = 0.0035;
constexpr double kFadeSeconds = 0.01;
// A chunk that needs more than this many frames cannot be read while the
// writer keeps filling the ring; such a configuration plays silence.
constexpr double kMaxChunkFrames = static_cast<double>(pelmora::kRingFrames / 2);
// Beyond this, frame positions no longer fit a double exactly: a counter
// this large can only come from a damaged file.
constexpr uint64_t kMaxSaneWriteIndex = uint64_t { 1 } << 52;
} // namespace

void PelmoraAudioProcessor::resetStreamReader() noexcept
{
    streamPrimed = false;
    streamReadPos = 0.0;
    streamLastWriteIndex = 0;
    streamStallChunks = 0;
    streamFadeIn = 0.0f;
}

bool PelmoraAudioProcessor::renderStreamChunk(float* left, float* right, int n,
                                              pelmora::SharedAudioBridge* mapped) noexcept
{
    using namespace pelmora;

    auto silence = [&]
    {
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        streamFadeIn = 0.0f;
        streamPrimed = false;
        return false;
    };

    if (n <= 0)
        return false;
    if (mapped == nullptr || ! hasValidHeader(*mapped) || loadField(mapped->tapActive) == 0)
        return silence();
    const SharedAudioBridge& b = *mapped;

    const int fileRate = loadField(b.sampleRate);
    const double sourceRate =
        (fileRate >= kMinStreamRate && fileRate <= kMaxStreamRate) ? static_cast<double>(fileRate) : streamHostRate;
    const double ratio = sourceRate / streamHostRate;

    const uint64_t w = loadWriteIndex(b);
    if (w > kMaxSaneWriteIndex)
        return silence();
    if (w == streamLastWriteIndex)
    {
        if (streamStallChunks < std::numeric_limits<int>::max()) // a writer gone for days
            ++streamStallChunks;
        if (streamStallChunks * (n / streamHostRate * 1000.0) > kStallLimitMs)
            return silence();
    }
    else
    {
        streamLastWriteIndex = w;
        streamStallChunks = 0;
    }

    // The frames this chunk may consume: the margin of the resync rule, and
    // the most the drift control can add on top of it.
    const double underrunMargin = n * ratio + kUnderrunMarginFrames;
    const double chunkNeed = n * ratio * (1.0 + kDriftLimit) + kUnderrunMarginFrames;
    if (chunkNeed > kMaxChunkFrames)
        return silence();

    double target = std::max(kLatencySeconds * sourceRate, kLatencyHostBlocks * streamHostBlock * ratio);
    target = std::clamp(target, kMinTargetFrames, kMaxTargetFrames);
    // A chunk longer than the target would otherwise read past the writer,
    // or resync on every chunk.
    target = std::max(target, chunkNeed);
    const uint64_t enoughToStart = static_cast<uint64_t>(target) + kPrimingMarginFrames;

    const double wd = static_cast<double>(w);
    if (! streamPrimed)
    {
        if (w < enoughToStart)
        {
            std::fill(left, left + n, 0.0f);
            std::fill(right, right + n, 0.0f);
            streamFadeIn = 0.0f;
            return false;
        }
        streamReadPos = wd - target;
        streamPrimed = true;
        streamFadeIn = 0.0f;
    }

    double avail = wd - streamReadPos;
    if (avail < underrunMargin || avail > kOverrunLimitFrames)
    {
        if (w < enoughToStart)
            return silence();
        streamReadPos = wd - target;
        streamFadeIn = 0.0f;
        avail = wd - streamReadPos;
    }

    const double e = std::clamp((avail - target) * kDriftGain, -kDriftLimit, kDriftLimit);
    const double step = ratio * (1.0 + e);

    const int fadeLength = std::max(1, static_cast<int>(kFadeSeconds * streamHostRate));
    const float fadeIncrement = 1.0f / static_cast<float>(fadeLength);

    double pos = streamReadPos;
    float fade = streamFadeIn;
    for (int k = 0; k < n; ++k)
    {
        const auto i = static_cast<uint64_t>(pos);
        const float t = static_cast<float>(pos - static_cast<double>(i));
        fade = std::min(fade + fadeIncrement, 1.0f);

        const float l = dsp::catmullRom(readRingSample(b, i - 1, 0), readRingSample(b, i, 0),
                                        readRingSample(b, i + 1, 0), readRingSample(b, i + 2, 0), t);
        const float r = dsp::catmullRom(readRingSample(b, i - 1, 1), readRingSample(b, i, 1),
                                        readRingSample(b, i + 1, 1), readRingSample(b, i + 2, 1), t);
        left[k] = l * fade;
        right[k] = r * fade;
        pos += step;
    }
    streamReadPos = pos;
    streamFadeIn = fade;
    return true;
}
