#pragma once

// Hands a reference file to the hosted plug-in the way a DAW restores a
// project: through the plug-in's own saved state. The host's state block
// wraps the component's state (base64 under "IComponent"); inside it is the
// plug-in's "PelmoraState" document, followed by the framework's private tail.

#include <juce_audio_processors/juce_audio_processors.h>

namespace pelmora::demo
{

/** Sets `value` (a plain value: 0/1, dB or a choice index) on the PARAM child `id`. */
inline void setParamValue(juce::XmlElement& state, const juce::String& id, const juce::String& value)
{
    for (auto* p : state.getChildWithTagNameIterator("PARAM"))
        if (p->getStringAttribute("id") == id)
        {
            p->setAttribute("value", value);
            return;
        }
    auto* p = state.createNewChildElement("PARAM");
    p->setAttribute("id", id);
    p->setAttribute("value", value);
}

/** The hosted state with a one-entry playlist of `reference`, playing, and the
    given parameter values; an empty block when the state has an unexpected shape. */
inline juce::MemoryBlock stateWithReference(const juce::MemoryBlock& hostState, const juce::File& reference,
                                            const juce::StringPairArray& params)
{
    auto host = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize());
    if (host == nullptr || host->getChildByName("IComponent") == nullptr)
        return {};
    juce::MemoryBlock component;
    if (! component.fromBase64Encoding(host->getChildByName("IComponent")->getAllSubText()) || component.getSize() < 9)
        return {};

    auto state = juce::AudioProcessor::getXmlFromBinary(component.getData(), (int) component.getSize());
    if (state == nullptr || state->getTagName() != "PelmoraState")
        return {};
    const auto xmlPart = (size_t) juce::ByteOrder::littleEndianInt(static_cast<const char*>(component.getData()) + 4) + 9;
    if (xmlPart > component.getSize())
        return {};

    state->setAttribute("localTrackCount", 1);
    state->setAttribute("localTrackIndex", 0);
    state->setAttribute("localTrack_0_path", reference.getFullPathName());
    state->setAttribute("localTrack_0_in", 0.0);
    state->setAttribute("localTrack_0_out", 1.0);
    state->setAttribute("localTrack_0_loop", false);
    state->setAttribute("localPlaying", true);
    for (auto& key : params.getAllKeys())
        setParamValue(*state, key, params[key]);

    juce::MemoryBlock newComponent;
    juce::AudioProcessor::copyXmlToBinary(*state, newComponent);
    newComponent.append(static_cast<const char*>(component.getData()) + xmlPart, component.getSize() - xmlPart);

    host->getChildByName("IComponent")->deleteAllTextElements();
    host->getChildByName("IComponent")->addTextElement(newComponent.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(*host, out);
    return out;
}

} // namespace pelmora::demo
