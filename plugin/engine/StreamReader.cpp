// Reads B from the bridge file's ring, a latency target behind the writer.
#include "PluginProcessor.h"

#include <algorithm>

void PelmoraAudioProcessor::resetStreamReader() noexcept
{
    streamPrimed = false;
    streamReadPos = 0.0;
    streamLastWriteIndex = 0;
    streamStallChunks = 0;
    streamFadeIn = 0.0f;
}

bool PelmoraAudioProcessor::renderStreamChunk(float* left, float* right, int n, pelmora::SharedAudioBridge*) noexcept
{
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    return false;
}
