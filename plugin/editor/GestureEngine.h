#pragma once

#include "GestureReducer.h"
#include "PluginProcessor.h"

namespace pelmora::gesture
{

/** A parameter change the host sees as the user's: begin gesture, set and
    notify, end gesture. Skipped when the ID is not found. */
void writeParameterWithGesture(juce::AudioProcessorValueTreeState& apvts, const char* id, float normalisedValue);

/** The engine's part of what the wave-bar rules read. The editor adds the
    music app's track (trackSeekable, trackDuration). */
WaveBarView engineView(PelmoraAudioProcessor& proc, juce::Rectangle<int> bar, bool fileMode, bool freezeActive);

/** Carries out one action on the engine. Returns false for the actions that
    belong to the editor (freeze switch, music-app seek, status, repaint). */
bool applyToEngine(PelmoraAudioProcessor& proc, const Action& action);

} // namespace pelmora::gesture
