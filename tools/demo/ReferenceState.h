#pragma once

// Hands a reference file to the hosted plug-in the way a DAW restores a
// project: through the plug-in's own saved state.

#include "../host/HostedPlugin.h"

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
    return pelmora::host::editHostedState(hostState, [&](juce::XmlElement& state)
    {
        state.setAttribute("localTrackCount", 1);
        state.setAttribute("localTrackIndex", 0);
        state.setAttribute("localTrack_0_path", reference.getFullPathName());
        state.setAttribute("localTrack_0_in", 0.0);
        state.setAttribute("localTrack_0_out", 1.0);
        state.setAttribute("localTrack_0_loop", false);
        state.setAttribute("localPlaying", true);
        for (auto& key : params.getAllKeys())
            setParamValue(state, key, params[key]);
        return true;
    });
}

} // namespace pelmora::demo
