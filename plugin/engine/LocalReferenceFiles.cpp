#include "PluginProcessor.h"

int PelmoraAudioProcessor::loadLocalReferenceFiles(const juce::Array<juce::File>&, bool)
{
    return 0;
}
