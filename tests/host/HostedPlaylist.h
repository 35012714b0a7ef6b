#pragma once

#include "HostedPlugin.h"

namespace pelmora::host
{

/** The hosted plug-in's state with a playlist of the one file at `path`, as
    a project that plays it would hold; empty when the state is not of our shape. */
inline juce::MemoryBlock stateThatPlays(const juce::MemoryBlock& hostState, const juce::String& path)
{
    return editHostedState(hostState,
                           [&](juce::XmlElement& s)
                           {
                               s.setAttribute("localTrackCount", 1);
                               s.setAttribute("localTrackIndex", 0);
                               s.setAttribute("localTrack_0_path", path);
                               return true;
                           });
}

/** Whether the plug-in's saved state keeps `path` as its first track, which it
    does only for a file it decoded. */
inline bool keepsFirstTrack(juce::AudioPluginInstance& plugin, const juce::String& path)
{
    juce::MemoryBlock after;
    plugin.getStateInformation(after);
    bool kept = false;
    editHostedState(after,
                    [&](juce::XmlElement& s)
                    {
                        kept = s.getStringAttribute("localTrack_0_path") == path;
                        return true;
                    });
    return kept;
}

} // namespace pelmora::host
