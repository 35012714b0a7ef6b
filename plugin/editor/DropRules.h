#pragma once

#include <juce_core/juce_core.h>

namespace pelmora::drop
{

/** The path's file ending, in any case, is one the reference decoder takes. */
bool isAcceptedAudioPath(const juce::String& path);

/** A drag is taken when any of its paths is accepted; all its paths are then
    handed to the loader, which skips what it cannot decode. */
bool acceptsDrag(const juce::StringArray& paths);

/** The dropped paths as files; a path that is not absolute becomes an empty
    file, which the loader skips. */
juce::Array<juce::File> filesFromPaths(const juce::StringArray& paths);

} // namespace pelmora::drop
