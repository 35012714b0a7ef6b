// The host's saved state: the parameter tree as one XML document.
#include "PluginProcessor.h"

void PelmoraAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto tree = apvts.copyState();
    if (auto xml = tree.createXml())
        copyXmlToBinary(*xml, destData);
}

void PelmoraAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase(apvts.state.getType().toString()))
        return;
    apvts.replaceState(juce::ValueTree::fromXml(*xml));
}
