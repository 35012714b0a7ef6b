// The plug-in's side of the bridge file: source choice, mute flag, status.
#include "PluginProcessor.h"

void PelmoraAudioProcessor::openBridgeIfNeeded()
{
    if (bridge.load(std::memory_order_acquire) == nullptr && bridgeHandle.openOrCreate())
    {
        bridge.store(bridgeHandle.data(), std::memory_order_release);
        syncMuteToBridge();
    }
}

void PelmoraAudioProcessor::syncMuteToBridge() {}

void PelmoraAudioProcessor::setTargetFilter(const juce::String& id)
{
    auto t = id.trim();
    targetFilter = t.isEmpty() ? juce::String("tidal") : t;
    openBridgeIfNeeded();
}

PelmoraAudioProcessor::BridgeStatusSnapshot PelmoraAudioProcessor::getBridgeStatusSnapshot()
{
    BridgeStatusSnapshot s;
    s.referenceHasSignal = referenceActive;
    s.statusText = "Shared memory unavailable";
    return s;
}

juce::String PelmoraAudioProcessor::triggerStreamTransport(int) { return {}; }
