#pragma once

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <limits>

namespace pelmora::editor
{

/** A parameter's raw plain value as the audio thread keeps it, read without a
    lock; NaN when the tree has no such parameter, so the readers below fall
    back to the parameter's default. */
inline float rawParameter(const juce::AudioProcessorValueTreeState& apvts, const char* id) noexcept
{
    if (auto* v = apvts.getRawParameterValue(id))
        return v->load(std::memory_order_relaxed);
    return std::numeric_limits<float>::quiet_NaN();
}

inline bool readSwitchParameter(const juce::AudioProcessorValueTreeState& apvts, const char* id,
                                bool defaultValue) noexcept
{
    return readSwitch(rawParameter(apvts, id), defaultValue);
}

inline int readChoiceParameter(const juce::AudioProcessorValueTreeState& apvts, const char* id, int numChoices,
                               int defaultIndex) noexcept
{
    return readChoice(rawParameter(apvts, id), numChoices, defaultIndex);
}

} // namespace pelmora::editor
